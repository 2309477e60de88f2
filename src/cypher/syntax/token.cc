/*
 * Gives tokens their textual form, for display and debugging, and the comparisons a parser needs.
 * A token's kind decides which payload field counts: the integer, the number or the text, with
 * punctuation having none. Debug output starts from the kind name and adds the payload, passing
 * text through the quoting routine, which walks UTF-8 with ICU and escapes what would not show.
 */
#include "cypher/syntax/token.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "value/ascii.h"
#include "value/float_text.h"

namespace kavrodb::syntax {
namespace {

// Expects a valid code point; quoted_text filters out negative values first. Among space
// separators only the ASCII space counts as printable.
bool is_printable(UChar32 c) {
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return c == 0x20;
    default:
      return true;
  }
}

}  // namespace

std::string quoted_text(std::string_view s, bool escape_marks) {
  std::string out = "\"";
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    std::int32_t start = i;
    U8_NEXT(s.data(), i, n, c);
    switch (c) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c < 0 || !is_printable(c) || (escape_marks && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND))) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c < 0 ? 0xFFFD : static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  out += '"';
  return out;
}

namespace {

}  // namespace

std::string_view token_kind_name(TokenKind kind) {
  // Indexed by the enum value, so the order here must follow TokenKind.
  static constexpr std::array<std::string_view, 32> kNames = {
      "Integer", "Float", "Str",   "Param", "Ident",  "Eq",    "Ne",     "Lt",
      "Gt",      "Le",    "Ge",    "RegexEq", "Arrow", "LArrow", "Plus", "Minus",
      "Star",    "Slash", "Percent", "Caret", "Dot",  "DotDot", "Comma", "Colon",
      "Semi",    "Pipe",  "LParen", "RParen", "LBrace", "RBrace", "LBrack", "RBrack"};
  return kNames[static_cast<std::size_t>(kind)];
}

// Case folding covers ASCII letters only; equal sizes are checked first so the loop can index both
// texts.
bool Token::is_ident_eq(std::string_view keyword) const {
  if (kind != TokenKind::Ident || text.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (value::ascii_lower(text[i]) != value::ascii_lower(keyword[i])) return false;
  return true;
}

std::string Token::debug_string() const {
  std::string out(token_kind_name(kind));
  switch (kind) {
    case TokenKind::Integer:
      return out + "(" + std::to_string(integer) + ")";
    case TokenKind::Float:
      out += '(';
      value::append_float_tree_text(number, out);
      return out + ")";
    case TokenKind::Str:
    case TokenKind::Param:
    case TokenKind::Ident:
      return out + "(" + quoted_text(text) + ")";
    default:
      return out;
  }
}

// Compares kind and payload but not the source span. Floats use ==, so a NaN token is unequal even
// to itself.
bool operator==(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Integer: return a.integer == b.integer;
    case TokenKind::Float: return a.number == b.number;
    case TokenKind::Str:
    case TokenKind::Param:
    case TokenKind::Ident: return a.text == b.text;
    default: return true;
  }
}

}  // namespace kavrodb::syntax
