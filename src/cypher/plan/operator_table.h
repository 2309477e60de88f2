// What each operator of the physical plan is, apart from how a pass
// rewrites it and how an engine runs it: its name, the names it adds to its
// rows, its line in explain and its printable form. The table of these
// traits (operator_table.cc) holds one entry per operator; a new operator
// takes its definition (plan_op.h), its entry there, the pass that makes it
// and its executor. Its inputs are found by plan_walk.h.
#pragma once

#include <string>
#include <string_view>

#include "cypher/plan/plan_op.h"
#include "cypher/semantic/name_set.h"

namespace kavrodb::plan {

// Adds to `sink` the names the operator itself lays out in the row schema,
// in order; its inputs' names come before them (PlanOp::bound_variables).
void add_own_layout(const PlanOp& op, VariableSink& sink);

// Adds to `names` the names the operator's rows may bind that do not come
// from its inputs (an unaliased projection item under its default name).
void add_own_outputs(const PlanOp& op, semantic::NameSet& names);

// Whether the names of the operator's inputs are seen above it: all but a
// barrier projection pass them on.
bool passes_input_names(const PlanOp& op);

// The operator's line in explain, without indentation or line feed
// ("LabelScan n:Person").
std::string op_line(const PlanOp& op);

// Appends the operator's printable form, its inputs' included
// ("LabelScan { variable: \"n\", label: None }").
void print_op(std::string& out, const PlanOp& op);

}  // namespace kavrodb::plan
