// The Cypher lexer: query text to tokens with byte spans, or lexer errors.
// It knows no keywords (every word is an Ident) and keeps no state between
// calls. Whitespace and comments separate tokens and are dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/syntax/token.h"

namespace kavrodb::syntax {

// One item of an "expected ..." list.
struct Expectation {
  enum class Kind : std::uint8_t { Char, Label, Name, Any, SomethingElse, EndOfInput };
  Kind kind = Kind::SomethingElse;
  std::string text;  // the character (UTF-8) for Char, the text for Label and Name
  friend bool operator==(const Expectation&, const Expectation&) = default;
};

// A lexer error: either a ready message ("SyntaxError(IntegerOverflow): ...")
// or an expected-form error at the furthest position lexing reached.
struct LexError {
  Span span;
  std::optional<std::string> message;    // message form
  std::vector<Expectation> expected;     // expected form
  std::optional<std::string> found;      // expected form: the character, none at end of text

  // "SyntaxError(...): ..." for the message form; "found 'x' expected 'a', or
  // 'b'" (or "found end of input expected ...") for the expected form.
  std::string render() const;
};

namespace parser {

// Tokens in text order, or every error of the call: first the message-form
// errors in the order raised, then the expected-form error when lexing stopped
// before the end. An empty text gives no tokens; a text of only whitespace or
// comments fails.
std::expected<TokenList, std::vector<LexError>> lex(std::string_view text);

}  // namespace parser
}  // namespace kavrodb::syntax
