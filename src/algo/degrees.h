// Counting each node's qualifying relationships over the adjacency snapshot:
// the degree kernels of CsrSnapshot (declared with the snapshot), the
// non-null narrowing of a node mask and the batched degrees of the
// column-batch executor.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algo/counting.h"
#include "graph/graph.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"
#include "topology/csr_snapshot.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;

// n zero counts.
inline std::vector<std::uint64_t> zeroed_u64_vec(std::size_t n) { return std::vector<std::uint64_t>(n, 0); }

// Of the nodes `mask` admits, those with a non-null value of `property`.
// None when the mask admits nobody or when every admitted node has a value
// (nothing to narrow); else a mask of the same length admitting exactly the
// nodes with a value. Up to 1024 nodes are read straight from the store while
// the node columns are unbuilt and fewer than 4096 such lookups were made;
// otherwise the node columns are built or refreshed and read. A node that is
// no longer stored has no value. Errors: those of the reads and the build.
// `csr` must be of `read`'s commit; values are those of that commit.
std::expected<std::optional<NodeMask>, store::GraphError> nonnull_property_mask(const ReadTxn& read,
                                                                                const CsrSnapshot& csr,
                                                                                const NodeMask& mask,
                                                                                std::string_view property);

// Degree kernels: one pass over the outgoing arrays of the first `n`
// sources of `csr`: each relationship (of `type`, when given) counts 1 for
// its group node (the source, or the target with `group_is_dst`) when the
// group node passes `group_mask` and the other end passes `counted_mask`
// (null masks admit every node). `counts` (and `seen`, marked 1 for every
// counted group node) must hold node_count() entries; they are added to,
// never cleared.
void degree_counts_marked(const CsrSnapshot& csr, std::size_t n, std::optional<std::uint32_t> type,
                          bool group_is_dst, const NodeMask* group_mask, const NodeMask* counted_mask,
                          NodeMask& seen, std::vector<std::uint64_t>& counts);
// The same without seen marks; the other end must also pass `filter`.
void degree_counts(const CsrSnapshot& csr, std::size_t n, std::optional<std::uint32_t> type,
                   bool group_is_dst, const NodeMask* group_mask, const NodeMask* counted_mask,
                   const NodeMask& filter, std::vector<std::uint64_t>& counts);

// `degree_counts_marked` over every node that also marks, in
// `counted_seen`, the counted end of every relationship it counts. The
// three vectors must hold node_count() entries; they are added to.
void degree_counts_marking_ends(const CsrSnapshot& csr, std::optional<std::uint32_t> type, bool group_is_dst,
                                const NodeMask* group_mask, const NodeMask* counted_mask, NodeMask& seen,
                                NodeMask& counted_seen, std::vector<std::uint64_t>& counts);

// Per row of `batch_degrees`: the qualifying relationships, and how many of
// them reach a neighbour with a non-null `nonnull_property` (equal to `count`
// when no property is asked for).
struct DegreeCounts {
  std::uint64_t count = 0;
  std::uint64_t nonnull_count = 0;
  friend bool operator==(const DegreeCounts&, const DegreeCounts&) = default;
};

struct DegreeBatchOptions {
  std::vector<std::string> neighbour_labels;  // the neighbour carries all of them
  std::optional<std::string> rel_type;
  std::optional<std::vector<std::uint64_t>> neighbour_ids;  // the neighbour is one of them
  std::optional<std::string> nonnull_property;
  bool incoming = false;  // count incoming instead of outgoing relationships
};

// One record per row id, in row order, over the snapshot of `read`'s commit. Ids the
// snapshot does not know, an unknown type or label give zero counts.
// Errors: those of the refresh and the store and column reads.
std::expected<std::vector<DegreeCounts>, store::GraphError> batch_degrees(
    const ReadTxn& read, const std::vector<std::uint64_t>& row_ids, const DegreeBatchOptions& options);

}  // namespace kavrodb::algo
