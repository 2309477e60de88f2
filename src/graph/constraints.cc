/*
 * Declares and drops unique, required and plain property indexes, each in one write transaction of
 * its own. The public methods only choose a store function and an index kind and hand them to run
 * with the caller's two names. run takes the handle's write lock, opens the transaction, applies
 * the function and commits, so locking and error handling live in one place.
 */
#include <mutex>

#include "graph/graph.h"
#include "store/index_definitions.h"

namespace kavrodb::graph {
namespace {

using store::GraphError;
using enum store::index::IndexKind;
using IndexOp = std::expected<void, GraphError> (*)(const store::GraphStore&, store::LmdbWriteTxn&,
                                                    std::string_view, std::string_view,
                                                    store::index::IndexKind);

// The store functions passed as op share one signature, which lets a plain function pointer select
// among them. The meaning of scope follows from op: a node label for the node functions, a
// relationship type for the edge functions.
std::expected<void, GraphError> run(const Graph& g, IndexOp op, std::string_view scope,
                                    std::string_view property, store::index::IndexKind kind) {
  // Declared before txn and therefore destroyed after it: on an early return the transaction is
  // aborted while the lock is still held.
  std::lock_guard guard(*g.write_lock);
  auto txn = g.store->write_txn();
  // Nothing has been written yet, so there is nothing to undo.
  if (!txn) return std::unexpected(txn.error());
  if (auto r = op(*g.store, *txn, scope, property, kind); !r) return r;  // dropping `txn` aborts it
  // A failed commit is returned like any other error, so success is reported only once the change
  // is committed.
  return txn->commit();
}

}  // namespace

std::expected<void, GraphError> Graph::create_node_unique_constraint(std::string_view l,
                                                                     std::string_view p) const {
  return run(*this, store::index::create_node_index, l, p, Unique);
}
std::expected<void, GraphError> Graph::create_node_required_constraint(std::string_view l,
                                                                       std::string_view p) const {
  return run(*this, store::index::create_node_index, l, p, Required);
}
std::expected<void, GraphError> Graph::drop_node_unique_constraint(std::string_view l,
                                                                   std::string_view p) const {
  // A drop passes the kind as well, telling the store which declaration on the label and property
  // is meant.
  return run(*this, store::index::drop_node_index, l, p, Unique);
}
std::expected<void, GraphError> Graph::drop_node_required_constraint(std::string_view l,
                                                                     std::string_view p) const {
  return run(*this, store::index::drop_node_index, l, p, Required);
}
std::expected<void, GraphError> Graph::create_edge_unique_constraint(std::string_view t,
                                                                     std::string_view p) const {
  // The relationship type takes the scope position that a label has in the node methods.
  return run(*this, store::index::create_edge_index, t, p, Unique);
}
std::expected<void, GraphError> Graph::create_edge_required_constraint(std::string_view t,
                                                                       std::string_view p) const {
  return run(*this, store::index::create_edge_index, t, p, Required);
}
std::expected<void, GraphError> Graph::drop_edge_unique_constraint(std::string_view t,
                                                                   std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, Unique);
}
std::expected<void, GraphError> Graph::drop_edge_required_constraint(std::string_view t,
                                                                     std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, Required);
}

std::expected<void, GraphError> Graph::create_edge_index(std::string_view t, std::string_view p) const {
  // Uses the same store function as the edge constraints, with Plain as the only difference. The
  // qualification is needed because the bare name would find this member function instead.
  return run(*this, store::index::create_edge_index, t, p, Plain);
}
std::expected<void, GraphError> Graph::drop_edge_index(std::string_view t, std::string_view p) const {
  return run(*this, store::index::drop_edge_index, t, p, Plain);
}

}  // namespace kavrodb::graph
