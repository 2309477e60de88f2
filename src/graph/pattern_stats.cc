#include "graph/pattern_stats.h"

#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/node.h"
#include "store/records.h"
#include "topology/alloc_guard.h"

namespace kavrodb::graph {

using topology::catch_out_of_memory;

using store::GraphError;

std::expected<std::optional<std::pair<store::LabelId, store::RelTypeId>>, GraphError>
label_and_type_ids(const store::GraphStore& store, std::string_view label, std::string_view type) {
  using Result = std::optional<std::pair<store::LabelId, store::RelTypeId>>;
  auto txn = store.read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto label_id = store::catalog::label_id(store.meta, *txn, label);
  if (!label_id) return std::unexpected(label_id.error());
  if (!*label_id) return Result{};
  auto type_id = store::catalog::type_id(store.meta, *txn, type);
  if (!type_id) return std::unexpected(type_id.error());
  if (!*type_id) return Result{};
  return Result{std::pair(**label_id, **type_id)};
}

namespace {

// The distinct sets of labels that nodes carry, numbered as they are met; 0
// is the empty set. A set grows by one label at a time, each larger than
// those it holds, so every set has one number.
class LabelSets {
 public:
  LabelSets() : sets_(1) {}
  std::uint32_t with(std::uint32_t set, store::LabelId label) {
    const auto [at, fresh] = grown_.try_emplace({set, label}, static_cast<std::uint32_t>(sets_.size()));
    if (fresh) {
      std::vector<store::LabelId> labels = sets_[set];
      labels.push_back(label);
      sets_.push_back(std::move(labels));
    }
    return at->second;
  }
  const std::vector<store::LabelId>& labels(std::uint32_t set) const { return sets_[set]; }
  std::size_t size() const { return sets_.size(); }

 private:
  std::vector<std::vector<store::LabelId>> sets_;
  value::HashMap<std::pair<std::uint32_t, store::LabelId>, std::uint32_t> grown_;
};

// The label set of each node below `bound`: a table by node id while the
// labelled nodes fill enough of the ids, else a hash map of those nodes.
class NodeLabelSets {
 public:
  NodeLabelSets(std::uint64_t bound, std::uint64_t label_entries)
      : bound_(bound), dense_(bound <= 8 * label_entries + 4096) {
    if (dense_) table_.assign(bound, 0);
  }
  std::uint32_t of(std::uint64_t node) const {
    if (node >= bound_) return 0;
    if (!narrow_.empty()) return narrow_[node];
    if (dense_) return table_[node];
    const auto at = sparse_.find(node);
    return at == sparse_.end() ? 0 : at->second;
  }
  // Adds `label` to the node's set; nodes at or past the bound are none.
  void add(std::uint64_t node, store::LabelId label, LabelSets& sets) {
    if (node >= bound_) return;
    std::uint32_t& set = dense_ ? table_[node] : sparse_[node];
    set = sets.with(set, label);
  }
  // Once every label is in: a table of one byte a node when there are at
  // most 256 sets, so that more of it stays in the processor's caches.
  void narrow(std::size_t set_count) {
    if (!dense_ || set_count > 256 || bound_ == 0) return;
    narrow_.resize(bound_);
    for (std::uint64_t i = 0; i < bound_; ++i) narrow_[i] = static_cast<std::uint8_t>(table_[i]);
    table_ = {};
  }

 private:
  std::uint64_t bound_;
  bool dense_;
  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> narrow_;
  value::HashMap<std::uint64_t, std::uint32_t> sparse_;
};

// (source label set, relationship type, target label set).
using SetPatternKey = std::tuple<std::uint32_t, store::RelTypeId, std::uint32_t>;

// Counts by one walk of the label index and one of "out_adj": every
// relationship once, with the label sets of its two ends.
std::expected<store::PatternStats, GraphError> count_patterns(const store::GraphStore& store,
                                                              const store::LmdbTxn& txn,
                                                              std::uint64_t generation) {
  store::PatternStats stats;
  stats.generation = generation;
  auto commit = txn.id();
  if (!commit) return std::unexpected(commit.error());
  stats.commit = *commit;

  auto label_entries = store.label_idx.entry_count(txn);
  if (!label_entries) return std::unexpected(label_entries.error());
  if (*label_entries == 0) return stats;  // no node carries a label
  std::uint64_t bound = 0;
  {
    auto nodes = store.nodes.cursor(txn);
    if (!nodes) return std::unexpected(nodes.error());
    auto last = nodes->last();
    if (!last) return std::unexpected(last.error());
    if (!*last) return stats;
    if (nodes->key().size() < 8) return std::unexpected(GraphError::storage("node key shorter than 8 bytes"));
    bound = store::read_be64(nodes->key().data()) + 1;
  }

  // Keys are (label, node) in ascending order: each node meets its labels
  // from the smallest up.
  LabelSets sets;
  NodeLabelSets node_sets(bound, *label_entries);
  {
    auto cursor = store.label_idx.cursor(txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      const std::string_view key = cursor->key();
      if (key.size() != 12) return std::unexpected(GraphError::storage("label index key is not 12 bytes"));
      node_sets.add(store::read_be64(key.data() + 4), store::read_be32(key.data()), sets);
    }
  }
  node_sets.narrow(sets.size());

  value::HashMap<SetPatternKey, std::uint64_t> counts;
  // The count of the last key met: with few label sets, consecutive
  // relationships often share their key.
  SetPatternKey last{};
  std::uint64_t* last_count = nullptr;
  {
    auto cursor = store.out_adj.cursor(txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next_key()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      if (cursor->key().size() < 8)
        return std::unexpected(GraphError::storage("adjacency key shorter than 8 bytes"));
      const std::uint32_t source = node_sets.of(store::read_be64(cursor->key().data()));
      for (auto page = cursor->first_page();; page = cursor->next_page()) {
        if (!page) return std::unexpected(page.error());
        if (!*page) break;
        const std::string_view entries = cursor->value();
        if (entries.size() % store::AdjEntry::kSize != 0)
          return std::unexpected(GraphError::corrupt("AdjEntry value is not exactly 20 bytes"));
        for (std::size_t i = 0; i < entries.size(); i += store::AdjEntry::kSize) {
          const store::AdjEntry e = store::AdjEntry::from_bytes(entries.substr(i, store::AdjEntry::kSize));
          const std::uint32_t target = node_sets.of(e.neighbour);
          if (source == 0 && target == 0) continue;
          const SetPatternKey key{source, e.rel_type, target};
          if (last_count == nullptr || key != last) {
            last_count = &counts[key];  // the only pointer kept, taken after any insertion
            last = key;
          }
          ++*last_count;
        }
      }
    }
  }

  for (const auto& [key, count] : counts) {
    const auto& [source, y, target] = key;
    for (const store::LabelId l : sets.labels(source)) stats.by_source_label[{l, y}] += count;
    for (const store::LabelId m : sets.labels(target)) stats.by_target_label[{m, y}] += count;
    for (const store::LabelId l : sets.labels(source)) {
      for (const store::LabelId m : sets.labels(target)) stats.by_pattern[{l, y, m}] += count;
    }
  }
  return stats;
}

}  // namespace

std::expected<store::PatternStats, GraphError> compute_pattern_counts(const store::GraphStore& store,
                                                                     std::uint64_t generation) {
  return catch_out_of_memory([&]() -> std::expected<store::PatternStats, GraphError> {
    auto txn = store.read_txn();
    if (!txn) return std::unexpected(txn.error());
    return count_patterns(store, *txn, generation);
  });
}

std::expected<std::shared_ptr<const store::PatternStats>, GraphError> pattern_stats_at(const ReadTxn& read) {
  store::PatternStatsCache& cache = *read.graph().pattern_stats;
  std::lock_guard guard(cache.lock);
  if (cache.stats && cache.stats->commit == read.commit()) return cache.stats;
  // Counted at the transaction's commit, which need not be the newest: the
  // table claims no topology generation, so the estimates count afresh.
  auto computed = catch_out_of_memory(
      [&] { return count_patterns(read.store(), read.txn(), std::numeric_limits<std::uint64_t>::max()); });
  if (!computed) return std::unexpected(computed.error());
  return catch_out_of_memory([&]() -> std::expected<std::shared_ptr<const store::PatternStats>, GraphError> {
    cache.stats = std::make_shared<const store::PatternStats>(std::move(*computed));
    return cache.stats;
  });
}

std::expected<std::shared_ptr<const store::PatternStats>, GraphError> current_pattern_stats(
    const Graph& graph) {
  // Read before computing: a write committing meanwhile makes the result
  // look stale at the next call, never fresher than it is.
  const std::uint64_t generation = graph.topology->generation.load();
  store::PatternStatsCache& cache = *graph.pattern_stats;
  std::lock_guard guard(cache.lock);
  if (cache.stats && cache.stats->generation == generation) return cache.stats;
  auto computed = compute_pattern_counts(*graph.store, generation);
  if (!computed) return std::unexpected(computed.error());
  return catch_out_of_memory([&]() -> std::expected<std::shared_ptr<const store::PatternStats>, GraphError> {
    cache.stats = std::make_shared<const store::PatternStats>(std::move(*computed));
    return cache.stats;
  });
}

void PatternStatsFollower::begin(const Graph& graph, std::uint64_t commit) {
  store::PatternStatsCache& cache = *graph.pattern_stats;
  std::unique_lock guard(cache.lock, std::try_to_lock);
  if (!guard.owns_lock() || !cache.stats || commit == 0 || cache.stats->commit != commit - 1) return;
  base_ = cache.stats;
  commit_ = commit;
}

void PatternStatsFollower::stop() {
  base_.reset();
  by_source_label_ = {};
  by_target_label_ = {};
  by_pattern_ = {};
}

void PatternStatsFollower::edge(const store::GraphStore& store, const store::LmdbTxn& txn, store::EdgeId id,
                                int sign) {
  if (!base_) return;
  if (++edges_ > kMaxFollowedEdges) return stop();
  bool followed = false;
  try {
    followed = [&] {
      auto record = store::node::load_edge(store.edges, txn, id);
      if (!record || !*record) return false;
      auto source = store::node::get_node(store, txn, (*record)->src);
      auto target = store::node::get_node(store, txn, (*record)->dst);
      if (!source || !*source || !target || !*target) return false;
      const store::RelTypeId y = (*record)->edge_type;
      for (const store::LabelId l : (*source)->labels) by_source_label_[{l, y}] += sign;
      for (const store::LabelId m : (*target)->labels) by_target_label_[{m, y}] += sign;
      for (const store::LabelId l : (*source)->labels) {
        for (const store::LabelId m : (*target)->labels) by_pattern_[{l, y, m}] += sign;
      }
      return true;
    }();
  } catch (const std::bad_alloc&) {
  }
  if (!followed) stop();
}

namespace {

// Adds `changes` to `counts`; false when a count would go below zero (the
// changes were not made against these counts).
template <class Key>
bool apply_counts(value::HashMap<Key, std::uint64_t>& counts,
                  const value::HashMap<Key, std::int64_t>& changes) {
  for (const auto& [key, change] : changes) {
    if (change == 0) continue;
    const auto it = counts.find(key);
    const std::uint64_t was = it == counts.end() ? 0 : it->second;
    if (change < 0 && was < static_cast<std::uint64_t>(-change)) return false;
    const std::uint64_t now = was + static_cast<std::uint64_t>(change);
    // Only non-zero counts have entries, as a fresh count makes them.
    if (now == 0) {
      counts.erase(it);
    } else {
      counts.insert_or_assign(Key(key), std::uint64_t(now));
    }
  }
  return true;
}

}  // namespace

void PatternStatsFollower::publish(const Graph& graph) {
  if (!base_) return;
  store::PatternStatsCache& cache = *graph.pattern_stats;
  std::unique_lock guard(cache.lock, std::try_to_lock);
  if (!guard.owns_lock() || cache.stats != base_) return;
  try {
    auto next = std::make_shared<store::PatternStats>(*base_);
    if (apply_counts(next->by_source_label, by_source_label_) &&
        apply_counts(next->by_target_label, by_target_label_) &&
        apply_counts(next->by_pattern, by_pattern_)) {
      next->commit = commit_;
      next->generation = std::numeric_limits<std::uint64_t>::max();
      cache.stats = std::move(next);
    }
  } catch (const std::bad_alloc&) {
  }
  stop();
}

std::expected<std::optional<double>, GraphError> pattern_count(const Graph& graph, const PatternKey& key,
                                                               std::uint64_t total) {
  auto stats = current_pattern_stats(graph);
  if (!stats) return std::unexpected(stats.error());
  const auto it = (*stats)->by_pattern.find(key);
  if (it == (*stats)->by_pattern.end() || it->second == 0) return std::optional<double>{};
  return std::optional<double>{static_cast<double>(it->second) / static_cast<double>(total)};
}

}  // namespace kavrodb::graph
