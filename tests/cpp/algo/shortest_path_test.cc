// shortest_path against a plain level-by-level search written here
// over the store's own adjacency: a breadth-first search from the source over
// the outgoing entries, then the walk back from the target taking the first
// incoming entry in stored order whose source is one level nearer. Seeded
// graphs with parallel edges, self-loops, several types, unreachable parts,
// long chains and many shortest paths, with ids past 255 so that the stored
// (little-endian, bytewise) order of entries differs from numeric order; and
// graphs changed by writes after a read began.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "../graph/topology_fixture.h"
#include "algo/paths.h"
#include "graph/read_txn.h"

namespace kavrodb::algo {

using graph::ReadTxn;
using graph::WriteTxn;
using graph::write_transaction;

namespace {

std::optional<Path> reference_path(const ReadTxn& read, std::uint64_t s, std::uint64_t t) {
  if (s == t) return Path{s};
  auto ids = read.all_node_ids();
  EXPECT_TRUE(ids.has_value());
  const std::unordered_set<std::uint64_t> nodes(ids->begin(), ids->end());
  if (!nodes.contains(s) || !nodes.contains(t)) return std::nullopt;
  std::unordered_map<std::uint64_t, int> level{{s, 0}};
  std::vector<std::uint64_t> frontier{s};
  for (int d = 1; !frontier.empty() && !level.contains(t); ++d) {
    std::vector<std::uint64_t> next;
    for (std::uint64_t v : frontier) {
      const auto out = read.adjacency(v, true).value();
      for (const store::AdjEntry& e : out) {
        if (nodes.contains(e.neighbour) && level.emplace(e.neighbour, d).second) next.push_back(e.neighbour);
      }
    }
    frontier = std::move(next);
  }
  if (!level.contains(t)) return std::nullopt;
  Path path{t};
  while (path.back() != s) {
    const int want = level.at(path.back()) - 1;
    std::optional<std::uint64_t> up;
    const auto in = read.adjacency(path.back(), false).value();
    for (const store::AdjEntry& e : in) {
      const auto it = level.find(e.neighbour);
      if (it != level.end() && it->second == want) {
        up = e.neighbour;
        break;
      }
    }
    if (!up) return std::nullopt;
    path.push_back(*up);
  }
  std::reverse(path.begin(), path.end());
  return path;
}

class ShortestPathTest : public graph::testing::TopologyFixture,
                         public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  // A read transaction of the last commit (a new one per call).
  const ReadTxn& read() {
    read_.reset();
    read_.emplace(ReadTxn::begin(g()).value());
    return *read_;
  }
  void TearDown() override {
    read_.reset();  // before the database closes
    TopologyFixture::TearDown();
  }
  // `count` nodes. With `spread` their ids run from below 256 to past 512
  // (the nodes between them are deleted again), so that bytewise order of the
  // stored entries differs from numeric order.
  std::vector<std::uint64_t> nodes(std::size_t count, bool spread) {
    std::vector<std::uint64_t> ids, kept;
    const std::size_t step = spread ? std::max<std::size_t>(1, 600 / count) : 1;
    auto ok = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
      for (std::size_t i = 0; i < count * step; ++i) {
        auto id = w.create_node({}, graph::testing::object());
        if (!id) return std::unexpected(id.error());
        ids.push_back(*id);
      }
      for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i % step == 0) {
          kept.push_back(ids[i]);
        } else if (auto gone = w.delete_node(ids[i]); !gone) {
          return std::unexpected(gone.error());
        }
      }
      return {};
    });
    EXPECT_TRUE(ok.has_value());
    return kept;
  }
  void edges(const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>& list) {
    auto ok = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
      for (const auto& [s, t, type] : list) {
        if (auto id = w.create_edge(s, t, type, graph::testing::object()); !id)
          return std::unexpected(id.error());
      }
      return {};
    });
    EXPECT_TRUE(ok.has_value());
  }
  std::optional<ReadTxn> read_;
  // Both searches agree on every pair of `ids` (on `pairs` drawn pairs when
  // that is set), and on ids that are no node.
  void agree(const ReadTxn& read, const std::vector<std::uint64_t>& ids, std::mt19937_64& rng,
             std::size_t pairs = 0) {
    auto check = [&](std::uint64_t s, std::uint64_t t) {
      auto found = shortest_path(read, s, t);
      ASSERT_TRUE(found.has_value()) << found.error().text();
      ASSERT_EQ(*found, reference_path(read, s, t)) << "from " << s << " to " << t;
    };
    if (pairs == 0) {
      for (std::uint64_t s : ids) {
        for (std::uint64_t t : ids) check(s, t);
      }
    } else {
      std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
      for (std::size_t i = 0; i < pairs; ++i) check(ids[pick(rng)], ids[pick(rng)]);
    }
    const std::uint64_t none = ids.empty() ? 5 : ids.back() + 1000;
    for (std::uint64_t other : {none, ids.empty() ? none : ids.front()}) {
      check(none, other);
      check(other, none);
    }
  }
};

std::string type_of(std::mt19937_64& rng) { return std::vector<std::string>{"A", "B", "C"}[rng() % 3]; }

// Sparse random graphs: parallel edges, self-loops, three types, parts that
// cannot reach each other.
TEST_P(ShortestPathTest, RandomGraphs) {
  std::mt19937_64 rng(GetParam());
  const std::size_t n = 2 + rng() % 45;
  const auto ids = nodes(n, GetParam() % 2 == 0);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> list;
  const std::size_t m = n * (1 + rng() % 3);
  for (std::size_t i = 0; i < m; ++i) {
    const std::uint64_t s = ids[rng() % n], t = rng() % 8 == 0 ? s : ids[rng() % n];
    const std::string type = type_of(rng);
    list.emplace_back(s, t, type);
    if (rng() % 6 == 0) list.emplace_back(s, t, rng() % 2 ? type : type_of(rng));  // parallel edge
  }
  edges(list);
  agree(read(), ids, rng);
}

// Layers fully joined to the next (with parallel edges): many shortest paths
// of equal length, so the walk's choice among them shows.
TEST_P(ShortestPathTest, LayeredGraphsWithManyShortestPaths) {
  std::mt19937_64 rng(GetParam() + 1000);
  const std::size_t width = 2 + rng() % 5, depth = 3 + rng() % 6, feeders = 2 * depth;
  const auto all = nodes(width * depth + feeders, true);
  const std::vector<std::uint64_t> ids(all.begin(), all.begin() + width * depth);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> list;
  for (std::size_t k = 0; k + 1 < depth; ++k) {
    for (std::size_t i = 0; i < width; ++i) {
      for (std::size_t j = 0; j < width; ++j) {
        if (rng() % 4 == 0) continue;
        const std::uint64_t s = ids[k * width + i], t = ids[(k + 1) * width + j];
        list.emplace_back(s, t, type_of(rng));
        if (rng() % 3 == 0) list.emplace_back(s, t, type_of(rng));
      }
    }
  }
  // A few edges back up and across, and self-loops.
  for (std::size_t i = 0; i < width * depth / 3; ++i) {
    const std::uint64_t s = ids[rng() % ids.size()];
    list.emplace_back(s, rng() % 2 ? s : ids[rng() % ids.size()], type_of(rng));
  }
  // Feeders: nodes that reach the layers (so they stand at some distance to
  // the target) but that the first layers do not reach, chained in pairs.
  for (std::size_t i = width * depth; i < all.size(); ++i) {
    list.emplace_back(all[i], ids[rng() % ids.size()], type_of(rng));
    if (i + 1 < all.size()) list.emplace_back(all[i], all[i + 1], type_of(rng));
  }
  std::shuffle(list.begin(), list.end(), rng);
  edges(list);
  agree(read(), all, rng);
}

// A long chain with a few shortcuts, searched end to end and at random.
TEST_P(ShortestPathTest, LongChains) {
  std::mt19937_64 rng(GetParam() + 2000);
  const std::size_t n = 300 + rng() % 300;
  const auto ids = nodes(n, false);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> list;
  for (std::size_t i = 0; i + 1 < n; ++i) list.emplace_back(ids[i], ids[i + 1], "R");
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t a = rng() % n, b = rng() % n;
    list.emplace_back(ids[std::min(a, b)], ids[std::max(a, b)], "S");
  }
  edges(list);
  const ReadTxn& r = read();
  for (auto [s, t] : {std::pair{ids.front(), ids.back()}, std::pair{ids.back(), ids.front()}}) {
    ASSERT_EQ(shortest_path(r, s, t).value(), reference_path(r, s, t));
  }
  agree(r, ids, rng, 100);
}

// Writes after a read began: the read's answers stay those of its commit
// (for both searches), and a new read sees the change.
TEST_P(ShortestPathTest, WritesAfterTheReadBegan) {
  std::mt19937_64 rng(GetParam() + 3000);
  const std::size_t n = 10 + rng() % 30;
  const auto ids = nodes(n, true);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> list;
  for (std::size_t i = 0; i < 2 * n; ++i) list.emplace_back(ids[rng() % n], ids[rng() % n], type_of(rng));
  edges(list);
  // One read takes the published snapshot now; the other asks only after the
  // writes, and gets one built for it.
  auto before = ReadTxn::begin(g()), untouched = ReadTxn::begin(g());
  ASSERT_TRUE(before.has_value() && untouched.has_value());
  ASSERT_TRUE(shortest_path(*before, ids[0], ids[1]).has_value());
  // Edges that shorten paths and change stored orders, and two deletions.
  list.clear();
  for (std::size_t i = 0; i < n; ++i) list.emplace_back(ids[rng() % n], ids[rng() % n], type_of(rng));
  edges(list);
  const std::size_t gone = rng() % n;
  delete_node(ids[gone]);
  edge(ids[(gone + 1) % n], ids[(gone + 2 + rng() % (n - 2)) % n]);
  agree(*untouched, ids, rng);
  agree(*before, ids, rng);
  agree(read(), ids, rng);
}

// Searches on several threads at once (each with a read of its own) give the
// answers one thread gives: no two searches share working memory.
TEST_P(ShortestPathTest, ConcurrentSearches) {
  std::mt19937_64 rng(GetParam() + 4000);
  const auto ids = nodes(40, GetParam() % 2 == 1);
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> list;
  for (std::size_t i = 0; i < 80; ++i) list.emplace_back(ids[rng() % 40], ids[rng() % 40], type_of(rng));
  edges(list);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<Path>> expected;
  for (std::uint64_t s : ids) {
    for (std::uint64_t t : ids) expected[{s, t}] = reference_path(read(), s, t);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&] {
      auto r = ReadTxn::begin(g());
      if (!r) return wrong.fetch_add(1), void();
      for (int round = 0; round < 3; ++round) {
        for (const auto& [pair, path] : expected) {
          auto found = shortest_path(*r, pair.first, pair.second);
          if (!found || *found != path) wrong.fetch_add(1);
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ShortestPathTest, ::testing::Range(0u, 12u));

}  // namespace
}  // namespace kavrodb::algo
