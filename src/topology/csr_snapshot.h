// The immutable compressed adjacency snapshot of the whole graph in both
// directions over a dense numbering of the nodes (dense index = position in
// `node_ids`, ascending node id). Shared read-only; freed with its last holder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "topology/big_array.h"
#include "value/hash_table.h"

namespace kavrodb::topology {

// A value worked out from a snapshot on first use and kept with it: the first
// caller computes it (callers meanwhile wait), later callers read it. A
// computation that throws leaves it to the next caller. A copy of the
// snapshot starts without it.
template <class T>
class SnapshotMemo {
 public:
  SnapshotMemo() = default;
  SnapshotMemo(const SnapshotMemo&) : SnapshotMemo() {}
  SnapshotMemo(SnapshotMemo&&) noexcept = default;
  SnapshotMemo& operator=(const SnapshotMemo&) {
    state_ = std::make_unique<State>();
    return *this;
  }
  SnapshotMemo& operator=(SnapshotMemo&&) noexcept = default;

  template <class Make>
  const T& get(Make&& make) const {
    std::call_once(state_->once, [&] { state_->value = make(); });
    return state_->value;
  }

 private:
  struct State {
    std::once_flag once;
    T value;
  };
  std::unique_ptr<State> state_ = std::make_unique<State>();
};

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
  value::HashMap<std::uint64_t, std::uint32_t> index_of;
  // The LMDB transaction id of the read the snapshot was built from, that is
  // the commit whose nodes and edges it holds; 0 for a snapshot of no commit
  // (the empty one a database starts with, or one built from a list).
  std::uint64_t commit = 0;

  std::size_t node_count() const { return node_ids.size(); }
  std::size_t edge_count() const { return out_targets.size(); }

  // Per node by dense index, `which` being 0 the number of distinct sources,
  // 1 of distinct targets, 2 their sum: parallel relationships count once.
  // Counted on up to `threads` threads on first use, then kept with the
  // snapshot.
  const std::vector<std::uint64_t>& distinct_neighbours(std::size_t which, std::size_t threads) const;
  std::array<SnapshotMemo<std::vector<std::uint64_t>>, 3> distinct_neighbour_counts;
  // The least relationship weight (NaN when some weight is NaN, infinity
  // without relationships), and the weights in the order of the incoming
  // entries: worked out on first use, then kept with the snapshot.
  double least_weight() const;
  const std::vector<double>& incoming_weights() const;
  SnapshotMemo<double> least_weight_memo;
  SnapshotMemo<std::vector<double>> incoming_weight_memo;

  // The snapshot a database starts with: no nodes, no edges.
  static std::shared_ptr<const CsrSnapshot> empty() { return std::make_shared<const CsrSnapshot>(); }
};

}  // namespace kavrodb::topology
