// A read-only transaction of the store together with the Graph it reads; the
// executors read the store through it. Lives within one call; aborted when
// dropped. Sees the last commit before it began.
#pragma once

#include <expected>
#include <optional>

#include "store/graph_error.h"
#include "store/lmdb_env.h"
#include "store/node.h"
#include "topology/graph.h"

namespace kavrodb::topology {

class ReadTxn {
 public:
  static std::expected<ReadTxn, store::GraphError> begin(const Graph& graph) {
    auto t = graph.store->read_txn();
    if (!t) return std::unexpected(t.error());
    return ReadTxn(std::move(*t), graph);
  }
  // The node's record, none when absent; GraphError::Decode when it does not decode.
  std::expected<std::optional<store::NodeRecord>, store::GraphError> get_node(store::NodeId id) const {
    return store::node::get_node(*graph_.store, txn_, id);
  }
  const store::LmdbReadTxn& txn() const { return txn_; }
  const Graph& graph() const { return graph_; }
  const store::GraphStore& store() const { return *graph_.store; }

 private:
  ReadTxn(store::LmdbReadTxn t, Graph g) : txn_(std::move(t)), graph_(std::move(g)) {}
  store::LmdbReadTxn txn_;
  Graph graph_;
};

}  // namespace kavrodb::topology
