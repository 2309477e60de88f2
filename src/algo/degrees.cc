/*
 * Counts relationships per node over the snapshot's offset arrays, in two ways. The kernels share
 * one pass over the outgoing arrays, differ in what they record per hit, and add into vectors the
 * caller owns. The batched count walks just the rows it is asked for: it counts and marks the
 * neighbours met, finds which of those have the property, and counts again only if some but not
 * all admitted nodes can stay. Masks and counts are indexed by dense index, while store and column
 * lookups go by node id.
 */
#include "algo/degrees.h"

#include <algorithm>
#include <shared_mutex>

#include "columns/column_cache.h"
#include "graph/rebuild.h"
#include "store/catalog.h"
#include "store/node.h"
#include "topology/alloc_guard.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;
using topology::catch_out_of_memory;

namespace {

bool admits(const std::vector<std::uint8_t>* mask, std::uint32_t i) {
  return mask == nullptr || (*mask)[i] != 0;
}

// Calls `count(group)` for every relationship that passes the type and masks.
template <class F>
void walk_degrees(const CsrSnapshot& csr, std::size_t n, std::optional<std::uint32_t> type, bool group_is_dst,
                  const std::vector<std::uint8_t>* group_mask, const std::vector<std::uint8_t>* counted_mask,
                  const std::vector<std::uint8_t>* filter, F&& count) {
  // Only sources are bounded by `n`. A target may have any dense index, so the counts and masks
  // need an entry for every node even when `n` is smaller.
  for (std::size_t s = 0; s < n; ++s) {
    for (std::uint64_t p = csr.out_offsets[s]; p < csr.out_offsets[s + 1]; ++p) {
      if (type && csr.out_types[p] != *type) continue;
      const std::uint32_t t = csr.out_targets[p];
      // For a relationship 2->5, `group_is_dst` gives g = 5 and o = 2, otherwise g = 2 and o = 5.
      // Incoming degrees therefore also come from the outgoing arrays.
      const std::uint32_t g = group_is_dst ? t : static_cast<std::uint32_t>(s);
      const std::uint32_t o = group_is_dst ? static_cast<std::uint32_t>(s) : t;
      if (!admits(group_mask, g) || !admits(counted_mask, o) || !admits(filter, o)) continue;
      count(g, o);
    }
  }
}

}  // namespace

void degree_counts_marked(const CsrSnapshot& csr, std::size_t n, std::optional<std::uint32_t> type,
                          bool group_is_dst, const NodeMask* group_mask, const NodeMask* counted_mask,
                          NodeMask& seen, std::vector<std::uint64_t>& counts) {
  walk_degrees(csr, n, type, group_is_dst, group_mask, counted_mask, nullptr,
               [&](std::uint32_t g, std::uint32_t) {
                 // Counts accumulate while marks stay at 1: two parallel relationships from 1 to
                 // 4, grouped by source, add 2 to counts[1] and leave seen[1] = 1.
                 ++counts[g];
                 seen[g] = 1;
               });
}

void degree_counts(const CsrSnapshot& csr, std::size_t n, std::optional<std::uint32_t> type,
                   bool group_is_dst, const NodeMask* group_mask, const NodeMask* counted_mask,
                   const NodeMask& filter, std::vector<std::uint64_t>& counts) {
  walk_degrees(csr, n, type, group_is_dst, group_mask, counted_mask, &filter,
               [&](std::uint32_t g, std::uint32_t) { ++counts[g]; });
}

void degree_counts_marking_ends(const CsrSnapshot& csr, std::optional<std::uint32_t> type, bool group_is_dst,
                                const NodeMask* group_mask, const NodeMask* counted_mask, NodeMask& seen,
                                NodeMask& counted_seen, std::vector<std::uint64_t>& counts) {
  walk_degrees(csr, csr.node_count(), type, group_is_dst, group_mask, counted_mask, nullptr,
               [&](std::uint32_t g, std::uint32_t o) {
                 ++counts[g];
                 seen[g] = 1;
                 counted_seen[o] = 1;
               });
}


using store::GraphError;

namespace {

// Per id: whether it has a non-null value, read straight from the store.
std::expected<std::vector<bool>, GraphError> nonnull_from_store(const ReadTxn& read,
                                                               const std::vector<std::uint64_t>& ids,
                                                               std::string_view property) {
  std::vector<bool> out(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto props = store::node::load_node(read.store().nodes, read.txn(), ids[i]);
    if (!props) return std::unexpected(props.error());
    // A node that is not stored, or whose properties are not a map, keeps its false entry; `out`
    // stays aligned with `ids` by position.
    if (!*props || !(*props)->is_map()) continue;
    const value::JsonValue* v = (*props)->as_map().find(property);
    out[i] = v != nullptr && !v->is_null();
  }
  return out;
}

}  // namespace

std::expected<std::optional<NodeMask>, GraphError> nonnull_property_mask(const ReadTxn& read,
                                                                         const CsrSnapshot& csr,
                                                                         const NodeMask& mask,
                                                                         std::string_view property) {
  return catch_out_of_memory([&]() -> std::expected<std::optional<NodeMask>, GraphError> {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < mask.size(); ++i) {
      if (mask[i] != 0) ids.push_back(csr.node_ids[i]);
    }
    // An absent result stands for two cases, nobody admitted and nobody dropped. `batch_degrees`
    // can treat them alike: if no neighbour was marked, its counts are all 0 already.
    if (ids.empty()) return std::optional<NodeMask>{};

    std::vector<bool> has(ids.size(), false);
    columns::ColumnCache& cache = *read.graph().node_columns;
    // `hold` has to outlive the reads of `cache.store` below, so keep them in its scope. An empty
    // hold sends the lookup to the store instead.
    auto hold = columns::hold_for_lookup(read.store(), cache, columns::Entity::Node, read.txn(), ids.size());
    if (!hold) return std::unexpected(hold.error());
    if (!*hold) {
      auto direct = nonnull_from_store(read, ids, property);
      if (!direct) return std::unexpected(direct.error());
      has = std::move(*direct);
    } else {
      const columns::ColumnStore& columns = *cache.store;
      const columns::PropertyColumn* column = columns.column(property);
      // Without a column for the property the loop is skipped and every entry stays false, which
      // ends in an all-zero mask rather than an absent one.
      for (std::size_t i = 0; i < ids.size() && column != nullptr; ++i) {
        const auto row = columns.row_of(ids[i]);
        // A row at or past the column's end counts as having no value; the size test must come
        // before `is_null`.
        has[i] = row && *row < column->size() && !column->is_null(*row);
      }
    }
    if (std::all_of(has.begin(), has.end(), [](bool b) { return b; })) return std::optional<NodeMask>{};
    // With mask {1, 0, 1} and a value only on the last node, the result is {0, 0, 1}.
    NodeMask narrowed(mask.size(), 0);
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (has[i]) narrowed[csr.index_of.at(ids[i])] = 1;
    }
    return std::optional<NodeMask>{std::move(narrowed)};
  });
}

namespace {

// Intersects `mask` into `acc`. An absent `acc` admits everyone, so the first mask is taken over
// whole; later ones must be at least as long as it.
void and_into(std::optional<NodeMask>& acc, NodeMask mask) {
  if (!acc) {
    acc = std::move(mask);
    return;
  }
  // The bitwise and relies on masks holding only 0 or 1: {1, 1, 0} and {0, 1, 1} give {0, 1, 0},
  // but a byte of 2 against 1 would give 0.
  for (std::size_t i = 0; i < acc->size(); ++i) (*acc)[i] &= mask[i];
}

// The qualifying relationships of dense node `v`; `mark` (when given) gets 1
// for every counted neighbour.
std::uint64_t count_row(const CsrSnapshot& csr, std::uint32_t v, bool incoming,
                        std::optional<std::uint32_t> type, const NodeMask* neighbours, NodeMask* mark) {
  // All three arrays must come from the same direction, since one position `p` indexes both ends
  // and types. With offsets {0, 2, 5}, node 1 covers positions 2 to 4.
  const auto& offsets = incoming ? csr.in_offsets : csr.out_offsets;
  const auto& ends = incoming ? csr.in_sources : csr.out_targets;
  const auto& types = incoming ? csr.in_types : csr.out_types;
  std::uint64_t count = 0;
  for (std::uint64_t p = offsets[v]; p < offsets[v + 1]; ++p) {
    if (type && types[p] != *type) continue;
    const std::uint32_t o = ends[p];
    if (!admits(neighbours, o)) continue;
    ++count;
    if (mark != nullptr) (*mark)[o] = 1;
  }
  return count;
}

}  // namespace

std::expected<std::vector<DegreeCounts>, GraphError> batch_degrees(const ReadTxn& read,
                                                                   const std::vector<std::uint64_t>& row_ids,
                                                                   const DegreeBatchOptions& options) {
  return catch_out_of_memory([&]() -> std::expected<std::vector<DegreeCounts>, GraphError> {
    auto csr_ref = read.snapshot();
    if (!csr_ref) return std::unexpected(csr_ref.error());
    const CsrSnapshot& csr = **csr_ref;
    // Starts with one zero record per row, so the early returns below still answer every row.
    std::vector<DegreeCounts> out(row_ids.size());
    if (row_ids.empty() || csr.node_count() == 0) return out;

    std::optional<std::uint32_t> type;
    if (options.rel_type) {
      auto id = read.type_id(*options.rel_type);
      if (!id) return std::unexpected(id.error());
      // Going on here would leave `type` absent, which admits every type instead of none.
      if (!*id) return out;
      type = **id;
    }

    std::optional<NodeMask> neighbours;
    for (const std::string& label : options.neighbour_labels) {
      auto m = label_mask(read, csr, label);
      if (!m) return std::unexpected(m.error());
      // The inner optional is present because a label was passed. An unknown label gives an
      // all-zero mask, which turns every count into 0.
      and_into(neighbours, std::move(**m));
    }
    // An empty id list yields a mask that admits nobody, whereas an absent list adds no
    // restriction.
    if (options.neighbour_ids) and_into(neighbours, id_mask(csr, *options.neighbour_ids));
    const NodeMask* neighbour_mask = neighbours ? &*neighbours : nullptr;

    // One mark mask serves all rows, so a neighbour reached from several rows is looked up once.
    std::optional<NodeMask> seen;
    if (options.nonnull_property) seen.emplace(csr.node_count(), 0);
    // Keeps each row's dense index for the second pass; ids the snapshot does not hold stay absent
    // and keep their zero record.
    std::vector<std::optional<std::uint32_t>> dense(row_ids.size());
    for (std::size_t r = 0; r < row_ids.size(); ++r) {
      const auto it = csr.index_of.find(row_ids[r]);
      if (it == csr.index_of.end()) continue;
      dense[r] = it->second;
      const std::uint64_t c =
          count_row(csr, it->second, options.incoming, type, neighbour_mask, seen ? &*seen : nullptr);
      // Both fields start equal, which the returns without a second pass depend on.
      out[r] = {c, c};
    }
    if (!options.nonnull_property) return out;

    auto narrowed = nonnull_property_mask(read, csr, *seen, *options.nonnull_property);
    if (!narrowed) return std::unexpected(narrowed.error());
    if (!*narrowed) return out;
    // Only neighbours with the property count now (they passed the neighbour
    // mask in the first pass, so the narrowed mask alone decides).
    for (std::size_t r = 0; r < row_ids.size(); ++r) {
      if (!dense[r]) continue;
      // Only this field is replaced: a row with three relationships, one of them to a neighbour
      // without a value, goes from {3, 3} to {3, 2}.
      out[r].nonnull_count = count_row(csr, *dense[r], options.incoming, type, &**narrowed, nullptr);
    }
    return out;
  });
}

}  // namespace kavrodb::algo
