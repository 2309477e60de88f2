#include "algo/paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <queue>
#include <span>
#include <tuple>

#include "store/props.h"
#include "topology/csr_build.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/matrix_set.h"

namespace kavrodb::algo {

using topology::edge_weight;
using topology::BigVector;
using topology::CsrSnapshot;
using topology::GrbError;
using topology::GrbVector;
using topology::MatrixSet;
using graph::ReadTxn;
using topology::catch_out_of_memory;

using store::GraphError;

namespace {

// Wraps a GraphBLAS failure for the callers of this file.
template <class T>
std::expected<T, GraphError> lift(std::expected<T, GrbError> r) {
  if (!r) return std::unexpected(topology::grb::error_to_graph_error(r.error()));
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
  for (auto it = dense_target_first.rbegin(); it != dense_target_first.rend(); ++it)
    out.push_back(csr.node_ids[*it]);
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

// The scratch of one search. One idle scratch of each kind is kept for the
// next search; concurrent searches make their own. A search that ends by an
// exception drops its scratch instead of handing it back.
template <class Scratch>
struct ScratchLease {
  static inline std::atomic<Scratch*> idle{nullptr};
  std::unique_ptr<Scratch> scratch;
  ScratchLease() : scratch(idle.exchange(nullptr)) {
    if (!scratch) scratch = std::make_unique<Scratch>();
  }
  void give_back() {
    scratch->end();
    Scratch* expected = nullptr;
    if (idle.compare_exchange_strong(expected, scratch.get())) scratch.release();
  }
};

// One direction of the search: complete levels over the outgoing (forward,
// from s, `dir` 0) or incoming (backward, to t, `dir` 1) adjacency.
class Side {
 public:
  Side(const std::vector<std::uint64_t>& offsets, const BigVector<std::uint32_t>& ends,
       SearchScratch& scratch, int dir, std::uint32_t root)
      : offsets_(offsets),
        ends_(ends),
        scratch_(scratch),
        dir_(dir),
        reached_(scratch.reached[dir]),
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
  ScratchLease<SearchScratch> lease;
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
  auto dist = lift(topology::grb::vector_new_fp64(set.context, n));
  if (!dist) return std::unexpected(dist.error());
  if (auto ok =
          topology::grb::check(GrB_Vector_setElement_FP64(dist->get(), 0.0, s), "GrB_Vector_setElement");
      !ok) {
    return std::unexpected(topology::grb::error_to_graph_error(ok.error()));
  }
  auto values = [&](const GrbVector& v) -> std::expected<std::vector<std::optional<double>>, GraphError> {
    auto t = lift(topology::grb::vector_tuples_fp64(v));
    if (!t) return std::unexpected(t.error());
    std::vector<std::optional<double>> out(n);
    for (std::size_t i = 0; i < t->indices.size(); ++i) out[t->indices[i]] = t->values[i];
    return out;
  };
  auto current = values(*dist);
  if (!current) return current;
  bool changed = true;
  for (std::uint64_t k = 1; k <= n && changed; ++k) {
    auto next = lift(topology::grb::vector_new_fp64(set.context, n));
    if (!next) return std::unexpected(next.error());
    if (auto ok = topology::grb::check(GrB_mxv(next->get(), nullptr, nullptr, GrB_MIN_PLUS_SEMIRING_FP64,
                                               set.weights.get(), dist->get(), GrB_DESC_T0),
                                       "GrB_mxv");
        !ok) {
      return std::unexpected(topology::grb::error_to_graph_error(ok.error()));
    }
    auto merged = lift(topology::grb::vector_new_fp64(set.context, n));
    if (!merged) return std::unexpected(merged.error());
    if (auto ok = topology::grb::check(
            GrB_Vector_eWiseAdd_Monoid(merged->get(), nullptr, nullptr, GrB_MIN_MONOID_FP64, dist->get(),
                                       next->get(), nullptr),
            "GrB_Vector_eWiseAdd_Monoid");
        !ok) {
      return std::unexpected(topology::grb::error_to_graph_error(ok.error()));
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

// Working memory of the guided weighted search, kept between calls like
// SearchScratch. Per search `k` (0 from s, 1 towards t) and node: the
// tentative distance, valid where `mark` is at least `base`; `mark` is
// `base` + 1 once the distance is final. Each search moves `base` past its
// marks.
struct WeightedScratch {
  using Item = std::pair<double, std::uint32_t>;
  std::array<std::vector<double>, 2> dist;
  std::array<std::vector<std::uint32_t>, 2> mark;
  std::array<std::vector<Item>, 2> heap;  // min-heaps of (key, node)
  std::uint32_t base = 1;

  void begin(std::size_t n) {
    for (int k = 0; k < 2; ++k) {
      if (dist[k].size() < n) {
        dist[k].resize(n);
        mark[k].resize(n, 0);
      }
    }
    if (base > UINT32_MAX - 4) {
      for (auto& m : mark) std::fill(m.begin(), m.end(), 0);
      base = 1;
    }
  }
  void end() {
    base += 2;
    for (auto& h : heap) SearchScratch::clear(h);
  }
  bool reached(int k, std::uint32_t v) const { return mark[k][v] >= base; }
  bool settled(int k, std::uint32_t v) const { return mark[k][v] == base + 1; }
  // Lowers v's tentative distance in search k to `d` (queued under `key`)
  // unless it already has one as small.
  void offer(int k, std::uint32_t v, double d, double key) {
    if (reached(k, v) && !(d < dist[k][v])) return;
    dist[k][v] = d;
    mark[k][v] = base;
    heap[k].emplace_back(key, v);
    std::push_heap(heap[k].begin(), heap[k].end(), std::greater<Item>());
  }
  Item pop(int k) {
    std::pop_heap(heap[k].begin(), heap[k].end(), std::greater<Item>());
    const Item top = heap[k].back();
    heap[k].pop_back();
    return top;
  }
};

// How far a source's distance plus an entry's weight may miss the node's
// distance for the walk back to take the entry.
constexpr double kWalkTolerance = 1e-9;

// For weights all above kWalkTolerance: the distances from s that
// Dijkstra's search from s, stopping once t is settled, leaves final on every
// node the walk back may pass (search 0 of the scratch), so that the walk
// takes the steps it takes after that search. False when t is unreachable.
//
// A search from both ends finds the least total d. Then the search from s
// goes on guided by the distances to t (A*): it settles nodes in order of
// distance from s plus a lower bound of the distance to t, the exact
// distance where the backward search settled the node, else the smallest key
// that search had left (a bound that never drops by more than an edge's
// weight along it, so each node's distance is final when it is settled, the
// ones settled before included, up to rounding in the last bits). It settles
// every node with a sum up to a limit past d that covers every node the walk
// may pass, and leaves others with at least their distance, which can never
// carry an entry's weight to such a node within the walk's tolerance.
bool guided_distances(const CsrSnapshot& csr, const std::vector<double>& in_weights, std::uint32_t s,
                      std::uint32_t t, WeightedScratch& w) {
  const double least = csr.least_weight();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  w.offer(0, s, 0.0, 0.0);
  w.offer(1, t, 0.0, 0.0);
  double best = kInf;
  while (!w.heap[0].empty() && !w.heap[1].empty()) {
    if (w.heap[0].front().first + w.heap[1].front().first >= best) break;
    const int k = w.heap[0].front().first <= w.heap[1].front().first ? 0 : 1;
    const auto [d, v] = w.pop(k);
    if (w.settled(k, v) || d > w.dist[k][v]) continue;
    w.mark[k][v] = w.base + 1;
    const auto& offsets = k == 0 ? csr.out_offsets : csr.in_offsets;
    for (std::uint64_t p = offsets[v]; p < offsets[v + 1]; ++p) {
      const std::uint32_t x = k == 0 ? csr.out_targets[p] : csr.in_sources[p];
      const double nd = d + (k == 0 ? csr.out_weights[p] : in_weights[p]);
      w.offer(k, x, nd, nd);
      if (w.reached(1 - k, x)) best = std::min(best, nd + w.dist[1 - k][x]);
    }
  }
  if (best == kInf) return false;
  // Every node the backward search did not settle is at least this far from
  // t; with its queue empty, such a node cannot reach t at all.
  const double rest = w.heap[1].empty() ? kInf : w.heap[1].front().first;
  const auto bound = [&](std::uint32_t v) { return w.settled(1, v) ? w.dist[1][v] : rest; };
  // The walk back takes a step whose weight carries the source's distance to
  // within kWalkTolerance of the node's, so a node k steps back may lie up to
  // k times that beyond d; a walk has at most d / (least - kWalkTolerance) + 1
  // steps. Sums up to that, and rounding, count as d: settling more nodes
  // changes nothing, their distances being final too.
  const double steps = best / (least - kWalkTolerance) + 2.0;
  const double limit = best + kWalkTolerance * steps + 1e-9 * (1.0 + std::fabs(best));
  // The forward queue's live entries, keyed anew.
  auto& queue = w.heap[0];
  std::size_t kept = 0;
  for (const auto& [key, v] : queue) {
    if (w.settled(0, v) || key != w.dist[0][v]) continue;
    const double h = bound(v);
    if (h != kInf) queue[kept++] = {key + h, v};
  }
  queue.resize(kept);
  std::make_heap(queue.begin(), queue.end(), std::greater<WeightedScratch::Item>());
  while (!queue.empty()) {
    const auto [key, v] = w.pop(0);
    if (w.settled(0, v)) continue;
    if (key > limit) break;
    w.mark[0][v] = w.base + 1;
    for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
      const std::uint32_t x = csr.out_targets[p];
      if (w.settled(0, x)) continue;
      const double h = bound(x);
      if (h == kInf) continue;  // cannot reach t
      const double g = w.dist[0][v] + csr.out_weights[p];
      w.offer(0, x, g, g + h);
    }
  }
  return true;
}

// Walks back from t to s depth-first over the incoming entries whose source
// has a distance (`best(p)`) that the entry's weight carries exactly to the
// node.
template <class Best>
std::expected<std::optional<std::vector<std::uint32_t>>, GraphError> walk_back(
    const ReadTxn& read, const CsrSnapshot& csr, const Best& best, std::uint32_t s, std::uint32_t t) {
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
      if (!p || on_path[*p] || dead[*p]) continue;
      const std::optional<double> from = best(*p);
      if (!from) continue;
      auto w = stored_weight(read, entry.edge);
      if (!w) return std::unexpected(w.error());
      if (std::fabs((*from + *w) - *best(e)) < kWalkTolerance) step = p;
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

std::expected<std::optional<Path>, GraphError> shortest_path(const ReadTxn& read, std::uint64_t source,
                                                             std::uint64_t target) {
  return catch_out_of_memory([&]() -> std::expected<std::optional<Path>, GraphError> {
    if (source == target) return Path{source};
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    return bfs_path(**csr, source, target);
  });
}

std::expected<std::optional<std::pair<Path, double>>, GraphError> dijkstra(const ReadTxn& read,
                                                                           std::uint64_t source,
                                                                           std::uint64_t target) {
  using Found = std::optional<std::pair<Path, double>>;
  using Distances = std::vector<std::optional<double>>;
  return catch_out_of_memory([&]() -> std::expected<Found, GraphError> {
    if (source == target) return Found(std::pair(Path{source}, 0.0));
    auto snapshot = read.weighted_snapshot();
    if (!snapshot) return std::unexpected(snapshot.error());
    const CsrSnapshot& csr = **snapshot;
    const auto s = dense_of(csr, source), t = dense_of(csr, target);
    if (!s || !t) return Found();
    // The path walked back over the distances `best` gives, and its total.
    const auto walk = [&](const auto& best) -> std::expected<Found, GraphError> {
      const std::optional<double> total = best(*t);
      if (!total) return Found();
      auto path = walk_back(read, csr, best, *s, *t);
      if (!path) return std::unexpected(path.error());
      if (!*path) return Found();
      return Found(std::pair(to_node_ids(csr, std::move(**path)), *total));
    };
    const double least = csr.least_weight();
    if (least > kWalkTolerance) {
      ScratchLease<WeightedScratch> lease;
      WeightedScratch& w = *lease.scratch;
      w.begin(csr.node_count());
      std::expected<Found, GraphError> found = Found();
      if (guided_distances(csr, csr.incoming_weights(), *s, *t, w)) {
        found = walk([&w](std::uint32_t v) -> std::optional<double> {
          if (!w.reached(0, v)) return std::nullopt;
          return w.dist[0][v];
        });
      }
      lease.give_back();
      return found;
    }
    // With weights of zero (or below the walk's tolerance) the heap search
    // from s alone finds the distances (its order among equal distances
    // decides which ones it leaves final); with negative ones the relaxation
    // over the weight matrix runs (and finds cycles).
    std::expected<Distances, GraphError> best;
    if (least >= 0.0) {
      best = heap_distances(csr, *s, *t);
    } else {
      auto ok = read.with_matrices(
          [&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
            best = relax(set, *s, source);
            return {};
          },
          /*weighted=*/true);
      if (!ok) return std::unexpected(ok.error());
    }
    if (!best) return std::unexpected(best.error());
    return walk([&](std::uint32_t v) { return (*best)[v]; });
  });
}

}  // namespace kavrodb::algo
