// Plan shapes onto operators, including the fusions: runs of directed single
// hops become one expansion chain, a comparison filter over such a hop a
// filtered expansion, and a Sort directly under a Limit a top-k sort, which
// takes a non-barrier projection below it along (the projection then runs
// on the kept rows only) and, over a whole label scan ordered by properties
// of the scanned node, becomes an ordered scan.
#include <algorithm>
#include <limits>

#include "cypher/exec/prepared_op.h"
#include "cypher/plan/access_paths.h"
#include "cypher/plan/variables.h"

namespace kavrodb::exec::read {
namespace {

using plan::PlanOp;
using syntax::Expr;
using syntax::SortItem;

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
  return make(op::Expand{e, prepare_pipeline(*e.input, candidates), {}, {}});
}

// A stack of Filters over an expansion that stops at the first end passing
// them: the expansion applies them itself. None for any other Filter.
std::optional<OpBox> prepare_any_end(const PlanOp::Filter& top, const CandidateIds& candidates) {
  std::vector<const PlanOp::Filter*> stack{&top};
  while (const auto* below = stack.back()->input->get_if<PlanOp::Filter>()) stack.push_back(below);
  const auto* e = stack.back()->input->get_if<PlanOp::Expand>();
  if (!e || !e->any_end) return std::nullopt;
  std::vector<read::EndCheck> checks;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it)
    checks.push_back(
        read::EndCheck{&(*it)->expression, read::filter_expr_to_where_clause((*it)->expression)});
  return make(op::Expand{*e, prepare_pipeline(*e->input, candidates), {}, std::move(checks)});
}

// ---- ORDER BY ... LIMIT ----

// The sort keys as they read on the projection's input rows, when the
// projection cannot fail and each key gives there the value it gives on the
// projected row: items are variables, or properties of variables the input
// binds to nodes or relationships; a key naming an item is that item's
// expression; no other key reads a name the projection writes, nor falls
// back to a column it writes.
std::optional<std::vector<SortItem>> keys_below(const PlanOp::Project& project,
                                                const std::vector<SortItem>& keys) {
  if (project.is_barrier || project.items.empty()) return std::nullopt;
  const PlanOp& input = *project.input;
  const semantic::NameSet bound = plan::read::output_variables(input);
  std::vector<std::string> names;
  semantic::NameSet written;
  for (const plan::ProjectItem& item : project.items) {
    const auto* p = item.expr.get_if<Expr::Prop>();
    if (!p || !bound.contains(p->variable)) return std::nullopt;
    if (!p->key.empty() && !plan::optimize::binds_entity(input, p->variable, true)) return std::nullopt;
    names.push_back(item.name ? *item.name : plan::read::default_item_name(item.expr));
    if (p->key.empty() && names.back() == p->variable) continue;
    written.insert(names.back());
  }
  std::vector<SortItem> out;
  for (const SortItem& key : keys) {
    const auto* p = key.expr.get_if<Expr::Prop>();
    if (p && p->key.empty() && written.contains(p->variable)) {
      // The projected row holds the value of the last item of that name.
      const auto last = std::find(names.rbegin(), names.rend(), p->variable);
      out.push_back(SortItem{project.items[names.rend() - last - 1].expr, key.ascending});
      continue;
    }
    if (key.expr.is<Expr::CountStar>()) return std::nullopt;
    semantic::NameSet reads;
    plan::read::expr_free_variables(key.expr, reads);
    for (const std::string& name : reads) {
      if (written.contains(name)) return std::nullopt;
    }
    if (p && !p->key.empty() && (written.contains(p->variable + "." + p->key) || written.contains(p->key)) &&
        !plan::optimize::binds_entity(input, p->variable, true))
      return std::nullopt;
    out.push_back(key);
  }
  return out;
}

// Whether there are keys and every one is a property of the scanned node.
bool keys_on_scan(const std::vector<SortItem>& keys, const PlanOp::LabelScan& scan) {
  return !keys.empty() && std::all_of(keys.begin(), keys.end(), [&](const SortItem& key) {
    const auto* p = key.expr.get_if<Expr::Prop>();
    return p && !p->key.empty() && p->variable == scan.variable;
  });
}

// `limit` over a sort by `keys` of the rows of `input`: a top-k sort of
// skip + count rows under the limit; over a non-barrier projection whose
// keys read the same on its input, the projection above the limit and the
// sort on its input; over a whole label scan ordered by properties of the
// scanned node (and a bounded count), the ordered scan.
OpBox prepare_top_k(const PlanOp::Limit& limit, std::vector<SortItem> keys, const PlanOp& input,
                    const CandidateIds& candidates) {
  if (const auto* project = input.get_if<PlanOp::Project>()) {
    if (auto below = keys_below(*project, keys)) {
      OpBox limited = prepare_top_k(limit, std::move(*below), *project->input, candidates);
      return make(op::Project{*project, std::move(limited)});
    }
  }
  const std::uint64_t k = plan::saturating_add(limit.skip, limit.count);
  OpBox rows;
  const auto* scan = input.get_if<PlanOp::LabelScan>();
  if (scan && limit.count != plan::kUnbounded && keys_on_scan(keys, *scan)) {
    rows = make(op::OrderedLabelScan{*scan, std::move(keys), k, std::nullopt});
  } else {
    rows = make(op::Sort{std::move(keys), prepare_pipeline(input, candidates), k, std::nullopt});
  }
  return make(op::Limit{limit, std::move(rows), limit.input->contains_write_part()});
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
                             std::is_same_v<T, PlanOp::NodeIndexScan> ||
                             std::is_same_v<T, PlanOp::NodeRangeScan> ||
                             std::is_same_v<T, PlanOp::TriangleCount> ||
                             std::is_same_v<T, PlanOp::PathCount> ||
                             std::is_same_v<T, PlanOp::GroupedDegree> ||
                             std::is_same_v<T, PlanOp::VectorTopK>) {
          return make(op::Leaf{plan, std::nullopt});
        } else if constexpr (std::is_same_v<T, PlanOp::LabelScan>) {
          op::LabelScan s{n, std::nullopt, std::nullopt, 0};
          if (auto it = candidates.find(n.variable); it != candidates.end()) s.candidates = it->second;
          return make(std::move(s));
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          return prepare_expand(n, candidates);
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          if (auto any_end = prepare_any_end(n, candidates)) return std::move(*any_end);
          const auto* e = n.input->template get_if<PlanOp::Expand>();
          if (e && fusable(*e) && n.expression.kind != plan::FilterExpr::Kind::HasLabel) {
            return make(op::FilteredExpand{n, *e, prepare_pipeline(*e->input, candidates),
                                           read::filter_expr_to_where_clause(n.expression), {}});
          }
          return make(op::Filter{n, input(n), read::filter_expr_to_where_clause(n.expression), {}});
        } else if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          if (const auto* s = n.input->template get_if<PlanOp::Sort>()) {
            return prepare_top_k(n, s->items, *s->input, candidates);
          }
          return make(op::Limit{n, input(n), n.input->contains_write_part()});
        } else if constexpr (std::is_same_v<T, PlanOp::Sort>) {
          return make(op::Sort{n.items, input(n), std::nullopt, std::nullopt});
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
          return make(op::CorrelatedIndexSeek{n, input(n), {}, {}});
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
        else if constexpr (std::is_same_v<T, op::OrderedLabelScan>)
          return pull_ordered_label_scan(n, ctx);
        else if constexpr (std::is_same_v<T, op::Distinct>) return pull_distinct(n, ctx);
        else if constexpr (std::is_same_v<T, op::Aggregate>) return pull_aggregate(n, ctx);
        else if constexpr (std::is_same_v<T, op::OptionalMatch>) return pull_optional_match(n, ctx);
        else if constexpr (std::is_same_v<T, op::Unwind>) return pull_unwind(n, ctx);
        else if constexpr (std::is_same_v<T, op::CorrelatedIndexSeek>)
          return pull_correlated_index_seek(n, ctx);
        else if constexpr (std::is_same_v<T, op::ProcedureCall>) return pull_procedure_call(n, ctx);
        else if constexpr (std::is_same_v<T, op::Limit>) return pull_limit(n, ctx);
        else if constexpr (std::is_same_v<T, op::Argument>) return pull_argument(n, ctx);
        else if constexpr (std::is_same_v<T, op::Apply>) return pull_apply(n, ctx);
        else return pull_write_part(n, ctx);
      },
      op.node);
}

}  // namespace kavrodb::exec::read
