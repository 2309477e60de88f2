// PageRank by a fixed number of power iterations in single precision over the
// transition matrix, without redistributing the rank of nodes that have no
// outgoing edge.
#pragma once

#include <cstdint>
#include <expected>

#include <absl/container/flat_hash_map.h>

#include "store/graph_error.h"
#include "topology/graph.h"

namespace kavrodb::topology::analytics {

using ScoreMap = absl::flat_hash_map<std::uint64_t, float>;

// Brings the whole matrix set up to date, then, under its read lock: every
// rank starts at 1/n; each iteration gives node j the teleport (1 - d)/n plus
// d times the sum of r[i]/outdeg(i) over its in-edges i -> j. The damping is
// used as given (no range check). Scores are keyed by the set's own node ids.
// Errors: those of the refresh and the GraphBLAS calls.
std::expected<ScoreMap, store::GraphError> pagerank(const Graph& graph, std::uint32_t iterations, float damping);

// The iterations alone, under the read lock of `matrices` and without any
// refresh, on whatever set is there (CorruptStorage "matrices not
// initialized" when none). Scores are keyed by that set's node ids, whatever
// snapshot is published meanwhile.
std::expected<ScoreMap, store::GraphError> pagerank_run(const Graph& graph, std::uint32_t iterations, float damping);

}  // namespace kavrodb::topology::analytics
