/*
 * Runs graph writes inside one store transaction and carries their effects over to the in-memory
 * topology. Each mutator calls the store first and, only when that succeeds, counts the write and
 * notes in delta_ what the topology and column caches must learn. Nothing shared changes until
 * commit, which makes the store durable first and then publishes the delta; abort drops both.
 */
#include "topology/write_txn.h"

#include "store/node.h"
#include "topology/delta_log.h"

namespace kavrodb::topology {

using store::GraphError;

std::expected<WriteTxn, GraphError> WriteTxn::begin(const Graph& graph) {
  auto t = graph.store->write_txn();
  if (!t) return std::unexpected(t.error());
  return WriteTxn(std::move(*t), graph);
}

std::expected<store::NodeId, GraphError> WriteTxn::create_node(std::span<const std::string> labels,
                                                               const value::JsonValue& props) {
  auto id = store::node::create_node(*graph_.store, txn_, labels, props);
  if (!id) return id;
  delta_.new_nodes.push_back(*id);
  ++writes_;
  return id;
}

std::expected<store::EdgeId, GraphError> WriteTxn::create_edge(store::NodeId src, store::NodeId dst,
                                                               std::string_view type, const value::JsonValue& props) {
  auto id = store::node::create_edge(*graph_.store, txn_, src, dst, type, props);
  if (!id) return id;
  delta_.new_edges.emplace_back(src, dst);
  delta_.new_edge_ids.push_back(*id);
  ++writes_;
  return id;
}

std::expected<void, GraphError> WriteTxn::set_node_properties(store::NodeId id, const value::JsonValue& props) {
  auto r = store::node::set_node_properties(*graph_.store, txn_, id, props);
  if (!r) return r;
  delta_.changed_nodes.push_back(id);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::set_edge_properties(store::EdgeId id, const value::JsonValue& props) {
  auto r = store::node::set_edge_properties(*graph_.store, txn_, id, props);
  if (!r) return r;
  delta_.changed_edge_ids.push_back(id);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::add_label(store::NodeId id, std::string_view label) {
  auto r = store::node::add_label(*graph_.store, txn_, id, label);
  // A label change counts as a write, so commit advances the generation, but it leaves no entry in
  // delta_.
  if (r) ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::remove_label(store::NodeId id, std::string_view label) {
  auto r = store::node::remove_label(*graph_.store, txn_, id, label);
  if (r) ++writes_;
  return r;
}

std::expected<std::optional<std::pair<store::NodeId, store::NodeId>>, GraphError> WriteTxn::delete_edge(
    store::EdgeId id) {
  auto r = store::node::delete_edge(*graph_.store, txn_, id);
  if (!r) return r;
  // The store may succeed without returning an endpoint pair; the write is then counted, but no
  // removed edge is recorded.
  if (*r) delta_.removed_edges.push_back(**r);
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::delete_node(store::NodeId id) {
  auto r = store::node::delete_node(*graph_.store, txn_, id);
  if (!r) return r;
  // No id is recorded: the flag makes commit mark both column caches wholly dirty, whatever else
  // delta_ holds.
  delta_.full_rebuild = true;
  ++writes_;
  return r;
}

std::expected<void, GraphError> WriteTxn::commit() && {
  // A failed commit returns here, before the generation, the caches or the delta log have been
  // touched.
  if (auto c = txn_.commit(); !c) return c;
  TopologySync& topo = *graph_.topology;
  // Advances by the number of writes, not by one: two new nodes and an added label add 3.
  if (writes_ > 0) topo.generation.fetch_add(writes_);
  columns::ColumnCache& nodes = *graph_.node_columns;
  if (delta_.full_rebuild) {
    nodes.mark_all_dirty();
  } else {
    nodes.append_dirty(delta_.new_nodes);
    nodes.append_dirty(delta_.changed_nodes);
  }
  columns::ColumnCache& edges = *graph_.edge_columns;
  // removed_edges holds endpoint pairs rather than edge ids, so a single deletion dirties every
  // edge column instead of a list of ids.
  if (delta_.full_rebuild || !delta_.removed_edges.empty()) {
    edges.mark_all_dirty();
  } else {
    edges.append_dirty(delta_.new_edge_ids);
    edges.append_dirty(delta_.changed_edge_ids);
  }
  DeltaLog::merge(topo, delta_);
  if (writes_ > 0) graph_.note_writes(writes_);
  return {};
}

void WriteTxn::abort() && {
  txn_.abort();
  delta_ = WriteDelta();
}

}  // namespace kavrodb::topology
