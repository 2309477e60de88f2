// Logical planning: patterns, MATCH parts, projections and query assembly,
// checked through the text of the lowered (unoptimised) plan.
#include <gtest/gtest.h>

#include "builders.h"
#include "value/stack_thread.h"
#include "../param_text.h"

namespace kavrodb::plan::testing {
namespace {

using K = AggFunc::Kind;

// q.patterns stays empty, so the plan is built from the clause list alone.
Query with_clauses(std::vector<Clause> clauses, std::vector<ReturnItem> items) {
  Query q;
  q.clauses = std::move(clauses);
  q.items = std::move(items);
  return q;
}

// Uses the query's own pattern list instead of a MATCH clause. The planner reads that list only
// when there are no clauses, as the "zzz" case below shows.
Query leading_match(std::vector<Pattern> patterns, std::vector<ReturnItem> items) {
  Query q;
  q.patterns = std::move(patterns);
  q.items = std::move(items);
  return q;
}

struct Case {
  const char* name;
  Query query;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup; otherwise it would print the bytes of the
// struct, whose pointers can differ between runs.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.name); }

class PlanText : public ::testing::TestWithParam<Case> {};

// The optimiser is not run here, so filters appear where the planner first puts them and joins
// keep the order in which they were written.
TEST_P(PlanText, LoweredPlanReadsAsExpected) {
  EXPECT_EQ(logical_text(GetParam().query), GetParam().text) << GetParam().name;
}

// Generated names start with a backquote, which sets them apart from written ones. The first
// number in them is the pattern's, and a second one is the hop's, both counted from 0: `rel_0_0 is
// the first hop of the first pattern.
std::vector<Case> pattern_cases() {
  std::vector<Case> cases;
  // The label picks the scan, while the property can only be tested on the rows that the scan
  // returns.
  cases.push_back({"property map becomes an Eq filter",
                   leading_match({path(node("a", {"Person"}, {{"name", str("x")}}))}, {item(var("a"))}),
                   "Project [a]\n"
                   "  Filter a.name = 'x'\n"
                   "    LabelScan a:Person\n"});
  cases.push_back({"anonymous node gets the seed name",
                   leading_match({path(node(std::nullopt))}, {item(lit(1), "x")}),
                   "Project [1 AS x]\n"
                   "  LabelScan `seed_0:*\n"});
  // A scan takes one label, here the first. B and C are then tested on its rows in written order,
  // so C ends up outermost.
  cases.push_back({"further labels of the first node become HasLabel filters",
                   leading_match({path(node("a", {"A", "B", "C"}))}, {item(var("a"))}),
                   "Project [a]\n"
                   "  Filter a:C\n"
                   "    Filter a:B\n"
                   "      LabelScan a:A\n"});
  // b is reached through the relationship and not by a scan, so even its first label has to be a
  // filter above the Expand.
  cases.push_back({"destination label is a filter, relationship hidden",
                   leading_match({path(node("a"), {{RelSpec{std::nullopt, "KNOWS"}, node("b", {"B"})}})},
                                 {item(var("b"))}),
                   "Project [b]\n"
                   "  Filter b:B\n"
                   "    Expand a-[`rel_0_0:KNOWS]->b\n"
                   "      LabelScan a:*\n"});
  // An open lower bound counts as 1: ..2 becomes 1..2, and the empty range becomes 1.. without an
  // upper end. Equal bounds shrink to one number. In "**1..2" the first * means any type and the
  // second opens the range. Only r, whose third field is true, reads as <-; s has the fourth field
  // set and still reads as ->, like t and u.
  cases.push_back(
      {"incoming and undirected arrows, ranges",
       leading_match(
           {path(node("a"),
                 {{RelSpec{"r", std::nullopt, true, false, syntax::RelRange{std::nullopt, 2}}, node("b")},
                  {RelSpec{"s", "T", false, true, syntax::RelRange{0, 2}}, node("c")},
                  {RelSpec{"t", std::nullopt, false, false, syntax::RelRange{}}, node("d")},
                  {RelSpec{"u", std::nullopt, false, false, syntax::RelRange{1, 1}}, node("e")}})},
           {item(var("e"))}),
       "Project [e]\n"
       "  Expand d-[u:**1]->e\n"
       "    Expand c-[t:**1..]->d\n"
       "      Expand b-[s:T*0..2]->c\n"
       "        Expand a<-[r:**1..2]-b\n"
       "          LabelScan a:*\n"});
  // The Expand leaves the path under `path_ plus the name of the last node, here `path_b, and a
  // projection on top of the pattern renames it to p.
  cases.push_back(
      {"path variable reads the hidden path of the last node",
       leading_match(
           {path(node("a"),
                 {{RelSpec{std::nullopt, std::nullopt, false, true, syntax::RelRange{2, std::nullopt}},
                   node("b")}},
                 "p")},
           {item(var("p"))}),
       "Project [p]\n"
       "  Project [`path_b AS p]\n"
       "    Expand a-[`rel_0_0:**2..]->b\n"
       "      LabelScan a:*\n"});
  // The generated name keeps its own backquote after the prefix, so the column is
  // `path_`target_0_0 with two backquotes. Code that looks the column up has to build exactly this
  // spelling.
  cases.push_back({"hidden destination name follows the path prefix unchanged",
                   leading_match({path(node("a"), {{RelSpec{}, node(std::nullopt)}}, "p")}, {item(var("p"))}),
                   "Project [p]\n"
                   "  Project [`path_`target_0_0 AS p]\n"
                   "    Expand a-[`rel_0_0:*]->`target_0_0\n"
                   "      LabelScan a:*\n"});
  // The patterns nest as ((a, b), c). The comparison needs a and c, which first meet in the outer
  // join, and the planner puts the WHERE above all the joins in any case.
  cases.push_back(
      {"two patterns join left-deep, WHERE on top",
       [] {
         Query q = leading_match({path(node("a")), path(node("b")), path(node("c"))}, {item(var("a"))});
         q.where_clause = WhereClause{WhereClause::Kind::Eq, prop("a", "x"), prop("c", "x")};
         return q;
       }(),
       "Project [a]\n"
       "  Filter a.x = c.x\n"
       "    HashJoin\n"
       "      HashJoin\n"
       "        LabelScan a:*\n"
       "        LabelScan b:*\n"
       "      LabelScan c:*\n"});
  // The second MATCH is pattern 1, giving `seed_1 and `rel_1_0. If the count restarted with each
  // clause, both relationships would be called `rel_0_0.
  cases.push_back({"pattern counter runs on across clauses",
                   with_clauses({match({path(node("a"), {{RelSpec{}, node(std::nullopt)}})}),
                                 match({path(node(std::nullopt), {{RelSpec{}, node("b")}})})},
                                {item(var("b"))}),
                   "Project [b]\n"
                   "  HashJoin\n"
                   "    Expand a-[`rel_0_0:*]->`target_0_0\n"
                   "      LabelScan a:*\n"
                   "    Expand `seed_1-[`rel_1_0:*]->b\n"
                   "      LabelScan `seed_1:*\n"});
  // With the WHERE inside, an a that has no b with x = 1 still comes out, with r and b null; above
  // the Apply, the filter would remove that row. a is missing from null_vars because the outer
  // side binds it. The inner plan therefore starts from a projection of a over a single row and
  // not from a new scan.
  cases.push_back({"OPTIONAL MATCH keeps its WHERE inside the optional part",
                   with_clauses({match({path(node("a"))}),
                                 optional_match({path(node("a"), {{RelSpec{"r"}, node("b")}})},
                                                WhereClause{WhereClause::Kind::Eq, prop("b", "x"), lit(1)})},
                                {item(var("a"))}),
                   "Project [a]\n"
                   "  Apply\n"
                   "    LabelScan a:*\n"
                   "    OptionalMatch null_vars=[r, b]\n"
                   "      Filter b.x = 1\n"
                   "        Expand a-[r:*]->b\n"
                   "          Project [a]\n"
                   "            SingleRow\n"});
  // Only p was written in the query, so only p is nulled; the generated names are left out. As
  // nothing precedes the clause, there is no outer side and hence no Apply.
  cases.push_back(
      {"OPTIONAL MATCH without written variables, first clause",
       with_clauses({optional_match({path(node(std::nullopt), {{RelSpec{}, node(std::nullopt)}}, "p")})},
                    {item(var("p"))}),
       "Project [p]\n"
       "  OptionalMatch null_vars=[p]\n"
       "    Project [`path_`target_0_0 AS p]\n"
       "      Expand `seed_0-[`rel_0_0:*]->`target_0_0\n"
       "        LabelScan `seed_0:*\n"});
  return cases;
}

// From the bottom up the layers are Aggregate, Project, Distinct, Sort and Limit, each present
// only when needed. The sort stands above the projection, so its keys have to be columns that the
// projection puts out.
std::vector<Case> projection_cases() {
  std::vector<Case> cases;
  // n.city contains no aggregate and so becomes the grouping key. The ORDER BY count(*) is
  // recognised as the item named c and sorts on that column instead of counting again.
  cases.push_back({"worked example: grouping, ORDER BY onto columns, LIMIT",
                   [] {
                     Query q = leading_match({path(node("n"))},
                                             {item(prop("n", "city"), "city"), item(count_star(), "c")});
                     // The flag means ascending, so false gives "c DESC" and true gives "city
                     // ASC".
                     q.order_by = order({{count_star(), false}, {var("city"), true}});
                     q.limit = lit(3);
                     return q;
                   }(),
                   "Limit skip=0 count=3\n"
                   "  Sort [c DESC, city ASC]\n"
                   "    Project [city, `ret_agg_0 AS c]\n"
                   "      Aggregate group=[n.city] agg=[count(count(*)) AS `ret_agg_0]\n"
                   "        LabelScan n:*\n"});
  // Both items read `ret_agg_0, so the count is computed once and the second item only adds 1 to
  // it. Without an alias, the expression's own text becomes the column name.
  cases.push_back(
      {"equal aggregates share one column, items named by their text",
       leading_match({path(node("n"))}, {item(count_star()), item(bin(BinOp::Add, count_star(), lit(1)))}),
       "Project [`ret_agg_0 AS count(*), expr AS count(*) + 1]\n"
       "  Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
       "    LabelScan n:*\n"});
  // The rendered aggregates do not show the flag and read alike, so only the two numbered columns
  // reveal that they were kept apart. Sharing one column would give both items the same sum.
  cases.push_back({"DISTINCT flags tell aggregates apart",
                   leading_match({path(node("n"))}, {item(agg(K::Sum, prop("n", "x"))),
                                                     item(agg(K::Sum, prop("n", "x"), true))}),
                   "Project [`ret_agg_0 AS sum(n.x), `ret_agg_1 AS sum(n.x)]\n"
                   "  Aggregate group=[] agg=[sum(n.x) AS `ret_agg_0, sum(n.x) AS `ret_agg_1]\n"
                   "    LabelScan n:*\n"});
  // No item holds this count, so it gets a name from the `ord_agg_ series. The projection passes
  // the column on under the same name, because the Sort above could not read it otherwise.
  cases.push_back({"aggregate only in ORDER BY gets a hidden column carried by the projection",
                   [] {
                     Query q = leading_match({path(node("n"))}, {item(prop("n", "name"))});
                     q.order_by = order({{count_star(), true}});
                     return q;
                   }(),
                   "Sort [`ord_agg_0 ASC]\n"
                   "  Project [n.name, `ord_agg_0 AS `ord_agg_0]\n"
                   "    Aggregate group=[n.name] agg=[count(count(*)) AS `ord_agg_0]\n"
                   "      LabelScan n:*\n"});
  // count(*) is no column by itself here, only a part of x. The aggregate already exists as
  // `ret_agg_0, so the projection carries that column along for the Sort and no `ord_agg_ column
  // is added.
  cases.push_back({"ORDER BY reuses an item's aggregate through a hidden reference",
                   [] {
                     Query q =
                         leading_match({path(node("n"))}, {item(bin(BinOp::Add, count_star(), lit(1)), "x")});
                     q.order_by = order({{count_star(), true}});
                     return q;
                   }(),
                   "Sort [`ret_agg_0 ASC]\n"
                   "  Project [expr AS x, `ret_agg_0 AS `ret_agg_0]\n"
                   "    Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
                   "      LabelScan n:*\n"});
  // After the projection the node is available only as m, so ORDER BY n is rewritten to sort on m.
  cases.push_back({"RETURN DISTINCT keys are the column names",
                   [] {
                     Query q = leading_match({path(node("n"))}, {item(prop("n", "x")), item(var("n"), "m")});
                     q.distinct = true;
                     q.order_by = order({{var("n"), true}});
                     return q;
                   }(),
                   "Sort [m ASC]\n"
                   "  Distinct [n.x, m]\n"
                   "    Project [n.x, n AS m]\n"
                   "      LabelScan n:*\n"});
  cases.push_back({"RETURN DISTINCT * plans neither Distinct nor Limit",
                   [] {
                     Query q = leading_match({path(node("n"))}, {item(call("__star__"))});
                     q.distinct = true;
                     q.limit = lit(2);
                     return q;
                   }(),
                   "Project [expr]\n"
                   "  LabelScan n:*\n"});
  // RETURN * is held as a call to __star__ and renders as "expr", so the text cannot show which
  // columns it yields.
  cases.push_back({"RETURN * with LIMIT keeps the Limit",
                   [] {
                     Query q = leading_match({path(node("n"))}, {item(call("__star__"))});
                     q.limit = lit(2);
                     return q;
                   }(),
                   "Limit skip=0 count=2\n"
                   "  Project [expr]\n"
                   "    LabelScan n:*\n"});
  // The WHERE reads the alias x, so it has to stand above the projection that computes x. The
  // barrier is a second projection over the filter, which keeps the filter on the WITH's own side
  // of it.
  cases.push_back({"WITH with a WHERE after the items",
                   [] {
                     Clause::With w;
                     w.items = {item(prop("n", "x"), "x")};
                     w.where_clause = WhereClause{WhereClause::Kind::Gt, var("x"), lit(1)};
                     return with_clauses({match({path(node("n"))}), Clause{std::move(w)}}, {item(var("x"))});
                   }(),
                   "Project [x]\n"
                   "  Project [x] [barrier]\n"
                   "    Filter x > 1\n"
                   "      Project [n.x AS x]\n"
                   "        LabelScan n:*\n"});
  // Order decides the result here: duplicates go first, then the rows are sorted, and only then is
  // one skipped, so the SKIP counts distinct rows. where_after comes last and sees only the rows
  // left after paging. A SKIP without a LIMIT takes the largest 64-bit count, 2^64 - 1, as having
  // no bound.
  cases.push_back({"WITH ORDER BY SKIP, DISTINCT and a WHERE after paging",
                   [] {
                     Clause::With w;
                     w.items = {item(var("a"))};
                     w.distinct = true;
                     w.order_by = order({{var("a"), true}});
                     w.skip = lit(1);
                     w.where_after = where(boolean(true));
                     return with_clauses({match({path(node("a"))}), Clause{std::move(w)}}, {item(var("a"))});
                   }(),
                   "Project [a]\n"
                   "  Filter true\n"
                   "    Limit skip=1 count=18446744073709551615\n"
                   "      Sort [a ASC]\n"
                   "        Distinct\n"
                   "          Project [a] [barrier]\n"
                   "            LabelScan a:*\n"});
  // The a without a relationship reaches the Aggregate with a null r. count(r) ignores nulls, so
  // that a gets the group count 0 instead of disappearing. With no WHERE, the projection of the
  // items is itself the barrier.
  cases.push_back({"WITH aggregation over an OPTIONAL MATCH",
                   [] {
                     Clause::With w;
                     w.items = {item(var("a")), item(agg(K::Count, var("r")), "n")};
                     return with_clauses({match({path(node("a", {"A"}))}),
                                          optional_match({path(node("a"), {{RelSpec{"r"}, node("b")}})}),
                                          Clause{std::move(w)}},
                                         {item(prop("a", "name")), item(var("n"))});
                   }(),
                   "Project [a.name, n]\n"
                   "  Project [a, `ret_agg_0 AS n] [barrier]\n"
                   "    Aggregate group=[a] agg=[count(r) AS `ret_agg_0]\n"
                   "      Apply\n"
                   "        LabelScan a:A\n"
                   "        OptionalMatch null_vars=[r, b]\n"
                   "          Expand a-[r:*]->b\n"
                   "            Project [a]\n"
                   "              SingleRow\n"});
  return cases;
}

// These cases cover how clauses are chained: each clause becomes the input of the next, and
// SingleRow provides the one row that a query without a preceding MATCH starts from.
std::vector<Case> assembly_cases() {
  std::vector<Case> cases;
  // The single row makes the result one row long. Planning does not ask whether m is bound, so m.k
  // is accepted here.
  cases.push_back({"RETURN alone is one barrier projection",
                   with_clauses({}, {item(lit(1), "x"), item(prop("m", "k"))}),
                   "Project [1 AS x, m.k] [barrier]\n"
                   "  SingleRow\n"});
  // A RETURN alone that aggregates, orders, pages or is DISTINCT gets the
  // full RETURN layers; one barrier projection would drop them.
  cases.push_back({"RETURN count(*) alone aggregates over the single row",
                   with_clauses({}, {item(count_star(), "c")}),
                   "Project [`ret_agg_0 AS c]\n"
                   "  Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
                   "    SingleRow\n"});
  // LIMIT 0 is a real limit that lets no row through, so it must not be treated like an absent
  // one.
  cases.push_back({"RETURN ... LIMIT 0 alone keeps its Limit",
                   [] {
                     Query q = with_clauses({}, {item(lit(1), "x")});
                     q.order_by = order({{var("x"), true}});
                     q.limit = lit(0);
                     return q;
                   }(),
                   "Limit skip=0 count=0\n"
                   "  Sort [x ASC]\n"
                   "    Project [1 AS x]\n"
                   "      SingleRow\n"});
  cases.push_back({"RETURN DISTINCT alone keeps its Distinct",
                   [] {
                     Query q = with_clauses({}, {item(lit(1), "x")});
                     q.distinct = true;
                     return q;
                   }(),
                   "Distinct [x]\n"
                   "  Project [1 AS x]\n"
                   "    SingleRow\n"});
  // SKIP 0 drops no row but is still written, and a written SKIP is enough to plan a Limit. The
  // missing LIMIT becomes 2^64 - 1.
  cases.push_back({"SKIP 0 alone gives an unbounded Limit",
                   [] {
                     Query q = with_clauses({}, {item(lit(1), "x")});
                     q.skip = lit(0);
                     return q;
                   }(),
                   "Limit skip=0 count=18446744073709551615\n"
                   "  Project [1 AS x]\n"
                   "    SingleRow\n"});
  cases.push_back({"a parameter LIMIT passes the check and counts 0",
                   [] {
                     Query q = leading_match({path(node("n"))}, {item(var("n"))});
                     q.limit = param("l");
                     return q;
                   }(),
                   "Limit skip=0 count=0\n"
                   "  Project [n]\n"
                   "    LabelScan n:*\n"});
  // zzz appears nowhere in the plan: as soon as there is a clause, q.patterns is ignored and not
  // joined in.
  cases.push_back({"with clauses, the leading patterns are not consulted",
                   [] {
                     Query q = with_clauses({match({path(node("a"))})}, {item(var("a"))});
                     q.patterns = {path(node("zzz"))};
                     return q;
                   }(),
                   "Project [a]\n"
                   "  LabelScan a:*\n"});
  // Unwind produces its rows per input row, so as a first clause it needs the SingleRow below it;
  // with no input row it would produce nothing.
  cases.push_back(
      {"UNWIND starts from a single row",
       with_clauses({Clause{Clause::Unwind{call("__list__", {lit(1), lit(2)}), "x"}}}, {item(var("x"))}),
       "Project [x]\n"
       "  Unwind expr AS x\n"
       "    SingleRow\n"});
  // The filter stays with the pattern it was written in, although x is bound only in the other
  // join input. Such a plan relies on the optimiser, which moves the filter above the join.
  cases.push_back({"UNWIND then MATCH joins, the property filter stays on the right",
                   with_clauses({Clause{Clause::Unwind{param("list"), "x"}},
                                 match({path(node("n", {}, {{"id", var("x")}}))})},
                                {item(var("n"))}),
                   "Project [n]\n"
                   "  HashJoin\n"
                   "    Unwind $list AS x\n"
                   "      SingleRow\n"
                   "    Filter n.id = x\n"
                   "      LabelScan n:*\n"});
  // The clauses nest in written order, the last one outermost. Create is named in the text, while
  // Remove shows only the general word WritePart. The brackets of ProcedureCall are empty because
  // an unresolved call has no output names.
  cases.push_back({"CALL without a resolved result, then a trailing write clause",
                   with_clauses({Clause{Clause::Call{"db.x", {}, false, std::nullopt, false, std::nullopt}},
                                 Clause{Clause::Create{{path(node("b"))}}},
                                 Clause{Clause::Remove{}}},
                                {}),
                   "Project []\n"
                   "  WritePart(WritePart)\n"
                   "    WritePart(Create)\n"
                   "      ProcedureCall()\n"
                   "        SingleRow\n"});
  return cases;
}

// The three suites share one TEST_P, so each needs a prefix of its own. Test names end in the
// case's index within its suite.
INSTANTIATE_TEST_SUITE_P(Patterns, PlanText, ::testing::ValuesIn(pattern_cases()));
INSTANTIATE_TEST_SUITE_P(Projections, PlanText, ::testing::ValuesIn(projection_cases()));
INSTANTIATE_TEST_SUITE_P(Assembly, PlanText, ::testing::ValuesIn(assembly_cases()));

// The second argument, 3, is the pattern number and appears in the generated names. The plan is
// read from the top: the path's projection, then the last hop, then the first.
TEST(PatternPlan, ExpandFieldsAndUniqueRelationships) {
  auto planned =
      logical::plan_pattern(path(node("a"),
                                 {{RelSpec{"r"}, node("b")},
                                  {RelSpec{std::nullopt, "T", false, false, syntax::RelRange{}}, node("c")}},
                                 "p"),
                            3);
  ASSERT_TRUE(planned);
  const auto& project = planned->as<LogicalPlan::Project>();
  EXPECT_FALSE(project.is_barrier);
  EXPECT_EQ(project.items[0], (ProjectItem{var("`path_c"), "p"}));
  // The references point into planned, which has to stay alive and unchanged while they are used.
  const auto& second = project.input->as<LogicalPlan::Expand>();
  EXPECT_EQ(second.rel_var, "`rel_3_1");
  // One pattern may not use the same relationship twice, so each Expand lists those of the hops
  // before it. The second hop has to avoid r; the first has nothing before it and its list is
  // empty.
  EXPECT_EQ(second.unique_rels, std::vector<std::string>{"r"});
  // The path is asked for at the end of the pattern, but every hop has to record its share, so the
  // flag is set on both Expands.
  EXPECT_TRUE(second.needs_path);
  EXPECT_TRUE(second.is_var_length);
  // The empty range still counts as variable length and runs from one hop to no upper bound.
  EXPECT_EQ(second.min_hops, 1u);
  EXPECT_EQ(second.max_hops, kUnbounded);
  const auto& first = second.input->as<LogicalPlan::Expand>();
  EXPECT_TRUE(first.unique_rels.empty());
  EXPECT_TRUE(first.needs_path);
  EXPECT_FALSE(first.is_var_length);
}

// With no hop there is no Expand to leave a hidden path column behind, so the path is built from
// the node by a call to __path__.
TEST(PatternPlan, SingleNodePathUsesPathFunction) {
  auto planned = logical::plan_pattern(path(node(std::nullopt), {}, "p"), 0);
  ASSERT_TRUE(planned);
  const auto& project = planned->as<LogicalPlan::Project>();
  EXPECT_EQ(project.items[0], (ProjectItem{call("__path__", {var("`seed_0")}), "p"}));
}

TEST(PatternPlan, ResolvedCallRowsAndEmptyCallRow) {
  // Two output names and a single row with one value for each of them.
  syntax::ResolvedCall resolved{{"x", "y"}, {{value::JsonValue(), value::JsonValue()}}};
  auto with_rows = logical::plan_query(
      with_clauses({Clause{Clause::Call{"p", {}, false, std::nullopt, false, resolved}}}, {item(var("x"))}));
  ASSERT_TRUE(with_rows);
  const auto& call1 = with_rows->as<LogicalPlan::Project>().input->as<LogicalPlan::ProcedureCall>();
  // The names and rows of the resolved call are carried over into the plan as they are.
  EXPECT_EQ(call1.output_vars, resolved.output_vars);
  EXPECT_EQ(call1.rows, resolved.rows);

  auto without = logical::plan_query(
      with_clauses({Clause{Clause::Call{"p", {}, false, std::nullopt, false, std::nullopt}}}, {}));
  ASSERT_TRUE(without);
  const auto& call2 = without->as<LogicalPlan::Project>().input->as<LogicalPlan::ProcedureCall>();
  EXPECT_TRUE(call2.output_vars.empty());
  // An unresolved call yields one row without values, which is not the same as no rows.
  ASSERT_EQ(call2.rows.size(), 1u);
  EXPECT_TRUE(call2.rows[0].empty());
}

// An empty optional means that the keyword is not written in the query. The message is the error's
// full text, without the "error: " that logical_text puts in front of a failure.
struct ErrorCase {
  std::optional<Expr> skip;
  std::optional<Expr> limit;
  const char* message;
};

TEST(PlannerErrors, SkipAndLimitRefusals) {
  // Constants get specific messages: a negative integer is quoted, and a float is named as such. A
  // string, a null and a property all count as no constant integer. In the last row both values
  // are bad and only SKIP is reported, so SKIP is checked first.
  const ErrorCase cases[] = {
      {std::nullopt, lit(-1), "planner error: SyntaxError: LIMIT value must not be negative, got -1"},
      {flt(1.5), std::nullopt, "planner error: SyntaxError: SKIP value must be an integer, not a float"},
      {std::nullopt, str("a"),
       "planner error: SyntaxError: LIMIT value must be a constant integer expression"},
      {std::nullopt, prop("n", "x"),
       "planner error: SyntaxError: LIMIT value must be a constant integer expression"},
      {null(), std::nullopt, "planner error: SyntaxError: SKIP value must be a constant integer expression"},
      {lit(-2), flt(0.5), "planner error: SyntaxError: SKIP value must not be negative, got -2"},
  };
  // The three places take different ways through the planner, and each has to refuse the value
  // with the same message.
  for (const auto& c : cases) {
    // In a RETURN after MATCH, in a RETURN alone, and in a WITH.
    Query ret = leading_match({path(node("n"))}, {item(var("n"))});
    ret.skip = c.skip;
    ret.limit = c.limit;
    EXPECT_EQ(logical_text(ret), std::string("error: ") + c.message);
    Query alone = with_clauses({}, {item(lit(1), "x")});
    alone.skip = c.skip;
    alone.limit = c.limit;
    EXPECT_EQ(logical_text(alone), std::string("error: ") + c.message);
    // Built anew in every round, because it is moved into its clause below.
    Clause::With w;
    w.items = {item(var("n"))};
    w.skip = c.skip;
    w.limit = c.limit;
    EXPECT_EQ(logical_text(with_clauses({match({path(node("n"))}), Clause{std::move(w)}}, {item(var("n"))})),
              std::string("error: ") + c.message);
  }
}

// An empty pattern list leaves nothing to plan, so it is an error and not a single row. Both kinds
// are tried as the first clause, each with its own message.
TEST(PlannerErrors, EmptyMatchParts) {
  EXPECT_EQ(logical_text(with_clauses({match({})}, {item(lit(1))})),
            "error: planner error: MATCH part must contain at least one MATCH clause");
  EXPECT_EQ(logical_text(with_clauses({optional_match({})}, {item(lit(1))})),
            "error: planner error: OPTIONAL MATCH part must contain at least one clause");
}

TEST(PlannerErrors, UnionOperandOrForeachBodyMustBeAQuery) {
  syntax::Statement query = Query{};
  auto ok = logical::statement_query(query, "UNION operand");
  ASSERT_TRUE(ok);
  // The result is compared by address: it points at the query inside the statement and is not a
  // copy, so the statement must outlive it.
  EXPECT_EQ(*ok, &query.as<Query>());

  syntax::Statement index = syntax::Statement::CreateIndex{"L", "p", false};
  auto refused = logical::statement_query(index, "UNION operand");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, syntax::CypherError::Kind::Planner);
  // The second argument opens the message. The "planner error: " prefix is missing because
  // to_string() adds it and the message field does not hold it.
  EXPECT_EQ(refused.error().message, "UNION operand must be a query, got CreateIndex");
}

TEST(Lowering, KeepsEveryFieldAndLeavesTheLogicalPlanUsable) {
  Query q = with_clauses({match({path(node("a"), {{RelSpec{"r", "T", true}, node("b")}})}),
                          optional_match({path(node("b"), {{RelSpec{"s"}, node("c")}})})},
                         {item(var("c"))});
  auto planned = logical::plan_query(q);
  ASSERT_TRUE(planned);
  // A full copy taken before lowering, so that the comparison afterwards would show anything moved
  // out of the logical plan.
  const LogicalPlan before = *planned;
  PlanOp lowered = PlanOp::from_logical(*planned);
  EXPECT_EQ(*planned, before);
  const auto& apply = lowered.as<PlanOp::Project>().input->as<PlanOp::Apply>();
  const auto& expand = apply.input->as<PlanOp::Expand>();
  EXPECT_EQ(expand.rel_type, "T");
  EXPECT_TRUE(expand.is_incoming);
  // b is bound by the first MATCH and keeps its value when the optional part finds nothing; only s
  // and c become null.
  EXPECT_EQ(apply.inner->as<PlanOp::OptionalMatch>().null_vars, (std::vector<std::string>{"s", "c"}));
  // A default LogicalPlan is the single row, and lowering preserves that.
  EXPECT_TRUE(PlanOp::from_logical(LogicalPlan{}).is<PlanOp::SingleRow>());
}

}  // namespace
}  // namespace kavrodb::plan::testing

namespace kavrodb::plan::testing {
namespace {

// Each clause puts one more operator on top, so with SingleRow below and the projection above, n
// clauses make a plan of n + 2 nested operators.
Query unwinds(std::size_t n) {
  Query q;
  for (std::size_t i = 0; i < n; ++i)
    q.clauses.push_back(Clause{Clause::Unwind{var("x"), "x"}});
  q.items = {item(var("x"))};
  return q;
}

// The limit is 1000 operators: 998 Unwinds, one projection and SingleRow reach it exactly.
// Planning, lowering, the search for write parts, optimising and rendering all have to cope with
// that depth.
TEST(PlanDepth, DeepestAcceptedPlanRunsThroughEveryStage) {
  // Statements run on the engine's large-stack thread; so does this one, the
  // recursive passes of a plan this deep being too much for a default stack
  // in instrumented builds.
  auto outcome = value::run_with_stack<std::string>(value::kLargeStackBytes, [] {
    // RETURN adds one projection over the Unwind chain and SingleRow.
    auto planned = logical::plan_query(unwinds(logical::kMaxPlanDepth - 2));
    // The lambda returns a string and ASSERT macros need a void function, so a failure is passed
    // out as text that cannot match the expected line.
    if (!planned) return std::string("not planned");
    PlanOp lowered = PlanOp::from_logical(*planned);
    if (lowered.contains_write_part()) return std::string("write part");
    PlanOp optimized = optimize_lowered(std::move(lowered), nullptr, ChainOptions{});
    // Twelve characters are exactly "Project [x]" and its line break, which is enough to show that
    // the root came through without comparing a thousand lines.
    return explain::render_plan(optimized).substr(0, 12);
  });
  // The result is checked before it is read, since reading an empty one would be undefined.
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(*outcome.result, "Project [x]\n");
}

TEST(PlanDepth, DeeperPlansAreRefused) {
  // 999 Unwinds and the two fixed operators make 1001, one more than allowed.
  auto refused = logical::plan_query(unwinds(logical::kMaxPlanDepth - 1));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "planner error: query is too large to plan: more than 1000 nested operators");

  // One pattern of 100,000 hops would nest as many Expands, so the limit covers hops inside a
  // pattern as well as clauses.
  std::vector<std::pair<RelSpec, NodePattern>> hops(100000, {RelSpec{}, node(std::nullopt)});
  Query long_path;
  long_path.patterns = {path(node("a"), std::move(hops))};
  long_path.items = {item(var("a"))};
  // Comparing with the first error ties every route to the same kind and message.
  EXPECT_EQ(logical::plan_query(long_path).error(), refused.error());

  Query many_patterns;
  // Joins lean left, so 1001 patterns give 1000 nested joins above a scan. Using the name a in all
  // of them does not make the plan any flatter.
  many_patterns.patterns.assign(logical::kMaxPlanDepth + 1, path(node("a")));
  many_patterns.items = {item(var("a"))};
  EXPECT_EQ(logical::plan_query(many_patterns).error(), refused.error());
  EXPECT_EQ(logical::plan_query(unwinds(300000)).error(), refused.error());

  // A plan made deep by property filters is caught after building.
  std::vector<std::pair<std::string, Expr>> props;
  // Every property becomes a filter of its own, so one node gives 1200 filters, a scan and a
  // projection: 1202 operators. A count of clauses, patterns and hops would see just one pattern
  // here.
  for (int i = 0; i < 1200; ++i) props.emplace_back("k" + std::to_string(i), lit(i));
  Query wide_node;
  wide_node.patterns = {path(node("a", {}, std::move(props)))};
  wide_node.items = {item(var("a"))};
  EXPECT_EQ(logical::plan_query(wide_node).error(), refused.error());
}

}  // namespace
}  // namespace kavrodb::plan::testing
