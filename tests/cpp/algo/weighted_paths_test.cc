// Weighted searches read the relationship weights of their read's commit,
// also when only weights changed since the published snapshot was built
// (such a change leaves the nodes and edges, and so the snapshot's use for
// unweighted work, as they were).
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <unordered_map>

#include "../graph/topology_fixture.h"
#include "algo/paths.h"
#include "graph/read_txn.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;
using graph::WriteTxn;
using graph::write_transaction;

namespace {

class WeightedPathsTest : public graph::testing::TopologyFixture {
 protected:
  static value::JsonValue weight(std::int64_t w) {
    return graph::testing::object({{"weight", value::JsonValue::from_i64(w)}});
  }
  void set_weight(std::uint64_t edge, std::int64_t w) {
    auto ok = write_transaction(g(), [&](WriteTxn& t) { return t.set_edge_properties(edge, weight(w)); });
    ASSERT_TRUE(ok.has_value()) << ok.error().text();
  }
  // The total of the least-weight path from s to t in `read`, or nothing.
  static std::optional<double> total(const ReadTxn& read, std::uint64_t s, std::uint64_t t) {
    auto found = dijkstra(read, s, t);
    EXPECT_TRUE(found.has_value()) << found.error().text();
    if (!found || !*found) return std::nullopt;
    return (*found)->second;
  }
  // The same in a read of the last commit.
  std::optional<double> total_now(std::uint64_t s, std::uint64_t t) {
    auto read = ReadTxn::begin(g());
    EXPECT_TRUE(read.has_value());
    return read ? total(*read, s, t) : std::nullopt;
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
  EXPECT_EQ(total_now(a, c), 9.0);
  EXPECT_EQ(total(*waiting, a, c), 3.0);
  EXPECT_EQ(total(*early, a, c), 3.0);
  // Negative weights take the search over the weight matrix: it too follows.
  set_weight(ab, -4);
  auto negative = ReadTxn::begin(g());
  ASSERT_TRUE(negative);
  EXPECT_EQ(total(*negative, a, c), 6.0);
  set_weight(bc, 20);
  EXPECT_EQ(total_now(a, c), 9.0);
  EXPECT_EQ(total(*negative, a, c), 6.0);
  // Unweighted work keeps the snapshot the weight change left valid.
  auto plain = ReadTxn::begin(g());
  ASSERT_TRUE(plain);
  auto path = shortest_path(*plain, a, c);
  ASSERT_TRUE(path && *path);
  EXPECT_EQ(**path, (Path{a, c}));
}

// The least-weight path and total by the definition, over the store's own
// adjacency: Dijkstra's search over every node reachable from s, then the
// walk back from t, depth-first over the incoming entries in stored order,
// taking an entry whose source's distance plus its weight is the node's
// distance, never entering a node on the walk or a dead end again.
std::optional<std::pair<Path, double>> reference(const ReadTxn& read,
                                                 const std::unordered_map<std::uint64_t, double>& weight,
                                                 std::uint64_t s, std::uint64_t t) {
  std::map<std::uint64_t, double> dist{{s, 0.0}};
  std::priority_queue<std::pair<double, std::uint64_t>, std::vector<std::pair<double, std::uint64_t>>,
                      std::greater<>>
      heap;
  heap.push({0.0, s});
  std::map<std::uint64_t, bool> done;
  while (!heap.empty()) {
    const auto [d, v] = heap.top();
    heap.pop();
    if (done[v]) continue;
    done[v] = true;
    const std::vector<store::AdjEntry> out = read.adjacency(v, true).value();
    for (const store::AdjEntry& e : out) {
      const double nd = d + weight.at(e.edge);
      if (!dist.contains(e.neighbour) || nd < dist[e.neighbour]) {
        dist[e.neighbour] = nd;
        heap.push({nd, e.neighbour});
      }
    }
  }
  if (!dist.contains(t)) return std::nullopt;
  if (s == t) return std::pair(Path{s}, 0.0);
  struct Frame {
    std::uint64_t node;
    std::vector<store::AdjEntry> in;
    std::size_t next = 0;
  };
  std::vector<Frame> walk{{t, read.adjacency(t, false).value()}};
  std::map<std::uint64_t, bool> on_walk{{t, true}}, dead;
  while (!walk.empty()) {
    Frame& f = walk.back();
    std::optional<std::uint64_t> step;
    while (f.next < f.in.size() && !step) {
      const store::AdjEntry& e = f.in[f.next++];
      if (!dist.contains(e.neighbour) || on_walk[e.neighbour] || dead[e.neighbour]) continue;
      if (std::fabs(dist[e.neighbour] + weight.at(e.edge) - dist[f.node]) < 1e-9) step = e.neighbour;
    }
    if (!step) {
      on_walk[f.node] = false;
      dead[f.node] = true;
      walk.pop_back();
      continue;
    }
    if (*step == s) {
      Path path{s};
      for (auto it = walk.rbegin(); it != walk.rend(); ++it) path.push_back(it->node);
      return std::pair(path, dist[t]);
    }
    on_walk[*step] = true;
    walk.push_back({*step, read.adjacency(*step, false).value()});
  }
  return std::nullopt;
}

// Weights whose differences are below the walk's tolerance: each step back
// from t accepts a source up to 1e-9 too far from s, and those shortfalls add
// up, so the walk may pass nodes whose distances from s and to t sum to more
// than d by a few times 1e-9; the search must still have their distances
// final, as a search from s alone has them.
TEST_F(WeightedPathsTest, ToleranceAddsUpAlongTheWalk) {
  std::vector<std::uint64_t> v;
  for (int i = 0; i < 7; ++i) v.push_back(node());
  const std::uint64_t c = v[0], b = v[1], a = v[2], a2 = v[3], m = v[4], s = v[5], t = v[6];
  std::unordered_map<std::uint64_t, double> weight;
  const auto add = [&](std::uint64_t from, std::uint64_t to, double w) {
    weight[edge(from, to, "R", graph::testing::object({{"weight", value::JsonValue::from_double(w)}}))] = w;
  };
  add(c, t, 0.1);
  add(b, c, 0.1);
  add(a, b, 0.1);
  add(a2, a, 0.1);
  add(s, c, 0.9 + 0.9e-9);
  add(s, b, 0.8 + 1.8e-9);
  add(s, a2, 0.6 + 2.7e-9);
  add(s, m, 0.5);
  add(m, t, 0.5);
  auto read = ReadTxn::begin(g());
  ASSERT_TRUE(read);
  const auto got = dijkstra(*read, s, t);
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->first, (Path{s, a2, a, b, c, t}));
  const auto want = reference(*read, weight, s, t);
  ASSERT_TRUE(want);
  EXPECT_EQ((*got)->first, want->first);
}

// The weights of the incoming entries, whether a snapshot orders each
// node's incoming entries by source (as the builders do) or otherwise.
TEST(IncomingWeights, FollowTheirOutgoingTwins) {
  for (const bool by_source : {true, false}) {
    CsrSnapshot csr;
    // 0 -> 1 (edge 12), 0 -> 2 (edge 10), 1 -> 2 (edge 11).
    csr.node_ids = {0, 1, 2};
    csr.out_offsets = {0, 2, 3, 3};
    csr.out_targets.assign({1, 2, 2});
    csr.out_edge_ids.assign({12, 10, 11});
    csr.out_weights.assign({4.0, 1.5, 2.5});
    csr.in_offsets = {0, 0, 1, 3};
    if (by_source) {
      csr.in_sources.assign({0, 0, 1});
      csr.in_edge_ids.assign({12, 10, 11});
      EXPECT_EQ(csr.incoming_weights(), (std::vector<double>{4.0, 1.5, 2.5}));
    } else {
      csr.in_sources.assign({0, 1, 0});
      csr.in_edge_ids.assign({12, 11, 10});
      EXPECT_EQ(csr.incoming_weights(), (std::vector<double>{4.0, 2.5, 1.5}));
    }
  }
}

struct GraphShape {
  const char* name;
  std::size_t nodes, edges;
  std::vector<double> weights;  // drawn from
  bool chain;                   // a chain through all nodes besides the random edges
};

class WeightedPathsAgree : public graph::testing::TopologyFixture,
                           public ::testing::WithParamInterface<std::tuple<GraphShape, std::uint32_t>> {};

// Random multigraphs with self-loops, three types, few distinct weights (so
// that many paths tie), node ids past 255, and a sample of pairs. All weights
// are above zero: with zero weights, which nodes at the target's distance a
// search leaves final depends on its order among ties, and the search keeps
// the plain heap order there.
TEST_P(WeightedPathsAgree, WithTheDefinition) {
  const auto& [shape, seed] = GetParam();
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> ids;
  auto ok = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    for (std::size_t i = 0; i < shape.nodes + 300; ++i) {
      auto id = w.create_node({}, graph::testing::object());
      if (!id) return std::unexpected(id.error());
      if (i >= 300 || i % 7 == 0) ids.push_back(*id);
    }
    return {};
  });
  ASSERT_TRUE(ok.has_value());
  std::unordered_map<std::uint64_t, double> weight;
  const char* types[] = {"A", "B", "C"};
  auto add = [&](std::uint64_t a, std::uint64_t b) {
    const double w = shape.weights[rng() % shape.weights.size()];
    const std::uint64_t e = edge(a, b, types[rng() % 3],
                                 graph::testing::object({{"weight", value::JsonValue::from_double(w)}}));
    weight[e] = w;
  };
  if (shape.chain) {
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) add(ids[i], ids[i + 1]);
  }
  for (std::size_t i = 0; i < shape.edges; ++i) add(ids[rng() % ids.size()], ids[rng() % ids.size()]);
  auto read = ReadTxn::begin(g());
  ASSERT_TRUE(read.has_value());
  for (int i = 0; i < 60; ++i) {
    const std::uint64_t s = ids[rng() % ids.size()], t = ids[rng() % ids.size()];
    const auto want = reference(*read, weight, s, t);
    const auto got = dijkstra(*read, s, t);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    ASSERT_EQ(got->has_value(), want.has_value()) << s << " -> " << t;
    if (!want) continue;
    EXPECT_EQ((*got)->first, want->first) << s << " -> " << t;
    EXPECT_NEAR((*got)->second, want->second, 1e-9) << s << " -> " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WeightedPathsAgree,
    ::testing::Combine(::testing::Values(GraphShape{"sparse_integer", 60, 150, {1, 2, 3}, false},
                                         GraphShape{"dense_ties", 40, 400, {1, 1, 2}, false},
                                         GraphShape{"fractions", 50, 250, {0.1, 0.2, 0.3, 0.7}, false},
                                         GraphShape{"chain", 400, 60, {1, 5}, true}),
                       ::testing::Range(0u, 4u)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace kavrodb::algo
