// The correlated index seek on hand-built plans, and the write part run
// without a transaction.
#include "cypher/exec/store_reader.h"
#include "exec_fixture.h"

namespace kavrodb::exec {
namespace {

using namespace testing;
using plan::PlanOp;
using syntax::Expr;
using Rows = std::vector<std::string>;

// Builds plans by hand and checks which nodes each key row finds. seek() feeds a list parameter
// through an unwind, so each element becomes one input row, and prints every output row as key and
// node. With a property the key is matched against that property's value; without one it is taken
// as a node id. Two further tests skip the helper and check the error texts of failing runs.
class CorrelatedSeekTest : public ExecFixture {
 protected:
  // UNWIND $keys AS k, then the seek binding n per row; rows as "k|n".
  ExecResult<Rows> seek(JsonValue keys, std::optional<std::string> label,
                        std::optional<std::string> property) {
    PlanOp unwind(PlanOp::Unwind{syntax::Box<PlanOp>(PlanOp()), Expr::Param{"keys"}, "k"});
    PlanOp plan(PlanOp::CorrelatedIndexSeek{syntax::Box<PlanOp>(std::move(unwind)), "n", std::move(label),
                                            std::move(property), Expr::variable("k")});
    eval::Params params;
    params.insert_or_assign("keys", std::move(keys));
    // The schema comes from the finished plan, so it covers both k and n, which the lookups by
    // name below rely on.
    SchemaRef schema = read::row_schema_of(plan);
    auto rows = read::run_row_pipeline(g(), plan, params, schema, nullptr);
    if (!rows) return std::unexpected(rows.error());
    Rows out;
    for (const auto& r : *rows) out.push_back(value_text(r.get("k")) + "|" + value_text(r.get("n")));
    return out;
  }
};

TEST_F(CorrelatedSeekTest, PropertySeekPerRow) {
  node({"P"}, R"({"v":1})");    // 0
  node({"P"}, R"({"v":1.0})");  // 1
  node({"P"}, R"({"v":"1"})");  // 2
  node({"Q"}, R"({"v":1})");    // 3
  struct Case {
    const char* keys;
    Rows expected;
  };
  // Numbers match across integer and float, so key 1 finds nodes 0 and 1, but the string "1" finds
  // just node 2. Node 3 holds the value yet lacks label P. A repeated key gives its rows again.
  const Case cases[] = {
      {"[1]", {"1|(0)", "1|(1)"}},
      {"[1.0]", {"1.0|(0)", "1.0|(1)"}},
      {R"(["1"])", {R"("1"|(2))"}},
      {"[null, [1], {\"a\": 1}]", {}},
      {"[1, 1]", {"1|(0)", "1|(1)", "1|(0)", "1|(1)"}},
      {"[2]", {}},
  };
  for (const auto& c : cases) {
    auto got = seek(json(c.keys), "P", "v");
    ASSERT_TRUE(got.has_value()) << c.keys << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.keys;
  }
}

TEST_F(CorrelatedSeekTest, IdSeekPerRow) {
  node({"A"});       // 0
  node({"B", "A"});  // 1
  struct Case {
    const char* keys;
    std::optional<std::string> label;
    Rows expected;
  };
  // Keys that name no node drop their row rather than fail: 7, 1.5, -1, "1" and null. A label may
  // be any of the node's labels, so A accepts node 1, while B rejects node 0.
  const Case cases[] = {
      {"[1]", std::nullopt, {"1|(1)"}},
      {"[1]", "A", {"1|(1)"}},
      {"[0]", "B", {}},
      {"[7, 1.5, -1, \"1\", null]", std::nullopt, {}},
      {"[1.0]", std::nullopt, {"1.0|(1)"}},  // an integral float names that id
      {"[0, 0]", "A", {"0|(0)", "0|(0)"}},
  };
  for (const auto& c : cases) {
    auto got = seek(json(c.keys), c.label, std::nullopt);
    ASSERT_TRUE(got.has_value()) << c.keys << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.keys;
  }
}

TEST_F(CorrelatedSeekTest, KeyErrorsEndTheRun) {
  node({"P"}, R"({"v":1})");
  // No parameters are passed, so evaluating the key fails, and that ends the run instead of
  // counting as a key without matches.
  PlanOp plan(
      PlanOp::CorrelatedIndexSeek{syntax::Box<PlanOp>(PlanOp()), "n", "P", "v", Expr::Param{"missing"}});
  SchemaRef schema = read::row_schema_of(plan);
  auto rows = read::run_row_pipeline(g(), plan, {}, schema, nullptr);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "missing parameter: missing");
}

TEST_F(CorrelatedSeekTest, WritePartWithoutTransactionFailsAfterReadingItsInput) {
  syntax::Clause create{syntax::Clause::Create{}};
  PlanOp plan(PlanOp::WritePart{syntax::Box<PlanOp>(PlanOp()), create});
  SchemaRef schema = read::row_schema_of(plan);
  auto rows = read::run_row_pipeline(g(), plan, {}, schema, nullptr);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error(), "internal error: WritePart operator reached with no open write transaction");
}

}  // namespace
}  // namespace kavrodb::exec
