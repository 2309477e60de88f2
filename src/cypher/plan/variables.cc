#include "cypher/plan/variables.h"

#include <type_traits>

#include "cypher/eval/render.h"
#include "cypher/semantic/expr_tools.h"

namespace kavrodb::plan::read {
namespace {

using syntax::Expr;

void insert_opt(const std::optional<std::string>& v, semantic::NameSet& names) {
  if (v) names.insert(*v);
}

void pattern_variables(const syntax::Pattern& p, semantic::NameSet& names) {
  insert_opt(p.node.variable, names);
  for (const auto& step : p.rels) {
    insert_opt(step.rel.variable, names);
    insert_opt(step.node.variable, names);
  }
}

// Group-by name: alias, else the text of a Prop, else nothing.
void group_by_names(const std::vector<ProjectItem>& items, semantic::NameSet& names) {
  for (const auto& item : items) {
    if (item.name) {
      names.insert(*item.name);
    } else if (item.expr.is<Expr::Prop>()) {
      names.insert(default_item_name(item.expr));
    }
  }
}

}  // namespace

std::string default_item_name(const Expr& e) {
  if (const auto* p = e.get_if<Expr::Prop>()) return p->key.empty() ? p->variable : p->variable + "." + p->key;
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
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::SingleRow>) {
        } else if constexpr (is_one_of<T, PlanOp::Unwind, CorrelatedIndexSeek>) {
          plan_output_variables(*n.input, names);
          names.insert(n.variable);
        } else if constexpr (is_one_of<T, PlanOp::LabelScan, NodeByIdSeek, NodeIndexScan,
                                       NodeRangeScan, VectorTopK>) {
          names.insert(n.variable);
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          plan_output_variables(*n.input, names);
          names.insert(n.rel_var);
          names.insert(n.dst_var);
        } else if constexpr (is_one_of<T, PlanOp::Filter, PlanOp::Sort, PlanOp::Limit,
                                       PlanOp::Distinct>) {
          plan_output_variables(*n.input, names);
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          if (!n.is_barrier) plan_output_variables(*n.input, names);
          for (const auto& item : n.items) names.insert(item.name ? *item.name : default_item_name(item.expr));
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          plan_output_variables(*n.left, names);
          plan_output_variables(*n.right, names);
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          plan_output_variables(*n.input, names);
          plan_output_variables(*n.inner, names);
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          plan_output_variables(*n.input, names);
          for (const auto& a : n.aggregations) names.insert(a.output);
          group_by_names(n.group_by, names);
        } else if constexpr (std::is_same_v<T, PlanOp::OptionalMatch>) {
          plan_output_variables(*n.input, names);
          for (const auto& v : n.null_vars) names.insert(v);
        } else if constexpr (std::is_same_v<T, PlanOp::WritePart>) {
          plan_output_variables(*n.input, names);
          if (const auto* c = n.part.template get_if<syntax::Clause::Create>()) {
            for (const auto& p : c->patterns) pattern_variables(p, names);
          } else if (const auto* m = n.part.template get_if<syntax::Clause::Merge>()) {
            for (const auto& ms : m->merges) pattern_variables(ms.pattern, names);
          }
        } else if constexpr (std::is_same_v<T, PlanOp::ProcedureCall>) {
          plan_output_variables(*n.input, names);
          for (const auto& v : n.output_vars) names.insert(v);
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          plan_output_variables(*n.input, names);
          names.insert(n.closing_rel_var);
        } else if constexpr (std::is_same_v<T, ExpandIntersect>) {
          plan_output_variables(*n.input, names);
          names.insert(n.rel_var);
          names.insert(n.dst_var);
          names.insert(n.closing_rel_var);
        } else if constexpr (is_one_of<T, TriangleCount, PathCount>) {
          names.insert(n.output);
        } else {
          static_assert(std::is_same_v<T, GroupedDegree>);
          names.insert(n.output);
          group_by_names(n.group_by, names);
        }
      },
      plan.node);
}

void expr_free_variables(const Expr& e, semantic::NameSet& names) { semantic::expr_variables(e, names); }

}  // namespace kavrodb::plan::read
