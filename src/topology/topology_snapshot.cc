// Graph::with_topology_snapshot: a matrix set and the snapshot that belongs
// to it, under the matrices read lock.
#include <mutex>
#include <shared_mutex>

#include "topology/graph.h"
#include "topology/rebuild.h"

namespace kavrodb::topology {

using store::GraphError;

std::expected<void, GraphError> Graph::with_topology_snapshot(const TopologyOperation& operation) const {
  if (auto ok = ensure_topology_fresh(*this); !ok) return ok;
  {
    std::shared_lock read(matrices->lock);
    if (const std::shared_ptr<MatrixSet> set = matrices->set) {
      const std::shared_ptr<const CsrSnapshot> csr = topology->snapshot();
      // Equal node-id lists, not only equal counts: the operations read the
      // snapshot's arrays with the set's dense indices.
      if (set->node_ids == csr->node_ids) return operation(*set, *csr);
    }
  }
  std::lock_guard rebuild(topology->rebuild_lock);
  if (auto ok = rebuild_topology(*this); !ok) return ok;
  std::shared_lock read(matrices->lock);
  const std::shared_ptr<MatrixSet> set = matrices->set;
  if (set == nullptr) return std::unexpected(GraphError::corrupt("matrices not initialized"));
  const std::shared_ptr<const CsrSnapshot> csr = topology->snapshot();
  return operation(*set, *csr);
}

}  // namespace kavrodb::topology
