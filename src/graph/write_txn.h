// The graph's write transaction: the LMDB write transaction of one call with
// the list of what its successful operations changed and their count, and the
// commit protocol that hands those changes to the derived structures.
//
// Every writer follows one protocol: take the Graph's write lock, begin one
// WriteTxn, run its operations, then commit (LMDB commit; generation raised by
// the write count; column caches told; DeltaLog::merge; Graph::note_writes) or,
// after the first error, abort so nothing of the call persists or reaches the
// derived structures. `write_transaction` below runs the whole protocol.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "graph/pattern_stats.h"
#include "store/bulk_load.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "store/index_upkeep.h"
#include "store/lmdb_env.h"
#include "store/node.h"
#include "value/json_value.h"
#include "value/statement_limits.h"

namespace kavrodb::graph {

// What a write transaction changed, appended in operation order, never
// de-duplicated.
struct WriteDelta {
  std::vector<store::NodeId> new_nodes;
  std::vector<store::NodeId> changed_nodes;
  std::vector<std::pair<store::NodeId, store::NodeId>> new_edges;  // (source, target)
  std::vector<store::EdgeId> new_edge_ids;
  std::vector<store::EdgeId> changed_edge_ids;
  std::vector<std::pair<store::NodeId, store::NodeId>> removed_edges;  // (source, target)
  bool full_rebuild = false;
  // A label was added to or removed from a node (also when it was already
  // there or absent).
  bool labels_changed = false;
  // A load (store/bulk_load.h) created nodes or edges: their ids are listed
  // for the column caches, but the topology is not told them one by one; its
  // log is marked for a full rebuild, which the first reader that needs the
  // snapshot or the matrices makes.
  bool loaded = false;
};

class WriteTxn {
 public:
  // Begins the LMDB write transaction. The caller already holds
  // `graph.write_lock`. Failure: GraphError::Storage.
  static std::expected<WriteTxn, store::GraphError> begin(const Graph& graph);

  WriteTxn(WriteTxn&&) = default;
  WriteTxn& operator=(WriteTxn&&) = delete;

  // Operations. Each runs one store routine in `txn`; only on success are the
  // delta and `writes` changed. An error is returned unchanged; the caller
  // must then abort.
  std::expected<store::NodeId, store::GraphError> create_node(std::span<const std::string> labels,
                                                              const value::JsonValue& props);
  std::expected<store::EdgeId, store::GraphError> create_edge(store::NodeId src, store::NodeId dst,
                                                              std::string_view type,
                                                              const value::JsonValue& props);
  // `create_edge` for each of `edges` in order, written in bulk
  // (store::node::create_edges): the same ids, records and delta entries, one
  // write counted per edge. On an error no edge of the call is recorded.
  std::expected<std::vector<store::EdgeId>, store::GraphError> create_edges(
      std::span<const store::node::NewEdge> edges);
  // Loads (store/bulk_load.h): `create_node` / `create_edge` through a
  // loader of this transaction, counted the same way and recorded for the
  // column caches; the topology learns of them as `WriteDelta::loaded` says.
  // The caller runs `finish_load` before the commit.
  std::expected<store::NodeId, store::GraphError> load_node(store::node::NodeLoader& loader,
                                                            std::span<const std::string> labels,
                                                            const value::JsonValue& props);
  // The edge's properties come encoded (store::node::EdgeLoader::add).
  std::expected<store::EdgeId, store::GraphError> load_edge(
      store::node::EdgeLoader& loader, store::NodeId src, store::NodeId dst, std::string_view type,
      std::expected<std::string, store::GraphError> props);
  template <class Loader>
  std::expected<void, store::GraphError> finish_load(Loader& loader) {
    return loader.finish(*graph_.store, txn_);
  }
  std::expected<void, store::GraphError> set_node_properties(store::NodeId id, const value::JsonValue& props);
  // `set_node_properties` for a node whose state the caller has just read
  // through `txn()` (store::node::read_node_state); it is not read again.
  std::expected<void, store::GraphError> replace_node_properties(store::NodeId id,
                                                                 const store::node::NodeState& current,
                                                                 const value::JsonValue& props);
  std::expected<void, store::GraphError> set_edge_properties(store::EdgeId id, const value::JsonValue& props);
  // Counted also when nothing changed; `add_labels` counts one write per
  // name given, as that many `add_label` calls would. The node is recorded
  // as changed (the node columns keep each label's nodes).
  std::expected<void, store::GraphError> add_label(store::NodeId id, std::string_view label);
  std::expected<void, store::GraphError> add_labels(store::NodeId id, std::span<const std::string> labels);
  std::expected<void, store::GraphError> remove_label(store::NodeId id, std::string_view label);
  // Counted also when the edge did not exist (then nothing is recorded).
  // Returns the removed (source, target), if any.
  std::expected<std::optional<std::pair<store::NodeId, store::NodeId>>, store::GraphError> delete_edge(
      store::EdgeId id);
  // Sets `full_rebuild`; counted also when the node did not exist.
  std::expected<void, store::GraphError> delete_node(store::NodeId id);

  // Announces the commit (its LMDB transaction id) to the topology state
  // when it adds or removes nodes or edges (and as a change of labels when
  // it adds or removes nodes or labels), and to the column caches whose
  // entities it changes; commits; then (only on success, still under the
  // caller's write lock): generation += writes; the column caches record the
  // commit (fully on a node deletion, the edge cache also on an edge removal,
  // else with the new and changed ids; a failed commit withdraws the
  // announcement); DeltaLog::merge; Graph::note_writes(writes) unless the
  // transaction loaded (no background rebuild is started for it); the pattern
  // statistics carried forward to the commit when they were followed. A commit with
  // writes == 0 still commits and skips the counting steps.
  // Failure: GraphError::Storage, and nothing reaches the derived structures.
  std::expected<void, store::GraphError> commit() &&;
  // Aborts the transaction and drops the delta.
  void abort() &&;

  store::LmdbWriteTxn& txn() { return txn_; }
  const Graph& graph() const { return graph_; }
  const WriteDelta& delta() const { return delta_; }
  std::uint64_t writes() const { return writes_; }

 private:
  WriteTxn(store::LmdbWriteTxn txn, Graph graph) : txn_(std::move(txn)), graph_(std::move(graph)) {}
  store::LmdbWriteTxn txn_;
  WriteDelta delta_;
  Graph graph_;
  std::uint64_t writes_ = 0;
  // What node creation and property replacement read of the schema, kept
  // for the transaction.
  store::index::UpkeepCache upkeep_;
  PatternStatsFollower pattern_stats_;
};

// The error a write call reports for a store failure of the protocol itself
// (begin, commit): the GraphError, or its statement text for bodies that
// fail with a message.
template <class E>
E protocol_error(store::GraphError e) {
  if constexpr (std::is_same_v<E, std::string>) return e.into_message();
  else return e;
}

// The error of a write call whose body ran out of memory: for bodies that
// fail with a message (statements) the text "out of memory" that ends every
// statement that runs out of it; else the storage error "out of memory".
template <class E>
E out_of_memory_error() {
  if constexpr (std::is_same_v<E, std::string>) return std::string(value::kOutOfMemoryText);
  else return store::GraphError::storage(std::string(value::kOutOfMemoryText));
}

// Runs one write call end to end: takes `graph.write_lock`, begins a WriteTxn,
// runs `body(WriteTxn&)` (which returns std::expected<T, E> with E a
// GraphError or a message text), then commits with the commit protocol or,
// when the body failed, aborts. The lock is released on every path. An
// allocation failure inside the body aborts the call (`out_of_memory_error`).
// Returns the body's value or the first error; once the commit is made
// nothing fails. Every writer, direct writes and statements alike, goes
// through here: what a call must do that can fail belongs in its body.
template <class Body>
auto write_transaction(const Graph& graph, Body&& body) -> std::invoke_result_t<Body, WriteTxn&> {
  using Result = std::invoke_result_t<Body, WriteTxn&>;
  using Error = typename Result::error_type;
  std::lock_guard guard(*graph.write_lock);
  auto w = WriteTxn::begin(graph);
  if (!w) return Result(std::unexpect, protocol_error<Error>(w.error()));
  std::optional<Result> r;
  try {
    r.emplace(body(*w));
  } catch (const std::bad_alloc&) {
    std::move(*w).abort();
    return Result(std::unexpect, out_of_memory_error<Error>());
  }
  if (!*r) {
    std::move(*w).abort();
    return std::move(*r);
  }
  if (auto c = std::move(*w).commit(); !c) return Result(std::unexpect, protocol_error<Error>(c.error()));
  return std::move(*r);
}

}  // namespace kavrodb::graph
