/*
 * Feeds JSON text to parse_json and checks either the value that comes back or the exact message,
 * line and column of the error. Rejected inputs sit in one parameter table that runs as a separate
 * test per row; accepted ones are grouped by topic: nesting depth, number kinds, rounding,
 * strings, objects and whitespace. Tests assert that a result has a value or an error before they
 * look inside, so a wrong outcome ends that test instead of reading the wrong side of the result.
 * The object test also uses to_json to compare whole values as text.
 */
#include "value/json_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "value/json_write.h"
#include "../param_text.h"

namespace kavrodb::value {
namespace {

struct ErrorCase {
  std::string text;
  std::string message;
  std::size_t line;
  std::size_t column;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter. Without
// it the struct would be dumped as raw bytes, which say nothing about the case.
void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << testing_support::param_text(c.text, 24) << ' ' << c.message;
}

class JsonReadError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(JsonReadError, MessageAndPosition) {
  const ErrorCase& c = GetParam();
  auto r = parse_json(c.text);
  ASSERT_FALSE(r.has_value()) << "accepted: " << c.text;
  EXPECT_EQ(r.error().message, c.message) << c.text;
  EXPECT_EQ(r.error().line, c.line) << c.text;
  EXPECT_EQ(r.error().column, c.column) << c.text;
}

// Input that ends too early names what was open at that point, so "[1," still wants a value while
// "[1 " is inside a list. Number errors point at the offending byte: "01" fails at column 2.
// Invalid UTF-8 is reported at the closing quote, after the whole string has been scanned, so the
// bad byte at column 3 of the first such row gives column 4.
INSTANTIATE_TEST_SUITE_P(
    Messages, JsonReadError,
    ::testing::Values(
        ErrorCase{"", "EOF while parsing a value", 1, 0},
        ErrorCase{"  \n ", "EOF while parsing a value", 2, 1},
        ErrorCase{"[1,", "EOF while parsing a value", 1, 3},
        ErrorCase{"{\"a\":1,", "EOF while parsing a value", 1, 7},
        ErrorCase{"{\"a\":", "EOF while parsing a value", 1, 5},
        ErrorCase{"nul", "EOF while parsing a value", 1, 3},
        ErrorCase{"-", "EOF while parsing a value", 1, 1},
        ErrorCase{"1.", "EOF while parsing a value", 1, 2},
        ErrorCase{"1e+", "EOF while parsing a value", 1, 3},
        ErrorCase{"[", "EOF while parsing a list", 1, 1},
        ErrorCase{"[1 ", "EOF while parsing a list", 1, 3},
        ErrorCase{"{", "EOF while parsing an object", 1, 1},
        ErrorCase{"{\"a\"", "EOF while parsing an object", 1, 4},
        ErrorCase{"{\"a\":1", "EOF while parsing an object", 1, 6},
        ErrorCase{"\"abc", "EOF while parsing a string", 1, 4},
        ErrorCase{"\"a\\", "EOF while parsing a string", 1, 3},
        ErrorCase{"\"\\u12\"", "EOF while parsing a string", 1, 6},
        ErrorCase{"\"\\uD800", "EOF while parsing a string", 1, 7},
        ErrorCase{"{\"a\" 1}", "expected `:`", 1, 6},
        ErrorCase{"[1 2]", "expected `,` or `]`", 1, 4},
        ErrorCase{"[1x]", "expected `,` or `]`", 1, 3},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
        ErrorCase{"nax", "expected ident", 1, 2},
        ErrorCase{"[tru ]", "expected ident", 1, 5},
        ErrorCase{"?", "expected value", 1, 1},
        ErrorCase{"[,1]", "expected value", 1, 2},
        ErrorCase{"{\"a\":}", "expected value", 1, 6},
        ErrorCase{"+1", "expected value", 1, 1},
        ErrorCase{".5", "expected value", 1, 1},
        ErrorCase{"NaN", "expected value", 1, 1},
        ErrorCase{"\"a\\x\"", "invalid escape", 1, 4},
        ErrorCase{"[\"\\u12G4\"]", "invalid escape", 1, 8},
        ErrorCase{"01", "invalid number", 1, 2},
        ErrorCase{"-01", "invalid number", 1, 3},
        ErrorCase{"-x", "invalid number", 1, 2},
        ErrorCase{"[-]", "invalid number", 1, 3},
        ErrorCase{"1.x", "invalid number", 1, 3},
        ErrorCase{"1.e5", "invalid number", 1, 3},
        ErrorCase{"1e+x", "invalid number", 1, 4},
        ErrorCase{"-Infinity", "invalid number", 1, 2},
        ErrorCase{"1e400", "number out of range", 1, 5},
        ErrorCase{"[-1.5e309]", "number out of range", 1, 9},
        ErrorCase{"[1e99999999999]", "number out of range", 1, 13},
        ErrorCase{"1" + std::string(400, '0'), "number out of range", 1, 401},
        ErrorCase{"\"a\xff\"", "invalid unicode code point", 1, 4},
        ErrorCase{"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 5},
        ErrorCase{"\"\xc3\"", "invalid unicode code point", 1, 3},
        ErrorCase{"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
        ErrorCase{"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
        ErrorCase{"{1:2}", "key must be a string", 1, 2},
        ErrorCase{"{,}", "key must be a string", 1, 2},
        ErrorCase{"{\"a\":1,2:3}", "key must be a string", 1, 8},
        ErrorCase{"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
        ErrorCase{"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
        ErrorCase{"[1,]", "trailing comma", 1, 4},
        ErrorCase{"{\"a\":1 , }", "trailing comma", 1, 10},
        ErrorCase{"[\n  1,\n  ]", "trailing comma", 3, 3},
        ErrorCase{"1 x", "trailing characters", 1, 3},
        ErrorCase{"{}\r\n\t{}", "trailing characters", 2, 2},
        ErrorCase{"true1", "trailing characters", 1, 5},
        ErrorCase{"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
        ErrorCase{"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
        ErrorCase{std::string(128, '['), "recursion limit exceeded", 1, 128},
        ErrorCase{[] {
                    // Each round adds six bytes and opens two containers, so 64 rounds open 128.
                    // Objects and lists share one depth count, and the limit is hit at the last
                    // bracket, byte 64 * 6 = 384.
                    std::string s;
                    for (int i = 0; i < 64; ++i) s += "{\"a\":[";
                    return s;
                  }(),
                  "recursion limit exceeded", 1, 384}));

TEST(JsonRead, ErrorTextCarriesPosition) {
  auto r = parse_json("{\"a\":1}x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "trailing characters at line 1 column 8");
  EXPECT_EQ((JsonError{"out of memory", 0, 0}.text()), "out of memory");
}

std::string nested_lists(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonRead, NestingLimitIs127Levels) {
  EXPECT_TRUE(parse_json(nested_lists(127)).has_value());
  auto deep = parse_json(nested_lists(128));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  // 126 objects around one empty list make 127 levels, the deepest mix that is still accepted.
  for (int i = 0; i < 126; ++i) objects += "{\"k\":";
  objects += "[]" + std::string(126, '}');
  EXPECT_TRUE(parse_json(objects).has_value());

  // The limit is on depth, not on the number of containers.
  std::string wide = "[";
  // Each inner list closes before the next opens, so depth peaks at 101 although about 100,000
  // lists are parsed. A depth counter that was not lowered on closing would fail here.
  for (int i = 0; i < 1000; ++i) wide += nested_lists(100) + ",";
  // The final 1 follows the last comma, which would otherwise be rejected as a trailing comma.
  wide += "1]";
  EXPECT_TRUE(parse_json(wide).has_value());

  // Far deeper input fails without harm.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).has_value());
}

TEST(JsonRead, NumberKinds) {
  struct Case {
    const char* text;
    JsonValue::NumberKind kind;
  };
  using K = JsonValue::NumberKind;
  // Integers without a sign are Unsigned up to 2^64 - 1, negative ones Signed down to -2^63, and
  // one step past either end becomes Float instead of an error. A fraction or exponent makes a
  // Float even for whole values such as 1e2. Negative zero is a Float because an integer would
  // lose its sign.
  const Case cases[] = {
      {"0", K::Unsigned},
      {"2", K::Unsigned},
      {"18446744073709551615", K::Unsigned},
      {"18446744073709551616", K::Float},
      {"100000000000000000000000", K::Float},
      {"-3", K::Signed},
      {"-9223372036854775808", K::Signed},
      {"-9223372036854775809", K::Float},
      {"-18446744073709551615", K::Float},
      {"-0", K::Float},
      {"2.0", K::Float},
      {"1e2", K::Float},
      {"1E+2", K::Float},
      {"0.5", K::Float},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    ASSERT_TRUE(r->is_number()) << c.text;
    EXPECT_EQ(r->number_kind(), c.kind) << c.text;
  }
  // These texts all stand in the table above, whose assertions end the test if one fails to parse,
  // so the results can be dereferenced directly.
  EXPECT_EQ(parse_json("18446744073709551615")->as_u64(), 18446744073709551615ULL);
  EXPECT_EQ(parse_json("-9223372036854775808")->as_i64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_json("-3")->as_i64(), -3);
  EXPECT_EQ(parse_json("18446744073709551616")->as_float(), 18446744073709551616.0);
  EXPECT_TRUE(std::signbit(parse_json("-0")->as_float()));
  EXPECT_EQ(parse_json("2.0")->as_float(), 2.0);
}

TEST(JsonRead, FloatsAreCorrectlyRounded) {
  struct Case {
    const char* text;
    double value;
  };
  // 9007199254740993 is 2^53 + 1, halfway between two doubles, and the tie goes to the even
  // 9007199254740992. A single nonzero digit twenty places after the point lifts it above the
  // half, to 9007199254740994, so late digits must not be dropped. The e0 and .0 endings keep
  // these rows from being read as integers. Huge exponents are fine when the result is zero,
  // whereas too large a result is an error.
  const Case cases[] = {
      {"0.1", 0.1},
      {"5e-324", 5e-324},
      {"4.9406564584124654e-324", 5e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"9007199254740993e0", 9007199254740992.0},  // ties to even
      {"9007199254740993.0", 9007199254740992.0},
      {"9007199254740993.00000000000000000001", 9007199254740994.0},
      {"1e-400", 0.0},
      {"0e99999999999", 0.0},
      {"1e-99999999999", 0.0},
      {"0.000000000000000000000000000000000000001e39", 1.0},
      {"123456789012345678901234567890e-10", 12345678901234567890.1234567890},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    ASSERT_TRUE(r->is_float()) << c.text;
    EXPECT_EQ(r->as_float(), c.value) << c.text;
  }
  // Zero and negative zero compare equal, so the sign kept through underflow needs its own check.
  EXPECT_TRUE(std::signbit(parse_json("-1e-400")->as_float()));
}

TEST(JsonRead, StringsAndEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("plain text that is longer than one word")", "plain text that is longer than one word"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 after a long run of text\"",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 after a long run of text"},
      {"\"x\x7f\"", "x\x7f"},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().text();
    ASSERT_TRUE(r->is_string());
    EXPECT_EQ(r->as_string(), c.value) << c.text;
  }
}

TEST(JsonRead, SpecialBytesAtEveryOffsetOfAWordScan) {
  // Twenty run lengths move the special bytes across more than two eight-byte words, so a scan
  // that takes several bytes at a time meets them at each position within a word.
  for (std::size_t k = 0; k < 20; ++k) {
    const std::string a(k, 'a');
    auto r = parse_json("\"" + a + "\\n" + a + "\xc3\xa9" + a + "\"");
    ASSERT_TRUE(r.has_value()) << k;
    EXPECT_EQ(r->as_string(), a + "\n" + a + "\xc3\xa9" + a);

    auto ctl = parse_json("\"" + a + "\x01" + a + "\"");
    ASSERT_FALSE(ctl.has_value());
    // One opening quote and k letters come before the control byte, so it is byte k + 2 and is
    // reported on the spot.
    EXPECT_EQ(ctl.error().column, k + 2);

    auto bad = parse_json("\"" + a + "\xc3" + a + "\"");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "invalid unicode code point");
    // The broken sequence is reported only at the closing quote: two quotes, the stray byte and 2k
    // letters make 2k + 3. With k = 3 that is column 9.
    EXPECT_EQ(bad.error().column, 2 * k + 3);
  }
}

TEST(JsonRead, ObjectsKeepKeyOrderAndLaterDuplicateWins) {
  auto r = parse_json(R"( { "b" : 1 , "a" : [true, false, null], "b": {"z": 2, "y": "v"} } )");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_TRUE(r->is_map());
  EXPECT_EQ(r->as_map().size(), 2u);
  // Members come out sorted by key, not in input order, and the second b replaces the first one's
  // value entirely.
  EXPECT_EQ(to_json(*r), R"({"a":[true,false,null],"b":{"y":"v","z":2}})");

  auto dup = parse_json(R"({"a":1,"a":2})");
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ(to_json(*dup), R"({"a":2})");
  EXPECT_EQ(to_json(*parse_json(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");

  // Many members in descending order, each key twice: the later value wins.
  std::string big = "{";
  for (int round = 0; round < 2; ++round) {
    // Adding 100 gives all keys three digits, so text order matches number order and k100 is the
    // smallest. Round 0 writes the value 0 and round 1 the value 1 for the same keys.
    for (int i = 99; i >= 0; --i)
      big += "\"k" + std::to_string(100 + i) + "\":" + std::to_string(round) + ",";
  }
  // Overwrites the comma left by the last member with the closing brace.
  big.back() = '}';
  auto m = parse_json(big);
  ASSERT_TRUE(m.has_value());
  ASSERT_EQ(m->as_map().size(), 100u);
  EXPECT_EQ(m->as_map().begin()->first, "k100");
  for (const auto& [key, value] : m->as_map()) EXPECT_EQ(value.as_u64(), 1u) << key;
}

TEST(JsonRead, WhitespaceIsOnlyTheFourJsonCharacters) {
  EXPECT_TRUE(parse_json(" \t\r\n[ 1 ,\t2 ]\r\n ").has_value());
  // Vertical tab counts as a space for the C function isspace, but not in JSON.
  auto vt = parse_json("\v1");
  ASSERT_FALSE(vt.has_value());
  EXPECT_EQ(vt.error().message, "expected value");
  auto nbsp = parse_json("1\xc2\xa0");
  ASSERT_FALSE(nbsp.has_value());
  EXPECT_EQ(nbsp.error().message, "trailing characters");
}

}  // namespace
}  // namespace kavrodb::value
