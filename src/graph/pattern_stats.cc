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

std::expected<store::PatternStats, GraphError> count_patterns(const store::GraphStore& store,
                                                              const store::LmdbTxn& txn,
                                                              std::uint64_t generation) {
  value::HashMap<std::uint64_t, std::vector<store::LabelId>> labels_of;
  {
    auto cursor = store.nodes.cursor(txn);
    if (!cursor) return std::unexpected(cursor.error());
    for (auto at = cursor->first();; at = cursor->next()) {
      if (!at) return std::unexpected(at.error());
      if (!*at) break;
      if (cursor->key().size() < 8) {
        return std::unexpected(GraphError::storage("node key shorter than 8 bytes"));
      }
      auto labels = store::NodeRecord::decode_labels_field(cursor->value());
      if (!labels) return std::unexpected(labels.error());
      if (labels->empty()) continue;
      labels_of.emplace(store::read_be64(cursor->key().data()), std::move(*labels));
    }
  }

  store::PatternStats stats;
  stats.generation = generation;
  auto commit = txn.id();
  if (!commit) return std::unexpected(commit.error());
  stats.commit = *commit;
  auto cursor = store.edges.cursor(txn);
  if (!cursor) return std::unexpected(cursor.error());
  for (auto at = cursor->first();; at = cursor->next()) {
    if (!at) return std::unexpected(at.error());
    if (!*at) break;
    auto edge = store::EdgeRecord::decode(cursor->value());
    if (!edge) return std::unexpected(edge.error());
    if (labels_of.empty()) continue;
    const auto source = labels_of.find(edge->src);
    const auto target = labels_of.find(edge->dst);
    const store::RelTypeId y = edge->edge_type;
    if (source != labels_of.end()) {
      for (const store::LabelId l : source->second) ++stats.by_source_label[{l, y}];
    }
    if (target != labels_of.end()) {
      for (const store::LabelId m : target->second) ++stats.by_target_label[{m, y}];
    }
    if (source != labels_of.end() && target != labels_of.end()) {
      for (const store::LabelId l : source->second) {
        for (const store::LabelId m : target->second) ++stats.by_pattern[{l, y, m}];
      }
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
