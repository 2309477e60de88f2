/*
 * Finds the connected components of a graph in two unrelated ways. The weak ones come from
 * GraphBLAS: each node starts with its own label and repeatedly takes the smallest label among
 * itself and its neighbours, over the adjacency matrix and its transpose, until a round changes
 * nothing. The strong ones come from one depth-first walk over the outgoing edges of a CSR
 * snapshot, with the recursion kept in a vector. Both work on dense indices and turn them back
 * into node ids in the result.
 */
#include "topology/components.h"

#include <limits>
#include <vector>

#include "topology/graphblas_wrappers.h"
#include "topology/grb_tuples.h"
#include "topology/matrix_set.h"

namespace kavrodb::topology {

using store::GraphError;

namespace {

// The vector as n values; an index without a value reads as 0.
std::expected<std::vector<std::int32_t>, GrbError> int32_values(const GrbVector& v, std::uint64_t n) {
  auto t = grb::vector_tuples_int32(v);
  if (!t) return std::unexpected(t.error());
  std::vector<std::int32_t> out(n, 0);
  for (std::size_t i = 0; i < t->indices.size(); ++i) out[t->indices[i]] = t->values[i];
  return out;
}

// For row i the result is the smallest label among the columns j that have an entry in that row;
// the semiring's multiply takes the vector's operand, so the matrix values play no part. A row
// without entries gets no value at all.
std::expected<GrbVector, GrbError> min_product(const GrbContext& ctx, std::uint64_t n, const GrbMatrix& m,
                                               const GrbVector& labels) {
  auto out = grb::vector_new_int32(ctx, n);
  if (!out) return out;
  if (auto ok = grb::check(GrB_mxv(out->get(), nullptr, nullptr, GrB_MIN_SECOND_SEMIRING_INT32, m.get(),
                                   labels.get(), nullptr),
                           "GrB_mxv");
      !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

// An index held by only one of the inputs keeps that value, so a node without edges does not lose
// its label.
std::expected<GrbVector, GrbError> min_union(const GrbContext& ctx, std::uint64_t n, const GrbVector& a,
                                             const GrbVector& b) {
  auto out = grb::vector_new_int32(ctx, n);
  if (!out) return out;
  if (auto ok = grb::check(GrB_Vector_eWiseAdd_Monoid(out->get(), nullptr, nullptr, GrB_MIN_MONOID_INT32, a.get(),
                                                      b.get(), nullptr),
                           "GrB_Vector_eWiseAdd_Monoid");
      !ok) {
    return std::unexpected(ok.error());
  }
  return out;
}

std::expected<NodeIdMap, GrbError> propagate_min_labels(const MatrixSet& set) {
  const std::uint64_t n = set.n;
  std::vector<GrbVectorEntry> start(n);
  // Labels are the dense index plus one, which keeps them apart from the 0 that int32_values gives
  // for a missing value.
  for (std::uint64_t i = 0; i < n; ++i) start[i] = {i, static_cast<std::int32_t>(i + 1)};
  auto labels = grb::vector_from_tuples(set.context, n, start);
  if (!labels) return std::unexpected(labels.error());
  auto values = int32_values(*labels, n);
  if (!values) return std::unexpected(values.error());
  // A label moves one edge per round, so n rounds reach across any component. On a path 0-1-2 the
  // labels go 1,2,3 to 1,1,2 to 1,1,1.
  for (std::uint64_t k = 0; k < n; ++k) {
    auto t1 = min_product(set.context, n, set.adjacency, *labels);
    if (!t1) return std::unexpected(t1.error());
    auto t2 = min_product(set.context, n, set.adjacency_t, *labels);
    if (!t2) return std::unexpected(t2.error());
    auto t3 = min_union(set.context, n, *t1, *t2);
    if (!t3) return std::unexpected(t3.error());
    auto next = min_union(set.context, n, *labels, *t3);
    if (!next) return std::unexpected(next.error());
    auto next_values = int32_values(*next, n);
    if (!next_values) return std::unexpected(next_values.error());
    // Has to be compared before the moves below empty `next_values`.
    const bool changed = *next_values != *values;
    *labels = std::move(*next);
    *values = std::move(*next_values);
    if (!changed) break;
  }
  NodeIdMap out{set.node_ids, std::vector<std::uint64_t>(n)};
  // Takes off the one added to the starting labels.
  for (std::uint64_t i = 0; i < n; ++i) out.values[i] = static_cast<std::uint64_t>((*values)[i] - 1);
  return out;
}

}  // namespace

namespace algo {

std::expected<NodeIdMap, GraphError> weakly_connected_components(const ReadTxn& read) {
  NodeIdMap out;
  auto ok = read.with_matrices([&](const MatrixSet& set, const CsrSnapshot&) -> std::expected<void, GraphError> {
    // `out` is still empty here, so a graph without nodes gives an empty map and no error.
    if (set.n == 0) return {};
    auto map = propagate_min_labels(set);
    if (!map) return std::unexpected(grb::error_to_graph_error(map.error()));
    out = std::move(*map);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace algo

namespace analytics {

NodeIdMap strongly_connected_components(const CsrSnapshot& csr) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const std::size_t n = csr.node_count();
  NodeIdMap out{csr.node_ids, std::vector<std::uint64_t>(n)};
  // An `index` of kNone marks a node not yet visited; `lowlink` means something only after `enter`
  // has set it.
  std::vector<std::uint64_t> index(n, kNone), lowlink(n, 0);
  std::vector<std::uint8_t> on_stack(n, 0);
  std::vector<std::uint32_t> stack;
  stack.reserve(n);
  std::uint64_t next_index = 0, next_component = 0;

  // The depth-first path: each frame is a node and the position of its next
  // outgoing edge; a frame resumes where the recursive visit would.
  struct Frame {
    std::uint32_t v;
    std::uint64_t p;
  };
  std::vector<Frame> path;
  // Puts v on both stacks: `path` drops it once its edges are used up, while `stack` holds it
  // until its whole component is known.
  auto enter = [&](std::uint32_t v) {
    index[v] = lowlink[v] = next_index++;
    stack.push_back(v);
    on_stack[v] = 1;
    path.push_back({v, csr.out_offsets[v]});
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    enter(root);
    while (!path.empty()) {
      Frame& f = path.back();
      const std::uint32_t v = f.v;
      if (f.p < csr.out_offsets[v + 1]) {
        // The position advances before `enter`, so the frame goes on with the following edge when
        // it is on top again.
        const std::uint32_t w = csr.out_targets[f.p++];
        if (index[w] == kNone) {
          // A visited target that is off the stack belongs to a finished component and must not
          // lower `lowlink`.
          enter(w);  // `f` may dangle from here on
        } else if (on_stack[w]) {
          lowlink[v] = std::min(lowlink[v], index[w]);
        }
        continue;
      }
      // v is the first visited node of its component, whose members are v and everything above it
      // on `stack`. With edges 0->1, 1->0 and 1->2, node 2 finishes first as component 0, then 1
      // and 0 are popped together as component 1.
      if (lowlink[v] == index[v]) {
        const std::uint64_t c = next_component++;
        std::uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          out.values[w] = c;
        } while (w != v);
      }
      path.pop_back();
      // Stands for the return from a recursive visit: what the child could reach, its parent can
      // reach too.
      if (!path.empty()) {
        const std::uint32_t parent = path.back().v;
        lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
      }
    }
  }
  return out;
}

}  // namespace analytics
}  // namespace kavrodb::topology
