#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "topology/csr_build.h"
#include "topology/matrix_set.h"

namespace kavrodb::topology {
namespace {

std::optional<std::int32_t> int_at(const GrbMatrix& m, GrB_Index i, GrB_Index j) {
  std::int32_t v = 0;
  if (GrB_Matrix_extractElement_INT32(&v, m.get(), i, j) != GrB_SUCCESS) return std::nullopt;
  return v;
}

std::optional<double> fp64_at(const GrbMatrix& m, GrB_Index i, GrB_Index j) {
  double v = 0;
  if (GrB_Matrix_extractElement_FP64(&v, m.get(), i, j) != GrB_SUCCESS) return std::nullopt;
  return v;
}

std::optional<float> fp32_at(const GrbMatrix& m, GrB_Index i, GrB_Index j) {
  float v = 0;
  if (GrB_Matrix_extractElement_FP32(&v, m.get(), i, j) != GrB_SUCCESS) return std::nullopt;
  return v;
}

GrB_Index nvals(const GrbMatrix& m) {
  GrB_Index count = 0;
  GrB_Matrix_nvals(&count, m.get());
  return count;
}

GrB_Index nrows(const GrbMatrix& m) {
  GrB_Index count = 0;
  GrB_Matrix_nrows(&count, m.get());
  return count;
}

// i=1 (dense 0), j=2 (dense 1), k=3 (dense 2), z=4 (dense 3, no outgoing).
CsrSnapshot sample() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<CsrEdge> edges = {
      {10, 1, 2, 0, 5.0}, {11, 1, 2, 0, 2.0}, {12, 1, 3, 0, 1.0},
      {13, 3, 3, 0, 4.0},  // self-loop
      {14, 3, 4, 0, nan}, {15, 3, 4, 0, 7.0}, {16, 3, 4, 0, nan},
  };
  return build_csr({1, 2, 3, 4}, edges);
}

TEST(MatrixSetTest, BuildFoldsParallelEdges) {
  auto set = MatrixSet::build(sample(), 2);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->n, 4u);
  EXPECT_EQ(nvals(set->adjacency), 4u);
  EXPECT_EQ(int_at(set->adjacency, 0, 1), 1);
  EXPECT_EQ(int_at(set->adjacency_t, 1, 0), 1);
  EXPECT_EQ(int_at(set->adjacency, 2, 2), 1);
  EXPECT_EQ(fp64_at(set->weights, 0, 1), 2.0);
  // A stored NaN yields to a number; a later NaN never replaces it.
  EXPECT_EQ(fp64_at(set->weights, 2, 3), 7.0);
  EXPECT_EQ(fp32_at(set->transition, 1, 0), 2.0f / 3.0f);
  EXPECT_EQ(fp32_at(set->transition, 1, 0), 1.0f / 3.0f + 1.0f / 3.0f);
  EXPECT_EQ(fp32_at(set->transition, 2, 0), 1.0f / 3.0f);
  EXPECT_EQ(fp32_at(set->transition, 2, 2), 0.25f);
  // Node 4 has no outgoing edges: an empty column in the transition matrix.
  for (GrB_Index j = 0; j < 4; ++j) EXPECT_FALSE(fp32_at(set->transition, j, 3));
}

// A large edge list for a build folded over threads, with many parallel edges.
struct LargeGraph {
  const char* name;
  std::uint64_t nodes;
  std::vector<CsrEdge> (*edges)(std::uint64_t nodes);
};

// A pseudo-random sequence (64-bit LCG, high bits) from `seed`.
auto random_from(std::uint64_t seed) {
  return [state = seed]() mutable {
    return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33;
  };
}

// Few nodes, many edges: long runs of parallel edges in every row.
std::vector<CsrEdge> dense_edges(std::uint64_t nodes) {
  auto next = random_from(99);
  std::vector<CsrEdge> edges;
  for (std::uint64_t id = 0; id < 150000; ++id)
    edges.push_back({id, next() % nodes, next() % nodes, 0, static_cast<double>(next() % 1000)});
  return edges;
}

// Many nodes with short runs, parallel edges and loops among them.
std::vector<CsrEdge> sparse_edges(std::uint64_t nodes) {
  auto next = random_from(7);
  std::vector<CsrEdge> edges;
  for (std::uint64_t id = 0; id < 120000; ++id) {
    const std::uint64_t s = next() % nodes;
    std::uint64_t t = id % 13 == 0 ? s : next() % nodes;
    if (id % 5 == 0 && !edges.empty()) t = edges.back().target;  // often parallel to the edge before
    edges.push_back({id, id % 5 == 0 && !edges.empty() ? edges.back().source : s, t, 0,
                     static_cast<double>(next() % 100)});
  }
  return edges;
}

class LargeBuildTest : public ::testing::TestWithParam<LargeGraph> {};

// Every entry of a build folded over threads must match a plain fold of the
// edge list, and no other entry may exist.
TEST_P(LargeBuildTest, MatchesPlainFold) {
  const LargeGraph& graph = GetParam();
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t id = 0; id < graph.nodes; ++id) nodes.push_back(id);
  const std::vector<CsrEdge> edges = graph.edges(graph.nodes);
  const CsrSnapshot snapshot = build_csr(nodes, edges);
  auto set = MatrixSet::build(snapshot, 4);
  ASSERT_TRUE(set) << set.error().text();

  std::vector<std::uint64_t> degree(graph.nodes, 0);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::pair<double, int>> folded;  // weight, count
  for (const CsrEdge& e : edges) {
    ++degree[e.source];
    auto [at, fresh] = folded.try_emplace({e.source, e.target}, e.weight, 0);
    if (!fresh) at->second.first = std::min(at->second.first, e.weight);
    ++at->second.second;
  }
  ASSERT_LT(folded.size(), edges.size());
  for (const auto& [pair, entry] : folded) {
    const auto [i, j] = pair;
    float sum = 0.0f;
    for (int k = 0; k < entry.second; ++k) sum += 1.0f / static_cast<float>(degree[i]);
    ASSERT_EQ(int_at(set->adjacency, i, j), 1);
    ASSERT_EQ(int_at(set->adjacency_t, j, i), 1);
    ASSERT_EQ(fp64_at(set->weights, i, j), entry.first);
    ASSERT_EQ(fp32_at(set->transition, j, i), sum);
  }
  for (const GrbMatrix* m : {&set->adjacency, &set->adjacency_t, &set->weights, &set->transition}) {
    EXPECT_EQ(nvals(*m), folded.size());
  }
  EXPECT_EQ(set->node_ids, snapshot.node_ids);
  EXPECT_EQ(set->index_of, snapshot.index_of);
}

INSTANTIATE_TEST_SUITE_P(MatrixSetTest, LargeBuildTest,
                         ::testing::Values(LargeGraph{"Dense", 400, dense_edges},
                                           LargeGraph{"Sparse", 30000, sparse_edges}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MatrixSetTest, EmptySnapshotGivesEmptyMatrices) {
  auto set = MatrixSet::build(CsrSnapshot{}, 0);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->n, 0u);
  EXPECT_EQ(nrows(set->adjacency), 0u);
  EXPECT_EQ(nrows(set->weights), 0u);
}

TEST(MatrixSetTest, ApplyDeltaGrowsAndFollowsEdges) {
  auto set = MatrixSet::build(sample(), 0);
  ASSERT_TRUE(set);
  const std::vector<std::uint64_t> added_nodes = {9, 2, 9};
  const std::vector<NodePair> added_edges = {{9, 1}, {2, 9}, {9, 77}};
  const std::vector<NodePair> removed_edges = {{1, 3}, {50, 51}};
  ASSERT_TRUE(set->apply_delta(added_nodes, added_edges, removed_edges));
  EXPECT_EQ(set->n, 5u);
  EXPECT_EQ(set->node_ids.back(), 9u);
  EXPECT_EQ(set->index_of.at(9), 4u);
  for (const GrbMatrix* m : {&set->adjacency, &set->adjacency_t, &set->transition, &set->weights}) {
    EXPECT_EQ(nrows(*m), 5u);
  }
  EXPECT_EQ(int_at(set->adjacency, 4, 0), 1);
  EXPECT_EQ(int_at(set->adjacency_t, 0, 4), 1);
  EXPECT_EQ(int_at(set->adjacency, 1, 4), 1);
  EXPECT_FALSE(int_at(set->adjacency, 0, 2));
  EXPECT_FALSE(int_at(set->adjacency_t, 2, 0));
  // Transition and weights keep the state of the last full build.
  EXPECT_EQ(fp32_at(set->transition, 2, 0), 1.0f / 3.0f);
  EXPECT_FALSE(fp64_at(set->weights, 4, 0));
}

}  // namespace
}  // namespace kavrodb::topology
