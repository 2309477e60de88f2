#include "algo/counting.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <string>
#include <thread>
#include <utility>

#include "algo/traversal.h"
#include "graph/read_txn.h"
#include "graph/topology_sync.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/parallel_parts.h"
#include "value/statement_limits.h"
#include "value/thread_state.h"

namespace kavrodb::algo {

using topology::row_bounds;
using topology::CsrSnapshot;
using graph::Graph;
using graph::ReadTxn;
using topology::catch_out_of_memory;
using topology::for_each_part;
using topology::parts_for;

namespace {

using store::GraphError;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t s = a + b;
  return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

bool passes(const NodeMask* mask, std::uint32_t i) { return mask == nullptr || (*mask)[i] != 0; }

// Per-node runs of (neighbour dense index, edge id), each run sorted by
// neighbour then edge id.
struct NeighbourLists {
  std::vector<std::uint64_t> offsets;
  std::vector<std::uint32_t> neighbours;
  std::vector<std::uint64_t> edges;
};

// The number of parts to split `edges` edges of work into on `threads`
// threads: one per 64k edges at most.
std::size_t parts_for_edges(std::uint64_t edges, std::size_t threads) {
  return parts_for(edges, std::uint64_t{1} << 16, threads);
}

void sort_runs(NeighbourLists& lists, std::size_t threads) {
  const std::size_t parts = parts_for_edges(lists.offsets.back(), threads);
  const std::vector<std::size_t> bounds = row_bounds(lists.offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> run;
    for (std::size_t i = bounds[part]; i < bounds[part + 1]; ++i) {
      const std::uint64_t b = lists.offsets[i], e = lists.offsets[i + 1];
      if (e - b < 2) continue;
      bool sorted = true;
      for (std::uint64_t p = b + 1; p < e && sorted; ++p) {
        sorted = std::pair(lists.neighbours[p - 1], lists.edges[p - 1]) <=
                 std::pair(lists.neighbours[p], lists.edges[p]);
      }
      if (sorted) continue;
      run.clear();
      for (std::uint64_t p = b; p < e; ++p) run.emplace_back(lists.neighbours[p], lists.edges[p]);
      std::sort(run.begin(), run.end());
      for (std::uint64_t p = b; p < e; ++p) {
        lists.neighbours[p] = run[p - b].first;
        lists.edges[p] = run[p - b].second;
      }
    }
  });
}

bool type_matches(const CsrSnapshot& csr, std::uint64_t p, std::optional<std::uint32_t> type) {
  return !type || csr.out_types[p] == *type;
}

// Outgoing runs of the edges of `type` (every edge when absent).
NeighbourLists sorted_out_lists(const CsrSnapshot& csr, std::optional<std::uint32_t> type,
                                std::size_t threads) {
  const std::size_t n = csr.node_count();
  NeighbourLists l;
  if (!type) {
    l.offsets = csr.out_offsets;
  } else {
    l.offsets.assign(n + 1, 0);
    for (std::size_t s = 0; s < n; ++s) {
      std::uint64_t kept = 0;
      for (std::uint64_t p = csr.out_offsets[s]; p < csr.out_offsets[s + 1]; ++p)
        kept += type_matches(csr, p, type);
      l.offsets[s + 1] = l.offsets[s] + kept;
    }
  }
  l.neighbours.resize(l.offsets[n]);
  l.edges.resize(l.offsets[n]);
  const std::size_t parts = parts_for_edges(csr.edge_count(), threads);
  const std::vector<std::size_t> bounds = row_bounds(csr.out_offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    for (std::size_t s = bounds[part]; s < bounds[part + 1]; ++s) {
      std::uint64_t at = l.offsets[s];
      for (std::uint64_t p = csr.out_offsets[s]; p < csr.out_offsets[s + 1]; ++p) {
        if (!type_matches(csr, p, type)) continue;
        l.neighbours[at] = csr.out_targets[p];
        l.edges[at++] = csr.out_edge_ids[p];
      }
    }
  });
  sort_runs(l, threads);
  return l;
}

// Incoming runs (neighbour = the edge's source) of the edges of `type`.
NeighbourLists sorted_in_lists(const CsrSnapshot& csr, std::optional<std::uint32_t> type,
                               std::size_t threads) {
  const std::size_t n = csr.node_count();
  NeighbourLists l;
  l.offsets.assign(n + 1, 0);
  for (std::uint64_t p = 0; p < csr.edge_count(); ++p) {
    if (type_matches(csr, p, type)) ++l.offsets[csr.out_targets[p] + 1];
  }
  for (std::size_t i = 0; i < n; ++i) l.offsets[i + 1] += l.offsets[i];
  l.neighbours.resize(l.offsets[n]);
  l.edges.resize(l.offsets[n]);
  std::vector<std::uint64_t> next(l.offsets.begin(), l.offsets.end() - 1);
  for (std::size_t s = 0; s < n; ++s) {
    for (std::uint64_t p = csr.out_offsets[s]; p < csr.out_offsets[s + 1]; ++p) {
      if (!type_matches(csr, p, type)) continue;
      const std::uint64_t at = next[csr.out_targets[p]]++;
      l.neighbours[at] = static_cast<std::uint32_t>(s);
      l.edges[at] = csr.out_edge_ids[p];
    }
  }
  sort_runs(l, threads);
  return l;
}

// End of the group of equal neighbours starting at `p` (exclusive).
std::uint64_t group_end(const NeighbourLists& l, std::uint64_t p, std::uint64_t end) {
  const std::uint32_t v = l.neighbours[p];
  while (p < end && l.neighbours[p] == v) ++p;
  return p;
}

// Ordered triples of three self-loop groups whose edge ids are pairwise different.
std::uint64_t distinct_triples(const NeighbourLists& l0, std::uint64_t b0, std::uint64_t e0,
                               const NeighbourLists& l1, std::uint64_t b1, std::uint64_t e1,
                               const NeighbourLists& l2, std::uint64_t b2, std::uint64_t e2) {
  std::uint64_t total = 0;
  for (std::uint64_t x = b0; x < e0; ++x) {
    for (std::uint64_t y = b1; y < e1; ++y) {
      if (l1.edges[y] == l0.edges[x]) continue;
      for (std::uint64_t z = b2; z < e2; ++z) {
        if (l2.edges[z] != l0.edges[x] && l2.edges[z] != l1.edges[y]) ++total;
      }
    }
  }
  return total;
}

}  // namespace

NodeMask id_mask(const CsrSnapshot& csr, const std::vector<std::uint64_t>& ids) {
  NodeMask mask(csr.node_count(), 0);
  const bool ascending = std::is_sorted(ids.begin(), ids.end());
  if (ascending) {
    // Both lists ascend: one merge walk instead of a hash probe per id.
    std::size_t j = 0;
    const std::size_t n = csr.node_ids.size();
    for (std::uint64_t id : ids) {
      while (j < n && csr.node_ids[j] < id) ++j;
      if (j == n) break;
      if (csr.node_ids[j] == id) mask[j] = 1;
    }
    return mask;
  }
  for (std::uint64_t id : ids) {
    auto it = csr.index_of.find(id);
    if (it != csr.index_of.end()) mask[it->second] = 1;
  }
  return mask;
}

std::expected<std::optional<NodeMask>, GraphError> label_mask(const ReadTxn& read, const CsrSnapshot& csr,
                                                             std::optional<std::string_view> label) {
  if (!label) return std::optional<NodeMask>{};
  auto ids = read.nodes_with_label(*label);
  if (!ids) return std::unexpected(ids.error());
  return std::optional<NodeMask>{id_mask(csr, *ids)};
}

namespace {

// Label masks per database. A mask holds, over one snapshot's numbering, the
// nodes a label held at the commit it was read at; it serves every reader of
// that snapshot whose commit no change of labels or nodes separates from that
// one (TopologySync::labels_unchanged), so writes of properties and
// relationships keep it.
struct LabelMaskCache {
  struct Entry {
    std::uint64_t commit = 0;  // the commit whose labels it holds
    std::weak_ptr<const CsrSnapshot> csr;
    std::shared_ptr<const NodeMask> mask;  // null: every node carries the label
  };
  static constexpr std::size_t kMaxEntries = 16;
  std::mutex lock;
  std::unordered_map<std::string, Entry> entries;
};

bool admits_all(const CsrSnapshot& csr, const std::vector<std::uint64_t>& ids) {
  return ids.size() == csr.node_ids.size() && std::equal(ids.begin(), ids.end(), csr.node_ids.begin());
}

std::shared_ptr<LabelMaskCache> label_mask_cache(const Graph& graph) {
  return graph.extensions->get_or_create<LabelMaskCache>([] { return std::make_shared<LabelMaskCache>(); });
}

// Whether `e` holds, over `csr`, the nodes of its label at commit `commit`.
bool serves(const graph::TopologySync& topology, const LabelMaskCache::Entry& e,
            const std::shared_ptr<const CsrSnapshot>& csr, std::uint64_t commit) {
  return e.csr.lock() == csr && topology.labels_unchanged(e.commit, commit);
}

// The mask of `label` kept over `csr` for `read`'s commit, if one is kept.
std::optional<std::shared_ptr<const NodeMask>> kept_label_mask(const ReadTxn& read,
                                                               const std::shared_ptr<const CsrSnapshot>& csr,
                                                               std::string_view label) {
  const std::shared_ptr<LabelMaskCache> cache = label_mask_cache(read.graph());
  std::lock_guard g(cache->lock);
  auto it = cache->entries.find(std::string(label));
  if (it == cache->entries.end() || !serves(*read.graph().topology, it->second, csr, read.commit()))
    return std::nullopt;
  return it->second.mask;
}

std::expected<std::shared_ptr<const NodeMask>, GraphError> cached_label_mask_body(
    const ReadTxn& read, const std::shared_ptr<const CsrSnapshot>& csr, std::string_view label) {
  if (auto kept = kept_label_mask(read, csr, label)) return std::move(*kept);
  const graph::TopologySync& topology = *read.graph().topology;
  const std::shared_ptr<LabelMaskCache> cache = label_mask_cache(read.graph());
  // The labels are read in `read`, so the mask is of its commit.
  const std::uint64_t commit = read.commit();
  auto ids = read.nodes_with_label(label);
  if (!ids) return std::unexpected(ids.error());
  std::shared_ptr<const NodeMask> mask;
  if (!admits_all(*csr, *ids)) mask = std::make_shared<const NodeMask>(id_mask(*csr, *ids));
  std::lock_guard g(cache->lock);
  // Entries that cannot serve this reader are dropped; a mask is a byte per
  // node, so only a few labels are kept.
  std::erase_if(cache->entries, [&](const auto& e) { return !serves(topology, e.second, csr, commit); });
  if (cache->entries.size() >= LabelMaskCache::kMaxEntries) cache->entries.clear();
  cache->entries[std::string(label)] = LabelMaskCache::Entry{commit, csr, mask};
  return mask;
}

std::expected<std::vector<std::uint64_t>, GraphError> nodes_carrying_body(const ReadTxn& read,
                                                                         std::span<const std::uint64_t> ids,
                                                                         std::string_view label) {
  // A mask kept over the published snapshot holds the label's nodes of this
  // commit while no commit between changed labels or nodes, even when the
  // snapshot lacks relationships of this commit; every node of the commit
  // is then one of the snapshot's.
  const std::shared_ptr<const CsrSnapshot> published = read.graph().topology->snapshot();
  if (auto kept = kept_label_mask(read, published, label)) {
    std::vector<std::uint64_t> out;
    bool known = true;
    for (const std::uint64_t id : ids) {
      const auto at = published->index_of.find(id);
      if (at == published->index_of.end()) {
        known = false;
        break;
      }
      if (passes(kept->get(), at->second)) out.push_back(id);
    }
    if (known) return out;
  }
  return read.filter_nodes_with_label(ids, label);
}

std::expected<std::uint64_t, GraphError> triangle_count_body(const ReadTxn& read,
                                                             const TriangleFilter& filter) {
  auto snapshot = read.snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  const std::shared_ptr<const CsrSnapshot> csr_ref = std::move(*snapshot);
  const CsrSnapshot& csr = *csr_ref;
  const std::size_t n = csr.node_count();
  if (n == 0) return std::uint64_t{0};

  std::array<std::optional<std::uint32_t>, 3> types;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!filter.rel_types[i]) continue;
    auto id = read.type_id(*filter.rel_types[i]);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::uint64_t{0};
    types[i] = static_cast<std::uint32_t>(**id);
  }

  std::array<std::shared_ptr<const NodeMask>, 3> masks;
  for (std::size_t i = 0; i < 3; ++i) {
    if (!filter.labels[i]) continue;
    bool reused = false;
    for (std::size_t j = 0; j < i && !reused; ++j) {
      if (filter.labels[j] && *filter.labels[j] == *filter.labels[i]) {
        masks[i] = masks[j];
        reused = true;
      }
    }
    if (reused) continue;
    auto m = cached_label_mask(read, csr_ref, *filter.labels[i]);
    if (!m) return std::unexpected(m.error());
    masks[i] = std::move(*m);
  }
  const NodeMask* mask0 = masks[0].get();
  const NodeMask* mask1 = masks[1].get();
  const NodeMask* mask2 = masks[2].get();

  const std::size_t threads = read.thread_count();
  const NeighbourLists l0 = sorted_out_lists(csr, types[0], threads);
  std::optional<NeighbourLists> own_l1;
  if (types[1] != types[0]) own_l1 = sorted_out_lists(csr, types[1], threads);
  const NeighbourLists& l1 = own_l1 ? *own_l1 : l0;
  const NeighbourLists l2 = sorted_in_lists(csr, types[2], threads);

  // The first nodes split over parts of about equal outgoing counts; the
  // parts' totals are added at the end (saturating, so in any order). For
  // each first node a, its incoming relationships are counted per source
  // (`closing`), so that a second hop b -> c closes a triangle as often as
  // c -> a exists: one array read per second hop instead of a merge.
  const std::size_t parts = parts_for_edges(l0.offsets.back(), threads);
  const std::vector<std::size_t> bounds = row_bounds(l0.offsets, parts);
  std::vector<std::uint64_t> totals(parts, 0);
  for_each_part(parts, [&](std::size_t part) {
    std::vector<std::uint32_t> closing(n, 0);
    std::uint64_t total = 0;
    for (std::uint32_t a = static_cast<std::uint32_t>(bounds[part]); a < bounds[part + 1]; ++a) {
      if (a % 256 == 0 && value::stop_requested()) return;
      if (!passes(mask0, a)) continue;
      const std::uint64_t a2b = l2.offsets[a], a2e = l2.offsets[a + 1];
      if (a2b == a2e) continue;
      for (std::uint64_t p = a2b; p < a2e; ++p) ++closing[l2.neighbours[p]];
      const std::uint64_t a0e = l0.offsets[a + 1];
      for (std::uint64_t g0 = l0.offsets[a]; g0 < a0e;) {
        const std::uint64_t g0e = group_end(l0, g0, a0e);
        const std::uint32_t b = l0.neighbours[g0];
        const std::uint64_t m0 = g0e - g0;
        const std::uint64_t start0 = g0;
        g0 = g0e;
        if (!passes(mask1, b)) continue;
        std::uint64_t per_b = 0;
        const std::uint64_t e1 = l1.offsets[b + 1];
        for (std::uint64_t p1 = l1.offsets[b]; p1 < e1; ++p1) {
          const std::uint32_t c = l1.neighbours[p1];
          const std::uint32_t k = closing[c];
          if (k == 0 || !passes(mask2, c)) continue;
          if (a == b && b == c) {
            // Three loops at a: only triples of different relationships.
            const std::uint64_t g1e = group_end(l1, p1, e1);
            const auto* first = l2.neighbours.data();
            const auto loops = std::equal_range(first + a2b, first + a2e, a);
            total = saturating_add(total, distinct_triples(l0, start0, g0e, l1, p1, g1e, l2,
                                                           static_cast<std::uint64_t>(loops.first - first),
                                                           static_cast<std::uint64_t>(loops.second - first)));
            p1 = g1e - 1;
            continue;
          }
          per_b = saturating_add(per_b, k);
        }
        total = saturating_add(total, per_b * m0);
      }
      for (std::uint64_t p = a2b; p < a2e; ++p) closing[l2.neighbours[p]] = 0;
    }
    totals[part] = total;
  });
  if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
  std::uint64_t total = 0;
  for (const std::uint64_t t : totals) total = saturating_add(total, t);
  return total;
}

}  // namespace

std::expected<std::shared_ptr<const NodeMask>, GraphError> cached_label_mask(
    const ReadTxn& read, const std::shared_ptr<const CsrSnapshot>& csr, std::string_view label) {
  return catch_out_of_memory([&] { return cached_label_mask_body(read, csr, label); });
}

std::expected<std::uint64_t, GraphError> triangle_count(const ReadTxn& read, const TriangleFilter& filter) {
  return catch_out_of_memory([&] { return triangle_count_body(read, filter); });
}

std::expected<std::vector<std::uint64_t>, GraphError> nodes_carrying(const ReadTxn& read,
                                                                    std::span<const std::uint64_t> ids,
                                                                    std::string_view label) {
  return catch_out_of_memory([&]() -> std::expected<std::vector<std::uint64_t>, GraphError> {
    return nodes_carrying_body(read, ids, label);
  });
}

std::expected<std::uint64_t, GraphError> triangle_count(const Graph& graph, const TriangleFilter& filter) {
  auto read = ReadTxn::begin(graph);
  if (!read) return std::unexpected(read.error());
  return triangle_count(*read, filter);
}

std::uint64_t count_paths_range(const PathCountContext& ctx, std::size_t start, std::size_t end) {
  const CsrSnapshot& csr = *ctx.csr;
  const NodeMask* m0 = ctx.masks[0];
  const NodeMask* m1 = ctx.masks[1];
  const NodeMask* m2 = ctx.masks[2];
  std::uint64_t total = 0;
  for (std::size_t m = start; m < end; ++m) {
    const auto mi = static_cast<std::uint32_t>(m);
    if (!passes(m1, mi)) continue;
    std::uint64_t in = 0;
    for (std::uint64_t p = csr.in_offsets[m]; p < csr.in_offsets[m + 1]; ++p) {
      if ((!ctx.in_type || csr.in_types[p] == *ctx.in_type) && passes(m0, csr.in_sources[p])) ++in;
    }
    if (in == 0) continue;
    std::uint64_t out = 0, loops = 0;
    for (std::uint64_t p = csr.out_offsets[m]; p < csr.out_offsets[m + 1]; ++p) {
      const std::uint32_t t = csr.out_types[p];
      const std::uint32_t y = csr.out_targets[p];
      if ((!ctx.out_type || t == *ctx.out_type) && passes(m2, y)) ++out;
      if (y == mi && (!ctx.in_type || t == *ctx.in_type) && (!ctx.out_type || t == *ctx.out_type)) ++loops;
    }
    total = saturating_add(total, in * out);
    if (passes(m0, mi) && passes(m2, mi)) total = total > loops ? total - loops : 0;
  }
  return total;
}

std::expected<std::uint64_t, GraphError> count_paths_parallel(std::size_t workers, std::size_t chunk,
                                                              std::size_t n, const PathCountContext& ctx) {
  std::vector<std::uint64_t> counts(workers, 0);
  std::vector<char> failed(workers, 0);
  std::vector<char> left(workers, 0);  // ranges whose thread could not set itself up
  std::vector<std::thread> threads;
  threads.reserve(workers);
  auto range_of = [&](std::size_t j) {
    const std::size_t b = std::min(j * chunk, n);
    const std::size_t e = chunk > n - b ? n : b + chunk;
    return std::pair(b, e);
  };
  auto body = [&](std::size_t j) {
    try {
      auto [b, e] = range_of(j);
      counts[j] = count_paths_range(ctx, b, e);
    } catch (...) {
      failed[j] = 1;
    }
  };
  for (std::size_t j = 0; j < workers; ++j) {
    try {
      threads.emplace_back([&, j] {
        if (value::prepare_thread()) body(j);
        else left[j] = 1;
      });
    } catch (...) {
      body(j);  // no thread to be had: count this range here
    }
  }
  for (auto& t : threads) t.join();
  for (std::size_t j = 0; j < workers; ++j) {
    if (left[j]) body(j);
  }
  std::uint64_t total = 0;
  for (std::size_t j = 0; j < workers; ++j) {
    if (failed[j]) return std::unexpected(GraphError::corrupt("path-count worker panicked"));
    total = saturating_add(total, counts[j]);
  }
  return total;
}

namespace {

// Two-hop counts below this many nodes plus relationships run on the calling
// thread; larger ones on at most this many workers.
constexpr std::uint64_t kParallelPathCountSize = 262'144;
constexpr std::size_t kMaxPathCountWorkers = 4;

// `ids` sorted, each once.
std::vector<std::uint64_t> sorted_ids(std::vector<std::uint64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// `ids` ascending without repeats: `ids` itself when it is so already (as
// vertex filters give them), else a sorted copy kept in `own`.
const std::vector<std::uint64_t>& ascending_ids(const std::vector<std::uint64_t>& ids,
                                                std::vector<std::uint64_t>& own) {
  if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end()) return ids;
  own = sorted_ids(ids);
  return own;
}

bool holds(const std::vector<std::uint64_t>& sorted, std::uint64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// What one node position of a walk over a snapshot admits: the nodes its
// label mask admits (any without one) that are among its listed ids (any
// without a list), tested node by node.
struct WalkPosition {
  const NodeMask* label = nullptr;
  const std::vector<std::uint64_t>* listed = nullptr;  // ascending
  std::vector<std::uint64_t> own;                      // `listed` when sorted here

  bool admits(const CsrSnapshot& csr, std::uint32_t d) const {
    return passes(label, d) && (!listed || holds(*listed, csr.node_ids[d]));
  }
};

// The count of `filter` (one or two hops) over `csr`, walked out from its
// listed starts (`positions[0].admitted`), each position admitting by its
// label mask `labels[i]` and its listed ids: nothing is allocated in
// proportion to the graph.
std::uint64_t count_paths_from(const CsrSnapshot& csr, const PathFilter& filter,
                               const std::array<std::optional<std::uint32_t>, 2>& types,
                               const std::array<const NodeMask*, 3>& labels) {
  std::array<WalkPosition, 3> at;
  for (std::size_t i = 0; i < at.size(); ++i) {
    at[i].label = labels[i];
    if (i < filter.positions.size() && filter.positions[i].admitted)
      at[i].listed = &ascending_ids(*filter.positions[i].admitted, at[i].own);
  }
  const bool two_hops = filter.rel_types.size() >= 2;
  std::uint64_t total = 0;
  for (const std::uint64_t id : *at[0].listed) {
    const auto found = csr.index_of.find(id);
    if (found == csr.index_of.end() || !passes(at[0].label, found->second)) continue;
    const std::uint32_t x = found->second;
    for (std::uint64_t p = csr.out_offsets[x]; p < csr.out_offsets[x + 1]; ++p) {
      const std::uint32_t m = csr.out_targets[p];
      if ((types[0] && csr.out_types[p] != *types[0]) || !at[1].admits(csr, m)) continue;
      if (!two_hops) {
        ++total;
        continue;
      }
      for (std::uint64_t q = csr.out_offsets[m]; q < csr.out_offsets[m + 1]; ++q) {
        if ((types[1] && csr.out_types[q] != *types[1]) || !at[2].admits(csr, csr.out_targets[q])) continue;
        total += csr.out_edge_ids[q] != csr.out_edge_ids[p];
      }
    }
  }
  return total;
}

// The nodes of sorted `ids` that `at` admits (every one when it is null):
// those among its listed ids and carrying its label, when it has them.
std::expected<std::vector<std::uint64_t>, GraphError> admitted_of(const ReadTxn& txn,
                                                                  std::vector<std::uint64_t> ids,
                                                                  const PathPosition* at) {
  if (!at || ids.empty()) return ids;
  if (at->admitted) {
    std::vector<std::uint64_t> own;
    const std::vector<std::uint64_t>& listed = ascending_ids(*at->admitted, own);
    std::erase_if(ids, [&](std::uint64_t id) { return !holds(listed, id); });
  }
  if (!at->label || ids.empty()) return ids;
  return nodes_carrying(txn, ids, *at->label);
}

// One stored relationship leaving a node: its id and the node it leads to.
struct Step {
  std::uint64_t edge;
  std::uint64_t to;
};

// Appends the stored relationships of `type` (any when absent) leaving
// `node` to `steps`, charging what it read to the statement's store walk;
// false when the walk has now passed its budget.
std::expected<bool, GraphError> stored_steps(const ReadTxn& txn, std::uint64_t node,
                                             std::optional<std::uint32_t> type, std::vector<Step>& steps) {
  auto entries = txn.adjacency(node, true);
  if (!entries) return std::unexpected(entries.error());
  for (const store::AdjEntry& e : *entries) {
    if (!type || e.rel_type == *type) steps.push_back({e.edge, e.neighbour});
  }
  return charge_store_walk(txn, entries->size());
}

// The count of `filter` (one or two hops) walked out from its listed starts
// (`positions[0].admitted`) over their stored relationships, as the
// snapshot counts it. None when the walk passes the statement's store budget
// (the first hop only when there are more than kStoreWalkStarts starts).
std::expected<std::optional<std::uint64_t>, GraphError> count_paths_from_store(
    const ReadTxn& txn, const PathFilter& filter, const std::array<std::optional<std::uint32_t>, 2>& types) {
  using Count = std::optional<std::uint64_t>;
  const auto position = [&](std::size_t i) {
    return i < filter.positions.size() ? &filter.positions[i] : nullptr;
  };
  auto starts = admitted_of(txn, sorted_ids(*filter.positions[0].admitted), position(0));
  if (!starts) return std::unexpected(starts.error());
  // The first hop: its steps, and the start each leaves.
  std::vector<Step> first;
  std::vector<std::uint64_t> first_from;
  for (const std::uint64_t x : *starts) {
    auto within = stored_steps(txn, x, types[0], first);
    if (!within) return std::unexpected(within.error());
    if (!*within && starts->size() > kStoreWalkStarts) return Count();
    first_from.resize(first.size(), x);
  }
  std::vector<std::uint64_t> reached;
  for (const Step& s : first) reached.push_back(s.to);
  auto middles = admitted_of(txn, sorted_ids(std::move(reached)), position(1));
  if (!middles) return std::unexpected(middles.error());
  if (filter.rel_types.size() < 2) {
    return Count(static_cast<std::uint64_t>(
        std::count_if(first.begin(), first.end(), [&](const Step& s) { return holds(*middles, s.to); })));
  }
  // The second hop from every admitted middle node m: its steps in
  // second[begin[k] .. begin[k + 1]) for the k-th m.
  std::vector<Step> second;
  std::vector<std::size_t> begin{0};
  for (const std::uint64_t m : *middles) {
    auto within = stored_steps(txn, m, types[1], second);
    if (!within) return std::unexpected(within.error());
    if (!*within) return Count();
    begin.push_back(second.size());
  }
  reached.clear();
  for (const Step& s : second) reached.push_back(s.to);
  auto ends = admitted_of(txn, sorted_ids(std::move(reached)), position(2));
  if (!ends) return std::unexpected(ends.error());
  std::vector<std::uint64_t> onward(middles->size(), 0);
  for (std::size_t k = 0; k < middles->size(); ++k) {
    for (std::size_t j = begin[k]; j < begin[k + 1]; ++j) onward[k] += holds(*ends, second[j].to);
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    const auto at = std::lower_bound(middles->begin(), middles->end(), first[i].to);
    if (at == middles->end() || *at != first[i].to) continue;
    const auto k = static_cast<std::size_t>(at - middles->begin());
    total = saturating_add(total, onward[k]);
    // A self-loop taken first is among its node's onward steps: a match
    // takes it once only.
    if (first_from[i] != first[i].to) continue;
    for (std::size_t j = begin[k]; j < begin[k + 1]; ++j) {
      if (second[j].edge == first[i].edge && holds(*ends, second[j].to)) --total;
    }
  }
  return Count(total);
}

std::expected<std::uint64_t, GraphError> path_count_body(const ReadTxn& txn, const PathFilter& filter) {
  // Relationship types; a type the catalog does not hold matches nothing.
  std::array<std::optional<std::uint32_t>, 2> types;
  for (std::size_t i = 0; i < filter.rel_types.size() && i < types.size(); ++i) {
    if (!filter.rel_types[i]) continue;
    auto id = txn.type_id(*filter.rel_types[i]);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::uint64_t{0};
    types[i] = static_cast<std::uint32_t>(**id);
  }

  // Listed starts walk out over their stored relationships while no
  // published snapshot holds the commit, rather than building one.
  if (!filter.positions.empty() && filter.positions[0].admitted &&
      reads_store(txn, filter.positions[0].admitted->size())) {
    auto counted = count_paths_from_store(txn, filter, types);
    if (!counted) return std::unexpected(counted.error());
    if (*counted) return **counted;
  }

  // The snapshot of the transaction's commit, held for the whole count.
  auto snapshot = txn.snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  const std::shared_ptr<const CsrSnapshot> csr_ref = std::move(*snapshot);
  const CsrSnapshot& csr = *csr_ref;
  const std::size_t n = csr.node_count();
  if (n == 0) return std::uint64_t{0};

  // One mask per distinct label (none when every node carries it).
  const std::size_t positions = filter.positions.size();
  std::vector<std::shared_ptr<const NodeMask>> label_masks(positions);
  for (std::size_t i = 0; i < positions; ++i) {
    const PathPosition& at = filter.positions[i];
    if (!at.label) continue;
    std::size_t same = 0;
    while (same < i && filter.positions[same].label != at.label) ++same;
    if (same < i) {
      label_masks[i] = label_masks[same];
      continue;
    }
    auto mask = cached_label_mask(txn, csr_ref, *at.label);
    if (!mask) return std::unexpected(mask.error());
    label_masks[i] = std::move(*mask);
  }
  const auto label_at = [&](std::size_t i) { return i < positions ? label_masks[i].get() : nullptr; };

  // Few listed starts: walk out from them instead of over every node.
  if (const auto* starts = positions == 0 ? nullptr : filter.positions[0].admitted;
      starts && walks_from_listed(n, starts->size())) {
    return count_paths_from(csr, filter, types, {label_at(0), label_at(1), label_at(2)});
  }

  // The label masks narrowed per position by the ids its filters admit.
  std::vector<std::optional<NodeMask>> own(positions);
  std::vector<const NodeMask*> masks(positions, nullptr);
  for (std::size_t i = 0; i < positions; ++i) {
    masks[i] = label_at(i);
    if (!filter.positions[i].admitted) continue;
    NodeMask combined = id_mask(csr, *filter.positions[i].admitted);
    if (masks[i]) {
      for (std::size_t j = 0; j < n; ++j) combined[j] &= (*masks[i])[j];
    }
    own[i] = std::move(combined);
    masks[i] = &*own[i];
  }
  const auto mask_at = [&](std::size_t i) { return i < positions ? masks[i] : nullptr; };

  // One hop: count the edges directly.
  if (filter.rel_types.size() < 2) return count_edges(csr, types[0], mask_at(0), mask_at(1));

  // Two hops, split over workers on large graphs.
  PathCountContext pc;
  pc.in_type = types[0];
  pc.out_type = types[1];
  pc.csr = &csr;
  for (std::size_t i = 0; i < 3; ++i) pc.masks[i] = mask_at(i);
  int threads = 1;
  if (saturating_add(n, csr.edge_count()) >= kParallelPathCountSize)
    threads = topology::matrices::resolve_thread_count(txn.graph().thread_count->load());
  if (threads < 2) return count_paths_range(pc, 0, n);
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(threads), kMaxPathCountWorkers);
  return count_paths_parallel(workers, (n + workers - 1) / workers, n, pc);
}

}  // namespace

std::expected<std::uint64_t, GraphError> path_count(const ReadTxn& txn, const PathFilter& filter) {
  return catch_out_of_memory([&] { return path_count_body(txn, filter); });
}

namespace {

template <bool Typed, bool SrcMask, bool DstMask>
std::uint64_t count_edges_with(const CsrSnapshot& csr, std::uint32_t type, const std::uint8_t* src,
                               const std::uint8_t* dst) {
  const std::size_t n = csr.node_count();
  const std::uint64_t* off = csr.out_offsets.data();
  const std::uint32_t* targets = csr.out_targets.data();
  const std::uint32_t* types = csr.out_types.data();
  std::uint64_t total = 0;
  if constexpr (!SrcMask) {
    // Every source counts: one pass over the edge arrays.
    const std::uint64_t m = csr.edge_count();
    for (std::uint64_t p = 0; p < m; ++p) {
      bool keep = true;
      if constexpr (Typed) keep = types[p] == type;
      if constexpr (DstMask) keep = keep && dst[targets[p]] != 0;
      total += keep;
    }
    return total;
  } else {
    for (std::size_t s = 0; s < n; ++s) {
      if (src[s] == 0) continue;
      for (std::uint64_t p = off[s]; p < off[s + 1]; ++p) {
        bool keep = true;
        if constexpr (Typed) keep = types[p] == type;
        if constexpr (DstMask) keep = keep && dst[targets[p]] != 0;
        total += keep;
      }
    }
    return total;
  }
}

}  // namespace

std::uint64_t count_edges(const CsrSnapshot& csr, std::optional<std::uint32_t> type, const NodeMask* src_mask,
                          const NodeMask* dst_mask) {
  const std::uint32_t t = type.value_or(0);
  const std::uint8_t* src = src_mask ? src_mask->data() : nullptr;
  const std::uint8_t* dst = dst_mask ? dst_mask->data() : nullptr;
  const int shape = (type ? 4 : 0) | (src ? 2 : 0) | (dst ? 1 : 0);
  switch (shape) {
    case 0: return csr.edge_count();
    case 1: return count_edges_with<false, false, true>(csr, t, src, dst);
    case 2: return count_edges_with<false, true, false>(csr, t, src, dst);
    case 3: return count_edges_with<false, true, true>(csr, t, src, dst);
    case 4: return count_edges_with<true, false, false>(csr, t, src, dst);
    case 5: return count_edges_with<true, false, true>(csr, t, src, dst);
    case 6: return count_edges_with<true, true, false>(csr, t, src, dst);
    default: return count_edges_with<true, true, true>(csr, t, src, dst);
  }
}

}  // namespace kavrodb::algo
