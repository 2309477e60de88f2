/*
 * Checks how a procedure call is bound to its stored rows, and the order of members within a
 * community. Binding takes the arguments, explicit or from the statement's parameters, keeps the
 * rows whose leading columns match them, and then picks and renames output columns as YIELD asks.
 * The tests describe a call with the Call struct and send it through bind(), which leaves the
 * procedure intact; a few hand over a copy by move to show that both ways agree. Errors are
 * compared as complete texts, so a change of wording breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cypher/query/builtin_procs.h"
#include "cypher/query/procedure.h"

namespace kavrodb::query {
namespace {

using value::JsonValue;

JsonValue s(const char* text) { return JsonValue::string(text); }

// A registered procedure with one parameter of `kind` and one output.
Procedure lookup(FieldKind kind = FieldKind::Number) {
  Procedure p;
  p.name = "my.lookup";
  p.parameters = {{"key", kind}};
  p.outputs = {{"value", FieldKind::String}};
  // A row holds the parameter column first and the output after it. Key 1 is there twice, so that
  // one call can match several rows.
  p.rows = {
      {JsonValue::from_u64(1), s("a")}, {JsonValue::from_u64(2), s("b")}, {JsonValue::from_u64(1), s("c")}};
  return p;
}

struct Call {
  std::vector<JsonValue> args;
  bool implicit_args = false;
  bool in_query = false;
  std::optional<std::vector<syntax::YieldItem>> yields;
  bool yield_star = false;
  eval::Params params;
};

Call with_args(std::vector<JsonValue> args) {
  Call c;
  c.args = std::move(args);
  return c;
}
Call in_query() {
  Call c;
  c.in_query = true;
  return c;
}

// The options carry the address of c.yields, so the Call has to live until bind_call returns; a
// temporary passed as c does.
std::expected<syntax::ResolvedCall, std::string> bind(const Procedure& p, const Call& c,
                                                      const semantic::NameSet& bound = {}) {
  return procedure::bind_call(p, c.args, {c.implicit_args, c.in_query, &c.yields, c.yield_star}, bound,
                              c.params);
}

TEST(BindCall, RegisteredProcedureArguments) {
  const Procedure p = lookup();
  // The stored keys are integers, yet 1.0 matches key 1 and returns "a" and "c" in stored order,
  // without the key column.
  auto rows = bind(p, with_args({JsonValue::from_double(1.0)}));
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->output_vars, std::vector<std::string>{"value"});
  EXPECT_EQ(rows->rows, (std::vector<std::vector<JsonValue>>{{s("a")}, {s("c")}}));

  EXPECT_EQ(bind(lookup(FieldKind::Integer), with_args({JsonValue::from_double(1.5)})).error(),
            "SyntaxError(InvalidArgumentType): argument to procedure `my.lookup` has the wrong type");
  // Null passes the type check for an Integer parameter but equals no key, so the call succeeds
  // with zero rows.
  auto with_null = bind(lookup(FieldKind::Integer), with_args({JsonValue::null()}));
  ASSERT_TRUE(with_null.has_value());
  EXPECT_TRUE(with_null->rows.empty());
  EXPECT_EQ(bind(p, {}).error(),
            "SyntaxError(InvalidNumberOfArguments): procedure `my.lookup` takes 1 argument(s) but 0 given");

  // Implicit arguments are looked up among the statement's parameters by the parameter's name,
  // here "key". A missing name is a different error from a wrong argument count.
  Call implicit;
  implicit.implicit_args = true;
  EXPECT_EQ(bind(p, implicit).error(),
            "ParameterMissing(MissingParameter): parameter `key` for procedure `my.lookup` was not provided");
  implicit.params.emplace("key", JsonValue::from_u64(2));
  auto from_params = bind(p, implicit);
  ASSERT_TRUE(from_params.has_value());
  EXPECT_EQ(from_params->rows, (std::vector<std::vector<JsonValue>>{{s("b")}}));
  // The key is still in params, so it is the in-query position alone that makes this call fail.
  implicit.in_query = true;
  EXPECT_EQ(
      bind(p, implicit).error(),
      "SyntaxError(InvalidArgumentPassingMode): procedure arguments must be passed explicitly in an in-query "
      "call");
}

TEST(BindCall, YieldBinding) {
  Procedure p;
  p.name = "kavrodb.pageRank";
  p.outputs = {{"nodeId", FieldKind::Integer}, {"score", FieldKind::Float}};
  p.rows = {{JsonValue::from_u64(7), JsonValue::from_double(0.5)}};
  Call c = in_query();
  // An output may be yielded twice under different names, and one without an alias keeps its own.
  // Columns follow the YIELD list rather than the declared order, so the row (7, 0.5) becomes
  // (0.5, 0.5, 7).
  c.yields = std::vector<syntax::YieldItem>{{"score", "s"}, {"score", "t"}, {"nodeId", std::nullopt}};
  auto r = bind(p, c);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->output_vars, (std::vector<std::string>{"s", "t", "nodeId"}));
  EXPECT_EQ(r->rows.front(), (std::vector<JsonValue>{JsonValue::from_double(0.5), JsonValue::from_double(0.5),
                                                     JsonValue::from_u64(7)}));
  semantic::NameSet bound;
  bound.insert("nodeId");
  EXPECT_EQ(bind(p, c, bound).error(), "SyntaxError(VariableAlreadyBound): variable `nodeId` already bound");
  // Without a YIELD list the bound-name test is not made.
  EXPECT_TRUE(bind(p, in_query(), bound).has_value());
  // YIELD * takes the outputs in the order in which the procedure declares them.
  Call star;
  star.yield_star = true;
  EXPECT_EQ(bind(p, star)->output_vars, (std::vector<std::string>{"nodeId", "score"}));
  // Giving the procedure up binds the same.
  for (const Call& call : {star, in_query(), c}) {
    // The call consumes its procedure, so a copy is given up and p stays usable for the comparison
    // and the next round.
    Procedure copy = p;
    auto moved = procedure::bind_call(std::move(copy), call.args,
                                      {call.implicit_args, call.in_query, &call.yields, call.yield_star}, {},
                                      call.params);
    EXPECT_EQ(moved, bind(p, call));
  }
  Call star_in_query = in_query();
  star_in_query.yield_star = true;
  Procedure copy = p;
  EXPECT_EQ(
      procedure::bind_call(std::move(copy), {}, {false, true, &star_in_query.yields, true}, {}, {}).error(),
      "SyntaxError(UnexpectedSyntax): YIELD * is not allowed in an in-query call");
  // A procedure without outputs gives one empty row.
  Procedure quiet;
  quiet.name = "my.quiet";
  // Two stored rows without columns go in and a single one comes out: with no outputs, the row
  // count does not reflect the stored rows.
  quiet.rows = {{}, {}};
  auto q = bind(quiet, {});
  ASSERT_TRUE(q.has_value());
  EXPECT_TRUE(q->output_vars.empty());
  EXPECT_EQ(q->rows.size(), 1u);
}

TEST(CommunityOrder, NanAfterEveryNumberThenNodeId) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::pair<std::uint64_t, float>> members{{5, nan}, {4, 1.0f}, {3, nan},
                                                       {2, inf}, {1, 1.0f}, {0, -inf}};
  // std::sort needs a strict weak ordering, which a plain comparison of floats does not give once
  // NaN is among them. The comparator has to place NaN explicitly.
  std::sort(members.begin(), members.end(), builtin_procs::member_before);
  // Scores fall from infinity (2) through 1.0 (1, 4) to minus infinity (0), and the NaN members 3
  // and 5 come last. Equal scores and NaNs go by smaller id.
  const std::vector<std::uint64_t> order{2, 1, 4, 0, 3, 5};
  for (std::size_t i = 0; i < order.size(); ++i) EXPECT_EQ(members[i].first, order[i]) << i;
  // A member must not come before itself, even with NaN, or the ordering would be invalid for
  // std::sort.
  EXPECT_FALSE(builtin_procs::member_before({3, nan}, {3, nan}));
}

}  // namespace
}  // namespace kavrodb::query
