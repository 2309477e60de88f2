#include "graph/rebuild.h"

#include <condition_variable>
#include <cstdlib>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "store/node.h"
#include "topology/alloc_guard.h"
#include "topology/csr_build.h"
#include "value/thread_state.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::MatrixSet;
using topology::MatrixSlot;
using topology::NodePair;
using topology::build_csr_snapshot;
using topology::catch_out_of_memory;

using store::GraphError;

// Shared by the handle-side owner and the threads of one database.
struct RebuildWorkers {
  std::mutex lock;
  std::condition_variable idle;
  int live = 0;
  bool stop = false;
};

namespace {

// The parts of the handle a rebuild works on. The background thread holds
// its own copy of these references, never the whole handle.
struct RebuildParts {
  std::shared_ptr<store::GraphStore> store;
  std::shared_ptr<TopologySync> topology;
  std::shared_ptr<MatrixSlot> matrices;
  std::shared_ptr<std::atomic<std::int32_t>> thread_count;
};

RebuildParts parts_of(const Graph& graph) {
  return {graph.store, graph.topology, graph.matrices, graph.thread_count};
}

// ---------------------------------------------------------------------------
// Stopping background threads: per database when its last handle goes, and
// for all of them at process exit, so that no thread outlives what it uses.

// Process-wide registry of live threads. Never destroyed, so threads may
// still reach it while the process exits.
struct ProcessWorkers {
  std::mutex lock;
  std::condition_variable idle;
  int live = 0;
  bool stop = false;
  std::atomic<std::uint64_t> started{0};
};

ProcessWorkers& process_workers() {
  static ProcessWorkers* const workers = new ProcessWorkers();
  return *workers;
}

void stop_all_at_exit() {
  ProcessWorkers& all = process_workers();
  std::unique_lock guard(all.lock);
  all.stop = true;
  all.idle.wait(guard, [&] { return all.live == 0; });
}

// Lives in the handle's extension map, which the threads never hold: it is
// destroyed exactly when the last handle goes, and then stops and waits for
// the database's threads.
class RebuildOwner {
 public:
  explicit RebuildOwner(std::shared_ptr<RebuildWorkers> workers) : tracker_(std::move(workers)) {}
  RebuildOwner(const RebuildOwner&) = delete;
  RebuildOwner& operator=(const RebuildOwner&) = delete;
  ~RebuildOwner() {
    std::unique_lock guard(tracker_->lock);
    tracker_->stop = true;
    tracker_->idle.wait(guard, [&] { return tracker_->live == 0; });
  }
  const std::shared_ptr<RebuildWorkers>& tracker() const { return tracker_; }

 private:
  std::shared_ptr<RebuildWorkers> tracker_;
};

bool stop_requested(RebuildWorkers& tracker) {
  {
    std::lock_guard guard(tracker.lock);
    if (tracker.stop) return true;
  }
  ProcessWorkers& all = process_workers();
  std::lock_guard guard(all.lock);
  return all.stop;
}

// ---------------------------------------------------------------------------
// Freshness tests and publishing.

bool log_empty(TopologySync& t) {
  std::lock_guard guard(t.delta_lock);
  return t.delta.empty();
}

bool has_matrix_set(MatrixSlot& slot) {
  std::shared_lock guard(slot.lock);
  return slot.set != nullptr;
}

bool matrices_current(const RebuildParts& p) {
  return has_matrix_set(*p.matrices) &&
         p.topology->generation.load() == p.topology->matrices_generation.load() &&
         log_empty(*p.topology);
}

// A failed rebuild has already emptied the log: make the next sync rebuild
// instead of taking the old matrices for current.
void remember_failure(TopologySync& t) { DeltaLog::mark_full_rebuild(t); }

std::expected<std::shared_ptr<MatrixSet>, GraphError> build_set(const RebuildParts& p,
                                                                const CsrSnapshot& csr) {
  auto set = MatrixSet::build(csr, p.thread_count->load());
  if (!set) return std::unexpected(set.error());
  return std::make_shared<MatrixSet>(std::move(*set));
}

// Full rebuild with `rebuild_lock` held.
std::expected<void, GraphError> rebuild_locked(const RebuildParts& p) {
  TopologySync& t = *p.topology;
  const std::uint64_t g = t.generation.load();
  DeltaLog::clear(t);
  // No commit since the published snapshot was built: it is what a build
  // would give (after a large load the background pass has often just made it).
  std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> csr =
      t.csr_generation.load() == g ? t.snapshot() : build_csr_snapshot(*p.store, p.thread_count->load());
  if (!csr) {
    remember_failure(t);
    return std::unexpected(csr.error());
  }
  auto set = build_set(p, **csr);
  if (!set) {
    remember_failure(t);
    return std::unexpected(set.error());
  }
  std::shared_ptr<MatrixSet> old;
  {
    std::unique_lock guard(p.matrices->lock);
    old = std::exchange(p.matrices->set, std::move(*set));
    t.csr.store(std::move(*csr));
    t.csr_generation.store(g);
    t.matrices_generation.store(g);
    t.pending.store(0);
    t.in_flight.store(0);
    t.rebuild_running.store(false);
  }
  return {};  // the old set is freed here, outside the lock
}

// ---------------------------------------------------------------------------
// The background thread.

// Accounts for the pass that just ended; true when another pass must follow.
bool settle_counters(TopologySync& t) {
  const std::uint64_t i = t.in_flight.exchange(0);
  std::uint64_t before = t.pending.load();
  std::uint64_t after = 0;
  do {
    after = before >= i ? before - i : 0;
  } while (!t.pending.compare_exchange_weak(before, after));
  if (after < t.rebuild_threshold()) {
    t.rebuild_running.store(false);
    return false;
  }
  t.in_flight.store(after);
  return true;
}

void give_up(TopologySync& t) {
  t.in_flight.store(0);
  t.rebuild_running.store(false);
}

// Runs one pass with `rebuild_lock` held; true when another pass follows.
bool background_pass(const RebuildParts& p) {
  TopologySync& t = *p.topology;
  const std::uint64_t g = t.generation.load();
  // A synchronous rebuild may have run while this thread waited for the lock.
  if (t.csr_generation.load() == g && (!has_matrix_set(*p.matrices) || t.matrices_generation.load() == g))
    return settle_counters(t);
  DeltaLog::clear(t);
  auto csr = build_csr_snapshot(*p.store, p.thread_count->load());
  if (!csr) {
    remember_failure(t);
    give_up(t);
    return false;
  }
  if (!has_matrix_set(*p.matrices)) {
    // Matrices come into being only through a synchronous rebuild.
    t.csr.store(std::move(*csr));
    t.csr_generation.store(g);
    return settle_counters(t);
  }
  auto set = build_set(p, **csr);
  if (!set) {
    remember_failure(t);
    give_up(t);
    return false;
  }
  std::shared_ptr<MatrixSet> old;
  std::unique_lock guard(p.matrices->lock);
  old = std::exchange(p.matrices->set, std::move(*set));
  t.csr.store(std::move(*csr));
  t.csr_generation.store(g);
  t.matrices_generation.store(g);
  const bool more = settle_counters(t);
  guard.unlock();
  return more;
}

// Runs passes until none is needed or a stop is asked for; true when they
// ended, false when memory ran out.
bool run_passes(const RebuildParts& parts, RebuildWorkers& tracker) {
  TopologySync& t = *parts.topology;
  try {
    for (bool more = true; more;) {
      if (stop_requested(tracker)) {
        give_up(t);
        break;
      }
      std::lock_guard rebuild(t.rebuild_lock);
      // Waiting for the lock may have taken a whole other rebuild.
      if (stop_requested(tracker)) {
        give_up(t);
        break;
      }
      more = background_pass(parts);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void rebuild_worker(RebuildParts parts, std::shared_ptr<RebuildWorkers> tracker) {
  TopologySync& t = *parts.topology;
  // Nothing may be thrown on this thread before it is set up.
  if (!value::prepare_thread() || !run_passes(parts, *tracker)) {
    // Out of memory: the work stays pending for the next write.
    remember_failure(t);
    give_up(t);
  }
  // Drop every reference before saying goodbye: a waiting owner may reopen
  // the directory right after.
  parts = {};
  {
    std::lock_guard guard(tracker->lock);
    --tracker->live;
  }
  tracker->idle.notify_all();
  tracker.reset();
  ProcessWorkers& all = process_workers();
  {
    std::lock_guard guard(all.lock);
    --all.live;
  }
  all.idle.notify_all();
}

}  // namespace

bool launch_background_rebuild(const Graph& graph) {
  static const bool at_exit_registered = std::atexit(stop_all_at_exit) == 0;
  (void)at_exit_registered;
  // Runs under the write lock: it takes no lock but its own.
  std::shared_ptr<RebuildWorkers> tracker = graph.topology->workers;
  if (tracker == nullptr) return false;
  ProcessWorkers& all = process_workers();
  {
    std::lock_guard guard(all.lock);
    if (all.stop) return false;
    ++all.live;
  }
  {
    std::lock_guard guard(tracker->lock);
    ++tracker->live;
  }
  try {
    std::thread(rebuild_worker, parts_of(graph), tracker).detach();
  } catch (const std::exception&) {  // no thread (system_error) or no memory
    {
      std::lock_guard guard(tracker->lock);
      --tracker->live;
    }
    tracker->idle.notify_all();
    {
      std::lock_guard guard(all.lock);
      --all.live;
    }
    all.idle.notify_all();
    return false;
  }
  all.started.fetch_add(1);
  return true;
}

void attach_background_rebuild(Graph& graph) {
  graph.topology->workers = std::make_shared<RebuildWorkers>();
  graph.extensions->set(std::make_shared<RebuildOwner>(graph.topology->workers));
}

std::uint64_t background_rebuilds_started() { return process_workers().started.load(); }

bool background_rebuilds_stopping(const TopologySync& topology) {
  if (!topology.workers) return false;
  std::lock_guard guard(topology.workers->lock);
  return topology.workers->stop;
}

std::expected<void, GraphError> refresh_csr(const Graph& graph) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    TopologySync& t = *graph.topology;
    if (t.generation.load() == t.csr_generation.load()) return {};
    std::lock_guard rebuild(t.rebuild_lock);
    if (t.generation.load() == t.csr_generation.load()) return {};
    const std::uint64_t g = t.generation.load();
    auto csr = build_csr_snapshot(*graph.store, graph.thread_count->load());
    if (!csr) return std::unexpected(csr.error());
    std::unique_lock guard(graph.matrices->lock);
    t.csr.store(std::move(*csr));
    t.csr_generation.store(g);
    return {};
  });
}

std::expected<void, GraphError> set_thread_count(const Graph& graph, std::int32_t n) {
  graph.thread_count->store(n);
  bool has_set = false;
  {
    std::shared_lock read(graph.matrices->lock);
    has_set = graph.matrices->set != nullptr;
  }
  if (!has_set) return {};
  auto ok = topology::matrices::apply_thread_count(n);
  if (!ok) return std::unexpected(topology::grb::error_to_graph_error(ok.error()));
  return {};
}

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> current_snapshot(const Graph& graph) {
  if (auto ok = refresh_csr(graph); !ok) return std::unexpected(ok.error());
  return graph.topology->snapshot();
}

std::expected<void, GraphError> rebuild_topology(const Graph& graph) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    return rebuild_locked(parts_of(graph));
  }, [&] { DeltaLog::mark_full_rebuild(*graph.topology); });
}

std::expected<void, GraphError> rebuild_topology_now(const Graph& graph) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    std::lock_guard rebuild(graph.topology->rebuild_lock);
    return rebuild_locked(parts_of(graph));
  }, [&] { DeltaLog::mark_full_rebuild(*graph.topology); });
}

std::expected<void, GraphError> ensure_topology_fresh(const Graph& graph) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    const RebuildParts p = parts_of(graph);
    if (matrices_current(p)) return {};
    std::lock_guard rebuild(p.topology->rebuild_lock);
    if (matrices_current(p)) return {};
    return rebuild_locked(p);
  }, [&] { DeltaLog::mark_full_rebuild(*graph.topology); });
}

namespace {

// Keeps the removals whose pair no stored edge connects any more.
std::expected<std::vector<NodePair>, GraphError> confirmed_removals(
    const store::GraphStore& store, const std::vector<NodePair>& removed) {
  std::vector<NodePair> kept;
  if (removed.empty()) return kept;
  auto txn = store.read_txn();
  if (!txn) return std::unexpected(txn.error());
  for (const NodePair& pair : removed) {
    auto entries = store::node::read_adjacency(store, *txn, pair.first, true);
    if (!entries) return std::unexpected(entries.error());
    bool still_linked = false;
    for (const store::AdjEntry& e : *entries) still_linked |= e.neighbour == pair.second;
    if (!still_linked) kept.push_back(pair);
  }
  return kept;
}

}  // namespace

std::expected<void, GraphError> sync_matrices(const Graph& graph) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    const RebuildParts p = parts_of(graph);
    TopologySync& t = *p.topology;
    if (has_matrix_set(*p.matrices) && log_empty(t)) return {};

    std::lock_guard rebuild(t.rebuild_lock);
    bool full = !has_matrix_set(*p.matrices);
    if (!full) {
      std::lock_guard guard(t.delta_lock);
      if (t.delta.empty()) return {};
      full = t.delta.full_rebuild;
    }
    if (full) return rebuild_locked(p);

    std::unique_lock write(p.matrices->lock);
    DeltaLog taken;
    {
      std::lock_guard guard(t.delta_lock);
      taken = std::exchange(t.delta, DeltaLog());
    }
    if (taken.full_rebuild) {
      write.unlock();
      return rebuild_locked(p);
    }
    if (taken.empty()) return {};
    // Additions go first and removals last; the store check keeps a pair that
    // was removed and linked again.
    auto kept = confirmed_removals(*p.store, taken.removed_edges);
    if (!kept) {
      remember_failure(t);
      return std::unexpected(kept.error());
    }
    if (auto ok = p.matrices->set->apply_delta(taken.added_nodes, taken.added_edges, *kept); !ok) {
      remember_failure(t);
      return ok;
    }
    return {};
  }, [&] { DeltaLog::mark_full_rebuild(*graph.topology); });
}

std::expected<MatrixReadView, GraphError> read_matrices(const Graph& graph, MatrixNeed need) {
  auto fresh = need == MatrixNeed::All ? ensure_topology_fresh(graph) : sync_matrices(graph);
  if (!fresh) return std::unexpected(fresh.error());
  std::shared_lock guard(graph.matrices->lock);
  std::shared_ptr<MatrixSet> set = graph.matrices->set;
  if (set == nullptr) {
    // A set is never removed once built; this only guards the invariant.
    return std::unexpected(GraphError::graphblas("matrix set missing after rebuild"));
  }
  return MatrixReadView(graph.matrices, std::move(guard), std::move(set), graph.topology->snapshot());
}

}  // namespace kavrodb::graph
