// One-line printable forms of the plan types, for diagnostics such as the
// text of an internal error naming an operator with its whole input tree.
// Same rules as the syntax-tree forms (cypher/semantic/printer.h): a variant
// with named fields prints `Name { field: value, ... }`, one with unnamed
// fields `Name(a, b)`, one without fields its name; projection items are
// pairs `(expr, Some("name"))`, aggregations triples `(func, arg, "name")`.
// Examples:
//   LabelScan { variable: "n", label: None }
//   Filter { input: LabelScan { variable: "n", label: Some("L") },
//            expression: Eq(Prop("n", "age"), Literal(Int(30))) }
#pragma once

#include <string>

#include "cypher/plan/plan_op.h"

namespace kavrodb::plan {

// Each appends the printable form to `out`; none fails.
void print(std::string& out, const PlanOp& op);
void print(std::string& out, const FilterExpr& f);
void print(std::string& out, const ProjectItem& item);
void print(std::string& out, const AggItem& item);
void print(std::string& out, const VertexPred& pred);
void print(std::string& out, CmpOp op);
void print(std::string& out, const CountWindow& window);

// The printable form as a new text.
std::string printable(const PlanOp& op);

}  // namespace kavrodb::plan
