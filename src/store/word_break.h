// Word boundaries of Unicode Standard Annex #29 (default word boundaries) over
// UTF-8 text, driven by the committed character table word_break_table.h, so
// the segments of a text never change with the machine's Unicode libraries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kavrodb::store::word_break {

// Word_Break property values.
enum class Wb : std::uint8_t {
  Other,
  CR,
  LF,
  Newline,
  Extend,
  ZWJ,
  Regional_Indicator,
  Format,
  Katakana,
  Hebrew_Letter,
  ALetter,
  Single_Quote,
  Double_Quote,
  MidNumLet,
  MidLetter,
  MidNum,
  Numeric,
  ExtendNumLet,
  WSegSpace,
};

// Flag bits of a table entry.
inline constexpr std::uint8_t kPictographic = 1;  // Extended_Pictographic
inline constexpr std::uint8_t kAlnum = 2;         // Alphabetic, or category Nd, Nl or No

struct CharRange {
  char32_t first;
  char32_t last;
  Wb cls;
  std::uint8_t flags;
};

struct CharInfo {
  Wb cls = Wb::Other;
  std::uint8_t flags = 0;
};

// The table's entry for one code point (Other without flags when unlisted).
CharInfo lookup(char32_t cp);

// The Unicode version the table was generated from, e.g. "15.0.0".
std::string_view table_unicode_version();

// One segment between two adjacent word boundaries: bytes [begin, end) of the
// text, and whether it holds at least one alphanumeric character.
struct Segment {
  std::size_t begin;
  std::size_t end;
  bool alnum;
};

// Splits `text` at its word boundaries, in text order; the segments cover the
// whole text. A byte that does not start a well-formed UTF-8 sequence counts
// as one character of class Other. Never fails.
std::vector<Segment> segments(std::string_view text);

}  // namespace kavrodb::store::word_break
