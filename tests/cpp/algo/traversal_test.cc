#include <gtest/gtest.h>

#include "../graph/topology_fixture.h"
#include "algo/traversal.h"
#include "graph/rebuild.h"
#include "graph/write_txn.h"

namespace kavrodb::algo {

using graph::refresh_csr;
using store::GraphError;

namespace {

class TraversalTest : public graph::testing::TopologyFixture {};

TEST_F(TraversalTest, ExpandCsrFromSnapshotAndFromStoreAgree) {
  const auto a = node(), b = node(), c = node();
  const auto ab = edge(a, b, "KNOWS");
  const auto ac = edge(a, c, "LIKES");
  const auto cc = edge(c, c, "KNOWS");
  const auto ba = edge(b, a, "KNOWS");
  // Stored entries go by type id first: this one precedes ac and cc there.
  const auto ac2 = edge(a, c, "KNOWS");
  const std::vector<std::uint64_t> ids = {c, 404, a};
  struct Case {
    std::optional<std::string_view> type;
    bool incoming;
    std::vector<ExpandedEdge> expected;
  };
  const Case cases[] = {
      {std::nullopt, false, {{c, cc, c}, {a, ab, b}, {a, ac, c}, {a, ac2, c}}},
      {"KNOWS", false, {{c, cc, c}, {a, ab, b}, {a, ac2, c}}},
      {"KNOWS", true, {{c, ac2, a}, {c, cc, c}, {a, ba, b}}},
      {std::nullopt, true, {{c, ac, a}, {c, ac2, a}, {c, cc, c}, {a, ba, b}}},
      {"NOPE", false, {}},
  };
  // Stale snapshot and few ids: answered from the store, snapshot untouched,
  // in the snapshot's order.
  for (const Case& k : cases) {
    auto got = expand_csr(g(), ids, k.type, k.incoming);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, k.expected);
  }
  EXPECT_EQ(topo().csr_generation.load(), 0u);
  // Current snapshot: answered from it, with the same result.
  ASSERT_TRUE(refresh_csr(g()));
  for (const Case& k : cases) {
    auto got = expand_csr(g(), ids, k.type, k.incoming);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, k.expected);
  }
}

// Node ids without gaps (also after the first node is deleted) and with one,
// asked for ids below, inside and above the range: the snapshot answers alike.
TEST_F(TraversalTest, ExpandCsrWithAndWithoutIdGaps) {
  const auto a = node(), b = node(), c = node(), d = node();
  const auto ab = edge(a, b), bd = edge(b, d), ca = edge(c, a), dc = edge(d, c);
  const std::vector<std::uint64_t> ids = {d, c, b, a, d + 1, d + 1000};
  const auto expand = [&](bool incoming) {
    EXPECT_TRUE(refresh_csr(g()));
    auto got = expand_csr(g(), ids, std::nullopt, incoming);
    EXPECT_TRUE(got);
    return got.value_or(std::vector<ExpandedEdge>{});
  };
  EXPECT_EQ(expand(false), (std::vector<ExpandedEdge>{{d, dc, c}, {c, ca, a}, {b, bd, d}, {a, ab, b}}));
  delete_node(a);
  EXPECT_EQ(expand(false), (std::vector<ExpandedEdge>{{d, dc, c}, {b, bd, d}}));
  EXPECT_EQ(expand(true), (std::vector<ExpandedEdge>{{d, bd, b}, {c, dc, d}}));
  delete_node(c);
  EXPECT_EQ(expand(false), (std::vector<ExpandedEdge>{{b, bd, d}}));
  EXPECT_EQ(expand(true), (std::vector<ExpandedEdge>{{d, bd, b}}));
}

TEST_F(TraversalTest, MoreThanSixtyFourIdsRefreshTheSnapshot) {
  const auto a = node(), b = node();
  edge(a, b);
  std::vector<std::uint64_t> ids(64, a);
  auto few = expand_csr(g(), ids, std::nullopt, false);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 64u);
  EXPECT_EQ(topo().csr_generation.load(), 0u);
  ids.push_back(b);
  auto many = expand_csr(g(), ids, std::nullopt, false);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->size(), 64u);
  EXPECT_EQ(topo().csr_generation.load(), topo().generation.load());
}

// In one statement's transaction, while the published snapshot is of an
// older commit: a later level of a walk that began with a few ids reads the
// store whatever its size, and within the budget the snapshot is left alone;
// the level that passes the budget (a quarter of the nodes and
// relationships, at least kMinStoreWalkBudget entries) is answered from the
// refreshed snapshot instead. A statement's first request of more than 64
// ids refreshes it at once.
TEST_F(TraversalTest, WalksFromFewIdsReadTheStoreWithinTheirBudget) {
  const auto hub = node();
  std::vector<std::uint64_t> ring;
  const int kRing = 300, kFan = 250;  // 300 + 300 x 250 relationships: past the least budget
  auto made = graph::write_transaction(g(), [&](graph::WriteTxn& w) -> std::expected<void, GraphError> {
    for (int i = 0; i < kRing; ++i) {
      auto id = w.create_node({}, graph::testing::object());
      if (!id) return std::unexpected(id.error());
      ring.push_back(*id);
      auto e = w.create_edge(hub, *id, "R", graph::testing::object());
      if (!e) return std::unexpected(e.error());
    }
    for (int i = 0; i < kRing; ++i) {
      for (int k = 0; k < kFan; ++k) {
        auto e = w.create_edge(ring[i], ring[(i + k) % kRing], k % 2 ? "R" : "S", graph::testing::object());
        if (!e) return std::unexpected(e.error());
      }
    }
    return {};
  });
  ASSERT_TRUE(made) << made.error().text();
  ASSERT_TRUE(refresh_csr(g()));
  const std::uint64_t built = topo().csr_generation.load();
  edge(ring[0], hub);  // stale from here on
  const std::span<const std::uint64_t> first_half(ring.data(), kRing / 2);
  const std::span<const std::uint64_t> second_half(ring.data() + kRing / 2, kRing / 2);
  const auto expand = [&](const graph::ReadTxn& read, std::span<const std::uint64_t> ids) {
    auto got = expand_csr(read, ids, std::nullopt, false);
    EXPECT_TRUE(got) << got.error().text();
    return got.value_or(std::vector<ExpandedEdge>{});
  };
  auto walk = graph::ReadTxn::begin(g());
  ASSERT_TRUE(walk);
  const auto from_hub = expand(*walk, std::span(&hub, 1));
  const auto first = expand(*walk, first_half);  // 37,501 entries with the hub's: within the budget
  EXPECT_EQ(topo().csr_generation.load(), built);
  EXPECT_EQ(walk->store_walk().entries, kRing + std::uint64_t{kRing / 2} * kFan + 1);
  const auto second = expand(*walk, second_half);  // passes it on the way
  EXPECT_EQ(topo().csr_generation.load(), topo().generation.load());
  auto fresh = graph::ReadTxn::begin(g());
  ASSERT_TRUE(fresh);
  EXPECT_EQ(from_hub.size(), std::size_t{kRing});
  EXPECT_EQ(first, expand(*fresh, first_half));
  EXPECT_EQ(second, expand(*fresh, second_half));

  edge(ring[1], hub);
  auto other = graph::ReadTxn::begin(g());
  ASSERT_TRUE(other);
  const auto again = expand(*other, first_half);  // no walk began: the snapshot is refreshed
  EXPECT_EQ(topo().csr_generation.load(), topo().generation.load());
  EXPECT_EQ(again.size(), first.size() + 1);
}

class NeighborhoodTest : public graph::testing::TopologyFixture {
 protected:
  // Chain n0 -> n1 -> n2 -> n3, and n4 -> n0 (n0 reaches nothing back).
  void SetUp() override {
    TopologyFixture::SetUp();
    for (int i = 0; i < 5; ++i) n.push_back(node());
    edge(n[0], n[1]);
    edge(n[1], n[2]);
    edge(n[2], n[3]);
    edge(n[4], n[0]);
  }
  std::vector<std::uint64_t> n;
};

TEST_F(NeighborhoodTest, Table) {
  struct Case {
    std::vector<int> seeds;
    std::uint8_t hops;
    std::optional<std::size_t> max_nodes;
    std::vector<int> expected;
    bool truncated;
  };
  const Case cases[] = {
      {{2, 0, 2}, 0, std::nullopt, {0, 2}, false},        // hops 0: distinct seeds, ascending
      {{0}, 2, std::nullopt, {0, 1, 2}, false},
      {{0}, 10, std::nullopt, {0, 1, 2, 3}, false},       // stops when a hop adds nothing
      {{3}, 3, std::nullopt, {3}, false},                 // direction is followed
      {{4, 2, 1}, 0, 2, {2, 4}, true},                    // seeds beyond the cap dropped
      {{1, 1, 1, 2}, 0, 2, {1, 2}, false},                // repeats count once
      {{0, 1}, 0, 0, {}, false},
      {{4}, 2, 3, {0, 1, 4}, false},                      // reaching the cap exactly
      {{4}, 3, 3, {0, 1, 4}, true},                       // a further hop is cut off
      {{4}, 3, 2, {0, 4}, true},
      {{3, 4}, 1, 3, {0, 3, 4}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> seeds;
    for (const int i : c.seeds) seeds.push_back(n[i]);
    seeds.push_back(9999);  // unknown ids count not at all
    auto got = expand_neighborhood(g(), seeds, c.hops, c.max_nodes);
    ASSERT_TRUE(got) << got.error().text();
    std::vector<std::uint64_t> expected;
    for (const int i : c.expected) expected.push_back(n[i]);
    EXPECT_EQ(got->nodes, expected) << "seeds " << c.seeds.size() << " hops " << int(c.hops);
    EXPECT_EQ(got->truncated, c.truncated);
  }
}

TEST_F(NeighborhoodTest, HopThatPassesTheCapKeepsSmallestIndices) {
  const auto hub = node();
  std::vector<std::uint64_t> spokes;
  for (int i = 0; i < 5; ++i) spokes.push_back(node());
  for (auto it = spokes.rbegin(); it != spokes.rend(); ++it) edge(hub, *it);
  auto got = expand_neighborhood(g(), std::vector<std::uint64_t>{hub}, 1, 3);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->nodes, (std::vector<std::uint64_t>{hub, spokes[0], spokes[1]}));
  EXPECT_TRUE(got->truncated);
}

TEST_F(NeighborhoodTest, FollowsWritesSinceTheLastRebuild) {
  auto before = expand_neighborhood(g(), std::vector<std::uint64_t>{n[3]}, 1, std::nullopt);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->nodes.size(), 1u);
  const auto late = node();
  edge(n[3], late);
  auto after = expand_neighborhood(g(), std::vector<std::uint64_t>{n[3]}, 1, std::nullopt);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->nodes, (std::vector<std::uint64_t>{n[3], late}));
}

class EmptyGraphTest : public graph::testing::TopologyFixture {};

TEST_F(EmptyGraphTest, NeighborhoodIsEmpty) {
  auto got = expand_neighborhood(g(), std::vector<std::uint64_t>{1, 2}, 3, 10);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(got->nodes.empty());
  EXPECT_FALSE(got->truncated);
}

}  // namespace
}  // namespace kavrodb::algo
