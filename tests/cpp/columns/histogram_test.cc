/*
 * Checks how JSON values are ordered and how histograms built on that order estimate the share of
 * values that match a range or an equality. Hand-made values go through build, and the buckets,
 * most common values and bounds are compared with counts worked out by hand. The estimates read
 * the same histogram, so a change in sort order or bucket size moves their expected numbers too.
 * The last test asks a column store for histograms by property name and checks that every answer
 * is kept.
 */
#include "columns/histogram.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "columns/column_store.h"

namespace kavrodb::columns {
namespace {

using value::JsonMap;
using value::JsonValue;
namespace hg = histogram;

JsonValue I(std::int64_t v) { return JsonValue::from_i64(v); }
JsonValue U(std::uint64_t v) { return JsonValue::from_u64(v); }
JsonValue F(double v) { return JsonValue::from_double(v); }
JsonValue S(std::string s) { return JsonValue::string(std::move(s)); }
JsonValue B(bool b) { return JsonValue::boolean(b); }

// want is the order of a relative to b. It is a partial ordering because some pairs, such as 1 and
// "1", have no order.
struct OrderCase {
  JsonValue a, b;
  std::partial_ordering want;
};

TEST(ValueOrder, CompareValues) {
  using PO = std::partial_ordering;
  // This is 2^63, one more than a signed 64-bit integer holds. Casting either side of the pair
  // with -5 to the other's type would wrongly make it less.
  const std::uint64_t big = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
  const OrderCase cases[] = {
      {S("ab"), S("abc"), PO::less},
      {S("b"), S("a"), PO::greater},
      {S("\xc3\xa9"), S("z"), PO::greater},  // bytes compare unsigned
      {B(false), B(true), PO::less},
      {I(-1), U(1), PO::less},
      {U(9007199254740993ull), U(9007199254740992ull), PO::greater},  // exact, not via double
      {U(big), I(-5), PO::greater},
      {F(5.0), I(5), PO::equivalent},
      {F(2.5), I(3), PO::less},
      {I(1), S("1"), PO::unordered},
      {JsonValue(), JsonValue(), PO::unordered},
      {JsonValue::list({}), JsonValue::list({}), PO::unordered},
      {B(true), I(1), PO::unordered},
  };
  for (const auto& c : cases) EXPECT_EQ(hg::compare_values(c.a, c.b), c.want);
}

TEST(ValueOrder, SortIsSafeOnMixedInput) {
  std::vector<JsonValue> v;
  for (int i = 0; i < 200; ++i) {
    switch (i % 5) {
      case 0: v.push_back(I(100 - i)); break;
      case 1: v.push_back(F(i * 0.5)); break;
      case 2: v.push_back(S(std::to_string(i))); break;
      case 3:
        v.emplace_back();
        break;
      case 4: v.push_back(U(9007199254740993ull - i)); break;
    }
  }
  // Taking unordered pairs as ties would break the ordering std::sort needs: 1 ties with "a" and
  // "a" with 2, yet 1 is less than 2.
  hg::sort_values(v);
  // Within each comparable run the result is ascending.
  for (std::size_t i = 1; i < v.size(); ++i) EXPECT_FALSE(hg::compare_values(v[i - 1], v[i]) > 0) << i;
}

std::vector<JsonValue> ints(int from, int to) {
  std::vector<JsonValue> v;
  for (int i = from; i <= to; ++i) v.push_back(I(i));
  return v;
}

TEST(Histogram, BucketShapes) {
  auto h25 = hg::build(ints(1, 25));
  ASSERT_EQ(h25->buckets.size(), 10u);
  // 25 values over ten buckets give 25 / 10 = 2 each, and the last bucket takes the remainder: 25
  // - 9 * 2 = 7.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(h25->buckets[i].count, 2u);
  EXPECT_EQ(h25->buckets[9].count, 7u);
  EXPECT_EQ(h25->total, 25u);
  auto h7 = hg::build(ints(1, 7));
  EXPECT_EQ(h7->buckets.size(), 7u);
  // No values means no histogram, so callers must test the optional before reading it.
  EXPECT_FALSE(hg::build({}).has_value());
}

TEST(Histogram, HundredValuesAndEstimates) {
  auto values = ints(0, 99);
  // Descending input shows that build sorts for itself.
  std::reverse(values.begin(), values.end());
  auto h = hg::build(values);
  ASSERT_EQ(h->buckets.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(h->buckets[i].lower, I(10 * i));
    EXPECT_EQ(h->buckets[i].upper, I(10 * i + 9));
    EXPECT_EQ(h->buckets[i].distinct, 10u);
  }
  // The list stops at eight entries. All counts are 1 here, so the tie goes to the smallest
  // values, 0 to 7.
  ASSERT_EQ(h->most_common.size(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(h->most_common[i], std::make_pair(I(i), std::uint64_t(1)));
  EXPECT_EQ(h->min, I(0));
  EXPECT_EQ(h->max, I(99));

  JsonValue low = I(25);
  // 25 falls in bucket 20..29, which counts in proportion: (29 - 25) / (29 - 20) of its 10 values.
  // The seven buckets above it add 70.
  EXPECT_NEAR(hg::range_fraction(*h, &low, nullptr), (10.0 * 4 / 9 + 70) / 100, 1e-12);
  EXPECT_DOUBLE_EQ(hg::equality_fraction(*h, I(25)), 0.01);
  EXPECT_DOUBLE_EQ(hg::equality_fraction(*h, I(3)), 0.01);
  EXPECT_DOUBLE_EQ(hg::equality_fraction(*h, F(25.0)), 0.01);  // misses most_common, found in a bucket
  EXPECT_DOUBLE_EQ(hg::equality_fraction(*h, S("25")), 0.0);
  JsonValue slow = S("a");
  EXPECT_DOUBLE_EQ(hg::range_fraction(*h, &slow, nullptr), 0.0);
  EXPECT_DOUBLE_EQ(hg::equality_fraction(*h, I(1000)), 0.0);
}

TEST(Histogram, OneToTenFromThree) {
  auto h = hg::build(ints(1, 10));
  JsonValue low = I(3);
  EXPECT_DOUBLE_EQ(hg::range_fraction(*h, &low, nullptr), 0.8);
  JsonValue high = I(3);
  // Both bounds are inclusive, and each bucket holds one value, so its lower and upper are equal
  // and 3..3 must still count that bucket whole.
  EXPECT_DOUBLE_EQ(hg::range_fraction(*h, &low, &high), 0.1);
}

TEST(Histogram, BooleansAndStrings) {
  auto h = hg::build({B(true), B(true), B(true), B(false)});
  EXPECT_EQ(h->most_common,
            (std::vector<std::pair<JsonValue, std::uint64_t>>{{B(true), 3}, {B(false), 1}}));
  EXPECT_EQ(h->min, B(false));
  EXPECT_EQ(h->max, B(true));
  // Buckets split by number of values, not by distinct ones, so true fills three of the four.
  EXPECT_EQ(h->buckets.size(), 4u);

  // Equal counts keep ascending value order.
  auto s = hg::build({S("d"), S("b"), S("c"), S("a"), S("b"), S("c")});
  EXPECT_EQ(s->most_common[0].first, S("b"));
  EXPECT_EQ(s->most_common[1].first, S("c"));
  EXPECT_EQ(s->most_common[2].first, S("a"));
  // A range that cuts a string bucket counts it half: "a".."t" give ten
  // buckets of two, and "aa" falls inside the first.
  std::vector<JsonValue> letters;
  for (char c = 'a'; c <= 't'; ++c) letters.push_back(S(std::string(1, c)));
  auto t = hg::build(letters);
  JsonValue lo = S("aa");
  EXPECT_DOUBLE_EQ(hg::range_fraction(*t, &lo, nullptr), (0.5 * 2 + 18) / 20);
}

TEST(Histogram, CachedInTheStore) {
  EntityProps es;
  for (int i = 0; i < 5; ++i)
    es.emplace_back(i, JsonValue::map(JsonMap::from_entries(
                           {{"n", I(i)}, {"m", i % 2 ? I(i) : S("x")}, {"z", JsonValue()}})));
  ColumnStore s = ColumnStore::build(std::move(es));
  EXPECT_TRUE(s.histogram("n").has_value());
  EXPECT_FALSE(s.histogram("m").has_value());  // Mixed
  EXPECT_FALSE(s.histogram("z").has_value());  // only nulls
  EXPECT_FALSE(s.histogram("nope").has_value());
  // One entry for each name asked above: n, m, z and nope.
  EXPECT_EQ(s.histograms().size(), 4u);  // the findings without a histogram are cached too
}

}  // namespace
}  // namespace kavrodb::columns
