// Reads of whole entities for the property columns: the scan of every node and
// the direct read of a batch of nodes, each in one read-only transaction of its
// own.
#pragma once

#include <expected>
#include <span>

#include "columns/column_store.h"
#include "store/graph_error.h"
#include "store/ids.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// Every (node id, property map) pair of the "nodes" database in ascending id
// order. Fails with the first storage or decode error; nothing is returned then.
std::expected<EntityProps, store::GraphError> scan_nodes(const store::GraphStore& store);

// Every (edge id, property map) pair of the "edges" database, ascending.
std::expected<EntityProps, store::GraphError> scan_edges(const store::GraphStore& store);

// The property maps of the given node ids, aligned with them (none where no
// node has the id; repeats read again). One read-only transaction, begun also
// for an empty list. The first failure ends the call.
std::expected<FetchedBatch, store::GraphError> fetch_node_properties(const store::GraphStore& store,
                                                                     std::span<const store::NodeId> ids);

// The same for edge ids (their property maps only).
std::expected<FetchedBatch, store::GraphError> fetch_edge_properties(const store::GraphStore& store,
                                                                     std::span<const store::EdgeId> ids);

}  // namespace kavrodb::columns
