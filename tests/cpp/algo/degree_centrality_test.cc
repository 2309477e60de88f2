#include "algo/degree_centrality.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "topology/csr_build.h"

namespace kavrodb::algo {

using topology::CsrEdge;
using topology::CsrSnapshot;
using topology::build_csr;

namespace {

// Per node by dense index, the distinct neighbours counted from the edge list.
std::vector<std::uint64_t> counted(const CsrSnapshot& s, const std::vector<CsrEdge>& edges, bool outgoing) {
  std::vector<std::set<std::uint32_t>> sets(s.node_count());
  for (const CsrEdge& e : edges) {
    const auto src = s.index_of.find(e.source);
    const auto dst = s.index_of.find(e.target);
    if (src == s.index_of.end() || dst == s.index_of.end()) continue;
    if (outgoing) sets[src->second].insert(dst->second);
    else sets[dst->second].insert(src->second);
  }
  std::vector<std::uint64_t> out;
  for (const auto& set : sets) out.push_back(set.size());
  return out;
}

// Parallel relationships (of one type and of two), self-loops, runs in and
// out of order, one thread and several: each neighbour counts once.
TEST(DegreeCentralityTest, DistinctNeighboursPerDirection) {
  std::vector<std::uint64_t> nodes;
  for (std::uint64_t id = 0; id < 2000; ++id) nodes.push_back(id * 2 + 5);
  std::mt19937_64 random(99);
  std::uniform_int_distribution<std::uint64_t> source(0, 1999), target(0, 399);  // many repeats
  std::vector<CsrEdge> edges;
  for (std::uint64_t id = 1; id <= 300000; ++id) {
    const std::uint64_t src = source(random) * 2 + 5;
    edges.push_back(
        {id, src, id % 13 == 0 ? src : target(random) * 2 + 5, static_cast<std::uint32_t>(id % 3), 1.0});
  }
  const CsrSnapshot s = build_csr(nodes, edges);
  const auto out = counted(s, edges, true);
  const auto in = counted(s, edges, false);
  for (std::size_t threads : {1, 4}) {
    const CsrSnapshot fresh = s;  // a copy counts for itself
    EXPECT_EQ(fresh.distinct_neighbours(1, threads), out) << threads;
    EXPECT_EQ(fresh.distinct_neighbours(0, threads), in) << threads;
    std::vector<std::uint64_t> both(out.size());
    for (std::size_t v = 0; v < both.size(); ++v) both[v] = out[v] + in[v];
    const NodeIdMap all = degree_centrality(fresh, DegreeDirection::Both, threads);
    EXPECT_EQ(all.node_ids, nodes);
    EXPECT_EQ(all.values, both);
    EXPECT_EQ(degree_centrality(fresh, DegreeDirection::In, threads).values, in);
    EXPECT_EQ(degree_centrality(fresh, DegreeDirection::Out, threads).values, out);
  }
}

// The counts are kept with the snapshot they were made from: a copy whose
// arrays then change counts the changed arrays.
TEST(DegreeCentralityTest, CountsBelongToTheirSnapshot) {
  const std::vector<CsrEdge> edges = {{1, 1, 2, 0, 1.0}, {2, 1, 2, 0, 1.0}, {3, 2, 2, 0, 1.0}};
  const CsrSnapshot s = build_csr({1, 2, 3}, edges);
  EXPECT_EQ(s.distinct_neighbours(1, 1), (std::vector<std::uint64_t>{1, 1, 0}));
  EXPECT_EQ(s.distinct_neighbours(0, 1), (std::vector<std::uint64_t>{0, 2, 0}));
  EXPECT_EQ(s.distinct_neighbours(2, 1), (std::vector<std::uint64_t>{1, 3, 0}));
  CsrSnapshot changed = s;
  changed.out_targets[1] = 2;  // 1 -> 2 becomes 1 -> 3
  EXPECT_EQ(changed.distinct_neighbours(1, 1), (std::vector<std::uint64_t>{2, 1, 0}));
  EXPECT_EQ(s.distinct_neighbours(1, 1), (std::vector<std::uint64_t>{1, 1, 0}));
  for (std::size_t which : {0, 1, 2}) EXPECT_TRUE(CsrSnapshot().distinct_neighbours(which, 4).empty());
}

}  // namespace
}  // namespace kavrodb::algo
