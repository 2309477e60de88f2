#include "cypher/plan/variables.h"

#include <type_traits>

#include "cypher/eval/render.h"

namespace kavrodb::plan::read {
namespace {

using syntax::Expr;

template <class T, class... Ts>
inline constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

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

void visit(const syntax::Box<Expr>& b, semantic::NameSet& names) {
  if (b) expr_free_variables(*b, names);
}

// Visits `parts` into a fresh set, drops `locals` from it and moves the rest
// into `names`.
template <class... Boxes>
void scoped(semantic::NameSet& names, std::initializer_list<std::string_view> locals,
            const Boxes&... parts) {
  semantic::NameSet inner;
  (visit(parts, inner), ...);
  for (auto l : locals) inner.remove(l);
  names.extend(std::move(inner));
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

void expr_free_variables(const Expr& e, semantic::NameSet& names) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (is_one_of<T, Expr::Prop, Expr::HasLabel>) {
          names.insert(n.variable);
        } else if constexpr (is_one_of<T, syntax::Literal, Expr::Param, Expr::CountStar>) {
        } else if constexpr (std::is_same_v<T, Expr::Agg>) {
          visit(n.arg, names);
        } else if constexpr (std::is_same_v<T, Expr::FunctionCall>) {
          for (const auto& a : n.args) expr_free_variables(a, names);
        } else if constexpr (std::is_same_v<T, Expr::BinaryOp>) {
          visit(n.left, names);
          visit(n.right, names);
        } else if constexpr (std::is_same_v<T, Expr::Subscript>) {
          visit(n.expr, names);
          visit(n.index, names);
        } else if constexpr (std::is_same_v<T, Expr::Slice>) {
          visit(n.expr, names);
          visit(n.start, names);
          visit(n.end, names);
        } else if constexpr (is_one_of<T, Expr::IsNull, Expr::IsNotNull, Expr::Not>) {
          visit(n.operand, names);
        } else if constexpr (std::is_same_v<T, Expr::Case>) {
          visit(n.subject, names);
          for (const auto& arm : n.arms) {
            visit(arm.when, names);
            visit(arm.then, names);
          }
          visit(n.else_expr, names);
        } else if constexpr (std::is_same_v<T, Expr::Quantifier>) {
          visit(n.list, names);
          scoped(names, {n.variable}, n.predicate);
        } else if constexpr (std::is_same_v<T, Expr::ListComprehension>) {
          visit(n.list, names);
          scoped(names, {n.variable}, n.predicate, n.transform);
        } else if constexpr (std::is_same_v<T, Expr::Reduce>) {
          visit(n.initial, names);
          visit(n.list, names);
          scoped(names, {n.accumulator, n.variable}, n.expression);
        } else {
          static_assert(std::is_same_v<T, Expr::PatternComprehension>);
          semantic::NameSet bound;
          const std::optional<std::string>* first = nullptr;
          if (n.pattern) {
            insert_opt(n.pattern->path_variable, bound);
            for (const auto& step : n.pattern->rels) {
              insert_opt(step.rel.variable, bound);
              insert_opt(step.node.variable, bound);
            }
            first = &n.pattern->node.variable;
          }
          semantic::NameSet inner;
          visit(n.predicate, inner);
          visit(n.transform, inner);
          for (const auto& name : inner)
            if (!bound.contains(name)) names.insert(name);
          if (first) insert_opt(*first, names);
        }
      },
      e.node);
}

}  // namespace kavrodb::plan::read
