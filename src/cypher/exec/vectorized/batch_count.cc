// The fused count of the column-batch engine: the last hop of a chain is
// counted per distinct source (over the adjacency snapshot, or the store when
// that is cheaper or the type text has alternatives) instead of expanded.
#include <algorithm>
#include <limits>

#include "algo/degrees.h"
#include "algo/traversal.h"
#include "cypher/exec/vectorized/batch_output.h"
#include "cypher/exec/vectorized/ordering.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec::vectorized {
namespace {

using eval::JsonValue;
using syntax::Expr;

// Per distinct source: relationships to an acceptable end, and how many of
// them reach an end with a non-null counted property.
struct SourceCount {
  std::uint64_t edges = 0;
  std::uint64_t counted = 0;
};

// The terminal's label names and value predicates among `preds`, or none
// when a predicate reads another variable.
struct Split {
  std::vector<std::string> labels;
  std::vector<const StagePredicate*> values;
};
// An empty result makes snapshot_counts give up, and the count then goes through the store. The
// pointers in values refer to elements of preds, so the predicates must outlive the Split.
std::optional<Split> split_stage_predicates(std::span<const StagePredicate> preds,
                                            std::string_view variable) {
  Split out;
  for (const auto& p : preds) {
    if (p.is_label) {
      if (p.variable != variable) return std::nullopt;
      out.labels.emplace_back(p.label);
      continue;
    }
    // Only property sides are checked, so a comparison with something other than a property
    // passes. One foreign property is enough to reject the whole split, even if the other side
    // reads the right variable.
    if ((p.left.is_property() && p.left.variable != variable) ||
        (p.right.is_property() && p.right.variable != variable))
      return std::nullopt;
    out.values.push_back(&p);
  }
  return out;
}

// Counts through the store: the hop expanded once per distinct source, each
// distinct end filtered once.
ExecResult<std::vector<SourceCount>> store_counts(const BatchContext& ctx, const BatchPlan& plan,
                                                  const std::optional<std::string>& counted,
                                                  const std::vector<std::uint64_t>& sources) {
  const auto& stage = *plan.stages.back();
  auto hop = HopAdjacency::fetch(ctx, sources, stage.rel_type, stage.is_incoming);
  if (!hop) return std::unexpected(std::move(hop.error()));
  IdColumn all_ends;
  all_ends.reserve(hop->pair_count());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (const auto& [edge, end] : hop->at(s)) all_ends.push_back(end);
  }
  IdBatch ends;
  // all_ends has one entry per relationship, so an end reached 50 times is reduced to one row
  // before the predicates run. The lookups below binary-search this column, so it has to be
  // ascending here and stay so through the filters.
  ends.nodes.push_back(distinct_ids(all_ends));
  const std::size_t before = ends.rows();
  const std::vector<std::string> names{plan.bound.back()};
  for (const auto& pred : plan.groups.back()) {
    if (auto r = filter_stage(ctx, pred, names, ends); !r) return std::unexpected(std::move(r.error()));
  }
  const IdColumn& kept = ends.nodes.front();
  // Filtering only removes rows, so an equal size means that every end passed and the lookup per
  // relationship can be skipped.
  const bool filtered = kept.size() != before;
  IdColumn nonnull;
  // Stays true when no property is counted or when no kept end has a null; nonnull is searched
  // only in the remaining case.
  bool every_counted = true;
  if (counted) {
    auto values = node_property_column(ctx, kept, *counted);
    if (!values) return std::unexpected(std::move(values.error()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      if ((*values)[i].is_null()) every_counted = false;
      else nonnull.push_back(kept[i]);
    }
  }
  const auto in = [](const IdColumn& sorted, std::uint64_t id) {
    return std::binary_search(sorted.begin(), sorted.end(), id);
  };
  std::vector<SourceCount> out(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (const auto& [edge, end] : hop->at(s)) {
      // The loop runs over relationships, not distinct ends, so parallel ones each count. A source
      // with ends 5, 5 and 9, where only 9 has a null property, gets edges 3 and counted 2.
      if (filtered && !in(kept, end)) continue;
      ++out[s].edges;
      if (!counted || every_counted || in(nonnull, end)) ++out[s].counted;
    }
  }
  return out;
}

// Counts over the adjacency snapshot of the statement's commit; none when
// the store is to be read instead.
ExecResult<std::optional<std::vector<SourceCount>>> snapshot_counts(
    const BatchContext& ctx, const BatchPlan& plan, const std::optional<std::string>& counted,
    const std::vector<std::uint64_t>& sources) {
  const auto& stage = *plan.stages.back();
  if (stage.rel_type && stage.rel_type->find('|') != std::string::npos) return std::nullopt;
  // A few sources, or a later hop of a walk that read the store, are read
  // from the store rather than building a snapshot.
  if (algo::reads_store(ctx.read(), sources.size())) return std::nullopt;
  auto split = split_stage_predicates(plan.groups.back(), plan.bound.back());
  if (!split) return std::nullopt;
  algo::DegreeBatchOptions options;
  options.rel_type = stage.rel_type;
  options.incoming = stage.is_incoming;
  options.nonnull_property = counted;
  options.neighbour_labels = split->labels;
  if (!split->values.empty()) {
    // A failure here is not returned: like an empty answer, it sends the count to the store, where
    // the same predicates are run again and report their own errors.
    auto candidates =
        label_candidates(ctx, split->values, plan.bound.back(), split->labels, sources, stage.is_incoming);
    if (!candidates || !*candidates) return std::nullopt;
    options.neighbour_ids = std::move(**candidates);
    // The candidates were drawn from the first label, so only the others are left to check. The
    // list can't be empty here, because label_candidates gives no answer without a label.
    options.neighbour_labels.erase(options.neighbour_labels.begin());
  }
  auto degrees = algo::batch_degrees(ctx.read(), sources, options);
  if (!degrees) return std::unexpected(storage_error_message(degrees.error()));
  std::vector<SourceCount> out;
  out.reserve(degrees->size());
  // The caller looks counts up by position in sources, so the results must stay in that order, one
  // per source.
  for (const auto& d : *degrees) out.push_back(SourceCount{d.count, d.nonnull_count});
  return std::optional<std::vector<SourceCount>>(std::move(out));
}

}  // namespace

// Finds the nodes of the first label that pass the value predicates, if the hop is wide enough to
// justify scanning that label. An empty optional means no list was made; an empty vector means
// that no node passes. Further labels are left to the caller.
ExecResult<std::optional<std::vector<std::uint64_t>>> label_candidates(
    const BatchContext& ctx, std::span<const StagePredicate* const> value_predicates,
    const std::string& variable, std::span<const std::string> labels, std::span<const std::uint64_t> sources,
    bool incoming) {
  using Answer = std::optional<std::vector<std::uint64_t>>;
  if (labels.empty()) return Answer();
  auto members = ctx.read().label_node_count(labels.front());
  if (!members) return std::unexpected(storage_error_message(members.error()));
  std::uint64_t fan_out = 0;
  // Without a published snapshot fan_out stays 0, and the test below then holds only for a label
  // with no nodes.
  if (auto snapshot = ctx.read().published_snapshot()) {
    const auto& offsets = incoming ? snapshot->in_offsets : snapshot->out_offsets;
    for (std::uint64_t id : sources) {
      auto it = snapshot->index_of.find(id);
      if (it == snapshot->index_of.end() || it->second + 1 >= offsets.size()) continue;
      // A node's degree is the gap between its offset and the next: with offsets 0, 3, 7 the node
      // at index 1 has degree 4. That is why an index without a following offset is skipped above.
      const std::uint64_t degree = offsets[it->second + 1] - offsets[it->second];
      // The sum sticks at the maximum instead of wrapping to a small number, which would make a
      // huge fan-out look cheap.
      fan_out = degree > std::numeric_limits<std::uint64_t>::max() - fan_out
                    ? std::numeric_limits<std::uint64_t>::max()
                    : fan_out + degree;
    }
  }
  // Scanning pays once the fan-out reaches half the label's nodes: for 1000 members, 500 qualifies
  // and 499 does not. The first test catches values whose doubling would overflow.
  const bool worth = fan_out >= (std::uint64_t{1} << 63) || 2 * fan_out >= *members;
  if (!worth) return Answer();
  auto ids = ctx.read().nodes_with_label(labels.front());
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  IdBatch batch;
  batch.nodes.push_back(std::move(*ids));
  const std::vector<std::string> names{variable};
  for (const StagePredicate* p : value_predicates) {
    if (auto r = filter_stage(ctx, *p, names, batch); !r) return std::unexpected(std::move(r.error()));
  }
  return Answer(std::move(batch.nodes.front()));
}

ExecResult<Records> collapse_expand_aggregate(const BatchContext& ctx, const BatchPlan& plan,
                                              const std::optional<std::string>& counted, const IdBatch& batch,
                                              std::span<const syntax::ReturnItem> return_items) {
  if (plan.mode != Mode::ColumnAggregate)
    return std::unexpected(std::string("vectorized: collapse on a non-aggregate root"));
  // This check and the next protect the back() calls on stages and nodes, which are undefined on
  // an empty vector.
  if (plan.stages.empty()) return std::unexpected(std::string("vectorized: collapse with no final hop"));
  if (batch.nodes.empty()) return std::unexpected(std::string("vectorized: collapse with no source column"));
  const IdColumn& last = batch.nodes.back();
  const std::vector<std::uint64_t> sources = distinct_ids(last);

  // Group keys first: their failures come before any counting.
  const auto& agg = *plan.aggregate;
  auto keys = key_columns(ctx, plan, batch.nodes);
  if (!keys) return std::unexpected(std::move(keys.error()));
  const std::vector<GroupCoding> codings = group_codings(*keys);
  const auto strides = strides_of(codings);
  if (!strides) return std::unexpected(std::string(kCollapseOverflow));

  auto snap = snapshot_counts(ctx, plan, counted, sources);
  if (!snap) return std::unexpected(std::move(snap.error()));
  std::vector<SourceCount> counts;
  if (*snap) {
    counts = std::move(**snap);
  } else {
    auto stored = store_counts(ctx, plan, counted, sources);
    if (!stored) return std::unexpected(std::move(stored.error()));
    counts = std::move(*stored);
  }

  GroupDirectory<std::uint64_t> groups(*keys, codings, *strides, 0);
  const std::vector<std::size_t> at = positions_in(sources, last);
  for (std::size_t r = 0; r < last.size(); ++r) {
    const SourceCount& sc = counts[at[r]];
    // A source without an acceptable end would have produced no row, so it must not open a group.
    // One with edges 3 and counted 0 does go on, and adds 0 to its group.
    if (sc.edges == 0) continue;
    // Each input row adds its source's full count, so three rows sharing a source with 4
    // relationships contribute 12.
    groups.state_of(r) += counted ? sc.counted : sc.edges;
  }
  const std::vector<std::string> names = projection_column_names(agg.group_by);
  const std::string& count_name = agg.aggregations.front().output;
  const auto& found = groups.groups();
  std::vector<std::size_t> chosen;
  if (plan.has_limit) {
    const auto [bound, descending] =
        count_window_of(plan.skip, plan.count, plan.order, plan.projects.front()->items, count_name);
    // Without a usable count ordering, or if top_group_indices gives no answer, every group is
    // kept. Otherwise only the chosen groups are turned into rows.
    if (descending) {
      std::vector<std::uint64_t> group_counts;
      group_counts.reserve(found.size());
      for (const auto& gr : found) group_counts.push_back(gr.state);
      if (auto top = top_group_indices(group_counts, bound, *descending)) chosen = std::move(*top);
      else chosen = all_group_indices(found.size());
    } else {
      chosen = all_group_indices(found.size());
    }
  } else {
    chosen = all_group_indices(found.size());
  }
  std::vector<KeyedRow> keyed;
  keyed.reserve(chosen.size());
  for (std::size_t gi : chosen) {
    KeyedRow kr = group_row(ctx, *keys, names, found[gi].codes);
    kr.row.set(count_name, eval::Value(JsonValue::from_u64(found[gi].state)));
    keyed.push_back(std::move(kr));
  }
  // Sorting has to come before strip_row_keys, which drops the keys it compares.
  sort_keyed_rows(keyed);
  auto records = finish_rows(ctx, plan, strip_row_keys(std::move(keyed)), return_items);
  if (!records) return std::unexpected(std::move(records.error()));
  return std::move(**records);
}

}  // namespace kavrodb::exec::vectorized
