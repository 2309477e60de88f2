// The snapshot read from the store with its key ranges split over several
// read transactions must equal the one read by a single walk: same layout,
// same first failure, and one consistent commit even while a writer goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/bytes.h"
#include "topology/csr_build.h"
#include "topology_fixture.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::build_csr_snapshot;
using topology::build_csr_snapshot_in;

namespace {

using store::GraphError;
using testing::object;
using value::JsonValue;

void expect_same(const CsrSnapshot& got, const CsrSnapshot& want) {
  EXPECT_EQ(got.node_ids, want.node_ids);
  EXPECT_EQ(got.out_offsets, want.out_offsets);
  EXPECT_EQ(got.out_targets, want.out_targets);
  EXPECT_EQ(got.out_types, want.out_types);
  EXPECT_EQ(got.out_edge_ids, want.out_edge_ids);
  EXPECT_EQ(got.out_weights, want.out_weights);
  EXPECT_EQ(got.in_offsets, want.in_offsets);
  EXPECT_EQ(got.in_sources, want.in_sources);
  EXPECT_EQ(got.in_types, want.in_types);
  EXPECT_EQ(got.in_edge_ids, want.in_edge_ids);
  EXPECT_EQ(got.index_of, want.index_of);
}

class StoreWalkTest : public testing::TopologyFixture {
 protected:
  // `nodes` nodes and `edges` edges between them (parallel edges and loops
  // included, every fifth with a weight); then every seventh edge and every
  // eleventh node are deleted, so both id ranges have gaps.
  void populate(int nodes, int edges) {
    std::uint64_t state = 99;
    const auto next = [&state] {
      return (state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 33;
    };
    auto made = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, GraphError> {
      for (int i = 0; i < nodes; ++i) {
        auto id = w.create_node({}, object());
        if (!id) return std::unexpected(id.error());
        nodes_.push_back(*id);
      }
      for (int i = 0; i < edges; ++i) {
        const std::uint64_t s = nodes_[next() % nodes_.size()];
        const std::uint64_t t = i % 9 == 0 ? s : nodes_[next() % nodes_.size()];
        const JsonValue props =
            i % 5 == 0 ? object({{"weight", JsonValue::from_u64(next() % 17)}}) : object();
        auto id = w.create_edge(s, t, i % 3 == 0 ? "A" : "B", props);
        if (!id) return std::unexpected(id.error());
        edges_.push_back(*id);
      }
      for (std::size_t i = 0; i < edges_.size(); i += 7) {
        if (auto r = w.delete_edge(edges_[i]); !r) return std::unexpected(r.error());
      }
      for (std::size_t i = 0; i < nodes_.size(); i += 11) {
        if (auto r = w.delete_node(nodes_[i]); !r) return std::unexpected(r.error());
      }
      return {};
    });
    ASSERT_TRUE(made) << made.error().text();
  }
  // Writes `value` under the raw key `key` of "edges".
  void put_edge_key(const std::string& key, const std::string& value) {
    auto txn = g().store->write_txn();
    ASSERT_TRUE(txn.has_value());
    ASSERT_TRUE(g().store->edges.put(*txn, key, value).has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  std::shared_ptr<const CsrSnapshot> build_in(const store::LmdbReadTxn& txn, std::size_t parts) {
    auto built = build_csr_snapshot_in(*g().store, txn, parts);
    EXPECT_TRUE(built) << built.error().text();
    return built.value_or(CsrSnapshot::empty());
  }

  std::vector<std::uint64_t> nodes_;
  std::vector<std::uint64_t> edges_;
};

TEST_F(StoreWalkTest, SplitWalksMatchOneWalk) {
  populate(300, 4000);
  // An edge far beyond the others leaves most stretches of an even split of
  // the id range empty; a record whose source is gone is left out.
  put_edge_bytes(edges_.back() + 100000, store::EdgeRecord{nodes_[1], nodes_[2], 0, ""}.encode().value());
  put_edge_bytes(edges_.back() + 5, store::EdgeRecord{nodes_[0], nodes_[2], 0, ""}.encode().value());
  auto txn = g().store->read_txn();
  ASSERT_TRUE(txn.has_value());
  const auto one = build_in(*txn, 1);
  ASSERT_GT(one->edge_count(), 2500u);
  ASSERT_EQ(one->node_count(), 300u - 28u);
  for (const std::size_t parts : {2, 3, 8, 64}) {
    SCOPED_TRACE(parts);
    expect_same(*build_in(*txn, parts), *one);
  }
  auto whole = build_csr_snapshot(*g().store, 4);
  ASSERT_TRUE(whole) << whole.error().text();
  expect_same(**whole, *one);
}

// Of two bad entries the one first in key order decides the error, however
// the keys are split: a record that does not decode, and a key of 7 bytes
// (which sorts before the 8-byte keys of its prefix).
TEST_F(StoreWalkTest, FirstFailureInKeyOrderDecides) {
  populate(50, 3000);
  const std::string short_key(std::string(6, '\0') + "\x05");  // before id 0x500
  struct Case {
    std::uint64_t corrupt_id;
    GraphError::Kind kind;
  };
  for (const Case c : {Case{0x100, GraphError::Kind::Decode}, Case{0x900, GraphError::Kind::Storage}}) {
    SCOPED_TRACE(c.corrupt_id);
    const std::string good = edge_bytes(edges_[1]);
    put_edge_key(short_key, "x");
    put_edge_bytes(c.corrupt_id, "\xff\xff");
    auto txn = g().store->read_txn();
    ASSERT_TRUE(txn.has_value());
    for (const std::size_t parts : {1, 4, 8}) {
      SCOPED_TRACE(parts);
      auto failed = build_csr_snapshot_in(*g().store, *txn, parts);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error().kind(), c.kind) << failed.error().text();
      if (c.kind == GraphError::Kind::Storage) {
        EXPECT_NE(failed.error().text().find("edge key shorter than 8 bytes"), std::string::npos);
      }
    }
    txn->abort();
    put_edge_bytes(c.corrupt_id, good);
  }
}

// A commit after the given transaction began: the other transactions would
// see it, so the walk must stay with what the given one sees.
TEST_F(StoreWalkTest, NewerCommitFallsBackToOneWalk) {
  populate(100, 2000);
  auto txn = g().store->read_txn();
  ASSERT_TRUE(txn.has_value());
  const auto before = build_in(*txn, 1);
  delete_edge(before->out_edge_ids[before->edge_count() / 2]);
  edge(nodes_[1], nodes_[2]);
  expect_same(*build_in(*txn, 4), *before);
  txn->abort();
  auto after = build_csr_snapshot(*g().store);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->edge_count(), before->edge_count());
  EXPECT_NE((*after)->out_edge_ids, before->out_edge_ids);
}

// Builds race a writer that deletes and adds edges all over the id range:
// each split build must equal the single walk of its own transaction.
TEST_F(StoreWalkTest, SplitBuildsSeeOneCommitWhileWriting) {
  populate(100, 2000);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::uint64_t state = 5;
    std::vector<std::uint64_t> live, ends;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      if (i % 7 != 0) live.push_back(edges_[i]);
    }
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (i % 11 != 0) ends.push_back(nodes_[i]);
    }
    while (!stop.load()) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const std::size_t at = (state >> 33) % live.size();
      auto r = write_transaction(g(), [&](WriteTxn& w) -> std::expected<std::uint64_t, GraphError> {
        if (auto d = w.delete_edge(live[at]); !d) return std::unexpected(d.error());
        return w.create_edge(ends[(state >> 40) % ends.size()], ends[(state >> 20) % ends.size()], "C",
                             object());
      });
      if (!r) break;
      live[at] = *r;
    }
  });
  for (int round = 0; round < 40; ++round) {
    auto txn = g().store->read_txn();
    ASSERT_TRUE(txn.has_value());
    expect_same(*build_in(*txn, 4), *build_in(*txn, 1));
  }
  stop = true;
  writer.join();
}

}  // namespace
}  // namespace kavrodb::graph
