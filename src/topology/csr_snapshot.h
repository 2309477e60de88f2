// The immutable compressed adjacency snapshot of the whole graph in both
// directions over a dense numbering of the nodes (dense index = position in
// `node_ids`, ascending node id). Shared read-only; freed with its last holder.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "topology/big_array.h"

namespace kavrodb::topology {

struct CsrSnapshot {
  std::vector<std::uint64_t> out_offsets{0};  // n + 1
  BigVector<std::uint32_t> out_targets;       // m, dense target index
  BigVector<std::uint32_t> out_types;         // m
  BigVector<std::uint64_t> out_edge_ids;      // m
  BigVector<double> out_weights;              // m
  std::vector<std::uint64_t> in_offsets{0};   // n + 1
  BigVector<std::uint32_t> in_sources;        // m, dense source index
  BigVector<std::uint32_t> in_types;          // m
  BigVector<std::uint64_t> in_edge_ids;       // m
  std::vector<std::uint64_t> node_ids;        // n, strictly ascending
  absl::flat_hash_map<std::uint64_t, std::uint32_t> index_of;
  // The LMDB transaction id of the read the snapshot was built from, that is
  // the commit whose nodes and edges it holds; 0 for a snapshot of no commit
  // (the empty one a database starts with, or one built from a list).
  std::uint64_t commit = 0;

  std::size_t node_count() const { return node_ids.size(); }
  std::size_t edge_count() const { return out_targets.size(); }
  // The snapshot a database starts with: no nodes, no edges.
  static std::shared_ptr<const CsrSnapshot> empty() { return std::make_shared<const CsrSnapshot>(); }
};

}  // namespace kavrodb::topology
