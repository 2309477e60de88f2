// The node loader and the cached property replacement against the plain
// routines (create_node, set_node_properties without a cache): two stores
// given the same history must end byte for byte alike, and fail alike.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/bulk_load.h"
#include "store/fts_index.h"
#include "store/index_definitions.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "../temp_db.h"
#include "two_stores.h"

namespace kavrodb::store {
namespace {

using value::JsonMap;
using value::JsonValue;

JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }
JsonValue num(std::uint64_t v) { return JsonValue::from_u64(v); }
JsonValue text(std::string s) { return JsonValue::string(std::move(s)); }

using testing_side::Dump;
using testing_side::Side;

struct Item {
  std::vector<std::string> labels;
  JsonValue props;
};

// Labels: U with a unique index on k, D with a text index on body, P without
// any index; a few nodes exist before.
void schema(Side& s) {
  s.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    for (std::uint64_t i = 0; i < 3; ++i)
      if (auto r =
              node::create_node(s.store(), t, std::vector<std::string>{"U", "P"}, obj({{"k", num(100 + i)}}));
          !r)
        return std::unexpected(r.error());
    if (auto r = index::create_node_index(s.store(), t, "U", "k", index::IndexKind::Unique); !r) return r;
    return fts_mod::create_text_index(s.store(), t, "D", "body",
                                      fts_mod::Language{fts_mod::Language::English});
  });
}

// Side one creates `items` one by one with create_node, side two through one
// NodeLoader; both after `schema`. Returns the two error texts.
std::pair<std::string, std::string> load_both(Side& one, Side& two, const std::vector<Item>& items) {
  schema(one);
  schema(two);
  const std::string e1 = one.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    for (const Item& i : items)
      if (auto r = node::create_node(one.store(), t, i.labels, i.props); !r)
        return std::unexpected(r.error());
    return {};
  });
  const std::string e2 = two.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
    index::UpkeepCache cache;
    node::NodeLoader loader;
    for (std::size_t n = 0; n < items.size(); ++n) {
      auto r = loader.add(two.store(), t, cache, items[n].labels, items[n].props);
      if (!r) return std::unexpected(r.error());
      EXPECT_EQ(*r, 3 + n);
    }
    return loader.finish(two.store(), t);
  });
  return {e1, e2};
}

std::vector<Item> mixed_items(std::size_t n) {
  std::vector<Item> items;
  for (std::uint64_t i = 0; i < n; ++i) {
    switch (i % 5) {
      case 0: items.push_back({{"P"}, obj({{"name", text("p" + std::to_string(i))}, {"v", num(i)}})}); break;
      case 1: items.push_back({{"U", "P", "U"}, obj({{"k", num(1000 + i)}, {"v", JsonValue()}})}); break;
      case 2:
        items.push_back({{"D"}, obj({{"body", text("the quick fox " + std::to_string(i))}, {"v", num(i)}})});
        break;
      case 3: items.push_back({{}, obj({{"v", num(i)}})}); break;
      default: items.push_back({{"Q", "P"}, obj({{"list", JsonValue::list({num(i), text("x")})}})});
    }
  }
  return items;
}

TEST(NodeBulkTest, LoaderStoresWhatOneByOneCreationStores) {
  Side one("nbulk-one"), two("nbulk-two");
  EXPECT_EQ(load_both(one, two, mixed_items(400)), std::pair(std::string(), std::string()));
  EXPECT_EQ(one.dump(), two.dump());
}

TEST(NodeBulkTest, LoaderFailsWithTheErrorOfTheFirstFailingNode) {
  const std::string unique =
      "unique constraint violation: node/edge with label/type U already has property 'k' with "
      "value 101";
  const struct {
    std::vector<Item> items;
    std::string error;
  } cases[] = {
      {{{{"P"}, obj({{"k", num(101)}})}, {{"U"}, obj({{"k", num(101)}})}, {{"P"}, obj({})}}, unique},
      {{{{"U"}, obj({{"k", num(7)}})}, {{"P", "U"}, obj({{"k", num(7)}})}},
       "unique constraint violation: node/edge with label/type U already has property 'k' with value 7"},
  };
  for (const auto& c : cases) {
    Side one("nbulk-one"), two("nbulk-two");
    EXPECT_EQ(load_both(one, two, c.items), std::pair(c.error, c.error));
    EXPECT_EQ(one.dump(), two.dump());  // nothing of the failed load committed
  }
}

// Rewrites of every kind (a value changed, a property removed or set to
// null, one added, the map unchanged, a list, a text-indexed body) in one
// transaction, some nodes twice: the cache path leaves what the plain path
// leaves.
TEST(NodeBulkTest, CachedReplacementStoresWhatThePlainOneStores) {
  Side one("nset-one"), two("nset-two");
  const std::vector<Item> items = mixed_items(60);
  EXPECT_EQ(load_both(one, two, items), std::pair(std::string(), std::string()));
  std::vector<std::pair<NodeId, JsonValue>> changes;
  for (std::uint64_t n = 0; n < 63; ++n) {
    switch (n % 6) {
      case 0: changes.emplace_back(n, obj({{"k", num(5000 + n)}, {"v", num(n)}})); break;
      case 1: changes.emplace_back(n, obj({})); break;
      case 2: changes.emplace_back(n, obj({{"body", text("a slow dog")}, {"v", JsonValue()}})); break;
      case 3: changes.emplace_back(n, obj({{"v", num(n)}, {"w", JsonValue::list({num(1)})}})); break;
      case 4: changes.emplace_back(n, n < 3 ? obj({{"k", num(100 + n)}}) : items[n - 3].props); break;
      default: changes.emplace_back(n, obj({{"name", text("renamed")}, {"v", num(n + 1)}}));
    }
  }
  changes.emplace_back(5, obj({{"name", text("again")}}));
  const auto apply = [&](Side& s, bool cached) {
    return s.write([&](LmdbWriteTxn& t) -> std::expected<void, GraphError> {
      index::UpkeepCache cache;
      for (const auto& [id, props] : changes)
        if (auto r = node::set_node_properties(s.store(), t, id, props, cached ? &cache : nullptr); !r)
          return r;
      return {};
    });
  };
  EXPECT_EQ(apply(one, false), "");
  EXPECT_EQ(apply(two, true), "");
  EXPECT_EQ(one.dump(), two.dump());
  // A replacement that breaks the unique index fails alike and keeps nothing.
  changes = {{4, obj({{"k", num(55)}})}, {1, obj({{"k", num(55)}})}};
  EXPECT_EQ(apply(one, false), apply(two, true));
  EXPECT_EQ(one.dump(), two.dump());
}

}  // namespace
}  // namespace kavrodb::store
