// Output variables of plans, free variables of expressions, name layout and
// the write test.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::testing {
namespace {

using semantic::NameSet;

PlanOp scan(std::string v) { return PlanOp::LabelScan{std::move(v), std::nullopt}; }
Box<PlanOp> boxed(PlanOp p) { return Box<PlanOp>(std::move(p)); }

// The call adds names to a set, which is then sorted, so expectations are written alphabetically
// and say nothing about the order in which names were found.
std::vector<std::string> outputs(const PlanOp& op) {
  NameSet names;
  read::plan_output_variables(op, names);
  return names.sorted();
}

std::vector<std::string> free_vars(const Expr& e) {
  NameSet names;
  read::expr_free_variables(e, names);
  return names.sorted();
}

using Names = std::vector<std::string>;

TEST(PlanOutputVariables, ProjectionsAndExpansions) {
  // One aliased item and six without an alias, to cover the derived names: n.name for a property,
  // count(*), expr for a function call, $limit for a parameter, agg for an aggregate, and 2 for
  // the float 2.0.
  auto project = [](bool barrier) {
    return PlanOp::Project{
        boxed(scan("a")),
        {ProjectItem{var("a"), "x"}, ProjectItem{prop("n", "name"), std::nullopt},
         ProjectItem{count_star(), std::nullopt}, ProjectItem{call("toUpper", {var("a")}), std::nullopt},
         ProjectItem{param("limit"), std::nullopt},
         ProjectItem{agg(AggFunc::Kind::Sum, var("a")), std::nullopt}, ProjectItem{flt(2.0), std::nullopt}},
        barrier};
  };
  // A barrier hides the input's variables: a is missing here and present in the next check, where
  // the barrier is off.
  EXPECT_EQ(outputs(project(true)), (Names{"$limit", "2", "agg", "count(*)", "expr", "n.name", "x"}));
  EXPECT_EQ(outputs(project(false)), (Names{"$limit", "2", "a", "agg", "count(*)", "expr", "n.name", "x"}));

  PlanOp::Expand e;
  e.input = boxed(scan("a"));
  e.src_var = "zzz";  // not added: the input binds the source
  e.rel_var = "r";
  e.dst_var = "b";
  EXPECT_EQ(outputs(e), (Names{"a", "b", "r"}));

  // The unaliased sum n.age + 1 does not add expr as it would in a projection, while n.city
  // appears under its own text and the literal under its alias k.
  PlanOp agg_op = PlanOp::Aggregate{boxed(scan("n")),
                                    {ProjectItem{bin(BinOp::Add, prop("n", "age"), lit(1)), std::nullopt},
                                     ProjectItem{prop("n", "city"), std::nullopt},
                                     ProjectItem{lit(1), "k"}},
                                    {AggItem{AggFunc{}, count_star(), "c"}}};
  EXPECT_EQ(outputs(agg_op), (Names{"c", "k", "n", "n.city"}));
}

TEST(PlanOutputVariables, JoinsOptionalWritesAndFusedOperators) {
  // The null variables p and r count as outputs next to the input's a, and the join gathers names
  // from both sides.
  PlanOp opt = PlanOp::OptionalMatch{boxed(scan("a")), {"p", "r"}};
  PlanOp join = PlanOp::HashJoin{boxed(scan("x")), boxed(std::move(opt))};
  EXPECT_EQ(outputs(join), (Names{"a", "p", "r", "x"}));

  // The created node b and relationship r2 become outputs beside the input's a. The unnamed node
  // adds nothing, and pp is not reported either.
  syntax::Clause::Create create{{path(node("b"), {{RelSpec{"r2"}, node(std::nullopt)}}, "pp")}};
  PlanOp write = PlanOp::WritePart{boxed(scan("a")), Clause{create}};
  EXPECT_EQ(outputs(write), (Names{"a", "b", "r2"}));

  PlanOp call = PlanOp::ProcedureCall{boxed(PlanOp::SingleRow{}), {"node", "score"}, {}};
  EXPECT_EQ(outputs(call), (Names{"node", "score"}));

  // The alias gx replaces the name g.x. The variable g is given both as group_var and as a
  // grouping item, and the set keeps it once.
  GroupedDegree degree;
  degree.group_var = "g";
  degree.output = "cnt";
  degree.group_by = {ProjectItem{var("g"), std::nullopt}, ProjectItem{prop("g", "x"), "gx"}};
  EXPECT_EQ(outputs(degree), (Names{"cnt", "g", "gx"}));
  EXPECT_EQ(outputs(PathCount{{}, {}, {}, "n"}), (Names{"n"}));
}

TEST(ExprFreeVariables, LocalNamesAreLeftOut) {
  using syntax::Box;
  // Names an expression binds itself are left out, but only where that binding applies. In the
  // list comprehension, x is both the local name and the source list; the source is evaluated
  // outside the binding, so x remains free. In Reduce, s and v are local, leaving k and vs. A
  // pattern comprehension reports its start node a, but not r or b, even when its filter or result
  // reads them. The parameter in the slice is not a variable, so only l is listed.
  const struct {
    Expr e;
    Names vars;
  } rows[] = {
      {Expr::Quantifier{syntax::QuantifierKind::All, "x", Box<Expr>(var("xs")),
                        Box<Expr>(bin(BinOp::Gt, var("x"), var("y")))},
       {"xs", "y"}},
      {Expr::ListComprehension{"x", Box<Expr>(var("x")), Box<Expr>(bin(BinOp::Gt, var("x"), lit(0))),
                               Box<Expr>()},
       {"x"}},
      {Expr::Reduce{"s", Box<Expr>(lit(0)), "v", Box<Expr>(var("vs")),
                    Box<Expr>(bin(BinOp::Add, var("s"), bin(BinOp::Mul, var("v"), var("k"))))},
       {"k", "vs"}},
      {Expr::PatternComprehension{Box<syntax::Pattern>(path(node("a"), {{RelSpec{"r"}, node("b")}})),
                                  Box<Expr>(bin(BinOp::Gt, prop("b", "age"), var("m"))),
                                  Box<Expr>(prop("b", "name"))},
       {"a", "m"}},
      // Values of the pattern's property maps are read from outside too.
      {Expr::PatternComprehension{
           Box<syntax::Pattern>(path(node("a"), {{RelSpec{"r"}, node("b", {}, {{"k", var("x")}})}})),
           Box<Expr>(), Box<Expr>(var("r"))},
       {"a", "x"}},
      {Expr::HasLabel{"n", "L"}, {"n"}},
      {agg(AggFunc::Kind::Sum, prop("n", "x")), {"n"}},
      {Expr::Case{Box<Expr>(var("s")),
                  {syntax::CaseArm{Box<Expr>(var("w")), Box<Expr>(var("t"))}},
                  Box<Expr>(var("e"))},
       {"e", "s", "t", "w"}},
      {Expr::Slice{Box<Expr>(var("l")), Box<Expr>(), Box<Expr>(param("p"))}, {"l"}},
  };
  for (const auto& row : rows) EXPECT_EQ(free_vars(row.e), row.vars);
}

// A sink that keeps names in the order of first arrival, so these tests can check the layout
// order, which the sorted helpers above cannot.
struct Layout final : VariableSink {
  std::vector<std::string> names;
  // Repeated names are dropped and keep their first position. A plan may report a variable again
  // further up, as the projection below does with b.
  void add_variable(std::string_view name) override {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  // Follows the pattern from left to right: the start node, then each relationship before the node
  // it leads to. Unnamed parts are skipped.
  void add_pattern_variables(const syntax::Pattern& p) override {
    if (p.node.variable) add_variable(*p.node.variable);
    for (const auto& step : p.rels) {
      if (step.rel.variable) add_variable(*step.rel.variable);
      if (step.node.variable) add_variable(*step.node.variable);
    }
  }
};

TEST(BoundVariables, InputsFirstThenOwnNames) {
  PlanOp::Expand e;
  e.input = boxed(scan("a"));
  e.src_var = "a";
  e.rel_var = "r";
  e.dst_var = "b";
  // Asking for the path adds two more names, `path_a and `path_b, after the Expand's own r and b.
  e.needs_path = true;
  // The barrier does not hide anything here: the names bound below are still laid out, unlike in
  // the output variables. Of the three items only the alias y is new; b is already present, and
  // the unaliased a.x gets no name.
  PlanOp project = PlanOp::Project{boxed(std::move(e)),
                                   {ProjectItem{var("b"), std::nullopt},
                                    ProjectItem{prop("a", "x"), std::nullopt}, ProjectItem{var("a"), "y"}},
                                   true};
  Layout layout;
  project.bound_variables(layout);
  EXPECT_EQ(layout.names, (Names{"a", "r", "b", "`path_a", "`path_b", "y"}));

  GroupedDegree degree;
  degree.group_var = "g";
  degree.output = "cnt";
  // The grouping item is deliberately different from group_var: the layout then holds h and cnt,
  // and g does not appear.
  degree.group_by = {ProjectItem{var("h"), std::nullopt}};
  Layout layout2;
  PlanOp(degree).bound_variables(layout2);
  EXPECT_EQ(layout2.names, (Names{"h", "cnt"}));
}

TEST(WriteTest, FindsWritePartsThroughEveryInput) {
  // Builds a new plan on each call, because boxing moves the operator into its parent.
  auto write = [] { return PlanOp(PlanOp::WritePart{boxed(scan("a")), Clause{syntax::Clause::Set{}}}); };
  EXPECT_FALSE(PlanOp(PlanOp::HashJoin{boxed(scan("a")), boxed(scan("b"))}).contains_write_part());
  // The write sits on the second input of the join, so a search that followed only the first would
  // miss it.
  EXPECT_TRUE(PlanOp(PlanOp::HashJoin{boxed(scan("a")), boxed(write())}).contains_write_part());
  EXPECT_TRUE(PlanOp(PlanOp::OptionalMatch{boxed(write()), {}}).contains_write_part());
  // Here the write is two levels down, so the search has to descend through the whole tree,
  // barrier included.
  EXPECT_TRUE(
      PlanOp(PlanOp::Limit{boxed(PlanOp::Project{boxed(write()), {}, true}), 0, 1}).contains_write_part());
  EXPECT_FALSE(PlanOp(GroupedDegree{}).contains_write_part());
}

}  // namespace
}  // namespace kavrodb::plan::testing
