// FOREACH body substitution: loop-variable references become parameters.
#include <gtest/gtest.h>

#include "cypher/semantic/foreach_substitution.h"
#include "cypher/semantic/printer.h"
#include "tree_builders.h"

namespace kavrodb::semantic {
namespace {

using namespace testing;
using syntax::BinOp;

Expr param(std::string n) { return Expr::Param{std::move(n)}; }
Expr param_key(std::string n, std::string k) {
  return Expr::Subscript{Box<Expr>(param(std::move(n))), Box<Expr>(str(std::move(k)))};
}

TEST(ForeachSubstitution, Expressions) {
  struct Case {
    std::string name;
    Expr input;
    Expr expected;
  };
  auto any_x = [](Expr list, Expr pred) {
    return Expr(Expr::Quantifier{syntax::QuantifierKind::Any, "x", Box<Expr>(std::move(list)),
                                 Box<Expr>(std::move(pred))});
  };
  auto reduce = [](std::string acc, std::string v, Expr init, Expr list, Expr body) {
    return Expr(Expr::Reduce{std::move(acc), Box<Expr>(std::move(init)), std::move(v),
                             Box<Expr>(std::move(list)), Box<Expr>(std::move(body))});
  };
  std::vector<Case> cases = {
      {"x", var("x"), param("x")},
      {"x", prop("x", "p"), param_key("x", "p")},
      {"X", var("x"), var("x")},  // names compare exactly
      {"x", Expr::HasLabel{"x", "L"}, Expr::HasLabel{"x", "L"}},
      {"x", call("f", {var("x"), var("y")}), call("f", {param("x"), var("y")})},
      // any(x IN x WHERE x > 0): the list reads the loop value, the predicate its own x.
      {"x", any_x(var("x"), bin(BinOp::Gt, var("x"), lit(0))),
       any_x(param("x"), bin(BinOp::Gt, var("x"), lit(0)))},
      {"y", any_x(var("y"), bin(BinOp::Gt, var("x"), var("y"))),
       any_x(param("y"), bin(BinOp::Gt, var("x"), param("y")))},
      // reduce(acc = 0, x IN [1, 2] | acc + x): with loop variable x or acc the body stays.
      {"x", reduce("acc", "x", var("x"), var("x"), bin(BinOp::Add, var("acc"), var("x"))),
       reduce("acc", "x", param("x"), param("x"), bin(BinOp::Add, var("acc"), var("x")))},
      {"acc", reduce("acc", "x", lit(0), var("l"), bin(BinOp::Add, var("acc"), var("x"))),
       reduce("acc", "x", lit(0), var("l"), bin(BinOp::Add, var("acc"), var("x")))},
      {"k", reduce("acc", "x", lit(0), var("l"), bin(BinOp::Add, var("acc"), var("k"))),
       reduce("acc", "x", lit(0), var("l"), bin(BinOp::Add, var("acc"), param("k")))},
      {"x", list_comp("x", var("x"), var("x"), var("x")), list_comp("x", param("x"), var("x"), var("x"))},
      {"y", list_comp("x", var("y"), var("y"), prop("y", "a")),
       list_comp("x", param("y"), param("y"), param_key("y", "a"))},
      {"x", agg(syntax::AggFunc::Kind::Sum, prop("x", "v"), true),
       agg(syntax::AggFunc::Kind::Sum, param_key("x", "v"), true)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(foreach::substitute_expr(c.input, c.name), c.expected)
        << printable(foreach::substitute_expr(c.input, c.name));
}

TEST(ForeachSubstitution, CreateAndMergeBodies) {
  // FOREACH (x IN [1, 2] | CREATE (:N {v: x}))
  Statement create = Statement::CreatePattern{{pattern(node(std::nullopt, {"N"}, {{"v", var("x")}}))}};
  Statement copied = foreach::substitute_clause(create, "x");
  EXPECT_EQ(*copied.as<Statement::CreatePattern>().patterns[0].node.properties->find("v"), param("x"));
  EXPECT_EQ(*create.as<Statement::CreatePattern>().patterns[0].node.properties->find("v"),
            var("x"));  // input kept

  // MERGE (p:Person {id: row.id}) ON CREATE SET p.name = row.name
  syntax::MergeStatement m{pattern(node("p", {"Person"}, {{"id", prop("row", "id")}})),
                           {syntax::SetItem{syntax::SetItem::Property{"p", "name", prop("row", "name")}}},
                           {}};
  Statement merge = Statement::Merge{m};
  Statement mc = foreach::substitute_clause(merge, "row");
  const auto& out = mc.as<Statement::Merge>().merge;
  EXPECT_EQ(*out.pattern.node.properties->find("id"), param_key("row", "id"));
  const auto& set = std::get<syntax::SetItem::Property>(out.on_create_set[0].item);
  EXPECT_EQ(set.variable, "p");
  EXPECT_EQ(set.expr, param_key("row", "name"));

  // CREATE (x:Tag): a pattern variable named like the loop variable stays.
  Statement tag = Statement::CreatePattern{{pattern(node("x", {"Tag"}))}};
  EXPECT_EQ(foreach::substitute_clause(tag, "x"), tag);
}

TEST(ForeachSubstitution, QueriesAndNestedLoops) {
  QueryBuilder qb;
  qb.unwind(var("x"), "y").create({pattern(node("n", {}, {{"v", var("x")}}))});
  Statement q = qb.statement();
  Statement out = foreach::substitute_clause(q, "x");
  const auto& clauses = out.as<syntax::Query>().clauses;
  EXPECT_EQ(clauses[0].as<Clause::Unwind>().expr, param("x"));
  EXPECT_EQ(*clauses[1].as<Clause::Create>().patterns[0].node.properties->find("v"), param("x"));

  // UNWIND x AS x is copied whole, and the name it binds hides the loop
  // variable to the end of the statement.
  QueryBuilder hiding;
  hiding.unwind(var("x"), "x").unwind(var("x"), "y").create({pattern(node("n", {}, {{"v", var("x")}}))});
  Statement h = hiding.statement();
  EXPECT_EQ(foreach::substitute_clause(h, "x"), h);

  // Inner FOREACH (x IN x | ...) with the same name: list substituted, body copied.
  Statement inner_body = Statement::CreatePattern{{pattern(node(std::nullopt, {}, {{"v", var("x")}}))}};
  Statement inner = Statement::Foreach{"x", var("x"), {inner_body}};
  Statement inner_out = foreach::substitute_clause(inner, "x");
  EXPECT_EQ(inner_out.as<Statement::Foreach>().list, param("x"));
  EXPECT_EQ(inner_out.as<Statement::Foreach>().body[0], inner_body);
  // With a different inner name the body is rewritten for the outer name.
  Statement other = Statement::Foreach{"y", var("x"), {inner_body}};
  Statement other_out = foreach::substitute_clause(other, "x");
  EXPECT_EQ(*other_out.as<Statement::Foreach>()
                 .body[0]
                 .as<Statement::CreatePattern>()
                 .patterns[0]
                 .node.properties->find("v"),
            param("x"));

  // Kinds a body cannot run are copied unchanged.
  Statement index = Statement::CreateIndex{"L", "x", false};
  EXPECT_EQ(foreach::substitute_clause(index, "x"), index);
}

}  // namespace
}  // namespace kavrodb::semantic
