// Counting whole patterns over the adjacency snapshot without producing a
// match per row: directed triangles (a)->(b)->(c)->(a), and two-hop directed
// paths (x)->(m)->(y). Nodes are admitted through byte masks, one byte per
// dense index of the snapshot (1 = admitted); an absent mask admits every
// node. In every count the relationships of one match are pairwise different
// edges; nodes may coincide.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::Graph;
using graph::ReadTxn;

using NodeMask = std::vector<std::uint8_t>;

// The filters of a triangle count, borrowed: position 0 of `rel_types`
// restricts the edge a->b, 1 the edge b->c, 2 the edge c->a; position 0 of
// `labels` restricts a, 1 b and 2 c. An absent entry leaves it open.
struct TriangleFilter {
  std::array<std::optional<std::string_view>, 3> rel_types;
  std::array<std::optional<std::string_view>, 3> labels;
};

// The number of ordered matches of (a)-[e0]->(b)-[e1]->(c)-[e2]->(a) with
// pairwise different edges in the commit of `read`: a directed triangle on
// three distinct nodes counts three times, once per starting node. Counts
// over `read.snapshot()`. A type or label the catalog does not hold gives 0.
// Errors: those of the snapshot and the store reads.
std::expected<std::uint64_t, store::GraphError> triangle_count(const ReadTxn& read,
                                                               const TriangleFilter& filter);
// The same in a read transaction of its own.
std::expected<std::uint64_t, store::GraphError> triangle_count(const Graph& graph,
                                                               const TriangleFilter& filter);

// Absent without a label; otherwise a mask of `csr.node_count()` bytes with
// 1 at every node carrying the label in `read` (all 0 for an unknown label).
// `csr` must be of `read`'s commit. Errors: those of the label read.
std::expected<std::optional<NodeMask>, store::GraphError> label_mask(const ReadTxn& read,
                                                                     const CsrSnapshot& csr,
                                                                     std::optional<std::string_view> label);

// The mask of `label` over `csr` (of `read`'s commit): null when every node
// of the snapshot carries the label (a mask that admits everything), else the
// mask of `label_mask`. Shared and kept per database for that snapshot, and
// handed to every reader of it whose commit no commit adding or removing
// nodes or labels of nodes separates from the one it was read at
// (TopologySync::labels_unchanged). Errors: those of the label read.
std::expected<std::shared_ptr<const NodeMask>, store::GraphError> cached_label_mask(
    const ReadTxn& read, const std::shared_ptr<const CsrSnapshot>& csr, std::string_view label);

// The ids of `ids` that carry `label` in `read`'s commit, in input order:
// tested against a mask `cached_label_mask` keeps over the published
// snapshot while one holds that commit's labels (also when the snapshot lacks
// relationships of that commit), else read from the store. Errors: those of
// the store read.
std::expected<std::vector<std::uint64_t>, store::GraphError> nodes_carrying(const ReadTxn& read,
                                                                           std::span<const std::uint64_t> ids,
                                                                           std::string_view label);

// A mask with 1 at every listed node the snapshot holds (others ignored).
NodeMask id_mask(const CsrSnapshot& csr, const std::vector<std::uint64_t>& ids);

// What a two-hop path count reads: the optional type ids of the first and
// second edge, and the masks of x, m and y.
struct PathCountContext {
  std::optional<std::uint32_t> in_type;
  std::optional<std::uint32_t> out_type;
  const CsrSnapshot* csr = nullptr;
  std::array<const NodeMask*, 3> masks{nullptr, nullptr, nullptr};
};

// The number of matches (x)-[r1]->(m)-[r2]->(y), r1 != r2, whose middle node
// has a dense index in [start, end).
std::uint64_t count_paths_range(const PathCountContext& ctx, std::size_t start, std::size_t end);

// `count_paths_range` over [0, n) split into `workers` ranges of `chunk`
// nodes, each counted on its own thread; the counts are added (saturating).
// A worker that fails gives CorruptStorage "path-count worker panicked".
std::expected<std::uint64_t, store::GraphError> count_paths_parallel(std::size_t workers, std::size_t chunk,
                                                                     std::size_t n,
                                                                     const PathCountContext& ctx);

// Whether a count around `listed` listed nodes walks out from them over a
// snapshot of `nodes` nodes, testing each node it meets, rather than passing
// over every node: when they are fewer than one in 64 of its nodes.
constexpr bool walks_from_listed(std::size_t nodes, std::size_t listed) { return listed < nodes / 64; }

// A counted path pattern (x)-[r1]->(m) or (x)-[r1]->(m)-[r2]->(y), borrowed:
// per relationship its type name (absent: any type), per node position its
// label (absent: any node) and the ids its vertex filters admit (null: no
// filter).
struct PathPosition {
  std::optional<std::string_view> label;
  const std::vector<std::uint64_t>* admitted = nullptr;
};
struct PathFilter {
  std::vector<std::optional<std::string_view>> rel_types;  // one or two
  std::vector<PathPosition> positions;                     // x, m[, y]; missing ones are open
};

// The number of matches of the pattern in the commit of `txn` (over
// `txn.snapshot()`), with pairwise different relationships (nodes may
// coincide). Type ids and label masks are read through `txn`. A type the
// catalog does not hold gives 0. Listed starts walk out over their stored
// relationships while no published snapshot holds the commit, and over the
// snapshot when they are few (`walks_from_listed`); other counts pass over
// every node, large snapshots on up to four threads. Errors: those of the
// snapshot and the store reads.
std::expected<std::uint64_t, store::GraphError> path_count(const ReadTxn& txn, const PathFilter& filter);

// The number of edges x->y of `type` (any type when absent) whose source
// passes `src_mask` and whose target passes `dst_mask` (null = all pass).
std::uint64_t count_edges(const CsrSnapshot& csr, std::optional<std::uint32_t> type, const NodeMask* src_mask,
                          const NodeMask* dst_mask);

}  // namespace kavrodb::algo
