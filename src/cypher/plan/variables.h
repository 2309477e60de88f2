// Which variable names a plan subtree produces and an expression reads. Both
// only add names to the set they are given and never fail.
#pragma once

#include <string>

#include "cypher/plan/plan_op.h"
#include "cypher/semantic/name_set.h"

namespace kavrodb::plan::read {

// Adds the names the rows of `plan` may bind: scan and seek variables,
// expansion relationships and destinations, unwind, optional-match and
// procedure variables, both sides of a join, projection and aggregation
// columns (an unaliased item by its default name), and the input's names
// unless a barrier projection closes them off. Aggregate adds its input's
// names too, so callers get a superset there.
void plan_output_variables(const PlanOp& plan, semantic::NameSet& names);

// The names plan_output_variables adds, in a set of their own.
semantic::NameSet output_variables(const PlanOp& plan);

// Adds the names `e` reads from its surroundings, leaving out those bound
// inside it (quantifier, comprehension and reduce variables, and the names a
// pattern comprehension's pattern binds after its first node).
void expr_free_variables(const syntax::Expr& e, semantic::NameSet& names);

// The name an unaliased projection item is bound under: a variable, "v.p",
// a literal's text, "$name", "count(*)", "agg" or "expr".
std::string default_item_name(const syntax::Expr& e);

}  // namespace kavrodb::plan::read
