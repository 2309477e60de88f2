// The planner's pattern statistics: for every relationship type, how many
// edges leave and enter nodes of each label and connect each pair of labels,
// counted by one walk of the label index and one of the outgoing adjacency,
// and cached in the handle per topology generation.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "graph/graph.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "store/pattern_stats.h"

namespace kavrodb::graph {

// (source label, relationship type, target label).
using PatternKey = std::tuple<store::LabelId, store::RelTypeId, store::LabelId>;

// The ids of a label name and a type name, read in a transaction of its own;
// none when either name is unknown.
std::expected<std::optional<std::pair<store::LabelId, store::RelTypeId>>, store::GraphError>
label_and_type_ids(const store::GraphStore& store, std::string_view label, std::string_view type);

// Counts the whole graph in one read transaction, stamped with `generation`:
// the label sets of the nodes from the label index, then every relationship
// once from the outgoing adjacency, with the sets of its two ends. Takes no
// lock; no node or relationship record is decoded. Errors: storage failures,
// and a label index key or an adjacency entry of the wrong length.
std::expected<store::PatternStats, store::GraphError> compute_pattern_counts(
    const store::GraphStore& store, std::uint64_t generation);

// The statistics for the current topology generation: the cached ones when
// their generation matches, else a fresh computation that replaces them. The
// cache mutex is held throughout, so concurrent callers wait for one
// computation. A failed computation leaves the cache as it was.
std::expected<std::shared_ptr<const store::PatternStats>, store::GraphError> current_pattern_stats(
    const Graph& graph);

// The statistics of exactly the commit `read` sees: the cached ones when they
// were counted at that commit, else counted in `read` (replacing the cached
// ones). The cache mutex is held throughout. A failed count leaves the cache
// as it was.
std::expected<std::shared_ptr<const store::PatternStats>, store::GraphError> pattern_stats_at(
    const ReadTxn& read);

// Carries the cached statistics across one write transaction, so that the
// commit after a small write does not count the whole graph again. The
// transaction tells it every relationship it creates or removes and stops it
// at any change it does not follow (label changes, node deletions, bulk
// loads, more than kMaxFollowedEdges relationships); after its commit the
// cache then holds exactly the counts a fresh count of that commit would
// make. Used under the graph's write lock; never waits for the cache mutex
// (a reader counting keeps it), and gives up instead.
class PatternStatsFollower {
 public:
  static constexpr std::size_t kMaxFollowedEdges = 1024;

  // Follows when the cache holds the statistics of the commit before
  // `commit`, the write transaction's own id.
  void begin(const Graph& graph, std::uint64_t commit);
  // The relationship `edge` as `txn` holds it (created: +1, about to be
  // removed: -1), with the labels its ends have in `txn`. A failed read stops
  // following; it never fails the write.
  void edge(const store::GraphStore& store, const store::LmdbTxn& txn, store::EdgeId edge, int sign);
  void stop();
  bool following() const { return base_ != nullptr; }
  // After the transaction committed: the followed counts replace the cached
  // ones when these still are the ones it began from.
  void publish(const Graph& graph);

 private:
  std::shared_ptr<const store::PatternStats> base_;
  std::uint64_t commit_ = 0;
  std::size_t edges_ = 0;
  value::HashMap<std::pair<store::LabelId, store::RelTypeId>, std::int64_t> by_source_label_;
  value::HashMap<std::pair<store::LabelId, store::RelTypeId>, std::int64_t> by_target_label_;
  value::HashMap<PatternKey, std::int64_t> by_pattern_;
};

// count(key) / total when the key has a non-zero count, else none. The
// planner passes as total the (non-zero) node count of the anchor label.
std::expected<std::optional<double>, store::GraphError> pattern_count(const Graph& graph,
                                                                       const PatternKey& key,
                                                                       std::uint64_t total);

}  // namespace kavrodb::graph
