// The direction an expansion chain is walked: from its first node as written,
// or turned around to start at its far end.
#include <algorithm>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/count_rewrites.h"
#include "cypher/plan/plan_walk.h"

namespace kavrodb::plan::optimize {
namespace {

// Where the traversal stands: Limits above, and operators above that bind
// names anew (non-barrier projections and aggregates), as conjuncts count them.
struct Depth {
  std::uint64_t limits = 0;
  std::uint64_t scopes = 0;
};

// The hops of a reversible chain, top first, with its scan; none when the
// chain does not qualify.
std::optional<std::pair<std::vector<const PlanOp::Expand*>, const PlanOp::LabelScan*>> chain_of(
    const PlanOp::Expand& top) {
  std::vector<const PlanOp::Expand*> hops;
  const PlanOp* op = nullptr;
  for (const PlanOp::Expand* e = &top;;) {
    if (!e->single_hop()) return std::nullopt;
    hops.push_back(e);
    op = e->input.get();
    e = op->get_if<PlanOp::Expand>();
    if (!e) break;
  }
  const auto* scan = op->get_if<PlanOp::LabelScan>();
  if (!scan || !scan->label) return std::nullopt;
  std::vector<std::string_view> nodes{scan->variable};
  std::vector<std::string_view> rels_below;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    const PlanOp::Expand& h = **it;
    if (h.src_var != nodes.back()) return std::nullopt;
    if (std::find(nodes.begin(), nodes.end(), h.dst_var) != nodes.end()) return std::nullopt;
    // Uniqueness against relationships outside the chain would be lost.
    for (const auto& r : h.unique_rels) {
      if (std::find(rels_below.begin(), rels_below.end(), r) == rels_below.end()) return std::nullopt;
    }
    nodes.push_back(h.dst_var);
    rels_below.push_back(h.rel_var);
  }
  return std::pair(std::move(hops), scan);
}

// Conjuncts a rewrite at `depth` may rely on: those that stand at that point.
bool at_depth(const Conjunct& c, const Depth& depth) {
  return c.limit_depth == depth.limits && c.scope_depth == depth.scopes;
}

std::optional<std::string> chain_has_label(const std::vector<Conjunct>& list, std::string_view variable,
                                           const Depth& depth) {
  for (const Conjunct& c : list) {
    const FilterExpr& p = c.predicate;
    if (p.kind == FilterExpr::Kind::HasLabel && p.variable == variable && at_depth(c, depth)) return p.label;
  }
  return std::nullopt;
}

bool reverses(const PlanOp::LabelScan& scan, std::string_view far, std::string_view far_label,
              const std::vector<Conjunct>& list, const graph::ReadTxn* read) {
  const bool start_seek = has_indexed_equality(scan.variable, *scan.label, list, read);
  const bool far_seek = has_indexed_equality(far, far_label, list, read);
  if (start_seek != far_seek) return far_seek;
  if (!read) return false;
  auto start_count = label_node_count(*read, *scan.label);
  auto far_count = label_node_count(*read, far_label);
  return start_count && far_count && *far_count < *start_count;
}

PlanOp reverse_chain(PlanOp::Expand top, std::vector<Conjunct>& list, const graph::ReadTxn* read,
                     const Depth& depth) {
  auto chain = chain_of(top);
  if (!chain) return top;
  const auto& [hops, scan] = *chain;
  const std::string far = top.dst_var;
  auto far_label = chain_has_label(list, far, depth);
  if (!far_label || !reverses(*scan, far, *far_label, list, read)) return top;
  PlanOp out = PlanOp::LabelScan{far, *far_label};
  std::vector<std::string> placed;
  for (const PlanOp::Expand* h : hops) {
    PlanOp::Expand e;
    e.input = Box<PlanOp>(std::move(out));
    e.src_var = h->dst_var;
    e.rel_var = h->rel_var;
    e.dst_var = h->src_var;
    e.rel_type = h->rel_type;
    e.is_incoming = h->is_undirected ? h->is_incoming : !h->is_incoming;
    e.is_undirected = h->is_undirected;
    e.unique_rels = placed;
    placed.push_back(h->rel_var);
    out = std::move(e);
  }
  std::erase_if(list, [&](const Conjunct& c) {
    return c.predicate.kind == FilterExpr::Kind::HasLabel && c.predicate.variable == far &&
           c.predicate.label == *far_label && at_depth(c, depth);
  });
  list.push_back(Conjunct{FilterExpr::has_label(scan->variable, *scan->label), depth.limits, depth.scopes});
  return out;
}

// The operators the walk descends into: the inputs of a non-barrier
// projection and of an aggregate stand one scope deeper, those of a Limit
// one Limit deeper.
using DirectionDescent = OpSet<PlanOp::Project, PlanOp::Aggregate, PlanOp::Sort, PlanOp::Distinct,
                               PlanOp::Limit, PlanOp::HashJoin>;

PlanOp choose_direction(PlanOp plan, std::vector<Conjunct>& list, const graph::ReadTxn* read, Depth depth) {
  if (auto* e = plan.get_if<PlanOp::Expand>()) return reverse_chain(std::move(*e), list, read, depth);
  if (const auto* p = plan.get_if<PlanOp::Project>(); p && p->is_barrier) return plan;
  if (plan.is<PlanOp::Project>() || plan.is<PlanOp::Aggregate>()) ++depth.scopes;
  if (plan.is<PlanOp::Limit>()) ++depth.limits;
  rewrite_inputs<DirectionDescent>(
      plan, [&](PlanOp input) { return choose_direction(std::move(input), list, read, depth); });
  return plan;
}

}  // namespace

bool has_indexed_equality(std::string_view variable, std::string_view label,
                          const std::vector<Conjunct>& list, const graph::ReadTxn* read) {
  if (!read) return false;
  for (const Conjunct& c : list) {
    if (c.predicate.kind != FilterExpr::Kind::Eq) continue;
    for (const auto& [a, b] : {std::pair{&c.predicate.left, &c.predicate.right},
                               std::pair{&c.predicate.right, &c.predicate.left}}) {
      const auto* p = a->get_if<Expr::Prop>();
      if (!p || p->variable != variable || p->key.empty()) continue;
      if (!b->is<syntax::Literal>() && !b->is<Expr::Param>()) continue;
      if (index_has_entries(read, label, p->key)) return true;
      break;
    }
  }
  return false;
}

PlanOp choose_expand_direction(PlanOp plan, std::vector<Conjunct>& conjuncts, const graph::ReadTxn* read,
                               std::uint64_t limit_depth) {
  return choose_direction(std::move(plan), conjuncts, read, Depth{limit_depth, 0});
}

}  // namespace kavrodb::plan::optimize
