// Connected components of the whole graph, as maps from node id to component
// id holding every node once (map order unspecified).
#pragma once

#include <cstdint>
#include <expected>

#include <absl/container/flat_hash_map.h>

#include "store/graph_error.h"
#include "topology/csr_snapshot.h"
#include "topology/read_txn.h"

namespace kavrodb::topology {

using NodeIdMap = absl::flat_hash_map<std::uint64_t, std::uint64_t>;

namespace algo {

// Components with edge direction ignored, by minimum-label propagation over
// the adjacency matrices of `read`'s commit (ReadTxn::with_matrices): a
// component's id is its smallest dense index, that is the position of its
// smallest node id among the commit's node ids. Errors: those of the refresh
// and the GraphBLAS calls.
std::expected<NodeIdMap, store::GraphError> weakly_connected_components(const ReadTxn& read);

}  // namespace algo

namespace analytics {

// Tarjan's components along edge direction over `csr`, numbered 0, 1, ... in
// the order they complete (a reverse topological order of the component
// graph). Works with an explicit stack, so path length is not bounded by the
// thread's stack. Cannot fail except by exhausted memory.
NodeIdMap strongly_connected_components(const CsrSnapshot& csr);

}  // namespace analytics
}  // namespace kavrodb::topology
