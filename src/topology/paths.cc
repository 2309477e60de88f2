#include "topology/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <memory>
#include <queue>
#include <span>
#include <tuple>

#include "store/props.h"
#include "topology/csr_build.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/matrix_set.h"

namespace kavrodb::topology::paths {

using store::GraphError;

namespace {

// Wraps a GraphBLAS failure for the callers of this file.
template <class T>
std::expected<T, GraphError> lift(std::expected<T, GrbError> r) {
  if (!r) return std::unexpected(grb::error_to_graph_error(r.error()));
  return std::move(*r);
}

std::optional<std::uint32_t> dense_of(const CsrSnapshot& csr, std::uint64_t id) {
  const auto it = csr.index_of.find(id);
  if (it == csr.index_of.end()) return std::nullopt;
  return it->second;
}

Path to_node_ids(const CsrSnapshot& csr, std::vector<std::uint32_t> dense_target_first) {
  Path out;
  out.reserve(dense_target_first.size());
  for (auto it = dense_target_first.rbegin(); it != dense_target_first.rend(); ++it) out.push_back(csr.node_ids[*it]);
  return out;
}

// Working memory of the shortest-path search, kept between calls so that a
// search costs what it touches rather than the node count. Per node: hops
// from s and hops to t, in one 8-byte entry as the search reads them
// together, each stored as `base` + hops so that the entries of earlier
// searches (all below `base`) read as not reached without being cleared; and
// whether, past the forward levels, it lies on a shortest s-t path (equal to
// `base` when marked).
struct SearchScratch {
  std::vector<std::array<std::uint32_t, 2>> level;
  std::vector<std::uint32_t> on_path;
  std::uint32_t base = 1;
  std::vector<std::uint32_t> reached[2];  // per side, level by level
  std::vector<std::size_t> starts[2];     // per side: level k is reached[starts[k], starts[k + 1])
  std::vector<std::uint32_t> edge_ends;   // of the level being expanded

  // Makes room for a search over `n` nodes (levels up to n).
  void begin(std::size_t n) {
    if (level.size() < n) {
      level.resize(n, {0, 0});
      on_path.resize(n, 0);
    }
    if (std::uint64_t{base} + n + 1 > UINT32_MAX) {
      std::fill(level.begin(), level.end(), std::array<std::uint32_t, 2>{0, 0});
      std::fill(on_path.begin(), on_path.end(), 0);
      base = 1;
    }
  }
  // Hops from s (`dir` 0) or to t (1); -1 when not reached.
  std::int32_t hops(std::uint32_t v, int dir) const {
    return level[v][dir] >= base ? static_cast<std::int32_t>(level[v][dir] - base) : -1;
  }
  // Moves `base` past the levels of the search that ended and empties the
  // lists (those that grew past 4 MiB give their memory back).
  void end() {
    base += static_cast<std::uint32_t>(std::max(starts[0].size(), starts[1].size()));
    for (auto* list : {&reached[0], &reached[1], &edge_ends}) clear(*list);
    for (auto& s : starts) clear(s);
  }
  template <class T>
  static void clear(std::vector<T>& list) {
    if (list.capacity() * sizeof(T) > (std::size_t{4} << 20)) list = std::vector<T>();
    list.clear();
  }
};

// One idle scratch is kept for the next search; concurrent searches make
// their own.
std::atomic<SearchScratch*> idle_scratch{nullptr};

// The scratch of one search. A search that ends by an exception drops its
// scratch instead of handing it back.
struct ScratchLease {
  std::unique_ptr<SearchScratch> scratch;
  ScratchLease() : scratch(idle_scratch.exchange(nullptr)) {
    if (!scratch) scratch = std::make_unique<SearchScratch>();
  }
  void give_back() {
    scratch->end();
    SearchScratch* expected = nullptr;
    if (idle_scratch.compare_exchange_strong(expected, scratch.get())) scratch.release();
  }
};

// One direction of the search: complete levels over the outgoing (forward,
// from s, `dir` 0) or incoming (backward, to t, `dir` 1) adjacency.
class Side {
 public:
  Side(const std::vector<std::uint64_t>& offsets, const BigVector<std::uint32_t>& ends, SearchScratch& scratch,
       int dir, std::uint32_t root)
      : offsets_(offsets), ends_(ends), scratch_(scratch), dir_(dir), reached_(scratch.reached[dir]),
        starts_(scratch.starts[dir]) {
    reached_.push_back(root);
    starts_.assign({0, 1});
    scratch_.level[root][dir_] = scratch_.base;
  }
  std::int32_t depth() const { return static_cast<std::int32_t>(starts_.size()) - 2; }
  std::size_t frontier_size() const { return starts_.back() - starts_[starts_.size() - 2]; }
  std::span<const std::uint32_t> layer(std::int32_t k) const {
    return {reached_.data() + starts_[k], reached_.data() + starts_[k + 1]};
  }
  // Reaches the next level whole; true when it holds a node the other side
  // reached. The ends of the level's edges are gathered first and labelled
  // after, each pass reading ahead of itself, as those reads mostly miss the
  // cache.
  bool expand() {
    const std::int32_t d = depth() + 1;
    const std::size_t begin = starts_[starts_.size() - 2], end = starts_.back();
    auto& ends = scratch_.edge_ends;
    ends.clear();
    for (std::size_t i = begin; i < end; ++i) {
      if (i + 16 < end) __builtin_prefetch(&offsets_[reached_[i + 16]]);
      if (i + 8 < end) __builtin_prefetch(&ends_[offsets_[reached_[i + 8]]]);
      const std::uint32_t v = reached_[i];
      ends.insert(ends.end(), ends_.begin() + offsets_[v], ends_.begin() + offsets_[v + 1]);
    }
    auto& level = scratch_.level;
    const std::uint32_t base = scratch_.base, stored = base + static_cast<std::uint32_t>(d);
    bool met = false;
    for (std::size_t i = 0; i < ends.size(); ++i) {
      if (i + 24 < ends.size()) __builtin_prefetch(&level[ends[i + 24]]);
      auto& l = level[ends[i]];
      if (l[dir_] >= base) continue;
      reached_.push_back(ends[i]);
      l[dir_] = stored;
      met = met || l[1 - dir_] >= base;
    }
    starts_.push_back(reached_.size());
    return met;
  }

 private:
  const std::vector<std::uint64_t>& offsets_;
  const BigVector<std::uint32_t>& ends_;
  SearchScratch& scratch_;
  int dir_;
  std::vector<std::uint32_t>& reached_;
  std::vector<std::size_t>& starts_;
};

// Where an incoming entry stands in the stored order of a node's incoming
// adjacency: the stored entries compare bytewise, and each of their three
// fields is stored little-endian.
using StoredOrder = std::tuple<std::uint32_t, std::uint64_t, std::uint64_t>;
StoredOrder stored_order(std::uint32_t type, std::uint64_t neighbour, std::uint64_t edge) {
  return {std::byteswap(type), std::byteswap(neighbour), std::byteswap(edge)};
}

// The dense path (target first) with the fewest edges from s to t that the
// level-by-level search from s gives: walking back from t, each step takes
// the first incoming entry in stored order whose source is one hop nearer s.
//
// Searching from both ends, each time expanding by a whole level the side
// with the smaller frontier, finds the distance d once the sides meet, with
// the forward levels exact up to a and the backward ones up to b = d - a. A
// source p of an edge into a node at distance L from s is one hop nearer s
// exactly when p lies on a shortest s-t path at distance L - 1: up to a the
// forward levels tell; beyond it the shortest-path nodes are marked first,
// following edges one backward level down from those at forward level a and
// backward level b.
//
// The walk reads the snapshot's incoming adjacency, which holds the stored
// entries of the read's commit (the snapshot is of that commit).
std::optional<std::vector<std::uint32_t>> shortest_dense_path(const CsrSnapshot& csr, std::uint32_t s,
                                                              std::uint32_t t, SearchScratch& scratch) {
  if (s == t) return std::vector<std::uint32_t>{t};
  scratch.begin(csr.node_count());
  Side forward(csr.out_offsets, csr.out_targets, scratch, 0, s);
  Side backward(csr.in_offsets, csr.in_sources, scratch, 1, t);
  for (bool met = false; !met;) {
    Side& side = forward.frontier_size() <= backward.frontier_size() ? forward : backward;
    met = side.expand();
    if (side.frontier_size() == 0) return std::nullopt;  // t is unreachable
  }
  const std::int32_t a = forward.depth(), b = backward.depth(), d = a + b;
  const auto hops = [&](std::uint32_t v, int dir) { return scratch.hops(v, dir); };
  const auto on_path = [&](std::uint32_t v) { return scratch.on_path[v] == scratch.base; };
  std::vector<std::uint32_t> marked;
  const auto forward_meet = forward.layer(a), backward_meet = backward.layer(b);
  for (std::uint32_t v : forward_meet.size() <= backward_meet.size() ? forward_meet : backward_meet) {
    if (hops(v, 0) == a && hops(v, 1) == b) marked.push_back(v);
  }
  // Down the backward levels b - 1 to 1 (t needs no mark).
  for (std::int32_t j = b - 1, from = 0; j >= 1; --j) {
    const std::size_t to = marked.size();
    for (std::size_t i = from; i < to; ++i) {
      const std::uint32_t u = marked[i];
      for (std::uint64_t p = csr.out_offsets[u]; p < csr.out_offsets[u + 1]; ++p) {
        const std::uint32_t w = csr.out_targets[p];
        if (hops(w, 1) != j || on_path(w)) continue;
        scratch.on_path[w] = scratch.base;
        marked.push_back(w);
      }
    }
    from = static_cast<std::int32_t>(to);
  }
  std::vector<std::uint32_t> path{t};
  // Each step goes one level down, so the walk ends after d steps.
  for (std::int32_t l = d; path.back() != s; --l) {
    const std::uint32_t c = path.back();
    std::optional<std::uint32_t> up;
    StoredOrder first{};
    for (std::uint64_t q = csr.in_offsets[c]; q < csr.in_offsets[c + 1]; ++q) {
      const std::uint32_t p = csr.in_sources[q];
      const bool nearer = l - 1 <= a ? hops(p, 0) == l - 1 : hops(p, 1) == d - l + 1 && on_path(p);
      if (!nearer) continue;
      const StoredOrder order = stored_order(csr.in_types[q], csr.node_ids[p], csr.in_edge_ids[q]);
      if (!up || order < first) {
        up = p;
        first = order;
      }
    }
    if (!up) return std::nullopt;
    path.push_back(*up);
  }
  return path;
}

std::optional<Path> bfs_path(const CsrSnapshot& csr, std::uint64_t source, std::uint64_t target) {
  const auto s = dense_of(csr, source), t = dense_of(csr, target);
  if (!s || !t) return std::nullopt;
  ScratchLease lease;
  auto path = shortest_dense_path(csr, *s, *t, *lease.scratch);
  lease.give_back();
  if (!path) return std::nullopt;
  return to_node_ids(csr, std::move(*path));
}

// Fixed point of dist = min(dist, W' min.+ dist) from s; absent where
// unreachable. Fails when the n-th relaxation still changes something.
std::expected<std::vector<std::optional<double>>, GraphError> relax(const MatrixSet& set, std::uint32_t s,
                                                                   std::uint64_t source) {
  const std::uint64_t n = set.n;
  auto dist = lift(grb::vector_new_fp64(set.context, n));
  if (!dist) return std::unexpected(dist.error());
  if (auto ok = grb::check(GrB_Vector_setElement_FP64(dist->get(), 0.0, s), "GrB_Vector_setElement"); !ok) {
    return std::unexpected(grb::error_to_graph_error(ok.error()));
  }
  auto values = [&](const GrbVector& v) -> std::expected<std::vector<std::optional<double>>, GraphError> {
    auto t = lift(grb::vector_tuples_fp64(v));
    if (!t) return std::unexpected(t.error());
    std::vector<std::optional<double>> out(n);
    for (std::size_t i = 0; i < t->indices.size(); ++i) out[t->indices[i]] = t->values[i];
    return out;
  };
  auto current = values(*dist);
  if (!current) return current;
  bool changed = true;
  for (std::uint64_t k = 1; k <= n && changed; ++k) {
    auto next = lift(grb::vector_new_fp64(set.context, n));
    if (!next) return std::unexpected(next.error());
    if (auto ok = grb::check(GrB_mxv(next->get(), nullptr, nullptr, GrB_MIN_PLUS_SEMIRING_FP64, set.weights.get(),
                                     dist->get(), GrB_DESC_T0),
                             "GrB_mxv");
        !ok) {
      return std::unexpected(grb::error_to_graph_error(ok.error()));
    }
    auto merged = lift(grb::vector_new_fp64(set.context, n));
    if (!merged) return std::unexpected(merged.error());
    if (auto ok = grb::check(GrB_Vector_eWiseAdd_Monoid(merged->get(), nullptr, nullptr, GrB_MIN_MONOID_FP64,
                                                        dist->get(), next->get(), nullptr),
                             "GrB_Vector_eWiseAdd_Monoid");
        !ok) {
      return std::unexpected(grb::error_to_graph_error(ok.error()));
    }
    auto merged_values = values(*merged);
    if (!merged_values) return merged_values;
    changed = false;
    for (std::uint64_t i = 0; i < n && !changed; ++i) {
      const auto& a = (*merged_values)[i];
      const auto& b = (*current)[i];
      if (a.has_value() != b.has_value()) changed = true;
      else if (a && std::fabs(*a - *b) > 1e-9) changed = true;  // NaN compares false: no change
    }
    *dist = std::move(*merged);
    *current = std::move(*merged_values);
  }
  if (changed) {
    return std::unexpected(GraphError::invalid_argument("negative cycle reachable from node " +
                                                        std::to_string(source)));
  }
  return current;
}

// Least distances from s over the snapshot's edge weights, all of them
// non-negative, by Dijkstra's search stopping once `t` is settled; absent
// where nothing reached. Nodes left unsettled may hold larger tentative
// distances, which the walk back can never take for a predecessor of a
// settled node.
std::vector<std::optional<double>> heap_distances(const CsrSnapshot& csr, std::uint32_t s, std::uint32_t t) {
  std::vector<std::optional<double>> dist(csr.node_count());
  std::vector<std::uint8_t> settled(csr.node_count(), 0);
  using Item = std::pair<double, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  dist[s] = 0.0;
  heap.push({0.0, s});
  while (!heap.empty()) {
    const auto [d, v] = heap.top();
    heap.pop();
    if (settled[v]) continue;
    settled[v] = 1;
    if (v == t) break;
    for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
      const std::uint32_t w = csr.out_targets[p];
      const double candidate = d + csr.out_weights[p];
      if (!dist[w] || candidate < *dist[w]) {
        dist[w] = candidate;
        heap.push({candidate, w});
      }
    }
  }
  return dist;
}

// The weight of a stored edge: 1.0 when the record is gone.
std::expected<double, GraphError> stored_weight(const ReadTxn& read, std::uint64_t edge) {
  auto record = read.get_edge(edge);
  if (!record) return std::unexpected(record.error());
  if (!*record) return 1.0;
  auto props = store::props::decode((*record)->props);
  if (!props) return std::unexpected(props.error());
  return edge_weight(*props);
}

// Walks back from t to s depth-first over the incoming entries whose source
// has a distance that the entry's weight carries exactly to the node.
std::expected<std::optional<std::vector<std::uint32_t>>, GraphError> walk_back(
    const ReadTxn& read, const CsrSnapshot& csr, const std::vector<std::optional<double>>& best, std::uint32_t s,
    std::uint32_t t) {
  struct Frame {
    std::uint32_t node;
    std::vector<store::AdjEntry> entries;
    std::size_t next = 0;
  };
  std::vector<std::uint8_t> on_path(csr.node_count(), 0), dead(csr.node_count(), 0);
  std::vector<Frame> path;
  auto enter = [&](std::uint32_t v) -> std::expected<void, GraphError> {
    auto entries = read.adjacency(csr.node_ids[v], false);
    if (!entries) return std::unexpected(entries.error());
    path.push_back({v, std::move(*entries), 0});
    on_path[v] = 1;
    return {};
  };
  if (t == s) return std::vector<std::uint32_t>{t};
  if (auto ok = enter(t); !ok) return std::unexpected(ok.error());
  while (!path.empty()) {
    Frame& f = path.back();
    const std::uint32_t e = f.node;
    std::optional<std::uint32_t> step;
    while (f.next < f.entries.size() && !step) {
      const store::AdjEntry& entry = f.entries[f.next++];
      const auto p = dense_of(csr, entry.neighbour);
      if (!p || !best[*p] || on_path[*p] || dead[*p]) continue;
      auto w = stored_weight(read, entry.edge);
      if (!w) return std::unexpected(w.error());
      if (std::fabs((*best[*p] + *w) - *best[e]) < 1e-9) step = p;
    }
    if (!step) {
      on_path[e] = 0;
      dead[e] = 1;
      path.pop_back();
      continue;
    }
    if (*step == s) {
      std::vector<std::uint32_t> out;
      for (const Frame& fr : path) out.push_back(fr.node);
      out.push_back(s);
      return out;
    }
    if (auto ok = enter(*step); !ok) return std::unexpected(ok.error());
  }
  return std::nullopt;
}

}  // namespace

}  // namespace kavrodb::topology::paths

namespace kavrodb::topology {

bool CsrSnapshot::has_negative_weight() const {
  return negative_weight.get(
      [&] { return std::any_of(out_weights.begin(), out_weights.end(), [](double w) { return !(w >= 0.0); }); });
}

}  // namespace kavrodb::topology

namespace kavrodb::topology::paths {

std::expected<std::optional<Path>, GraphError> shortest_path(const ReadTxn& read, std::uint64_t source,
                                                             std::uint64_t target) {
  return catch_out_of_memory([&]() -> std::expected<std::optional<Path>, GraphError> {
    if (source == target) return Path{source};
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    return bfs_path(**csr, source, target);
  });
}

std::expected<std::optional<std::pair<Path, double>>, GraphError> dijkstra(const ReadTxn& read, std::uint64_t source,
                                                                           std::uint64_t target) {
  using Found = std::optional<std::pair<Path, double>>;
  using Distances = std::vector<std::optional<double>>;
  return catch_out_of_memory([&]() -> std::expected<Found, GraphError> {
    if (source == target) return Found(std::pair(Path{source}, 0.0));
    auto csr = read.weighted_snapshot();
    if (!csr) return std::unexpected(csr.error());
    const auto s = dense_of(**csr, source), t = dense_of(**csr, target);
    if (!s || !t) return Found();
    // Without negative weights a heap search finds the same distances; with
    // them the relaxation over the weight matrix runs (and finds cycles).
    std::expected<Distances, GraphError> best;
    if ((*csr)->has_negative_weight()) {
      auto ok = read.with_matrices([&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
        best = relax(set, *s, source);
        return {};
      }, /*weighted=*/true);
      if (!ok) return std::unexpected(ok.error());
    } else {
      best = heap_distances(**csr, *s, *t);
    }
    if (!best) return std::unexpected(best.error());
    if (!(*best)[*t]) return Found();
    auto path = walk_back(read, **csr, *best, *s, *t);
    if (!path) return std::unexpected(path.error());
    if (!*path) return Found();
    return Found(std::pair(to_node_ids(**csr, std::move(**path)), *(*best)[*t]));
  });
}

}  // namespace kavrodb::topology::paths
