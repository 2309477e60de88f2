// Printable forms of plan operators.
#include <gtest/gtest.h>

#include "builders.h"
#include "cypher/plan/plan_printer.h"

namespace kavrodb::plan::testing {
namespace {

Box<PlanOp> boxed(PlanOp p) { return Box<PlanOp>(std::move(p)); }

// Operators print as a name with braced, named fields, and nested operators print inside their
// parents, so each expected string also pins the order of the fields.
TEST(PlanPrinter, Operators) {
  EXPECT_EQ(printable(PlanOp::SingleRow{}), "SingleRow");
  // An absent optional prints as None. A present one is wrapped, as with Some("L") in the next
  // check.
  EXPECT_EQ(printable(PlanOp::LabelScan{"n", std::nullopt}), "LabelScan { variable: \"n\", label: None }");
  EXPECT_EQ(
      printable(PlanOp::Filter{boxed(PlanOp::LabelScan{"n", "L"}),
                               FilterExpr::comparison(FilterExpr::Kind::Eq, prop("n", "age"), lit(30))}),
      "Filter { input: LabelScan { variable: \"n\", label: Some(\"L\") }, expression: Eq(Prop(\"n\", "
      "\"age\"), "
      "Literal(Int(30))) }");
  // Items of the two lists print as bare tuples without field names. A default AggFunc prints as
  // Count with distinct false.
  EXPECT_EQ(printable(PlanOp::Aggregate{boxed(PlanOp::SingleRow{}),
                                        {ProjectItem{var("a"), std::nullopt}},
                                        {AggItem{AggFunc{}, count_star(), "c"}}}),
            "Aggregate { input: SingleRow, group_by: [(Prop(\"a\", \"\"), None)], aggregations: "
            "[(Count { distinct: false }, CountStar, \"c\")] }");
  // The label holds a double quote, which must come out escaped: a"b prints as "a\"b", so the
  // quoted text stays unambiguous.
  EXPECT_EQ(printable(PlanOp::Limit{
                boxed(PlanOp::Filter{boxed(PlanOp::SingleRow{}), FilterExpr::has_label("n", "a\"b")}), 1, 2}),
            "Limit { input: Filter { input: SingleRow, expression: HasLabel(\"n\", \"a\\\"b\") }, skip: 1, "
            "count: 2 }");
  // Only four fields are set. The rest keep their defaults, so the expected text also fixes those:
  // None, false and an empty group_by list.
  GroupedDegree g;
  g.group_var = "g";
  g.output = "c";
  g.counted_filters = {VertexPred{"p", CmpOp::Le, lit(1)}};
  g.count_window = CountWindow{3, true};
  EXPECT_EQ(
      printable(g),
      "GroupedDegree { rel_type: None, group_is_dst: false, group_label: None, counted_label: None, "
      "counted_nonnull_prop: None, counted_filters: [VertexPred { property: \"p\", cmp: Le, value: "
      "Literal(Int(1)) }], counted_leaf: None, group_var: \"g\", group_by: [], output: \"c\", count_window: "
      "Some(CountWindow { bound: 3, descending: true }) }");
  // A PropEntry prints as a plain pair, unlike the VertexPred above, which prints its type and
  // field names.
  EXPECT_EQ(printable(VectorTopK{"n", std::nullopt, param("q"), 2, {PropEntry{"k", str("v")}}}),
            "VectorTopK { variable: \"n\", label: None, query: Param(\"q\"), k: 2, prop_filters: [(\"k\", "
            "Literal(Str(\"v\")))] }");
}

}  // namespace
}  // namespace kavrodb::plan::testing
