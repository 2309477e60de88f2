/*
 * Pins the byte form of index keys: exact bytes, the values that have no key, equal values that
 * share one, and the order of keys. Order is tested with std::string's less-than, which compares
 * bytes as unsigned, so it stands for a plain bytewise comparison of keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "store/index_key.h"

namespace kavrodb::store {
namespace {

using value::JsonList;
using value::JsonValue;

std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Both helpers dereference the result unchecked, so they may be given only values that have a key;
// the refusals are tested through has_value instead.
std::string enc(const JsonValue& v) { return *index::encode_value(v); }
std::string encd(double d) { return *index::encode_double(d); }

constexpr std::uint64_t k2_63 = 9223372036854775808ull;

TEST(IndexKeyTest, ExactBytes) {
  // A number is the class byte 03, eight bytes for the double and eight for the integer. A double
  // of zero or more gets its sign bit set, so 1.0 goes from 3FF0... to BFF0...; a negative one has
  // all bits inverted, so -1.0 goes from BFF0... to 400F.... The integer has its sign bit flipped.
  // 1.5 has no integer value and ends in zeros.
  EXPECT_EQ(hex(enc(JsonValue::from_u64(1))), "03BFF0000000000000" "8000000000000001");
  EXPECT_EQ(hex(enc(JsonValue::from_double(1.0))), "03BFF0000000000000" "8000000000000001");
  EXPECT_EQ(hex(enc(JsonValue::from_i64(-1))), "03400FFFFFFFFFFFFF" "7FFFFFFFFFFFFFFF");
  EXPECT_EQ(hex(enc(JsonValue::from_double(1.5))), "03BFF8000000000000" "0000000000000000");
  EXPECT_EQ(hex(enc(JsonValue::from_u64(0))), "038000000000000000" "8000000000000000");
  EXPECT_EQ(hex(enc(JsonValue::string("abc"))), "0461626300");
  EXPECT_EQ(hex(enc(JsonValue::string(""))), "0400");
  EXPECT_EQ(hex(enc(JsonValue::null())), "00");
  EXPECT_EQ(hex(enc(JsonValue::boolean(false))), "01");
  // The first two arguments take four big-endian bytes each, then comes the value key, here 02 for
  // true, then the id in eight bytes.
  EXPECT_EQ(hex(graph::scoped_entity_key(1, 2, enc(JsonValue::boolean(true)), 5)),
            "000000010000000202" "0000000000000005");
}

TEST(IndexKeyTest, NotIndexable) {
  // 480 bytes of text plus the class byte 04 and the closing zero make 482; one byte more is
  // refused.
  EXPECT_EQ(index::encode_value(JsonValue::string(std::string(480, 'x')))->size(), 482u);
  EXPECT_FALSE(index::encode_value(JsonValue::string(std::string(481, 'x'))).has_value());
  EXPECT_FALSE(index::encode_value(JsonValue::list(JsonList{})).has_value());
  EXPECT_FALSE(index::encode_value(JsonValue::map({})).has_value());
  // NaN equals nothing: it has no key, so no seek or range can match it.
  EXPECT_FALSE(index::encode_double(std::nan("")).has_value());
}

struct Same {
  const char* name;
  std::string a, b;
};

// Equality lookups seek one key, so values that compare equal must encode alike, even -0.0 and 0,
// whose bits differ. Both -2^63 and 2^63 are exact as doubles.
TEST(IndexKeyTest, EqualValuesShareOneKey) {
  const Same cases[] = {
      {"zero_negzero", encd(-0.0), enc(JsonValue::from_u64(0))},
      {"negzero_json", enc(JsonValue::from_double(-0.0)), enc(JsonValue::from_double(0.0))},
      {"int_float", enc(JsonValue::from_u64(3)), enc(JsonValue::from_double(3.0))},
      {"min_i64", enc(JsonValue::from_i64(std::numeric_limits<std::int64_t>::min())),
       encd(-9223372036854775808.0)},
      {"two63", enc(JsonValue::from_u64(k2_63)), encd(9223372036854775808.0)},
  };
  for (const Same& c : cases) EXPECT_EQ(hex(c.a), hex(c.b)) << c.name;
}

// Each value sorts strictly below the next one.
TEST(IndexKeyTest, OrderTable) {
  // The rows near 2^53 and 2^63 hold integers that a double cannot tell apart: 2^53+1 rounds to
  // 2^53, so a key made from the double alone would tie and fail the strict comparison. "a" sorts
  // before "ab" because its closing zero is lower than 'b'.
  const std::vector<std::pair<const char*, std::string>> ordered = {
      {"null", enc(JsonValue::null())},
      {"false", enc(JsonValue::boolean(false))},
      {"true", enc(JsonValue::boolean(true))},
      {"-inf", encd(-INFINITY)},
      {"-1e300", encd(-1e300)},
      {"-2^63", enc(JsonValue::from_i64(std::numeric_limits<std::int64_t>::min()))},
      {"-2^63+1", enc(JsonValue::from_i64(std::numeric_limits<std::int64_t>::min() + 1))},
      {"-1.5", encd(-1.5)},
      {"-1", enc(JsonValue::from_i64(-1))},
      {"-tiny", encd(-1e-300)},
      {"0", enc(JsonValue::from_u64(0))},
      {"0.5", encd(0.5)},
      {"1", enc(JsonValue::from_u64(1))},
      {"1.5", encd(1.5)},
      {"2^53", enc(JsonValue::from_u64(1ull << 53))},
      {"2^53+1", enc(JsonValue::from_u64((1ull << 53) + 1))},
      {"2^63-2", enc(JsonValue::from_u64(k2_63 - 2))},
      {"2^63-1", enc(JsonValue::from_u64(k2_63 - 1))},
      {"2^63", enc(JsonValue::from_u64(k2_63))},
      {"2^63+1", enc(JsonValue::from_u64(k2_63 + 1))},
      {"2^63+1024", enc(JsonValue::from_u64(k2_63 + 1024))},
      {"2^63+1025", enc(JsonValue::from_u64(k2_63 + 1025))},
      {"2^63+2048", enc(JsonValue::from_u64(k2_63 + 2048))},
      {"2^64-2", enc(JsonValue::from_u64(~0ull - 1))},
      {"2^64-1", enc(JsonValue::from_u64(~0ull))},
      {"1e300", encd(1e300)},
      {"+inf", encd(INFINITY)},
      {"empty string", enc(JsonValue::string(""))},
      {"a", enc(JsonValue::string("a"))},
      {"ab", enc(JsonValue::string("ab"))},
      {"b", enc(JsonValue::string("b"))},
  };
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i)
    EXPECT_LT(ordered[i].second, ordered[i + 1].second) << ordered[i].first << " vs " << ordered[i + 1].first;
  // Numeric keys have one fixed length, 1 + 8 + 8 bytes, whether the value is an integer, a
  // fraction or infinite.
  for (const auto& [name, key] : ordered)
    if (key[0] == '\x03') {
      EXPECT_EQ(key.size(), 17u) << name;
    }
}

}  // namespace
}  // namespace kavrodb::store
