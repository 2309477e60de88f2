#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "../graph/topology_fixture.h"
#include "algo/traversal.h"
#include "graph/rebuild.h"
#include "store/lmdb_env.h"
#include "topology/csr_build.h"

namespace kavrodb::algo {

using graph::MatrixNeed;
using topology::MatrixSet;
using graph::TopologySync;
using graph::WriteTxn;
using graph::background_rebuilds_started;
using graph::background_rebuilds_stopping;
using topology::build_csr_snapshot;
using graph::ensure_topology_fresh;
using graph::read_matrices;
using graph::rebuild_topology;
using graph::rebuild_topology_now;
using graph::refresh_csr;
using graph::sync_matrices;
using graph::write_transaction;

namespace {

using namespace std::chrono_literals;

class BackgroundRebuildTest : public graph::testing::TopologyFixture {
 protected:
  // Waits until no background pass runs (bounded).
  void wait_idle() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (topo().rebuild_running.load()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "background rebuild never finished";
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard pass_done(topo().rebuild_lock);
  }
  // What a commit of `n` writes does to the accounting, without writing.
  void count_writes(std::uint64_t n) {
    topo().generation.fetch_add(n);
    g().note_writes(n);
  }
};

TEST_F(BackgroundRebuildTest, ThousandthWriteStartsOnePass) {
  const auto a = node();
  node();
  edge(a, a);  // three commits: pending 3
  const auto started = background_rebuilds_started();
  g().note_writes(996);
  EXPECT_EQ(topo().pending.load(), 999u);
  EXPECT_FALSE(topo().rebuild_running.load());
  EXPECT_EQ(background_rebuilds_started(), started);
  {
    std::lock_guard hold(topo().rebuild_lock);  // keeps the pass from running
    g().note_writes(1);
    EXPECT_EQ(background_rebuilds_started(), started + 1);
    EXPECT_TRUE(topo().rebuild_running.load());
    EXPECT_EQ(topo().in_flight.load(), 1000u);
  }
  wait_idle();
  EXPECT_EQ(topo().pending.load(), 0u);
  EXPECT_EQ(topo().csr_generation.load(), topo().generation.load());
  EXPECT_EQ(topo().snapshot()->edge_count(), 1u);
  // No matrix set existed: the pass replaced only the snapshot.
  EXPECT_EQ(g().matrices->set, nullptr);
  EXPECT_EQ(topo().matrices_generation.load(), 0u);
}

TEST_F(BackgroundRebuildTest, WritesDuringAPassStartNothingAndAreWorkedOff) {
  ASSERT_TRUE(ensure_topology_fresh(g()));
  const auto set = g().matrices->set;
  const auto started = background_rebuilds_started();
  {
    std::lock_guard hold(topo().rebuild_lock);
    count_writes(1000);
    count_writes(4000);
    count_writes(1);
    EXPECT_EQ(background_rebuilds_started(), started + 1);
    EXPECT_EQ(topo().in_flight.load(), 1000u);
  }
  wait_idle();
  // The first pass leaves 4001 pending, so a second pass follows in the same
  // thread and settles them.
  EXPECT_EQ(background_rebuilds_started(), started + 1);
  EXPECT_EQ(topo().pending.load(), 0u);
  EXPECT_EQ(topo().in_flight.load(), 0u);
  EXPECT_NE(g().matrices->set, set);  // an existing set is rebuilt too
  EXPECT_EQ(topo().matrices_generation.load(), topo().csr_generation.load());
}

// A pass that finds the published pair current (a synchronous rebuild ran
// while it waited for the lock) builds nothing and settles its writes.
TEST_F(BackgroundRebuildTest, PassAfterASynchronousRebuildBuildsNothing) {
  edge(node(), node());
  ASSERT_TRUE(ensure_topology_fresh(g()));
  {
    std::lock_guard hold(topo().rebuild_lock);  // the started thread waits here
    count_writes(1000);
    ASSERT_TRUE(rebuild_topology(g()));
    // The rebuild settled everything; give the waiting pass a share to settle
    // so that its end can be seen.
    topo().pending.store(5);
    topo().in_flight.store(5);
  }
  const auto set = g().matrices->set;
  const auto csr = topo().snapshot();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (topo().pending.load() != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the pass never ran";
    std::this_thread::sleep_for(1ms);
  }
  wait_idle();
  EXPECT_EQ(g().matrices->set, set);
  EXPECT_EQ(topo().snapshot(), csr);
  EXPECT_EQ(topo().in_flight.load(), 0u);
}

// On a large graph a rebuild starts only after an eighth of its nodes and
// edges were written again; readers see every write meanwhile.
TEST_F(BackgroundRebuildTest, LargeGraphsRebuildInProportionAndReadersSeeEveryWrite) {
  std::vector<std::uint64_t> ids;
  auto created = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    for (int i = 0; i < 8000; ++i) ids.push_back(w.create_node({}, graph::testing::object()).value());
    for (int i = 0; i < 8000; ++i)
      if (auto e = w.create_edge(ids[i], ids[(i * 7 + 1) % 8000], "R", graph::testing::object()); !e)
        return std::unexpected(e.error());
    return {};
  });
  ASSERT_TRUE(created);
  wait_idle();
  ASSERT_TRUE(refresh_csr(g()));
  ASSERT_EQ(topo().rebuild_threshold(), 2000u);  // (8000 + 8000) / 8
  const auto started = background_rebuilds_started();
  const std::uint64_t hub = ids[0];
  ASSERT_EQ(topo().pending.load(), 0u);
  for (int i = 0; i < 1999; ++i) edge(hub, ids[1 + i % 100]);
  EXPECT_EQ(topo().pending.load(), 1999u);
  EXPECT_FALSE(topo().rebuild_running.load());
  EXPECT_EQ(background_rebuilds_started(), started);
  // The published snapshot is stale; an expansion still sees every edge.
  auto out = expand_csr(g(), std::span(&hub, 1), std::nullopt, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->size(), 2000u);
  edge(hub, ids[5]);
  EXPECT_EQ(background_rebuilds_started(), started + 1);
  wait_idle();
  EXPECT_EQ(topo().pending.load(), 0u);
  EXPECT_EQ(topo().snapshot()->edge_count(), 10000u);
  EXPECT_EQ(topo().rebuild_threshold(), 2250u);  // (8000 + 10000) / 8
}

TEST_F(BackgroundRebuildTest, FailedPassLeavesWorkPendingAndNextWriteRetries) {
  const auto a = node(), b = node();
  ASSERT_TRUE(ensure_topology_fresh(g()));
  const auto ab = edge(a, b);
  const std::string good = edge_bytes(ab);
  put_edge_bytes(ab, "\xc1");
  const auto started = background_rebuilds_started();
  g().note_writes(1000);
  wait_idle();
  EXPECT_GE(topo().pending.load(), 1000u);
  EXPECT_EQ(topo().in_flight.load(), 0u);
  EXPECT_TRUE(topo().delta.full_rebuild);  // the matrices are not taken for current
  EXPECT_FALSE(sync_matrices(g()));
  put_edge_bytes(ab, good);
  g().note_writes(1);
  EXPECT_EQ(background_rebuilds_started(), started + 2);
  wait_idle();
  EXPECT_EQ(topo().pending.load(), 0u);
  EXPECT_EQ(topo().snapshot()->edge_count(), 1u);
  ASSERT_TRUE(sync_matrices(g()));
}

// Releasing the last handle asks a running background rebuild to stop between
// passes and waits for it, so the directory can be opened again at once.
TEST_F(BackgroundRebuildTest, LastHandleStopsTheRebuildSoReopenWorks) {
  for (int i = 0; i < 50; ++i) node();
  const std::shared_ptr<TopologySync> topology = g().topology;
  std::unique_lock hold(topology->rebuild_lock);
  g().note_writes(5000);
  ASSERT_TRUE(topology->rebuild_running.load());
  // The thread is either not started yet or waiting for the lock; either way
  // it runs no pass once asked to stop, and the release waits for it.
  auto released = std::async(std::launch::async, [&] { graph_.reset(); });
  // Let the thread go only once the stop was asked for.
  for (int i = 0; i < 30000 && !background_rebuilds_stopping(*topology); ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(background_rebuilds_stopping(*topology));
  hold.unlock();
  ASSERT_EQ(released.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(topology->csr_generation.load(), 0u);  // stopped before its pass
  EXPECT_FALSE(topology->rebuild_running.load());
  open();  // the environment was closed: no "already open" error
  EXPECT_EQ(g().store->all_node_ids().value().size(), 50u);
}

TEST_F(BackgroundRebuildTest, ReopenRightAfterReleaseDuringARealPass) {
  std::vector<std::uint64_t> ids;
  auto created = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
    for (int i = 0; i < 3000; ++i) {
      auto id = w.create_node({}, graph::testing::object());
      if (!id) return std::unexpected(id.error());
      ids.push_back(*id);
    }
    for (int i = 0; i < 20000; ++i) {
      auto id = w.create_edge(ids[i % ids.size()], ids[(i * 7) % ids.size()], "R", graph::testing::object());
      if (!id) return std::unexpected(id.error());
    }
    return {};
  });
  ASSERT_TRUE(created) << created.error().text();
  ASSERT_TRUE(ensure_topology_fresh(g()));
  for (int round = 0; round < 3; ++round) {
    count_writes(100000);
    graph_.reset();
    open();
    ASSERT_TRUE(graph_.has_value());
  }
}

// A process that exits while a pass runs waits for the pass and exits cleanly.
TEST_F(BackgroundRebuildTest, ProcessExitDuringAPassIsClean) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto created = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, store::GraphError> {
          std::vector<std::uint64_t> ids;
          for (int i = 0; i < 2000; ++i) ids.push_back(w.create_node({}, graph::testing::object()).value());
          for (int i = 0; i < 20000; ++i) {
            if (auto e = w.create_edge(ids[i % 2000], ids[(i * 13) % 2000], "R", graph::testing::object());
                !e) {
              return std::unexpected(e.error());
            }
          }
          return {};
        });
        if (!created) std::_Exit(3);
        if (!ensure_topology_fresh(g())) std::_Exit(4);
        count_writes(100000);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Writers, readers and rebuilders at once; bounded in time, and the final
// snapshot and matrices must match the store.
TEST_F(BackgroundRebuildTest, StressWritersReadersAndRebuildsFinish) {
  std::vector<std::uint64_t> seeds;
  for (int i = 0; i < 100; ++i) seeds.push_back(node());
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> edges_written{0};
  const auto run = [&] {
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
      threads.emplace_back([&, w] {
        for (int i = 0; i < 300 && !failed; ++i) {
          auto r = write_transaction(g(), [&](WriteTxn& txn) -> std::expected<void, store::GraphError> {
            auto n = txn.create_node({}, graph::testing::object());
            if (!n) return std::unexpected(n.error());
            for (int k = 0; k < 5; ++k) {
              auto e = txn.create_edge(seeds[(i + k + w) % seeds.size()], *n, "R", graph::testing::object());
              if (!e) return std::unexpected(e.error());
            }
            return {};
          });
          if (!r) failed = true;
          edges_written += 5;
          // Exceed the threshold often, so background passes run throughout.
          g().note_writes(200);
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 200 && !failed; ++i) {
        auto hop = expand_csr(g(), seeds, std::nullopt, false);
        auto few = expand_csr(g(), std::span(seeds).first(10), "R", false);
        auto reach = expand_neighborhood(g(), std::span(seeds).first(3), 2, std::nullopt);
        if (!hop || !few || !reach) failed = true;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < 60 && !failed; ++i) {
        auto a = rebuild_topology_now(g());
        auto b = sync_matrices(g());
        auto c = refresh_csr(g());
        auto d = read_matrices(g(), MatrixNeed::All);
        if (!a || !b || !c || !d) failed = true;
      }
    });
    for (auto& t : threads) t.join();
  };
  auto done = std::async(std::launch::async, run);
  if (done.wait_for(120s) != std::future_status::ready) {
    ADD_FAILURE() << "deadlock: the stress run did not finish";
    std::abort();
  }
  ASSERT_FALSE(failed.load());
  wait_idle();
  ASSERT_TRUE(sync_matrices(g()));
  ASSERT_TRUE(refresh_csr(g()));
  auto expected = build_csr_snapshot(*g().store);
  ASSERT_TRUE(expected);
  const auto csr = topo().snapshot();
  EXPECT_EQ(csr->edge_count(), edges_written.load());
  EXPECT_EQ(csr->out_edge_ids, (*expected)->out_edge_ids);
  EXPECT_EQ(csr->in_edge_ids, (*expected)->in_edge_ids);
  EXPECT_EQ(csr->node_ids, (*expected)->node_ids);
  // Every distinct stored pair is in the (incrementally updated) matrices.
  std::shared_lock guard(g().matrices->lock);
  const MatrixSet& set = *g().matrices->set;
  GrB_Index pairs = 0;
  GrB_Matrix_nvals(&pairs, set.adjacency.get());
  EXPECT_EQ(pairs, edges_written.load());  // all pairs distinct by construction
  EXPECT_EQ(set.n, csr->node_count());
}

}  // namespace
}  // namespace kavrodb::algo
