// Exact unweighted betweenness and harmonic centrality along edge direction,
// one breadth-first search per source over the adjacency snapshot.
#pragma once

#include <cstdint>
#include <expected>


#include "algo/components.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;

using CentralityMap = PerNode<double>;

// Node id -> the sum over ordered pairs (s, t), s != v != t, of the share of
// shortest s-to-t paths through v (Brandes), unnormalised. Parallel edges and
// self-loops change nothing. Path counts are doubles: exact below 2^53, never
// wrapping above. The sources are shared out over `threads` threads; the
// sums per node then add the threads' shares in a fixed order, so a result
// may move in its last bits with the thread count only.
std::expected<CentralityMap, store::GraphError> betweenness_centrality(const CsrSnapshot& csr,
                                                                      std::size_t threads = 1);

// Node id -> the sum of 1/d(s, t) over the nodes t reachable from s, d the
// number of edges of a shortest path. The result does not depend on
// `threads`.
std::expected<CentralityMap, store::GraphError> harmonic_centrality(const CsrSnapshot& csr,
                                                                    std::size_t threads = 1);

}  // namespace kavrodb::algo
