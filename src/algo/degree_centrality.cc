/*
 * Reads distinct-neighbour counts from a snapshot, either as an id-to-degree map for a given
 * snapshot or as a borrowed vector paired with the snapshot of a read.
 */
#include "algo/degree_centrality.h"

#include <vector>

#include "topology/alloc_guard.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;
using topology::catch_out_of_memory;

using store::GraphError;

namespace {
std::size_t which(DegreeDirection direction) { return static_cast<std::size_t>(direction); }
}  // namespace

NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction, std::size_t threads) {
  return NodeIdMap{csr.node_ids, csr.distinct_neighbours(which(direction), threads)};
}

std::expected<SnapshotDegrees, GraphError> degree_centrality(const ReadTxn& read, DegreeDirection direction) {
  return catch_out_of_memory([&]() -> std::expected<SnapshotDegrees, GraphError> {
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    // Binding a reference before the move below is sound: moving the shared pointer leaves the
    // snapshot, with the vector it keeps, in place.
    const std::vector<std::uint64_t>& degrees =
        (*csr)->distinct_neighbours(which(direction), read.thread_count());
    return SnapshotDegrees{std::move(*csr), &degrees};
  });
}

}  // namespace kavrodb::algo
