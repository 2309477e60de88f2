/*
 * Builds syntax trees by hand and checks that copies are deep and compare by value, that very long
 * chains can be destroyed, and that a WHERE expression is split only at its top comparison. The
 * destruction tests make their check when the tree goes out of scope: a destructor that recursed
 * once per node would exhaust the stack.
 */
#include <gtest/gtest.h>

#include "cypher/syntax/statement.h"

namespace kavrodb::syntax {
namespace {

TEST(ExprTree, CopyIsDeepAndEqual) {
  Expr e = Expr::binary(BinOp::Add, Expr::variable("n"), Expr::integer(1));
  Expr c = e;
  EXPECT_EQ(c, e);
  // If the copy shared nodes with e, this replacement would change both and they would still
  // compare equal.
  c.as<Expr::BinaryOp>().right = Box<Expr>(Expr::integer(2));
  EXPECT_NE(c, e);
  EXPECT_EQ(Expr::literal(Literal::float_(0.0)), Expr::literal(Literal::float_(-0.0)));
  EXPECT_NE(Expr::integer(1), Expr::literal(Literal::float_(1.0)));
  EXPECT_NE(Expr::variable("n"), Expr::property("n", "name"));
}

TEST(ExprTree, DeepChainDestroysWithoutRecursion) {
  Expr e = Expr::variable("x");
  // Each turn moves the whole chain into the right operand of a new node, adding one level of
  // depth without copying.
  for (int i = 0; i < 1'000'000; ++i) e = Expr::binary(BinOp::Sub, Expr::integer(0), std::move(e));
  SUCCEED();
}

TEST(StatementTree, DeepUnionChainDestroys) {
  Statement s = Query{};
  for (int i = 0; i < 300'000; ++i)
    s = Statement::Union{Box<Statement>(Statement(Query{})), Box<Statement>(std::move(s)), false};
  Statement copy = Statement(Query{});
  EXPECT_EQ(s.kind(), Statement::Kind::Union);
}

TEST(WhereRule, SplitsTopComparisonOnly) {
  auto w = WhereClause::from_expr(Expr::binary(BinOp::Gt, Expr::property("n", "age"), Expr::integer(30)));
  EXPECT_EQ(w.kind, WhereClause::Kind::Gt);
  // The left side of this equality is itself a comparison, so the expression stays whole as kind
  // Expr.
  auto nested = WhereClause::from_expr(Expr::binary(
      BinOp::Eq, Expr::binary(BinOp::Lt, Expr::integer(1), Expr::integer(2)), Expr::integer(3)));
  EXPECT_EQ(nested.kind, WhereClause::Kind::Expr);
}

}  // namespace
}  // namespace kavrodb::syntax
