/*
 * Computes PageRank scores by repeatedly multiplying a dense rank vector with the set's transition
 * matrix. One entry point refreshes the topology and then calls the other, which takes the read
 * lock, runs the loop and converts GraphBLAS errors. Ranks live in a plain array between rounds,
 * and GraphBLAS vectors are created anew in each round.
 */
#include "topology/pagerank.h"

#include <shared_mutex>
#include <vector>

#include "topology/graphblas_wrappers.h"
#include "topology/rebuild.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

namespace {

std::expected<ScoreMap, GrbError> iterate(const MatrixSet& set, std::uint32_t iterations, float d) {
  const std::uint64_t n = set.n;
  ScoreMap out;
  // Returning here keeps 1/n from dividing by zero.
  if (n == 0) return out;
  const float nf = static_cast<float>(n);
  std::vector<float> r(n, 1.0f / nf);
  const float teleport = (1.0f - d) / nf;
  // The rank vector is dense, so one identity index list serves every round.
  std::vector<GrB_Index> indices(n);
  for (std::uint64_t i = 0; i < n; ++i) indices[i] = i;
  std::vector<GrB_Index> w_idx;
  std::vector<float> w_val;
  for (std::uint32_t k = 0; k < iterations; ++k) {
    auto u = grb::vector_new_fp32(set.context, n);
    if (!u) return std::unexpected(u.error());
    if (auto ok = grb::check(GrB_Vector_build_FP32(u->get(), indices.data(), r.data(), n, GrB_FIRST_FP32),
                             "GrB_Vector_build");
        !ok) {
      return std::unexpected(ok.error());
    }
    auto w = grb::vector_new_fp32(set.context, n);
    if (!w) return std::unexpected(w.error());
    // Row j of the transition matrix holds j's in-edges, so no transpose is needed.
    if (auto ok = grb::check(GrB_mxv(w->get(), nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP32, set.transition.get(),
                                     u->get(), nullptr),
                             "GrB_mxv");
        !ok) {
      return std::unexpected(ok.error());
    }
    GrB_Index count = 0;
    if (auto ok = grb::check(GrB_Vector_nvals(&count, w->get()), "GrB_Vector_nvals"); !ok) {
      return std::unexpected(ok.error());
    }
    // The extraction needs room for `count` entries, so both arrays are sized first.
    w_idx.resize(count);
    w_val.resize(count);
    if (auto ok = grb::check(GrB_Vector_extractTuples_FP32(w_idx.data(), w_val.data(), &count, w->get()),
                             "GrB_Vector_extractTuples");
        !ok) {
      return std::unexpected(ok.error());
    }
    // Nodes without in-edges have no entry in w and keep this teleport value. With n = 4 and d =
    // 0.85 it is 0.0375; an entry of 0.5 gives 0.425 + 0.0375 = 0.4625.
    std::vector<float> next(n, teleport);
    for (GrB_Index e = 0; e < count; ++e) {
      const float scaled = w_val[e] * d;
      next[w_idx[e]] = scaled + teleport;
    }
    r = std::move(next);
  }
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) out[set.node_ids[i]] = r[i];
  return out;
}

}  // namespace

std::expected<ScoreMap, GraphError> pagerank(const Graph& graph, std::uint32_t iterations, float damping) {
  if (auto ok = ensure_topology_fresh(graph); !ok) return std::unexpected(ok.error());
  return pagerank_run(graph, iterations, damping);
}

std::expected<ScoreMap, GraphError> pagerank_run(const Graph& graph, std::uint32_t iterations, float damping) {
  // Held until the scores are copied out, so `apply_delta` cannot change the matrices mid-run.
  std::shared_lock read(graph.matrices->lock);
  const std::shared_ptr<MatrixSet> set = graph.matrices->set;
  if (set == nullptr) return std::unexpected(GraphError::corrupt("matrices not initialized"));
  auto map = iterate(*set, iterations, damping);
  if (!map) return std::unexpected(grb::error_to_graph_error(map.error()));
  return std::move(*map);
}

}  // namespace kavrodb::topology::analytics
