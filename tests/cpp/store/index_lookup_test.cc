/*
 * Tests value lookups, range lookups and index declarations on a temporary store. Nodes are added
 * one per write transaction and then looked up through the store, while declarations and drops go
 * through run, which turns the outcome into text. The lookup tests declare no index first: node
 * properties can be found without one. Declarations add checks of existing data and, for edges,
 * the entries themselves are counted before and after a drop.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "store/catalog.h"
#include "store/index_definitions.h"
#include "store/index_key.h"
#include "store/node.h"
#include "../temp_db.h"

namespace kavrodb::store {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;

JsonValue one(const char* k, JsonValue v) {
  return JsonValue::map(JsonMap::from_entries({{k, std::move(v)}}));
}

class IndexLookupTest : public testing::TempStore {
 protected:
  NodeId add(const char* label, JsonValue props) {
    NodeId id = 0;
    write([&](LmdbWriteTxn& t) {
      auto r = node::create_node(*store_, t, std::vector<std::string>{label}, props);
      id = r.value_or(0);
      return r.has_value();
    });
    return id;
  }
  // Takes the operation as a function pointer, so creating and dropping, for nodes and edges,
  // share one path. An empty string means success; on an error the callback returns false and the
  // text is handed back.
  std::string run(std::expected<void, GraphError> (*op)(const GraphStore&, LmdbWriteTxn&, std::string_view,
                                                         std::string_view, index::IndexKind),
                  const char* scope, const char* prop, index::IndexKind kind) {
    std::string text;
    write([&](LmdbWriteTxn& t) {
      auto r = op(*store_, t, scope, prop, kind);
      if (!r) text = r.error().text();
      return r.has_value();
    });
    return text;
  }
  std::size_t count(const DbHandle& db) {
    // The transaction is declared before the cursor, so it is destroyed after it. It starts after
    // the earlier writes have ended and therefore sees them.
    auto t = store_->read_txn();
    auto c = db.cursor(*t);
    std::size_t n = 0;
    for (auto ok = c->first(); *ok; ok = c->next()) ++n;
    return n;
  }
  // With both bounds open the walk also covers null entries, which a bound of another class would
  // leave out.
  std::size_t range_count() {
    return store_->find_nodes_in_range("N", "p", std::nullopt, std::nullopt)->size();
  }
  // Results are compared as vectors, so the tests fix the order of the ids as well as their
  // presence.
  std::vector<NodeId> range(std::optional<IndexBound> lo, std::optional<IndexBound> hi) {
    return *store_->find_nodes_in_range("L", "v", lo, hi);
  }
};

TEST_F(IndexLookupTest, EqualitySeeks) {
  const NodeId a = add("L", one("v", JsonValue::from_u64(3)));
  const NodeId b = add("L", one("v", JsonValue::from_double(3.0)));
  add("L", one("v", JsonValue::from_u64(4)));
  const NodeId z = add("L", one("v", JsonValue::from_u64(0)));
  // Longer than the 480 bytes of text a key can hold, yet an equality lookup must still find the
  // node.
  const std::string long_text(500, 'x');
  const NodeId s = add("L", one("v", JsonValue::string(long_text)));
  // 3 and 3.0 share one key, so both nodes match and come in id order.
  EXPECT_EQ(*store_->find_nodes_by_value("L", "v", IndexValue::integer(3)), (std::vector<NodeId>{a, b}));
  EXPECT_EQ(*store_->find_nodes_by_value("L", "v", IndexValue::real(-0.0)), (std::vector<NodeId>{z}));
  // NaN has no key; the lookup gives an empty result, not an error. Unknown labels and properties
  // below do the same.
  EXPECT_TRUE(store_->find_nodes_by_value("L", "v", IndexValue::real(std::nan("")))->empty());
  EXPECT_EQ(*store_->find_nodes_by_value("L", "v", IndexValue::str(long_text)), (std::vector<NodeId>{s}));
  EXPECT_TRUE(store_->find_nodes_by_value("Nope", "v", IndexValue::integer(3))->empty());
  EXPECT_TRUE(store_->find_nodes_by_value("L", "nope", IndexValue::integer(3))->empty());
  EXPECT_TRUE(*store_->node_index_has_entries("L", "v"));
  EXPECT_FALSE(*store_->node_index_has_entries("L", "w"));
}

TEST_F(IndexLookupTest, Ranges) {
  const NodeId f = add("L", one("v", JsonValue::boolean(false)));
  const NodeId t = add("L", one("v", JsonValue::boolean(true)));
  const NodeId n2 = add("L", one("v", JsonValue::from_u64(2)));
  const NodeId n1 = add("L", one("v", JsonValue::from_double(1.0)));
  const NodeId n5 = add("L", one("v", JsonValue::from_u64(5)));
  const NodeId sb = add("L", one("v", JsonValue::string("b")));
  const NodeId sba = add("L", one("v", JsonValue::string("ba")));
  const NodeId sc = add("L", one("v", JsonValue::string("c")));
  const NodeId slong = add("L", one("v", JsonValue::string("d" + std::string(600, 'x'))));
  using B = IndexBound;
  // A single bound keeps the range within its own class, so no strings follow the numbers. Order
  // is by value: n1 holds 1.0 and comes before n2, although it was added later.
  EXPECT_EQ(range(B{IndexValue::integer(1), true}, std::nullopt), (std::vector<NodeId>{n1, n2, n5}));
  EXPECT_EQ(range(B{IndexValue::boolean(false), true}, B{IndexValue::boolean(true), true}),
            (std::vector<NodeId>{f, t}));
  // slong holds 601 bytes and has no key, but a string range still returns it, after the indexed
  // strings. The range without bounds further down leaves it out.
  EXPECT_EQ(range(B{IndexValue::str("b"), false}, std::nullopt), (std::vector<NodeId>{sba, sc, slong}));
  // Bounds of two classes match nothing, and neither does the next range, which excludes 5 below
  // and includes it above.
  EXPECT_TRUE(range(B{IndexValue::str("a"), true}, B{IndexValue::integer(9), true}).empty());
  EXPECT_TRUE(range(B{IndexValue::integer(5), false}, B{IndexValue::integer(5), true}).empty());
  EXPECT_TRUE(range(B{IndexValue::real(std::nan("")), true}, std::nullopt).empty());
  EXPECT_EQ(range(std::nullopt, B{IndexValue::real(INFINITY), false}), (std::vector<NodeId>{n1, n2, n5}));
  EXPECT_EQ(range(std::nullopt, std::nullopt), (std::vector<NodeId>{f, t, n1, n2, n5, sb, sba, sc}));
  // The walk starts at the lower bound, or at the bound's class, and stops
  // past the upper bound.
  EXPECT_EQ(range(B{IndexValue::integer(2), true}, B{IndexValue::real(5.0), false}),
            (std::vector<NodeId>{n2}));
  EXPECT_EQ(range(std::nullopt, B{IndexValue::integer(2), false}), (std::vector<NodeId>{n1}));
  EXPECT_EQ(range(std::nullopt, B{IndexValue::boolean(false), true}), (std::vector<NodeId>{f}));
  // Nothing in the boolean class lies above true, and the walk must not run on into the numbers.
  EXPECT_EQ(range(B{IndexValue::boolean(true), false}, std::nullopt), (std::vector<NodeId>{}));
  EXPECT_EQ(range(B{IndexValue::integer(5), true}, std::nullopt), (std::vector<NodeId>{n5}));
}

TEST_F(IndexLookupTest, ConstraintCreationChecksExistingData) {
  add("P", one("e", JsonValue::string("x")));
  add("P", one("e", JsonValue::string("x")));
  EXPECT_EQ(
      run(index::create_node_index, "P", "e", index::IndexKind::Unique),
      "unique constraint violation: node/edge with label/type P already has property 'e' with value \"x\"");
  // The refused creation must leave no declaration behind.
  EXPECT_TRUE(store_->list_node_indexes()->empty());
  // The numbers 3 and 3.0 would clash, but lists have no index key, and these two pass a unique
  // declaration. So does the node without the property.
  add("Q", one("e", JsonValue::list({JsonValue::from_u64(3)})));
  add("Q", one("e", JsonValue::list({JsonValue::from_double(3.0)})));
  add("Q", JsonValue::map({}));
  EXPECT_EQ(run(index::create_node_index, "Q", "e", index::IndexKind::Unique), "");
  // One declaration per pair: another kind is refused before any check.
  EXPECT_EQ(
      run(index::create_node_index, "Q", "e", index::IndexKind::Required),
      "invalid argument: Q.e already has a unique constraint; drop it before creating a required constraint");
  EXPECT_EQ(*store_->list_node_indexes(), (std::vector<IndexListing>{{"Q", "e", 1}}));
  add("R", JsonValue::map({}));
  EXPECT_EQ(run(index::create_node_index, "R", "e", index::IndexKind::Required),
            "required constraint violation: node/edge with label/type R is missing required property 'e'");
  // Declaring on a label without nodes creates the names; dropping restores.
  EXPECT_EQ(run(index::create_node_index, "Empty", "p", index::IndexKind::Required), "");
  // A label without nodes has nothing that could lack the property, so the required declaration
  // succeeds.
  EXPECT_EQ(store_->list_node_indexes()->size(), 2u);
  EXPECT_EQ(run(index::drop_node_index, "Empty", "p", index::IndexKind::Unique), "");  // other kind: nothing
  EXPECT_EQ(store_->list_node_indexes()->size(), 2u);
  EXPECT_EQ(run(index::drop_node_index, "Empty", "p", index::IndexKind::Required), "");
  // Dropping with names the store has never seen is a success that changes nothing.
  EXPECT_EQ(run(index::drop_node_index, "Unknown", "q", index::IndexKind::Unique), "");
  EXPECT_EQ(*store_->list_node_indexes(), (std::vector<IndexListing>{{"Q", "e", 1}}));
}

TEST_F(IndexLookupTest, DropKeepsNonNullNodeEntries) {
  add("N", one("p", JsonValue::null()));
  add("N", one("p", JsonValue::from_u64(7)));
  EXPECT_EQ(run(index::create_node_index, "N", "p", index::IndexKind::Unique), "");
  EXPECT_EQ(range_count(), 2u);  // the null entry from the backfill and 7
  EXPECT_EQ(run(index::drop_node_index, "N", "p", index::IndexKind::Unique), "");
  // The drop removes the null entry and keeps the one for 7, so the value can still be looked up
  // without a declaration.
  EXPECT_EQ(range_count(), 1u);
}

TEST_F(IndexLookupTest, EdgeIndexesAreBackfilledAndDropped) {
  const NodeId a = add("N", JsonValue::map({}));
  write([&](LmdbWriteTxn& t) {
    // Two self-loops on one node are enough, because entries are counted per edge.
    for (std::uint64_t w : {1, 2})
      EXPECT_TRUE(node::create_edge(*store_, t, a, a, "R", one("w", JsonValue::from_u64(w))).has_value());
    return true;
  });
  EXPECT_EQ(run(index::create_edge_index, "R", "w", index::IndexKind::Plain), "");
  EXPECT_EQ(*store_->list_edge_indexes(), (std::vector<IndexListing>{{"R", "w", 0}}));
  EXPECT_EQ(count(store_->edge_prop_idx), 2u);
  EXPECT_EQ(run(index::drop_edge_index, "R", "w", index::IndexKind::Plain), "");
  // Unlike the node index above, dropping an edge index leaves no entries, not even for non-null
  // values.
  EXPECT_EQ(count(store_->edge_prop_idx), 0u);
}

}  // namespace
}  // namespace kavrodb::store
