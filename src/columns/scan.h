// Reads of whole entities for the property columns: the scan of every node and
// the direct read of a batch of nodes, in the caller's transaction or in one
// read-only transaction of their own.
#pragma once

#include <expected>
#include <span>

#include "columns/column_store.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// Every (node id, property map) pair of the "nodes" database in ascending id
// order. Fails with the first storage or decode error; nothing is returned then.
std::expected<EntityProps, store::GraphError> scan_nodes(const store::GraphStore& store);
std::expected<EntityProps, store::GraphError> scan_nodes(const store::GraphStore& store,
                                                         const store::LmdbTxn& txn);

// Every (edge id, property map) pair of the "edges" database, ascending.
std::expected<EntityProps, store::GraphError> scan_edges(const store::GraphStore& store);
std::expected<EntityProps, store::GraphError> scan_edges(const store::GraphStore& store,
                                                         const store::LmdbTxn& txn);

// The property maps of the given node ids, aligned with them (none where no
// node has the id; repeats read again). One read-only transaction, begun also
// for an empty list. The first failure ends the call.
std::expected<FetchedBatch, store::GraphError> fetch_node_properties(const store::GraphStore& store,
                                                                     std::span<const store::NodeId> ids);
std::expected<FetchedBatch, store::GraphError> fetch_node_properties(const store::GraphStore& store,
                                                                     const store::LmdbTxn& txn,
                                                                     std::span<const store::NodeId> ids);

// The same for edge ids (their property maps only).
std::expected<FetchedBatch, store::GraphError> fetch_edge_properties(const store::GraphStore& store,
                                                                     const store::LmdbTxn& txn,
                                                                     std::span<const store::EdgeId> ids);

}  // namespace kavrodb::columns
