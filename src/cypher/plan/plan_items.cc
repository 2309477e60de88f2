/*
 * Builds filter predicates from loose expressions, a WHERE clause or a binary operator. Each path
 * ends in a factory that starts from a default FilterExpr and sets only the fields its kind uses,
 * so structural equality never sees leftovers in the others.
 */
#include "cypher/plan/plan_items.h"

namespace kavrodb::plan {

FilterExpr FilterExpr::comparison(Kind kind, syntax::Expr left, syntax::Expr right) {
  FilterExpr f;
  f.kind = kind;
  f.left = std::move(left);
  f.right = std::move(right);
  return f;
}

FilterExpr FilterExpr::has_label(std::string variable, std::string label) {
  FilterExpr f;
  f.kind = Kind::HasLabel;
  f.variable = std::move(variable);
  f.label = std::move(label);
  return f;
}

FilterExpr FilterExpr::expr(syntax::Expr e) {
  FilterExpr f;
  f.kind = Kind::Expr;
  f.left = std::move(e);
  return f;
}

FilterExpr FilterExpr::from_where(const syntax::WhereClause& where) {
  using W = syntax::WhereClause::Kind;
  // A clause without a right side becomes a whole-expression filter whatever its kind, so the
  // dereference of where.right below always has a value.
  if (where.kind == W::Expr || !where.right) return expr(where.left);
  Kind k = Kind::Eq;
  switch (where.kind) {
    case W::Eq: k = Kind::Eq; break;
    case W::Ne: k = Kind::Ne; break;
    case W::Lt: k = Kind::Lt; break;
    case W::Gt: k = Kind::Gt; break;
    case W::Le: k = Kind::Le; break;
    case W::Ge: k = Kind::Ge; break;
    case W::Expr: break;
  }
  return comparison(k, where.left, *where.right);
}

std::optional<FilterExpr> FilterExpr::from_bin_op(syntax::BinOp op, syntax::Expr left,
                                                  syntax::Expr right) {
  using B = syntax::BinOp;
  Kind k;
  switch (op) {
    case B::Eq: k = Kind::Eq; break;
    case B::Lt: k = Kind::Lt; break;
    case B::Gt: k = Kind::Gt; break;
    case B::Le: k = Kind::Le; break;
    case B::Ge: k = Kind::Ge; break;
    // Both operands were taken by value and are dropped here, so a caller that moved them in must
    // not count on having them back.
    default: return std::nullopt;
  }
  return comparison(k, std::move(left), std::move(right));
}

}  // namespace kavrodb::plan
