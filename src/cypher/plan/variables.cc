/*
 * Works out the names a plan subtree can bind by a recursive walk that gathers them into one set,
 * and gives names to unaliased expressions. plan_output_variables is the walk, and
 * output_variables starts it with an empty set.
 */
#include "cypher/plan/variables.h"

#include "cypher/eval/render.h"
#include "cypher/plan/operator_table.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/semantic/expr_tools.h"

namespace kavrodb::plan::read {

using syntax::Expr;

std::string default_item_name(const Expr& e) {
  if (const auto* p = e.get_if<Expr::Prop>())
    return p->key.empty() ? p->variable : p->variable + "." + p->key;
  if (const auto* l = e.get_if<syntax::Literal>()) return eval::literal_text(*l);
  if (const auto* p = e.get_if<Expr::Param>()) return "$" + p->name;
  if (e.is<Expr::CountStar>()) return "count(*)";
  if (e.is<Expr::Agg>()) return "agg";
  return "expr";
}

semantic::NameSet output_variables(const PlanOp& plan) {
  semantic::NameSet names;
  plan_output_variables(plan, names);
  return names;
}

void plan_output_variables(const PlanOp& plan, semantic::NameSet& names) {
  // Inputs are visited only when the operator lets their names through, so recursion stops at one
  // that does not.
  if (passes_input_names(plan))
    for_each_input(plan, [&](const PlanOp& input) { plan_output_variables(input, names); });
  add_own_outputs(plan, names);
}

void expr_free_variables(const Expr& e, semantic::NameSet& names) { semantic::expr_variables(e, names); }

}  // namespace kavrodb::plan::read
