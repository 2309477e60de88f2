/*
 * Runs write transactions on a temporary graph and checks what they leave in the store and in the
 * in-memory structures derived from it: the topology counters and change log, and the node and
 * edge column caches. A lambda given to write_transaction does its operations on a WriteTxn; a
 * returned error undoes the whole batch, while success commits it and shows in those structures.
 * Within a test, expected counts build on the writes made before them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../temp_db.h"
#include "graph/graph.h"
#include "graph/read_txn.h"
#include "graph/write_txn.h"
#include "store/catalog.h"
#include "store/node.h"

namespace kavrodb::graph {
namespace {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;

JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }

class GraphTest : public kavrodb::testing::TempGraph<Graph> {
 protected:
  std::uint64_t counter(const char* key) {
    auto t = g().store->read_txn();
    return *store::catalog::read_count(g().store->meta, *t, key);
  }
};

TEST_F(GraphTest, FreshHandleHasInitialValues) {
  const TopologySync& t = *g().topology;
  // The count starts at 1, not 0, which is why later tests expect 1 plus the number of writes.
  EXPECT_EQ(t.generation.load(), 1u);
  EXPECT_EQ(t.csr_generation.load(), 0u);
  EXPECT_EQ(t.pending.load(), 0u);
  EXPECT_TRUE(t.delta.empty());
  auto snap = t.snapshot();
  EXPECT_EQ(snap->node_count(), 0u);
  // Offset arrays hold one entry more than there are nodes, so a graph with none still has the
  // single 0.
  EXPECT_EQ(snap->out_offsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(snap->in_offsets, std::vector<std::uint64_t>{0});
  EXPECT_EQ(g().matrices->set, nullptr);
  EXPECT_EQ(g().node_columns->full_dirty_at, 0u);
  EXPECT_EQ(g().thread_count->load(), 0);
}

TEST_F(GraphTest, BatchWhoseThirdItemFailsLeavesNothingBehind) {
  // A unique index on (Person, email) makes the third node fail.
  {
    auto r = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, GraphError> {
      auto l = store::catalog::label_id_or_create(g().store->meta, w.txn(), "Person");
      auto p = store::catalog::prop_key_id_or_create(g().store->meta, w.txn(), "email");
      // Registers the index by writing its meta entry directly. The key is built from the numeric
      // ids of the label and the property, so both must be created first.
      return g().store->meta.put(w.txn(),
                                 "idx_meta:node:l:" + std::to_string(*l) + ":p:" + std::to_string(*p),
                                 std::string(1, '\x01'));
    });
    ASSERT_TRUE(r.has_value());
  }
  const std::uint64_t gen_before = g().topology->generation.load();
  std::vector<std::string> person{"Person"};
  auto r = write_transaction(g(), [&](WriteTxn& w) -> std::expected<void, GraphError> {
    // The third email repeats the first, so the check has to see a node written earlier in the
    // same uncommitted transaction. The first two creations succeed, which gives the rollback
    // something to undo.
    for (const char* email : {"a@x", "b@x", "a@x"}) {
      auto id = w.create_node(person, obj({{"email", JsonValue::string(email)}}));
      if (!id) return std::unexpected(id.error());
    }
    return {};
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().text(),
      "unique constraint violation: node/edge with label/type Person already has property 'email' with value "
      "\"a@x\"");
  // The two nodes created before the failure had taken ids; the counter reading 0 shows that these
  // are given back.
  EXPECT_EQ(counter("next_node_id"), 0u);
  EXPECT_EQ(*g().store->label_node_count("Person"), 0u);
  EXPECT_TRUE(g().store->all_node_ids()->empty());
  auto t = g().store->read_txn();
  auto cur = g().store->node_prop_idx.cursor(*t);
  EXPECT_FALSE(*cur->first());
  EXPECT_EQ(g().topology->generation.load(), gen_before);
  EXPECT_EQ(g().topology->pending.load(), 0u);
  // No mark from the two successful creations may survive, or the caches would refer to nodes that
  // are not in the store.
  EXPECT_TRUE(g().node_columns->dirty_ids.empty());
  EXPECT_TRUE(g().topology->delta.empty());
}

TEST_F(GraphTest, CommitProtocolTellsDerivedStructures) {
  std::vector<std::string> none;
  auto ids =
      write_transaction(g(), [&](WriteTxn& w) -> std::expected<std::vector<std::uint64_t>, GraphError> {
        auto a = w.create_node(none, obj({}));
        auto b = w.create_node(none, obj({}));
        auto e = w.create_edge(*a, *b, "R", obj({}));
        if (!e) return std::unexpected(e.error());
        if (auto r = w.set_node_properties(*a, obj({{"x", JsonValue::from_u64(1)}})); !r)
          return std::unexpected(r.error());
        if (auto r = w.add_label(*a, "L"); !r) return std::unexpected(r.error());
        return std::vector<std::uint64_t>{*a, *b, *e};
      });
  ASSERT_TRUE(ids.has_value()) << ids.error().text();
  // Operations are counted, not commits: two nodes, one edge, one property write and one label
  // make 5 in a single transaction, so the count goes from 1 to 6.
  EXPECT_EQ(g().topology->generation.load(), 1u + 5u);
  EXPECT_EQ(g().topology->pending.load(), 5u);
  // Created, created, properties set, label added: the node columns keep each label's nodes.
  EXPECT_EQ(g().node_columns->dirty_ids, (std::vector<std::uint64_t>{0, 1, 0, 0}));
  EXPECT_EQ(g().edge_columns->dirty_ids, (std::vector<std::uint64_t>{0}));
  // Node 0 appears once although it was changed again later, since property and label writes do
  // not enter this list.
  EXPECT_EQ(g().topology->delta.added_nodes, (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(g().topology->delta.added_edges.size(), 1u);

  // Deleting an absent edge counts one write and records nothing.
  auto none_removed = write_transaction(g(), [&](WriteTxn& w) { return w.delete_edge(99); });
  ASSERT_TRUE(none_removed.has_value());
  EXPECT_FALSE(none_removed->has_value());
  EXPECT_EQ(g().topology->pending.load(), 6u);
  EXPECT_EQ(g().edge_columns->full_dirty_at, 0u);

  // Deleting an edge marks only the edge cache fully dirty.
  ASSERT_TRUE(write_transaction(g(), [&](WriteTxn& w) { return w.delete_edge(0); }).has_value());
  EXPECT_NE(g().edge_columns->full_dirty_at, 0u);
  EXPECT_EQ(g().node_columns->full_dirty_at, 0u);
  EXPECT_EQ(g().topology->delta.removed_edges.size(), 1u);

  // Deleting a node (even an absent one) marks both caches and the log.
  ASSERT_TRUE(write_transaction(g(), [&](WriteTxn& w) { return w.delete_node(1234); }).has_value());
  EXPECT_NE(g().node_columns->full_dirty_at, 0u);
  // The full mark replaces the single ids collected by the first transaction.
  EXPECT_TRUE(g().node_columns->dirty_ids.empty());
  EXPECT_TRUE(g().topology->delta.full_rebuild);
  // Five operations in the first transaction plus three deletions, absent targets included, make
  // 8.
  EXPECT_EQ(g().topology->generation.load(), 1u + 8u);
}

TEST_F(GraphTest, PropertyOnlyDeltaLeavesLogAlone) {
  std::vector<std::string> none;
  ASSERT_TRUE(write_transaction(g(), [&](WriteTxn& w) { return w.create_node(none, obj({})); }).has_value());
  // Empties the log of the node creation, so that anything found in it afterwards comes from the
  // property write.
  DeltaLog::clear(*g().topology);
  ASSERT_TRUE(
      write_transaction(g(), [&](WriteTxn& w) { return w.set_node_properties(0, obj({})); }).has_value());
  EXPECT_TRUE(g().topology->delta.empty());
  // A write with no successful operation still commits and counts nothing.
  const auto gen = g().topology->generation.load();
  ASSERT_TRUE(
      write_transaction(g(), [&](WriteTxn&) -> std::expected<void, GraphError> { return {}; }).has_value());
  EXPECT_EQ(g().topology->generation.load(), gen);
}

TEST_F(GraphTest, ConcurrentCreatorsGetDenseIds) {
  std::vector<std::thread> threads;
  // Each thread appends only to its own slot and the outer vector keeps its size, so no lock is
  // needed.
  std::vector<std::vector<std::uint64_t>> got(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::string> labels{"T"};
      for (int i = 0; i < 500; ++i) {
        auto id = write_transaction(g(), [&](WriteTxn& w) { return w.create_node(labels, obj({})); });
        if (id) got[t].push_back(*id);
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> all;
  for (auto& v : got) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), 4000u);
  // In sorted order, each id being equal to its position rules out both gaps and duplicates.
  for (std::uint64_t i = 0; i < 4000; ++i) ASSERT_EQ(all[i], i);
  EXPECT_EQ(*g().store->label_node_count("T"), 4000u);
  EXPECT_EQ(g().topology->generation.load(), 1u + 4000u);
}

TEST_F(GraphTest, WriteLockIsReentrant) {
  // Held across the call below, which must still return when its own thread already owns the lock.
  std::lock_guard outer(*g().write_lock);
  ASSERT_TRUE(g().store_vector_config(1, 2).has_value());
  auto t = g().store->read_txn();
  auto v = g().store->meta.get(*t, "vector_config");
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, std::string("\x01\x02", 2));
}

TEST_F(GraphTest, ConstraintOperationsCommitOrLeaveNothing) {
  std::vector<std::string> person{"Person"};
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(write_transaction(g(), [&](WriteTxn& w) {
      // Two nodes share the value x, so the unique constraint below cannot hold, while the
      // required one can because both have e.
      return w.create_node(person, obj({{"e", JsonValue::string("x")}}));
    }));
  const auto gen = g().topology->generation.load();
  auto bad = g().create_node_unique_constraint("Person", "e");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(g().store->list_node_indexes()->empty());
  {
    auto t = g().store->read_txn();
    EXPECT_FALSE(store::catalog::label_id(g().store->meta, *t, "Person")->value() != 0);
  }
  ASSERT_TRUE(g().create_node_required_constraint("Person", "e").has_value());
  EXPECT_EQ(g().store->list_node_indexes()->at(0).tag, 2u);
  std::vector<std::string> none;
  auto missing = write_transaction(g(), [&](WriteTxn& w) { return w.create_node(person, obj({})); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(
      missing.error().text(),
      "required constraint violation: node/edge with label/type Person is missing required property 'e'");
  ASSERT_TRUE(g().drop_node_required_constraint("Person", "e").has_value());
  EXPECT_TRUE(g().store->list_node_indexes()->empty());
  EXPECT_EQ(g().topology->generation.load(), gen);  // not graph writes
  {
    std::lock_guard held(*g().write_lock);  // callable by the lock's holder
    EXPECT_TRUE(g().create_edge_unique_constraint("R", "w").has_value());
  }
  auto r = ReadTxn::begin(g());
  ASSERT_TRUE(r.has_value());
  // The outer result reports the read, the inner one whether the node exists: 0 was created above,
  // 77 never was.
  EXPECT_TRUE(r->get_node(0)->has_value());
  EXPECT_FALSE(r->get_node(77)->has_value());
}

}  // namespace
}  // namespace kavrodb::graph
