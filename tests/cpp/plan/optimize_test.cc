// Optimiser driver, filter extraction and filter placement.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/optimize.h"
#include "../param_text.h"

namespace kavrodb::plan::testing {
namespace {

using optimize::Conjunct;

// Only the clause list and the items are set; q.patterns and the paging fields keep their
// defaults.
Query with_clauses(std::vector<Clause> clauses, std::vector<ReturnItem> items) {
  Query q;
  q.clauses = std::move(clauses);
  q.items = std::move(items);
  return q;
}

// Puts the comparison in the WHERE itself with Kind::Eq, whereas where(eq(l, r)) would hold it as
// one expression. The always-true case below depends on that difference.
WhereClause eq_where(Expr l, Expr r) {
  return WhereClause{WhereClause::Kind::Eq, std::move(l), std::move(r)};
}

struct Case {
  const char* name;
  Query query;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a parameter would be printed as
// the raw bytes of the struct, pointers included.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.name); }

class OptimizedText : public ::testing::TestWithParam<Case> {};

// The whole text is compared, so the order of the operators and their indentation count as much as
// their presence.
TEST_P(OptimizedText, PlanReadsAsExpected) {
  EXPECT_EQ(optimized_text(GetParam().query), GetParam().text) << GetParam().name;
  // None of these plans counts, so the row-pipeline switch changes nothing.
  EXPECT_EQ(optimized_text(GetParam().query, true), GetParam().text) << GetParam().name;
}

// In the expected texts the root comes first and each input is indented two spaces below its
// operator, a join's left input before its right. Rows flow upwards, so of two stacked filters the
// lower one runs first.
std::vector<Case> cases() {
  std::vector<Case> out;
  // a.x needs only a, so it sinks through the Expand to the scan. b.y and r.w need names that the
  // Expand binds and stop just above it, b.y inside r.w because it was written first.
  out.push_back({"conjuncts go directly above the lowest operator binding their variables",
                 with_clauses({match({path(node("a", {"A"}), {{RelSpec{"r", "T"}, node("b")}})},
                                     where(and_(and_(prop("a", "x"), prop("b", "y")), prop("r", "w"))))},
                              {item(var("a"))}),
                 "Project [a]\n"
                 "  Filter r.w\n"
                 "    Filter b.y\n"
                 "      Expand a-[r:T]->b\n"
                 "        Filter a.x\n"
                 "          LabelScan a:A\n"});
  // The property map's test a.k = 1 ends up lowest, since it already stood below the WHERE. a.x
  // then wraps it, and a.y wraps a.x.
  out.push_back({"two conjuncts on one scan stack in WHERE order",
                 with_clauses({match({path(node("a", {}, {{"k", lit(1)}}))},
                                     where(and_(prop("a", "x"), prop("a", "y"))))},
                              {item(var("a"))}),
                 "Project [a]\n"
                 "  Filter a.y\n"
                 "    Filter a.x\n"
                 "      Filter a.k = 1\n"
                 "        LabelScan a:*\n"});
  // The conjuncts arrive as c.q, $flag, a.p. c.q goes to the right input; $flag names no variable
  // and goes to the scan of a; a.p lands on the same scan later, so it sits outside $flag.
  out.push_back({"join sides: left, right, both, and no variables (leftmost leaf)",
                 with_clauses({match({path(node("a")), path(node("c"))},
                                     where(and_(and_(prop("c", "q"), param("flag")), prop("a", "p"))))},
                              {item(var("a"))}),
                 "Project [a]\n"
                 "  HashJoin\n"
                 "    Filter a.p\n"
                 "      Filter $flag\n"
                 "        LabelScan a:*\n"
                 "    Filter c.q\n"
                 "      LabelScan c:*\n"});
  // Neither input binds both a and c, so the join is the lowest place where the comparison can be
  // evaluated.
  out.push_back(
      {"a conjunct over both join sides stays above the join",
       with_clauses({match({path(node("a")), path(node("c"))}, eq_where(prop("a", "x"), prop("c", "x")))},
                    {item(var("a"))}),
       "Project [a]\n"
       "  Filter a.x = c.x\n"
       "    HashJoin\n"
       "      LabelScan a:*\n"
       "      LabelScan c:*\n"});
  // The filter begins on the scan of n, where x is not bound, because x comes from the other join
  // input. It can only be evaluated once the join has brought n and x together.
  out.push_back(
      {"property filter naming an UNWIND variable moves above the join (the unlabelled scan, estimated "
       "larger, becomes the left input)",
       with_clauses(
           {Clause{Clause::Unwind{param("l"), "x"}}, match({path(node("n", {}, {{"id", var("x")}}))})},
           {item(var("n"))}),
       "Project [n]\n"
       "  Filter n.id = x\n"
       "    HashJoin\n"
       "      LabelScan n:*\n"
       "      Unwind $l AS x\n"
       "        SingleRow\n"});
  // The WHERE of a is the comparison 1 = 1 and the WHERE of b is the constant true; both vanish.
  // In the third WHERE, 1 = 1 is an operand of AND, so it is split off as an expression, shown as
  // "Filter expr", and moves to the scan of a although it was written for c.
  out.push_back(
      {"always-true predicates are dropped; an AND operand comparison stays and, without variables, goes to "
       "the leftmost leaf",
       with_clauses({match({path(node("a"))}, eq_where(lit(1), lit(1))),
                     match({path(node("b"))}, where(boolean(true))),
                     match({path(node("c"))}, where(and_(eq(lit(1), lit(1)), prop("c", "x"))))},
                    {item(var("a"))}),
       "Project [a]\n"
       "  HashJoin\n"
       "    HashJoin\n"
       "      Filter expr\n"
       "        LabelScan a:*\n"
       "      LabelScan b:*\n"
       "    Filter c.x\n"
       "      LabelScan c:*\n"});
  // b.z must not enter the OptionalMatch: there it would turn rows that fail it into rows with a
  // null b instead of removing them. It still moves below the HashJoin, since the left input alone
  // binds b. The optional part's own b.x and b.y stay inside it.
  out.push_back(
      {"optional match: its inner plan is optimised on its own, a conjunct on its variables stays above the "
       "join",
       with_clauses({match({path(node("a"))}),
                     optional_match({path(node("a"), {{RelSpec{"r"}, node("b")}})},
                                    where(and_(prop("b", "x"), prop("b", "y")))),
                     match({path(node("c"))}, where(prop("b", "z")))},
                    {item(var("a"))}),
       "Project [a]\n"
       "  HashJoin\n"
       "    Filter b.z\n"
       "      Apply\n"
       "        LabelScan a:*\n"
       "        OptionalMatch null_vars=[r, b]\n"
       "          Filter b.y\n"
       "            Filter b.x\n"
       "              Expand a-[r:*]->b\n"
       "                Project [a]\n"
       "                  SingleRow\n"
       "    LabelScan c:*\n"});
  // The WHERE splits in two: x exists only once the projection has computed n.x AS x, so it stays
  // above that projection, while n.y needs only n and drops to the scan. Both remain below the
  // barrier.
  out.push_back({"a barrier's input is optimised on its own",
                 [] {
                   Clause::With w;
                   w.items = {item(prop("n", "x"), "x")};
                   w.where_clause = where(and_(var("x"), prop("n", "y")));
                   return with_clauses({match({path(node("n"))}), Clause{std::move(w)}}, {item(var("x"))});
                 }(),
                 "Project [x]\n"
                 "  Project [x] [barrier]\n"
                 "    Filter x\n"
                 "      Project [n.x AS x]\n"
                 "        Filter n.y\n"
                 "          LabelScan n:*\n"});
  // Filtering before the limit could pick other rows. If the first two nodes fail n.y, this plan
  // returns nothing, while a filter under the limit would let later nodes take their places. The
  // conjunct therefore ends at the root, even though the scan binds n.
  out.push_back({"a WHERE above the WITH's LIMIT never goes below it",
                 [] {
                   Clause::With w;
                   w.items = {item(var("n"))};
                   w.limit = lit(2);
                   w.where_after = where(prop("n", "y"));
                   return with_clauses({match({path(node("n"))}), Clause{std::move(w)}}, {item(var("n"))});
                 }(),
                 "Filter n.y\n"
                 "  Project [n]\n"
                 "    Limit skip=0 count=2\n"
                 "      Project [n] [barrier]\n"
                 "        LabelScan n:*\n"});
  // Both conjuncts stay between the WritePart and the scan, so rows that fail them never reach the
  // CREATE.
  out.push_back({"a write part's input is optimised on its own",
                 with_clauses({match({path(node("a"))}, where(and_(prop("a", "x"), prop("a", "y")))),
                               Clause{Clause::Create{{path(node("b"))}}}},
                              {}),
                 "Project []\n"
                 "  WritePart(Create)\n"
                 "    Filter a.y\n"
                 "      Filter a.x\n"
                 "        LabelScan a:*\n"});
  // No operator binds z. The predicates are kept at the root rather than lost, z.p being wrapped
  // first and z.q around it.
  out.push_back({"conjuncts that fit nowhere wrap the whole tree, first innermost",
                 with_clauses({match({path(node("n"))}, where(and_(prop("z", "p"), prop("z", "q"))))},
                              {item(var("n"))}),
                 "Filter z.q\n"
                 "  Filter z.p\n"
                 "    Project [n]\n"
                 "      LabelScan n:*\n"});
  return out;
}

// Test names end in the index of the case, so a case inserted in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Placement, OptimizedText, ::testing::ValuesIn(cases()));

// An absent label renders as *, as in "LabelScan n:*".
PlanOp scan(std::string v) { return PlanOp::LabelScan{std::move(v), std::nullopt}; }
// The input comes first, so in nested calls the outermost call is the root of the plan.
PlanOp filter(PlanOp in, Expr e) {
  return PlanOp::Filter{Box<PlanOp>(std::move(in)), FilterExpr::expr(std::move(e))};
}
PlanOp limit(PlanOp in, std::uint64_t count) { return PlanOp::Limit{Box<PlanOp>(std::move(in)), 0, count}; }
// Type, direction and hop range keep their defaults, which render as n-[r:*]->m.
PlanOp expand(PlanOp in, std::string src, std::string rel, std::string dst) {
  PlanOp::Expand e;
  e.input = Box<PlanOp>(std::move(in));
  e.src_var = std::move(src);
  e.rel_var = std::move(rel);
  e.dst_var = std::move(dst);
  return e;
}
PlanOp unwind(PlanOp in, Expr e, std::string v) {
  return PlanOp::Unwind{Box<PlanOp>(std::move(in)), std::move(e), std::move(v)};
}

// From the root down, the tree is n.c, Limit 4, Limit 3, n.b, n.a, scan. The deepest filter is
// extracted first: n.a and n.b have two limits above them and n.c has none.
TEST(FilterExtraction, LimitDepthCountsTheLimitsAbove) {
  PlanOp tree =
      filter(limit(limit(filter(filter(scan("n"), prop("n", "a")), prop("n", "b")), 3), 4), prop("n", "c"));
  auto [rest, conjuncts] = optimize::extract_filters(std::move(tree), nullptr, {true, false});
  ASSERT_EQ(conjuncts.size(), 3u);
  EXPECT_EQ(conjuncts[0], (Conjunct{FilterExpr::expr(prop("n", "a")), 2}));
  EXPECT_EQ(conjuncts[1], (Conjunct{FilterExpr::expr(prop("n", "b")), 2}));
  EXPECT_EQ(conjuncts[2], (Conjunct{FilterExpr::expr(prop("n", "c")), 0}));
  // What remains is the same tree without its filters; both limits keep their place and order.
  EXPECT_EQ(explain::render_plan(rest), "Limit skip=0 count=4\n  Limit skip=0 count=3\n    LabelScan n:*\n");
}

TEST(FilterPlacement, ConjunctsReturnBelowTheLimitTheyCameFrom) {
  PlanOp tree = filter(limit(filter(expand(scan("n"), "n", "r", "m"), prop("n", "p")), 5), prop("m", "q"));
  EXPECT_EQ(explain::render_plan(optimize::optimize(std::move(tree), nullptr, {true, false})),
            "Filter m.q\n"
            "  Limit skip=0 count=5\n"
            "    Expand n-[r:*]->m\n"
            "      Filter n.p\n"
            "        LabelScan n:*\n");
}

// x cannot go below the Unwind that binds it. n.p can, and is then tested once for each n instead
// of once for each list element.
TEST(FilterPlacement, UnwindVariableConjunctStandsAboveTheUnwind) {
  PlanOp tree = filter(filter(unwind(scan("n"), prop("n", "l"), "x"), var("x")), prop("n", "p"));
  EXPECT_EQ(explain::render_plan(optimize::optimize(std::move(tree), nullptr, {true, false})),
            "Filter x\n"
            "  Unwind n.l AS x\n"
            "    Filter n.p\n"
            "      LabelScan n:*\n");
}

// push_down_filters edits the list in place: placed conjuncts leave it and the rest keep their
// order, which decides how leftovers nest when they are wrapped around the root.
TEST(FilterPlacement, UnplacedConjunctsComeBackInOrder) {
  std::vector<Conjunct> list = {{FilterExpr::expr(prop("z", "a")), 0},
                                {FilterExpr::expr(prop("n", "b")), 0},
                                {FilterExpr::expr(prop("y", "c")), 0}};
  PlanOp placed = optimize::push_down_filters(scan("n"), list);
  EXPECT_EQ(explain::render_plan(placed), "Filter n.b\n  LabelScan n:*\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].predicate, FilterExpr::expr(prop("z", "a")));
  EXPECT_EQ(list[1].predicate, FilterExpr::expr(prop("y", "c")));
}

// The OR stays whole, because splitting it would demand both d and e where either is enough.
TEST(SplitConjuncts, NestedAndsSplitLeftToRight) {
  std::vector<FilterExpr> out;
  optimize::split_conjuncts(
      FilterExpr::expr(and_(and_(var("a"), var("b")), and_(var("c"), bin(BinOp::Or, var("d"), var("e"))))),
      out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], FilterExpr::expr(var("a")));
  EXPECT_EQ(out[1], FilterExpr::expr(var("b")));
  EXPECT_EQ(out[2], FilterExpr::expr(var("c")));
  EXPECT_EQ(out[3], FilterExpr::expr(bin(BinOp::Or, var("d"), var("e"))));

  out.clear();
  // A comparison is not an AND, so it passes through as one conjunct with its kind intact.
  optimize::split_conjuncts(FilterExpr::comparison(FilterExpr::Kind::Eq, lit(1), lit(1)), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, FilterExpr::Kind::Eq);
}

// n:A:B:C is one label test, read once per row: it stays one conjunct.
TEST(SplitConjuncts, LabelTestStaysWhole) {
  const auto label = [](std::string v, std::string l) {
    return Expr(Expr::HasLabel{std::move(v), std::move(l)});
  };
  // This is itself a nested AND, which the usual splitting would break into three conjuncts.
  Expr test = and_(and_(label("n", "A"), label("n", "B")), label("n", "C"));
  std::vector<FilterExpr> out;
  // n:D and m:E test different variables, so their AND is split. n:D is not merged into the
  // earlier test on n either, because x stands between them.
  optimize::split_conjuncts(
      FilterExpr::expr(and_(test, and_(var("x"), and_(label("n", "D"), label("m", "E"))))), out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], FilterExpr::expr(test));
  EXPECT_EQ(out[1], FilterExpr::expr(var("x")));
  EXPECT_EQ(out[2], FilterExpr::expr(label("n", "D")));
  EXPECT_EQ(out[3], FilterExpr::expr(label("m", "E")));
}

// The chain leans left with v0 at the bottom, 199,999 ANDs deep. A splitter that used one call
// frame per AND could exhaust the stack.
TEST(SplitConjuncts, LongAndChainNeedsNoDeepRecursion) {
  Expr chain = var("v0");
  for (int i = 1; i < 200000; ++i) chain = and_(std::move(chain), var("v" + std::to_string(i)));
  std::vector<FilterExpr> out;
  optimize::split_conjuncts(FilterExpr::expr(std::move(chain)), out);
  ASSERT_EQ(out.size(), 200000u);
  // The two ends show that the order is still left to right.
  EXPECT_EQ(out.front(), FilterExpr::expr(var("v0")));
  EXPECT_EQ(out.back(), FilterExpr::expr(var("v199999")));
}

TEST(AlwaysTrue, OnlyConstantTrueFormsAreDropped) {
  using FK = FilterExpr::Kind;
  // kept is the expected result of is_not_always_true, so false marks a predicate that is dropped.
  struct Row {
    FilterExpr predicate;
    bool kept;
  };
  // Eq is dropped for equal literals of one kind: 1 = 1 goes, but 1 = 1.0 stays. null = null stays
  // because it yields null, and so does n.x = n.x, since n.x may be null. Ne compares integers
  // with floats by value, so 1 <> 2.5 goes and 1 <> 1.0 stays, while 'a' <> 1 mixes kinds and
  // stays. 1 < 2 is kept although it is true.
  const Row rows[] = {
      {FilterExpr::comparison(FK::Eq, lit(1), lit(1)), false},
      {FilterExpr::expr(boolean(true)), false},
      {FilterExpr::comparison(FK::Ne, lit(1), flt(2.5)), false},
      {FilterExpr::comparison(FK::Ne, flt(2.5), lit(1)), false},
      {FilterExpr::comparison(FK::Ne, str("a"), str("b")), false},
      {FilterExpr::comparison(FK::Ne, boolean(true), boolean(false)), false},
      {FilterExpr::comparison(FK::Ne, flt(1.5), flt(2.5)), false},
      {FilterExpr::comparison(FK::Eq, str("x"), str("x")), false},
      {FilterExpr::comparison(FK::Eq, lit(1), lit(2)), true},
      {FilterExpr::comparison(FK::Eq, null(), null()), true},
      {FilterExpr::comparison(FK::Eq, lit(1), flt(1.0)), true},
      {FilterExpr::comparison(FK::Ne, lit(1), flt(1.0)), true},
      {FilterExpr::comparison(FK::Ne, lit(1), lit(1)), true},
      {FilterExpr::comparison(FK::Ne, str("a"), lit(1)), true},
      {FilterExpr::comparison(FK::Ne, null(), lit(1)), true},
      {FilterExpr::comparison(FK::Lt, lit(1), lit(2)), true},
      {FilterExpr::comparison(FK::Eq, prop("n", "x"), prop("n", "x")), true},
      {FilterExpr::expr(boolean(false)), true},
      {FilterExpr::expr(eq(lit(1), lit(1))), true},
      {FilterExpr::has_label("n", "L"), true},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(optimize::is_not_always_true(Conjunct{rows[i].predicate, 0}), rows[i].kept) << "row " << i;
}

// The first set must lie inside the second. The empty set lies inside any set, which fits a
// conjunct without variables being placeable on any leaf.
TEST(NamesWithin, SubsetTest) {
  EXPECT_TRUE(optimize::names_within({}, {}));
  EXPECT_TRUE(optimize::names_within({"a"}, {"a", "b"}));
  EXPECT_FALSE(optimize::names_within({"a", "c"}, {"a", "b"}));
  EXPECT_FALSE(optimize::names_within({"a", "b", "c"}, {"a", "b"}));
}

}  // namespace
}  // namespace kavrodb::plan::testing
