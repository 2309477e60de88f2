// The sparse-matrix form of an adjacency snapshot: four n x n GraphBLAS
// matrices over the snapshot's dense node numbering, and that numbering.
//
// A set is built whole from a snapshot by the full rebuilds and changed in
// place only by `apply_delta`, which the matrix sync runs under the write lock
// of the handle's `matrices`. Every matrix of a set that is published has no
// pending work, so any number of readers may use it under the read lock.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "topology/csr_snapshot.h"
#include "topology/graphblas_wrappers.h"
#include "value/hash_table.h"

namespace kavrodb::topology {

// (source node id, target node id).
using NodePair = std::pair<std::uint64_t, std::uint64_t>;

struct MatrixSet {
  GrbContext context;
  // A(i, j) = 1 when at least one edge leads from dense i to dense j.
  GrbMatrix adjacency;
  // The transpose of `adjacency`.
  GrbMatrix adjacency_t;
  // P(j, i) = sum over edges i -> j of 1 / outdeg(i) (FP32); exact only as of
  // the last full build.
  GrbMatrix transition;
  // W(i, j) = the smallest weight of the edges i -> j (FP64); exact only as of
  // the last full build.
  GrbMatrix weights;
  std::vector<std::uint64_t> node_ids;
  value::HashMap<std::uint64_t, std::uint32_t> index_of;
  std::uint64_t n = 0;
  // The commit of the snapshot the set was built from (`CsrSnapshot::commit`)
  // while the set still holds exactly its nodes and edges; 0 once
  // `apply_delta` has changed it.
  std::uint64_t commit = 0;

  // Builds the set of `snapshot`, first setting the library's process-wide
  // thread count from `thread_count` (0 or negative: automatic). Failures are
  // GraphError::GraphBlas naming the failing call ("GrB_init",
  // "GxB_Global_Option_set(GxB_NTHREADS)", "GrB_Matrix_new",
  // "GrB_Matrix_build", "GrB_Matrix_wait"); nothing is left allocated.
  static std::expected<MatrixSet, store::GraphError> build(
      const CsrSnapshot& snapshot, std::int32_t thread_count);

  // Appends unknown `added_nodes` to the numbering (growing all four
  // matrices), then sets the adjacency entries of `added_edges` and removes
  // those of `removed_edges` whose ends are both known. Only `adjacency` and
  // `adjacency_t` follow the edges. All four matrices are complete when it
  // returns successfully. A failure ("GrB_Matrix_resize",
  // "GrB_Matrix_setElement", "GrB_Matrix_removeElement", "GrB_Matrix_wait")
  // leaves the set partly updated: the caller must schedule a full rebuild.
  std::expected<void, store::GraphError> apply_delta(
      std::span<const std::uint64_t> added_nodes,
      std::span<const NodePair> added_edges,
      std::span<const NodePair> removed_edges);
};

}  // namespace kavrodb::topology
