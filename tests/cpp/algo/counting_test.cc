/*
 * Compares triangle, one-hop and two-hop path counts with counts done by hand or by brute force,
 * and checks that label masks match the commit of the reader that asks for them. The brute-force
 * side copies the relationships out of a snapshot and tries their combinations, so the snapshot,
 * the masks and the count under test must come from the same state of the graph, with no write in
 * between. A relationship is used at most once per match, while nodes may repeat. Masks are
 * indexed by position in the snapshot, and a null mask stands for no restriction.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <random>

#include "../graph/topology_fixture.h"
#include "algo/counting.h"
#include "graph/read_txn.h"
#include "graph/rebuild.h"
#include "store/catalog.h"

namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;
using graph::WriteTxn;
using graph::current_snapshot;
using graph::write_transaction;

namespace {

class CountingTest : public graph::testing::TopologyFixture {
 protected:
  // The all-ones value returned on failure matches none of the expected counts, so an error can't
  // pass for a result.
  std::uint64_t triangles(TriangleFilter f = {}) {
    auto n = triangle_count(g(), f);
    EXPECT_TRUE(n.has_value()) << n.error().text();
    return n.value_or(~0ull);
  }
  std::shared_ptr<const CsrSnapshot> snapshot() {
    auto s = current_snapshot(g());
    EXPECT_TRUE(s.has_value());
    return *s;
  }
  // Nine nodes, all but every `unlabelled`-th carrying "A", and 40 random
  // edges of types "R" and "S" between them, loops and parallels included.
  std::vector<std::uint64_t> random_multigraph(std::uint64_t seed, int unlabelled) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 9; ++i)
      ids.push_back(node(i % unlabelled ? std::vector<std::string>{"A"} : std::vector<std::string>{}));
    for (int i = 0; i < 40; ++i)
      edge(ids[rng() % ids.size()], ids[rng() % ids.size()], rng() % 3 ? "R" : "S");
    return ids;
  }
  // The label's mask over `csr` as a read transaction begun now sees it.
  std::expected<std::shared_ptr<const NodeMask>, store::GraphError> mask(
      const std::shared_ptr<const CsrSnapshot>& csr, std::string_view label) {
    // The transaction ends when this returns, while the shared mask lives on. A null mask means
    // that every node carries the label. Call it with no write since csr was taken, so that both
    // describe one commit.
    auto txn = ReadTxn::begin(g());
    if (!txn) return std::unexpected(txn.error());
    return cached_label_mask(*txn, csr, label);
  }
};

TEST_F(CountingTest, TriangleShapes) {
  EXPECT_EQ(triangles(), 0u);  // empty graph
  const auto x = node({"A"}), y = node(), z = node();
  edge(x, y);
  edge(y, z);
  const auto zx = edge(z, x);
  EXPECT_EQ(triangles(), 3u);  // one per starting node; the stale snapshot is refreshed
  // Of the three rotations one starts at x, the only node labelled A.
  EXPECT_EQ(triangles({{}, {"A", std::nullopt, std::nullopt}}), 1u);
  EXPECT_EQ(triangles({{}, {std::nullopt, "A", std::nullopt}}), 1u);
  EXPECT_EQ(triangles({{}, {"Nope", std::nullopt, std::nullopt}}), 0u);
  EXPECT_EQ(triangles({{"R", "R", "R"}, {}}), 3u);
  EXPECT_EQ(triangles({{"Nope", std::nullopt, std::nullopt}, {}}), 0u);
  edge(x, y);  // parallel edge: each rotation may take either
  EXPECT_EQ(triangles(), 6u);
  // The S relationships run the other way round. R and S can't mix in one triangle here, because
  // two opposite ones lead straight back to where they started.
  edge(x, z, "S");
  edge(z, y, "S");
  edge(y, x, "S");
  EXPECT_EQ(triangles(), 9u);  // the reverse triangle adds three
  EXPECT_EQ(triangles({{"S", std::nullopt, std::nullopt}, {}}), 3u);
  EXPECT_EQ(triangles({{"S", "S", "S"}, {}}), 3u);
  delete_edge(zx);
  EXPECT_EQ(triangles({{"R", "R", "R"}, {}}), 0u);
}

TEST_F(CountingTest, SelfLoopTriangles) {
  const auto x = node();
  edge(x, x);
  // One or two loops can't fill three places, as a relationship is not used twice; the third gives
  // 3 * 2 * 1 = 6.
  EXPECT_EQ(triangles(), 0u);
  edge(x, x);
  EXPECT_EQ(triangles(), 0u);
  edge(x, x);
  EXPECT_EQ(triangles(), 6u);  // ordered triples of three different loops
  const auto y = node(), w = node();
  edge(y, y);
  edge(y, w);
  edge(w, y);
  EXPECT_EQ(triangles() - 6u, 3u);  // loop at y, y->w, w->y: one per rotation
}

// Brute-force counts over the snapshot arrays, pairs/triples of distinct edges.
struct Brute {
  // Held by reference: the snapshot must outlive this object.
  const CsrSnapshot& c;
  std::vector<std::array<std::uint64_t, 4>> edges;  // src, dst, type, id
  // Flattens the snapshot: node s owns the slots from out_offsets[s] up to, but not including,
  // out_offsets[s + 1]. Source and target are positions, not node ids, so they index the masks
  // directly.
  explicit Brute(const CsrSnapshot& csr) : c(csr) {
    for (std::size_t s = 0; s < c.node_count(); ++s)
      for (auto p = c.out_offsets[s]; p < c.out_offsets[s + 1]; ++p)
        edges.push_back({s, c.out_targets[p], c.out_types[p], c.out_edge_ids[p]});
  }
  static bool ok(const NodeMask* m, std::uint64_t i) { return !m || (*m)[i]; }
  std::uint64_t paths(const PathCountContext& ctx) const {
    std::uint64_t n = 0;
    for (auto& r1 : edges)
      for (auto& r2 : edges) {
        // The second relationship must start where the first ends and be another one: a loop can't
        // follow itself, but a parallel loop can.
        if (r1[3] == r2[3] || r1[1] != r2[0]) continue;
        if (ctx.in_type && r1[2] != *ctx.in_type) continue;
        if (ctx.out_type && r2[2] != *ctx.out_type) continue;
        n += ok(ctx.masks[0], r1[0]) && ok(ctx.masks[1], r1[1]) && ok(ctx.masks[2], r2[1]);
      }
    return n;
  }
  std::uint64_t hops(std::optional<std::uint32_t> type, const NodeMask* from, const NodeMask* to) const {
    std::uint64_t n = 0;
    for (auto& e : edges) n += (!type || e[2] == *type) && ok(from, e[0]) && ok(to, e[1]);
    return n;
  }
  // Directed triangles (a)-[e0]->(b)-[e1]->(c)-[e2]->(a) of pairwise
  // different edges, e_i of `types[i]` when given and the i-th node in `masks[i]`.
  std::uint64_t triangles(const std::array<std::optional<std::uint32_t>, 3>& types,
                          const std::array<const NodeMask*, 3>& masks) const {
    std::uint64_t n = 0;
    const auto typed = [&](const std::array<std::uint64_t, 4>& e, int i) {
      return !types[i] || e[2] == *types[i];
    };
    // A cubic walk: 40 relationships give 64,000 triples. A triangle is found once per starting
    // relationship, so its three rotations count separately, as they do in the count under test.
    for (auto& e0 : edges)
      for (auto& e1 : edges)
        for (auto& e2 : edges)
          n += e0[1] == e1[0] && e1[1] == e2[0] && e2[1] == e0[0] && e0[3] != e1[3] && e1[3] != e2[3] &&
               e0[3] != e2[3] && typed(e0, 0) && typed(e1, 1) && typed(e2, 2) && ok(masks[0], e0[0]) &&
               ok(masks[1], e1[0]) && ok(masks[2], e2[0]);
    return n;
  }
  std::uint64_t triangles() const {
    std::uint64_t n = 0;
    for (auto& e0 : edges)
      for (auto& e1 : edges)
        for (auto& e2 : edges)
          n += e0[1] == e1[0] && e1[1] == e2[0] && e2[1] == e0[0] && e0[3] != e1[3] && e1[3] != e2[3] &&
               e0[3] != e2[3];
    return n;
  }
};

// Every combination of a type and a label per position, on multigraphs with
// loops and parallel relationships.
TEST_F(CountingTest, FilteredTrianglesMatchBruteForce) {
  // Positions 0, 3 and 6 lack A, so the mask is not null and the label filter has something to
  // reject.
  const std::vector<std::uint64_t> ids = random_multigraph(3, 3);
  for (std::uint64_t seed = 20; seed < 26; ++seed) {
    std::mt19937_64 rng(seed);
    // Sources come from the first four nodes, which crowds relationships together; each seed adds
    // 25 to the same graph, from 65 in the first round to 190 in the last.
    for (int i = 0; i < 25; ++i) edge(ids[rng() % 4], ids[rng() % ids.size()], rng() % 2 ? "R" : "S");
    auto csr = snapshot();
    Brute brute(*csr);
    auto a = mask(csr, "A");
    ASSERT_TRUE(a.has_value());
    const std::optional<std::string_view> names[] = {std::nullopt, "R", "S"};
    // combo % 27 holds three base-3 digits, one type choice per position, and combo / 27 three
    // bits, one label choice per position. For combo 32 the digits are 2, 1, 0 (S, R, open) and
    // bit 0 asks for A at the first node.
    for (int combo = 0; combo < 27 * 8; ++combo) {
      TriangleFilter f;
      std::array<std::optional<std::uint32_t>, 3> types;
      std::array<const NodeMask*, 3> masks{};
      for (int i = 0, t = combo % 27; i < 3; ++i, t /= 3) {
        f.rel_types[i] = names[t % 3];
        if (t % 3) {
          auto txn = ReadTxn::begin(g());
          ASSERT_TRUE(txn.has_value());
          auto id = txn->type_id(*names[t % 3]);
          ASSERT_TRUE(id.has_value() && id->has_value());
          types[i] = static_cast<std::uint32_t>(**id);
        }
        if ((combo / 27) >> i & 1) {
          f.labels[i] = "A";
          masks[i] = a->get();
        }
      }
      EXPECT_EQ(triangles(f), brute.triangles(types, masks)) << "seed " << seed << " combination " << combo;
    }
  }
}

TEST_F(CountingTest, RandomMultigraphMatchesBruteForce) {
  random_multigraph(7, 2);
  auto csr = snapshot();
  Brute brute(*csr);
  EXPECT_EQ(triangles(), brute.triangles());

  auto a = mask(csr, "A");
  ASSERT_TRUE(a.has_value());
  // A null mask would mean no restriction, and the labelled shapes below would repeat the open
  // ones.
  ASSERT_TRUE(*a);
  const NodeMask* a_mask = a->get();
  // Bits 0 and 1 of shape fix the two types, bits 2 to 4 the labels: shape 13 (1 + 4 + 8) sets
  // in_type and asks for A at the first and middle node.
  for (int shape = 0; shape < 32; ++shape) {
    PathCountContext ctx;
    ctx.csr = csr.get();
    if (shape & 1) ctx.in_type = csr->out_types.front();
    if (shape & 2) ctx.out_type = csr->out_types.back();
    for (int i = 0; i < 3; ++i) ctx.masks[i] = shape & (4 << i) ? a_mask : nullptr;
    const auto expected = brute.paths(ctx);
    EXPECT_EQ(count_paths_range(ctx, 0, csr->node_count()), expected) << shape;
    auto parallel = count_paths_parallel(4, 3, csr->node_count(), ctx);
    ASSERT_TRUE(parallel.has_value());
    EXPECT_EQ(*parallel, expected) << shape;
  }
}

// The whole count from names, labels and admitted ids, as the counting
// leaf asks for it, against brute force over the same snapshot.
TEST_F(CountingTest, PathCountFromNamesMatchesBruteForce) {
  const std::vector<std::uint64_t> ids = random_multigraph(11, 3);
  auto csr = snapshot();
  Brute brute(*csr);
  auto txn = ReadTxn::begin(g());
  ASSERT_TRUE(txn.has_value());
  auto a = mask(csr, "A");
  ASSERT_TRUE(a.has_value() && *a);
  // Position 3 lacks A, so the ids and the label overlap without being equal: both together admit
  // 1, 4 and 8.
  const std::vector<std::uint64_t> some = {ids[1], ids[3], ids[4], ids[8]};
  const NodeMask some_mask = id_mask(*csr, some);
  NodeMask a_and_some = some_mask;
  for (std::size_t i = 0; i < a_and_some.size(); ++i) a_and_some[i] &= (**a)[i];
  const auto type_of = [&](std::string_view name) {
    return static_cast<std::uint32_t>(
        store::catalog::type_id(g().store->meta, txn->txn(), name).value().value());
  };
  const std::optional<std::uint32_t> R = type_of("R"), S = type_of("S"), any;
  using Pos = PathPosition;
  // The positions are given a pointer to some, which must stay alive until the last path_count
  // call.
  const Pos open, labelled{"A"}, admitted{std::nullopt, &some}, both{"A", &some};
  struct Case {
    const char* name;
    std::vector<std::optional<std::string_view>> types;
    std::vector<Pos> positions;
    std::uint64_t expected;
  };
  const auto paths = [&](std::optional<std::uint32_t> t1, std::optional<std::uint32_t> t2,
                         std::array<const NodeMask*, 3> masks) {
    // ctx.csr stays unset: paths walks the relationships Brute copied and never reads it.
    PathCountContext ctx;
    ctx.in_type = t1;
    ctx.out_type = t2;
    ctx.masks = masks;
    return brute.paths(ctx);
  };
  // The expected counts are worked out while the table is built, from masks and numeric types,
  // whereas path_count gets names and ids. An unknown type gives 0, not an error, and a position
  // left off the end is unrestricted.
  const Case cases[] = {
      {"one hop, open", {std::nullopt}, {open, open}, brute.hops(any, nullptr, nullptr)},
      {"one hop, typed and labelled", {"S"}, {labelled, open}, brute.hops(S, a->get(), nullptr)},
      {"one hop, admitted target", {"R"}, {open, admitted}, brute.hops(R, nullptr, &some_mask)},
      {"one hop, unknown type", {"Nope"}, {open, open}, 0},
      {"two hops, open", {std::nullopt, std::nullopt}, {open, open, open}, paths(any, any, {})},
      {"two hops, typed", {"R", "S"}, {open, open, open}, paths(R, S, {})},
      {"two hops, same label twice",
       {std::nullopt, "R"},
       {labelled, open, labelled},
       paths(any, R, {a->get(), nullptr, a->get()})},
      {"two hops, label and ids",
       {std::nullopt, std::nullopt},
       {open, both, admitted},
       paths(any, any, {nullptr, &a_and_some, &some_mask})},
      {"two hops, fewer positions",
       {"S", std::nullopt},
       {labelled},
       paths(S, any, {a->get(), nullptr, nullptr})},
      {"two hops, unknown second type", {"R", "Nope"}, {open, open, open}, 0},
  };
  for (const Case& c : cases) {
    auto n = path_count(*txn, {c.types, c.positions});
    ASSERT_TRUE(n.has_value()) << c.name << ": " << n.error().text();
    EXPECT_EQ(*n, c.expected) << c.name;
  }
}

// The mask of label A a reader gets after each kind of write, over the
// snapshot its own transaction serves: the very mask of before while no write
// changed a label or a node (a property write keeps even the snapshot), and
// the new nodes after every write that did. Nodes x, y: A; z: none.
TEST_F(CountingTest, LabelMasksFollowWritesOfLabelsAndNodes) {
  const auto x = node({"A"}), y = node({"A"}), z = node();
  const auto e = edge(x, y);
  ASSERT_TRUE(graph::refresh_csr(g()));
  std::shared_ptr<const NodeMask> last;
  // A new transaction per call, so the mask is that of the latest commit. Null comes back both
  // when all nodes carry A and when the mask can't be read, but the latter has then already failed
  // the test.
  const auto reader_mask = [&]() -> std::shared_ptr<const NodeMask> {
    auto txn = ReadTxn::begin(g());
    EXPECT_TRUE(txn.has_value());
    auto csr = txn->snapshot();
    EXPECT_TRUE(csr.has_value());
    auto m = cached_label_mask(*txn, *csr, "A");
    EXPECT_TRUE(m.has_value());
    return m.value_or(nullptr);
  };
  const auto write = [&](auto body) {
    auto r = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
      if (auto ok = body(w); !ok) return std::unexpected(ok.error());
      return {};
    });
    ASSERT_TRUE(r.has_value()) << r.error().text();
  };
  const auto props = graph::testing::object({{"v", value::JsonValue::from_u64(1)}});
  const std::vector<std::string> a_label{"A"};
  std::uint64_t zx = 0;
  struct Case {
    const char* name;
    std::function<void()> write;
    bool same_mask;
    std::optional<NodeMask> expected;  // none: every node carries A
  };
  // The order matters, as each write builds on those before it. Removing A from x gives {0, 1, 0},
  // adding it to z {0, 1, 1}, and giving it back to x leaves no node without it, hence null.
  // Deleting y, at position 1, moves the later nodes down by one: {1, 1, 1, 0, 1} becomes {1, 1,
  // 0, 1}.
  const Case cases[] = {
      {"before any write", [] {}, false, NodeMask{1, 1, 0}},
      {"node property", [&] { write([&](WriteTxn& t) { return t.set_node_properties(x, props); }); }, true,
       NodeMask{1, 1, 0}},
      {"relationship property", [&] { write([&](WriteTxn& t) { return t.set_edge_properties(e, props); }); },
       true, NodeMask{1, 1, 0}},
      {"label removed", [&] { write([&](WriteTxn& t) { return t.remove_label(x, "A"); }); }, false,
       NodeMask{0, 1, 0}},
      {"label added", [&] { write([&](WriteTxn& t) { return t.add_label(z, "A"); }); }, false,
       NodeMask{0, 1, 1}},
      {"labels added", [&] { write([&](WriteTxn& t) { return t.add_labels(x, a_label); }); }, false,
       std::nullopt},
      {"relationship", [&] { zx = edge(z, x); }, false, std::nullopt},
      {"node", [&] { node(); }, false, NodeMask{1, 1, 1, 0}},
      {"node with the label", [&] { node({"A"}); }, false, NodeMask{1, 1, 1, 0, 1}},
      {"node deleted", [&] { delete_node(y); }, false, NodeMask{1, 1, 0, 1}},
      {"relationship deleted", [&] { delete_edge(zx); }, false, NodeMask{1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    c.write();
    const std::shared_ptr<const NodeMask> now = reader_mask();
    if (c.expected) {
      ASSERT_TRUE(now) << c.name;
      EXPECT_EQ(*now, *c.expected) << c.name;
    } else {
      EXPECT_EQ(now, nullptr) << c.name;
    }
    if (c.same_mask) {
      // Equal addresses prove reuse because last still owns the old mask, so its memory can't have
      // been handed to a new one.
      EXPECT_EQ(now.get(), last.get()) << c.name << ": the mask was read again";
    }
    last = now;
  }
}

// A reader of an older commit never takes the mask a newer reader left over
// the same snapshot, nor the other way round.
TEST_F(CountingTest, LabelMasksOfOneSnapshotServeTheirOwnCommits) {
  const auto x = node({"A"}), y = node({"A"});
  edge(x, y);
  ASSERT_TRUE(graph::refresh_csr(g()));
  // Begun before the label is removed and kept open, so it goes on reading the older commit.
  auto old_txn = ReadTxn::begin(g());
  ASSERT_TRUE(old_txn.has_value());
  auto old_csr = old_txn->snapshot();
  ASSERT_TRUE(old_csr.has_value());
  auto r = write_transaction(g(), [&](WriteTxn& w) { return w.remove_label(y, "A"); });
  ASSERT_TRUE(r.has_value());
  auto new_txn = ReadTxn::begin(g());
  ASSERT_TRUE(new_txn.has_value());
  auto new_csr = new_txn->snapshot();
  ASSERT_TRUE(new_csr.has_value());
  ASSERT_EQ(old_csr->get(), new_csr->get());  // no node or relationship changed
  // The second round asks again once both commits have had their answer over the shared snapshot,
  // so either could have left its mask for the other to find.
  for (int round = 0; round < 2; ++round) {
    auto now = cached_label_mask(*new_txn, *new_csr, "A");
    ASSERT_TRUE(now.has_value() && *now);
    EXPECT_EQ(**now, (NodeMask{1, 0})) << round;
    auto before = cached_label_mask(*old_txn, *old_csr, "A");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(*before, nullptr) << round;  // both nodes carried A
  }
}

// Readers on three threads while a writer adds and removes labels, writes
// properties and now and then a relationship: every mask a reader is handed
// holds the label's nodes of its own commit, as its own transaction reads
// them.
TEST_F(CountingTest, ConcurrentReadersGetTheMasksOfTheirCommits) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 64; ++i)
    ids.push_back(node(i % 2 ? std::vector<std::string>{"A"} : std::vector<std::string>{}));
  for (std::size_t i = 0; i < ids.size(); ++i) edge(ids[i], ids[(i * 5 + 1) % ids.size()]);
  ASSERT_TRUE(graph::refresh_csr(g()));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0}, asked{0};
  const auto reader = [&] {
    while (!done.load()) {
      auto txn = ReadTxn::begin(g());
      if (!txn) continue;
      auto csr = txn->snapshot();
      if (!csr) continue;
      // The kept mask and a separate read use the same transaction, so a commit landing between
      // the two calls can't make them differ.
      auto kept = cached_label_mask(*txn, *csr, "A");
      auto read = label_mask(*txn, **csr, "A");
      if (!kept || !read || !*read) {
        ++wrong;
        continue;
      }
      // Null stands for all nodes, so it is compared as a mask of ones.
      const NodeMask all(read->value().size(), 1);
      if ((*kept ? **kept : all) != **read) ++wrong;
      ++asked;
    }
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) readers.emplace_back(reader);
  const auto props = graph::testing::object({{"v", value::JsonValue::from_u64(1)}});
  for (std::size_t i = 0; i < 300; ++i) {
    const std::uint64_t n = ids[(i * 7) % ids.size()];
    auto r = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
      switch (i % 4) {
        case 0: return w.remove_label(n, "A");
        case 1: return w.set_node_properties(n, props);
        case 2: return w.add_label(n, "A");
        default:
          // Steps 3, 23, 43 and so on write a relationship, 15 times in the 300 steps, which
          // changes the snapshot as well; the other steps that get here write a property.
          if (i % 20 != 3) return w.set_node_properties(n, props);
          if (auto e = w.create_edge(n, ids[0], "R", props); !e) return std::unexpected(e.error());
          return {};
      }
    });
    // An ASSERT would return while the readers are still joinable, and destroying a joinable
    // std::thread ends the process.
    EXPECT_TRUE(r.has_value());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Without a single comparison made, zero wrong answers would show nothing.
  EXPECT_GT(asked.load(), 0);
}

}  // namespace
}  // namespace kavrodb::algo
