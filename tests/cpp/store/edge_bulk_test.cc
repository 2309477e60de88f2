// node::create_edges against create_edge called once per edge: two stores
// given the same history must end byte for byte alike, and fail alike.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/catalog.h"
#include "store/node.h"
#include "../temp_db.h"
#include "two_stores.h"

namespace kavrodb::store {
namespace {

using value::JsonMap;
using value::JsonValue;

JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }
JsonValue num(std::uint64_t v) { return JsonValue::from_u64(v); }

struct Item {
  NodeId src, dst;
  std::string type;
  JsonValue props;
};

using testing_side::Dump;
using testing_side::Side;

// Both sides get `setup`, then side one creates `items` one by one and side
// two in one create_edges call; returns the two error texts.
std::pair<std::string, std::string> run_both(Side& one, Side& two, const std::function<void(Side&)>& setup,
                                             const std::vector<Item>& items,
                                             std::vector<EdgeId>* ids = nullptr) {
  setup(one);
  setup(two);
  const std::string e1 = one.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    for (const Item& i : items)
      if (auto r = node::create_edge(one.store(), t, i.src, i.dst, i.type, i.props); !r)
        return std::unexpected(r.error());
    return {};
  });
  const std::string e2 = two.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    std::vector<node::NewEdge> edges;
    for (const Item& i : items) edges.push_back({i.src, i.dst, i.type, &i.props});
    auto r = node::create_edges(two.store(), t, edges);
    if (!r) return std::unexpected(r.error());
    if (ids) *ids = *r;
    return {};
  });
  return {e1, e2};
}

void nodes(Side& s, int n) {
  s.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    for (int i = 0; i < n; ++i)
      if (auto r = node::create_node(s.store(), t, std::vector<std::string>{"N"}, obj({})); !r)
        return std::unexpected(r.error());
    return {};
  });
}

// Existing edges of three types under the same nodes, a declared unique
// index on R.w, then a batch mixing types (an older lower one, a new one),
// self-loops, parallel edges and nodes with and without earlier entries.
TEST(EdgeBulkTest, StoresWhatOneByOneCreationStores) {
  const auto setup = [](Side& s) {
    nodes(s, 40);
    s.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
      for (std::uint64_t i = 0; i < 30; ++i)
        if (auto r =
                node::create_edge(s.store(), t, i, (i * 7) % 40, i % 3 ? "A" : "Z", obj({{"k", num(i)}}));
            !r)
          return std::unexpected(r.error());
      auto y = catalog::type_id_or_create(s.store().meta, t, "R");
      auto p = catalog::prop_key_id_or_create(s.store().meta, t, "w");
      return s.store().meta.put(t, "idx_meta:edge:t:" + std::to_string(*y) + ":p:" + std::to_string(*p),
                                std::string(1, 1));
    });
  };
  std::vector<Item> items;
  for (std::uint64_t i = 0; i < 300; ++i) {
    const std::string type = i % 4 == 0 ? "A" : i % 4 == 1 ? "R" : i % 4 == 2 ? "New" : "Z";
    JsonValue props = type == "R" ? obj({{"w", num(i)}}) : i % 5 ? obj({{"since", num(i)}}) : obj({});
    items.push_back({(i * 13) % 40, i % 6 == 0 ? (i * 13) % 40 : (i * 29 + 3) % 40, type, std::move(props)});
  }
  items.push_back(items[2]);  // a parallel edge
  items.back().props = obj({});
  Side one("bulk-one"), two("bulk-two");
  std::vector<EdgeId> ids;
  EXPECT_EQ(run_both(one, two, setup, items, &ids), std::pair(std::string(), std::string()));
  ASSERT_EQ(ids.size(), items.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], 30 + i);
  EXPECT_EQ(one.dump(), two.dump());
}

// The first failing edge decides the error, whatever fails later; the
// source is named before the target.
TEST(EdgeBulkTest, FailsWithTheErrorOfTheFirstFailingEdge) {
  const auto setup = [](Side& s) {
    nodes(s, 3);
    s.write([&](LmdbWriteTxn& t) {
      auto y = catalog::type_id_or_create(s.store().meta, t, "R");
      auto p = catalog::prop_key_id_or_create(s.store().meta, t, "w");
      return s.store().meta.put(t, "idx_meta:edge:t:" + std::to_string(*y) + ":p:" + std::to_string(*p),
                                std::string(1, 1));
    });
  };
  const JsonValue none = obj({});
  const JsonValue w1 = obj({{"w", num(1)}});
  const struct {
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {{{0, 1, "T", none}, {7, 9, "T", none}}, "node 7 not found"},
      {{{0, 1, "T", none}, {1, 9, "T", none}, {8, 1, "T", none}}, "node 9 not found"},
      {{{2, 2, "T", none}, {0, 1, "T", none}, {1, 1, "T", none}, {9, 9, "T", none}, {9, 0, "T", none}},
       "node 9 not found"},
      {{{0, 1, "R", w1}, {1, 2, "R", w1}, {5, 1, "T", none}},
       "unique constraint violation: node/edge with label/type R "
       "already has property 'w' with value 1"},
  };
  for (const auto& c : cases) {
    Side one("bulk-one"), two("bulk-two");
    EXPECT_EQ(run_both(one, two, setup, c.items), std::pair(c.error, c.error));
    EXPECT_EQ(one.dump(), two.dump());  // nothing of the failed call committed
  }
}

}  // namespace
}  // namespace kavrodb::store
