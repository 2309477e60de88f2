// Community detection by synchronous label propagation over the adjacency
// snapshot, edge direction ignored.
#pragma once

#include <cstdint>
#include <expected>

#include "algo/components.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;

// Node id -> community id for every node of the current topology. Every node
// starts in the community named by its own id; each iteration gives every
// node the most frequent label among its relationships in both directions as
// of the previous iteration (each relationship counting once per end, so a
// self-loop counts twice; ties to the smaller label); a node without
// relationships keeps its label. Stops after an iteration that changes
// nothing or after `max_iterations`. Runs over the snapshot of `read`'s
// commit (ReadTxn::snapshot). Errors: those of the refresh or build.
std::expected<NodeIdMap, store::GraphError> label_propagation(const ReadTxn& read,
                                                              std::uint64_t max_iterations);

// The propagation itself, over one snapshot, on up to `threads` threads (the
// answer does not depend on them).
NodeIdMap label_propagation_run(const CsrSnapshot& csr, std::uint64_t max_iterations,
                                std::size_t threads = 1);

}  // namespace kavrodb::algo
