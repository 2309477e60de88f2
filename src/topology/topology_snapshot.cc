// Graph::with_topology_snapshot: a matrix set and the snapshot that belongs
// to it, under the matrices read lock.
#include <mutex>
#include <shared_mutex>

#include "topology/alloc_guard.h"
#include "topology/graph.h"
#include "topology/rebuild.h"

namespace kavrodb::topology {

using store::GraphError;

namespace {

std::expected<void, GraphError> with_topology_snapshot_body(const Graph& graph,
                                                           const Graph::TopologyOperation& operation) {
  if (auto ok = ensure_topology_fresh(graph); !ok) return ok;
  {
    std::shared_lock read(graph.matrices->lock);
    if (const std::shared_ptr<MatrixSet> set = graph.matrices->set) {
      const std::shared_ptr<const CsrSnapshot> csr = graph.topology->snapshot();
      // Equal node-id lists, not only equal counts: the operations read the
      // snapshot's arrays with the set's dense indices.
      if (set->node_ids == csr->node_ids) return operation(*set, *csr);
    }
  }
  std::lock_guard rebuild(graph.topology->rebuild_lock);
  if (auto ok = rebuild_topology(graph); !ok) return ok;
  std::shared_lock read(graph.matrices->lock);
  const std::shared_ptr<MatrixSet> set = graph.matrices->set;
  if (set == nullptr) return std::unexpected(GraphError::corrupt("matrices not initialized"));
  const std::shared_ptr<const CsrSnapshot> csr = graph.topology->snapshot();
  return operation(*set, *csr);
}

}  // namespace

std::expected<void, GraphError> Graph::with_topology_snapshot(const TopologyOperation& operation) const {
  return catch_out_of_memory([&] { return with_topology_snapshot_body(*this, operation); });
}

}  // namespace kavrodb::topology
