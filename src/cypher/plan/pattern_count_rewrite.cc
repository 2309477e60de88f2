// The pattern-count check.
#include "cypher/plan/pattern_count_rewrite.h"

#include <algorithm>
#include <type_traits>

#include "cypher/plan/plan_inputs.h"
#include "cypher/plan/plan_walk.h"
#include "graph/pattern_stats.h"
#include "graph/read_txn.h"
#include "store/catalog.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators whose inputs' labels hold above them (not past a barrier
// projection; an optional match, which may bind null, ends the walk). The
// rewrite itself descends into every operator but a barrier projection.
using PatternLabelDescent =
    OpSet<CorrelatedIndexSeek, PlanOp::Filter, PlanOp::Project, PlanOp::Sort, PlanOp::Distinct, PlanOp::Limit,
          PlanOp::Aggregate, PlanOp::ProcedureCall, PlanOp::Unwind, PlanOp::Expand, MultiwayJoin,
          ExpandIntersect, PlanOp::WritePart, PlanOp::Apply, PlanOp::HashJoin>;

// A variable with an empty label list gives null just like one that is not in the map, so callers
// have a single "no label known" case.
const std::vector<std::string>* labels_of(const LabelMap& labels, const std::string& variable) {
  auto it = labels.find(variable);
  return it == labels.end() || it->second.empty() ? nullptr : &it->second;
}

// Some pair (s in `from`, d in `to`) has no relationship of `type` from s to d.
bool some_pair_empty(const graph::ReadTxn& read, const std::vector<std::string>& from,
                     const std::string& type, const std::vector<std::string>& to) {
  // A matching node carries all the labels stated for it, so one empty pair rules out the pattern.
  // With `from` {A, B} and `to` {C}, None for B to C is enough even when A to C has relationships.
  // Undecided never counts as empty.
  for (const auto& s : from) {
    for (const auto& d : to) {
      if (pattern_count(read, s, type, d) == PatternAnswer::None) return true;
    }
  }
  return false;
}

bool proven_empty(const PlanOp::Expand& e, const LabelMap& labels, const graph::ReadTxn& read) {
  // Over more than one hop the intermediate nodes have no stated labels, and zero hops need no
  // relationship, so the end labels prove something only for exactly one hop.
  if (!e.rel_type || e.min_hops != 1 || e.max_hops != 1) return false;
  const auto* src = labels_of(labels, e.src_var);
  const auto* dst = labels_of(labels, e.dst_var);
  if (!src || !dst) return false;
  // Either orientation can match here, so both must be shown empty.
  if (e.is_undirected)
    return some_pair_empty(read, *src, *e.rel_type, *dst) && some_pair_empty(read, *dst, *e.rel_type, *src);
  // An incoming expansion's relationship starts at `dst_var`, hence the swapped label lists.
  return e.is_incoming ? some_pair_empty(read, *dst, *e.rel_type, *src)
                       : some_pair_empty(read, *src, *e.rel_type, *dst);
}

}  // namespace

void collect_pattern_labels(const PlanOp& plan, LabelMap& labels) {
  record_stated_label(plan, labels);
  if (const auto* p = plan.get_if<PlanOp::Project>(); p && p->is_barrier) return;
  visit_inputs<PatternLabelDescent>(plan,
                                    [&](const PlanOp& input) { collect_pattern_labels(input, labels); });
}

PlanOp pattern_count_rewrite(PlanOp plan, const LabelMap& labels, const graph::ReadTxn& read) {
  // Labels collected above a barrier projection say nothing about names below it;
  // `extract_filters` has its input optimised separately.
  if (const auto* p = plan.get_if<PlanOp::Project>(); p && p->is_barrier) return plan;
  rewrite_inputs<AnyOp>(plan,
                        [&](PlanOp input) { return pattern_count_rewrite(std::move(input), labels, read); });
  const auto* e = plan.get_if<PlanOp::Expand>();
  if (!e || !proven_empty(*e, labels, read)) return plan;
  // A count of 0 lets no row through, and the expansion stays underneath as the input.
  return PlanOp::Limit{Box<PlanOp>(std::move(plan)), 0, 0};
}

PatternAnswer pattern_count(const graph::ReadTxn& read, std::string_view source, std::string_view type,
                            std::string_view target) {
  // The lambda owns copies of the names, so it does not depend on the storage behind the views,
  // and it reads only through `r`.
  return noted_read(read, [source = std::string(source), type = std::string(type),
                           target = std::string(target)](const graph::ReadTxn& r) {
    const store::GraphStore& store = r.store();
    auto s = store::catalog::label_id(store.meta, r.txn(), source);
    auto t = store::catalog::type_id(store.meta, r.txn(), type);
    auto d = store::catalog::label_id(store.meta, r.txn(), target);
    // A failed lookup and an unknown name both end as Undecided, which leaves the plan unchanged.
    if (!s || !*s || !t || !*t || !d || !*d) return PatternAnswer::Undecided;
    auto stats = graph::pattern_stats_at(r);
    if (!stats) return PatternAnswer::Undecided;
    return (*stats)->by_pattern.contains({**s, **t, **d}) ? PatternAnswer::Some : PatternAnswer::None;
  });
}

}  // namespace kavrodb::plan::optimize
