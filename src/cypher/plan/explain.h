// The plan text that `explain` returns: one line per operator, each input
// indented two spaces below its parent. Only the simplest expression forms
// are shown; every other expression prints as "expr".
#pragma once

#include <string>
#include <vector>

#include "cypher/plan/plan_op.h"

namespace kavrodb::plan::explain {

// The text of `plan` at indentation `depth`: the operator's line (2 x depth
// spaces, its text, a line feed), then each input at depth + 1 (a HashJoin
// shows left, then right). Every line ends with a line feed.
std::string render_plan(const PlanOp& plan, unsigned depth = 0);

// Property access "v.k", bare variable "v", literal, "$name", "count(*)",
// aggregate "fn(arg)"; any other form "expr".
std::string render_expr(const syntax::Expr& e);

// Strings in single quotes (nothing escaped), integers in decimal, floats
// shortest without exponent (3.0 prints 3), true/false, null, lists as
// "[a, b]".
std::string render_literal(const syntax::Literal& l);

// "count" (or "count(DISTINCT" with the flag), "sum", "avg", "min", "max",
// "collect", "stDev", "stDevP", "percentileDisc", "percentileCont".
std::string agg_func_name(const syntax::AggFunc& func);
// An aggregate call: the name, then `argument` in parentheses, every
// parenthesis closed ("count(DISTINCT(n))").
std::string agg_call_text(const syntax::AggFunc& func, const std::string& argument);

// "(v<i>[:Label][ {v<i>.p op value, ...}])" for vertex `index` of a PathCount.
std::string render_path_vertex(const std::vector<std::optional<std::string>>& labels,
                               const std::vector<std::vector<VertexPred>>& vertex_filters,
                               std::size_t index);

}  // namespace kavrodb::plan::explain
