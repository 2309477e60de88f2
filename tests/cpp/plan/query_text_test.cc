// Whole queries from text: parsed, planned, lowered, optimised without a
// graph, and printed as explain prints them.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/optimize.h"
#include "cypher/syntax/parser.h"
#include "../param_text.h"

namespace kavrodb::plan::testing {
namespace {

// Parse failures and statements that are not queries come back as text rather than as an
// assertion, so a mismatch in the caller shows the reason next to the expected plan.
std::string explain_text(std::string_view text) {
  auto parsed = syntax::parser::parse(text);
  if (!parsed) return "parse failed: " + parsed.error().to_string();
  // The pointer refers into the parsed result, so that result has to stay alive until the plan
  // text has been built.
  const auto* q = parsed->statement.get_if<Query>();
  if (!q) return "not a query";
  return optimized_text(*q);
}

struct Case {
  const char* query;
  const char* plan;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it, the parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.query); }

class QueryText : public ::testing::TestWithParam<Case> {};

TEST_P(QueryText, ExplainsAsExpected) {
  EXPECT_EQ(explain_text(GetParam().query), GetParam().plan) << GetParam().query;
}

// SKIP without LIMIT prints the largest 64-bit unsigned value, 18446744073709551615, as its count.
// An AND over both ends of a relationship is split: the part on a sits below the Expand, where b
// is not bound yet, and the part on b stays above it. ORDER BY count(*) sorts on the projected
// alias c instead of counting again. Names beginning with a backtick, such as `ret_agg_0, are made
// by the planner. A negative LIMIT gives an error text in place of a plan. Compound expressions
// print only as expr, so these cases fix the shape of such filters, not their content.
const Case kCases[] = {
    {"RETURN 1 AS x", "Project [1 AS x] [barrier]\n  SingleRow\n"},
    {"RETURN count(*) AS c",
     "Project [`ret_agg_0 AS c]\n"
     "  Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
     "    SingleRow\n"},
    {"RETURN 1 AS x LIMIT 0",
     "Limit skip=0 count=0\n"
     "  Project [1 AS x]\n"
     "    SingleRow\n"},
    {"RETURN 1 AS x ORDER BY x SKIP 1",
     "Limit skip=1 count=18446744073709551615\n"
     "  Sort [x ASC]\n"
     "    Project [1 AS x]\n"
     "      SingleRow\n"},
    {"MATCH (n:Person) WHERE n.age >= 18 RETURN n.name",
     "Project [n.name]\n"
     "  Filter n.age >= 18\n"
     "    LabelScan n:Person\n"},
    {"MATCH (a)-[r]->(b) WHERE a.x = 1 AND b.y = 2 RETURN a",
     "Project [a]\n"
     "  Filter expr\n"
     "    Expand a-[r:*]->b\n"
     "      Filter expr\n"
     "        LabelScan a:*\n"},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[r]->(b) WITH a, count(r) AS n WHERE n > 1 UNWIND [1, 2] AS k "
     "CREATE (:Log {k: k}) RETURN a.name, n",
     "Project [a.name, n]\n"
     "  WritePart(Create)\n"
     "    Unwind expr AS k\n"
     "      Project [a, n] [barrier]\n"
     "        Filter n > 1\n"
     "          Project [a, `ret_agg_0 AS n]\n"
     "            Aggregate group=[a] agg=[count(r) AS `ret_agg_0]\n"
     "              Apply\n"
     "                LabelScan a:A\n"
     "                OptionalMatch null_vars=[r, b]\n"
     "                  Expand a-[r:*]->b\n"
     "                    Project [a]\n"
     "                      SingleRow\n"},
    {"MATCH (n) RETURN n.city AS city, count(*) AS c ORDER BY count(*) DESC, city LIMIT 3",
     "Limit skip=0 count=3\n"
     "  Sort [c DESC, city ASC]\n"
     "    Project [city, `ret_agg_0 AS c]\n"
     "      Aggregate group=[n.city] agg=[count(count(*)) AS `ret_agg_0]\n"
     "        LabelScan n:*\n"},
    {"UNWIND $list AS x MATCH (n {id: x}) RETURN n",
     "Project [n]\n"
     "  Filter n.id = x\n"
     "    HashJoin\n"
     "      LabelScan n:*\n"
     "      Unwind $list AS x\n"
     "        SingleRow\n"},
    {"MATCH p = (a)-[*2..]-(b) RETURN p",
     "Project [p]\n"
     "  Project [`path_b AS p]\n"
     "    Expand a-[`rel_0_0:**2..]->b\n"
     "      LabelScan a:*\n"},
    {"MATCH (n) WITH n.x AS x WHERE x > 1 RETURN x",
     "Project [x]\n"
     "  Project [x] [barrier]\n"
     "    Filter x > 1\n"
     "      Project [n.x AS x]\n"
     "        LabelScan n:*\n"},
    {"MATCH (n) WHERE 1 = 1 AND n.x = 2 RETURN n",
     "Project [n]\n"
     "  Filter expr\n"
     "    Filter expr\n"
     "      LabelScan n:*\n"},
    {"MATCH (n) RETURN DISTINCT n.x AS x",
     "Distinct [x]\n"
     "  Project [n.x AS x]\n"
     "    LabelScan n:*\n"},
    {"MATCH (n) RETURN n LIMIT -1",
     "error: planner error: SyntaxError: LIMIT value must not be negative, got -1"},
};

// The tests are numbered by position in kCases, so inserting a case in the middle renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Queries, QueryText, ::testing::ValuesIn(kCases));

// Stops before the optimiser: the text is parsed, planned logically and converted to a PlanOp. A
// failure at any stage yields nullopt, so callers have to check the result before dereferencing
// it.
std::optional<PlanOp> lowered(std::string_view text) {
  auto parsed = syntax::parser::parse(text);
  if (!parsed) return std::nullopt;
  const auto* q = parsed->statement.get_if<Query>();
  if (!q) return std::nullopt;
  auto planned = logical::plan_query(*q);
  if (!planned) return std::nullopt;
  return PlanOp::from_logical(*planned);
}

// The optimiser returns trees of row operators without running its passes:
// that holds only while every pass leaves them as they are, the
// pattern comprehensions inside their expressions and write clauses
// included.
class RowOperatorPlan : public ::testing::TestWithParam<const char*> {};

// A null graph is passed throughout, so nothing here depends on stored data.
TEST_P(RowOperatorPlan, PassesLeaveItAsItIs) {
  const auto plan = lowered(GetParam());
  ASSERT_TRUE(plan) << GetParam();
  // The two loops cover all four flag combinations, because a pass that runs under just one of
  // them could still alter the plan.
  for (const bool read_only : {true, false}) {
    for (const bool row_pipeline_only : {true, false}) {
      // The text comparison comes first because its failure message shows both plans in readable
      // form.
      EXPECT_EQ(explain::render_plan(optimize::run_passes(*plan, nullptr, {read_only, row_pipeline_only})),
                explain::render_plan(*plan))
          << GetParam();
      // Equality of the trees is checked as well, since the rendered text hides detail: two
      // different compound filters both print as expr.
      EXPECT_TRUE(optimize::run_passes(*plan, nullptr, {read_only, row_pipeline_only}) == *plan)
          << GetParam();
      // The entry point must return the same tree as the input, whether or not it takes its
      // shortcut around the passes.
      EXPECT_TRUE(optimize::optimize(*plan, nullptr, {read_only, row_pipeline_only}) == *plan) << GetParam();
    }
  }
}

// None of these has a MATCH clause or a WHERE on a WITH. Patterns occur only in comprehensions,
// CREATE and MERGE, and each WHERE sits inside a comprehension.
INSTANTIATE_TEST_SUITE_P(
    Queries, RowOperatorPlan,
    ::testing::Values(
        "RETURN 1 AS x", "RETURN count(*) AS c", "UNWIND [3, 1, 2] AS x RETURN x ORDER BY x LIMIT 2",
        "UNWIND $l AS x WITH x, count(*) AS c RETURN DISTINCT x SKIP 1",
        "WITH 1 AS a WITH a + 1 AS b RETURN b", "RETURN [(a)-[:T]->(b:B) WHERE b.x = 1 | b.y] AS ys",
        "WITH $n AS n RETURN size([x IN [1, 2] WHERE x > n]) AS s, [(n)-->(b:B) | b.y] AS ys",
        "WITH 1 AS i CREATE (a:A {x: i})-[:T]->(b:B) RETURN a",
        "UNWIND [1] AS i MERGE (a:A {x: i}) ON CREATE SET a.y = 2 RETURN a",
        "UNWIND [1, 2] AS i CREATE (:N {i: i})", "UNWIND [1] AS i CREATE (a:A) SET a.x = i RETURN a"));

// Plans the passes change are not taken for row-operator trees.
TEST(RowOperatorPlan, PlansWithPatternsOrFiltersRunThePasses) {
  // The first query has a pattern and a filter. The second has no pattern, so its filter alone
  // must be enough to keep it from being treated as a row-operator tree.
  for (const char* text : {"MATCH (n) WHERE 1 = 1 AND n.x = 2 RETURN n",
                           "UNWIND [1, 2] AS x WITH x WHERE x > 1 AND true RETURN x"}) {
    const auto plan = lowered(text);
    ASSERT_TRUE(plan) << text;
    // Matching the output of run_passes shows that optimize did not return the plan early.
    EXPECT_EQ(explain::render_plan(optimize::optimize(*plan, nullptr, {true, false})),
              explain::render_plan(optimize::run_passes(*plan, nullptr, {true, false})))
        << text;
    // The result must also differ from the input. Otherwise the comparison above would hold even
    // if the passes had been skipped, and would prove nothing.
    EXPECT_FALSE(optimize::optimize(*plan, nullptr, {true, false}) == *plan) << text;
  }
}

}  // namespace
}  // namespace kavrodb::plan::testing
