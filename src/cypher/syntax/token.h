// Lexer tokens of Cypher query text. The lexer knows no keywords: every word,
// keyword or not, and every name in backticks is an `Ident` carrying the text
// exactly as written; the grammar recognises keywords by comparing texts
// without regard to ASCII letter case (`Token::is_ident_eq`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavrodb::syntax {

// The 32 token kinds; the order is fixed and the names are what
// `Token::debug_string` prints.
enum class TokenKind : std::uint8_t {
  Integer,   // signed 64-bit value
  Float,     // IEEE double
  Str,       // string literal, escapes decoded
  Param,     // $name, without the dollar sign
  Ident,     // identifier, keyword, or `name in backticks` (without backticks)
  Eq,        // =
  Ne,        // <> and !=
  Lt,        // <
  Gt,        // >
  Le,        // <=
  Ge,        // >=
  RegexEq,   // =~
  Arrow,     // ->
  LArrow,    // <-
  Plus,      // +
  Minus,     // -
  Star,      // *
  Slash,     // /
  Percent,   // %
  Caret,     // ^
  Dot,       // .
  DotDot,    // ..
  Comma,     // ,
  Colon,     // :
  Semi,      // ;
  Pipe,      // |
  LParen,    // (
  RParen,    // )
  LBrace,    // {
  RBrace,    // }
  LBrack,    // [
  RBrack,    // ]
};

// The printed name of a kind ("LParen", "Ident", ...).
std::string_view token_kind_name(TokenKind kind);

struct Token {
  TokenKind kind = TokenKind::Semi;
  std::int64_t integer = 0;  // payload of Integer
  double number = 0.0;       // payload of Float
  std::string text;          // payload of Str, Param and Ident

  static Token make(TokenKind k) { return Token{k, 0, 0.0, {}}; }
  static Token make_integer(std::int64_t v) { return Token{TokenKind::Integer, v, 0.0, {}}; }
  static Token make_float(double v) { return Token{TokenKind::Float, 0, v, {}}; }
  static Token make_text(TokenKind k, std::string s) { return Token{k, 0, 0.0, std::move(s)}; }

  // True when this is an `Ident` whose text has the keyword's byte length and
  // equals it after ASCII A-Z are folded to a-z on both sides. Str and Param
  // tokens never match.
  bool is_ident_eq(std::string_view keyword) const;

  // Printable form used in syntax errors: LParen, Integer(42), Float(1.5),
  // Ident("n"), Str("it's") (backslash, double quote, \t \r \n \0 escaped,
  // other control characters as \u{hex}).
  std::string debug_string() const;

  // Same kind and, for payload kinds, same payload (floats numerically).
  friend bool operator==(const Token& a, const Token& b);
};

// `s` in double quotes as Token::debug_string prints texts: the backslash,
// the double quote, tab, carriage return, line feed and NUL escaped with a
// backslash, other characters that do not print as \u{hex} (lower-case hex
// of the code point; U+FFFD for a byte that is not UTF-8). With
// `escape_marks`, combining marks (characters that extend the one before
// them) are written as \u{hex} too, so a name shows every character it has.
std::string quoted_text(std::string_view s, bool escape_marks = false);

// Byte range [start, end) of a token in the query text (UTF-8).
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

struct SpannedToken {
  Token token;
  Span span;
};

using TokenList = std::vector<SpannedToken>;

}  // namespace kavrodb::syntax
