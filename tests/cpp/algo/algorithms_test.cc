/*
 * Checks graph algorithms on graphs whose answers can be worked out by hand: degree counts,
 * property and label masks, components, PageRank and shortest paths. Most tests write a graph
 * through the fixture, open a read transaction and compare what the algorithm returns. Masks and
 * count arrays are indexed by a node's position in the snapshot, which here follows the order of
 * creation. The fixture holds one read transaction at a time, replaced by read() and dropped
 * before the database closes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../graph/topology_fixture.h"
#include "algo/components.h"
#include "algo/degrees.h"
#include "algo/pagerank.h"
#include "algo/paths.h"
#include "graph/rebuild.h"
#include "topology/graphblas_wrappers.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;
using graph::WriteTxn;
using graph::ensure_topology_fresh;
using graph::write_transaction;

namespace {

class AlgorithmsTest : public graph::testing::TopologyFixture {
 protected:
  std::uint64_t node_with(std::vector<std::string> labels, std::vector<value::JsonMap::Entry> props) {
    auto id = write_transaction(
        g(), [&](WriteTxn& w) { return w.create_node(labels, graph::testing::object(props)); });
    EXPECT_TRUE(id.has_value());
    return id.value_or(0);
  }
  // A read transaction of the last commit (a new one per call).
  const ReadTxn& read() {
    // The previous transaction ends here, so a reference from an earlier call must not be used
    // after a new one.
    read_.reset();
    auto r = ReadTxn::begin(g());
    EXPECT_TRUE(r.has_value());
    read_.emplace(std::move(*r));
    return *read_;
  }
  // The shared pointer keeps the snapshot alive when a later read() ends the transaction it came
  // from.
  std::shared_ptr<const CsrSnapshot> snapshot() {
    auto s = read().snapshot();
    EXPECT_TRUE(s.has_value());
    return s.value_or(nullptr);
  }
  void TearDown() override {
    read_.reset();  // before the database closes
    TopologyFixture::TearDown();
  }
  std::optional<ReadTxn> read_;
  // Begins a new read transaction per call, so writes made just before are counted. A failed call
  // is recorded and gives an empty vector, which the comparison that follows then rejects as well.
  std::vector<DegreeCounts> batch(const std::vector<std::uint64_t>& ids, const DegreeBatchOptions& options) {
    auto r = batch_degrees(read(), ids, options);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r.value_or(std::vector<DegreeCounts>{});
  }
};

TEST_F(AlgorithmsTest, DegreeKernels) {
  const auto a = node(), b = node(), c = node(), d = node();
  edge(a, b);
  edge(c, b);
  edge(d, b);
  edge(b, b);
  edge(a, c, "S");
  const auto csr = snapshot();
  const std::size_t n = csr->node_count();
  std::vector<std::uint8_t> seen(n, 0);
  auto counts = zeroed_u64_vec(n);
  // Grouped by target: b has three incoming R plus its self-loop.
  degree_counts_marked(*csr, n, 0u, true, nullptr, nullptr, seen, counts);
  // The type filter leaves out a's S relationship to c, so c stays at 0 and unmarked.
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 4, 0, 0}));
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1, 0, 0}));
  // A counted mask that admits only d: b's other relationships leave no mark.
  const NodeMask only_d{0, 0, 0, 1};
  seen.assign(n, 0);
  counts = zeroed_u64_vec(n);
  degree_counts_marked(*csr, n, std::nullopt, true, nullptr, &only_d, seen, counts);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{0, 1, 0, 0}));
  // Grouped by source with a group mask; then the counted-node filter.
  const NodeMask only_a{1, 0, 0, 0};
  seen.assign(n, 0);
  counts = zeroed_u64_vec(n);
  // a has two outgoing relationships, to b and c; those of b, c and d fall outside the group mask.
  degree_counts_marked(*csr, n, std::nullopt, false, &only_a, nullptr, seen, counts);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{2, 0, 0, 0}));
  counts = zeroed_u64_vec(n);
  const NodeMask only_c{0, 0, 1, 0};
  degree_counts(*csr, n, std::nullopt, false, nullptr, nullptr, only_c, counts);
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1, 0, 0, 0}));
  // An unknown label gives an all-zero mask.
  auto unknown = label_mask(read(), *csr, "Nope");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(**unknown, NodeMask(n, 0));
}

TEST_F(AlgorithmsTest, NonnullPropertyMask) {
  const auto x = node_with({}, {{"p", value::JsonValue::from_u64(1)}});
  const auto y = node_with({}, {{"p", value::JsonValue::null()}});
  const auto z = node_with({}, {{"p", value::JsonValue::string("s")}});
  const auto csr = snapshot();
  // An empty optional means the requested mask needs no narrowing: here nothing is requested, and
  // in the next call both requested nodes hold p.
  auto none = nonnull_property_mask(read(), *csr, NodeMask(3, 0), "p");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  auto all = nonnull_property_mask(read(), *csr, NodeMask{1, 0, 1}, "p");
  ASSERT_TRUE(all.has_value());
  EXPECT_FALSE(all->has_value());
  // y's null counts as no value, so asking for all three drops position 1.
  auto narrowed = nonnull_property_mask(read(), *csr, NodeMask{1, 1, 1}, "p");
  ASSERT_TRUE(narrowed.has_value() && narrowed->has_value());
  EXPECT_EQ(**narrowed, (NodeMask{1, 0, 1}));
  EXPECT_EQ(g().node_columns->store, nullptr);  // small requests read the store
  (void)x, (void)y, (void)z;
}

TEST_F(AlgorithmsTest, NonnullPropertyMaskUsesColumnsForLargeRequests) {
  std::vector<std::pair<std::string, value::JsonValue>> none;
  for (int i = 0; i < 1025; ++i) {
    // Position 7 is the one without p; the node with p = 0 still counts as non-null.
    if (i == 7) node();
    else node_with({}, {{"p", value::JsonValue::from_u64(static_cast<std::uint64_t>(i))}});
  }
  const auto csr = snapshot();
  auto narrowed = nonnull_property_mask(read(), *csr, NodeMask(1025, 1), "p");
  ASSERT_TRUE(narrowed.has_value() && narrowed->has_value());
  NodeMask expected(1025, 1);
  expected[7] = 0;
  EXPECT_EQ(**narrowed, expected);
  EXPECT_NE(g().node_columns->store, nullptr);
}

TEST_F(AlgorithmsTest, BatchDegrees) {
  const auto r = node({"A", "B"});
  const auto n1 = node_with({"A", "B"}, {{"p", value::JsonValue::from_u64(1)}});
  const auto n2 = node_with({"A"}, {{"p", value::JsonValue::from_u64(2)}});
  const auto n3 = node_with({"A", "B"}, {});
  edge(r, n1);
  edge(r, n2);
  edge(r, n3);
  edge(n1, r, "S");
  const std::vector<std::uint64_t> rows{r, 999, r, n1};
  // Rows are answered one for one: r appears twice and gets {3, 3} twice, and 999, which is no
  // node, gets zeros.
  EXPECT_EQ(batch(rows, {}), (std::vector<DegreeCounts>{{3, 3}, {0, 0}, {3, 3}, {1, 1}}));
  DegreeBatchOptions typed;
  typed.rel_type = "Nope";
  EXPECT_EQ(batch(rows, typed), std::vector<DegreeCounts>(4));
  DegreeBatchOptions both;
  both.neighbour_labels = {"A", "B"};
  EXPECT_EQ(batch({r}, both), (std::vector<DegreeCounts>{{2, 2}}));
  DegreeBatchOptions prop;
  prop.nonnull_property = "p";
  // The first figure counts neighbours, the second those with a non-null p: r reaches three, of
  // which n1 and n2 hold p, and n1 reaches r, which has none.
  EXPECT_EQ(batch({r, n1}, prop), (std::vector<DegreeCounts>{{3, 2}, {1, 0}}));
  DegreeBatchOptions incoming;
  incoming.incoming = true;
  incoming.neighbour_ids = std::vector<std::uint64_t>{n1};
  // n1's incoming relationship comes from r, which is not among the admitted ids.
  EXPECT_EQ(batch({r, n1}, incoming), (std::vector<DegreeCounts>{{1, 1}, {0, 0}}));
  prop.neighbour_ids = std::vector<std::uint64_t>{n1, n2};
  // The id filter applies to both figures, so n3 is gone from the first one too.
  EXPECT_EQ(batch({r}, prop), (std::vector<DegreeCounts>{{2, 2}}));
}

TEST_F(AlgorithmsTest, StrongComponentsOfAMillionNodeChainUseNoDeepStack) {
  // A chain 0 -> 1 -> ... built straight into a snapshot.
  CsrSnapshot csr;
  const std::uint32_t n = 1'000'000;
  csr.out_offsets.resize(n + 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    csr.out_offsets[i] = i;
    csr.node_ids.push_back(i);
  }
  // The last node has no outgoing relationship, so its range is empty: its start and this end are
  // both n - 1.
  csr.out_offsets[n] = n - 1;
  csr.out_targets.resize(n - 1);
  for (std::uint32_t i = 0; i + 1 < n; ++i) csr.out_targets[i] = i + 1;
  const NodeIdMap comp = strongly_connected_components(csr);
  ASSERT_EQ(comp.size(), n);
  // Components are numbered against the direction of the chain: the end gets 0 and the start
  // 999,999.
  EXPECT_EQ(comp.at(0), n - 1);
  EXPECT_EQ(comp.at(n - 1), 0u);
}

// The algorithms compute over the commit of the read transaction they are
// given: the published matrices while they hold it, a set of its own once a
// later commit changed the graph (here a deletion after the read began).
TEST_F(AlgorithmsTest, AlgorithmsAnswerForTheCommitOfTheirReadTransaction) {
  // 0 and 1 both point to the hub 2.
  const auto a = node(), b = node(), hub = node();
  edge(a, hub);
  edge(b, hub);
  // A failed ASSERT inside the lambda leaves only the lambda, so the test goes on to the next
  // step.
  const auto check = [&](const ReadTxn& before) {
    auto scores = pagerank(before, 20, 0.85f);
    ASSERT_TRUE(scores.has_value()) << scores.error().text();
    ASSERT_EQ(scores->size(), 3u);
    EXPECT_GT(scores->at(hub), scores->at(b));
    EXPECT_EQ(scores->at(a), scores->at(b));
    auto components = weakly_connected_components(before);
    ASSERT_TRUE(components.has_value());
    EXPECT_EQ(*components, (NodeIdMap{{a, b, hub}, {0, 0, 0}}));
    auto path = shortest_path(before, a, hub);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, (Path{a, hub}));
  };
  check(read());
  // Held apart from read_, which read() would replace; it must begin before the deletion to keep
  // the three-node commit.
  auto before = ReadTxn::begin(g());
  ASSERT_TRUE(before.has_value());
  delete_node(a);
  ASSERT_TRUE(ensure_topology_fresh(g()).has_value());
  ASSERT_EQ(topo().snapshot()->node_count(), 2u);
  check(*before);
  auto after = pagerank(read(), 20, 0.85f);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->size(), 2u);
}

TEST_F(AlgorithmsTest, ThreadCountOptionFollowsTheRequest) {
  ASSERT_TRUE(topology::matrices::apply_thread_count(1000).has_value());
  int32_t threads = 0;
  ASSERT_EQ(GxB_Global_Option_get_INT32(GxB_GLOBAL_NTHREADS, &threads), GrB_SUCCESS);
  EXPECT_EQ(threads, 64);
  ASSERT_TRUE(topology::matrices::apply_thread_count(2).has_value());
  ASSERT_EQ(GxB_Global_Option_get_INT32(GxB_GLOBAL_NTHREADS, &threads), GrB_SUCCESS);
  EXPECT_EQ(threads, 2);
  ASSERT_TRUE(topology::matrices::apply_thread_count(-3).has_value());
  ASSERT_EQ(GxB_Global_Option_get_INT32(GxB_GLOBAL_NTHREADS, &threads), GrB_SUCCESS);
  // A negative request is treated like 0, whereas the 1000 above was capped at 64.
  EXPECT_EQ(threads, topology::matrices::resolve_thread_count(0));
}

}  // namespace
}  // namespace kavrodb::algo
