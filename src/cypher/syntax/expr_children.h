// The one place that knows which sub-expressions each expression kind holds.
// Passes over the tree call `for_each_child` and handle only the kinds they
// treat specially (a scope they open, a part they skip); every other kind is
// walked through its children here.
#pragma once

#include <type_traits>
#include <variant>

#include "cypher/syntax/expr.h"
#include "cypher/syntax/pattern.h"

namespace kavrodb::syntax {

namespace detail {

// Calls `f` on `child`; true when `f` asks to stop (a void `f` never does).
template <typename F, typename E>
bool visit_child(F& f, E& child) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, E&>>) {
    f(child);
    return false;
  } else {
    return static_cast<bool>(f(child));
  }
}

}  // namespace detail

// Calls `f` on each direct child of `e` in source order; absent optional
// parts are skipped. The children of each kind:
//  - Prop, Literal, Param, CountStar, HasLabel: none.
//  - Agg: arg, then percentile (percentile kinds only).
//  - Quantifier: list, predicate.   ListComprehension: list, predicate, transform.
//  - FunctionCall: the arguments.   BinaryOp: left, right.
//  - IsNull, IsNotNull, Not: operand.
//  - Case: subject, then per arm when and then, then else.
//  - Subscript: expr, index.        Slice: expr, start, end.
//  - PatternComprehension: the pattern's property values (first node, then
//    per step the relationship and the node), predicate, transform.
//  - Reduce: initial, list, expression.
// `e` may be const (children are passed as `const Expr&`) or not (`Expr&`, and
// `f` may change or move from them). When `f` answers true the walk stops and
// the call answers true; otherwise (or for a void `f`) it answers false. Only
// one level is visited: `f` decides whether to descend.
template <typename E, typename F>
  requires std::is_same_v<std::remove_const_t<E>, Expr>
bool for_each_child(E& e, F&& f) {
  using Child = std::conditional_t<std::is_const_v<E>, const Expr, Expr>;
  auto one = [&](Child& c) { return detail::visit_child(f, c); };
  auto box = [&](const Box<Expr>& b) { return b && one(*b); };
  auto map = [&](auto& m) {
    if (!m) return false;
    for (auto& entry : *m)
      if (one(entry.second)) return true;
    return false;
  };
  return std::visit(
      [&](auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Agg>) {
          return box(n.arg) || box(n.func.percentile);
        } else if constexpr (std::is_same_v<T, Expr::Quantifier>) {
          return box(n.list) || box(n.predicate);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          for (auto& a : n.args)
            if (one(a)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          return box(n.left) || box(n.right);
        } else if constexpr (std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::IsNotNull> ||
                             std::is_same_v<T, Expr::Not>) {
          return box(n.operand);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          if (box(n.subject)) return true;
          for (auto& arm : n.arms)
            if (box(arm.when) || box(arm.then)) return true;
          return box(n.else_expr);
        } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
          return box(n.expr) || box(n.index);
        } else if constexpr (std::is_same_v<T, Expr::Slice>) {
          return box(n.expr) || box(n.start) || box(n.end);
        } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
          return box(n.list) || box(n.predicate) || box(n.transform);
        } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
          if (n.pattern) {
            if (map(n.pattern->node.properties)) return true;
            for (auto& step : n.pattern->rels)
              if (map(step.rel.properties) || map(step.node.properties)) return true;
          }
          return box(n.predicate) || box(n.transform);
        } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
          return box(n.initial) || box(n.list) || box(n.expression);
        } else {
          static_assert(std::is_same_v<T, Expr::Prop> || std::is_same_v<T, Literal> ||
                        std::is_same_v<T, Expr::Param> || std::is_same_v<T, Expr::CountStar> ||
                        std::is_same_v<T, Expr::HasLabel>);
          return false;
        }
      },
      e.node);
}

}  // namespace kavrodb::syntax
