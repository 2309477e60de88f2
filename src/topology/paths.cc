#include "topology/paths.h"

#include <algorithm>
#include <cmath>

#include "store/node.h"
#include "store/props.h"
#include "topology/csr_build.h"
#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/matrix_set.h"
#include "topology/rebuild.h"

namespace kavrodb::topology::paths {

using store::GraphError;

namespace {

// Wraps a GraphBLAS failure for the callers of this file.
template <class T>
std::expected<T, GraphError> lift(std::expected<T, GrbError> r) {
  if (!r) return std::unexpected(grb::error_to_graph_error(r.error()));
  return std::move(*r);
}

std::optional<std::uint32_t> dense_of(const MatrixSet& set, std::uint64_t id) {
  const auto it = set.index_of.find(id);
  if (it == set.index_of.end()) return std::nullopt;
  return it->second;
}

Path to_node_ids(const MatrixSet& set, std::vector<std::uint32_t> dense_target_first) {
  Path out;
  out.reserve(dense_target_first.size());
  for (auto it = dense_target_first.rbegin(); it != dense_target_first.rend(); ++it) out.push_back(set.node_ids[*it]);
  return out;
}

// Levels (hops from s) of the nodes reached before or with `t`; -1 elsewhere.
std::expected<std::vector<std::int32_t>, GrbError> bfs_levels(const MatrixSet& set, std::uint32_t s,
                                                             std::uint32_t t) {
  const std::uint64_t n = set.n;
  std::vector<std::int32_t> level(n, -1);
  level[s] = 0;
  auto visited = grb::vector_new_int32(set.context, n);
  if (!visited) return std::unexpected(visited.error());
  if (auto ok = grb::check(GrB_Vector_setElement_INT32(visited->get(), 0, s), "GrB_Vector_setElement"); !ok) {
    return std::unexpected(ok.error());
  }
  for (std::uint64_t d = 1; d <= n && d <= INT32_MAX; ++d) {
    auto next = grb::vector_new_int32(set.context, n);
    if (!next) return std::unexpected(next.error());
    if (auto ok = grb::check(GrB_mxv(next->get(), visited->get(), nullptr, GrB_MIN_PLUS_SEMIRING_INT32,
                                     set.adjacency.get(), visited->get(), GrB_DESC_SCT0),
                             "GrB_mxv");
        !ok) {
      return std::unexpected(ok.error());
    }
    auto reached = grb::vector_indices_int32(*next);
    if (!reached) return std::unexpected(reached.error());
    if (reached->empty()) break;
    bool found = false;
    for (std::uint64_t j : *reached) {
      level[j] = static_cast<std::int32_t>(d);
      found |= j == t;
    }
    auto merged = grb::vector_new_int32(set.context, n);
    if (!merged) return std::unexpected(merged.error());
    if (auto ok = grb::check(GrB_Vector_eWiseAdd_Monoid(merged->get(), nullptr, nullptr, GrB_PLUS_MONOID_INT32,
                                                        visited->get(), next->get(), nullptr),
                             "GrB_Vector_eWiseAdd_Monoid");
        !ok) {
      return std::unexpected(ok.error());
    }
    *visited = std::move(*merged);
    if (found) break;
  }
  return level;
}

std::expected<std::optional<Path>, GraphError> bfs_path(const Graph& graph, const MatrixSet& set,
                                                        std::uint64_t source, std::uint64_t target) {
  const auto s = dense_of(set, source), t = dense_of(set, target);
  if (!s || !t) return std::nullopt;
  auto level = lift(bfs_levels(set, *s, *t));
  if (!level) return std::unexpected(level.error());
  if ((*level)[*t] < 0) return std::nullopt;
  std::vector<std::uint32_t> path{*t};
  // Each step goes one level down, so the walk ends after level[t] steps.
  for (std::uint32_t c = *t; c != *s;) {
    auto entries = graph.store->in_adjacency(set.node_ids[c]);
    if (!entries) return std::unexpected(entries.error());
    std::optional<std::uint32_t> up;
    for (const store::AdjEntry& e : *entries) {
      const auto p = dense_of(set, e.neighbour);
      if (p && (*level)[*p] == (*level)[c] - 1) {
        up = p;
        break;
      }
    }
    if (!up) return std::nullopt;
    path.push_back(*up);
    c = *up;
  }
  return to_node_ids(set, std::move(path));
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

// The weight of a stored edge: 1.0 when the record is gone.
std::expected<double, GraphError> stored_weight(const store::GraphStore& store, std::uint64_t edge) {
  auto txn = store.read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto record = store::node::load_edge(store.edges, *txn, edge);
  if (!record) return std::unexpected(record.error());
  if (!*record) return 1.0;
  auto props = store::props::decode((*record)->props);
  if (!props) return std::unexpected(props.error());
  return edge_weight(*props);
}

// Walks back from t to s depth-first over the incoming entries whose source
// has a distance that the entry's weight carries exactly to the node.
std::expected<std::optional<std::vector<std::uint32_t>>, GraphError> walk_back(
    const Graph& graph, const MatrixSet& set, const std::vector<std::optional<double>>& best, std::uint32_t s,
    std::uint32_t t) {
  struct Frame {
    std::uint32_t node;
    std::vector<store::AdjEntry> entries;
    std::size_t next = 0;
  };
  std::vector<std::uint8_t> on_path(set.n, 0), dead(set.n, 0);
  std::vector<Frame> path;
  auto enter = [&](std::uint32_t v) -> std::expected<void, GraphError> {
    auto entries = graph.store->in_adjacency(set.node_ids[v]);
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
      const auto p = dense_of(set, entry.neighbour);
      if (!p || !best[*p] || on_path[*p] || dead[*p]) continue;
      auto w = stored_weight(*graph.store, entry.edge);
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

std::expected<std::optional<Path>, GraphError> shortest_path(const Graph& graph, std::uint64_t source,
                                                             std::uint64_t target) {
  return catch_out_of_memory([&]() -> std::expected<std::optional<Path>, GraphError> {
    auto view = read_matrices(graph, MatrixNeed::All);
    if (!view) return std::unexpected(view.error());
    if (source == target) return Path{source};
    return bfs_path(graph, view->set(), source, target);
  });
}

std::expected<std::optional<std::pair<Path, double>>, GraphError> dijkstra(const Graph& graph, std::uint64_t source,
                                                                           std::uint64_t target) {
  std::optional<std::pair<Path, double>> out;
  auto ok = graph.with_topology_snapshot([&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
    if (source == target) {
      out.emplace(Path{source}, 0.0);
      return {};
    }
    const auto s = dense_of(set, source), t = dense_of(set, target);
    if (!s || !t) return {};
    auto best = relax(set, *s, source);
    if (!best) return std::unexpected(best.error());
    if (!(*best)[*t]) return {};
    auto path = walk_back(graph, set, *best, *s, *t);
    if (!path) return std::unexpected(path.error());
    if (*path) out.emplace(to_node_ids(set, std::move(**path)), *(*best)[*t]);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace kavrodb::topology::paths
