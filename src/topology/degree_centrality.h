// The degree of every node over the adjacency matrices: distinct neighbours
// per direction (parallel relationships count once).
#pragma once

#include <cstdint>
#include <expected>

#include "store/graph_error.h"
#include "topology/components.h"
#include "topology/graph.h"

namespace kavrodb::topology::analytics {

enum class DegreeDirection : std::uint8_t { In = 0, Out = 1, Both = 2 };

// Node id -> degree for every node of the brought-up-to-date matrix set: the
// number of distinct targets (Out), distinct sources (In) or their sum
// (Both). Errors: those of the sync and the GraphBLAS calls.
std::expected<NodeIdMap, store::GraphError> degree_centrality(const Graph& graph, DegreeDirection direction);

}  // namespace kavrodb::topology::analytics
