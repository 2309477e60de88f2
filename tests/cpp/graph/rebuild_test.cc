#include <gtest/gtest.h>

#include <cmath>

#include "graph/rebuild.h"
#include "topology/csr_build.h"
#include "topology_fixture.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::MatrixSet;
using topology::build_csr_snapshot;

namespace {

using testing::elements;
using testing::object;
using value::JsonValue;

class RebuildTest : public testing::TopologyFixture {
 protected:
  bool adjacent(std::uint64_t s, std::uint64_t t) {
    std::shared_lock guard(g().matrices->lock);
    const MatrixSet& set = *g().matrices->set;
    std::int32_t v = 0;
    return GrB_Matrix_extractElement_INT32(&v, set.adjacency.get(), set.index_of.at(s),
                                           set.index_of.at(t)) == GrB_SUCCESS &&
           GrB_Matrix_extractElement_INT32(&v, set.adjacency_t.get(), set.index_of.at(t),
                                           set.index_of.at(s)) == GrB_SUCCESS;
  }
  std::uint64_t set_size() {
    std::shared_lock guard(g().matrices->lock);
    return g().matrices->set->n;
  }
};

TEST_F(RebuildTest, SnapshotFromStoreSkipsDanglingEdgesAndReadsWeights) {
  const auto a = node(), b = node(), c = node();
  const auto ab = edge(a, b, "R", object({{"weight", JsonValue::from_u64(2)}}));
  const auto ba = edge(b, a, "R", object({{"cost", JsonValue::from_double(0.5)}}));
  const auto cc = edge(c, c, "S");
  // A record whose target is not a stored node is left out of both directions.
  store::EdgeRecord dangling{a, 999, 0, ""};
  put_edge_bytes(1000, dangling.encode().value());
  auto csr = build_csr_snapshot(*g().store);
  ASSERT_TRUE(csr) << csr.error().text();
  const CsrSnapshot& s = **csr;
  EXPECT_EQ(s.node_ids, (std::vector<std::uint64_t>{a, b, c}));
  EXPECT_EQ(elements(s.out_edge_ids), (std::vector<std::uint64_t>{ab, ba, cc}));
  EXPECT_EQ(elements(s.out_weights), (std::vector<double>{2.0, 0.5, 1.0}));
  EXPECT_EQ(elements(s.in_edge_ids), (std::vector<std::uint64_t>{ba, ab, cc}));
  // A corrupt record fails the build, even with both ends missing.
  put_edge_bytes(1001, "\xff\xff");
  auto failed = build_csr_snapshot(*g().store);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), store::GraphError::Kind::Decode);
}

TEST_F(RebuildTest, RefreshBuildsOnFreshDatabaseAndOnlyWhenStale) {
  ASSERT_TRUE(refresh_csr(g()));
  EXPECT_EQ(topo().csr_generation.load(), 1u);
  const auto first = topo().snapshot();
  ASSERT_TRUE(refresh_csr(g()));
  EXPECT_EQ(topo().snapshot(), first);  // current: nothing rebuilt
  node();
  ASSERT_TRUE(refresh_csr(g()));
  EXPECT_EQ(topo().snapshot()->node_count(), 1u);
  EXPECT_EQ(topo().csr_generation.load(), topo().generation.load());
  EXPECT_EQ(g().matrices->set, nullptr);  // the matrices are left alone
}

TEST_F(RebuildTest, EnsureFreshRebuildsOnceAndSettlesCounters) {
  topo().pending.store(500);
  ASSERT_TRUE(ensure_topology_fresh(g()));
  ASSERT_NE(g().matrices->set, nullptr);
  EXPECT_EQ(topo().pending.load(), 0u);
  EXPECT_EQ(topo().csr_generation.load(), topo().matrices_generation.load());
  const auto set = g().matrices->set;
  ASSERT_TRUE(ensure_topology_fresh(g()));
  EXPECT_EQ(g().matrices->set, set);  // second call: nothing to do
}

TEST_F(RebuildTest, SyncAppliesLoggedChangesIncrementally) {
  const auto a = node(), b = node();
  const auto ab1 = edge(a, b);
  const auto ab2 = edge(a, b);
  ASSERT_TRUE(ensure_topology_fresh(g()));
  const auto set = g().matrices->set;
  const auto c = node();
  edge(c, a);
  delete_edge(ab1);  // a parallel edge a -> b remains
  ASSERT_TRUE(sync_matrices(g()));
  EXPECT_EQ(g().matrices->set, set);  // updated in place
  EXPECT_EQ(set_size(), 3u);
  EXPECT_TRUE(adjacent(c, a));
  EXPECT_TRUE(adjacent(a, b));
  EXPECT_TRUE(topo().delta.empty());
  delete_edge(ab2);
  ASSERT_TRUE(sync_matrices(g()));
  EXPECT_FALSE(adjacent(a, b));
  // The generation test still asks for a full rebuild afterwards.
  ASSERT_TRUE(ensure_topology_fresh(g()));
  EXPECT_NE(g().matrices->set, set);
}

TEST_F(RebuildTest, NodeDeletionMakesSyncRebuild) {
  const auto a = node(), b = node();
  edge(a, b);
  ASSERT_TRUE(ensure_topology_fresh(g()));
  const auto set = g().matrices->set;
  delete_node(b);
  ASSERT_TRUE(sync_matrices(g()));
  EXPECT_NE(g().matrices->set, set);
  EXPECT_EQ(set_size(), 1u);
}

// A failed rebuild has emptied the log; the matrices it could not replace
// must not be taken for current by the next sync.
TEST_F(RebuildTest, FailedRebuildLeavesWorkForTheNextSync) {
  const auto a = node(), b = node();
  ASSERT_TRUE(ensure_topology_fresh(g()));
  const auto ab = edge(a, b);
  const std::string good = edge_bytes(ab);
  put_edge_bytes(ab, "\xc1");
  ASSERT_FALSE(ensure_topology_fresh(g()));
  EXPECT_FALSE(sync_matrices(g()));  // retries the full rebuild, which fails again
  put_edge_bytes(ab, good);
  ASSERT_TRUE(sync_matrices(g()));
  EXPECT_TRUE(adjacent(a, b));
}

TEST_F(RebuildTest, ReadViewHoldsCurrentMatrices) {
  const auto a = node(), b = node();
  edge(a, b);
  {
    auto view = read_matrices(g(), MatrixNeed::All);
    ASSERT_TRUE(view) << view.error().text();
    EXPECT_EQ(view->set().n, 2u);
    EXPECT_EQ(view->snapshot().node_count(), 2u);
    // The read lock is held: a writer of the set would wait.
    EXPECT_FALSE(g().matrices->lock.try_lock());
  }
  EXPECT_TRUE(g().matrices->lock.try_lock());
  g().matrices->lock.unlock();
  const auto c = node();
  edge(b, c);
  auto view = read_matrices(g(), MatrixNeed::Adjacency);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->set().n, 3u);
}

}  // namespace
}  // namespace kavrodb::graph
