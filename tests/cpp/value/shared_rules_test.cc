// The small rules several folders share: ASCII case folding, tagged maps and
// the parse-tree text of a float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "value/ascii.h"
#include "value/float_text.h"
#include "value/tagged_map.h"

namespace kavrodb::value {
namespace {

TEST(AsciiFold, OnlyAsciiLettersChange) {
  struct Case {
    std::string text;
    std::string lower;
  };
  const Case cases[] = {
      {"toUpper", "toupper"},
      {"ABCXYZ", "abcxyz"},
      {"@[`{", "@[`{"},                  // the bytes beside A-Z and a-z
      {"\xC3\x84pfel", "\xC3\x84pfel"},  // "Äpfel": UTF-8 stays
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ascii_lower(c.text), c.lower) << c.text;
    // The second overload gets its working space from the caller. Sixteen bytes hold each row's
    // text, the longest being 7 bytes, so a longer row needs a larger buffer.
    char buf[16];
    EXPECT_EQ(ascii_lower(c.text, buf), c.lower) << c.text;
    EXPECT_TRUE(ascii_iequals(c.text, c.lower)) << c.text;
  }
  // A shared prefix is not enough: "ran" matches the first three letters and still fails on
  // length.
  EXPECT_FALSE(ascii_iequals("RAND", "ran"));
  EXPECT_FALSE(ascii_iequals("rand", "RAND"));  // the second text must be lower case already
  // The two second bytes, 0x84 and 0xA4, differ by 0x20 just as 'A' and 'a' do, so folding by that
  // bit without a check for A-Z would wrongly match here.
  EXPECT_FALSE(ascii_iequals("r\xC3\x84nd", "r\xC3\xA4nd"));
}

// Without an id the key is left out altogether rather than set to null, which is what the "no id"
// row relies on.
JsonValue tagged(const char* tag, std::optional<JsonValue> id) {
  JsonMap m;
  m.insert_or_assign(kTypeKey, JsonValue::string(tag));
  if (id) m.insert_or_assign("id", std::move(*id));
  return JsonValue::map(std::move(m));
}

TEST(TaggedMap, EntityIds) {
  struct Case {
    const char* what;
    JsonValue value;
    std::optional<std::uint64_t> node_id;
  };
  // Held unsigned so that adding 1 gives 2^63 instead of overflowing. That value yields no id,
  // while a stored signed -1 yields UINT64_MAX, so the limit applies to how the number is stored
  // and not to the resulting bits.
  const std::uint64_t max_signed = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {"node", tagged(kNodeTag, JsonValue::from_u64(7)), 7},
      {"largest id", tagged(kNodeTag, JsonValue::from_u64(max_signed)), max_signed},
      {"past the signed range", tagged(kNodeTag, JsonValue::from_u64(max_signed + 1)), std::nullopt},
      {"negative id, as its bit pattern", tagged(kNodeTag, JsonValue::from_i64(-1)), UINT64_MAX},
      {"float id", tagged(kNodeTag, JsonValue::from_double(7.0)), std::nullopt},
      {"no id", tagged(kNodeTag, std::nullopt), std::nullopt},
      {"other tag", tagged(kEdgeTag, JsonValue::from_u64(7)), std::nullopt},
      {"not a map", JsonValue::string(kNodeTag), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tagged_entity_id(c.value, kNodeTag), c.node_id) << c.what;
}

TEST(TaggedMap, TypeTag) {
  EXPECT_TRUE(has_tag(tagged(kPathTag, std::nullopt), kPathTag));
  EXPECT_FALSE(has_tag(tagged(kPathTag, std::nullopt), kNodeTag));
  JsonMap numeric;
  numeric.insert_or_assign(kTypeKey, JsonValue::from_u64(1));
  EXPECT_EQ(type_tag(JsonValue::map(std::move(numeric))), nullptr);  // a tag is a text
  EXPECT_EQ(type_tag(JsonValue::map(JsonMap())), nullptr);
  EXPECT_EQ(type_tag(JsonValue::null()), nullptr);
}

TEST(FloatTreeText, Layout) {
  struct Case {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The rows pin both ends of the positional form: 1e-4 and 1e15 are written out, 9.5e-5 and 1e16
  // take an exponent. Positional whole numbers keep ".0"; the exponent form adds neither ".0" nor
  // a plus sign.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.5, "1.5"},
      {100.0, "100.0"},
      {1e-4, "0.0001"},
      {9.5e-5, "9.5e-5"},  // positional from 1e-4 on, not 1e-5
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {-1.5e-7, "-1.5e-7"},
      {1.25e300, "1.25e300"},
      {std::nan(""), "NaN"},
      {inf, "inf"},
      {-inf, "-inf"},
  };
  for (const auto& c : cases) {
    // Starting from "x" shows that the text is appended and what the string already held is kept.
    std::string out = "x";
    append_float_tree_text(c.value, out);
    EXPECT_EQ(out, std::string("x") + c.text) << c.text;
  }
}

}  // namespace
}  // namespace kavrodb::value
