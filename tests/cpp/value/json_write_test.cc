/*
 * Checks the text the JSON writer produces for floats, strings and whole values, and reads much of
 * it back with parse_json to show that nothing is lost. The append functions and write_json add to
 * a string the caller owns, while to_json returns a new one and takes an optional float mode. That
 * mode changes only how floats are spelled; key order, escapes and integers stay the same. The
 * last test writes a value far deeper than the reader accepts, so it checks the text directly.
 */
#include "value/json_write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "value/json_read.h"

namespace kavrodb::value {
namespace {

std::string json_float(double v) {
  std::string out;
  append_json_float(v, out);
  return out;
}

TEST(JsonWrite, FloatLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Exponents start at 1e16 and just below 1e-5: 0.00001 is written out, but 9.999e-6 is not.
  // Positive exponents have no plus sign here, unlike in the Cypher layout. JSON has no NaN or
  // infinity, so these become null and cannot be read back as floats.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {-2.5, "-2.5"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.25, "123.25"},
      {1234.5, "1234.5"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.999e-6, "9.999e-6"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e20, "1e20"},
      {1e100, "1e100"},
      {-1.2345e-100, "-1.2345e-100"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {123456789.125, "123456789.125"},
      {std::nan(""), "null"},
      {inf, "null"},
      {-inf, "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(json_float(c.value), c.text) << c.text;
}

TEST(JsonWrite, FloatsRoundTripThroughTheReader) {
  const double values[] = {5e-324, 1.7976931348623157e308, 0.1, 1e16, 9999999999999998.0, 1e-5,
                           9.999e-6, 2.2250738585072014e-308, 0.30000000000000004, 1.0 / 3.0,
                           -123456.789e-300, 4.35, 2.0};
  for (double v : values) {
    const std::string text = json_float(v);
    auto r = parse_json(text);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().text();
    // Holds for 2.0 only because the writer keeps the ".0"; a bare 2 would come back as an
    // Unsigned integer.
    ASSERT_TRUE(r->is_float()) << text;
    EXPECT_EQ(r->as_float(), v) << text;
  }
}

TEST(JsonWrite, StringEscapes) {
  struct Case {
    // Both sides are std::string so that the row with a zero byte keeps its full length of three.
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b", R"("a/b")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(c.in, out);
    EXPECT_EQ(out, c.out);
    auto back = parse_json(out);
    ASSERT_TRUE(back.has_value()) << out;
    EXPECT_EQ(back->as_string(), c.in);
  }
}

TEST(JsonWrite, CompactValuesWithSortedKeys) {
  JsonList list;
  list.push_back(JsonValue::from_u64(18446744073709551615ULL));
  // The smallest 64-bit integer is built by subtraction, since 9223372036854775808 does not fit a
  // signed literal before the minus is applied.
  list.push_back(JsonValue::from_i64(-9223372036854775807LL - 1));
  list.push_back(JsonValue::from_double(3.0));
  list.push_back(JsonValue::null());
  list.push_back(JsonValue::boolean(true));
  list.push_back(JsonValue::list({}));
  list.push_back(JsonValue::map({}));
  std::vector<JsonMap::Entry> entries;
  // Entries go in as b, a, a1 and must come out as a, a1, b, with a key sorting before longer keys
  // that begin with it.
  entries.emplace_back("b", JsonValue::string("x"));
  entries.emplace_back("a", JsonValue::list(std::move(list)));
  entries.emplace_back("a1", JsonValue::from_i64(-1));
  const JsonValue v = JsonValue::map(JsonMap::from_entries(std::move(entries)));
  const std::string text = to_json(v);
  EXPECT_EQ(text,
            R"({"a":[18446744073709551615,-9223372036854775808,3.0,null,true,[],{}],"a1":-1,"b":"x"})");
  auto back = parse_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);

  // The existing text must survive, as the writer appends rather than replaces.
  std::string appended = "x";
  write_json(JsonValue::from_u64(7), appended);
  EXPECT_EQ(appended, "x7");
}

TEST(JsonWrite, CypherFloatsInsideJsonText) {
  JsonList l;
  l.push_back(JsonValue::from_double(1e16));
  l.push_back(JsonValue::from_double(2.0));
  l.push_back(JsonValue::from_double(1.5e-7));
  const JsonValue v = JsonValue::list(std::move(l));
  EXPECT_EQ(to_json(v), "[1e16,2.0,1.5e-7]");
  EXPECT_EQ(to_json(v, JsonFloats::Cypher), "[1e+16,2.0,1.5e-7]");
}

// The float texts of the three modes, side by side where they differ.
TEST(JsonWrite, FloatTextsOfEachMode) {
  struct Case {
    double value;
    const char* json;
    const char* cypher;
    const char* compact;
  };
  // Compact uses an exponent of at least two digits and, in these rows, picks it where it is
  // shorter: 1e+05 takes five characters against six for 100000, while 123456 stays plain. Whole
  // numbers in plain layout still get ".0".
  const Case cases[] = {
      {0.5, "0.5", "0.5", "0.5"},
      {3.0, "3.0", "3.0", "3.0"},
      {-0.0, "-0.0", "-0.0", "-0.0"},
      {1234.5, "1234.5", "1234.5", "1234.5"},
      {123456.0, "123456.0", "123456.0", "123456.0"},
      {100000.0, "100000.0", "100000.0", "1e+05"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1e+15"},
      {1e16, "1e16", "1e+16", "1e+16"},
      {1e100, "1e100", "1e+100", "1e+100"},
      {1e-5, "0.00001", "0.00001", "1e-05"},
      {1.5e-7, "1.5e-7", "1.5e-7", "1.5e-07"},
      {-1.2345e-100, "-1.2345e-100", "-1.2345e-100", "-1.2345e-100"},
  };
  for (const Case& c : cases) {
    const JsonValue v = JsonValue::from_double(c.value);
    EXPECT_EQ(to_json(v, JsonFloats::Json), c.json) << c.json;
    EXPECT_EQ(to_json(v, JsonFloats::Cypher), c.cypher) << c.json;
    EXPECT_EQ(to_json(v, JsonFloats::Compact), c.compact) << c.json;
  }
}

// Strings, integers and structure are the same in every mode.
TEST(JsonWrite, ModesDifferOnlyInFloats) {
  JsonValue v = JsonValue::map(
      JsonMap::from_entries({{"b", JsonValue::list({JsonValue::from_double(3.0), JsonValue::from_i64(-1)})},
                             {"a", JsonValue::string("q\"\n")}}));
  for (JsonFloats mode : {JsonFloats::Json, JsonFloats::Cypher, JsonFloats::Compact})
    EXPECT_EQ(to_json(v, mode), R"({"a":"q\"\n","b":[3.0,-1]})");
}

TEST(JsonWrite, DeepNestingIsWrittenWithoutRecursion) {
  const int depth = 100000;
  JsonValue v = JsonValue::from_u64(1);
  for (int i = 0; i < depth; ++i) {
    JsonList l;
    // Moving the value into its new list avoids copying the whole nest in every round; v is then
    // assigned afresh.
    l.push_back(std::move(v));
    v = JsonValue::list(std::move(l));
  }
  const std::string text = to_json(v);
  // 100,000 opening brackets, one digit and 100,000 closing brackets make 200,001 characters. The
  // innermost list starts at index depth - 1.
  EXPECT_EQ(text.size(), 2u * depth + 1);
  EXPECT_EQ(text.substr(depth - 1, 3), "[1]");
  // Take the value apart from the inside so its destruction stays shallow.
  std::vector<JsonValue> parts;
  while (v.is_list()) {
    // The inner value must be taken out before its list is moved into parts. Each kept list then
    // holds only a moved-from element, and the loop ends when v is the number at the centre.
    JsonValue inner = std::move(v.as_list()[0]);
    parts.push_back(std::move(v));
    v = std::move(inner);
  }
}

}  // namespace
}  // namespace kavrodb::value
