// Point-to-point path searches along edge direction over the adjacency
// snapshot of a read transaction's commit: the fewest edges (breadth-first)
// and the least total weight (a heap search when no weight is negative, else
// Bellman-Ford style relaxation over the weight matrix), each path rebuilt by
// walking back over the stored incoming adjacency of the same commit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "graph/read_txn.h"
#include "store/graph_error.h"

namespace kavrodb::algo {

using graph::ReadTxn;

using Path = std::vector<std::uint64_t>;  // node ids, source first

// A path with the fewest edges from `source` to `target`, or none (unknown
// ids or unreachable target), as of `read`'s commit: the one a breadth-first
// search from the source gives when the path is rebuilt by walking back from
// the target, each step over the first incoming entry in stored order whose
// source is one level nearer the source. Found by a search from both ends
// over the commit's snapshot, touching about the nodes within the two search
// radii rather than the whole graph. source = target gives [source] for any
// id. Errors: those of the snapshot refresh or build.
std::expected<std::optional<Path>, store::GraphError> shortest_path(const ReadTxn& read, std::uint64_t source,
                                                                    std::uint64_t target);

// A path of least total weight and that total, or none as above. Edge weights
// are the first of "weight", "cost", "capacity", "cap" present (a non-number
// weighs 1.0; no key weighs 1.0). source = target gives ([source], 0.0).
// When the n-th relaxation still changes a distance (a negative cycle
// reachable from the source) it fails with InvalidArgument "negative cycle
// reachable from node {source}". The walk back goes depth-first over the
// qualifying incoming entries in stored order, never through a node twice.
// Reads `read`'s commit: its snapshot, and its matrices only for the
// relaxation. Errors: those of the refresh and builds, GraphBLAS, store
// reads and property decoding.
std::expected<std::optional<std::pair<Path, double>>, store::GraphError> dijkstra(const ReadTxn& read,
                                                                                  std::uint64_t source,
                                                                                  std::uint64_t target);

}  // namespace kavrodb::algo
