/*
 * Runs changes to the graph inside one LMDB write transaction and, at commit, tells the derived
 * structures what changed. Each operation calls its store routine first and adds to `delta_` and
 * `writes_` only on success, so an error leaves both untouched. Commit turns the delta into flags,
 * announces the commit id to the topology marks and column caches, commits in LMDB, then raises
 * the generation, records the changes in the caches and merges the log. Pattern statistics follow
 * edge by edge until a load, label change or node deletion stops them. The caller holds the write
 * lock throughout.
 */
#include "graph/write_txn.h"

#include "graph/delta_log.h"
#include "store/node.h"

namespace kavrodb::graph {

using store::GraphError;

std::expected<WriteTxn, GraphError> WriteTxn::begin(const Graph& graph) {
  auto t = graph.store->write_txn();
  if (!t) return std::unexpected(t.error());
  // The id is read before the transaction is moved out of `t`; the pattern statistics start from
  // it.
  const auto id = t->id();
  if (!id) return std::unexpected(id.error());
  WriteTxn txn(std::move(*t), graph);
  txn.pattern_stats_.begin(graph, *id);
  return txn;
}

std::expected<store::NodeId, GraphError> WriteTxn::create_node(std::span<const std::string> labels,
                                                               const value::JsonValue& props) {
  auto id = store::node::create_node(*graph_.store, txn_, labels, props, &upkeep_);
  if (!id) return id;
  delta_.new_nodes.push_back(*id);
  ++writes_;
  return id;
}

std::expected<store::EdgeId, GraphError> WriteTxn::create_edge(store::NodeId src, store::NodeId dst,
                                                               std::string_view type,
                                                               const value::JsonValue& props) {
  auto id = store::node::create_edge(*graph_.store, txn_, src, dst, type, props);
  if (!id) return id;
  delta_.new_edges.emplace_back(src, dst);
  delta_.new_edge_ids.push_back(*id);
  ++writes_;
  pattern_stats_.edge(*graph_.store, txn_, *id, 1);
  return id;
}

std::expected<std::vector<store::EdgeId>, GraphError> WriteTxn::create_edges(
    std::span<const store::node::NewEdge> edges) {
  auto ids = store::node::create_edges(*graph_.store, txn_, edges);
  if (!ids) return ids;
  for (const store::node::NewEdge& e : edges) delta_.new_edges.emplace_back(e.src, e.dst);
  delta_.new_edge_ids.insert(delta_.new_edge_ids.end(), ids->begin(), ids->end());
  writes_ += edges.size();
  for (const store::EdgeId id : *ids) pattern_stats_.edge(*graph_.store, txn_, id, 1);
  return ids;
}

std::expected<store::NodeId, GraphError> WriteTxn::load_node(store::node::NodeLoader& loader,
                                                             std::span<const std::string> labels,
                                                             const value::JsonValue& props) {
  auto id = loader.add(*graph_.store, txn_, upkeep_, labels, props);
  if (!id) return id;
  pattern_stats_.stop();  // what a loader gathered is read only after it finishes
  delta_.new_nodes.push_back(*id);
  delta_.loaded = true;
  ++writes_;
  return id;
}

std::expected<store::EdgeId, GraphError> WriteTxn::load_edge(store::node::EdgeLoader& loader,
                                                             store::NodeId src, store::NodeId dst,
                                                             std::string_view type,
                                                             std::expected<std::string, GraphError> props) {
  auto id = loader.add(*graph_.store, txn_, src, dst, type, std::move(props));
  if (!id) return id;
  pattern_stats_.stop();
  // No endpoints go into `new_edges`; for an edge-only load, `loaded` is what makes the commit
  // count a topology change.
  delta_.new_edge_ids.push_back(*id);
  delta_.loaded = true;
  ++writes_;
  return id;
}

std::expected<void, GraphError> WriteTxn::set_node_properties(store::NodeId id,
                                                              const value::JsonValue& props) {
  auto r = store::node::set_node_properties(*graph_.store, txn_, id, props, &upkeep_);
  if (!r) return r;
  // `changed_nodes` raises none of the three `last_*_commit` marks, so a property change does not
  // stop a published snapshot from serving.
  delta_.changed_nodes.push_back(id);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::replace_node_properties(store::NodeId id,
                                                                  const store::node::NodeState& current,
                                                                  const value::JsonValue& props) {
  auto r = store::node::replace_node_properties(*graph_.store, txn_, id, current, props, upkeep_);
  if (!r) return r;
  delta_.changed_nodes.push_back(id);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::set_edge_properties(store::EdgeId id,
                                                              const value::JsonValue& props) {
  auto r = store::node::set_edge_properties(*graph_.store, txn_, id, props);
  if (!r) return r;
  // Makes the commit raise `last_weight_commit` but not `last_topology_commit`: a snapshot can
  // still serve readers that need no weights.
  delta_.changed_edge_ids.push_back(id);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::add_label(store::NodeId id, std::string_view label) {
  pattern_stats_.stop();
  auto r = store::node::add_label(*graph_.store, txn_, id, label);
  if (!r) return r;
  delta_.changed_nodes.push_back(id);  // the node columns keep each label's nodes
  delta_.labels_changed = true;
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::add_labels(store::NodeId id, std::span<const std::string> labels) {
  pattern_stats_.stop();
  auto r = store::node::add_labels(*graph_.store, txn_, id, labels);
  if (!r) return r;
  delta_.changed_nodes.push_back(id);
  delta_.labels_changed = true;
  // Three names add 3 to `writes_` but one entry to `changed_nodes`; a repeated name counts again.
  writes_ += labels.size();
  return r;
}

std::expected<void, GraphError> WriteTxn::remove_label(store::NodeId id, std::string_view label) {
  pattern_stats_.stop();
  auto r = store::node::remove_label(*graph_.store, txn_, id, label);
  if (!r) return r;
  delta_.changed_nodes.push_back(id);
  delta_.labels_changed = true;
  ++writes_;
  return r;
}

std::expected<std::optional<std::pair<store::NodeId, store::NodeId>>, GraphError> WriteTxn::delete_edge(
    store::EdgeId id) {
  // Must come before the delete: the statistics get only the id, and the edge can be looked up in
  // `txn_` only while it exists.
  pattern_stats_.edge(*graph_.store, txn_, id, -1);
  auto r = store::node::delete_edge(*graph_.store, txn_, id);
  if (!r) return r;
  // For a missing edge `*r` is an empty optional: `writes_` still grows by 1, so the generation
  // rises, but no edge removal is announced.
  if (*r) delta_.removed_edges.push_back(**r);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::delete_node(store::NodeId id) {
  pattern_stats_.stop();
  auto r = store::node::delete_node(*graph_.store, txn_, id);
  if (!r) return r;
  // The deleted id is not kept. This flag makes the commit raise all three marks and call
  // `record_all` on both column caches.
  delta_.full_rebuild = true;
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::commit() && {
  // Readers that begin after the LMDB commit must know of it before its
  // changes reach the derived structures: the commit is announced first.
  const auto id = txn_.id();
  if (!id) return std::unexpected(id.error());
  const std::uint64_t commit = *id;
  TopologySync& topo = *graph_.topology;
  columns::ColumnCache& nodes = *graph_.node_columns;
  columns::ColumnCache& edges = *graph_.edge_columns;
  const bool node_change = delta_.full_rebuild || !delta_.new_nodes.empty() || !delta_.changed_nodes.empty();
  // `removed_edges` holds endpoints, not edge ids, so the edge cache can't be told which entries
  // went and gets `record_all`.
  const bool edges_removed = delta_.full_rebuild || !delta_.removed_edges.empty();
  const bool edge_change = edges_removed || !delta_.new_edge_ids.empty() || !delta_.changed_edge_ids.empty();
  const bool topology_change = delta_.full_rebuild || delta_.loaded || !delta_.new_nodes.empty() ||
                               !delta_.new_edges.empty() || !delta_.removed_edges.empty();
  // With this at 9, a snapshot built at 7 is refused to a reader at 10, as 9 > min(7, 10); one
  // built at 9 serves. If the LMDB commit fails the mark stays raised, which can only make
  // `snapshot_serves` refuse more often.
  if (topology_change) topo.last_topology_commit.store(commit);
  if (topology_change || !delta_.changed_edge_ids.empty()) topo.last_weight_commit.store(commit);
  // `loaded` is not tested here: loaded nodes are already in `new_nodes`, and loaded edges change
  // no label's nodes.
  if (delta_.full_rebuild || !delta_.new_nodes.empty() || delta_.labels_changed)
    topo.last_label_commit.store(commit);
  if (node_change) nodes.announce(commit);
  if (edge_change) edges.announce(commit);
  if (auto c = txn_.commit(); !c) {
    // Both caches are withdrawn, whichever was announced; returning here skips the generation, the
    // log and the statistics.
    nodes.withdraw();
    edges.withdraw();
    return c;
  }
  // Committed: the steps below only tell the derived structures, and none of
  // them fails (where memory runs out, a structure is left to be rebuilt).
  if (writes_ > 0) topo.generation.fetch_add(writes_);
  if (delta_.full_rebuild) {
    nodes.record_all(commit);
  } else if (node_change) {
    nodes.record(commit, delta_.new_nodes, delta_.changed_nodes);
  }
  if (edges_removed) {
    edges.record_all(commit);
  } else if (edge_change) {
    edges.record(commit, delta_.new_edge_ids, delta_.changed_edge_ids);
  }
  // Merged before `note_writes`, so a background rebuild started there finds these changes already
  // logged.
  DeltaLog::merge(topo, delta_);
  if (writes_ > 0 && !delta_.loaded) graph_.note_writes(writes_);
  if (writes_ > 0) pattern_stats_.publish(graph_);
  return {};
}

void WriteTxn::abort() && {
  txn_.abort();
  // Emptied so the dropped changes can't be handed on later.
  delta_ = WriteDelta();
}

}  // namespace kavrodb::graph
