// Whole queries from text: parsed, planned, lowered, optimised without a
// graph, and printed as explain prints them.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/syntax/parser.h"
#include "../param_text.h"

namespace kavrodb::plan::testing {
namespace {

std::string explain_text(std::string_view text) {
  auto parsed = syntax::parser::parse(text);
  if (!parsed) return "parse failed: " + parsed.error().to_string();
  const auto* q = parsed->statement.get_if<Query>();
  if (!q) return "not a query";
  return optimized_text(*q);
}

struct Case {
  const char* query;
  const char* plan;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.query); }

class QueryText : public ::testing::TestWithParam<Case> {};

TEST_P(QueryText, ExplainsAsExpected) { EXPECT_EQ(explain_text(GetParam().query), GetParam().plan) << GetParam().query; }

const Case kCases[] = {
    {"RETURN 1 AS x", "Project [1 AS x] [barrier]\n  SingleRow\n"},
    {"RETURN count(*) AS c", "Project [_ret_agg_0 AS c]\n"
     "  Aggregate group=[] agg=[count(count(*)) AS _ret_agg_0]\n"
     "    SingleRow\n"},
    {"RETURN 1 AS x LIMIT 0", "Limit skip=0 count=0\n"
     "  Project [1 AS x]\n"
     "    SingleRow\n"},
    {"RETURN 1 AS x ORDER BY x SKIP 1", "Limit skip=1 count=18446744073709551615\n"
     "  Sort [x ASC]\n"
     "    Project [1 AS x]\n"
     "      SingleRow\n"},
    {"MATCH (n:Person) WHERE n.age >= 18 RETURN n.name", "Project [n.name]\n"
     "  Filter n.age >= 18\n"
     "    LabelScan n:Person\n"},
    {"MATCH (a)-[r]->(b) WHERE a.x = 1 AND b.y = 2 RETURN a", "Project [a]\n"
     "  Filter expr\n"
     "    Expand a-[r:*]->b\n"
     "      Filter expr\n"
     "        LabelScan a:*\n"},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[r]->(b) WITH a, count(r) AS n WHERE n > 1 UNWIND [1, 2] AS k "
     "CREATE (:Log {k: k}) RETURN a.name, n", "Project [a.name, n]\n"
     "  WritePart(Create)\n"
     "    Unwind expr AS k\n"
     "      Project [a, n] [barrier]\n"
     "        Filter n > 1\n"
     "          Project [a, _ret_agg_0 AS n]\n"
     "            Aggregate group=[a] agg=[count(r) AS _ret_agg_0]\n"
     "              Apply\n"
     "                LabelScan a:A\n"
     "                OptionalMatch null_vars=[r, b]\n"
     "                  Expand a-[r:*]->b\n"
     "                    Project [a]\n"
     "                      SingleRow\n"},
    {"MATCH (n) RETURN n.city AS city, count(*) AS c ORDER BY count(*) DESC, city LIMIT 3", "Limit skip=0 count=3\n"
     "  Sort [c DESC, city ASC]\n"
     "    Project [n.city AS city, _ret_agg_0 AS c]\n"
     "      Aggregate group=[n.city] agg=[count(count(*)) AS _ret_agg_0]\n"
     "        LabelScan n:*\n"},
    {"UNWIND $list AS x MATCH (n {id: x}) RETURN n", "Project [n]\n"
     "  Filter n.id = x\n"
     "    HashJoin\n"
     "      LabelScan n:*\n"
     "      Unwind $list AS x\n"
     "        SingleRow\n"},
    {"MATCH p = (a)-[*2..]-(b) RETURN p", "Project [p]\n"
     "  Project [_path_b AS p]\n"
     "    Expand a-[_rel_0_0:**2..]->b\n"
     "      LabelScan a:*\n"},
    {"MATCH (n) WITH n.x AS x WHERE x > 1 RETURN x", "Project [x]\n"
     "  Project [x] [barrier]\n"
     "    Filter x > 1\n"
     "      Project [n.x AS x]\n"
     "        LabelScan n:*\n"},
    {"MATCH (n) WHERE 1 = 1 AND n.x = 2 RETURN n", "Project [n]\n"
     "  Filter expr\n"
     "    Filter expr\n"
     "      LabelScan n:*\n"},
    {"MATCH (n) RETURN DISTINCT n.x AS x", "Distinct [x]\n"
     "  Project [n.x AS x]\n"
     "    LabelScan n:*\n"},
    {"MATCH (n) RETURN n LIMIT -1", "error: planner error: SyntaxError: LIMIT value must not be negative, got -1"},
};

INSTANTIATE_TEST_SUITE_P(Queries, QueryText, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace kavrodb::plan::testing
