// Weighted searches read the relationship weights of their read's commit,
// also when only weights changed since the published snapshot was built
// (such a change leaves the nodes and edges, and so the snapshot's use for
// unweighted work, as they were).
#include <optional>

#include "topology/paths.h"
#include "topology/read_txn.h"
#include "topology_fixture.h"

namespace kavrodb::topology {
namespace {

class WeightedPathsTest : public testing::TopologyFixture {
 protected:
  static value::JsonValue weight(std::int64_t w) { return testing::object({{"weight", value::JsonValue::from_i64(w)}}); }
  void set_weight(std::uint64_t edge, std::int64_t w) {
    auto ok = write_transaction(g(), [&](WriteTxn& t) { return t.set_edge_properties(edge, weight(w)); });
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
  }
  // The total of the least-weight path 0 -> 2, or nothing.
  static std::optional<double> total(const ReadTxn& read, std::uint64_t s, std::uint64_t t) {
    auto found = paths::dijkstra(read, s, t);
    EXPECT_TRUE(found.has_value()) << found.error().text();
    if (!found || !*found) return std::nullopt;
    return (*found)->second;
  }
};

TEST_F(WeightedPathsTest, EachReadSeesTheWeightsOfItsCommit) {
  const std::uint64_t a = node(), b = node(), c = node();
  const std::uint64_t ab = edge(a, b, "R", weight(1)), bc = edge(b, c, "R", weight(2));
  edge(a, c, "R", weight(9));
  // `early` searches before the change; `waiting` begins before it and
  // searches only after a later read has brought the published snapshot to
  // the new weights.
  auto early = ReadTxn::begin(g()), waiting = ReadTxn::begin(g());
  ASSERT_TRUE(early && waiting);
  EXPECT_EQ(total(*early, a, c), 3.0);
  set_weight(bc, 10);
  {
    auto now = ReadTxn::begin(g());
    ASSERT_TRUE(now);
    EXPECT_EQ(total(*now, a, c), 9.0);
  }
  EXPECT_EQ(total(*waiting, a, c), 3.0);
  EXPECT_EQ(total(*early, a, c), 3.0);
  // Negative weights take the search over the weight matrix: it too follows.
  set_weight(ab, -4);
  auto negative = ReadTxn::begin(g());
  ASSERT_TRUE(negative);
  EXPECT_EQ(total(*negative, a, c), 6.0);
  set_weight(bc, 20);
  {
    auto now = ReadTxn::begin(g());
    ASSERT_TRUE(now);
    EXPECT_EQ(total(*now, a, c), 9.0);
  }
  EXPECT_EQ(total(*negative, a, c), 6.0);
  // Unweighted work keeps the snapshot the weight change left valid.
  auto plain = ReadTxn::begin(g());
  ASSERT_TRUE(plain);
  auto path = paths::shortest_path(*plain, a, c);
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, (paths::Path{a, c}));
}

}  // namespace
}  // namespace kavrodb::topology
