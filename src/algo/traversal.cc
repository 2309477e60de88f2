/*
 * Expansion comes in two independent forms here. One-hop requests pick a source, the compressed
 * adjacency snapshot or the stored adjacency, and both fill the same edge list in the same order.
 * The walk state kept in the read transaction links successive one-hop calls: each store read is
 * charged to it, and later large requests consult it before choosing the store again. The k-hop
 * form instead runs GraphBLAS vector steps over the matrix set, merging one level at a time into a
 * vector of visited nodes. The public functions wrap the unguarded bodies in
 * `catch_out_of_memory`.
 */
#include "algo/traversal.h"

#include <algorithm>
#include <optional>

#include "graph/read_txn.h"
#include "graph/rebuild.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "value/hash_table.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::Graph;
using topology::GrbError;
using graph::MatrixNeed;
using topology::MatrixSet;
using graph::ReadTxn;
using topology::catch_out_of_memory;
using graph::read_matrices;

using store::GraphError;

namespace {

// The statement's store reads are held to one adjacency entry in this many
// nodes and relationships of its commit.
constexpr std::uint64_t kStoreWalkShare = 4;

// With 1,000,000 nodes and relationships the budget is 250,000 entries; with 100,000 the quarter
// is only 25,000, so the floor of 65,536 applies.
std::uint64_t store_walk_budget(const ReadTxn& read) {
  std::uint64_t size = 0;
  for (const store::DbHandle* db : {&read.store().nodes, &read.store().edges}) {
    // The count is a guide: without it the least budget serves.
    if (auto n = db->entry_count(read.txn())) size += *n;
  }
  return std::max(kMinStoreWalkBudget, size / kStoreWalkShare);
}

std::unexpected<GraphError> grb_fail(const GrbError& error) {
  return std::unexpected(topology::grb::error_to_graph_error(error));
}

// Offsets are half-open ranges into the parallel arrays: with offsets {0, 2, 5}, dense index 1
// owns positions 2, 3 and 4. Ids the snapshot does not hold are skipped, and a repeated id yields
// its edges again.
void expand_from_snapshot(const CsrSnapshot& csr, std::span<const std::uint64_t> node_ids,
                          std::optional<std::uint32_t> type, bool incoming,
                          std::vector<ExpandedEdge>& out) {
  const auto& offsets = incoming ? csr.in_offsets : csr.out_offsets;
  const auto& ends = incoming ? csr.in_sources : csr.out_targets;
  const auto& types = incoming ? csr.in_types : csr.out_types;
  const auto& edges = incoming ? csr.in_edge_ids : csr.out_edge_ids;
  // Generic over the two id mappings, so the gap-free case avoids a hash lookup per queried id and
  // an array read per neighbour.
  const auto walk = [&](auto&& index_of, auto&& id_at) {
    for (const std::uint64_t id : node_ids) {
      const std::optional<std::uint32_t> d = index_of(id);
      if (!d) continue;
      for (std::uint64_t p = offsets[*d]; p < offsets[*d + 1]; ++p) {
        if (type && types[p] != *type) continue;
        out.push_back({id, edges[p], id_at(ends[p])});
      }
    }
  };
  const std::size_t n = csr.node_ids.size();
  // Ids 5, 6, 7 pass, since 7 - 5 = 3 - 1; ids 5, 6, 9 do not. Testing `n > 0` first keeps `front`
  // and `back` off an empty vector.
  if (n > 0 && csr.node_ids.back() - csr.node_ids.front() == n - 1) {
    // Ascending ids without gaps: a dense index is the offset from the first id.
    const std::uint64_t first = csr.node_ids.front();
    walk(
        [&](std::uint64_t id) -> std::optional<std::uint32_t> {
          if (id < first || id - first >= n) return std::nullopt;
          return static_cast<std::uint32_t>(id - first);
        },
        [&](std::uint32_t d) { return first + d; });
  } else {
    walk(
        [&](std::uint64_t id) -> std::optional<std::uint32_t> {
          const auto it = csr.index_of.find(id);
          if (it == csr.index_of.end()) return std::nullopt;
          return it->second;
        },
        [&](std::uint32_t d) { return csr.node_ids[d]; });
  }
}

// Reads each id's stored adjacency and puts its entries into the snapshot's
// order (the store keeps them in byte order of type, neighbour, edge), so an
// expansion answers alike whichever source it reads. With `bounded`, stops
// (false) as soon as the statement's store reads pass their budget.
std::expected<bool, GraphError> expand_from_store(const ReadTxn& read,
                                                  std::span<const std::uint64_t> node_ids,
                                                  std::optional<std::uint32_t> type, bool incoming,
                                                  std::vector<ExpandedEdge>& out, bool bounded) {
  for (const std::uint64_t id : node_ids) {
    auto entries = read.adjacency(id, !incoming);
    if (!entries) return std::unexpected(entries.error());
    // The charge covers the entries read, before the type filter, and is made even when `bounded`
    // is false, so later expansions of the statement see the full cost. On a false return `out`
    // still holds the edges of earlier ids, which the caller has to drop.
    if (!charge_store_walk(read, entries->size()) && bounded) return false;
    // Kept as an offset because `push_back` may reallocate and invalidate iterators. Sorting only
    // from here on leaves the runs of earlier ids alone, which preserves the order of `node_ids`.
    const auto first = static_cast<std::ptrdiff_t>(out.size());
    for (const store::AdjEntry& e : *entries) {
      if (type && e.rel_type != *type) continue;
      out.push_back({id, e.edge, e.neighbour});
    }
    // Outgoing: ascending edge id. Incoming: ascending source (the dense
    // order is node-id order), then edge id.
    const auto run = std::ranges::subrange(out.begin() + first, out.end());
    if (incoming) {
      std::ranges::sort(run, {}, [](const ExpandedEdge& t) { return std::pair(t.neighbour, t.edge); });
    } else {
      std::ranges::sort(run, {}, &ExpandedEdge::edge);
    }
  }
  return true;
}

}  // namespace

namespace {

std::expected<std::vector<ExpandedEdge>, GraphError> expand_csr_unguarded(
    const ReadTxn& read, std::span<const std::uint64_t> node_ids,
    std::optional<std::string_view> type_name, bool incoming) {
  std::optional<std::uint32_t> type;
  if (type_name) {
    auto id = read.type_id(*type_name);
    if (!id) return std::unexpected(id.error());
    // A name missing from the catalog must end here: going on with `type` unset would return edges
    // of every type.
    if (!*id) return std::vector<ExpandedEdge>{};
    type = **id;
  }
  std::vector<ExpandedEdge> out;
  if (auto csr = read.published_snapshot()) {
    expand_from_snapshot(*csr, node_ids, type, incoming, out);
    return out;
  }
  if (reads_store(read, node_ids.size())) {
    // Small requests run unbounded and so always finish from the store; only those above
    // `kStoreWalkStarts` can give up midway.
    auto done = expand_from_store(read, node_ids, type, incoming, out, node_ids.size() > kStoreWalkStarts);
    if (!done) return std::unexpected(done.error());
    if (*done) return out;
    // The snapshot pass starts again from the first id, so edges already gathered would otherwise
    // appear twice.
    out.clear();
  }
  auto refreshed = read.refreshed_snapshot();
  if (!refreshed) return std::unexpected(refreshed.error());
  // A refresh can succeed and still yield no snapshot; the store is then read without a bound, as
  // there is nothing left to fall back on.
  if (*refreshed) {
    expand_from_snapshot(**refreshed, node_ids, type, incoming, out);
  } else if (auto ok = expand_from_store(read, node_ids, type, incoming, out, false); !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

// `visited` maps dense index to hop level, seeds being 0, and a missing entry means not reached.
// `view` has to stay alive to the end, because `set` refers into it.
std::expected<Neighborhood, GraphError> expand_neighborhood_unguarded(
    const Graph& graph, std::span<const std::uint64_t> seeds, std::uint8_t hops,
    std::optional<std::size_t> max_nodes) {
  auto view = read_matrices(graph, MatrixNeed::Adjacency);
  if (!view) return std::unexpected(view.error());
  const MatrixSet& set = view->set();
  Neighborhood result;
  if (set.n == 0) return result;

  auto visited = topology::grb::vector_new_int32(set.context, set.n);
  if (!visited) return grb_fail(visited.error());
  value::HashSet<std::uint32_t> accepted;
  for (const std::uint64_t seed : seeds) {
    const auto it = set.index_of.find(seed);
    // Repeats are skipped before the cap is tested, so seeds [7, 7] with a cap of 1 do not count
    // as truncated.
    if (it == set.index_of.end() || accepted.contains(it->second)) continue;
    if (max_nodes && accepted.size() >= *max_nodes) {
      if (accepted.empty()) return result;
      result.truncated = true;
      break;
    }
    if (auto ok = topology::grb::check(GrB_Vector_setElement_INT32(visited->get(), 0, it->second),
                             "GrB_Vector_setElement");
        !ok) {
      return grb_fail(ok.error());
    }
    accepted.insert(it->second);
  }
  if (accepted.empty()) return Neighborhood{};

  for (std::int32_t h = 0; h < hops;) {
    // The descriptor transposes the adjacency matrix, so the product follows outgoing edges, and
    // complements the mask by structure. Structure matters: seeds store the value 0, which a mask
    // by value would treat as unvisited and reach again.
    auto next = topology::grb::vector_new_int32(set.context, set.n);
    if (!next) return grb_fail(next.error());
    // next(j) = 1 + min distance over visited predecessors, for unvisited j.
    if (auto ok = topology::grb::check(GrB_mxv(next->get(), visited->get(), nullptr,
                                     GrB_MIN_PLUS_SEMIRING_INT32, set.adjacency.get(),
                                     visited->get(), GrB_DESC_SCT0),
                             "GrB_mxv");
        !ok) {
      return grb_fail(ok.error());
    }
    GrB_Index reached = 0;
    if (auto ok = topology::grb::check(GrB_Vector_nvals(&reached, next->get()), "GrB_Vector_nvals"); !ok) {
      return grb_fail(ok.error());
    }
    // Nothing new means further hops cannot add anything. Leaving before the cap tests also keeps
    // a result that exactly fills the cap from being marked truncated.
    if (reached == 0) break;
    GrB_Index known = 0;
    if (auto ok = topology::grb::check(GrB_Vector_nvals(&known, visited->get()), "GrB_Vector_nvals"); !ok) {
      return grb_fail(ok.error());
    }
    // Raised before the cap handling so that nodes stored there carry their own level, 1 for the
    // first hop.
    ++h;
    if (max_nodes) {
      if (known >= *max_nodes) {
        result.truncated = true;
        break;
      }
      if (known + reached > *max_nodes) {
        auto indices = topology::grb::vector_indices_int32(*next);
        if (!indices) return grb_fail(indices.error());
        std::sort(indices->begin(), indices->end());
        // Cannot wrap, since `known` is below the cap here. With a cap of 10, 7 known and 5
        // reached, room is 3 and the three smallest indices are kept.
        const std::size_t room = *max_nodes - known;
        for (std::size_t k = 0; k < room && k < indices->size(); ++k) {
          if (auto ok = topology::grb::check(GrB_Vector_setElement_INT32(visited->get(), h, (*indices)[k]),
                                   "GrB_Vector_setElement");
              !ok) {
            return grb_fail(ok.error());
          }
        }
        result.truncated = true;
        break;
      }
    }
    // The mask keeps `next` disjoint from `visited`, so the union adds no two levels together and
    // the plus monoid merely copies each entry.
    auto merged = topology::grb::vector_new_int32(set.context, set.n);
    if (!merged) return grb_fail(merged.error());
    if (auto ok = topology::grb::check(GrB_Vector_eWiseAdd_Monoid(merged->get(), nullptr, nullptr,
                                                        GrB_PLUS_MONOID_INT32, visited->get(),
                                                        next->get(), nullptr),
                             "GrB_Vector_eWiseAdd_Monoid");
        !ok) {
      return grb_fail(ok.error());
    }
    *visited = std::move(*merged);
  }

  auto indices = topology::grb::vector_indices_int32(*visited);
  if (!indices) return grb_fail(indices.error());
  std::sort(indices->begin(), indices->end());
  result.nodes.reserve(indices->size());
  for (const std::uint64_t d : *indices) result.nodes.push_back(set.node_ids[d]);
  return result;
}

}  // namespace

// `started` is set by `charge_store_walk`, so a first request of 500 ids goes to the snapshot,
// while 500 ids found by an earlier store read of one node may stay on the store.
bool reads_store(const ReadTxn& read, std::size_t ids) {
  if (read.published_snapshot()) return false;
  if (ids <= kStoreWalkStarts) return true;
  ReadTxn::StoreWalk& walk = read.store_walk();
  if (!walk.budget) walk.budget = store_walk_budget(read);
  return walk.started && walk.entries <= *walk.budget;
}

// The total accumulates over the whole statement, and reaching the budget exactly still counts as
// within it. The budget is computed once and kept, which spares repeated entry counts.
bool charge_store_walk(const ReadTxn& read, std::uint64_t entries) {
  ReadTxn::StoreWalk& walk = read.store_walk();
  walk.started = true;
  walk.entries += entries;
  if (!walk.budget) walk.budget = store_walk_budget(read);
  return walk.entries <= *walk.budget;
}

std::expected<std::vector<ExpandedEdge>, GraphError> expand_csr(
    const ReadTxn& read, std::span<const std::uint64_t> node_ids,
    std::optional<std::string_view> type_name, bool incoming) {
  return catch_out_of_memory([&] { return expand_csr_unguarded(read, node_ids, type_name, incoming); });
}

// The transaction ends with this call, so neither commit nor walk state carries over to another
// one. A walk of several levels that needs one consistent commit should pass its own `ReadTxn` to
// the other overload.
std::expected<std::vector<ExpandedEdge>, GraphError> expand_csr(
    const Graph& graph, std::span<const std::uint64_t> node_ids,
    std::optional<std::string_view> type_name, bool incoming) {
  auto read = ReadTxn::begin(graph);
  if (!read) return std::unexpected(read.error());
  return expand_csr(*read, node_ids, type_name, incoming);
}

std::expected<Neighborhood, GraphError> expand_neighborhood(const Graph& graph,
                                                           std::span<const std::uint64_t> seeds,
                                                           std::uint8_t hops,
                                                           std::optional<std::size_t> max_nodes) {
  return catch_out_of_memory([&] { return expand_neighborhood_unguarded(graph, seeds, hops, max_nodes); });
}

}  // namespace kavrodb::algo
