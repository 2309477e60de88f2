// Lexer: tokens with spans, literal rules, and the lexer's error texts.
#include <gtest/gtest.h>

#include "cypher/syntax/lexer.h"
#include "../param_text.h"

namespace kavrodb::syntax {
namespace {

// Tokens printed with debug_string, separated by spaces; or the joined errors.
std::string lexed(std::string_view text) {
  auto r = parser::lex(text);
  std::string out;
  if (!r) {
    // The separator goes in only once out holds text, so a single error is printed bare and
    // several read "a; b" in the order r.error() lists them.
    for (const auto& e : r.error()) out += (out.empty() ? "" : "; ") + e.render();
    // The prefix keeps a failure apart from a token list. Empty input shows why that matters: it
    // succeeds with no tokens and yields an empty string.
    return "ERR " + out;
  }
  for (const auto& t : *r) out += (out.empty() ? "" : " ") + t.token.debug_string();
  return out;
}

// Both tables use this type. In LexerErrors, tokens holds the whole "ERR ..." string, so a change
// in error wording breaks those cases.
struct Case {
  const char* text;
  const char* tokens;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// Case. Without it a case would be shown as the raw bytes of two pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.text); }

class LexerTokens : public ::testing::TestWithParam<Case> {};

TEST_P(LexerTokens, Lexes) { EXPECT_EQ(lexed(GetParam().text), GetParam().tokens) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Table, LexerTokens,
    ::testing::Values(
        Case{"", ""}, Case{"RETURN 1 // note", "Ident(\"RETURN\") Integer(1)"},
        Case{"1..5", "Integer(1) DotDot Integer(5)"}, Case{"1.5", "Float(1.5)"},
        Case{"1.e5", "Integer(1) Dot Ident(\"e5\")"}, Case{".5e1", "Float(5.0)"},
        Case{"1e", "Integer(1) Ident(\"e\")"}, Case{"1.5e+", "Float(1.5) Ident(\"e\") Plus"},
        Case{"1E3", "Float(1000.0)"}, Case{"007", "Integer(0) Integer(0) Integer(7)"},
        Case{"01.5", "Integer(0) Float(1.5)"}, Case{"0x", "Integer(0) Ident(\"x\")"},
        Case{"0x1G", "Integer(1) Ident(\"G\")"}, Case{"0o17", "Integer(15)"},
        Case{"9223372036854775807", "Integer(9223372036854775807)"},
        Case{"9223372036854775808", "Integer(-9223372036854775808)"},
        Case{"0x8000000000000000", "Integer(-9223372036854775808)"}, Case{"1e-400", "Float(0.0)"},
        Case{"1e16 1.5e-5 0.0001", "Float(1e16) Float(1.5e-5) Float(0.0001)"},
        Case{"'it\\'s' \"it's\"", "Str(\"it's\") Str(\"it's\")"},
        Case{"'\\u0041' '\\u00411'", "Str(\"A\") Str(\"A1\")"}, Case{"'\\uD800'", "Str(\"\xEF\xBF\xBD\")"},
        Case{"'a\\tb\\n\"'", "Str(\"a\\tb\\n\\\"\")"},
        Case{"`weird name` ``", "Ident(\"weird name\") Ident(\"\")"},
        Case{"$1 $x.y", "Param(\"1\") Param(\"x\") Dot Ident(\"y\")"},
        Case{"été 名前 x² _", "Ident(\"été\") Ident(\"名前\") Ident(\"x²\") Ident(\"_\")"},
        Case{"MATCH match", "Ident(\"MATCH\") Ident(\"match\")"},
        Case{"a<-1", "Ident(\"a\") LArrow Integer(1)"}, Case{"--> <-->", "Minus Arrow LArrow Arrow"},
        Case{"a!=b <> =~ <= >=", "Ident(\"a\") Ne Ident(\"b\") Ne RegexEq Le Ge"},
        Case{"1 /* open", "Integer(1) Slash Star Ident(\"open\")"}, Case{"/**/1", "Integer(1)"},
        Case{"a/*x*/b", "Ident(\"a\") Ident(\"b\")"},
        Case{"+-*/%^.,:;|(){}[]",
             "Plus Minus Star Slash Percent Caret Dot Comma Colon Semi Pipe LParen RParen LBrace RBrace "
             "LBrack RBrack"}));

// Spans are half-open byte ranges. The quotes take one byte each and é takes two, so the string
// covers 0 to 4; the skipped space is byte 4 and x covers 5 to 6. Counting characters would give 0
// to 3 and 4 to 5.
TEST(Lexer, SpansAreBytes) {
  auto r = parser::lex("'é' x");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].span, (Span{0, 4}));
  EXPECT_EQ((*r)[1].span, (Span{5, 6}));
}

class LexerErrors : public ::testing::TestWithParam<Case> {};

TEST_P(LexerErrors, Fails) { EXPECT_EQ(lexed(GetParam().text), GetParam().tokens) << GetParam().text; }

// Range and escape errors carry their own message and let lexing go on, so one text can report
// several. The "found ... expected" errors describe where no token fits. The integer case is 2^63
// + 1, one above the largest value LexerTokens accepts. Comparison is by exact string, so the
// order of the expected list counts too.
INSTANTIATE_TEST_SUITE_P(
    Table, LexerErrors,
    ::testing::Values(
        Case{"  ", "ERR found end of input expected any"},
        Case{"// only", "ERR found end of input expected any"},
        Case{"9223372036854775809", "ERR SyntaxError(IntegerOverflow): integer literal out of range"},
        Case{"0xFFFFFFFFFFFFFFFFF",
             "ERR SyntaxError(IntegerOverflow): hexadecimal integer literal out of range"},
        Case{"0o7777777777777777777777",
             "ERR SyntaxError(IntegerOverflow): octal integer literal out of range"},
        Case{"1e309", "ERR SyntaxError(FloatingPointOverflow): floating point literal out of range"},
        Case{"'\\u41'", "ERR SyntaxError(InvalidUnicodeLiteral): \\u requires four hexadecimal digits"},
        // Several message errors are all reported, in text order.
        Case{"RETURN 99999999999999999999, 1e400, '\\u4'",
             "ERR SyntaxError(IntegerOverflow): integer literal out of range; "
             "SyntaxError(FloatingPointOverflow): "
             "floating point literal out of range; SyntaxError(InvalidUnicodeLiteral): \\u requires four "
             "hexadecimal digits"},
        // A message raised inside an alternative that fails as a whole is dropped.
        Case{"'\\u4", "ERR found end of input expected any"},
        Case{"'a\\qb'", "ERR found 'q' expected ''', '\"', '\\', 'n', 't', 'r', 'b', 'f', or 'u'"},
        Case{"'abc", "ERR found end of input expected any"},
        Case{"`abc", "ERR found end of input expected any"},
        Case{"$ x", "ERR found ' ' expected something else"}, Case{"a ! b", "ERR found ' ' expected '='"},
        Case{"RETURN 1 ? 2",
             "ERR found '?' expected something else, '/', '0', int, '.', ''', '\"', '`', '$', '-', '<', '!', "
             "'>', '=', '+', '*', '%', '^', ',', ':', ';', '|', '(', ')', '{', '}', '[', ']', or end of "
             "input"}));

}  // namespace
}  // namespace kavrodb::syntax
