// Keeping the adjacency snapshot and the matrix set in step with the store:
// the background rebuild started by `Graph::note_writes`, the synchronous
// rebuilds, and the freshness entries that readers call before they read.
//
// Readers of the snapshot alone call `refresh_csr` and then load
// `topology->snapshot()`, keeping that reference for the whole call. Readers
// of the matrices take a `MatrixReadView` (or call `ensure_topology_fresh` /
// `sync_matrices` and only then take the read lock of `matrices`).
//
// Lock order: `rebuild_lock`, then the `matrices` lock, then the delta-log
// mutex. A thread holding the read lock of `matrices` must call none of the
// functions here: they may take its write lock.
//
// A failed rebuild or sync leaves the published snapshot and matrix set as they
// were and marks the delta log for a full rebuild, so no later reader takes the
// old matrices for current.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "graph/graph.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"
#include "topology/matrix_set.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::MatrixSet;
using topology::MatrixSlot;

// Makes the published snapshot current (rebuilding it from the store when a
// write committed since it was built). The matrices, the log and the pending
// counters are left alone. Errors: those of the snapshot build.
std::expected<void, store::GraphError> refresh_csr(const Graph& graph);

// `refresh_csr`, then the published snapshot; the reference stays valid for
// as long as the caller keeps it, whatever is published meanwhile.
std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError> current_snapshot(const Graph& graph);

// Makes the matrix set exist and be current (all four matrices exact), by a
// full rebuild when anything changed since the last full rebuild.
std::expected<void, store::GraphError> ensure_topology_fresh(const Graph& graph);

// Brings the adjacency matrices up to date: a full rebuild when no set exists
// or the log asks for one, else the logged changes are applied in place
// (`transition` and `weights` then stay as of the last full rebuild). After
// success a set exists and the log is empty.
std::expected<void, store::GraphError> sync_matrices(const Graph& graph);

// Full rebuild of snapshot and matrix set; clears the pending counters and
// the running flag. A snapshot already published for the current generation
// (by a background pass that just ended) is taken as it is rather than built
// again; the matrix set is always built. The caller holds
// `topology->rebuild_lock`.
std::expected<void, store::GraphError> rebuild_topology(const Graph& graph);

// Takes `rebuild_lock` and runs `rebuild_topology` (used after bulk loads).
std::expected<void, store::GraphError> rebuild_topology_now(const Graph& graph);

// Stores `n` as the handle's thread count (0 or less: automatic). When the
// matrix set exists the sparse-matrix library follows at once (its option is
// process-wide: every database open in the process); otherwise the next build
// applies the stored count. Takes the read lock of `matrices` only to see
// whether the set exists. Error: the library's refusal, the count stored all
// the same.
std::expected<void, store::GraphError> set_thread_count(const Graph& graph, std::int32_t n);

// Starts the detached background rebuild for `graph` (called by
// `Graph::note_writes` after it won `rebuild_running` and set `in_flight`).
// The thread holds its own references to the store, the topology state, the
// matrices and the thread count, never the write lock, and runs passes while
// the pending writes stay at or above the rebuild threshold. A pass that finds
// the published pair already current (a synchronous rebuild ran meanwhile)
// builds nothing. When the last handle of the database goes,
// it is asked to stop between passes and waited for; so is every running one
// at process exit. Returns false when the thread could not be started.
bool launch_background_rebuild(const Graph& graph);

// Prepares the stopping of background rebuilds for a new handle (called once
// by Graph::create): when the handle's last copy goes, running threads are
// asked to stop between passes and waited for.
void attach_background_rebuild(Graph& graph);

// Number of background rebuild threads started in this process (for tests
// and diagnostics).
std::uint64_t background_rebuilds_started();

// Whether the background rebuilds of the database `topology` belongs to were
// asked to stop (its last handle went). For tests and diagnostics.
bool background_rebuilds_stopping(const TopologySync& topology);

// Which matrices a reader needs current.
enum class MatrixNeed {
  Adjacency,  // `adjacency`, `adjacency_t` and the numbering: sync_matrices
  All,        // also `transition` and `weights`: ensure_topology_fresh
};

// A matrix set brought up to date, held under the read lock of `matrices`
// together with the snapshot published with it. Hold it only as long as the
// computation; the thread holding it must not refresh or rebuild.
class MatrixReadView {
 public:
  const MatrixSet& set() const { return *set_; }
  // The published snapshot as loaded under the read lock. After a full
  // rebuild its numbering equals the set's; after incremental updates the set
  // may hold more nodes.
  const CsrSnapshot& snapshot() const { return *csr_; }

 private:
  friend std::expected<MatrixReadView, store::GraphError> read_matrices(const Graph&, MatrixNeed);
  MatrixReadView(std::shared_ptr<MatrixSlot> slot, std::shared_lock<std::shared_mutex> lock,
                 std::shared_ptr<MatrixSet> set, std::shared_ptr<const CsrSnapshot> csr)
      : slot_(std::move(slot)), lock_(std::move(lock)), set_(std::move(set)), csr_(std::move(csr)) {}
  std::shared_ptr<MatrixSlot> slot_;  // keeps the locked mutex alive
  std::shared_lock<std::shared_mutex> lock_;
  std::shared_ptr<MatrixSet> set_;
  std::shared_ptr<const CsrSnapshot> csr_;
};

// Brings the matrices up to date as `need` says, then takes the read lock.
std::expected<MatrixReadView, store::GraphError> read_matrices(const Graph& graph, MatrixNeed need);

}  // namespace kavrodb::graph
