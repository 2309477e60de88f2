// Construction of the compressed adjacency snapshot, from the store or from an
// in-memory edge list.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "topology/csr_snapshot.h"
#include "value/json_value.h"

namespace kavrodb::topology {

// One edge as the builder takes it.
struct CsrEdge {
  std::uint64_t edge_id = 0;
  std::uint64_t source = 0;  // node id
  std::uint64_t target = 0;  // node id
  std::uint32_t type = 0;
  double weight = 1.0;
};

// The most nodes a snapshot holds: dense indices are 32 bits wide and the
// largest 32-bit value marks a node id without an index.
inline constexpr std::uint64_t kMaxSnapshotNodes = UINT32_MAX;

// Succeeds when `count` nodes fit in one snapshot; otherwise a storage error
// "the adjacency snapshot holds at most 4294967295 nodes; the store has N".
std::expected<void, store::GraphError> check_node_count(std::uint64_t count);

// The weight of an edge with property map `props`: the first present of the
// keys "weight", "cost", "capacity" and "cap" gives it when it holds a number
// (as a double, NaN and infinities included); any other value of that key, no
// such key, or properties that are not a map give 1.0.
double edge_weight(const value::JsonValue& props);

// The weight of an edge from its stored property blob: edge_weight of the
// decoded blob, or 1.0 when the blob does not decode.
double blob_weight(std::string_view blob);

// Builds the snapshot of the nodes `node_ids` (any order, no repeats) and the
// edges `edges`, which must stand in ascending edge id. Edges with an end not
// among the nodes are left out. Large inputs are laid out by several
// threads. At most kMaxSnapshotNodes nodes. Cannot fail except by
// exhausting memory (std::bad_alloc).
CsrSnapshot build_csr(std::vector<std::uint64_t> node_ids,
                      std::span<const CsrEdge> edges);

// Builds the snapshot of the whole store in one read-only transaction: the
// keys of "nodes" and the records of "edges". Fails with a storage error
// (any failing store call, a key shorter than 8 bytes, more nodes than
// kMaxSnapshotNodes) or with the decode error
// of an edge record; an undecodable property blob only gives weight 1.0.
// Nothing is published here; the caller holds the rebuild lock. Large stores
// are read and laid out by up to `resolve_thread_count(thread_count)`
// threads, each walking a stretch of the keys in a read transaction of its
// own that sees the same commit (else one thread walks all; a failure to
// begin one is the build's error).
std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError>
build_csr_snapshot(const store::GraphStore& store, std::int32_t thread_count = 0);

// As build_csr_snapshot, reading what `txn` (a read-only transaction of
// `store`) sees, with the key ranges of the stores split into `parts`
// stretches walked at once, each in a read transaction of its own. Those
// are used only when all of them see the same commit as `txn`; otherwise
// `txn` alone walks all. A failure to begin one is the build's error. The
// caller keeps `txn` open.
std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError> build_csr_snapshot_in(
    const store::GraphStore& store, const store::LmdbReadTxn& txn, std::size_t parts);

}  // namespace kavrodb::topology
