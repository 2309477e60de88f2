// Connected components of the whole graph, and the per-node answer of the
// graph algorithms: every node of a snapshot once, in ascending node id.
#pragma once

#include <cstdint>
#include <expected>
#include <stdexcept>

#include <algorithm>
#include <vector>

#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;

// One value per node: `values[i]` belongs to `node_ids[i]`, the node ids
// ascending (a snapshot's dense order).
template <class T>
struct PerNode {
  std::vector<std::uint64_t> node_ids;
  std::vector<T> values;

  std::size_t size() const { return node_ids.size(); }
  // The value of node `id`, or null when it is not listed.
  const T* find(std::uint64_t id) const {
    const auto it = std::lower_bound(node_ids.begin(), node_ids.end(), id);
    if (it == node_ids.end() || *it != id) return nullptr;
    return &values[static_cast<std::size_t>(it - node_ids.begin())];
  }
  const T& at(std::uint64_t id) const {
    const T* v = find(id);
    if (v == nullptr) throw std::out_of_range("PerNode::at");
    return *v;
  }
  friend bool operator==(const PerNode&, const PerNode&) = default;
};
using NodeIdMap = PerNode<std::uint64_t>;


// Components with edge direction ignored, by breadth-first search over both
// directions of `csr`: a component's id is its smallest dense index, that is
// the position of its smallest node id among the snapshot's node ids. Cannot
// fail except by exhausted memory.
NodeIdMap weakly_connected_components(const CsrSnapshot& csr);
// The same over the snapshot of `read`'s commit. Errors: those of the
// snapshot refresh or build.
std::expected<NodeIdMap, store::GraphError> weakly_connected_components(const ReadTxn& read);


// Tarjan's components along edge direction over `csr`, numbered 0, 1, ... in
// the order they complete (a reverse topological order of the component
// graph). Works with an explicit stack, so path length is not bounded by the
// thread's stack. Cannot fail except by exhausted memory.
NodeIdMap strongly_connected_components(const CsrSnapshot& csr);

}  // namespace kavrodb::algo
