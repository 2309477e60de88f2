/*
 * Appends the one-line diagnostic form of plans and of the values they carry to a caller's string.
 * Filters, projection items and aggregations are written out here as tuples, with their
 * expressions left to the semantic printer; records with named fields go through Fields, and whole
 * operators through print_op.
 */
#include "cypher/plan/plan_printer.h"

#include <array>

#include "cypher/plan/operator_table.h"
#include "cypher/plan/printable_fields.h"
#include "cypher/semantic/printer.h"

namespace kavrodb::plan {
using printable_fields::Fields;

void print(std::string& out, const FilterExpr& f) {
  // Indexed by the enum's value, so the names must keep the order of FilterExpr::Kind.
  static constexpr std::array<std::string_view, 8> kNames = {"Eq", "Ne", "Lt",       "Gt",
                                                             "Le", "Ge", "HasLabel", "Expr"};
  out += kNames[static_cast<std::size_t>(f.kind)];
  out += '(';
  if (f.kind == FilterExpr::Kind::HasLabel) {
    semantic::print_text(out, f.variable);
    out += ", ";
    semantic::print_text(out, f.label);
  } else {
    semantic::print(out, f.left);
    // Comparisons print two operands, as in Eq(a, b); the Expr kind prints left alone, since its
    // right is unused.
    if (f.is_comparison()) {
      out += ", ";
      semantic::print(out, f.right);
    }
  }
  out += ')';
}

void print(std::string& out, const ProjectItem& item) {
  out += '(';
  semantic::print(out, item.expr);
  out += ", ";
  printable_fields::put(out, item.name);
  out += ')';
}

void print(std::string& out, const AggItem& item) {
  out += '(';
  semantic::print(out, item.func);
  out += ", ";
  semantic::print(out, item.arg);
  out += ", ";
  semantic::print_text(out, item.output);
  out += ')';
}

void print(std::string& out, CmpOp op) {
  // CmpOp has its own order, without Ne and with Le before Gt: value 4 is Ge here but Le in
  // FilterExpr::Kind, so the two tables cannot be shared.
  static constexpr std::array<std::string_view, 5> kNames = {"Eq", "Lt", "Le", "Gt", "Ge"};
  out += kNames[static_cast<std::size_t>(op)];
}

void print(std::string& out, const VertexPred& pred) {
  Fields(out, "VertexPred")("property", pred.property)("cmp", pred.cmp)("value", pred.value);
}

void print(std::string& out, const CountWindow& window) {
  Fields(out, "CountWindow")("bound", window.bound)("descending", window.descending);
}

void print(std::string& out, const PlanOp& op) {
  print_op(out, op);
}

std::string printable(const PlanOp& op) {
  std::string out;
  print(out, op);
  return out;
}

}  // namespace kavrodb::plan
