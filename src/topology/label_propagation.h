// Community detection by synchronous label propagation over the stored
// adjacency, edge direction ignored.
#pragma once

#include <cstdint>
#include <expected>

#include "store/graph_error.h"
#include "topology/components.h"
#include "topology/graph.h"

namespace kavrodb::topology::analytics {

// Node id -> community id for every node of the current topology. Every node
// starts in the community named by its own id; each iteration gives every
// node the most frequent label among its relationships in both directions as
// of the previous iteration (each relationship counting once per end, so a
// self-loop counts twice; ties to the smaller label); a node without
// relationships keeps its label. Stops after an iteration that changes
// nothing or after `max_iterations`. Runs under Graph::with_topology_snapshot
// over the snapshot, so the whole run sees one committed state.
// Errors: those of the refresh and rebuild.
std::expected<NodeIdMap, store::GraphError> label_propagation(const Graph& graph, std::uint64_t max_iterations);

// The propagation itself, over one snapshot.
NodeIdMap label_propagation_run(const CsrSnapshot& csr, std::uint64_t max_iterations);

}  // namespace kavrodb::topology::analytics
