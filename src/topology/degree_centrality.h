// The degree of every node: distinct neighbours per direction (parallel
// relationships count once).
#pragma once

#include <cstdint>
#include <expected>

#include "store/graph_error.h"
#include "topology/components.h"
#include "topology/csr_snapshot.h"
#include "topology/read_txn.h"

namespace kavrodb::topology::analytics {

enum class DegreeDirection : std::uint8_t { In = 0, Out = 1, Both = 2 };

// Node id -> degree for every node of `csr`: the number of distinct targets
// (Out), distinct sources (In) or their sum (Both); a self-loop is its own
// target and source. Large graphs are counted on up to `threads` threads.
// Cannot fail except by exhausted memory.
NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction, std::size_t threads = 1);

// The same over the snapshot of `read`'s commit, on the database's thread
// count. Errors: those of the snapshot refresh or build.
std::expected<NodeIdMap, store::GraphError> degree_centrality(const ReadTxn& read, DegreeDirection direction);

}  // namespace kavrodb::topology::analytics
