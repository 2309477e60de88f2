#include "topology/matrix_set.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "topology/alloc_guard.h"

namespace kavrodb::topology {

namespace {

using store::GraphError;

std::unexpected<GraphError> fail(const GrbError& error) {
  return std::unexpected(grb::error_to_graph_error(error));
}

// Keeps the smaller weight; a stored NaN yields to the new value, a new NaN
// never replaces a stored value.
double fold_weight(double stored, double incoming) {
  if (std::isnan(stored)) return incoming;
  if (!std::isnan(incoming) && incoming < stored) return incoming;
  return stored;
}

// A row-compressed sparsity pattern: sorted, distinct columns per row.
struct Pattern {
  std::vector<GrB_Index> offsets;
  std::vector<GrB_Index> columns;
};

// Hands copies of the arrays to the library (which frees them with the
// matrix) as the content of a new n x n matrix. `values` holds one entry per
// column, or a single entry for an iso-valued matrix.
template <typename T>
std::expected<GrbMatrix, GrbError> pack_matrix(const GrbContext& context, GrB_Type type,
                                               std::uint64_t n, const Pattern& pattern,
                                               const std::vector<T>& values, bool iso) {
  GrB_Matrix raw = nullptr;
  if (auto ok = grb::check(GrB_Matrix_new(&raw, type, n, n), "GrB_Matrix_new"); !ok) {
    return std::unexpected(ok.error());
  }
  GrbMatrix matrix(context, raw);
  const auto copy = [](const auto& source) {
    using Element = typename std::decay_t<decltype(source)>::value_type;
    const std::size_t bytes = std::max<std::size_t>(1, source.size()) * sizeof(Element);
    void* buffer = std::malloc(bytes);
    if (buffer != nullptr && !source.empty()) std::memcpy(buffer, source.data(), source.size() * sizeof(Element));
    return std::pair(buffer, bytes);
  };
  auto [ap, ap_bytes] = copy(pattern.offsets);
  auto [aj, aj_bytes] = copy(pattern.columns);
  auto [ax, ax_bytes] = copy(values);
  GrB_Index* ap_ptr = static_cast<GrB_Index*>(ap);
  GrB_Index* aj_ptr = static_cast<GrB_Index*>(aj);
  GrB_Info info = GrB_OUT_OF_MEMORY;
  if (ap != nullptr && aj != nullptr && ax != nullptr) {
    info = GxB_Matrix_pack_CSR(matrix.get(), &ap_ptr, &aj_ptr, &ax, ap_bytes, aj_bytes, ax_bytes, iso,
                               /*jumbled=*/false, nullptr);
  }
  // The library owns and clears the pointers it took; free what it left.
  std::free(ap_ptr);
  std::free(aj_ptr);
  std::free(ax);
  if (auto ok = grb::check(info, "GxB_Matrix_pack_CSR"); !ok) return std::unexpected(ok.error());
  if (auto ok = grb::materialize(matrix); !ok) return std::unexpected(ok.error());
  return matrix;
}

// Outgoing side: rows are sources. Folds parallel edges of each run (which
// stands in ascending edge id) into one entry with the folded weight.
void fold_outgoing(const CsrSnapshot& s, Pattern& pattern, std::vector<double>& weights) {
  const std::size_t n = s.node_ids.size();
  pattern.offsets.assign(n + 1, 0);
  pattern.columns.reserve(s.out_targets.size());
  weights.reserve(s.out_targets.size());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> run;  // (target, position)
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t begin = s.out_offsets[i];
    const std::uint64_t end = s.out_offsets[i + 1];
    run.clear();
    for (std::uint64_t p = begin; p < end; ++p) {
      run.emplace_back(s.out_targets[p], static_cast<std::uint32_t>(p - begin));
    }
    if (run.size() > 1) std::sort(run.begin(), run.end());
    for (std::size_t k = 0; k < run.size(); ++k) {
      const double w = s.out_weights[begin + run[k].second];
      if (k > 0 && run[k].first == run[k - 1].first) {
        weights.back() = fold_weight(weights.back(), w);
      } else {
        pattern.columns.push_back(run[k].first);
        weights.push_back(w);
      }
    }
    pattern.offsets[i + 1] = pattern.columns.size();
  }
}

// Incoming side: rows are targets. The sources of a run are ascending, so
// parallel edges stand together; each adds 1 / outdeg(source).
void fold_incoming(const CsrSnapshot& s, Pattern& pattern, std::vector<float>& transition) {
  const std::size_t n = s.node_ids.size();
  std::vector<float> inverse_degree(n, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t degree = s.out_offsets[i + 1] - s.out_offsets[i];
    if (degree != 0) inverse_degree[i] = 1.0f / static_cast<float>(degree);
  }
  pattern.offsets.assign(n + 1, 0);
  pattern.columns.reserve(s.in_sources.size());
  transition.reserve(s.in_sources.size());
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t begin = s.in_offsets[j];
    for (std::uint64_t p = begin; p < s.in_offsets[j + 1]; ++p) {
      const std::uint32_t i = s.in_sources[p];
      if (p > begin && s.in_sources[p - 1] == i) {
        transition.back() += inverse_degree[i];
      } else {
        pattern.columns.push_back(i);
        transition.push_back(0.0f + inverse_degree[i]);
      }
    }
    pattern.offsets[j + 1] = pattern.columns.size();
  }
}

}  // namespace

namespace {

std::expected<MatrixSet, GraphError> build_unguarded(const CsrSnapshot& snapshot, std::int32_t thread_count) {
  auto context = grb::init_context();
  if (!context) return fail(context.error());
  if (auto ok = matrices::apply_thread_count(thread_count); !ok) {
    return fail(ok.error());
  }

  const std::uint64_t n = snapshot.node_ids.size();
  MatrixSet set;
  set.context = *context;
  // The two sides are independent: fold them at once.
  Pattern outgoing;
  std::vector<double> weights;
  Pattern incoming;
  std::vector<float> transition;
  {
    bool incoming_out_of_memory = false;
    const auto fold_incoming_side = [&] {
      try {
        fold_incoming(snapshot, incoming, transition);
      } catch (const std::bad_alloc&) {
        incoming_out_of_memory = true;
      }
    };
    {
      std::jthread incoming_side;
      try {
        incoming_side = std::jthread(fold_incoming_side);
      } catch (const std::system_error&) {
        fold_incoming_side();
      }
      fold_outgoing(snapshot, outgoing, weights);
    }
    if (incoming_out_of_memory) throw std::bad_alloc();
  }
  auto adjacency = pack_matrix(set.context, GrB_INT32, n, outgoing, std::vector<std::int32_t>{1}, true);
  if (!adjacency) return fail(adjacency.error());
  set.adjacency = std::move(*adjacency);
  auto weight_matrix = pack_matrix(set.context, GrB_FP64, n, outgoing, weights, false);
  if (!weight_matrix) return fail(weight_matrix.error());
  set.weights = std::move(*weight_matrix);
  auto adjacency_t = pack_matrix(set.context, GrB_INT32, n, incoming, std::vector<std::int32_t>{1}, true);
  if (!adjacency_t) return fail(adjacency_t.error());
  set.adjacency_t = std::move(*adjacency_t);
  auto transition_matrix = pack_matrix(set.context, GrB_FP32, n, incoming, transition, false);
  if (!transition_matrix) return fail(transition_matrix.error());
  set.transition = std::move(*transition_matrix);

  set.node_ids = snapshot.node_ids;
  set.index_of.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    set.index_of.emplace(snapshot.node_ids[i], static_cast<std::uint32_t>(i));
  }
  set.n = n;
  return set;
}

}  // namespace

std::expected<MatrixSet, GraphError> MatrixSet::build(const CsrSnapshot& snapshot, std::int32_t thread_count) {
  return catch_out_of_memory([&] { return build_unguarded(snapshot, thread_count); });
}

std::expected<void, GraphError> MatrixSet::apply_delta(
    std::span<const std::uint64_t> added_nodes, std::span<const NodePair> added_edges,
    std::span<const NodePair> removed_edges) {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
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
  });
}

}  // namespace kavrodb::topology
