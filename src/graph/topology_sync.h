// The topology state of the handle: the published adjacency snapshot and the
// write accounting that tells when it and the matrices are stale. Commits raise
// `generation`, append to the delta log and count pending writes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "graph/delta_log.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;

struct RebuildWorkers;  // graph/rebuild.cc

struct TopologySync {
  std::atomic<std::shared_ptr<const CsrSnapshot>> csr{CsrSnapshot::empty()};  // published snapshot
  std::atomic<std::uint64_t> pending{0};    // committed writes not yet accounted for by a rebuild
  std::atomic<std::uint64_t> in_flight{0};  // share of `pending` the running rebuild subtracts
  std::mutex delta_lock;                    // guards `delta`
  DeltaLog delta;
  std::atomic<std::uint64_t> generation{1};  // raised by every commit's write count
  std::atomic<std::uint64_t> csr_generation{0};
  std::atomic<std::uint64_t> matrices_generation{0};
  std::atomic<bool> rebuild_running{false};
  // The LMDB transaction id of the latest commit that adds or removes nodes or
  // edges, set before that commit (so a reader that sees the commit sees this
  // too); never lowered. A snapshot built at commit B serves a reader at
  // commit T exactly when this is at most min(B, T) (see snapshot_serves).
  std::atomic<std::uint64_t> last_topology_commit{0};
  // The same for the latest commit that adds or removes nodes or edges or
  // changes a relationship's properties, and with them the weights a
  // snapshot holds.
  std::atomic<std::uint64_t> last_weight_commit{0};
  // The same for the latest commit that adds or removes nodes or adds or
  // removes a label of a node, and with them the nodes a label holds.
  std::atomic<std::uint64_t> last_label_commit{0};
  std::mutex rebuild_lock;  // held for the whole of every rebuild; not re-entrant
  // The background rebuild threads of this database, so that the last handle
  // can stop and wait for them; set once by Graph::create.
  std::shared_ptr<RebuildWorkers> workers;

  // Loads the published snapshot without locking.
  std::shared_ptr<const CsrSnapshot> snapshot() const { return csr.load(); }

  // Pending writes that start a background rebuild (and keep it going for
  // another pass): 1000, or an eighth of the nodes and edges of the published
  // snapshot when that is more. A rebuild reads the whole graph, so a fixed
  // count would make the rebuilds' share of a steady load grow with the graph;
  // this way it stays in proportion to the writes. Readers never wait for it:
  // they judge the snapshot by `snapshot_serves` and refresh or read the store.
  std::uint64_t rebuild_threshold() const {
    const std::shared_ptr<const CsrSnapshot> s = snapshot();
    return std::max<std::uint64_t>(1000, (s->node_count() + s->edge_count()) / 8);
  }

  // Whether `s` holds exactly the nodes and edges of commit `commit`: it was
  // built at that commit, or at another one with no commit between the two
  // adding or removing nodes or edges. Load `s` before calling: a snapshot
  // published after a change was announced is then judged against it.
  bool snapshot_serves(const CsrSnapshot& s, std::uint64_t commit) const {
    if (s.commit == 0) return false;
    return s.commit == commit || last_topology_commit.load() <= std::min(s.commit, commit);
  }
  // As snapshot_serves, the relationship weights of commit `commit` included.
  bool weights_serve(const CsrSnapshot& s, std::uint64_t commit) const {
    if (s.commit == 0) return false;
    return s.commit == commit || last_weight_commit.load() <= std::min(s.commit, commit);
  }
  // Whether every label holds the same nodes at commits `a` and `b` (both
  // seen by readers): no commit between the two added or removed nodes or
  // labels of nodes.
  bool labels_unchanged(std::uint64_t a, std::uint64_t b) const {
    return a == b || last_label_commit.load() <= std::min(a, b);
  }
};

}  // namespace kavrodb::graph
