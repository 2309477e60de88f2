#include "cypher/plan/plan_op.h"

#include <type_traits>

#include "cypher/syntax/hidden_names.h"

namespace kavrodb::plan {
namespace {

Box<PlanOp> lower(const Box<LogicalPlan>& b) {
  if (!b) return {};
  return Box<PlanOp>(PlanOp::from_logical(*b));
}

}  // namespace

PlanOp PlanOp::from_logical(const LogicalPlan& plan) {
  using L = LogicalPlan;
  return std::visit(
      [](const auto& n) -> PlanOp {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, L::SingleRow>) {
          return SingleRow{};
        } else if constexpr (std::is_same_v<T, L::Unwind>) {
          return Unwind{lower(n.input), n.expr, n.variable};
        } else if constexpr (std::is_same_v<T, L::LabelScan>) {
          return LabelScan{n.variable, n.label};
        } else if constexpr (std::is_same_v<T, L::Expand>) {
          return Expand{lower(n.input), n.src_var,      n.rel_var,     n.dst_var,
                        n.rel_type,     n.is_incoming,  n.is_undirected, n.min_hops,
                        n.max_hops,     n.unique_rels,  n.needs_path,  n.is_var_length};
        } else if constexpr (std::is_same_v<T, L::Filter>) {
          return Filter{lower(n.input), n.expression};
        } else if constexpr (std::is_same_v<T, L::Project>) {
          return Project{lower(n.input), n.items, n.is_barrier};
        } else if constexpr (std::is_same_v<T, L::HashJoin>) {
          return HashJoin{lower(n.left), lower(n.right), n.unique_rels};
        } else if constexpr (std::is_same_v<T, L::Aggregate>) {
          return Aggregate{lower(n.input), n.group_by, n.aggregations};
        } else if constexpr (std::is_same_v<T, L::Sort>) {
          return Sort{lower(n.input), n.items};
        } else if constexpr (std::is_same_v<T, L::Distinct>) {
          return Distinct{lower(n.input), n.keys};
        } else if constexpr (std::is_same_v<T, L::Limit>) {
          return Limit{lower(n.input), n.skip, n.count};
        } else if constexpr (std::is_same_v<T, L::OptionalMatch>) {
          return OptionalMatch{lower(n.input), n.null_vars};
        } else if constexpr (std::is_same_v<T, L::WritePart>) {
          return WritePart{lower(n.input), n.part};
        } else if constexpr (std::is_same_v<T, L::Apply>) {
          return Apply{lower(n.input), lower(n.inner)};
        } else {
          static_assert(std::is_same_v<T, L::ProcedureCall>);
          return ProcedureCall{lower(n.input), n.output_vars, n.rows};
        }
      },
      plan.node);
}

bool PlanOp::contains_write_part() const {
  const PlanOp* op = this;
  while (op) {
    const PlanOp* next = nullptr;
    bool found = std::visit(
        [&](const auto& n) -> bool {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, WritePart>) {
            return true;
          } else if constexpr (std::is_same_v<T, HashJoin>) {
            if (n.left && n.left->contains_write_part()) return true;
            next = n.right.get();
            return false;
          } else if constexpr (std::is_same_v<T, Apply>) {
            if (n.inner && n.inner->contains_write_part()) return true;
            next = n.input.get();
            return false;
          } else if constexpr (is_one_of<T, Unwind, CorrelatedIndexSeek, Expand, Filter, Project,
                                         Aggregate, Sort, Limit, OptionalMatch, Distinct,
                                         ProcedureCall, MultiwayJoin, ExpandIntersect>) {
            next = n.input.get();
            return false;
          } else {
            return false;
          }
        },
        op->node);
    if (found) return true;
    op = next;
  }
  return false;
}

namespace {

// The rule of a Project item (also used for group-by items): its name, else
// the variable of a bare variable, else nothing.
void add_item_name(const ProjectItem& item, VariableSink& sink) {
  if (item.name) {
    sink.add_variable(*item.name);
  } else if (const auto* p = item.expr.get_if<Expr::Prop>(); p && p->key.empty()) {
    sink.add_variable(p->variable);
  }
}

}  // namespace

void PlanOp::bound_variables(VariableSink& sink) const {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, SingleRow>) {
        } else if constexpr (is_one_of<T, LabelScan, NodeByIdSeek, NodeIndexScan, NodeRangeScan,
                                       VectorTopK>) {
          sink.add_variable(n.variable);
        } else if constexpr (is_one_of<T, Unwind, CorrelatedIndexSeek>) {
          n.input->bound_variables(sink);
          sink.add_variable(n.variable);
        } else if constexpr (std::is_same_v<T, Expand>) {
          n.input->bound_variables(sink);
          sink.add_variable(n.src_var);
          sink.add_variable(n.rel_var);
          sink.add_variable(n.dst_var);
          if (n.needs_path) {
            sink.add_variable(syntax::path_name(n.src_var));
            sink.add_variable(syntax::path_name(n.dst_var));
          }
        } else if constexpr (is_one_of<T, Filter, Sort, Limit, Distinct>) {
          n.input->bound_variables(sink);
        } else if constexpr (std::is_same_v<T, Project>) {
          n.input->bound_variables(sink);
          for (const auto& item : n.items) add_item_name(item, sink);
        } else if constexpr (std::is_same_v<T, HashJoin>) {
          n.left->bound_variables(sink);
          n.right->bound_variables(sink);
        } else if constexpr (std::is_same_v<T, Apply>) {
          n.input->bound_variables(sink);
          n.inner->bound_variables(sink);
        } else if constexpr (std::is_same_v<T, Aggregate>) {
          n.input->bound_variables(sink);
          for (const auto& item : n.group_by) add_item_name(item, sink);
          for (const auto& agg : n.aggregations) sink.add_variable(agg.output);
        } else if constexpr (std::is_same_v<T, OptionalMatch>) {
          n.input->bound_variables(sink);
          for (const auto& v : n.null_vars) sink.add_variable(v);
        } else if constexpr (std::is_same_v<T, WritePart>) {
          n.input->bound_variables(sink);
          if (const auto* c = n.part.template get_if<syntax::Clause::Create>()) {
            for (const auto& p : c->patterns) sink.add_pattern_variables(p);
          } else if (const auto* m = n.part.template get_if<syntax::Clause::Merge>()) {
            for (const auto& ms : m->merges) sink.add_pattern_variables(ms.pattern);
          }
        } else if constexpr (std::is_same_v<T, ProcedureCall>) {
          n.input->bound_variables(sink);
          for (const auto& v : n.output_vars) sink.add_variable(v);
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          n.input->bound_variables(sink);
          sink.add_variable(n.closing_rel_var);
        } else if constexpr (std::is_same_v<T, ExpandIntersect>) {
          n.input->bound_variables(sink);
          sink.add_variable(n.src_var);
          sink.add_variable(n.rel_var);
          sink.add_variable(n.dst_var);
          sink.add_variable(n.closing_rel_var);
        } else if constexpr (is_one_of<T, TriangleCount, PathCount>) {
          sink.add_variable(n.output);
        } else {
          static_assert(std::is_same_v<T, GroupedDegree>);
          for (const auto& item : n.group_by) add_item_name(item, sink);
          sink.add_variable(n.output);
        }
      },
      node);
}

}  // namespace kavrodb::plan
