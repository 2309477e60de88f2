#include "cypher/syntax/expr.h"

#include <array>

namespace kavrodb::syntax {
namespace {

void take(Box<Expr>& b, std::vector<Expr>& out) {
  if (b) {
    out.push_back(std::move(*b));
    b.reset();
  }
}

void take_map(std::optional<PropertyMap>& m, std::vector<Expr>& out) {
  if (!m) return;
  for (auto& [key, value] : m->entries()) out.push_back(std::move(value));
  m.reset();
}

// Moves every child expression of `e` into `out`, leaving `e` a shallow husk.
void take_children(Expr& e, std::vector<Expr>& out) {
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Agg>) {
          take(n.func.percentile, out);
          take(n.arg, out);
        } else if constexpr (std::is_same_v<T, Expr::Quantifier>) {
          take(n.list, out);
          take(n.predicate, out);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          for (auto& a : n.args) out.push_back(std::move(a));
          n.args.clear();
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          take(n.left, out);
          take(n.right, out);
        } else if constexpr (std::is_same_v<T, Expr::IsNull> || std::is_same_v<T, Expr::IsNotNull> ||
                             std::is_same_v<T, Expr::Not>) {
          take(n.operand, out);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          take(n.subject, out);
          for (auto& arm : n.arms) {
            take(arm.when, out);
            take(arm.then, out);
          }
          n.arms.clear();
          take(n.else_expr, out);
        } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
          take(n.expr, out);
          take(n.index, out);
        } else if constexpr (std::is_same_v<T, Expr::Slice>) {
          take(n.expr, out);
          take(n.start, out);
          take(n.end, out);
        } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
          take(n.list, out);
          take(n.predicate, out);
          take(n.transform, out);
        } else if constexpr (std::is_same_v<T, Expr::PatternComprehension>) {
          if (n.pattern) {
            take_map(n.pattern->node.properties, out);
            for (auto& step : n.pattern->rels) {
              take_map(step.rel.properties, out);
              take_map(step.node.properties, out);
            }
          }
          take(n.predicate, out);
          take(n.transform, out);
        } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
          take(n.initial, out);
          take(n.list, out);
          take(n.expression, out);
        }
      },
      e.node);
}

bool has_children(const Expr& e) {
  switch (e.kind()) {
    case Expr::Kind::Prop:
    case Expr::Kind::Literal:
    case Expr::Kind::Param:
    case Expr::Kind::CountStar:
    case Expr::Kind::HasLabel:
      return false;
    default:
      return true;
  }
}

}  // namespace

Expr::Expr() : node(Literal{}) {}
Expr::Expr(const Expr&) = default;
Expr::Expr(Expr&&) noexcept = default;
Expr& Expr::operator=(const Expr&) = default;
Expr& Expr::operator=(Expr&&) noexcept = default;

Expr::~Expr() {
  if (!has_children(*this)) return;
  std::vector<Expr> work;
  take_children(*this, work);
  while (!work.empty()) {
    Expr e = std::move(work.back());
    work.pop_back();
    if (has_children(e)) take_children(e, work);
  }
}

bool Expr::is_call(std::string_view name) const {
  const auto* f = get_if<FunctionCall>();
  return f != nullptr && f->name == name;
}

bool operator==(const Expr& a, const Expr& b) { return a.node == b.node; }

bool operator==(const AggFunc& a, const AggFunc& b) {
  return a.kind == b.kind && a.distinct == b.distinct && a.percentile == b.percentile;
}

bool operator==(const CaseArm& a, const CaseArm& b) { return a.when == b.when && a.then == b.then; }

std::string_view expr_kind_name(Expr::Kind kind) {
  static constexpr std::array<std::string_view, 18> kNames = {
      "Prop",     "Literal",   "Param", "CountStar", "Agg",      "Quantifier",
      "FunctionCall", "BinaryOp", "IsNull", "IsNotNull", "Not",  "Case",
      "Subscript", "Slice", "ListComprehension", "PatternComprehension", "Reduce", "HasLabel"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view bin_op_name(BinOp op) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "Eq", "Ne", "Lt", "Gt", "Le", "Ge", "And", "Or", "Xor", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
  return kNames[static_cast<std::size_t>(op)];
}

}  // namespace kavrodb::syntax
