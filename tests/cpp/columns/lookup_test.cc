// The column cache over a real store: when lookups go straight to the store,
// when the columns are built, refreshed or rebuilt, and what they answer.
#include "columns/property_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "columns/dictionary_column.h"
#include "columns/scan.h"
#include "columns/statistics.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/props.h"
#include "store/records.h"
#include "../temp_db.h"

namespace kavrodb::columns {
namespace {

using store::GraphError;
using store::NodeId;
using value::JsonMap;
using value::JsonValue;

JsonValue I(std::int64_t v) { return JsonValue::from_i64(v); }
JsonValue S(const char* s) { return JsonValue::string(s); }
JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }

class ColumnCacheTest : public kavrodb::testing::TempStore {
 protected:
  // Creates a node and records it in the node cache, as a committed write does.
  NodeId add_node(const JsonValue& props) {
    auto txn = store_->write_txn();
    EXPECT_TRUE(txn.has_value());
    auto id = store::node::create_node(*store_, *txn, {}, props);
    EXPECT_TRUE(id.has_value()) << id.error().text();
    const std::uint64_t commit = *txn->id();
    nodes_.announce(commit);
    EXPECT_TRUE(txn->commit().has_value());
    nodes_.record(commit, std::span(&*id, 1));
    return *id;
  }
  store::EdgeId add_edge(NodeId a, NodeId b, const JsonValue& props) {
    auto txn = store_->write_txn();
    EXPECT_TRUE(txn.has_value());
    auto id = store::node::create_edge(*store_, *txn, a, b, "T", props);
    EXPECT_TRUE(id.has_value()) << id.error().text();
    const std::uint64_t commit = *txn->id();
    edges_.announce(commit);
    EXPECT_TRUE(txn->commit().has_value());
    edges_.record(commit, std::span(&*id, 1));
    return *id;
  }
  void set_props(NodeId id, const JsonValue& props) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(store::node::set_node_properties(*store_, *txn, id, props).has_value());
    const std::uint64_t commit = *txn->id();
    nodes_.announce(commit);
    ASSERT_TRUE(txn->commit().has_value());
    nodes_.record(commit, std::span(&id, 1));
  }
  void delete_node(NodeId id) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(store::node::delete_node(*store_, *txn, id).has_value());
    const std::uint64_t commit = *txn->id();
    nodes_.announce(commit);
    edges_.announce(commit);
    ASSERT_TRUE(txn->commit().has_value());
    nodes_.record_all(commit);
    edges_.record_all(commit);
  }
  // Overwrites a node record with bytes that do not decode.
  void corrupt(NodeId id) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(store_->nodes.put_by_id(*txn, id, "\xc1").has_value());
    ASSERT_TRUE(txn->commit().has_value());
  }
  // Writes a well-formed record over whatever is stored (even a corrupt one).
  void put_record(NodeId id, const JsonValue& props) {
    auto blob = store::props::encode(props);
    auto rec = store::NodeRecord{{}, *blob}.encode();
    auto txn = store_->write_txn();
    ASSERT_TRUE(store_->nodes.put_by_id(*txn, id, *rec).has_value());
    const std::uint64_t commit = *txn->id();
    ASSERT_TRUE(txn->commit().has_value());
    nodes_.record(commit, std::span(&id, 1));
  }
  void build_nodes() { ASSERT_TRUE(lock_current(*store_, nodes_, Entity::Node).has_value()); }
  // The id of the last commit.
  std::uint64_t last_commit() { return *store_->read_txn()->id(); }

  std::optional<JsonValue> prop(NodeId id, const char* name) {
    auto r = node_property(*store_, nodes_, id, name);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return r ? *r : std::nullopt;
  }

  ColumnCache nodes_, edges_;
};

TEST_F(ColumnCacheTest, SingleLookupsBuildAfter4096Misses) {
  NodeId a = add_node(obj({{"x", I(1)}}));
  for (int i = 0; i < 4095; ++i) ASSERT_EQ(prop(a, "x"), I(1));
  EXPECT_EQ(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 4095u);
  EXPECT_EQ(prop(a, "x"), I(1));
  ASSERT_NE(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 0u);
  EXPECT_FALSE(nodes_.pending());
}

TEST_F(ColumnCacheTest, BatchMissAccounting) {
  std::vector<NodeId> ids;
  for (int i = 0; i < 1025; ++i) ids.push_back(add_node(obj({{"i", I(i)}})));
  std::span<const NodeId> all(ids);

  nodes_.misses = 3000;
  auto direct = node_property_values(*store_, nodes_, all.first(1000), "i");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 4000u);
  EXPECT_EQ((*direct)[999], I(999));
  auto built = node_property_values(*store_, nodes_, all.first(100), "i");
  ASSERT_TRUE(built.has_value());
  EXPECT_NE(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 0u);

  ColumnCache fresh;
  fresh.misses = 17;
  auto big = node_property_values(*store_, fresh, all, "i");
  ASSERT_TRUE(big.has_value());
  EXPECT_NE(fresh.store, nullptr);  // more than 1024 ids build at once
  EXPECT_EQ(fresh.misses.load(), 0u);
  EXPECT_EQ(big->size(), 1025u);

  ColumnCache empty;
  auto none = node_property_values(*store_, empty, {}, "i");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(empty.misses.load(), 1u);
}

// The same answers whether read straight from the store or from the columns.
TEST_F(ColumnCacheTest, AnswersAgreeDirectAndFromColumns) {
  NodeId a = add_node(obj({{"name", S("ann")}, {"age", I(-3)}}));
  NodeId b = add_node(JsonValue::list({I(1)}));  // not an object
  NodeId c = add_node(obj({{"age", JsonValue()}}));
  const NodeId missing = 999;
  for (bool columns : {false, true}) {
    SCOPED_TRACE(columns ? "columns" : "direct");
    if (columns) build_nodes();
    EXPECT_EQ(prop(a, "name"), S("ann"));
    EXPECT_EQ(prop(a, "age")->number_kind(), JsonValue::NumberKind::Signed);
    EXPECT_EQ(prop(a, "nope"), JsonValue());
    EXPECT_EQ(prop(b, "name"), JsonValue());
    EXPECT_EQ(prop(c, "age"), JsonValue());
    EXPECT_EQ(prop(missing, "age"), std::nullopt);

    std::vector<NodeId> ids{a, b, a, c};
    auto vals = node_property_values(*store_, nodes_, ids, "age");
    ASSERT_TRUE(vals.has_value());
    EXPECT_EQ(*vals, (std::vector<JsonValue>{I(-3), JsonValue(), I(-3), JsonValue()}));
    std::vector<NodeId> bad{a, missing, 998};
    auto err = node_property_values(*store_, nodes_, bad, "age");
    ASSERT_FALSE(err.has_value());
    EXPECT_EQ(err.error().text(), "node 999 not found");
    EXPECT_EQ(nodes_.store != nullptr, columns);
  }
}

TEST_F(ColumnCacheTest, WritesRefreshDeletesRebuild) {
  NodeId a = add_node(obj({{"x", I(1)}}));
  build_nodes();
  const ColumnStore* first = nodes_.store.get();

  NodeId b = add_node(obj({{"x", I(2)}, {"y", S("new")}}));
  set_props(a, obj({{"y", S("changed")}}));
  EXPECT_TRUE(nodes_.pending());
  EXPECT_EQ(prop(b, "y"), S("new"));
  EXPECT_EQ(prop(a, "x"), JsonValue());
  EXPECT_EQ(prop(a, "y"), S("changed"));
  EXPECT_EQ(nodes_.store.get(), first);  // refreshed in place
  EXPECT_EQ(nodes_.store->size(), 2u);

  delete_node(a);
  EXPECT_EQ(prop(a, "y"), std::nullopt);
  EXPECT_EQ(nodes_.store->size(), 1u);  // rebuilt in full
  EXPECT_EQ(prop(b, "x"), I(2));
}

TEST_F(ColumnCacheTest, FailedRefreshReportsThenRebuildsInFull) {
  NodeId a = add_node(obj({{"x", I(1)}}));
  NodeId b = add_node(obj({{"x", I(2)}}));
  build_nodes();
  corrupt(b);
  nodes_.record(last_commit(), std::span(&b, 1));
  auto r = node_property(*store_, nodes_, a, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), GraphError::Kind::Decode);
  EXPECT_EQ(nodes_.store, nullptr);  // the half-refreshed store is discarded
  EXPECT_EQ(nodes_.commit, 0u);
  put_record(b, obj({{"x", I(3)}}));  // repaired
  EXPECT_EQ(prop(b, "x"), I(3));
  EXPECT_EQ(prop(a, "x"), I(1));
}

TEST_F(ColumnCacheTest, EdgeLookupsBuildOnFirstUse) {
  NodeId a = add_node(obj({}));
  NodeId b = add_node(obj({}));
  auto e = add_edge(a, b, obj({{"w", I(5)}}));
  auto r = edge_property(*store_, edges_, e, "w");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, I(5));
  EXPECT_NE(edges_.store, nullptr);
  EXPECT_EQ(*edge_property(*store_, edges_, e, "other"), JsonValue());
  EXPECT_EQ(*edge_property(*store_, edges_, e + 100, "w"), std::nullopt);
  auto e2 = add_edge(b, a, obj({{"w", I(6)}}));
  EXPECT_EQ(*edge_property(*store_, edges_, e2, "w"), I(6));
}

TEST_F(ColumnCacheTest, ReaderFollowsStoreChanges) {
  NodeId a = add_node(obj({{"x", I(1)}}));
  build_nodes();
  PropertyReader reader(*store_, nodes_, Entity::Node, "y");
  EXPECT_EQ(*reader.get(a), JsonValue());  // no column yet
  set_props(a, obj({{"y", S("now")}}));
  EXPECT_EQ(*reader.get(a), S("now"));  // the column made by the refresh is found
  NodeId b = add_node(obj({{"y", I(7)}}));
  std::vector<NodeId> ids{b, a};
  EXPECT_EQ(*reader.values(ids), (std::vector<JsonValue>{I(7), S("now")}));
  delete_node(a);
  EXPECT_EQ(*reader.get(a), std::nullopt);
  EXPECT_EQ(*reader.get(b), I(7));
}

TEST_F(ColumnCacheTest, StatisticsNeverBuildAndDiscardWhenFullyDirty) {
  NodeId a = add_node(obj({{"n", I(1)}}));
  add_node(obj({{"n", I(2)}}));
  auto none = property_bounds(*store_, nodes_, "n");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 0u);

  build_nodes();
  auto bounds = property_bounds(*store_, nodes_, "n");
  ASSERT_TRUE(bounds.has_value() && bounds->has_value());
  EXPECT_EQ((*bounds)->first, I(1));
  EXPECT_EQ((*bounds)->second, I(2));
  JsonValue two = I(2);
  EXPECT_DOUBLE_EQ(**equality_selectivity(*store_, nodes_, "n", two), 0.5);

  set_props(a, obj({{"n", I(10)}}));  // refreshed before answering; histogram rebuilt
  EXPECT_EQ((**property_bounds(*store_, nodes_, "n")).second, I(10));
  EXPECT_DOUBLE_EQ(**range_selectivity(*store_, nodes_, "n", &two, nullptr), 1.0);

  nodes_.misses = 50;
  delete_node(add_node(obj({})));  // a deletion marks the columns for a full rebuild
  auto gone = range_selectivity(*store_, nodes_, "n", nullptr, nullptr);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(nodes_.store, nullptr);
  EXPECT_EQ(nodes_.misses.load(), 0u);
}

TEST_F(ColumnCacheTest, DictionaryColumnDirectAndCachedAgree) {
  NodeId a = add_node(obj({{"c", S("red")}}));
  NodeId b = add_node(obj({{"c", S("blue")}}));
  NodeId c = add_node(obj({}));
  std::vector<NodeId> ids{b, a, c, b};
  auto direct = node_property_column(*store_, nodes_, ids, "c");
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(nodes_.store, nullptr);
  EXPECT_EQ(direct->codes, (std::vector<std::uint32_t>{0, 1, 2, 0}));
  EXPECT_EQ(direct->dictionary, (std::vector<JsonValue>{S("blue"), S("red"), JsonValue()}));
  build_nodes();
  auto cached = node_property_column(*store_, nodes_, ids, "c");
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(*cached, *direct);
  std::vector<NodeId> bad{a, 77};
  EXPECT_EQ(node_property_column(*store_, nodes_, bad, "c").error().text(), "node 77 not found");
  ColumnCache fresh;
  EXPECT_EQ(node_property_column(*store_, fresh, bad, "c").error().text(), "node 77 not found");
}

// Readers never see an error or a torn store while a writer changes nodes and
// records them (or marks the whole cache dirty) after each commit.
TEST_F(ColumnCacheTest, ConcurrentReadersAndWriter) {
  std::vector<NodeId> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(add_node(obj({{"v", I(0)}})));
  build_nodes();
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto reader = [&](unsigned seed) {
    PropertyReader r(*store_, nodes_, Entity::Node, "v");
    std::mt19937 rng(seed);
    while (!done.load()) {
      auto one = r.get(ids[rng() % ids.size()]);
      if (!one || !*one || !(*one)->is_integer()) ++failures;
      auto all = node_property_values(*store_, nodes_, ids, "v");
      if (!all || all->size() != ids.size()) ++failures;
      auto bounds = property_bounds(*store_, nodes_, "v");
      if (!bounds) ++failures;
    }
  };
  std::vector<std::thread> readers;
  for (unsigned t = 0; t < 4; ++t) readers.emplace_back(reader, t);
  for (int round = 1; round <= 300; ++round) {
    set_props(ids[round % ids.size()], obj({{"v", I(round)}}));
    if (round % 60 == 0) nodes_.record_all(last_commit());
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(prop(ids[i], "v"), I(i == 0 ? 300 : 200 + std::int64_t(i))) << i;
}

// The label members the node columns keep: after creations, label changes
// and deletions each label scan from the columns lists exactly what the
// label index lists in the same transaction, and a transaction older than
// the columns is sent to the index.
class LabelMembersTest : public ColumnCacheTest {
 protected:
  // One commit that runs `f(txn)` and records the node ids it returns, or
  // records every node as changed (a deletion) when `all`.
  template <class F>
  void commit(F&& f, bool all = false) {
    auto txn = store_->write_txn();
    ASSERT_TRUE(txn.has_value());
    const std::vector<NodeId> ids = f(*txn);
    const std::uint64_t c = *txn->id();
    nodes_.announce(c);
    ASSERT_TRUE(txn->commit().has_value());
    if (all) nodes_.record_all(c);
    else nodes_.record(c, ids);
  }
  std::vector<NodeId> create(int n, std::vector<std::string> labels) {
    std::vector<NodeId> out;
    commit([&](store::LmdbWriteTxn& t) {
      for (int i = 0; i < n; ++i)
        out.push_back(*store::node::create_node(*store_, t, labels, obj({{"i", I(i)}})));
      return out;
    });
    return out;
  }
  // What the columns answer for `label` in `txn` (none: read the index),
  // checked against the index when they answer.
  std::optional<std::vector<NodeId>> scan(const store::LmdbTxn& txn, const char* label) {
    auto cached = cached_label_nodes(*store_, nodes_, txn, label);
    EXPECT_TRUE(cached.has_value()) << cached.error().text();
    auto index = store::index::nodes_with_label(*store_, txn, label);
    EXPECT_TRUE(index.has_value());
    if (cached && *cached) {
      EXPECT_EQ(**cached, *index) << label;
    }
    return cached ? *cached : std::nullopt;
  }
};

TEST_F(LabelMembersTest, FollowCreationsLabelChangesAndDeletions) {
  const std::vector<NodeId> a = create(1500, {"A"});
  const std::vector<NodeId> ab = create(600, {"A", "B"});
  {
    auto txn = store_->read_txn();
    EXPECT_TRUE(scan(*txn, "A").has_value());  // the label's size builds the columns
    EXPECT_EQ(scan(*txn, "A")->size(), 2100u);
    EXPECT_EQ(scan(*txn, "B")->size(), 600u);
    EXPECT_EQ(scan(*txn, "Nowhere"), std::vector<NodeId>());
  }
  std::optional<store::LmdbReadTxn> before(
      *store_->read_txn());  // a statement's snapshot, older than what follows
  // Labels added to old members and to nodes below the newest, removed,
  // and a new label; then new nodes past every member.
  commit([&](store::LmdbWriteTxn& t) {
    std::vector<NodeId> changed;
    for (std::size_t i = 0; i < a.size(); i += 3) {
      EXPECT_TRUE(store::node::add_label(*store_, t, a[i], "B").has_value());
      EXPECT_TRUE(store::node::add_label(*store_, t, a[i], "C").has_value());
      changed.push_back(a[i]);
    }
    for (std::size_t i = 0; i < ab.size(); i += 2) {
      EXPECT_TRUE(store::node::remove_label(*store_, t, ab[i], "A").has_value());
      changed.push_back(ab[i]);
    }
    return changed;
  });
  create(50, {"B"});
  {
    auto txn = store_->read_txn();
    EXPECT_EQ(scan(*txn, "A")->size(), 1800u);
    EXPECT_EQ(scan(*txn, "B")->size(), 1150u);
    EXPECT_EQ(scan(*txn, "C")->size(), 500u);
  }
  // The older snapshot is never answered from the newer columns.
  EXPECT_EQ(scan(*before, "A"), std::nullopt);
  before.reset();
  // Every node of C loses it (an empty label), nodes are deleted.
  commit([&](store::LmdbWriteTxn& t) {
    std::vector<NodeId> changed;
    for (std::size_t i = 0; i < a.size(); i += 3) {
      EXPECT_TRUE(store::node::remove_label(*store_, t, a[i], "C").has_value());
      changed.push_back(a[i]);
    }
    return changed;
  });
  commit(
      [&](store::LmdbWriteTxn& t) {
        for (std::size_t i = 1; i < a.size(); i += 4)
          EXPECT_TRUE(store::node::delete_node(*store_, t, a[i]).has_value());
        return std::vector<NodeId>();
      },
      true);
  auto txn = store_->read_txn();
  EXPECT_EQ(scan(*txn, "C"), std::vector<NodeId>());
  EXPECT_EQ(scan(*txn, "A")->size(), 1425u);
  EXPECT_EQ(scan(*txn, "B")->size(), 1150u - 125u);
}

// Readers scan a label while a writer moves nodes in and out of it: every
// answer from the columns equals the index in the reader's transaction.
TEST_F(LabelMembersTest, ConcurrentScansSeeTheirOwnCommit) {
  const std::vector<NodeId> ids = create(2000, {"L"});
  std::atomic<bool> done{false};
  std::atomic<int> failures{0}, cached{0};
  auto reader = [&] {
    while (!done.load()) {
      auto txn = store_->read_txn();
      auto got = cached_label_nodes(*store_, nodes_, *txn, "L");
      auto index = store::index::nodes_with_label(*store_, *txn, "L");
      if (!got || !index) ++failures;
      else if (*got && (++cached, **got != *index)) ++failures;
    }
  };
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) readers.emplace_back(reader);
  for (int round = 0; round < 200; ++round) {
    const NodeId id = ids[(round / 2 * 37) % ids.size()];  // out of the label, then back in
    commit([&](store::LmdbWriteTxn& t) {
      if (round % 2 == 0) EXPECT_TRUE(store::node::remove_label(*store_, t, id, "L").has_value());
      else EXPECT_TRUE(store::node::add_label(*store_, t, id, "L").has_value());
      return std::vector<NodeId>{id};
    });
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(cached.load(), 0);
  auto txn = store_->read_txn();
  EXPECT_EQ(scan(*txn, "L")->size(), 2000u);
}

// What a store brought to a commit must take in: the ids of the commits up to
// it, a full rebuild when a deletion up to it was recorded, nothing while a
// commit up to it is announced and not recorded.
TEST(ColumnCacheRecording, TakesExactlyTheCommitsUpToItsTarget) {
  using Ids = std::vector<std::uint64_t>;
  struct Taken {
    std::optional<Ids> ids;  // none: cannot be brought there yet
    bool full = false;
  };
  const auto take = [](ColumnCache& c, std::uint64_t through) {
    auto t = c.take_through(through);
    return t ? Taken{t->ids, t->full} : Taken{};
  };
  const auto one = [](std::uint64_t id) { return Ids{id}; };
  ColumnCache c;
  c.record(5, one(1));
  c.record(7, one(2), one(3));
  auto t = take(c, 6);
  EXPECT_EQ(t.ids, one(1));
  EXPECT_FALSE(t.full);
  EXPECT_EQ(take(c, 7).ids, (Ids{2, 3}));
  EXPECT_EQ(take(c, 9).ids, Ids{});
  EXPECT_FALSE(c.pending());

  c.announce(10);
  EXPECT_FALSE(take(c, 10).ids.has_value());  // committed, not yet recorded
  EXPECT_EQ(take(c, 9).ids, Ids{});           // before it: nothing to take
  c.record(10, one(4));
  EXPECT_EQ(take(c, 10).ids, one(4));
  c.announce(11);
  c.withdraw();  // the commit failed
  EXPECT_EQ(take(c, 11).ids, Ids{});

  // A deletion folds the ids recorded before it into a full rebuild, which
  // every store brought past the first of them needs until all are taken in.
  c.record(12, one(5));
  c.record_all(13);
  c.record(14, one(6));
  c.record_all(15);
  EXPECT_TRUE(take(c, 11).ids == Ids{} && !take(c, 11).full);
  t = take(c, 12);
  EXPECT_TRUE(t.full);
  t = take(c, 14);  // 13 to 15 are still folded in
  EXPECT_TRUE(t.full);
  t = take(c, 15);
  EXPECT_TRUE(t.full);
  EXPECT_FALSE(take(c, 16).full);
  EXPECT_FALSE(c.pending());
}

TEST_F(ColumnCacheTest, ScanAndFetch) {
  NodeId a = add_node(obj({{"x", I(1)}}));
  NodeId b = add_node(obj({}));
  auto scanned = scan_nodes(*store_);
  ASSERT_TRUE(scanned.has_value());
  ASSERT_EQ(scanned->size(), 2u);
  EXPECT_EQ((*scanned)[0].first, a);
  EXPECT_EQ((*scanned)[1].first, b);
  std::vector<NodeId> ids{a, 99, a};
  auto batch = fetch_node_properties(*store_, ids);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, (FetchedBatch{obj({{"x", I(1)}}), std::nullopt, obj({{"x", I(1)}})}));
  auto empty = fetch_node_properties(*store_, {});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  corrupt(b);
  auto bad = scan_nodes(*store_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), GraphError::Kind::Decode);
}

// A store dropped after taking recorded ids (a failed refresh, a reset) loses
// them: whatever is built next, at an older commit too, must be rebuilt in
// full before it serves a commit up to the newest recorded one.
TEST(ColumnCacheRecording, DroppedStoreForcesFullRebuildsUpToTheNewestCommit) {
  ColumnCache c;
  const std::uint64_t a = 1, b = 2;
  c.record(5, std::span(&a, 1));
  c.record(7, std::span(&b, 1));
  auto taken = c.take_through(5);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(taken->full);
  c.drop_taken(5);
  auto older = c.take_through(3);  // a store built at an older commit
  ASSERT_TRUE(older.has_value());
  EXPECT_TRUE(older->full);
  auto later = c.take_through(7);  // must not refresh from commit 3 by ids alone
  ASSERT_TRUE(later.has_value());
  EXPECT_TRUE(later->full);
  auto after = c.take_through(9);
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->full);
}

}  // namespace
}  // namespace kavrodb::columns
