// PageRank by a fixed number of power iterations in single precision over the
// transition matrix, without redistributing the rank of nodes that have no
// outgoing edge.
#pragma once

#include <cstdint>
#include <expected>


#include "algo/components.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"

namespace kavrodb::algo {

using graph::ReadTxn;

using ScoreMap = PerNode<float>;

// Over the matrices of `read`'s commit (ReadTxn::with_matrices): every rank
// starts at 1/n; each iteration gives node j the teleport (1 - d)/n plus d
// times the sum of r[i]/outdeg(i) over its in-edges i -> j. The damping is
// used as given (no range check). Scores are keyed by node id. Errors: those
// of the refresh and the GraphBLAS calls.
std::expected<ScoreMap, store::GraphError> pagerank(const ReadTxn& read, std::uint32_t iterations,
                                                    float damping);

}  // namespace kavrodb::algo
