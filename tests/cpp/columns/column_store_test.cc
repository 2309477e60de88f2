#include "columns/column_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kavrodb::columns {
namespace {

using store::GraphError;
using value::JsonMap;
using value::JsonValue;
using Kind = PropertyColumn::Kind;
using Cell = std::optional<JsonValue>;

JsonValue I(std::int64_t v) { return JsonValue::from_i64(v); }
JsonValue F(double v) { return JsonValue::from_double(v); }
JsonValue S(const char* s) { return JsonValue::string(s); }
JsonValue obj(std::vector<JsonMap::Entry> e) { return JsonValue::map(JsonMap::from_entries(std::move(e))); }

// The cell of (id, name): none for a null cell or a missing column.
Cell cell(const ColumnStore& s, std::uint64_t id, std::string_view name) {
  auto row = s.row_of(id);
  EXPECT_TRUE(row.has_value()) << "id " << id;
  const PropertyColumn* c = s.column(name);
  if (!row || !c) return std::nullopt;
  return c->get(*row);
}

void expect_consistent(const ColumnStore& s) {
  for (std::size_t r = 0; r < s.ids().size(); ++r) EXPECT_EQ(s.row_of(s.ids()[r]), r);
  for (const auto& [name, col] : s.columns()) EXPECT_EQ(col.size(), s.size()) << name;
  const auto& ids = s.ids();
  const bool ascending = std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end();
  EXPECT_EQ(s.ids_ascending(), ascending);
}

TEST(ColumnStoreBuild, RowsColumnsAndNonObjects) {
  EntityProps es;
  es.emplace_back(5, obj({{"age", I(30)}, {"name", S("ann")}, {"gone", JsonValue()}}));
  es.emplace_back(9, JsonValue::list({I(1)}));  // not an object: a row of null cells
  es.emplace_back(12, obj({{"age", F(1.5)}}));
  es.emplace_back(14, obj({}));
  ColumnStore s = ColumnStore::build(std::move(es));
  expect_consistent(s);
  EXPECT_EQ(s.ids(), (std::vector<std::uint64_t>{5, 9, 12, 14}));
  EXPECT_EQ(s.row_of(9), 1u);
  EXPECT_EQ(s.row_of(12), 2u);
  EXPECT_FALSE(s.row_of(6).has_value());
  EXPECT_EQ(s.columns().size(), 3u);
  EXPECT_EQ(s.column("age")->kind(), Kind::Mixed);
  EXPECT_EQ(s.column("name")->kind(), Kind::Text);
  ASSERT_NE(s.column("gone"), nullptr);  // a name met only with null still has a column
  EXPECT_EQ(s.column("gone")->kind(), Kind::Mixed);
  EXPECT_EQ(cell(s, 12, "age"), F(1.5));
  EXPECT_EQ(cell(s, 9, "name"), std::nullopt);
  EXPECT_EQ(cell(s, 5, "gone"), std::nullopt);
  EXPECT_TRUE(s.histograms().empty());
}

// Whether the rows hold ascending ids: a changed old id keeps it, a new id
// below the last one ends it for good.
TEST(ColumnStoreBuild, RowsInAscendingIdOrder) {
  EntityProps es;
  for (std::uint64_t id : {2, 3, 4, 8}) es.emplace_back(id, obj({{"n", I(1)}}));
  ColumnStore s = ColumnStore::build(std::move(es));
  EXPECT_TRUE(s.ids_ascending());
  s.apply(3, obj({}));
  s.apply(9, obj({{"n", I(2)}}));
  EXPECT_TRUE(s.ids_ascending());
  s.apply(5, obj({{"n", I(3)}}));
  EXPECT_FALSE(s.ids_ascending());
  s.apply(10, obj({}));
  EXPECT_FALSE(s.ids_ascending());
  expect_consistent(s);
  EntityProps unordered;
  unordered.emplace_back(4, obj({}));
  unordered.emplace_back(1, obj({}));
  EXPECT_FALSE(ColumnStore::build(std::move(unordered)).ids_ascending());
}

// Ids far apart (beyond any dense range) and near ones mixed, in a build and
// in later refreshes, each keep their own row.
TEST(ColumnStoreBuild, SparseAndDenseIdsKeepTheirRows) {
  constexpr std::uint64_t kFar = std::uint64_t{1} << 40;
  EntityProps es;
  es.emplace_back(kFar, obj({{"n", I(1)}}));
  es.emplace_back(3, obj({{"n", I(2)}}));
  es.emplace_back(UINT64_MAX, obj({{"n", I(3)}}));
  ColumnStore s = ColumnStore::build(std::move(es));
  expect_consistent(s);
  EXPECT_EQ(cell(s, kFar, "n"), I(1));
  EXPECT_EQ(cell(s, 3, "n"), I(2));
  EXPECT_EQ(cell(s, UINT64_MAX, "n"), I(3));
  EXPECT_FALSE(s.row_of(4).has_value());
  EXPECT_FALSE(s.row_of(kFar + 1).has_value());
  // Many near ids added one by one, then a far one and a repeat of an old one.
  for (std::uint64_t id = 5000; id > 0; --id) s.apply(id, obj({{"n", I(static_cast<std::int64_t>(id))}}));
  s.apply(kFar * 2, obj({{"n", I(-1)}}));
  s.apply(kFar, obj({{"n", I(-2)}}));
  expect_consistent(s);
  EXPECT_EQ(s.size(), 5003u);
  EXPECT_EQ(cell(s, 3, "n"), I(3));
  EXPECT_EQ(cell(s, 4999, "n"), I(4999));
  EXPECT_EQ(cell(s, kFar, "n"), I(-2));
  EXPECT_EQ(cell(s, kFar * 2, "n"), I(-1));
  EXPECT_FALSE(s.row_of(0).has_value());
  EXPECT_FALSE(s.row_of(5001).has_value());
}

TEST(ColumnStoreBuild, EmptyAndOnlyProperty) {
  ColumnStore empty = ColumnStore::build({});
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.columns().empty());

  EntityProps es;
  es.emplace_back(1, obj({{"name", S("a")}}));
  es.emplace_back(2, obj({{"agee", I(1)}, {"name", S("b")}}));
  ColumnStore none = ColumnStore::build(es, "age");
  EXPECT_EQ(none.size(), 2u);
  EXPECT_TRUE(none.columns().empty());
  ColumnStore one = ColumnStore::build(es, "name");
  EXPECT_EQ(one.columns().size(), 1u);
  EXPECT_EQ(cell(one, 2, "name"), S("b"));
}

// A fake entity source: the current property maps by id, and an optional
// failure on the n-th fetch.
struct FakeSource {
  std::map<std::uint64_t, JsonValue> entities;
  int fail_on_fetch = -1;
  int fetches = 0;
  std::vector<std::size_t> chunk_sizes;
  FetchFn fn() {
    return [this](std::span<const std::uint64_t> ids) -> std::expected<FetchedBatch, GraphError> {
      chunk_sizes.push_back(ids.size());
      if (fetches++ == fail_on_fetch) return std::unexpected(GraphError::storage("boom"));
      FetchedBatch b;
      for (auto id : ids) {
        auto it = entities.find(id);
        if (it == entities.end()) b.emplace_back();
        else b.emplace_back(it->second);
      }
      return b;
    };
  }
};

ColumnStore sample() {
  EntityProps es;
  es.emplace_back(1, obj({{"n", I(1)}, {"s", S("x")}}));
  es.emplace_back(2, obj({{"s", S("y")}}));
  es.emplace_back(3, obj({{"n", I(3)}}));
  return ColumnStore::build(std::move(es));
}

// A run of consecutive rows is told only while the rows' ids ascend (a later
// id appended keeps that, an earlier one ends it), for ascending ids that
// span as many rows as they are.
TEST(ColumnStoreRows, RunsOfConsecutiveRows) {
  const auto store_of = [](std::vector<std::uint64_t> ids) {
    EntityProps es;
    for (std::uint64_t id : ids) es.emplace_back(id, obj({}));
    return ColumnStore::build(std::move(es));
  };
  using Ids = std::vector<std::uint64_t>;
  using Run = std::optional<std::uint32_t>;
  struct Case {
    Ids rows;
    Ids ids;
    Run first;
  };
  const Case cases[] = {
      {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},       {{1, 2, 3, 4}, {2, 3}, 1},
      {{1, 2, 3, 4}, {1, 3}, std::nullopt},  {{1, 2, 3, 4}, {4}, 3},
      {{1, 2, 3, 4}, {}, std::nullopt},      {{1, 2, 3, 4}, {2, 3, 5}, std::nullopt},
      {{1, 3, 2, 4}, {1, 2, 3, 4}, std::nullopt},  // the ends span four rows, the middle is not in order
      {{1, 3, 2, 4}, {3}, std::nullopt},     {{1, 3, 2, 4}, {2, 3}, std::nullopt},
      {{2, 900000, 7}, {2, 7}, std::nullopt},
  };
  for (const Case& c : cases) {
    const ColumnStore s = store_of(c.rows);
    EXPECT_EQ(s.first_of_row_run(c.ids), c.first) << ::testing::PrintToString(c.rows) << " "
                                                  << ::testing::PrintToString(c.ids);
  }
  ColumnStore s = store_of({1, 2, 3, 4});
  s.apply(10, obj({}));
  EXPECT_EQ(s.first_of_row_run(Ids{3, 4, 10}), Run(2));
  s.apply(0, obj({}));  // row 5: the rows' ids no longer ascend
  EXPECT_EQ(s.first_of_row_run(Ids{3, 4, 10}), std::nullopt);
  EXPECT_EQ(s.first_of_row_run(Ids{1, 2}), std::nullopt);
}

TEST(ColumnStoreRefresh, EmptyListKeepsHistograms) {
  ColumnStore s = sample();
  ASSERT_TRUE(s.histogram("n").has_value());
  FakeSource src;
  ASSERT_TRUE(s.refresh_from({}, src.fn()));
  EXPECT_EQ(s.histograms().size(), 1u);
  EXPECT_EQ(src.fetches, 0);
}

// A histogram is what a build of the same rows would make (cached findings
// without a histogram compare equal too).
bool same_histogram(const std::optional<Histogram>& a, const std::optional<Histogram>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  if (a->total != b->total || !(a->min == b->min) || !(a->max == b->max) ||
      a->most_common != b->most_common || a->buckets.size() != b->buckets.size())
    return false;
  for (std::size_t i = 0; i < a->buckets.size(); ++i) {
    const auto &x = a->buckets[i], &y = b->buckets[i];
    if (!(x.lower == y.lower) || !(x.upper == y.upper) || x.distinct != y.distinct || x.count != y.count)
      return false;
  }
  return true;
}

// A refresh drops the cached histograms of the columns whose cells it
// changes and keeps the others: a write of one property does not make the
// next estimate of another one read its whole column again.
TEST(ColumnStoreRefresh, HistogramsOfChangedColumnsOnlyAreDropped) {
  struct Case {
    const char* what;
    std::uint64_t id;
    std::optional<JsonValue> props;  // none: no entity has the id
    bool keeps_n, keeps_s;
  };
  const Case cases[] = {
      {"unchanged row", 1, obj({{"n", I(1)}, {"s", S("x")}}), true, true},
      {"one value changed", 1, obj({{"n", I(2)}, {"s", S("x")}}), false, true},
      {"a property removed", 2, obj({}), true, false},
      {"a new row", 4, obj({{"n", I(4)}}), false, true},
      {"a new column", 3, obj({{"n", I(3)}, {"t", I(1)}}), true, true},
      {"an equal value of another kind", 3, obj({{"n", F(3)}}), false, true},
      {"a text turned number", 2, obj({{"s", I(5)}}), true, false},
      {"an id without an entity", 77, std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnStore s = sample();
    s.histogram("n");
    s.histogram("s");
    FakeSource src;
    src.entities = {{1, obj({{"n", I(1)}, {"s", S("x")}})}, {2, obj({{"s", S("y")}})},
                    {3, obj({{"n", I(3)}})}};
    if (c.props) src.entities[c.id] = *c.props;
    std::vector<std::uint64_t> ids{c.id};
    ASSERT_TRUE(s.refresh_from(ids, src.fn()));
    EXPECT_EQ(s.histograms().contains("n"), c.keeps_n);
    EXPECT_EQ(s.histograms().contains("s"), c.keeps_s);
    EntityProps rows(src.entities.begin(), src.entities.end());
    ColumnStore fresh = ColumnStore::build(std::move(rows));
    for (const char* name : {"n", "s"})
      EXPECT_TRUE(same_histogram(s.histogram(name), fresh.histogram(name))) << name;
  }
}

TEST(ColumnStoreRefresh, NewChangedRemovedAndDeleted) {
  ColumnStore s = sample();
  FakeSource src;
  src.entities[1] = obj({{"s", S("y")}});                       // n removed, s changed to a known string
  src.entities[2] = JsonValue::string("not an object");          // every cell null
  src.entities[4] = obj({{"n", I(4)}, {"fresh", I(10)}});        // new node, new property
  // 3 was deleted: skipped, its row keeps its cells.
  std::vector<std::uint64_t> ids{4, 1, 3, 2, 4};
  ASSERT_TRUE(s.refresh_from(ids, src.fn()));
  expect_consistent(s);
  EXPECT_EQ(s.ids(), (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(cell(s, 1, "n"), std::nullopt);
  EXPECT_EQ(cell(s, 1, "s"), S("y"));
  EXPECT_EQ(s.column("s")->texts()->dictionary, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(cell(s, 2, "s"), std::nullopt);
  EXPECT_EQ(cell(s, 3, "n"), I(3));
  EXPECT_EQ(cell(s, 4, "n"), I(4));
  EXPECT_EQ(s.column("n")->kind(), Kind::Int);
  // A column first met in a refresh is Mixed even for integers; other rows null.
  EXPECT_EQ(s.column("fresh")->kind(), Kind::Mixed);
  EXPECT_EQ(cell(s, 4, "fresh"), I(10));
  EXPECT_EQ(cell(s, 1, "fresh"), std::nullopt);
}

TEST(ColumnStoreRefresh, ValueThatDoesNotFitTurnsColumnMixed) {
  ColumnStore s = sample();
  FakeSource src;
  src.entities[2] = obj({{"n", F(2.5)}, {"s", S("y")}});
  std::vector<std::uint64_t> ids{2};
  ASSERT_TRUE(s.refresh_from(ids, src.fn()));
  EXPECT_EQ(s.column("n")->kind(), Kind::Mixed);
  EXPECT_EQ(cell(s, 1, "n"), I(1));
  EXPECT_EQ(cell(s, 2, "n"), F(2.5));
  EXPECT_EQ(cell(s, 3, "n"), I(3));
}

TEST(ColumnStoreRefresh, ChunksAndFailureInSecondChunk) {
  ColumnStore s = ColumnStore::build({});
  FakeSource src;
  std::vector<std::uint64_t> ids;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    ids.push_back(i);
    src.entities[i] = obj({{"v", I(std::int64_t(i))}});
  }
  src.fail_on_fetch = 1;
  auto r = s.refresh_from(ids, src.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "storage: boom");
  EXPECT_EQ(src.chunk_sizes, (std::vector<std::size_t>{4096, 904}));
  EXPECT_EQ(s.size(), 4096u);  // the first chunk is applied
  expect_consistent(s);
}

}  // namespace
}  // namespace kavrodb::columns
