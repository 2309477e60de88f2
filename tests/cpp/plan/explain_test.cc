// Plan text of explain: operator lines, expression and literal texts.
#include <gtest/gtest.h>

#include "builders.h"

namespace kavrodb::plan::testing {
namespace {

PlanOp scan(std::string v, std::optional<std::string> label = std::nullopt) {
  return PlanOp::LabelScan{std::move(v), std::move(label)};
}
Box<PlanOp> boxed(PlanOp p) { return Box<PlanOp>(std::move(p)); }

// The variable-length flag is separate from the bounds because a plain hop and a range of exactly
// one both have bounds 1 and 1, yet only the second prints *1.
PlanOp expand(std::optional<std::string> type, bool incoming, bool undirected, std::uint64_t min,
              std::uint64_t max, bool var_length) {
  PlanOp::Expand e;
  e.input = boxed(scan("a"));
  e.src_var = "a";
  e.rel_var = "r";
  e.dst_var = "b";
  e.rel_type = std::move(type);
  e.is_incoming = incoming;
  e.is_undirected = undirected;
  e.min_hops = min;
  e.max_hops = max;
  e.is_var_length = var_length;
  return e;
}

// Cuts the text at the first newline, which leaves the line of the root operator. The inputs in
// the tables below are therefore only fillers and do not affect the expected text.
std::string first_line(const PlanOp& op) {
  std::string text = explain::render_plan(op);
  return text.substr(0, text.find('\n'));
}

// The left input prints before the right one, and each level indents by two spaces. A text thus
// shows which side of a join is which.
TEST(ExplainText, IndentationAndJoinOrder) {
  PlanOp join =
      PlanOp::HashJoin{boxed(scan("n", "Person")), boxed(PlanOp::Project{boxed(scan("m")), {}, true})};
  EXPECT_EQ(explain::render_plan(join),
            "HashJoin\n"
            "  LabelScan n:Person\n"
            "  Project [] [barrier]\n"
            "    LabelScan m:*\n");
  // The second argument is the starting depth, so 2 gives four spaces.
  EXPECT_EQ(explain::render_plan(scan("n"), 2), "    LabelScan n:*\n");
}

TEST(ExplainText, ExpandArrowsAndHops) {
  // In **1..3 the first star stands for the missing type and the second opens the hop range. An
  // unbounded maximum leaves the end empty, as in *1.., and equal bounds shrink to one number, as
  // in *2.
  const struct {
    PlanOp op;
    const char* line;
  } rows[] = {
      {expand(std::nullopt, false, false, 1, 1, false), "Expand a-[r:*]->b"},
      {expand("KNOWS", true, false, 1, 1, false), "Expand a<-[r:KNOWS]-b"},
      {expand(std::nullopt, false, true, 1, 3, true), "Expand a-[r:**1..3]->b"},
      {expand(std::nullopt, false, false, 1, kUnbounded, true), "Expand a-[r:**1..]->b"},
      {expand("T", false, false, 2, 2, true), "Expand a-[r:T*2]->b"},
      {expand("T", false, false, 1, 1, true), "Expand a-[r:T*1]->b"},
  };
  for (const auto& row : rows) EXPECT_EQ(first_line(row.op), row.line);
}

TEST(ExplainText, OperatorLines) {
  using FK = FilterExpr::Kind;
  // Each bound is followed by the flag that says whether it is inclusive: 18 with true prints
  // >=18.
  NodeRangeScan lower{"n", "P", "age", lit(18), true, std::nullopt, false};
  // Both bounds are exclusive, giving >2.5 AND <65. The two may differ in type, a float and an
  // integer here.
  NodeRangeScan both{"n", "P", "age", flt(2.5), false, lit(65), false};
  // With no bound at all the flags have no effect and the range prints as a star.
  NodeRangeScan none{"n", "P", "age", std::nullopt, false, std::nullopt, false};
  NodeRangeScan upper{"n", "P", "age", std::nullopt, false, lit(9), true};
  syntax::Clause::Set set;
  syntax::Clause::Delete del;
  syntax::Clause::Merge merge;
  // Fills the optional parts of the operator so that each leaves its mark in one line of text.
  GroupedDegree degree;
  degree.rel_type = "KNOWS";
  // The grouped vertex is the source, so p prints on the left of the arrow. The plain variant
  // below sets the flag and prints on the right.
  degree.group_is_dst = false;
  degree.group_label = "Person";
  degree.counted_label = std::nullopt;
  // A property named here turns count(*) into count(c.age), which leaves out vertices without an
  // age.
  degree.counted_nonnull_prop = "age";
  degree.counted_filters = {VertexPred{"x", CmpOp::Gt, lit(1)}};
  // With a leaf plan the filter part reads scan, and the one predicate set above adds +1. Without
  // a leaf it shows only the number of predicates, as x2 for the plain variant.
  degree.counted_leaf = boxed(scan("c"));
  degree.group_var = "p";
  degree.group_by = {ProjectItem{prop("p", "name"), "name"}};
  degree.output = "cnt";
  // Keeps the 10 largest counts, printed as top=10 DESC.
  degree.count_window = CountWindow{10, true};
  // Leaves type, labels, grouping items and window unset to show what each looks like when absent:
  // a star for the type, an empty group list and no top part.
  GroupedDegree plain;
  plain.group_is_dst = true;
  plain.group_var = "g";
  plain.output = "c";
  plain.counted_filters = {VertexPred{"x", CmpOp::Eq, lit(1)}, VertexPred{"y", CmpOp::Le, lit(2)}};

  // Some texts say less than the plan holds. A function call on one side of a comparison prints as
  // expr, the fraction of percentileCont is left out, and a quote inside a string is not escaped.
  // A seek without a property is a seek by id and prints as id(n:*). A write clause other than
  // Set, Delete or Merge, such as Remove here, prints the general name WritePart.
  const struct {
    PlanOp op;
    const char* line;
  } rows[] = {
      {PlanOp::SingleRow{}, "SingleRow"},
      {PlanOp::Unwind{boxed(PlanOp::SingleRow{}), param("xs"), "x"}, "Unwind $xs AS x"},
      {NodeByIdSeek{"n", std::nullopt, lit(7)}, "NodeByIdSeek n:* id=7"},
      {NodeIndexScan{"n", "P", "name", str("it's")}, "NodeIndexScan n:P.name = 'it's'"},
      {CorrelatedIndexSeek{boxed(scan("a")), "n", "P", "k", prop("a", "k")},
       "CorrelatedIndexSeek n:P.k = a.k"},
      {CorrelatedIndexSeek{boxed(scan("a")), "n", std::nullopt, std::nullopt, var("x")},
       "CorrelatedIndexSeek id(n:*) = x"},
      {lower, "NodeRangeScan n:P.age >=18"},
      {both, "NodeRangeScan n:P.age >2.5 AND <65"},
      {none, "NodeRangeScan n:P.age *"},
      {upper, "NodeRangeScan n:P.age <=9"},
      {PlanOp::Filter{boxed(scan("n")), FilterExpr::comparison(FK::Ge, prop("n", "age"), lit(18))},
       "Filter n.age >= 18"},
      {PlanOp::Filter{boxed(scan("n")),
                      FilterExpr::comparison(FK::Eq, call("toUpper", {prop("n", "name")}), str("A"))},
       "Filter expr = 'A'"},
      {PlanOp::Filter{boxed(scan("n")), FilterExpr::comparison(FK::Ne, var("n"), null())},
       "Filter n <> null"},
      {PlanOp::Filter{boxed(scan("n")), FilterExpr::has_label("n", "L")}, "Filter n:L"},
      {PlanOp::Filter{boxed(scan("n")), FilterExpr::expr(bin(BinOp::Or, var("a"), var("b")))}, "Filter expr"},
      {PlanOp::Project{
           boxed(scan("n")), {ProjectItem{prop("n", "x"), "x"}, ProjectItem{var("n"), std::nullopt}}, false},
       "Project [n.x AS x, n]"},
      {PlanOp::Aggregate{boxed(scan("n")),
                         {ProjectItem{prop("n", "city"), "city"}},
                         {AggItem{AggFunc{AggFunc::Kind::Count, true, {}}, var("n"), "c"},
                          AggItem{AggFunc{}, count_star(), "d"},
                          AggItem{AggFunc{AggFunc::Kind::StDevP, false, {}}, prop("n", "x"), "e"},
                          AggItem{AggFunc{AggFunc::Kind::PercentileCont, false, syntax::Box<Expr>(flt(0.5))},
                                  prop("n", "x"), "f"}}},
       "Aggregate group=[n.city] agg=[count(DISTINCT(n)) AS c, count(count(*)) AS d, stDevP(n.x) AS e, "
       "percentileCont(n.x) AS f]"},
      {PlanOp::Sort{boxed(scan("n")),
                    {syntax::SortItem{var("a"), true}, syntax::SortItem{prop("n", "x"), false}}},
       "Sort [a ASC, n.x DESC]"},
      {PlanOp::Limit{boxed(scan("n")), 0, 0}, "Limit skip=0 count=0"},
      {PlanOp::OptionalMatch{boxed(scan("n")), {"a", "r"}}, "OptionalMatch null_vars=[a, r]"},
      {PlanOp::Distinct{boxed(scan("n")), std::nullopt}, "Distinct"},
      {PlanOp::Distinct{boxed(scan("n")), std::vector<std::string>{"a", "b"}}, "Distinct [a, b]"},
      {PlanOp::WritePart{boxed(scan("n")), syntax::Clause{set}}, "WritePart(Set)"},
      {PlanOp::WritePart{boxed(scan("n")), syntax::Clause{del}}, "WritePart(Delete)"},
      {PlanOp::WritePart{boxed(scan("n")), syntax::Clause{merge}}, "WritePart(Merge)"},
      {PlanOp::WritePart{boxed(scan("n")), syntax::Clause{syntax::Clause::Remove{}}}, "WritePart(WritePart)"},
      {PlanOp::ProcedureCall{boxed(PlanOp::SingleRow{}), {"node", "score"}, {}},
       "ProcedureCall(node, score)"},
      {MultiwayJoin{boxed(scan("a")), "a", "c", "T", "r", true, false, {}}, "MultiwayJoin (a<-[r:T]<-c)"},
      {MultiwayJoin{boxed(scan("a")), "a", "c", std::nullopt, "r", true, true, {}},
       "MultiwayJoin (a-[r:*]-c)"},
      {ExpandIntersect{boxed(scan("a")), "a", "r", "b", "T", false, {}, "c", std::nullopt, "s", true, {}},
       "ExpandIntersect (a-[r:T]->b<-[s:*]-c)"},
      {TriangleCount{{std::optional<std::string>("T"), std::nullopt, std::optional<std::string>("U")},
                     {std::optional<std::string>("A"), std::nullopt, std::nullopt},
                     "n"},
       "TriangleCount (a:A)-[:T]->(b)-[:*]->(c)-[:U]->(a) AS n"},
      {PathCount{{std::optional<std::string>("T"), std::nullopt},
                 {std::optional<std::string>("A")},
                 {{}, {VertexPred{"age", CmpOp::Ge, lit(3)}, VertexPred{"k", CmpOp::Eq, str("x")}}},
                 "n"},
       "PathCount (v0:A)-[:T]->(v1 {v1.age >= 3, v1.k = 'x'})-[:*]->(v2) AS n"},
      {degree,
       "GroupedDegree (p:Person)-[:KNOWS]->(c) group=[p.name] count(c.age) AS cnt filter(c)=scan+1 top=10 "
       "DESC"},
      {plain, "GroupedDegree (c)-[:*]->(g) group=[] count(*) AS c filter(c)x2"},
      {VectorTopK{"n", "Doc", param("q"), 5, {PropEntry{"lang", str("en")}}},
       "VectorTopK n:Doc {n.lang = 'en'} order=vector_dist(n, $q) k=5"},
      {VectorTopK{"n", std::nullopt, param("q"), 3, {}}, "VectorTopK n:* order=vector_dist(n, $q) k=3"},
  };
  // No extra message is needed, since a mismatch prints both lines and each starts with its
  // operator.
  for (const auto& row : rows) EXPECT_EQ(first_line(row.op), row.line);
}

// The leaf is a plan of its own but is not an input in the text; only =scan hints at it. The whole
// text is compared here, since looking at the first line alone would not notice a child printed
// below it.
TEST(ExplainText, GroupedDegreeLeafIsNotRendered) {
  GroupedDegree degree;
  degree.group_var = "g";
  degree.output = "c";
  degree.counted_leaf = boxed(scan("c"));
  EXPECT_EQ(explain::render_plan(degree),
            "GroupedDegree (g)-[:*]->(c) group=[] count(*) AS c filter(c)=scan\n");
}

TEST(ExplainText, Literals) {
  // A whole float loses its fraction, so 3.0 reads the same as the integer 3 and the text does not
  // reveal the type. Very large and very small floats are written out in full, without an
  // exponent.
  const struct {
    Literal literal;
    const char* text;
  } rows[] = {
      {Literal::str("it's"), "'it's'"},
      {Literal::integer(-42), "-42"},
      {Literal::float_(2.5), "2.5"},
      {Literal::float_(3.0), "3"},
      {Literal::float_(1e20), "100000000000000000000"},
      {Literal::float_(1e-7), "0.0000001"},
      {Literal::float_(0.1), "0.1"},
      {Literal::boolean(false), "false"},
      {Literal::null(), "null"},
      {[] {
         // The last item is an empty list, which checks that nested lists render by the same rules
         // and that an empty one still prints its brackets.
         Literal::List items;
         items.push_back(Literal::integer(1));
         items.push_back(Literal::str("a"));
         items.push_back(Literal{Literal::List{}});
         return Literal{std::move(items)};
       }(),
       "[1, 'a', []]"},
  };
  for (const auto& row : rows) EXPECT_EQ(explain::render_literal(row.literal), row.text);
}

TEST(ExplainText, Expressions) {
  EXPECT_EQ(explain::render_expr(prop("n", "name")), "n.name");
  EXPECT_EQ(explain::render_expr(var("n")), "n");
  EXPECT_EQ(explain::render_expr(param("p")), "$p");
  EXPECT_EQ(explain::render_expr(count_star()), "count(*)");
  // DISTINCT is written like a nested call around the argument, unlike the query syntax.
  EXPECT_EQ(explain::render_expr(agg(AggFunc::Kind::Count, var("n"), true)), "count(DISTINCT(n))");
  EXPECT_EQ(explain::render_expr(agg(AggFunc::Kind::Collect, prop("n", "x"))), "collect(n.x)");
  // Operators, and calls like the list one below, collapse to the bare word expr. Plans that
  // differ only inside such an expression have the same text, so a test that must tell them apart
  // has to compare the trees themselves.
  EXPECT_EQ(explain::render_expr(bin(BinOp::Add, lit(1), lit(2))), "expr");
  EXPECT_EQ(explain::render_expr(call("__list__", {lit(1)})), "expr");
}

TEST(Explain, OptimisesReadOnlyUnlessTheTreeWrites) {
  // The write test feeds the optimiser: a plan with a write part still runs
  // its filters through extraction and placement.
  PlanOp tree = PlanOp::Filter{
      boxed(PlanOp::Filter{boxed(scan("n")), FilterExpr::expr(and_(prop("n", "a"), prop("n", "b")))}),
      FilterExpr::expr(boolean(true))};
  // The conjunction splits into two filters, with n.a below n.b, and the filter on the constant
  // true disappears. The tree is still intact at this point; the next statement moves it into the
  // write plan, so this check has to come first.
  EXPECT_EQ(explain::render_plan(optimize_lowered(tree, nullptr, ChainOptions{})),
            "Filter n.b\n  Filter n.a\n    LabelScan n:*\n");
  PlanOp writing = PlanOp::WritePart{boxed(std::move(tree)), syntax::Clause{syntax::Clause::Set{}}};
  // Guards the setup: if the write part were not detected, the last check would say nothing about
  // writing plans.
  EXPECT_TRUE(writing.contains_write_part());
  // The filters come out exactly as in the first plan, one level deeper, and the write part stays
  // on top of them.
  EXPECT_EQ(explain::render_plan(optimize_lowered(writing, nullptr, ChainOptions{})),
            "WritePart(Set)\n  Filter n.b\n    Filter n.a\n      LabelScan n:*\n");
}

}  // namespace
}  // namespace kavrodb::plan::testing
