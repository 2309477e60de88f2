// Printable forms of syntax-tree types.
#include <gtest/gtest.h>

#include "cypher/semantic/printer.h"
#include "tree_builders.h"

namespace kavrodb::semantic {
namespace {

using namespace testing;
using syntax::BinOp;

// Fixes the exact text that printable and print_json give for trees and values built by hand,
// without the parser. Small builder helpers make the nodes, a few are filled in field by field,
// and each result is compared with a full string. The notation is uniform: optional fields print
// as Some(...) or None, lists in brackets, and strings quoted with escapes.
TEST(Printer, Expressions) {
  struct Case {
    Expr expr;
    std::string text;
  };
  // The two empty boxes are the missing subject and the missing ELSE, and both must print as None
  // instead of being dereferenced.
  Expr::Case case_expr{Box<Expr>(), {}, Box<Expr>()};
  case_expr.arms.push_back({Box<Expr>(var("a")), Box<Expr>(lit(1))});
  // The percentile is an expression held inside the aggregate function, so it prints there, apart
  // from the aggregated argument x.
  syntax::AggFunc pct;
  pct.kind = syntax::AggFunc::Kind::PercentileDisc;
  pct.percentile = Box<Expr>(Expr(syntax::Literal::float_(0.5)));
  // Floats keep a mark that tells them from integers: 1.0 prints with its ".0", while very large
  // and very small values such as 1e16 and 2.5e-5 switch to exponent form. The string case holds a
  // quote, a backslash and a newline, each of which must come out escaped.
  std::vector<Case> cases = {
      {Expr::Param{"p"}, "Param(\"p\")"},
      {var("n"), "Prop(\"n\", \"\")"},
      {prop("n", "age"), "Prop(\"n\", \"age\")"},
      {count_star(), "CountStar"},
      {agg(syntax::AggFunc::Kind::Count, prop("n", "x"), true),
       "Agg(Count { distinct: true }, Prop(\"n\", \"x\"))"},
      {Expr::Agg{pct, Box<Expr>(var("x"))},
       "Agg(PercentileDisc { percentile: Literal(Float(0.5)) }, Prop(\"x\", \"\"))"},
      {Expr(syntax::Literal::float_(1.0)), "Literal(Float(1.0))"},
      {Expr(syntax::Literal::float_(1e20)), "Literal(Float(1e20))"},
      {Expr(syntax::Literal::float_(2.5e-5)), "Literal(Float(2.5e-5))"},
      {Expr(syntax::Literal::float_(1e16)), "Literal(Float(1e16))"},
      {Expr(syntax::Literal::float_(0.25)), "Literal(Float(0.25))"},
      {Expr(syntax::Literal{syntax::Literal::List{}}), "Literal(List([]))"},
      {Expr(syntax::Literal{syntax::Literal::List{syntax::Literal::integer(-3), syntax::Literal::null()}}),
       "Literal(List([Int(-3), Null]))"},
      {str("say \"hi\"\\\n"), "Literal(Str(\"say \\\"hi\\\"\\\\\\n\"))"},
      {Expr(syntax::Literal::boolean(true)), "Literal(Bool(true))"},
      {bin(BinOp::Add, var("a"), lit(1)),
       "BinaryOp { op: Add, left: Prop(\"a\", \"\"), right: Literal(Int(1)) }"},
      {call("f", {}), "FunctionCall { name: \"f\", args: [] }"},
      {Expr::Not{Box<Expr>(var("a"))}, "Not(Prop(\"a\", \"\"))"},
      {case_expr,
       "Case { subject: None, arms: [CaseArm { when: Prop(\"a\", \"\"), then: Literal(Int(1)) }], else_expr: "
       "None }"},
      {Expr::Slice{Box<Expr>(var("l")), Box<Expr>(lit(1)), Box<Expr>()},
       "Slice { expr: Prop(\"l\", \"\"), start: Some(Literal(Int(1))), end: None }"},
      {list_comp("x", var("xs"), std::nullopt, var("x")),
       "ListComprehension { variable: \"x\", list: Prop(\"xs\", \"\"), predicate: None, transform: "
       "Some(Prop(\"x\", \"\")) }"},
      {Expr::HasLabel{"n", "L"}, "HasLabel { variable: \"n\", label: \"L\" }"},
      {Expr::Quantifier{syntax::QuantifierKind::Single, "x", Box<Expr>(var("l")), Box<Expr>(var("x"))},
       "Quantifier { kind: Single, variable: \"x\", list: Prop(\"l\", \"\"), predicate: Prop(\"x\", \"\") }"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.expr), c.text);
}

TEST(Printer, PatternsAndClauses) {
  // Missing labels print as an empty list but missing properties as None, because only the
  // properties are optional.
  EXPECT_EQ(printable(node(std::nullopt)), "NodePattern { variable: None, labels: [], properties: None }");
  syntax::RelationshipPattern r = rel("r", "T");
  // A lower bound without an upper one, as in *1.., prints max as None. The range is set before r
  // is copied into the pattern below.
  r.range = syntax::RelRange{1, std::nullopt};
  // Each hop is a pair of relationship and the node it leads to, printed as a tuple, while the
  // starting node stands apart in its own field.
  Pattern p = pattern(node("a", {"L"}, {{"k", lit(1)}}), {{r, node("b")}}, "p");
  EXPECT_EQ(
      printable(p),
      "Pattern { node: NodePattern { variable: Some(\"a\"), labels: [\"L\"], properties: Some({\"k\": "
      "Literal(Int(1))}) }, rels: [(RelationshipPattern { variable: Some(\"r\"), rel_type: Some(\"T\"), "
      "is_incoming: false, is_undirected: false, range: Some(RelRange { min: Some(1), max: None }), "
      "properties: None }, NodePattern { variable: Some(\"b\"), labels: [], properties: None })], "
      "path_variable: Some(\"p\") }");

  EXPECT_EQ(printable(syntax::SortItem{prop("n", "age"), true}),
            "SortItem { expr: Prop(\"n\", \"age\"), ascending: true }");
  // from_expr turns an equality into the Eq form of a where clause, so no BinaryOp shows up. An
  // expression that is not a comparison, like the bare variable ok below, is wrapped in Expr(...)
  // instead.
  EXPECT_EQ(printable(syntax::WhereClause::from_expr(bin(BinOp::Eq, prop("n", "age"), lit(30)))),
            "Eq(Prop(\"n\", \"age\"), Literal(Int(30)))");
  EXPECT_EQ(printable(syntax::WhereClause::from_expr(var("ok"))), "Expr(Prop(\"ok\", \"\"))");
  // The alias and the source text are separate fields: an item without AS has no alias but can
  // still carry the text it was written as.
  EXPECT_EQ(printable(syntax::ReturnItem{var("n"), std::nullopt, "n"}),
            "ReturnItem { expr: Prop(\"n\", \"\"), alias: None, source_text: Some(\"n\") }");

  // Fields not assigned here print their defaults: no arguments and both flags false.
  Clause::Call call_clause;
  call_clause.name = "kavrodb.pageRank";
  // Each yield pairs a column with an optional new name, so node prints None and score prints
  // Some("s").
  call_clause.yields = std::vector<syntax::YieldItem>{{"node", std::nullopt}, {"score", "s"}};
  // One row of mixed values covers the JSON kinds. Integers and doubles share the Number form,
  // giving Number(-1) and Number(1.5). The row has four values for one output variable, and the
  // printer writes them all without matching the counts.
  call_clause.resolved = syntax::ResolvedCall{
      {"node"}, {{value::JsonValue::from_i64(-1), value::JsonValue::string("x"), value::JsonValue::null(),
                  value::JsonValue::from_double(1.5)}}};
  EXPECT_EQ(
      printable(Clause{call_clause}),
      "Call { name: \"kavrodb.pageRank\", args: [], implicit_args: false, yields: Some([(\"node\", None), "
      "(\"score\", Some(\"s\"))]), yield_star: false, resolved: Some(ResolvedCall { output_vars: [\"node\"], "
      "rows: [[Number(-1), String(\"x\"), Null, Number(1.5)]] }) }");

  // Set and remove items print as the alternative they hold, with no SetItem or RemoveItem around
  // it.
  syntax::SetItem labels{syntax::SetItem::Labels{"n", {"A", "B"}}};
  EXPECT_EQ(printable(labels), "Labels { variable: \"n\", labels: [\"A\", \"B\"] }");
  syntax::RemoveItem remove{syntax::RemoveItem::Label{"n", "A"}};
  EXPECT_EQ(printable(remove), "Label { variable: \"n\", label: \"A\" }");
  EXPECT_EQ(printable(Clause{Clause::Unwind{var("l"), "x"}}),
            "Unwind { expr: Prop(\"l\", \"\"), variable: \"x\" }");
  EXPECT_EQ(printable(Clause{Clause::Delete{{var("n")}, true}}),
            "Delete { targets: [Prop(\"n\", \"\")], detach: true }");
}

TEST(Printer, JsonValues) {
  value::JsonMap m;
  // The list is nested in the map to exercise recursion: containers print their name followed by
  // the contents, as in Array [Bool(true)], while scalars use parentheses.
  m.insert_or_assign("k", value::JsonValue::list({value::JsonValue::boolean(true)}));
  std::string out;
  // The text goes into a string supplied by the caller, unlike printable, which returns its
  // result.
  print_json(out, value::JsonValue::map(std::move(m)));
  EXPECT_EQ(out, "Object {\"k\": Array [Bool(true)]}");
}

}  // namespace
}  // namespace kavrodb::semantic
