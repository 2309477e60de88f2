#include "topology/paths.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>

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

// Levels (hops from s) of the nodes reached before `t` was; -1 elsewhere.
std::vector<std::int32_t> bfs_levels(const CsrSnapshot& csr, std::uint32_t s, std::uint32_t t) {
  std::vector<std::int32_t> level(csr.node_count(), -1);
  level[s] = 0;
  std::vector<std::uint32_t> frontier{s}, next;
  for (std::int32_t d = 1; !frontier.empty(); ++d) {
    next.clear();
    for (std::uint32_t v : frontier) {
      for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) {
        const std::uint32_t w = csr.out_targets[p];
        if (level[w] >= 0) continue;
        level[w] = d;
        if (w == t) return level;
        next.push_back(w);
      }
    }
    frontier.swap(next);
  }
  return level;
}

std::expected<std::optional<Path>, GraphError> bfs_path(const ReadTxn& read, const CsrSnapshot& csr,
                                                        std::uint64_t source, std::uint64_t target) {
  const auto s = dense_of(csr, source), t = dense_of(csr, target);
  if (!s || !t) return std::nullopt;
  const std::vector<std::int32_t> levels = bfs_levels(csr, *s, *t);
  const std::vector<std::int32_t>* level = &levels;
  if ((*level)[*t] < 0) return std::nullopt;
  std::vector<std::uint32_t> path{*t};
  // Each step goes one level down, so the walk ends after level[t] steps.
  for (std::uint32_t c = *t; c != *s;) {
    auto entries = read.adjacency(csr.node_ids[c], false);
    if (!entries) return std::unexpected(entries.error());
    std::optional<std::uint32_t> up;
    for (const store::AdjEntry& e : *entries) {
      const auto p = dense_of(csr, e.neighbour);
      if (p && (*level)[*p] == (*level)[c] - 1) {
        up = p;
        break;
      }
    }
    if (!up) return std::nullopt;
    path.push_back(*up);
    c = *up;
  }
  return to_node_ids(csr, std::move(path));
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

bool has_negative_weight(const CsrSnapshot& csr) {
  return std::any_of(csr.out_weights.begin(), csr.out_weights.end(), [](double w) { return !(w >= 0.0); });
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

std::expected<std::optional<Path>, GraphError> shortest_path(const ReadTxn& read, std::uint64_t source,
                                                             std::uint64_t target) {
  return catch_out_of_memory([&]() -> std::expected<std::optional<Path>, GraphError> {
    if (source == target) return Path{source};
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    return bfs_path(read, **csr, source, target);
  });
}

std::expected<std::optional<std::pair<Path, double>>, GraphError> dijkstra(const ReadTxn& read, std::uint64_t source,
                                                                           std::uint64_t target) {
  using Found = std::optional<std::pair<Path, double>>;
  using Distances = std::vector<std::optional<double>>;
  return catch_out_of_memory([&]() -> std::expected<Found, GraphError> {
    if (source == target) return Found(std::pair(Path{source}, 0.0));
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    const auto s = dense_of(**csr, source), t = dense_of(**csr, target);
    if (!s || !t) return Found();
    // Without negative weights a heap search finds the same distances; with
    // them the relaxation over the weight matrix runs (and finds cycles).
    std::expected<Distances, GraphError> best;
    if (has_negative_weight(**csr)) {
      auto ok = read.with_matrices([&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
        best = relax(set, *s, source);
        return {};
      });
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
