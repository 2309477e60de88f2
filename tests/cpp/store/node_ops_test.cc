/*
 * Drives the node and edge write routines, the catalog of names and ids, and the index and
 * full-text markers against a temporary store, then checks what was left behind. The usual path is
 * one write transaction per step, committed when its lambda returns true, followed by reads in a
 * new transaction. Ids are handed out from 0 in order of creation, so the literal ids in
 * expectations depend on the order of the calls before them. Several tests write catalog keys by
 * hand to set up states that the plain routines would not produce.
 */
#include <gtest/gtest.h>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_upkeep.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"
#include "../temp_db.h"

namespace kavrodb::store {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;

JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }
JsonValue num(std::uint64_t v) { return JsonValue::from_u64(v); }

// The helpers share the fixture's store_, and those that write open their own transaction, so they
// are called one after another and not from inside a write. The lambda's return value decides the
// outcome: true commits, false drops the whole transaction, including ids it had handed out.
class NodeOpsTest : public testing::TempStore {
 protected:
  // Gives the new node's id. On failure it returns 0, which is also the first valid id, so the
  // failed expectation is what tells the two apart.
  NodeId node(std::vector<std::string> labels, JsonValue props = obj({})) {
    NodeId id = 0;
    write([&](LmdbWriteTxn& t) {
      auto r = node::create_node(*store_, t, labels, props);
      // The streamed part is evaluated only when the expectation fails, so error() is not called
      // on a result that holds a value.
      EXPECT_TRUE(r.has_value()) << r.error().text();
      id = r.value_or(0);
      return r.has_value();
    });
    return id;
  }
  // Edge ids count separately from node ids, and a type gets its id at its first use, so the first
  // edge of a test is edge 0 with type 0.
  EdgeId edge(NodeId a, NodeId b, std::string type, JsonValue props = obj({})) {
    EdgeId id = 0;
    write([&](LmdbWriteTxn& t) {
      auto r = node::create_edge(*store_, t, a, b, type, props);
      EXPECT_TRUE(r.has_value()) << r.error().text();
      id = r.value_or(0);
      return r.has_value();
    });
    return id;
  }
  // Runs one write and returns its error text ("" on success, committed).
  template <class F>
  std::string attempt(F&& f) {
    // Lives outside the lambda because the lambda's own result is taken as the commit flag. A
    // failing f returns false, so its partial work is dropped and only the text survives.
    std::string text;
    write([&](LmdbWriteTxn& t) {
      auto r = f(t);
      if (!r) text = r.error().text();
      return r.has_value();
    });
    return text;
  }
  // Reads a committed counter in its own transaction. The tests expect 0 for a counter before
  // anything has been counted.
  std::uint64_t meta_u64(const std::string& key) {
    auto t = store_->read_txn();
    return *catalog::read_count(store_->meta, *t, key);
  }
  // Counts by walking the cursor to the end. On an empty database first() yields false and the
  // result is 0.
  std::size_t count_keys(const DbHandle& db) {
    auto t = store_->read_txn();
    auto c = db.cursor(*t);
    std::size_t n = 0;
    for (auto ok = c->first(); *ok; ok = c->next()) ++n;
    return n;
  }
  // Writes only the marker, for example "idx_meta:node:l:0:p:0" for the first label and the first
  // property, and builds no entries for nodes that already exist. In the tests kind 1 makes the
  // pair unique and kind 2 makes the property required. Both ids are created here if needed, so a
  // declaration may come before the first node.
  void declare(const char* label, const char* prop, char kind) {
    write([&](LmdbWriteTxn& t) {
      auto l = catalog::label_id_or_create(store_->meta, t, label);
      auto p = catalog::prop_key_id_or_create(store_->meta, t, prop);
      return store_->meta
          .put(t, "idx_meta:node:l:" + std::to_string(*l) + ":p:" + std::to_string(*p), std::string(1, kind))
          .has_value();
    });
  }
  // The same for an edge type and property. The key holds the type id after "edge:t:", and edges
  // stored earlier stay without an entry.
  void declare_edge(const char* type, const char* prop, char kind) {
    write([&](LmdbWriteTxn& t) {
      auto y = catalog::type_id_or_create(store_->meta, t, type);
      auto p = catalog::prop_key_id_or_create(store_->meta, t, prop);
      return store_->meta
          .put(t, "idx_meta:edge:t:" + std::to_string(*y) + ":p:" + std::to_string(*p), std::string(1, kind))
          .has_value();
    });
  }
};

// The repeated "A" collapses into its first position, so label ids 0 and 1 are stored once each
// and the count for A is 1, not 2.
TEST_F(NodeOpsTest, LabelsKeepInsertionOrderAndAreStoredOnce) {
  EXPECT_EQ(node({"A", "B", "A"}), 0u);
  auto rec = store_->get_node(0);
  ASSERT_TRUE(rec.has_value() && rec->has_value());
  EXPECT_EQ((*rec)->labels, (std::vector<LabelId>{0, 1}));
  EXPECT_EQ(*store_->node_labels(0), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(*store_->label_node_count("A"), 1u);
  EXPECT_EQ(*store_->nodes_with_label("A"), (std::vector<NodeId>{0}));
  EXPECT_EQ(node({}), 1u);
  // Both entries belong to node 0, one for A and one for B; the node without labels adds none.
  EXPECT_EQ(count_keys(store_->label_idx), 2u);
  // An absent node gives an empty list here, not an error.
  EXPECT_TRUE(store_->node_labels(99)->empty());
}

// The properties are passed as z, b, a and come back as a, b, z. Number kinds survive storage too:
// 2.0 stays a float and does not turn into the integer 2.
TEST_F(NodeOpsTest, PropertiesComeBackInByteOrderWithKinds) {
  node({"L"}, obj({{"z", JsonValue::from_double(2.0)}, {"b", JsonValue::from_i64(-3)}, {"a", num(1)}}));
  auto props = store_->node_properties(0);
  ASSERT_TRUE(props.has_value() && props->has_value());
  const JsonMap& m = (*props)->as_map();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m.entries()[0].first, "a");
  EXPECT_EQ(m.entries()[1].first, "b");
  EXPECT_TRUE(m.find("z")->is_float());
  EXPECT_EQ(m.find("b")->number_kind(), JsonValue::NumberKind::Signed);
  // Every non-null indexable property has an entry, even undeclared; lists do not.
  node({"L"}, obj({{"x", JsonValue::list({num(1)})}, {"n", JsonValue::null()}}));
  // The three are z, b and a of node 0. Node 1 has only a list and a null, so it adds nothing.
  EXPECT_EQ(count_keys(store_->node_prop_idx), 3u);
}

// With both endpoints absent the error names node 5, so the source is looked up before the target.
// The refused write is dropped, which leaves the edge and type counters at 0 and lets the
// self-loop below take edge id 0.
TEST_F(NodeOpsTest, EdgeCreationChecksEndpointsFirst) {
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::create_edge(*store_, t, 5, 6, "R", obj({})); }),
            "node 5 not found");
  EXPECT_EQ(meta_u64("next_edge_id"), 0u);
  EXPECT_EQ(meta_u64("next_type_id"), 0u);
  const NodeId a = node({}), b = node({});
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::create_edge(*store_, t, a, 9, "R", obj({})); }),
            "node 9 not found");
  EXPECT_EQ(edge(a, a, "R"), 0u);  // self-loop
  // A self-loop is listed once in each direction of the same node.
  EXPECT_EQ(*store_->out_adjacency(a), (std::vector<AdjEntry>{{0, a, 0}}));
  EXPECT_EQ(*store_->in_adjacency(a), (std::vector<AdjEntry>{{0, a, 0}}));
  edge(a, b, "R");
  edge(a, b, "R");
  EXPECT_EQ(store_->in_adjacency(b)->size(), 2u);
  // Parallel edges are separate edges: the self-loop plus two from a to b make 3.
  EXPECT_EQ(meta_u64("stats:t:0"), 3u);
}

// Entries of one node come back in the order of their stored bytes, neither by insertion nor by
// number. With the low byte first, type 256 starts 00 01 and type 1 starts 01 00, so 256 precedes
// 1 although it was written second.
TEST_F(NodeOpsTest, AdjacencyKeepsStoredByteOrder) {
  const NodeId a = node({}), b = node({});
  write([&](LmdbWriteTxn& t) {
    EXPECT_TRUE(node::put_adjacency(*store_, t, a, b, 1, 10, node::Direction::Outgoing).has_value());
    EXPECT_TRUE(node::put_adjacency(*store_, t, a, b, 256, 11, node::Direction::Outgoing).has_value());
    return true;
  });
  auto out = store_->out_adjacency(a);
  ASSERT_EQ(out->size(), 2u);
  EXPECT_EQ((*out)[0].rel_type, 256u);
}

TEST_F(NodeOpsTest, DeeplyNestedEdgePropertiesAreRefused) {
  const NodeId a = node({});
  JsonValue v = num(1);
  // The 1023 lists alone are not the whole depth: the map around "p" adds the last container, and
  // that total is refused by both create routines and by the edge update.
  for (int i = 0; i < 1023; ++i) v = JsonValue::list(JsonList{v});
  JsonValue deep = obj({{"p", v}});  // 1024 containers
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::create_edge(*store_, t, a, a, "R", deep); }),
            "decode: depth limit exceeded");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::create_node(*store_, t, std::vector<std::string>{}, deep);
            }),
            "decode: depth limit exceeded");
  const EdgeId e = edge(a, a, "R");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::set_edge_properties(*store_, t, e, deep); }),
            "decode: depth limit exceeded");
  auto rec = store_->get_edge(e);
  ASSERT_TRUE(rec.has_value() && rec->has_value());
  // The refused update must leave the edge with properties that can still be decoded.
  EXPECT_TRUE(props::decode((*rec)->props).has_value());
}

// Replacement is not a merge: y is gone afterwards and k goes from 2 to 3. The index must follow,
// so its two entries become one; a leftover entry for y or for the old k would raise the count.
TEST_F(NodeOpsTest, ReplacingPropertiesMovesIndexEntries) {
  node({"L"}, obj({{"y", num(1)}, {"k", num(2)}}));
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::set_node_properties(*store_, t, 0, obj({{"k", num(3)}}));
            }),
            "");
  EXPECT_EQ(*store_->node_properties(0), obj({{"k", num(3)}}));
  EXPECT_EQ(count_keys(store_->node_prop_idx), 1u);
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::set_node_properties(*store_, t, 7, obj({})); }),
            "node 7 not found");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::set_edge_properties(*store_, t, 7, obj({})); }),
            "edge 7 not found");
}

TEST_F(NodeOpsTest, EdgeWithUnnamedTypeCannotBeUpdated) {
  const NodeId a = node({});
  const EdgeId e = edge(a, a, "R");
  // Removes the name while the edge keeps its type id. The update then cannot turn the id back
  // into a name and fails, even though the new properties are empty.
  write([&](LmdbWriteTxn& t) { return store_->meta.del(t, "type:R").has_value(); });
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::set_edge_properties(*store_, t, e, obj({})); }),
            "corrupt storage: edge type name missing");
}

TEST_F(NodeOpsTest, LabelChanges) {
  node({"A", "B", "C"}, obj({{"v", num(1)}}));
  // Adding a label the node already has succeeds and must not count the node twice.
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::add_label(*store_, t, 0, "A"); }), "");
  EXPECT_EQ(*store_->label_node_count("A"), 1u);
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::add_label(*store_, t, 42, "New"); }),
            "node 42 not found");
  {
    auto t = store_->read_txn();
    EXPECT_FALSE(catalog::label_id(store_->meta, *t, "New")->has_value());
  }
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::add_label(*store_, t, 0, "D"); }), "");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::remove_label(*store_, t, 0, "B"); }), "");
  EXPECT_EQ(*store_->node_labels(0), (std::vector<std::string>{"A", "C", "D"}));
  EXPECT_EQ(*store_->label_node_count("B"), 0u);
  EXPECT_EQ(count_keys(store_->node_prop_idx), 3u);  // v under A, C and D
  // Removing an unknown label, or a label from an absent node, succeeds without effect, whereas
  // add_label reports an absent node. This write commits, so the last check shows that the lookup
  // did not create an id for "Never".
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::remove_label(*store_, t, 0, "Never"); }), "");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::remove_label(*store_, t, 99, "A"); }), "");
  auto t = store_->read_txn();
  EXPECT_FALSE(catalog::label_id(store_->meta, *t, "Never")->has_value());
}

// Node n touches all four edges: two of type R to t, one R from s, and a self-loop of type S found
// in both its lists. Deleting n therefore empties the edge tables and brings both type counts to
// 0. Label A drops from 2 to 1 because s still carries it, and B drops to 0.
TEST_F(NodeOpsTest, DeletionRemovesEveryEntry) {
  const NodeId s = node({"A"}), n = node({"A", "B"}, obj({{"p", num(1)}})), t = node({});
  edge(n, t, "R");
  edge(s, n, "R");
  edge(n, n, "S");
  edge(n, t, "R");
  // The embedding is stored directly under the node's id, and delete_node has to remove it along
  // with the graph entries.
  write([&](LmdbWriteTxn& x) { return store_->vectors.put_by_id(x, n, "abcd").has_value(); });
  EXPECT_EQ(attempt([&](LmdbWriteTxn& x) { return node::delete_node(*store_, x, n); }), "");
  EXPECT_EQ(meta_u64("stats:l:0"), 1u);
  EXPECT_EQ(meta_u64("stats:l:1"), 0u);
  EXPECT_EQ(meta_u64("stats:t:0"), 0u);
  EXPECT_EQ(meta_u64("stats:t:1"), 0u);
  EXPECT_EQ(count_keys(store_->edges), 0u);
  EXPECT_EQ(count_keys(store_->type_idx), 0u);
  EXPECT_EQ(count_keys(store_->out_adj), 0u);
  EXPECT_EQ(count_keys(store_->in_adj), 0u);
  EXPECT_EQ(count_keys(store_->node_prop_idx), 0u);
  EXPECT_TRUE(store_->all_embeddings()->empty());
  EXPECT_EQ(*store_->all_node_ids(), (std::vector<NodeId>{s, t}));
  EXPECT_EQ(attempt([&](LmdbWriteTxn& x) { return node::delete_node(*store_, x, 1234); }), "");

  const EdgeId e = edge(s, t, "R");
  std::optional<std::pair<NodeId, NodeId>> removed;
  write([&](LmdbWriteTxn& x) {
    auto r = node::delete_edge(*store_, x, e);
    // delete_edge returns the two endpoints of the edge it removed. An error is folded into
    // nullopt here, which the comparison below would then catch.
    removed = r.value_or(std::nullopt);
    return r.has_value();
  });
  EXPECT_EQ(removed, (std::pair<NodeId, NodeId>{s, t}));
  write([&](LmdbWriteTxn& x) {
    auto r = node::delete_edge(*store_, x, e);
    // Deleting the same edge again is a success with no endpoints, not an error.
    EXPECT_FALSE(r->has_value());
    return true;
  });
}

// Kind 2 asks for a value that is not null, so an explicit null counts as missing. For a unique
// pair 3.0 and 3 are the same value. The message prints the value being written, not the stored
// one: it says 3 although the index holds 3.0, and later -0.0 although it holds 0.
TEST_F(NodeOpsTest, RequiredAndUniqueConstraints) {
  declare("P", "email", 2);
  EXPECT_EQ(
      attempt([&](LmdbWriteTxn& t) {
        return node::create_node(*store_, t, std::vector<std::string>{"P"},
                                 obj({{"email", JsonValue::null()}}));
      }),
      "required constraint violation: node/edge with label/type P is missing required property 'email'");
  declare("U", "v", 1);
  node({"U"}, obj({{"v", JsonValue::from_double(3.0)}}));
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::create_node(*store_, t, std::vector<std::string>{"U"}, obj({{"v", num(3)}}));
            }),
            "unique constraint violation: node/edge with label/type U already has property 'v' with value 3");
  // Lists compare structurally: [1] and [1.0] differ.
  node({"U"}, obj({{"v", JsonValue::list({num(1)})}}));
  node({"U"}, obj({{"v", JsonValue::list({JsonValue::from_double(1.0)})}}));
  // Long strings have no index key and are compared by scanning the label.
  const std::string long_text(500, 'q');
  node({"U"}, obj({{"v", JsonValue::string(long_text)}}));
  EXPECT_NE(attempt([&](LmdbWriteTxn& t) {
              return node::create_node(*store_, t, std::vector<std::string>{"U"},
                                       obj({{"v", JsonValue::string(long_text)}}));
            }),
            "");
  // Writing a node's own value again passes.
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              // Node 0 is the one holding 3.0, since the refused P node was dropped and its id
              // used again. The only match for 3 is the node itself, so the write is not a
              // conflict.
              return node::set_node_properties(*store_, t, 0, obj({{"v", num(3)}}));
            }),
            "");
  // Large distinct integers are distinct values for a unique index.
  node({"U"}, obj({{"v", num(9223372036854775807ull)}}));
  // As doubles, 9223372036854775807 and 9223372036854775808 both become 2^63, so a comparison by
  // double alone would wrongly refuse this node.
  node({"U"}, obj({{"v", num(9223372036854775808ull)}}));
  // -0.0 and 0 are one value.
  node({"U"}, obj({{"v", num(0)}}));
  EXPECT_EQ(
      attempt([&](LmdbWriteTxn& t) {
        return node::create_node(*store_, t, std::vector<std::string>{"U"},
                                 obj({{"v", JsonValue::from_double(-0.0)}}));
      }),
      "unique constraint violation: node/edge with label/type U already has property 'v' with value -0.0");
  // Adding a label whose unique index holds the node's value elsewhere fails.
  const NodeId other = node({}, obj({{"v", num(3)}}));
  // Without a label the node could hold 3 freely. The check against node 0 comes only when U is
  // added.
  EXPECT_NE(attempt([&](LmdbWriteTxn& t) { return node::add_label(*store_, t, other, "U"); }), "");
}

// Unlike node properties, edge properties get an entry only once their type and property are
// declared. The first edge was stored before that and stays outside the index, so the counts below
// concern the later edge alone: 1 after creation, still 1 when w moves from 2 to 5, and 0 after
// deletion, although the first edge still exists.
TEST_F(NodeOpsTest, EdgeIndexesOnlyForDeclaredPairs) {
  const NodeId a = node({});
  edge(a, a, "R", obj({{"w", num(1)}}));
  EXPECT_EQ(count_keys(store_->edge_prop_idx), 0u);
  declare_edge("R", "w", 1);
  const EdgeId e = edge(a, a, "R", obj({{"w", num(2)}}));
  EXPECT_EQ(count_keys(store_->edge_prop_idx), 1u);
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::create_edge(*store_, t, a, a, "R", obj({{"w", num(2)}}));
            }),
            "unique constraint violation: node/edge with label/type R already has property 'w' with value 2");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::set_edge_properties(*store_, t, e, obj({{"w", num(5)}}));
            }),
            "");
  EXPECT_EQ(count_keys(store_->edge_prop_idx), 1u);
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::delete_edge(*store_, t, e); }), "");
  EXPECT_EQ(count_keys(store_->edge_prop_idx), 0u);
}

// M has label id 0, so the marker with property part "12a" belongs to it. Writing a node with M
// reads the label's markers and fails on the non-numeric id, even though the node has no
// properties.
TEST_F(NodeOpsTest, MalformedMarkerRefusesWrites) {
  node({"M"});
  write([&](LmdbWriteTxn& t) {
    return store_->meta.put(t, "idx_meta:node:l:0:p:12a", std::string(1, '\0')).has_value();
  });
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) {
              return node::create_node(*store_, t, std::vector<std::string>{"M"}, obj({}));
            }),
            "corrupt storage: prop key id in meta must be integer");
}

TEST_F(NodeOpsTest, CatalogEntriesAndCorruption) {
  write([&](LmdbWriteTxn& t) {
    for (const char* n : {"a", "b", "c", "age"})
      EXPECT_TRUE(catalog::prop_key_id_or_create(store_->meta, t, n).has_value());
    // Asking for a known name returns its first id, so the counter stays at 4 after four distinct
    // names.
    EXPECT_EQ(*catalog::prop_key_id_or_create(store_->meta, t, "a"), 0u);
    EXPECT_TRUE(catalog::label_id_or_create(store_->meta, t, "").has_value());
    // Taking one from a count of zero leaves zero; the counter does not wrap around to a huge
    // unsigned number.
    EXPECT_TRUE(catalog::add_label_count(store_->meta, t, 0, -1).has_value());
    return true;
  });
  auto t = store_->read_txn();
  // Ids are stored as 4 bytes, high byte first. The explicit length is needed because the literal
  // starts with zero bytes and would otherwise end up as an empty string.
  EXPECT_EQ(**store_->meta.get(*t, "prop_key:age"), std::string("\0\0\0\3", 4));
  EXPECT_EQ(**store_->meta.get(*t, "prop_key_name:3"), "age");
  EXPECT_EQ(meta_u64("next_prop_key_id"), 4u);
  EXPECT_EQ(meta_u64("stats:l:0"), 0u);
  EXPECT_EQ(**catalog::name_for_id(store_->meta, *t, "label:", 0), "");
  EXPECT_FALSE(catalog::name_for_id(store_->meta, *t, "type:", 0)->has_value());
  t->abort();
  // Three kinds of damage: a label id of 3 bytes, a counter of 7 bytes, and a name that is not
  // UTF-8, as the byte ff cannot occur in it.
  write([&](LmdbWriteTxn& x) {
    EXPECT_TRUE(store_->meta.put(x, "label:Bad", "abc").has_value());
    EXPECT_TRUE(store_->meta.put(x, "next_node_id", "1234567").has_value());
    EXPECT_TRUE(store_->meta.put(x, "prop_key_name:9", "\xff").has_value());
    return true;
  });
  // The node counter is damaged as well, yet the label error is reported, so labels are resolved
  // before a node id is taken. The next attempt has no labels and so reaches the counter.
  EXPECT_EQ(attempt([&](LmdbWriteTxn& x) {
              return node::create_node(*store_, x, std::vector<std::string>{"Bad"}, obj({}));
            }),
            "corrupt storage: label id must be 4 bytes");
  EXPECT_EQ(attempt([&](LmdbWriteTxn& x) {
              return node::create_node(*store_, x, std::vector<std::string>{}, obj({}));
            }),
            "corrupt storage: counter must be 8 bytes");
  auto r = store_->read_txn();
  EXPECT_EQ(catalog::prop_key_name(store_->meta, *r, 9).error().text(),
            "corrupt storage: invalid prop key name utf8");
}

// A name read inside an uncommitted write must not enter the shared cache. Here id 0 belongs to
// "Tmp" only until the abort and then goes to "Real"; a cached "Tmp" would be returned for the
// wrong label.
TEST_F(NodeOpsTest, NameCacheIsFilledOnlyFromCommittedReads) {
  write([&](LmdbWriteTxn& t) {
    auto id = catalog::label_id_or_create(store_->meta, t, "Tmp");
    EXPECT_EQ(**catalog::label_name(*store_, t, *id), "Tmp");  // visible inside its own write
    return false;                                              // abort: id 0 is handed out again
  });
  EXPECT_FALSE(store_->label_name(0)->has_value());
  node({"Real"});
  EXPECT_EQ(**store_->label_name(0), "Real");
}

// One committed read that misses a name learns every name of its kind, so
// naming the labels of many nodes costs one pass over the names, not one per
// node; the first name of an id in key order holds, as a lookup of that id
// alone gives it.
TEST_F(NodeOpsTest, OneReadPassNamesEveryLabelAndType) {
  // Ids follow creation, not the alphabet: B, A, C and D get 0 to 3, and the types S and R get 0
  // and 1.
  for (const char* l : {"B", "A", "C"}) node({l});
  const NodeId a = node({"D"});
  for (const char* t : {"S", "R"}) edge(a, a, t);
  write([&](LmdbWriteTxn& t) {  // a second name for label id 0 ("B"), first in key order
    std::string id;
    append_be32(id, 0);
    // "label:0dup" sorts before "label:B" because the character 0 has a smaller byte than B, so id
    // 0 now answers to "0dup".
    return store_->meta.put(t, "label:0dup", id).has_value();
  });
  const NameCache& names = store_->names();
  using Kind = NameCache::Kind;
  {
    auto t = store_->read_txn();
    // Only id 2 is asked for. That labels 0, 1 and 3 are found below shows that the pass kept the
    // names it met on the way.
    const LabelId wanted[] = {2};
    EXPECT_EQ(*catalog::label_names(*store_, *t, wanted), std::vector<std::optional<std::string>>{"C"});
    EXPECT_EQ(**catalog::type_name(*store_, *t, 1), "R");
  }
  EXPECT_EQ(names.find(Kind::Label, 0).value_or("-"), "0dup");
  EXPECT_EQ(names.find(Kind::Label, 1).value_or("-"), "A");
  EXPECT_EQ(names.find(Kind::Label, 3).value_or("-"), "D");
  EXPECT_EQ(names.find(Kind::Type, 0).value_or("-"), "S");
  EXPECT_EQ(names.find(Kind::Label, 4).value_or("-"), "-");
  auto t = store_->read_txn();
  EXPECT_EQ(**catalog::name_for_id(store_->meta, *t, "label:", 0), "0dup");
  EXPECT_EQ(*store_->node_labels(0), std::vector<std::string>{"0dup"});
}

TEST_F(NodeOpsTest, EmbeddingsComeBackByAscendingId) {
  write([&](LmdbWriteTxn& t) {
    // Written out of order to show that reading sorts by id. The value repeats the id's digit
    // eight times, which works only for ids below 10.
    for (NodeId id : {5, 2, 9})
      EXPECT_TRUE(store_->vectors.put_by_id(t, id, std::string(8, char('0' + id))).has_value());
    return true;
  });
  auto all = store_->all_embeddings();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].first, 2u);
  EXPECT_EQ((*all)[2].second, std::string(8, '9'));
}

// The index is built by hand after the node exists: a marker, one document entry and the two
// totals. Deleting the node must then remove the entry and take its share off both totals, N from
// 1 to 0 and sum_dl from 2 to 0.
TEST_F(NodeOpsTest, FullTextMarkersAndDocumentRemoval) {
  const NodeId n = node({"Doc"}, obj({{"body", JsonValue::string("hello world")}}));
  write([&](LmdbWriteTxn& t) {
    auto p = catalog::prop_key_id(store_->meta, t, "body");
    const std::string suffix = "node:l:0:p:" + std::to_string(**p);
    EXPECT_TRUE(store_->meta.put(t, "fts_meta:" + suffix, std::string(1, '\x02')).has_value());
    // A malformed property id in a full-text marker is passed over, whereas the same fault in an
    // idx_meta marker refuses the write.
    EXPECT_TRUE(store_->meta.put(t, "fts_meta:node:l:0:p:x1", std::string(1, '\x09')).has_value());
    // The key is exactly 16 bytes: label id (4), property id (4) and node id (8), high byte first.
    // Its value 2 is the document's length in words, the same amount that sum_dl holds.
    std::string doc;
    append_be32(doc, 0);
    append_be32(doc, **p);
    append_be64(doc, n);
    EXPECT_TRUE(store_->fts_docs.put_key16_u32(t, doc, 2).has_value());
    EXPECT_TRUE(store_->meta.put(t, "fts_stats:" + suffix + ":N", be64(1)).has_value());
    EXPECT_TRUE(store_->meta.put(t, "fts_stats:" + suffix + ":sum_dl", be64(2)).has_value());
    return true;
  });
  {
    auto t = store_->read_txn();
    auto ids = fts_mod::indexed_properties(*store_, *t, 0);
    ASSERT_EQ(ids->size(), 1u);  // the non-decimal marker is skipped
    EXPECT_EQ(*fts_mod::index_language(*store_, *t, 0, ids->front()), 2u);
    // A property without a marker reports language 1.
    EXPECT_EQ(*fts_mod::index_language(*store_, *t, 0, 12345), 1u);
  }
  EXPECT_EQ(attempt([&](LmdbWriteTxn& t) { return node::delete_node(*store_, t, n); }), "");
  EXPECT_EQ(count_keys(store_->fts_docs), 0u);
  auto t = store_->read_txn();
  auto p = catalog::prop_key_id(store_->meta, *t, "body");
  const std::string suffix = "node:l:0:p:" + std::to_string(**p);
  EXPECT_EQ(*catalog::read_count(store_->meta, *t, "fts_stats:" + suffix + ":N"), 0u);
  EXPECT_EQ(*catalog::read_count(store_->meta, *t, "fts_stats:" + suffix + ":sum_dl"), 0u);
}

}  // namespace
}  // namespace kavrodb::store
