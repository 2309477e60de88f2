// Plan shapes onto operators, including the fusions: runs of directed single
// hops become one expansion chain, a comparison filter over such a hop a
// filtered expansion, and a Sort directly under a Limit a top-k sort.
#include <algorithm>
#include <limits>

#include "cypher/exec/prepared_op.h"
#include "cypher/plan/variables.h"

namespace kavrodb::exec::read {
namespace {

using plan::PlanOp;

OpBox make(auto&& node) { return std::make_unique<PreparedOp>(std::forward<decltype(node)>(node)); }

bool fusable(const PlanOp::Expand& e) {
  return e.single_hop() && !e.is_undirected;
}

// A hop to a node its input binds is a check the chain's walk does not make
// (it tests bindings of the input row only): such a hop is never chained.
bool ends_unbound(const PlanOp::Expand& e) {
  semantic::NameSet bound;
  plan::read::plan_output_variables(*e.input, bound);
  return !bound.contains(e.dst_var);
}

OpBox prepare_expand(const PlanOp::Expand& e, const CandidateIds& candidates) {
  if (fusable(e) && ends_unbound(e)) {
    std::vector<const PlanOp::Expand*> hops{&e};
    while (const auto* below = hops.back()->input->get_if<PlanOp::Expand>()) {
      if (!fusable(*below) || below->dst_var != hops.back()->src_var || !ends_unbound(*below)) break;
      hops.push_back(below);
    }
    if (hops.size() >= 2) {
      std::reverse(hops.begin(), hops.end());
      OpBox input = prepare_pipeline(*hops.front()->input, candidates);
      return make(op::ExpandChain{std::move(hops), std::move(input), {}});
    }
  }
  return make(op::Expand{e, prepare_pipeline(*e.input, candidates), {}});
}

}  // namespace

OpBox prepare_pipeline(const PlanOp& plan, const CandidateIds& candidates) {
  return std::visit(
      [&](const auto& n) -> OpBox {
        using T = std::decay_t<decltype(n)>;
        auto input = [&](const auto& m) { return prepare_pipeline(*m.input, candidates); };
        // Another name scope starts below a barrier projection, a write part
        // and a procedure call: the join's candidate ids do not apply there.
        auto scoped_input = [&](const auto& m) { return prepare_pipeline(*m.input, CandidateIds{}); };
        if constexpr (std::is_same_v<T, PlanOp::SingleRow>) {
          return make(op::Argument{});
        } else if constexpr (std::is_same_v<T, PlanOp::NodeByIdSeek> ||
                      std::is_same_v<T, PlanOp::NodeIndexScan> || std::is_same_v<T, PlanOp::NodeRangeScan> ||
                      std::is_same_v<T, PlanOp::TriangleCount> || std::is_same_v<T, PlanOp::PathCount> ||
                      std::is_same_v<T, PlanOp::GroupedDegree> || std::is_same_v<T, PlanOp::VectorTopK> ||
                             std::is_same_v<T, PlanOp::OrderedLabelScan>) {
          return make(op::Leaf{plan, std::nullopt});
        } else if constexpr (std::is_same_v<T, PlanOp::LabelScan>) {
          op::LabelScan s{n, std::nullopt, std::nullopt, 0};
          if (auto it = candidates.find(n.variable); it != candidates.end()) s.candidates = it->second;
          return make(std::move(s));
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          return prepare_expand(n, candidates);
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          const auto* e = n.input->template get_if<PlanOp::Expand>();
          if (e && fusable(*e) && n.expression.kind != plan::FilterExpr::Kind::HasLabel) {
            return make(op::FilteredExpand{n, *e, prepare_pipeline(*e->input, candidates),
                                           read::filter_expr_to_where_clause(n.expression), {}});
          }
          return make(op::Filter{n, input(n), read::filter_expr_to_where_clause(n.expression), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          const bool drains = n.input->contains_write_part();
          if (const auto* s = n.input->template get_if<PlanOp::Sort>()) {
            OpBox sort = make(op::Sort{*s, prepare_pipeline(*s->input, candidates),
                                       plan::saturating_add(n.skip, n.count), std::nullopt});
            return make(op::Limit{n, std::move(sort), drains});
          }
          return make(op::Limit{n, input(n), drains});
        } else if constexpr (std::is_same_v<T, PlanOp::Sort>) {
          return make(op::Sort{n, input(n), std::nullopt, std::nullopt});
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          return make(op::HashJoin{n});
        } else if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          return make(op::Unwind{n, input(n), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          return make(op::Project{n, n.is_barrier ? scoped_input(n) : input(n)});
        } else if constexpr (std::is_same_v<T, PlanOp::Aggregate>) {
          return make(op::Aggregate{n, input(n), std::nullopt});
        } else if constexpr (std::is_same_v<T, PlanOp::Distinct>) {
          return make(op::Distinct{n, input(n), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::OptionalMatch>) {
          return make(op::OptionalMatch{n, input(n), false, false});
        } else if constexpr (std::is_same_v<T, PlanOp::CorrelatedIndexSeek>) {
          return make(op::CorrelatedIndexSeek{n, input(n), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::ProcedureCall>) {
          return make(op::ProcedureCall{n, scoped_input(n), {}, 0, 0});
        } else if constexpr (std::is_same_v<T, PlanOp::MultiwayJoin>) {
          return make(op::MultiwayJoin{n, input(n), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::ExpandIntersect>) {
          return make(op::ExpandIntersect{n, input(n), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          return make(op::Apply{n, input(n), {}});
        } else {
          static_assert(std::is_same_v<T, PlanOp::WritePart>);
          return make(op::WritePart{n, scoped_input(n), std::nullopt});
        }
      },
      plan.node);
}

ExecResult<Batch> next_batch(PreparedOp& op, const PullContext& ctx) {
  if (value::stop_requested()) return interrupted();
  return std::visit(
      [&](auto& n) -> ExecResult<Batch> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, op::LabelScan>) return pull_label_scan(n, ctx);
        else if constexpr (std::is_same_v<T, op::Leaf>) return pull_leaf(n, ctx);
        else if constexpr (std::is_same_v<T, op::Project>) return pull_project(n, ctx);
        else if constexpr (std::is_same_v<T, op::Filter>) return pull_filter(n, ctx);
        else if constexpr (std::is_same_v<T, op::Expand>) return pull_expand(n, ctx);
        else if constexpr (std::is_same_v<T, op::HashJoin>) return pull_hash_join(n, ctx);
        else if constexpr (std::is_same_v<T, op::MultiwayJoin>) return pull_multiway_join(n, ctx);
        else if constexpr (std::is_same_v<T, op::ExpandIntersect>) return pull_expand_intersect(n, ctx);
        else if constexpr (std::is_same_v<T, op::ExpandChain>) return pull_expand_chain(n, ctx);
        else if constexpr (std::is_same_v<T, op::FilteredExpand>) return pull_filtered_expand(n, ctx);
        else if constexpr (std::is_same_v<T, op::Sort>) return pull_sort(n, ctx);
        else if constexpr (std::is_same_v<T, op::Distinct>) return pull_distinct(n, ctx);
        else if constexpr (std::is_same_v<T, op::Aggregate>) return pull_aggregate(n, ctx);
        else if constexpr (std::is_same_v<T, op::OptionalMatch>) return pull_optional_match(n, ctx);
        else if constexpr (std::is_same_v<T, op::Unwind>) return pull_unwind(n, ctx);
        else if constexpr (std::is_same_v<T, op::CorrelatedIndexSeek>) return pull_correlated_index_seek(n, ctx);
        else if constexpr (std::is_same_v<T, op::ProcedureCall>) return pull_procedure_call(n, ctx);
        else if constexpr (std::is_same_v<T, op::Limit>) return pull_limit(n, ctx);
        else if constexpr (std::is_same_v<T, op::Argument>) return pull_argument(n, ctx);
        else if constexpr (std::is_same_v<T, op::Apply>) return pull_apply(n, ctx);
        else return pull_write_part(n, ctx);
      },
      op.node);
}

}  // namespace kavrodb::exec::read
