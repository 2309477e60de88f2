// Exact parse error texts: lexer errors through the parse entry, the nesting
// limit, grammar errors with their spans.
#include "test_util.h"
#include "../param_text.h"

namespace kavrodb::syntax::testing {
namespace {

// Shared by the table rows for brackets, property and index chains and label chains, which must
// fail with one and the same text.
constexpr const char* kTooDeep =
    "SyntaxError: query is too deeply nested; reduce nesting of brackets, CASE expressions, UNION clauses, "
    "or chained operators";

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Holds std::string rather than char pointers because several queries are put together with repeat
// at run time.
struct Case {
  std::string query;
  std::string message;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.query); }

class ParseError : public ::testing::TestWithParam<Case> {};

TEST_P(ParseError, Message) { EXPECT_EQ(error_of(GetParam().query), GetParam().message) << GetParam().query; }

// Spans are byte offsets with an exclusive end. In the last row the accented letter takes two
// bytes, so the 1 stands at 12..13. At the end of input the span is empty and lies at the query's
// length: "MATCH (n" has 8 bytes, hence 8..8. Two lexer errors are reported together, joined by ";
// ". The first integer is 2^63 + 1; 2^63 itself is let through by the lexer, since a minus sign
// may precede it.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseError,
    ::testing::Values(
        Case{"RETURN 9223372036854775809", "SyntaxError(IntegerOverflow): integer literal out of range"},
        Case{"RETURN 0xFFFFFFFFFFFFFFFF",
             "SyntaxError(IntegerOverflow): hexadecimal integer literal out of range"},
        Case{"RETURN 1e309", "SyntaxError(FloatingPointOverflow): floating point literal out of range"},
        Case{"RETURN '\\u12G4'", "SyntaxError(InvalidUnicodeLiteral): \\u requires four hexadecimal digits"},
        Case{
            "RETURN 99999999999999999999 + 1e999",
            "SyntaxError(IntegerOverflow): integer literal out of range; SyntaxError(FloatingPointOverflow): "
            "floating point literal out of range"},
        // A lexer error wins over deep nesting.
        Case{"RETURN " + repeat("(", 1500) + "1e999",
             "SyntaxError(FloatingPointOverflow): floating point literal out of range"},
        Case{"RETURN " + repeat("(", 1429) + "1" + repeat(")", 1429), kTooDeep},
        Case{repeat("(", 1429), kTooDeep}, Case{"RETURN a" + repeat(".b", 100000), kTooDeep},
        Case{"RETURN a" + repeat("[0]", 100000), kTooDeep},
        Case{"MATCH (n" + repeat(":A", 100000) + ") RETURN n", kTooDeep},
        Case{";", "found 'Semi' at 0..1 expected something else, or end of input"},
        Case{"MATCH (n) RETURN n RETURN m",
             "found 'Ident(\"RETURN\")' at 19..25 expected something else, or end of input"},
        Case{"MATCH (n RETURN n", "found 'Ident(\"RETURN\")' at 9..15 expected something else"},
        Case{"MATCH (n", "found end of input at 8..8 expected any"},
        Case{"MATCH (n) RETURN n UNION", "found end of input at 24..24 expected any"},
        Case{"CREATE (a) RETURN a ORDER a", "found 'Ident(\"a\")' at 26..27 expected something else"},
        Case{"FOREACH (x IN l | CREATE (n); CREATE (m))", "found 'Semi' at 28..29 expected something else"},
        Case{"matchx (n) RETURN n",
             "found 'Ident(\"matchx\")' at 0..6 expected something else, or end of input"},
        Case{"RETURN count(DISTINCT *)", "found 'RParen' at 23..24 expected something else"},
        Case{"MATCH (n) RETURN n SKIP 1 LIMIT", "found end of input at 31..31 expected any"},
        Case{"RETURN 1 RETURN",
             "found 'Ident(\"RETURN\")' at 9..15 expected something else, or end of input"},
        Case{"RETURN 'é' 1", "found 'Integer(1)' at 12..13 expected something else, or end of input"}));

// 1428 brackets are the most that parse; the table above has the same query with 1429, which is
// refused. The two numbers must move together if the limit changes.
TEST(ParseError, NestingLimitBoundary) {
  EXPECT_EQ(error_of("RETURN " + repeat("(", 1428) + "1" + repeat(")", 1428)), "OK");
  auto ok = parser::parse("RETURN " + repeat("(", 1428) + "1" + repeat(")", 1428));
  ASSERT_TRUE(ok);
  // A query that parses close to the limit carries this flag in its result.
  EXPECT_TRUE(ok->deep);
}

TEST(ParseError, KindIsAlwaysParse) {
  // One query for each way to fail: in the lexer, at an unexpected token and at the end of input.
  // The caller sees the same kind for the three of them.
  for (const char* q : {"RETURN 1e999", ";", "MATCH (n"}) {
    auto r = parser::parse(q);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CypherError::Kind::Parse);
    EXPECT_TRUE(r.error().to_string().starts_with("parse error: "));
  }
}

}  // namespace
}  // namespace kavrodb::syntax::testing
