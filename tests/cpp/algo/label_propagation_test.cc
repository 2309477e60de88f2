#include "algo/label_propagation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "topology/csr_build.h"

namespace kavrodb::algo {

using topology::CsrEdge;
using topology::CsrSnapshot;
using topology::build_csr;

namespace {

// Synchronous label propagation over node ids, straight from the edge list:
// every node takes the most frequent label among the ends of its
// relationships in both directions (a loop counts twice, a parallel
// relationship each time), the smallest of equally frequent ones; a node
// without relationships keeps its own.
std::vector<std::uint64_t> propagated(const std::vector<std::uint64_t>& nodes,
                                      const std::vector<CsrEdge>& edges, std::uint64_t iterations) {
  std::map<std::uint64_t, std::size_t> at;
  for (std::size_t i = 0; i < nodes.size(); ++i) at[nodes[i]] = i;
  std::vector<std::vector<std::size_t>> around(nodes.size());
  for (const CsrEdge& e : edges) {
    around[at[e.source]].push_back(at[e.target]);
    around[at[e.target]].push_back(at[e.source]);
  }
  std::vector<std::uint64_t> labels = nodes;
  for (std::uint64_t k = 0; k < iterations; ++k) {
    std::vector<std::uint64_t> next = labels;
    for (std::size_t v = 0; v < nodes.size(); ++v) {
      std::map<std::uint64_t, std::size_t> count;
      for (std::size_t w : around[v]) ++count[labels[w]];
      std::size_t best = 0;
      for (const auto& [label, c] : count) {
        if (c > best) {
          best = c;
          next[v] = label;
        }
      }
    }
    if (next == labels) break;
    labels = std::move(next);
  }
  return labels;
}

// Groups of densely connected nodes with a few relationships between them,
// loops and parallel relationships included, ids with gaps; one iteration,
// a few, and until nothing changes; one part and several.
TEST(LabelPropagationTest, MatchesTheStraightforwardRun) {
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t i = 0; i < 3000; ++i) nodes.push_back(i * 3 + 7);
  std::mt19937_64 random(5);
  std::vector<CsrEdge> edges;
  for (std::uint64_t id = 1; id <= 300000; ++id) {
    const std::uint64_t group = random() % 30, a = group * 100 + random() % 100;
    std::uint64_t b = random() % 50 == 0 ? random() % 3000 : group * 100 + random() % 100;
    if (id % 97 == 0) b = a;
    edges.push_back({id, nodes[a], nodes[b], static_cast<std::uint32_t>(id % 2), 1.0});
    if (id % 89 == 0) edges.push_back({++id, nodes[a], nodes[b], 0, 1.0});
  }
  for (std::uint64_t lonely = 0; lonely < 5; ++lonely) nodes.push_back(100000 + lonely);
  const CsrSnapshot s = build_csr(nodes, edges);
  for (std::uint64_t iterations : {1, 2, 5, 1000}) {
    const std::vector<std::uint64_t> expected = propagated(nodes, edges, iterations);
    for (std::size_t threads : {1, 4}) {
      const NodeIdMap got = label_propagation_run(s, iterations, threads);
      EXPECT_EQ(got.node_ids, nodes);
      EXPECT_EQ(got.values, expected) << iterations << " iterations, " << threads << " threads";
    }
  }
}

}  // namespace
}  // namespace kavrodb::algo
