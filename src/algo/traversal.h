// One-hop expansion over the adjacency snapshot and k-hop neighbourhood
// expansion over the matrix set.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "graph/graph.h"
#include "graph/read_txn.h"
#include "store/graph_error.h"

namespace kavrodb::algo {

using graph::Graph;
using graph::ReadTxn;

// One expanded edge: the queried node, the edge, and the node at its other
// end (the target for outgoing, the source for incoming edges).
struct ExpandedEdge {
  std::uint64_t node;
  std::uint64_t edge;
  std::uint64_t neighbour;
  friend bool operator==(const ExpandedEdge&, const ExpandedEdge&) = default;
};

// --- Where a statement's expansions read adjacency.
//
// A published snapshot that holds the statement's commit is always read.
// Without one, an expansion that starts from a few nodes reads each node's
// stored adjacency instead of rebuilding the snapshot of the whole graph: a
// request of at most kStoreWalkStarts ids always does; a larger one only as a
// later level of such a walk (an expansion of the same statement read the
// store before) and while the statement's store reads stay within its budget
// (a quarter of the graph's nodes and relationships, at least
// kMinStoreWalkBudget entries): a walk that reaches much of the graph then
// brings the snapshot up to date and goes on over it. Either source answers
// alike, in the snapshot's order.

inline constexpr std::size_t kStoreWalkStarts = 64;
inline constexpr std::uint64_t kMinStoreWalkBudget = 65'536;

// Whether an expansion of `ids` node ids in `read`'s statement reads the
// stored adjacency (by the rule above).
bool reads_store(const ReadTxn& read, std::size_t ids);

// Counts `entries` adjacency entries that an expansion of `read`'s statement
// read from the store; false when the statement's store reads have now
// passed its budget.
bool charge_store_walk(const ReadTxn& read, std::uint64_t entries);

// The edges leaving (`incoming` false) or entering (`incoming` true) each of
// `node_ids`, in the given id order, restricted to the relationship type
// `type_name` when one is given, as the commit of `read` holds them. A type
// name unknown to the catalog gives an empty list; unknown ids give nothing.
// Within one id the edges follow the snapshot's order (outgoing: ascending
// edge id; incoming: ascending source then edge id), whichever source
// answers: the published snapshot when it holds the commit, else the stored
// adjacency when `reads_store` says so (a request of more than
// kStoreWalkStarts ids that passes the budget on the way is answered from the
// snapshot instead), else the snapshot refreshed first (`refresh_csr`), or
// the store when even then no published snapshot holds the commit. Errors:
// storage errors of the type lookup, the refresh or the adjacency reads.
std::expected<std::vector<ExpandedEdge>, store::GraphError> expand_csr(
    const ReadTxn& read, std::span<const std::uint64_t> node_ids,
    std::optional<std::string_view> type_name, bool incoming);
// The same in a read transaction of its own.
std::expected<std::vector<ExpandedEdge>, store::GraphError> expand_csr(
    const Graph& graph, std::span<const std::uint64_t> node_ids,
    std::optional<std::string_view> type_name, bool incoming);

struct Neighborhood {
  std::vector<std::uint64_t> nodes;  // ascending dense index of the matrix set
  bool truncated = false;
};

// The seeds (repeats and ids unknown to the matrix set ignored) and every
// node reached from them over at most `hops` outgoing edges, capped at
// `max_nodes` when given. Seeds beyond the cap are dropped in list order; a
// hop that would pass the cap keeps its reached nodes of smallest dense index.
// `truncated` tells that the cap cut something off. Brings the adjacency
// matrices up to date first (`sync_matrices`) and holds their read lock for
// the expansion. Errors: those of the sync, and GraphError::GraphBlas naming
// a failed library call.
std::expected<Neighborhood, store::GraphError> expand_neighborhood(
    const Graph& graph, std::span<const std::uint64_t> seeds, std::uint8_t hops,
    std::optional<std::size_t> max_nodes);

}  // namespace kavrodb::algo
