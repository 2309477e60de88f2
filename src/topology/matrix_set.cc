#include "topology/matrix_set.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kavrodb::topology {

store::GraphError error_to_graph_error(const GrbError& error) {
  return store::GraphError::graphblas(error.text);
}

namespace {

using store::GraphError;

std::unexpected<GraphError> fail(const GrbError& error) {
  return std::unexpected(error_to_graph_error(error));
}

// One distinct (source, target) pair of a run with what its edges fold into.
struct FoldedTarget {
  std::uint32_t target;
  std::uint32_t first_position;  // keeps the fold in edge order
  double weight;
};

// Keeps the smaller weight; a stored NaN yields to the new value, a new NaN
// never replaces a stored value.
double fold_weight(double stored, double incoming) {
  if (std::isnan(stored)) return incoming;
  if (!std::isnan(incoming) && incoming < stored) return incoming;
  return stored;
}

// Arrays of a typed matrix build.
template <typename T>
struct TypedTuples {
  std::vector<GrB_Index> rows;
  std::vector<GrB_Index> columns;
  std::vector<T> values;
  void reserve(std::size_t n) {
    rows.reserve(n);
    columns.reserve(n);
    values.reserve(n);
  }
  void push(GrB_Index row, GrB_Index column, T value) {
    rows.push_back(row);
    columns.push_back(column);
    values.push_back(value);
  }
};

std::expected<GrbMatrix, GrbError> typed_matrix(const GrbContext& context,
                                                GrB_Type type, std::uint64_t n) {
  GrB_Matrix raw = nullptr;
  if (auto ok = grb::check(GrB_Matrix_new(&raw, type, n, n), "GrB_Matrix_new");
      !ok) {
    return std::unexpected(ok.error());
  }
  return GrbMatrix(context, raw);
}

}  // namespace

std::expected<MatrixSet, GraphError> MatrixSet::build(const CsrSnapshot& snapshot,
                                                      std::int32_t thread_count) {
  auto context = grb::init_context();
  if (!context) return fail(context.error());
  if (auto ok = matrices::apply_thread_count(thread_count); !ok) {
    return fail(ok.error());
  }

  const std::uint64_t n = snapshot.node_ids.size();
  const std::uint64_t m = snapshot.out_targets.size();
  std::vector<GrbTuple> adjacency_tuples;
  std::vector<GrbTuple> transpose_tuples;
  adjacency_tuples.reserve(m);
  transpose_tuples.reserve(m);
  TypedTuples<float> transition_tuples;
  TypedTuples<double> weight_tuples;
  transition_tuples.reserve(m);
  weight_tuples.reserve(m);

  // Parallel edges of one source are folded here, so every library build
  // below sees each (row, column) once.
  std::vector<FoldedTarget> run;
  std::vector<float> transition_sums;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t begin = snapshot.out_offsets[i];
    const std::uint64_t end = snapshot.out_offsets[i + 1];
    if (begin == end) continue;
    const float inv = 1.0f / static_cast<float>(end - begin);
    run.clear();
    for (std::uint64_t p = begin; p < end; ++p) {
      run.push_back({snapshot.out_targets[p], static_cast<std::uint32_t>(p - begin),
                     snapshot.out_weights[p]});
    }
    std::sort(run.begin(), run.end(), [](const FoldedTarget& a, const FoldedTarget& b) {
      return a.target != b.target ? a.target < b.target
                                  : a.first_position < b.first_position;
    });
    for (std::size_t k = 0; k < run.size();) {
      const std::uint32_t j = run[k].target;
      double weight = run[k].weight;
      float transition = 0.0f + inv;
      std::size_t next = k + 1;
      for (; next < run.size() && run[next].target == j; ++next) {
        weight = fold_weight(weight, run[next].weight);
        transition += inv;
      }
      adjacency_tuples.push_back({i, j, 1});
      transpose_tuples.push_back({j, i, 1});
      transition_tuples.push(j, i, transition);
      weight_tuples.push(i, j, weight);
      k = next;
    }
  }

  MatrixSet set;
  set.context = *context;
  auto adjacency = grb::matrix_from_tuples(set.context, n, n, adjacency_tuples);
  if (!adjacency) return fail(adjacency.error());
  set.adjacency = std::move(*adjacency);
  adjacency_tuples = {};
  auto adjacency_t = grb::matrix_from_tuples(set.context, n, n, transpose_tuples);
  if (!adjacency_t) return fail(adjacency_t.error());
  set.adjacency_t = std::move(*adjacency_t);
  transpose_tuples = {};

  auto transition = typed_matrix(set.context, GrB_FP32, n);
  if (!transition) return fail(transition.error());
  set.transition = std::move(*transition);
  if (!transition_tuples.rows.empty()) {
    if (auto ok = grb::check(
            GrB_Matrix_build_FP32(set.transition.get(), transition_tuples.rows.data(),
                                  transition_tuples.columns.data(),
                                  transition_tuples.values.data(),
                                  transition_tuples.rows.size(), GrB_PLUS_FP32),
            "GrB_Matrix_build");
        !ok) {
      return fail(ok.error());
    }
  }
  transition_tuples = {};
  if (auto ok = grb::materialize(set.transition); !ok) return fail(ok.error());

  auto weights = typed_matrix(set.context, GrB_FP64, n);
  if (!weights) return fail(weights.error());
  set.weights = std::move(*weights);
  if (!weight_tuples.rows.empty()) {
    if (auto ok = grb::check(
            GrB_Matrix_build_FP64(set.weights.get(), weight_tuples.rows.data(),
                                  weight_tuples.columns.data(),
                                  weight_tuples.values.data(),
                                  weight_tuples.rows.size(), GrB_FIRST_FP64),
            "GrB_Matrix_build");
        !ok) {
      return fail(ok.error());
    }
  }
  if (auto ok = grb::materialize(set.weights); !ok) return fail(ok.error());

  set.node_ids = snapshot.node_ids;
  set.index_of.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    set.index_of.emplace(snapshot.node_ids[i], static_cast<std::uint32_t>(i));
  }
  set.n = n;
  return set;
}

std::expected<void, GraphError> MatrixSet::apply_delta(
    std::span<const std::uint64_t> added_nodes, std::span<const NodePair> added_edges,
    std::span<const NodePair> removed_edges) {
  for (const std::uint64_t id : added_nodes) {
    if (index_of.contains(id)) continue;
    index_of.emplace(id, static_cast<std::uint32_t>(node_ids.size()));
    node_ids.push_back(id);
  }
  if (node_ids.size() > n) {
    const std::uint64_t size = node_ids.size();
    for (GrbMatrix* matrix : {&adjacency, &adjacency_t, &transition, &weights}) {
      if (auto ok = grb::check(GrB_Matrix_resize(matrix->get(), size, size),
                               "GrB_Matrix_resize");
          !ok) {
        return fail(ok.error());
      }
    }
    n = size;
    // Readers of the two matrices the edges do not touch need them complete.
    for (const GrbMatrix* matrix : {&transition, &weights}) {
      if (auto ok = grb::materialize(*matrix); !ok) return fail(ok.error());
    }
  }

  const auto dense = [this](std::uint64_t id) -> std::optional<GrB_Index> {
    const auto it = index_of.find(id);
    if (it == index_of.end()) return std::nullopt;
    return it->second;
  };
  for (const auto& [source, target] : added_edges) {
    const auto s = dense(source);
    const auto t = dense(target);
    if (!s || !t) continue;
    if (auto ok = grb::check(GrB_Matrix_setElement_INT32(adjacency.get(), 1, *s, *t),
                             "GrB_Matrix_setElement");
        !ok) {
      return fail(ok.error());
    }
    if (auto ok = grb::check(GrB_Matrix_setElement_INT32(adjacency_t.get(), 1, *t, *s),
                             "GrB_Matrix_setElement");
        !ok) {
      return fail(ok.error());
    }
  }
  for (const auto& [source, target] : removed_edges) {
    const auto s = dense(source);
    const auto t = dense(target);
    if (!s || !t) continue;
    if (auto ok = grb::check(GrB_Matrix_removeElement(adjacency.get(), *s, *t),
                             "GrB_Matrix_removeElement");
        !ok) {
      return fail(ok.error());
    }
    if (auto ok = grb::check(GrB_Matrix_removeElement(adjacency_t.get(), *t, *s),
                             "GrB_Matrix_removeElement");
        !ok) {
      return fail(ok.error());
    }
  }
  for (const GrbMatrix* matrix : {&adjacency, &adjacency_t}) {
    if (auto ok = grb::materialize(*matrix); !ok) return fail(ok.error());
  }
  return {};
}

}  // namespace kavrodb::topology
