/*
 * Lowers the logical plan to the physical tree and answers two questions by recursion over that
 * tree: whether it writes, and which names its rows carry. Lowering is one to one and copies every
 * field, so the logical plan stays usable afterwards; the operators that only rewrite passes
 * create never come from here.
 */
#include "cypher/plan/plan_op.h"

#include <type_traits>

#include "cypher/plan/operator_table.h"
#include "cypher/plan/plan_walk.h"

namespace kavrodb::plan {
namespace {

// An empty box stays empty, which the input walkers skip, so an operator without an input needs no
// case of its own.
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
          // The braces fill by position, so this list must follow the field order of ops::Expand;
          // two neighbours of the same type swapped would still compile.
          return Expand{lower(n.input), n.src_var,      n.rel_var,     n.dst_var,
                        n.rel_type,     n.is_incoming,  n.is_undirected, n.min_hops,
                        n.max_hops,     n.unique_rels,  n.needs_path,  n.is_var_length, n.distinct_ends,
                        n.any_end};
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
          // A logical operator added without a branch above stops the build here instead of being
          // lowered as a ProcedureCall.
          static_assert(std::is_same_v<T, L::ProcedureCall>);
          return ProcedureCall{lower(n.input), n.output_vars, n.rows};
        }
      },
      plan.node);
}

bool PlanOp::contains_write_part() const {
  if (is<WritePart>()) return true;
  bool found = false;
  // The walk cannot stop early, but once found is set the remaining inputs are not descended into.
  // It takes all inputs, Apply's inner plan included, unlike the rewrite passes.
  for_each_input(*this, [&](const PlanOp& input) { found = found || input.contains_write_part(); });
  return found;
}

void PlanOp::bound_variables(VariableSink& sink) const {
  // Inputs come first because a sink keeps a name at its first position: a join whose left side
  // adds a, b and right side b, c yields a, b, c.
  for_each_input(*this, [&](const PlanOp& input) { input.bound_variables(sink); });
  add_own_layout(*this, sink);
}

}  // namespace kavrodb::plan
