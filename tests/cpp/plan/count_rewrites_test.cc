// The counting rewrites: which counted plans become PathCount or
// TriangleCount, which stay, and the matching helpers.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/count_rewrites.h"
#include "../param_text.h"

namespace kavrodb::plan::testing {
namespace {

using AggKind = AggFunc::Kind;

// An empty items list stands for RETURN count(*), so a case names its items only when the
// aggregate itself is under test. All patterns go into a single MATCH clause; a query with more
// clauses, such as one with a WITH, has to be built by hand.
Query counted(std::vector<Pattern> patterns, std::optional<WhereClause> w = std::nullopt,
              std::vector<ReturnItem> items = {}) {
  Query q;
  q.clauses = {match(std::move(patterns), std::move(w))};
  q.items = items.empty() ? std::vector<ReturnItem>{item(count_star())} : std::move(items);
  return q;
}

Pattern hop(NodePattern a, RelSpec r, NodePattern b) {
  return path(std::move(a), {{std::move(r), std::move(b)}});
}
// The relationships are fixed as r of type T and s of type U, so an expected text can tell the
// first hop from the second.
Pattern two_hops(NodePattern a, NodePattern b, NodePattern c) {
  return path(std::move(a), {{RelSpec{"r", "T"}, std::move(b)}, {RelSpec{"s", "U"}, std::move(c)}});
}
Expr lt(Expr l, Expr r) { return bin(BinOp::Lt, std::move(l), std::move(r)); }
Expr ge(Expr l, Expr r) { return bin(BinOp::Ge, std::move(l), std::move(r)); }
Expr ne(Expr l, Expr r) { return bin(BinOp::Ne, std::move(l), std::move(r)); }
Expr has_label(std::string v, std::string l) { return Expr::HasLabel{std::move(v), {std::move(l)}}; }

// One row of the table. The fused text is compared whole, so a change in the rendering of any
// operator in it shows up here as well as a change in the rewrite.
struct Case {
  const char* name;
  Query query;
  const char* fused;  // null: the plan is the same with and without the passes
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter. Without it
// the raw bytes of the struct, pointers included, would end up in the test output.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.name); }

class CountFusion : public ::testing::TestWithParam<Case> {};

// Each query is planned twice, once with the fusing passes held back and once with them. A refusal
// is compared with the first plan as it comes out now, so refused cases need no expected text and
// survive unrelated planner changes.
TEST_P(CountFusion, FusesExactlyTheCountedPatterns) {
  const Case& c = GetParam();
  const std::string unfused = optimized_text(c.query, /*row_pipeline_only=*/true);
  // Both fused operators render with this text, as in "PathCount (" and "TriangleCount (", while
  // count(*) does not match it because of its case and the missing space. Without the check, a
  // refusal could pass merely because both plans were fused.
  EXPECT_EQ(unfused.find("Count ("), std::string::npos);
  const std::string text = optimized_text(c.query);
  if (c.fused) {
    EXPECT_EQ(text, c.fused);
  } else {
    EXPECT_EQ(text, unfused);
  }
}

// Expected texts name the vertices v0, v1 and v2 by position and drop the relationship variables,
// so the names a query uses do not appear inside PathCount. The outer Project keeps the name the
// query returns.
std::vector<Case> cases() {
  std::vector<Case> out;
  // Only the pointer is local. The text is a literal with static storage, so a Case may hold it
  // after this function returns.
  const char* person_count =
      "Project [`ret_agg_0 AS count(*)]\n  PathCount (v0:P)-[:K]->(v1:P) AS `ret_agg_0\n";
  out.push_back({"one hop with labels at both ends",
                 counted({hop(node("a", {"P"}), RelSpec{std::nullopt, "K"}, node("b", {"P"}))}),
                 person_count});
  // A missing type prints as a star, while a missing label prints nothing at all.
  out.push_back({"one untyped hop without labels",
                 counted({hop(node("a"), RelSpec{"r"}, node("b"))}),
                 "Project [`ret_agg_0 AS count(*)]\n  PathCount (v0)-[:*]->(v1) AS `ret_agg_0\n"});
  // A relationship bound by a required hop is never null, so count(r) equals count(*) and gives
  // the same PathCount. Only the alias in the Project differs.
  out.push_back({"count of a pattern variable",
                 counted({hop(node("a", {"P"}), RelSpec{"r", "K"}, node("b", {"P"}))}, std::nullopt,
                         {item(agg(AggKind::Count, var("r")), "n")}),
                 "Project [`ret_agg_0 AS n]\n  PathCount (v0:P)-[:K]->(v1:P) AS `ret_agg_0\n"});
  // In 5 < b.x the property is moved to the left, which turns the operator round to give v1.x > 5.
  // The second test already has its property on the left, so >= stays as it is.
  out.push_back({"two hops, a literal on the left is mirrored, a float compares by order",
                 counted({two_hops(node("a", {"A"}), node("b", {"B"}), node("c", {"C"}))},
                         where(and_(lt(lit(5), prop("b", "x")), ge(prop("c", "y"), flt(2.5))))),
                 "Project [`ret_agg_0 AS count(*)]\n"
                 "  PathCount (v0:A)-[:T]->(v1:B {v1.x > 5})-[:U]->(v2:C {v2.y >= 2.5}) AS `ret_agg_0\n"});
  // The inline property map on a and the two WHERE tests on b all end up as vertex predicates.
  // WHERE names ok before k but the text lists k first, so the order within the braces is not the
  // written order.
  out.push_back({"equality with a string, a boolean and a parameter-free integer",
                 counted({hop(node("a", {"A"}, {{"name", str("x")}}), RelSpec{"r"}, node("b", {"B"}))},
                         where(and_(eq(prop("b", "ok"), boolean(true)), eq(lit(3), prop("b", "k"))))),
                 "Project [`ret_agg_0 AS count(*)]\n"
                 "  PathCount (v0:A {v0.name = 'x'})-[:*]->(v1:B {v1.k = 3, v1.ok = true}) AS `ret_agg_0\n"});
  // Repeating a label adds no condition, so A with A is still one label. The refusal with A and B
  // below is the counterpart.
  out.push_back({"the start label written twice merges",
                 counted({hop(node("a", {"A", "A"}), RelSpec{"r"}, node("b"))}),
                 "Project [`ret_agg_0 AS count(*)]\n  PathCount (v0:A)-[:*]->(v1) AS `ret_agg_0\n"});
  // MATCH, WITH count(*) AS c, RETURN c. The count is not at the top of the plan here, so the
  // rewrite has to reach it through two projections.
  out.push_back({"a count below a barrier projection still fuses",
                 [] {
                   Clause::With w;
                   w.items = {item(count_star(), "c")};
                   Query q;
                   q.clauses = {match({hop(node("a"), RelSpec{"r", "K"}, node("b", {"B"}))}),
                                Clause{std::move(w)}};
                   q.items = {item(var("c"))};
                   return q;
                 }(),
                 "Project [c]\n"
                 "  Project [`ret_agg_0 AS c] [barrier]\n"
                 "    PathCount (v0)-[:K]->(v1:B) AS `ret_agg_0\n"});
  // Refusals.
  out.push_back({"a second label on the start vertex",
                 counted({hop(node("a", {"A", "B"}), RelSpec{"r"}, node("b"))}), nullptr});
  // The inline label already demands A, so this test changes no result, yet it is enough to keep
  // the row pipeline.
  out.push_back({"a label test written in WHERE is a general expression",
                 counted({hop(node("a", {"A"}), RelSpec{"r"}, node("b"))}, where(has_label("a", "A"))),
                 nullptr});
  out.push_back({"two labels on the end vertex",
                 counted({hop(node("a"), RelSpec{"r"}, node("b", {"A", "B"}))}), nullptr});
  // A string fuses under equality, as the name = 'x' case above shows, but not under an order
  // comparison. The fused order tests above use numbers.
  out.push_back(
      {"an order comparison with a string",
       counted({hop(node("a"), RelSpec{"r"}, node("b", {"B"}))}, where(lt(prop("b", "name"), str("m")))),
       nullptr});
  out.push_back({"an inequality",
                 counted({hop(node("a"), RelSpec{"r"}, node("b", {"B"}))}, where(ne(prop("b", "x"), lit(1)))),
                 nullptr});
  // In Cypher a comparison with null yields null, not true, so no row passes this filter.
  out.push_back({"a comparison with null",
                 counted({hop(node("a"), RelSpec{"r"}, node("b", {"B"}))}, where(eq(prop("b", "x"), null()))),
                 nullptr});
  // The same kind of test fuses on b in the cases above where b has a label. Here the missing
  // label alone makes the difference.
  out.push_back({"a property predicate on an unlabelled vertex",
                 counted({hop(node("a"), RelSpec{"r"}, node("b"))}, where(eq(prop("b", "x"), lit(1)))),
                 nullptr});
  // The predicates in a PathCount belong to its vertices, and a test on r has no place there.
  out.push_back({"a relationship property predicate",
                 counted({hop(node("a", {"A"}), RelSpec{"r"}, node("b"))}, where(eq(prop("r", "w"), lit(1)))),
                 nullptr});
  // Two relationships leading to the same b give two rows but one distinct vertex, so a number of
  // paths would be too high.
  out.push_back({"count DISTINCT", counted({hop(node("a"), RelSpec{"r"}, node("b"))}, std::nullopt,
                                          {item(agg(AggKind::Count, var("b"), true))}),
                 nullptr});
  // count skips null, so a path whose b lacks x must not be counted, which a plain number of paths
  // cannot express.
  out.push_back({"count of a property", counted({hop(node("a"), RelSpec{"r"}, node("b"))}, std::nullopt,
                                               {item(agg(AggKind::Count, prop("b", "x")))}),
                 nullptr});
  // Grouping by a gives one row for each a, while the fused operator yields a single number.
  out.push_back(
      {"a grouping key",
       counted({hop(node("a"), RelSpec{"r"}, node("b"))}, std::nullopt, {item(var("a")), item(count_star())}),
       nullptr});
  // count(*) and count(a) have the same value here, but the plan must deliver two columns and
  // PathCount names only one output.
  out.push_back({"two aggregates", counted({hop(node("a"), RelSpec{"r"}, node("b"))}, std::nullopt,
                                          {item(count_star()), item(agg(AggKind::Count, var("a")), "n")}),
                 nullptr});
  // The third field of RelSpec marks an incoming hop and the fourth, set in the next case, an
  // undirected one.
  out.push_back({"an incoming hop", counted({hop(node("a"), RelSpec{"r", "K", true}, node("b"))}), nullptr});
  out.push_back(
      {"an undirected hop", counted({hop(node("a"), RelSpec{"r", "K", false, true}, node("b"))}), nullptr});
  // A range of 1 to 2 counts the paths of both lengths together, which is not the count of one
  // fixed chain.
  out.push_back(
      {"a variable-length hop",
       counted({hop(node("a"), RelSpec{"r", "K", false, false, syntax::RelRange{1, 2}}, node("b"))}),
       nullptr});
  out.push_back({"a path variable",
                 counted({path(node("a"), {{RelSpec{"r", "K"}, node("b")}}, "p")}), nullptr});
  out.push_back({"three hops", counted({path(node("a"), {{RelSpec{"r", "K"}, node("b")},
                                                        {RelSpec{"s", "K"}, node("c")},
                                                        {RelSpec{"t", "K"}, node("d")}})}),
                 nullptr});
  // Both ends must be the same vertex. The v0 and v1 of a PathCount are separate positions and
  // carry no such condition.
  out.push_back(
      {"a hop back to the start vertex", counted({hop(node("a"), RelSpec{"r", "K"}, node("a"))}), nullptr});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Counts, CountFusion, ::testing::ValuesIn(cases()));

// ---- Triangles: the chain the multiway-join pass leaves ----

PlanOp scan(std::string v, std::optional<std::string> label = std::nullopt) {
  return PlanOp::LabelScan{std::move(v), std::move(label)};
}
// Callers list in unique the relationship variables bound by earlier hops. The type is always T,
// which is what the first two edges of each expected triangle show.
PlanOp out_hop(PlanOp in, std::string src, std::string rel, std::string dst,
               std::vector<std::string> unique = {}) {
  PlanOp::Expand e;
  e.input = Box<PlanOp>(std::move(in));
  e.src_var = std::move(src);
  e.rel_var = std::move(rel);
  e.dst_var = std::move(dst);
  e.rel_type = "T";
  e.unique_rels = std::move(unique);
  return e;
}
PlanOp label_filter(PlanOp in, std::string v, std::string l) {
  return PlanOp::Filter{Box<PlanOp>(std::move(in)), FilterExpr::has_label(std::move(v), std::move(l))};
}
// The names are fixed, so the input must already bind a, b, c, r1 and r2 the way triangle() does.
// No closing type is set, hence the star on the last edge of the expected texts.
PlanOp closing(PlanOp in, bool incoming = false) {
  MultiwayJoin m;
  m.input = Box<PlanOp>(std::move(in));
  m.closing_src_var = "c";
  m.closing_dst_var = "a";
  m.closing_rel_var = "r3";
  m.closing_is_incoming = incoming;
  m.closing_unique_rels = {"r1", "r2"};
  return m;
}
// A default AggFunc is a plain count. There are no grouping keys, and the output name n is what
// the Project and Filter of the wrapped case refer to.
PlanOp count_over(PlanOp in, Expr arg = count_star()) {
  PlanOp::Aggregate a;
  a.input = Box<PlanOp>(std::move(in));
  a.aggregations.push_back(AggItem{AggFunc{}, std::move(arg), "n"});
  return a;
}
// b_side is the plan that binds a, usually a scan that also carries the label of a. The labels of
// b and c are filters placed directly above the hop that binds them, and that position matters to
// the rewrite.
PlanOp triangle(PlanOp b_side, bool b_label, bool c_label) {
  PlanOp e1 = out_hop(std::move(b_side), "a", "r1", "b");
  if (b_label) e1 = label_filter(std::move(e1), "b", "B");
  PlanOp e2 = out_hop(std::move(e1), "b", "r2", "c", {"r1"});
  if (c_label) e2 = label_filter(std::move(e2), "c", "C");
  return e2;
}

TEST(TriangleFusion, FusesTheClosedChainOnly) {
  struct T {
    const char* name;
    PlanOp plan;
    const char* text;  // null: unchanged
  };
  // count(r3) fuses because the pattern binds r3, while z could be anything. The test b:B is
  // accepted right above the first hop but refused above the second, where only a test on c is
  // expected. An incoming closing edge runs from a to c, so it does not complete the directed
  // cycle.
  T cases[] = {
      {"labels on every vertex", count_over(closing(triangle(scan("a", "A"), true, true))),
       "TriangleCount (a:A)-[:T]->(b:B)-[:T]->(c:C)-[:*]->(a) AS n\n"},
      {"no labels, count of the closing relationship",
       count_over(closing(triangle(scan("a"), false, false)), var("r3")),
       "TriangleCount (a)-[:T]->(b)-[:T]->(c)-[:*]->(a) AS n\n"},
      {"below a filter and a projection",
       PlanOp::Project{
           Box<PlanOp>(PlanOp::Filter{Box<PlanOp>(count_over(closing(triangle(scan("a"), false, true)))),
                                      FilterExpr::expr(prop("n", "x"))}),
           {ProjectItem{var("n"), std::nullopt}},
           true},
       "Project [n] [barrier]\n  Filter n.x\n    TriangleCount (a)-[:T]->(b)-[:T]->(c:C)-[:*]->(a) AS n\n"},
      {"two labels on the middle vertex",
       count_over(
           closing(out_hop(label_filter(label_filter(out_hop(scan("a"), "a", "r1", "b"), "b", "B"), "b", "D"),
                           "b", "r2", "c", {"r1"}))),
       nullptr},
      {"an incoming closing edge", count_over(closing(triangle(scan("a"), false, false), true)), nullptr},
      {"a count of a variable outside the pattern",
       count_over(closing(triangle(scan("a"), false, false)), var("z")), nullptr},
      {"a label filter on the wrong vertex",
       count_over(closing(label_filter(triangle(scan("a"), false, false), "b", "B"))), nullptr},
  };
  for (T& c : cases) {
    // The text is taken before the rewrite runs, so a refused plan is compared with its own input.
    const std::string before = explain::render_plan(c.plan);
    const std::string after = explain::render_plan(optimize::fuse_triangle_count(c.plan));
    EXPECT_EQ(after, c.text ? c.text : before) << c.name;
  }
}

// The result has two layers: an empty outer optional means the labels conflict, an empty inner one
// means that no label is demanded. Mixing them up would turn an impossible match into an
// unrestricted one.
TEST(CountHelpers, MergeLabels) {
  using L = std::optional<std::string>;
  // The expected value holds an empty label and is therefore not equal to nullopt, which the last
  // check expects.
  EXPECT_EQ(optimize::merge_labels(std::nullopt, std::nullopt), std::optional<L>(L{}));
  EXPECT_EQ(optimize::merge_labels("A", std::nullopt), std::optional<L>("A"));
  EXPECT_EQ(optimize::merge_labels(std::nullopt, "B"), std::optional<L>("B"));
  EXPECT_EQ(optimize::merge_labels("A", "A"), std::optional<L>("A"));
  EXPECT_EQ(optimize::merge_labels("A", "B"), std::nullopt);
}

// The stack is built from the scan upwards: b.x <> 1, then 1.5 <= b.y, then b:B. Peeling starts at
// the top, so it takes the label and the comparison and stops at the inequality.
TEST(CountHelpers, PeelStopsAtTheFirstUnconvertibleFilter) {
  PlanOp base = scan("b");
  PlanOp inner = PlanOp::Filter{Box<PlanOp>(std::move(base)), FilterExpr::expr(ne(prop("b", "x"), lit(1)))};
  PlanOp middle = PlanOp::Filter{Box<PlanOp>(std::move(inner)),
                                 FilterExpr::comparison(FilterExpr::Kind::Le, flt(1.5), prop("b", "y"))};
  PlanOp top = label_filter(std::move(middle), "b", "B");
  auto [facts, rest] = optimize::peel_filter_facts(top);
  // Facts come in the order they are peeled, label first. The assertion has to stop the test here
  // because facts[1] is read next.
  ASSERT_EQ(facts.size(), 2u);
  const auto* cmp = std::get_if<optimize::ComparisonFact>(&facts[1]);
  ASSERT_NE(cmp, nullptr);
  EXPECT_EQ(cmp->property, "y");
  EXPECT_EQ(cmp->cmp, CmpOp::Ge);  // 1.5 <= b.y reads b.y >= 1.5
  ASSERT_TRUE(rest->is<PlanOp::Filter>());  // the inequality stays
  auto vf = optimize::vertex_filter_for(facts, "b");
  ASSERT_TRUE(vf.has_value());
  EXPECT_EQ(vf->first, std::optional<std::string>("B"));
  // Facts about b make the request for a fail. They are not silently dropped, which would lose a
  // condition and count too much.
  EXPECT_FALSE(optimize::vertex_filter_for(facts, "a").has_value());
}

}  // namespace
}  // namespace kavrodb::plan::testing
