/*
 * Implements the expression tree's lifetime, comparison and shape queries. Destruction flattens a
 * tree into a work list, and label tests are recognised by walking down the left side of a chain
 * of Ands.
 */
#include "cypher/syntax/expr.h"

#include <algorithm>
#include <array>

#include "cypher/syntax/expr_children.h"

namespace kavrodb::syntax {
namespace {

bool has_children(Expr& e) {
  return for_each_child(e, [](Expr&) { return true; });
}

// Moves every child expression of `e` into `out`, leaving `e` a shallow husk.
void take_children(Expr& e, std::vector<Expr>& out) {
  for_each_child(e, [&](Expr& child) { out.push_back(std::move(child)); });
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
  // Each node hands its children to the list before it dies, so its own destructor meets only
  // emptied husks and the stack stays shallow even for a chain of thousands of Ands.
  while (!work.empty()) {
    // Moved out first because take_children pushes onto the same vector and may reallocate it.
    Expr e = std::move(work.back());
    work.pop_back();
    if (has_children(e)) take_children(e, work);
  }
}

bool Expr::is_call(std::string_view name) const {
  const auto* f = get_if<FunctionCall>();
  return f != nullptr && f->name == name;
}

// For n:A:B, held as And(n:A, n:B), the loop takes B from the right, steps left to A and stops,
// then reverses [B, A]. A right operand that is itself an And gives no result. The pointers
// returned are valid only while `e` lives unchanged.
std::optional<LabelTest> label_test(const Expr& e) {
  LabelTest test;
  const Expr* rest = &e;
  for (;;) {
    const Expr* label = rest;
    const auto* b = rest->get_if<Expr::BinaryOp>();
    if (b) {
      if (b->op != BinOp::And || !b->left || !b->right) return std::nullopt;
      label = b->right.get();
    }
    const auto* h = label->get_if<Expr::HasLabel>();
    if (!h || (test.variable && *test.variable != h->variable)) return std::nullopt;
    test.variable = &h->variable;
    test.labels.push_back(&h->label);
    if (!b) break;
    rest = b->left.get();
  }
  std::reverse(test.labels.begin(), test.labels.end());
  return test;
}

bool operator==(const Expr& a, const Expr& b) { return a.node == b.node; }

bool operator==(const AggFunc& a, const AggFunc& b) {
  return a.kind == b.kind && a.distinct == b.distinct && a.percentile == b.percentile;
}

bool operator==(const CaseArm& a, const CaseArm& b) { return a.when == b.when && a.then == b.then; }

std::string_view bin_op_name(BinOp op) {
  // Must keep the order of BinOp: Add has value 9 and so reads the tenth name.
  static constexpr std::array<std::string_view, 15> kNames = {
      "Eq", "Ne", "Lt", "Gt", "Le", "Ge", "And", "Or", "Xor", "Add", "Sub", "Mul", "Div", "Mod", "Pow"};
  return kNames[static_cast<std::size_t>(op)];
}

}  // namespace kavrodb::syntax
