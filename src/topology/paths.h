// Point-to-point path searches along edge direction over a matrix set and the
// snapshot of the same numbering: the fewest edges (breadth-first) and the
// least total weight (a heap search when no weight is negative, else
// Bellman-Ford style relaxation over the weight matrix), each path rebuilt by
// walking back over the stored incoming adjacency.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "topology/graph.h"

namespace kavrodb::topology::paths {

using Path = std::vector<std::uint64_t>;  // node ids, source first

// A path with the fewest edges from `source` to `target`, or none (unknown
// ids, unreachable target, or a walk back that finds no predecessor because
// the store changed). source = target gives [source] for any id. Runs under
// Graph::with_topology_snapshot. Errors: those and the store reads.
std::expected<std::optional<Path>, store::GraphError> shortest_path(const Graph& graph, std::uint64_t source,
                                                                    std::uint64_t target);

// A path of least total weight and that total, or none as above. Edge weights
// are the first of "weight", "cost", "capacity", "cap" present (a non-number
// weighs 1.0; no key weighs 1.0). source = target gives ([source], 0.0).
// When the n-th relaxation still changes a distance (a negative cycle
// reachable from the source) it fails with InvalidArgument "negative cycle
// reachable from node {source}". The walk back goes depth-first over the
// qualifying incoming entries in stored order, never through a node twice.
// Runs under Graph::with_topology_snapshot. Errors: those, GraphBLAS, store
// reads and property decoding.
std::expected<std::optional<std::pair<Path, double>>, store::GraphError> dijkstra(const Graph& graph,
                                                                                  std::uint64_t source,
                                                                                  std::uint64_t target);

}  // namespace kavrodb::topology::paths
