// Community detection by synchronous label propagation over the stored
// adjacency, edge direction ignored.
#pragma once

#include <cstdint>
#include <expected>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "topology/components.h"
#include "topology/graph.h"

namespace kavrodb::topology::analytics {

// Node id -> community id for every node stored when the run starts. Every
// node starts in the community named by its own id; each iteration gives
// every node the most frequent label among its adjacency entries (outgoing
// then incoming, each entry counting once; ties to the smaller label) as of
// the previous iteration. Stops after an iteration that changes nothing or
// after `max_iterations`. Runs under Graph::with_topology_snapshot; each node's
// adjacency is read in a read transaction of its own.
// Errors: those of the refresh and rebuild and of the store reads.
std::expected<NodeIdMap, store::GraphError> label_propagation(const Graph& graph, std::uint64_t max_iterations);

// The propagation itself, over the store.
std::expected<NodeIdMap, store::GraphError> label_propagation_run(const store::GraphStore& store,
                                                                  std::uint64_t max_iterations);

}  // namespace kavrodb::topology::analytics
