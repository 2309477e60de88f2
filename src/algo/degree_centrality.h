// The degree of every node: distinct neighbours per direction (parallel
// relationships count once).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "algo/components.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;

enum class DegreeDirection : std::uint8_t { In = 0, Out = 1, Both = 2 };

// Node id -> degree for every node of `csr`: the number of distinct targets
// (Out), distinct sources (In) or their sum (Both); a self-loop is its own
// target and source. Large graphs are counted on up to `threads` threads,
// once per snapshot (see CsrSnapshot::distinct_neighbours). Cannot fail
// except by exhausted memory.
NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction, std::size_t threads = 1);

// The snapshot of `read`'s commit and the degrees of its nodes by dense index
// (`csr->node_ids` gives their ids), counted on the database's thread count.
// `degrees` is kept with the snapshot and lives as long as it does.
struct SnapshotDegrees {
  std::shared_ptr<const CsrSnapshot> csr;
  const std::vector<std::uint64_t>* degrees = nullptr;
};
// Errors: those of the snapshot refresh or build; exhausted memory as a
// storage error.
std::expected<SnapshotDegrees, store::GraphError> degree_centrality(const ReadTxn& read,
                                                                    DegreeDirection direction);

}  // namespace kavrodb::algo
