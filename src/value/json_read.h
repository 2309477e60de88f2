// The strict JSON reader: one text holds exactly one value (RFC 8259), with
// only space, tab, line feed and carriage return around tokens.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "value/json_value.h"

namespace kavrodb::value {

// Arrays and objects nest at most this deep; the top-level value is level 1.
inline constexpr int kMaxJsonDepth = 127;

// A failure of the reader. `message` is one of the fixed texts ("expected
// value", "trailing comma", "EOF while parsing a string", ...). `line` and
// `column` locate the byte where the failure was found (the last byte when the
// text ended too soon): lines count line feeds from 1, columns count bytes from
// 1 within the line. A line feed is counted on the line it opens, so a line
// feed inside a string fails at column 0 of the next line, and an empty text
// fails at line 1 column 0. `line` is 0 for a failure without a position
// (running out of memory).
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // message + " at line " + line + " column " + column, or the message alone
  // when there is no position.
  std::string text() const;
};

// Reads `text` as one JSON value followed only by whitespace.
// Numbers: a non-negative integer that fits 64 unsigned bits is unsigned, a
// negative one that fits 64 signed bits is signed, every other number (with a
// fraction or exponent, or too large, or -0) is the correctly rounded double;
// a number beyond the double range fails with "number out of range", one below
// it reads as zero. Strings must be valid UTF-8 ("invalid unicode code point");
// \u escapes must pair surrogates. Of duplicate object keys the later wins.
// Nesting deeper than kMaxJsonDepth fails with "recursion limit exceeded".
std::expected<JsonValue, JsonError> parse_json(std::string_view text);

}  // namespace kavrodb::value
