/*
 * Creates and drops constraints and edge indexes, each as one write transaction of its own. The
 * public methods differ only in the store operation and the kind number they hand to `run`, which
 * takes the graph's write lock, opens the transaction, applies the operation and commits. A drop
 * passes the same kind number as the matching create, so the two have to be changed together.
 */
#include <mutex>

#include "store/index_definitions.h"
#include "topology/graph.h"

namespace kavrodb::topology {
namespace {

using store::GraphError;
using IndexOp = std::expected<void, GraphError> (*)(const store::GraphStore&, store::LmdbWriteTxn&, std::string_view,
                                                    std::string_view, std::uint8_t);

// Success is reported only after the commit has succeeded; a failure to open the transaction, in
// the operation or in the commit goes back to the caller as it is.
std::expected<void, GraphError> run(const Graph& g, IndexOp op, std::string_view scope, std::string_view property,
                                    std::uint8_t kind) {
  // Declared before `txn`, so it is destroyed after it: the lock is still held while an unfinished
  // transaction is dropped.
  std::lock_guard guard(*g.write_lock);
  auto txn = g.store->write_txn();
  if (!txn) return std::unexpected(txn.error());
  if (auto r = op(*g.store, *txn, scope, property, kind); !r) return r;  // dropping `txn` aborts it
  return txn->commit();
}

}  // namespace

std::expected<void, GraphError> Graph::create_node_unique_constraint(std::string_view l, std::string_view p) const {
  return run(*this, store::index::create_node_index, l, p, 1);
}
std::expected<void, GraphError> Graph::create_node_required_constraint(std::string_view l, std::string_view p) const {
  return run(*this, store::index::create_node_index, l, p, 2);
}
std::expected<void, GraphError> Graph::drop_node_unique_constraint(std::string_view l, std::string_view p) const {
  return run(*this, store::index::drop_node_index, l, p, 1);
}
std::expected<void, GraphError> Graph::drop_node_required_constraint(std::string_view l, std::string_view p) const {
  return run(*this, store::index::drop_node_index, l, p, 2);
}
std::expected<void, GraphError> Graph::create_edge_unique_constraint(std::string_view t, std::string_view p) const {
  return run(*this, store::index::create_edge_index, t, p, 1);
}
std::expected<void, GraphError> Graph::create_edge_required_constraint(std::string_view t, std::string_view p) const {
  return run(*this, store::index::create_edge_index, t, p, 2);
}
std::expected<void, GraphError> Graph::drop_edge_unique_constraint(std::string_view t, std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, 1);
}
std::expected<void, GraphError> Graph::drop_edge_required_constraint(std::string_view t, std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, 2);
}

// Plain edge indexes share the store operations of the edge constraints and are told apart by kind
// 0, against 1 for unique and 2 for required.
std::expected<void, GraphError> Graph::create_edge_index(std::string_view t, std::string_view p) const {
  return run(*this, store::index::create_edge_index, t, p, 0);
}
std::expected<void, GraphError> Graph::drop_edge_index(std::string_view t, std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, 0);
}

}  // namespace kavrodb::topology
