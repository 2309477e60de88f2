// Aggregate state and final values.
#include "cypher/eval/aggregate.h"
#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

using K = AggKind;

// Feeds the JSON texts to one AggState in the order given, then finalises it. The result comes
// back as compact JSON, or as "ERR:" plus the error text, so one string comparison covers both
// outcomes and also tells 1 from 1.0.
std::string finish(K kind, const std::vector<const char*>& inputs, bool distinct = false,
                   const char* percentile = nullptr) {
  AggState s;
  for (const char* in : inputs) s.update(kind, distinct, J(in));
  // The value has to be a named local because its address is passed on. Without a percentile the
  // callee gets a null pointer, which is not the same as a pointer to a JSON null.
  JsonValue p = percentile ? J(percentile) : JsonValue();
  auto r = finish_aggregate_value(s, kind, percentile ? &p : nullptr);
  if (!r) return "ERR:" + r.error();
  return message_json(*r);
}

TEST(Aggregates, EmptyGroups) {
  // A group holding only nulls must finish exactly like a group with no rows, so each kind is
  // checked against both inputs.
  for (const auto& inputs : {std::vector<const char*>{}, std::vector<const char*>{"null", "null"}}) {
    EXPECT_EQ(finish(K::Count, inputs), "0");
    EXPECT_EQ(finish(K::Sum, inputs), "0");
    EXPECT_EQ(finish(K::Avg, inputs), "null");
    EXPECT_EQ(finish(K::Min, inputs), "null");
    EXPECT_EQ(finish(K::Max, inputs), "null");
    EXPECT_EQ(finish(K::Collect, inputs), "[]");
    EXPECT_EQ(finish(K::StDev, inputs), "0.0");
    EXPECT_EQ(finish(K::StDevP, inputs), "0.0");
    EXPECT_EQ(finish(K::PercentileDisc, inputs, false, "0.5"), "null");
    EXPECT_EQ(finish(K::PercentileCont, inputs, false, "0.5"), "null");
  }
}

TEST(Aggregates, Values) {
  EXPECT_EQ(finish(K::Sum, {"1", "2", "3"}), "6");
  EXPECT_EQ(finish(K::Sum, {"1", "2.5"}), "3.5");
  // An integer sum that leaves the signed 64-bit range continues as a float instead of wrapping:
  // 2^63-1 plus 1 gives 2^63.
  EXPECT_EQ(finish(K::Sum, {"9223372036854775807", "1"}), "9.223372036854776e+18");
  // The exact total, -2^63, would fit an integer again, but the step with -1 already left the
  // range and the sum stays a float.
  EXPECT_EQ(finish(K::Sum, {"-9223372036854775808", "-1", "1"}), "-9.223372036854776e+18");
  EXPECT_EQ(finish(K::Sum, {"18446744073709551615", "1"}), "1.8446744073709552e+19");
  // Values that are not numbers are skipped without an error, and the sum keeps its integer form.
  EXPECT_EQ(finish(K::Sum, {"1", "\"a\"", "true", "[1]"}), "1");
  EXPECT_EQ(finish(K::Avg, {"2", "2"}), "2.0");
  EXPECT_EQ(finish(K::Avg, {"1", "2"}), "1.5");
  EXPECT_EQ(finish(K::StDev, {"7"}), "0.0");
  // The mean is 5 and the squared deviations add up to 32. StDev divides by n-1, so sqrt(32/7) =
  // 2.138..., while StDevP divides by n, so sqrt(32/8) = 2.0.
  EXPECT_EQ(finish(K::StDev, {"2", "4", "4", "4", "5", "5", "7", "9"}), "2.138089935299395");
  EXPECT_EQ(finish(K::StDevP, {"2", "4", "4", "4", "5", "5", "7", "9"}), "2.0");
  EXPECT_EQ(finish(K::Min, {"1", "\"a\""}), "\"a\"");
  EXPECT_EQ(finish(K::Max, {"1", "\"a\""}), "1");
  // 1 and 1.0 tie, and the first one seen is kept, so input order decides how the result is
  // written.
  EXPECT_EQ(finish(K::Max, {"1", "1.0"}), "1");
  EXPECT_EQ(finish(K::Max, {"1.0", "1"}), "1.0");
  // Distinct treats 1 and 1.0 as one value and keeps the first, but numbers inside lists keep
  // their form, so [1] and [1.0] stay separate.
  EXPECT_EQ(finish(K::Collect, {"1", "1.0", "2"}, true), "[1,2]");
  EXPECT_EQ(finish(K::Collect, {"[1]", "[1.0]"}, true), "[[1],[1.0]]");
  EXPECT_EQ(finish(K::Count, {"1", "1.0", "null"}, true), "1");
  EXPECT_EQ(finish(K::Count, {"1", "1.0", "null"}), "2");
}

TEST(Aggregates, Percentiles) {
  EXPECT_EQ(finish(K::PercentileDisc, {"1", "2", "3", "4"}, false, "0.5"), "2.0");
  EXPECT_EQ(finish(K::PercentileDisc, {"1", "2", "3"}, false, "0.5"), "2.0");
  EXPECT_EQ(finish(K::PercentileDisc, {"3", "1", "2"}, false, "0.0"), "1.0");
  EXPECT_EQ(finish(K::PercentileDisc, {"3", "1", "2"}, false, "1.0"), "3.0");
  EXPECT_EQ(finish(K::PercentileCont, {"1", "2", "3", "4"}, false, "0.5"), "2.5");
  // The position is 0.25 * (4 - 1) = 0.75, so the result lies three quarters of the way from 1 to
  // 2.
  EXPECT_EQ(finish(K::PercentileCont, {"1", "2", "3", "4"}, false, "0.25"), "1.75");
  EXPECT_EQ(finish(K::PercentileCont, {"5"}, false, "0.3"), "5.0");
  EXPECT_EQ(finish(K::PercentileCont, {"1", "1", "1"}, true, "0.5"), "1.0");  // never de-duplicated
  EXPECT_EQ(finish(K::PercentileDisc, {"1"}, false, "1.5"),
            "ERR:ArgumentError(NumberOutOfRange): percentile must be in [0.0, 1.0]");
  // The range check applies to an empty group too; otherwise this would give null.
  EXPECT_EQ(finish(K::PercentileDisc, {}, false, "1.5"),
            "ERR:ArgumentError(NumberOutOfRange): percentile must be in [0.0, 1.0]");
  EXPECT_EQ(finish(K::PercentileCont, {"1"}, false, "\"0.5\""),
            "ERR:percentileCont(): percentile must be a number");
}

// The percentile expression is evaluated with the parameters alone. No row is passed in, so even a
// simple variable is reported as unbound.
TEST(Aggregates, PercentileExpressionSeesParametersOnly) {
  MemoryGraph g;
  AggState s;
  s.update(K::PercentileDisc, false, J("10"));
  Params params;
  params.insert_or_assign("p", J("0.5"));
  Expr from_param = param("p");
  auto r = finish_aggregate(s, g, K::PercentileDisc, &from_param, params);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, J("10.0"));
  Expr from_var = var("x");
  auto bad = finish_aggregate(s, g, K::PercentileDisc, &from_var, params);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unbound variable: x");
}

}  // namespace
}  // namespace kavrodb::eval::testing
