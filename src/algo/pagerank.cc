/*
 * Computes node scores by repeated sparse matrix-vector products on matrices borrowed through the
 * read transaction. The entry point runs the loop inside the transaction's callback and moves the
 * result out. Each round copies the dense scores into a GraphBLAS vector, multiplies, and rebuilds
 * the dense scores from the sparse product.
 */
#include "algo/pagerank.h"

#include <vector>

#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/matrix_set.h"
#include "value/statement_limits.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using topology::GrbError;
using topology::MatrixSet;
using graph::ReadTxn;

using store::GraphError;

namespace {

std::expected<ScoreMap, GraphError> iterate(const MatrixSet& set, std::uint32_t iterations, float d) {
  const auto failed = [](const GrbError& e) {
    return std::unexpected(topology::grb::error_to_graph_error(e));
  };
  const std::uint64_t n = set.n;
  ScoreMap out;
  // Returning here keeps the divisions by nf below away from zero; an empty graph gives an empty
  // map.
  if (n == 0) return out;
  const float nf = static_cast<float>(n);
  std::vector<float> r(n, 1.0f / nf);
  const float teleport = (1.0f - d) / nf;
  std::vector<GrB_Index> indices(n);
  // The indices are distinct and cover 0 to n - 1, so the build's duplicate operator never has to
  // combine values.
  for (std::uint64_t i = 0; i < n; ++i) indices[i] = i;
  for (std::uint32_t k = 0; k < iterations; ++k) {
    // Checked once per round; a stop discards the scores so far instead of returning them.
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    auto u = topology::grb::vector_new_fp32(set.context, n);
    if (!u) return failed(u.error());
    if (auto ok = topology::grb::check(
            GrB_Vector_build_FP32(u->get(), indices.data(), r.data(), n, GrB_FIRST_FP32), "GrB_Vector_build");
        !ok) {
      return failed(ok.error());
    }
    auto w = topology::grb::vector_new_fp32(set.context, n);
    if (!w) return failed(w.error());
    if (auto ok = topology::grb::check(GrB_mxv(w->get(), nullptr, nullptr, GrB_PLUS_TIMES_SEMIRING_FP32,
                                               set.transition.get(), u->get(), nullptr),
                                       "GrB_mxv");
        !ok) {
      return failed(ok.error());
    }
    auto product = topology::grb::vector_tuples_fp32(*w);
    if (!product) return failed(product.error());
    // The product has no entry for a row that matched nothing, so such nodes must already hold the
    // teleport. With n = 4 and d = 0.85 that is 0.0375, and a product entry of 0.25 gives 0.2125 +
    // 0.0375 = 0.25.
    std::vector<float> next(n, teleport);
    for (std::size_t e = 0; e < product->indices.size(); ++e) {
      const float scaled = product->values[e] * d;
      next[product->indices[e]] = scaled + teleport;
    }
    r = std::move(next);
  }
  out.node_ids = set.node_ids;
  out.values = std::move(r);
  return out;
}

}  // namespace

std::expected<ScoreMap, GraphError> pagerank(const ReadTxn& read, std::uint32_t iterations, float damping) {
  ScoreMap out;
  // The callback's own result carries only success or failure, so the scores leave through the
  // captured `out`.
  auto ok =
      read.with_matrices([&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
        auto map = iterate(set, iterations, damping);
        if (!map) return std::unexpected(map.error());
        out = std::move(*map);
        return {};
      });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace kavrodb::algo
