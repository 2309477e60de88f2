/*
 * Checks the vector index at two levels: on a graph, where configuration, embeddings and index
 * have to agree with the store, and on an index object alone, where capacity, threads and refused
 * input are tested. The graph tests write embeddings or raw bytes through the fixture, then
 * configure, reindex or search and look at what is stored and installed. Bytes put straight into
 * the store do not reach the index in memory, so they show only once something reads the store or
 * rebuilds from it. The exact distance formulas are tested with numbers that can be worked out by
 * hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cmath>
#include <random>
#include <thread>
#include <limits>
#include <string>

#include "search/vector_index.h"
#include "search/vector_options.h"
#include "value/statement_limits.h"
#include "vector_fixture.h"

namespace kavrodb::search::vector {
namespace {

using testing::VectorGraph;
using VectorIndexTest = VectorGraph;

TEST_F(VectorIndexTest, ConfiguringTheDefaultStoresNothing) {
  ASSERT_TRUE(configure(graph(), Metric::Cosine, Quantization::Float32).has_value());
  // The default pair leaves no record behind, and reading the configuration then gives an empty
  // value, not an error and not the default spelled out.
  EXPECT_EQ(stored_config(), std::nullopt);
  auto read = read_config(graph());
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(VectorIndexTest, ConfigureStoresTagsAndInstallsAnEmptyIndex) {
  ASSERT_TRUE(configure(graph(), Metric::L2, Quantization::Int8).has_value());
  // The first byte is the metric and the second the quantization: L2 is 1 and Int8 is 2. These are
  // stored values, so renumbering either one would change the meaning of existing databases.
  EXPECT_EQ(stored_config(), std::string("\x01\x02", 2));
  auto index = installed_index(graph());
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->options(), (VectorIndexOptions{Metric::L2, Quantization::Int8}));
  EXPECT_EQ(index->size(), 0u);
}

TEST_F(VectorIndexTest, ReindexRebuildsAndRewrites) {
  const auto a = node();
  embed(a, {1.0f, 0.0f});
  ASSERT_TRUE(reindex(graph(), Metric::Dot, Quantization::Float16).has_value());
  EXPECT_EQ(stored_config(), std::string("\x02\x01", 2));
  EXPECT_EQ(installed_index(graph())->options(), (VectorIndexOptions{Metric::Dot, Quantization::Float16}));
  // The vector was embedded before the change, so the new index can hold it only if the rebuild
  // took it from the stored embeddings.
  EXPECT_TRUE(installed_index(graph())->contains(a));
  put_meta("vector_config", std::string("\x02\x01", 2));
  const auto before = installed_index(graph());
  ASSERT_TRUE(reindex(graph(), Metric::Dot, Quantization::Float16).has_value());
  EXPECT_NE(installed_index(graph()), before);  // rebuilt although nothing changed
}

TEST_F(VectorIndexTest, DamagedConfigurationFailsEveryRead) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Three bytes fail the length check, an unknown first byte fails as metric and an unknown second
  // byte as quantization. The explicit lengths are needed because a string built from the literal
  // alone would end at the first zero byte.
  const Case cases[] = {
      {std::string("\x00\x00\x00", 3), "usearch library fault: vector config must be 2 bytes, got 3"},
      {std::string("\x05\x00", 2), "usearch library fault: unknown vector metric tag 5"},
      {std::string("\x00\x07", 2), "usearch library fault: unknown vector quantization tag 7"},
  };
  for (const auto& c : cases) {
    put_meta("vector_config", c.bytes);
    auto r = read_config(graph());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.text);
    const float v[2] = {1.0f, 2.0f};
    // Both arguments are valid and of equal length, so the only thing that can fail is reading the
    // configuration, which distance needs for its metric.
    auto d = distance(graph(), v, v);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text(), c.text);
    auto s = search(graph(), v, VectorSearchOptions{.k = 1});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().text(), c.text);
  }
  ASSERT_TRUE(reindex(graph(), Metric::Cosine, Quantization::Float32).has_value());  // mends it
  EXPECT_TRUE(read_config(graph()).has_value());
}

TEST_F(VectorIndexTest, CapacityDoublesWithAFloorOf64) {
  VectorIndex index({});
  // These 64 members fill the smallest capacity exactly, so the next new key has to double it to
  // 128. Replacing an existing key afterwards leaves the size at 65.
  for (std::uint64_t i = 0; i < 64; ++i)
    ASSERT_TRUE(index.upsert(i, std::vector<float>{1.0f, float(i)}).has_value());
  EXPECT_EQ(index.capacity(), 64u);
  ASSERT_TRUE(index.upsert(64, std::vector<float>{1.0f, 64.0f}).has_value());
  EXPECT_EQ(index.capacity(), 128u);
  EXPECT_EQ(index.size(), 65u);
  ASSERT_TRUE(index.upsert(3, std::vector<float>{2.0f, 3.0f}).has_value());  // replaces
  EXPECT_EQ(index.size(), 65u);
}

TEST_F(VectorIndexTest, FailedStoreWriteLeavesTheIndexAsTheStoreHasIt) {
  const auto a = node();
  const auto b = node();
  embed(a, {1.0f, 0.0f});
  // Takes the place of the store write and always fails, as a full database would, so that the
  // index has to be brought back in line with the store.
  const EmbeddingStoreWrite failing = [](store::NodeId, std::optional<std::span<const float>>) {
    return std::expected<void, store::GraphError>(
        std::unexpected(store::GraphError::storage("MDB_MAP_FULL")));
  };
  // A new id: gone from the index again.
  const std::vector<float> v{0.0f, 1.0f};
  auto r = upsert_embedding(graph(), b, v, failing);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "underlying storage error: storage: MDB_MAP_FULL");
  EXPECT_FALSE(installed_index(graph())->contains(b));
  // A stored id: its stored vector is back.
  r = upsert_embedding(graph(), a, v, failing);
  ASSERT_FALSE(r.has_value());
  // Asking for 5 and getting one hit shows that b left nothing behind. The distance near 0 shows
  // that a has its old vector: the refused one is at right angles to the query, at cosine distance
  // 1.
  auto hits = search(graph(), std::vector<float>{1.0f, 0.0f}, VectorSearchOptions{.k = 5});
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].node, a);
  EXPECT_NEAR((*hits)[0].distance, 0.0f, 1e-6);
}

TEST(VectorIndexContexts, MoreSearchersThanContextsAllSucceed) {
  VectorIndex index({Metric::Cosine, Quantization::Int8});
  for (std::uint64_t i = 0; i < 300; ++i) {
    ASSERT_TRUE(index.upsert(i, std::vector<float>{1.0f, float(i % 17), float(i % 5)}).has_value());
  }
  // A slow filter keeps every search inside the library for a while, so the
  // searchers overlap however busy the machine is.
  const std::function<bool(std::uint64_t)> slow = [](std::uint64_t key) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return key % 2 == 0;
  };
  // Four searchers for each hardware thread. The count reported by the library may be 0 when it is
  // unknown, hence the floor of 1.
  const std::size_t n = 4 * std::max(1u, std::thread::hardware_concurrency());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < n; ++t) {
    threads.emplace_back([&, t] {
      for (int j = 0; j < 3; ++j) {
        const std::vector<float> q{1.0f, float(t % 17), float(j)};
        // The filter is passed by address and shared by all searchers, so it has to outlive them;
        // the threads are joined before it goes out of scope.
        auto hits = index.native_search(q, 10, &slow);
        // 150 of the 300 keys are even, so each search has enough matches to return its full 10.
        if (!hits || hits->size() != 10) failures.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// Vectors added on several threads end as one-by-one upserts would: every
// member, the capacity doubled from 64, and a search asked for every member
// returns each once, nearest first.
TEST(VectorIndexBulk, AddingOnThreadsKeepsEveryMember) {
  std::mt19937 rng(3);
  std::normal_distribution<float> gauss;
  const std::size_t n = 1500, dims = 16;
  std::vector<store::NodeId> ids(n);
  std::vector<float> flat(n * dims);
  // Ids 10, 13, 16 and so on differ from the positions, so an index that stored positions instead
  // of ids would be caught. They ascend, which lets the sorted result be compared with them
  // directly.
  for (std::size_t i = 0; i < n; ++i) ids[i] = 10 + 3 * i;
  for (float& x : flat) x = gauss(rng);
  for (const std::size_t threads : {1u, 4u}) {
    VectorIndex index({Metric::L2, Quantization::Float32});
    ASSERT_TRUE(index.add_all(ids, flat, threads).has_value());
    EXPECT_EQ(index.size(), n);
    // 64 doubled five times is 2048, the first such capacity that holds 1500.
    EXPECT_EQ(index.capacity(), 2048u);
    // The query is the first vector itself, at L2 distance 0, so its id must come first. Asking
    // for one more than there are must return all members and nothing extra.
    auto all = index.native_search(std::span<const float>(flat).first(dims), n + 1, nullptr);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), n);
    EXPECT_EQ((*all)[0].node, ids[0]);
    std::vector<store::NodeId> found;
    for (std::size_t i = 0; i < n; ++i) {
      found.push_back((*all)[i].node);
      if (i > 0) {
        EXPECT_LE((*all)[i - 1].distance, (*all)[i].distance);
      }
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, ids);
  }
}

// A stop asked of the statement while vectors are added on four threads
// ends the adds of every thread: the build fails with "interrupted" long
// before all are in.
TEST(VectorIndexBulk, AStopEndsTheAddsOfEveryThreadCrossThreads) {
  std::mt19937 rng(5);
  std::normal_distribution<float> gauss;
  // Large enough that adding everything is meant to take well over the 100 milliseconds after
  // which the stop arrives.
  const std::size_t n = 40000, dims = 64;
  std::vector<store::NodeId> ids(n);
  std::vector<float> flat(n * dims);
  for (std::size_t i = 0; i < n; ++i) ids[i] = i;
  for (float& x : flat) x = gauss(rng);
  VectorIndex index({Metric::Cosine, Quantization::Float32});
  value::StatementLimits limits(~std::uint64_t{0});
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    limits.interrupt();
  });
  std::expected<void, VectorError> r;
  {
    // The limits apply to the statement run inside this block, while the interrupt comes from the
    // other thread. The limits object is declared before both, so it outlives them.
    const value::StatementScope scope(&limits);
    r = index.add_all(ids, flat, 4);
  }
  // Joined before the checks, because a failing ASSERT returns from the test and a thread must not
  // be joinable when it is destroyed.
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), VectorError::Kind::Interrupted);
  EXPECT_EQ(r.error().text(), "interrupted");
  // Some vectors may be in already when the stop arrives, so the size is only required to be short
  // of the full count.
  EXPECT_LT(index.size(), n);
}

TEST(ExactDistance, SinglePrecisionFormulas) {
  const std::vector<float> zero{0.0f, 0.0f}, a{3.0f, 4.0f}, b{1.0f, 0.0f};
  // A vector of length zero has no direction; the cosine distance is set to 1 instead of the NaN
  // that 0 / 0 would give. Two empty vectors are treated the same way.
  EXPECT_EQ(exact_distance(Metric::Cosine, zero, a), 1.0f);
  EXPECT_EQ(exact_distance(Metric::Cosine, {}, {}), 1.0f);
  EXPECT_EQ(exact_distance(Metric::Cosine, a, a), 0.0f);
  EXPECT_EQ(exact_distance(Metric::Cosine, b, std::vector<float>{-1.0f, 0.0f}), 2.0f);
  // L2 is the squared distance, 9 + 16 = 25, with no root taken.
  EXPECT_EQ(exact_distance(Metric::L2, zero, a), 25.0f);
  // Dot is one minus the product: 1 - 3 = -2, so a distance can be negative.
  EXPECT_EQ(exact_distance(Metric::Dot, a, b), -2.0f);
}

// A component that is not finite, or sums that pass the single-precision
// range, give a distance that is not finite under every metric (never the
// 0 of a perfect match, nor the 1 of a zero vector).
TEST(ExactDistance, NonFiniteSumsGiveNonFiniteDistances) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> q{1.0f, 0.1f};
  // The last row is finite, but 1e30 * 1e10 = 1e40 is beyond the single-precision maximum of about
  // 3.4e38, so its sums overflow.
  const std::vector<std::vector<float>> rows = {{nan, 1.0f}, {inf, 1.0f}, {-inf, 1.0f}, {1e30f, 1e30f}};
  for (const Metric metric : {Metric::Cosine, Metric::L2, Metric::Dot}) {
    for (const auto& row : rows) {
      EXPECT_FALSE(std::isfinite(exact_distance(metric, row, std::vector<float>{1e10f, 1e10f})))
          << int(metric) << " " << row[0];
      // Against the small query the finite row can have a finite distance: its dot product is only
      // about 1.1e30. The checks below hold just for rows with a NaN or an infinity, tried on
      // either side.
      if (std::isfinite(row[0])) continue;
      EXPECT_FALSE(std::isfinite(exact_distance(metric, row, q))) << int(metric) << " " << row[0];
      EXPECT_FALSE(std::isfinite(exact_distance(metric, q, row))) << int(metric) << " " << row[0];
    }
  }
}

// Embeddings stored with a NaN or an infinite component (by a version that
// took them) are never returned by a search, whichever path answers it:
// native distances, exact re-scoring, filtered or not; the search finds the
// finite rows as if they were alone, and vector_dist's distance to them is
// not finite.
TEST_F(VectorIndexTest, StoredNonFiniteEmbeddingsAreNeverHits) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const auto a = node(), b = node(), c = node(), d = node(), e = node();
  embed(a, {1.0f, 0.0f});
  embed(b, {0.0f, 1.0f});
  store_raw_embedding(c, {nan, 1.0f});
  store_raw_embedding(d, {inf, 1.0f});
  store_raw_embedding(e, {1.0f, -inf});
  const std::vector<float> q{1.0f, 0.1f};
  for (const Metric metric : {Metric::Cosine, Metric::L2, Metric::Dot}) {
    for (const Quantization quantization : {Quantization::Float32, Quantization::Int8}) {
      // The raw rows were stored behind the back of the index, so each combination is rebuilt to
      // make the build itself meet them.
      ASSERT_TRUE(reindex(graph(), metric, quantization).has_value());
      for (const bool filtered : {false, true}) {
        for (const std::uint64_t k : {1u, 2u, 5u}) {
          VectorSearchOptions options{.k = k};
          // Every node here is labelled Doc, so the filter excludes nothing and the expected hits
          // stay the same; only the way to them differs.
          if (filtered) options.label = "Doc";
          auto hits = search(graph(), q, options);
          ASSERT_TRUE(hits.has_value()) << hits.error().text();
          std::vector<store::NodeId> found;
          for (const auto& hit : *hits) {
            EXPECT_TRUE(std::isfinite(hit.distance));
            found.push_back(hit.node);
          }
          const std::vector<store::NodeId> both{a, b};
          // a is nearer to (1, 0.1) than b under each metric; under L2 the distances are 0.01 and
          // 1.81. Only these two rows are finite, so k = 5 still gives two hits.
          const std::vector<store::NodeId> wanted(both.begin(), both.begin() + std::min<std::size_t>(k, 2));
          EXPECT_EQ(found, wanted)
              << int(metric) << " " << int(quantization) << " filtered " << filtered << " k " << k;
        }
      }
      for (const auto id : {c, d, e}) {
        // The stored vector can still be read back as it is; it is only kept out of search
        // results.
        auto stored = node_embedding(graph(), id);
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        auto dist = distance(graph(), **stored, q);
        ASSERT_TRUE(dist.has_value());
        EXPECT_FALSE(std::isfinite(*dist)) << int(metric) << " " << id;
      }
    }
  }
}

// The index itself takes no vector with a component that is not finite.
TEST(VectorIndexFinite, UpsertRefusesNonFiniteComponents) {
  VectorIndex index({Metric::L2, Quantization::Float32});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto r = index.upsert(1, std::vector<float>{1.0f, nan});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), VectorError::Kind::InvalidArgument);
  // The message counts components from 0, so the second one is component 1.
  EXPECT_EQ(r.error().text(), "invalid argument: vector component 1 is not a finite 32-bit float (nan)");
  EXPECT_EQ(index.size(), 0u);
}

TEST_F(VectorIndexTest, DistanceAndStoredEmbeddingTexts) {
  const std::vector<float> three{1, 2, 3}, two{1, 2};
  // No embedding is stored yet, so the mismatch is between the two arguments; the first one
  // supplies the expected dimension.
  auto d = distance(graph(), three, two);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().text(), "dimension mismatch: index expects 3, got 2");
  {
    // Direct writes to the store take the graph's write lock; the block ends it before the calls
    // below. No node 7 is needed, as the value is stored under the bare id, and 7 bytes are not a
    // whole number of 4-byte floats.
    std::lock_guard g(*graph().write_lock);
    auto txn = graph().store->write_txn();
    ASSERT_TRUE(graph().store->vectors.put_by_id(*txn, 7, std::string(7, '\0')).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  auto e = node_embedding(graph(), 7);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(),
            "usearch library fault: stored embedding byte length must be divisible by 4, got 7");
  auto s = search(graph(), three, VectorSearchOptions{.k = 1});  // the build meets it too
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text(), e.error().text());
  // A build that fails installs nothing, so no half-filled index is left for later searches.
  EXPECT_EQ(installed_index(graph()), nullptr);
  ASSERT_TRUE(remove_embedding(graph(), 7).has_value());  // removing does not need the index
  auto none = node_embedding(graph(), 7);
  ASSERT_TRUE(none.has_value());
  // The call succeeds with an empty value, which sets a missing embedding apart from the damaged
  // one above.
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(VectorIndexTest, ZeroKSearchesAndReturnsNothing) {
  embed(node(), {1.0f, 0.0f});
  // A k of 0 is a valid request: the search succeeds and returns an empty list although a matching
  // vector exists.
  auto hits = search(graph(), std::vector<float>{1.0f, 0.0f}, VectorSearchOptions{.k = 0});
  ASSERT_TRUE(hits.has_value());
  EXPECT_TRUE(hits->empty());
}

}  // namespace
}  // namespace kavrodb::search::vector
