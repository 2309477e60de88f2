#include "topology/degree_centrality.h"

#include <vector>

#include "topology/alloc_guard.h"
#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/rebuild.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

namespace {

// Row sums of `m` (the number of stored entries per row), 0 where a row is empty.
std::expected<std::vector<std::uint64_t>, GrbError> degree_vector(const GrbContext& ctx, std::uint64_t n,
                                                                  const GrbVector& ones, const GrbMatrix& m) {
  auto w = grb::vector_new_int32(ctx, n);
  if (!w) return std::unexpected(w.error());
  if (auto ok = grb::check(GrB_mxv(w->get(), nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_INT32, m.get(), ones.get(),
                                   nullptr),
                           "GrB_mxv");
      !ok) {
    return std::unexpected(ok.error());
  }
  auto t = grb::vector_tuples_int32(*w);
  if (!t) return std::unexpected(t.error());
  std::vector<std::uint64_t> out(n, 0);
  for (std::size_t i = 0; i < t->indices.size(); ++i) out[t->indices[i]] = static_cast<std::uint64_t>(t->values[i]);
  return out;
}

std::expected<NodeIdMap, GrbError> degrees(const MatrixSet& set, DegreeDirection direction) {
  const std::uint64_t n = set.n;
  NodeIdMap out;
  if (n == 0) return out;
  std::vector<GrbVectorEntry> one(n);
  for (std::uint64_t i = 0; i < n; ++i) one[i] = {i, 1};
  auto ones = grb::vector_from_tuples(set.context, n, one);
  if (!ones) return std::unexpected(ones.error());
  std::vector<std::uint64_t> total(n, 0);
  if (direction != DegreeDirection::In) {
    auto d = degree_vector(set.context, n, *ones, set.adjacency);
    if (!d) return std::unexpected(d.error());
    for (std::uint64_t i = 0; i < n; ++i) total[i] += (*d)[i];
  }
  if (direction != DegreeDirection::Out) {
    auto d = degree_vector(set.context, n, *ones, set.adjacency_t);
    if (!d) return std::unexpected(d.error());
    for (std::uint64_t i = 0; i < n; ++i) total[i] += (*d)[i];
  }
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out[set.node_ids[i]] = total[i];
  return out;
}

}  // namespace

std::expected<NodeIdMap, GraphError> degree_centrality(const Graph& graph, DegreeDirection direction) {
  return catch_out_of_memory([&]() -> std::expected<NodeIdMap, GraphError> {
    auto view = read_matrices(graph, MatrixNeed::Adjacency);
    if (!view) return std::unexpected(view.error());
    auto map = degrees(view->set(), direction);
    if (!map) return std::unexpected(grb::error_to_graph_error(map.error()));
    return std::move(*map);
  });
}

}  // namespace kavrodb::topology::analytics
