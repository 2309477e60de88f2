// Each optimiser pass switched off on its own: the plan then lacks what the
// pass makes, and the row pipeline gives the same rows either way (every
// rewrite gives the rows of the plan it replaces).
#include <algorithm>

#include "cypher/plan/explain.h"
#include "exec_fixture.h"

namespace kavrodb::exec::testing {
namespace {

using plan::optimize::Pass;

struct PassCase {
  Pass pass;
  const char* query;
  const char* shows;  // a piece of the plan's text that only the pass makes
};

class OptimizerPasses : public ExecFixture, public ::testing::WithParamInterface<PassCase> {
 protected:
  // :Small (2 nodes) and :Big (12), R from every Big to a Small and back
  // (2-cycles), a triangle of T, keys that join Small to Big.
  void graph() {
    std::vector<std::uint64_t> small, big;
    for (int i = 0; i < 2; ++i) small.push_back(node({"Small"}, "{\"k\": " + std::to_string(i) + "}"));
    for (int i = 0; i < 12; ++i)
      big.push_back(
          node({"Big"}, "{\"k\": " + std::to_string(i % 3) + ", \"i\": " + std::to_string(i) + "}"));
    for (std::size_t i = 0; i < big.size(); ++i) {
      edge(big[i], small[i % 2], "R", "{}");
      edge(small[i % 2], big[i], "R", "{}");
    }
    const auto a = node({"Tri"}, "{}"), b = node({"Tri"}, "{}"), c = node({"Tri"}, "{}");
    edge(a, b, "T", "{}");
    edge(b, c, "T", "{}");
    edge(c, a, "T", "{}");
  }

  // The plan text and the sorted rows of `text` on the row pipeline, the
  // fused operators allowed, with `skipped` left out.
  std::pair<std::string, Rows> planned_rows(const std::string& text, plan::optimize::PassSet skipped) {
    auto parsed = syntax::parser::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    query_ = parsed->statement.as<syntax::Query>();
    auto txn = read_txn();
    auto planned = plan::build_plan(query_, &txn, plan::ChainOptions{false, skipped});
    EXPECT_TRUE(planned.has_value()) << text;
    const SchemaRef schema = read::row_schema_of(*planned);
    auto rows = read::run_row_pipeline(txn, *planned, {}, schema, nullptr);
    EXPECT_TRUE(rows.has_value()) << text << ": " << (rows ? "" : rows.error());
    Rows out;
    std::vector<std::string> columns;
    for (const auto& item : query_.items) columns.push_back(projection_column_name(item.expr, item.alias));
    for (const auto& row : rows.value_or(std::vector<Row>{})) {
      std::string line;
      for (std::size_t i = 0; i < columns.size(); ++i)
        line += (i ? "|" : "") + value_text(row.get(columns[i]));
      out.push_back(std::move(line));
    }
    std::sort(out.begin(), out.end());
    return {plan::explain::render_plan(*planned), std::move(out)};
  }
};

TEST_P(OptimizerPasses, SwitchedOffAloneKeepsTheRows) {
  graph();
  const auto& c = GetParam();
  const auto [with_pass, rows] = planned_rows(c.query, {});
  const auto [without_pass, rows_without] = planned_rows(c.query, {c.pass});
  EXPECT_NE(with_pass.find(c.shows), std::string::npos) << plan::optimize::pass_name(c.pass) << "\n"
                                                        << with_pass;
  EXPECT_EQ(without_pass.find(c.shows), std::string::npos) << plan::optimize::pass_name(c.pass) << "\n"
                                                           << without_pass;
  EXPECT_EQ(rows, rows_without) << plan::optimize::pass_name(c.pass);
  EXPECT_FALSE(rows.empty()) << c.query;
}

INSTANTIATE_TEST_SUITE_P(
    EachPass, OptimizerPasses,
    ::testing::Values(
        PassCase{Pass::JoinOrder, "MATCH (s:Small), (b:Big) RETURN s.k, b.i",
                 "HashJoin\n    LabelScan b:Big"},
        PassCase{Pass::ExpandDirection, "MATCH (b:Big)-[:R]->(s:Small) RETURN b.i, s.k", "LabelScan s:Small"},
        PassCase{Pass::IndexScans, "MATCH (b:Big) WHERE b.k = 1 RETURN b.i", "NodeIndexScan"},
        PassCase{Pass::CorrelatedSeeks, "MATCH (s:Small), (b:Big) WHERE b.k = s.k RETURN s.k, b.i",
                 "CorrelatedIndexSeek"},
        // Per outer row (an Apply's inner plan): also under the scan's own
        // filter, and for an equality above another filter over the join.
        PassCase{Pass::CorrelatedSeeks,
                 "UNWIND [0, 1, 2, 5] AS k OPTIONAL MATCH (b:Big {k: k}) RETURN k, b.i",
                 "CorrelatedIndexSeek"},
        PassCase{
            Pass::CorrelatedSeeks,
            "UNWIND [0, 1, 2, 5] AS k OPTIONAL MATCH (b:Big) WHERE b.k = k AND b.i % 2 = 0 RETURN k, b.i",
            "Filter expr\n        CorrelatedIndexSeek"},
        PassCase{Pass::CorrelatedSeeks,
                 "UNWIND [0, 1, 2, 5] AS k OPTIONAL MATCH (b:Big) WHERE b.i > k AND b.k = k RETURN k, b.i",
                 "Filter expr\n        CorrelatedIndexSeek"},
        PassCase{Pass::JoinToExpand, "MATCH (b:Big)-[:R]->(s) MATCH (s)-[:R]->(c) RETURN b.i, c.i",
                 "]->c\n    Expand b-"},
        PassCase{Pass::MultiwayJoins, "MATCH (s:Small)-[:R]->(b)-[:R]-(s) RETURN s.k, b.i", "MultiwayJoin"},
        PassCase{Pass::CountFromStatistics, "MATCH (b:Big) RETURN count(*) AS n", "SingleRow"},
        PassCase{Pass::TriangleCount, "MATCH (a)-[:T]->(b)-[:T]->(c)-[:T]->(a) RETURN count(*) AS n",
                 "TriangleCount"},
        PassCase{Pass::PathCount, "MATCH (s:Small)-[:R]->(b:Big) RETURN count(*) AS n", "PathCount"},
        PassCase{Pass::GroupedDegree, "MATCH (b:Big)-[:R]->(s) RETURN s.k, count(*) AS n", "GroupedDegree"},
        PassCase{Pass::GroupedDegreeWindow,
                 "MATCH (b:Big)-[:R]->(s) RETURN s.k, count(*) AS n ORDER BY n DESC, s.k LIMIT 1", "top=1"},
        PassCase{Pass::PatternCount, "MATCH (s:Small)-[:R]->(b:Small) RETURN count(s.k) AS n",
                 "Limit skip=0 count=0"},
        PassCase{Pass::ExpandIntersect,
                 "MATCH (a:Tri)-[:T]->(b)-[:T]->(c)-[:T]->(a) RETURN id(a), id(b), id(c)", "ExpandIntersect"},
        PassCase{Pass::DistinctEnds, "MATCH (b:Big)-[:R*]->(s) RETURN b.i, count(DISTINCT s) AS n",
                 "distinct ends"}));

}  // namespace
}  // namespace kavrodb::exec::testing
