/*
 * Splits WHERE predicates into comparison operands and gives statements their copying, equality,
 * kind names and teardown. Teardown moves nested statements onto a heap worklist, so a long UNION
 * chain is released in a loop instead of by nested destructor calls. Kinds that hold no other
 * statements leave the destructor at once.
 */
#include "cypher/syntax/statement.h"

#include <array>

namespace kavrodb::syntax {
namespace {

// Moves nested statements of `s` into `out`, leaving `s` without them.
void take_children(Statement& s, std::vector<Statement>& out) {
  if (auto* u = s.get_if<Statement::Union>()) {
    // The boxes may already be empty: the destructor of a statement stripped here runs this again.
    if (u->left) out.push_back(std::move(*u->left));
    if (u->right) out.push_back(std::move(*u->right));
    u->left.reset();
    u->right.reset();
  } else if (auto* f = s.get_if<Statement::Foreach>()) {
    for (auto& b : f->body) out.push_back(std::move(b));
    f->body.clear();
  } else if (auto* p = s.get_if<Statement::Pipeline>()) {
    for (auto& b : p->statements) out.push_back(std::move(b));
    p->statements.clear();
  }
}

bool has_children(const Statement& s) {
  return s.is<Statement::Union>() || s.is<Statement::Foreach>() || s.is<Statement::Pipeline>();
}

bool is_comparison(const Expr& e) {
  const auto* b = e.get_if<Expr::BinaryOp>();
  return b != nullptr && static_cast<int>(b->op) <= static_cast<int>(BinOp::Ge);
}

}  // namespace

// The operator is cast straight to Kind, so both enums must number the comparisons alike, from the
// first up to Ge. `a < b` becomes Lt with two operands; `(a = b) < c` stays whole as Expr.
WhereClause WhereClause::from_expr(syntax::Expr e) {
  if (auto* b = e.get_if<syntax::Expr::BinaryOp>()) {
    if (is_comparison(e) && !is_comparison(*b->left)) {
      WhereClause w;
      w.kind = static_cast<Kind>(b->op);
      syntax::Expr left = std::move(*b->left);
      syntax::Expr right = std::move(*b->right);
      w.left = std::move(left);
      w.right = std::move(right);
      return w;
    }
  }
  WhereClause w;
  w.kind = Kind::Expr;
  w.left = std::move(e);
  return w;
}

// A declared destructor suppresses the implicit moves, so they are asked for here; noexcept lets a
// vector of statements move its elements when it grows.
Statement::Statement(const Statement&) = default;
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(const Statement&) = default;
Statement& Statement::operator=(Statement&&) noexcept = default;

Statement::~Statement() {
  if (!has_children(*this)) return;
  std::vector<Statement> work;
  take_children(*this, work);
  while (!work.empty()) {
    Statement s = std::move(work.back());
    work.pop_back();
    if (has_children(s)) take_children(s, work);
  }
}

bool operator==(const Statement& a, const Statement& b) { return a.node == b.node; }
bool operator==(const Statement::Foreach& a, const Statement::Foreach& b) {
  return a.variable == b.variable && a.list == b.list && a.body == b.body;
}
bool operator==(const Statement::Pipeline& a, const Statement::Pipeline& b) {
  return a.statements == b.statements;
}

// kNames is indexed by the enum value, so a new kind needs its name at the same position as in
// Statement::Kind.
std::string_view statement_kind_name(Statement::Kind kind) {
  static constexpr std::array<std::string_view, 21> kNames = {
      "Query", "CreatePattern", "MatchThenSet", "MatchThenDelete", "Merge", "CreateIndex",
      "DropIndex", "Remove", "Union", "CreatePatternReturn", "MatchThenSetReturn", "Foreach",
      "CreateConstraint", "DropConstraint", "MergeReturn", "MatchThenDeleteReturn",
      "RemoveReturn", "Copy", "ExportDatabase", "ImportDatabase", "Pipeline"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace kavrodb::syntax
