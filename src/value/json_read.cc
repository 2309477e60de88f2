#include "value/json_read.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

namespace kavrodb::value {

namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kNumberOutOfRange = "number out of range";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
constexpr const char* kRecursionLimit = "recursion limit exceeded";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the valid UTF-8 sequence of two to four bytes starting at `p`
// (whose first byte is 0x80 or above), or 0 when it is not one.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = *p;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Whether any of the 8 bytes of `w` is a quote, a backslash, below 0x20 or
// above 0x7F: the bytes a string scan must look at one by one.
bool word_needs_attention(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHigh;
  return (below_space | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\')) | (w & kHigh)) != 0;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The map of entries in reading order: sorted by key, the last entry of each
// key kept.
JsonMap make_map(std::vector<JsonMap::Entry> entries, bool sorted) {
  if (sorted) return JsonMap::from_sorted(std::move(entries));
  if (entries.size() > 32) return JsonMap::from_entries(std::move(entries));
  // Insertion sort is stable, so of equal keys the later stays last.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    for (std::size_t j = i; j > 0 && entries[j].first < entries[j - 1].first; --j) {
      std::swap(entries[j], entries[j - 1]);
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && entries[i].first == entries[i + 1].first) continue;
    if (kept != i) entries[kept] = std::move(entries[i]);
    ++kept;
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  return JsonMap::from_sorted(std::move(entries));
}

class Reader {
 public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  bool parse_document(JsonValue& out) {
    if (!parse_value(out)) return false;
    skip_whitespace();
    if (p_ != end_) return fail(kTrailingCharacters, p_);
    return true;
  }

  JsonError take_error() { return std::move(error_); }

 private:
  // Records a failure found at the byte `at` (or at the end of the text when
  // `at` is the end): the line and column of that byte, counted from 1.
  bool fail(const char* message, const char* at) {
    const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(end_ - begin_),
                                                    static_cast<std::size_t>(at - begin_) + 1);
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < index; ++i) {
      if (begin_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    error_.message = message;
    error_.line = line;
    error_.column = index - line_start;
    return false;
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool parse_value(JsonValue& out) {
    skip_whitespace();
    if (p_ == end_) return fail(kEofValue, p_);
    switch (*p_) {
      case 'n':
        out = JsonValue::null();
        return parse_literal("null");
      case 't':
        out = JsonValue::boolean(true);
        return parse_literal("true");
      case 'f':
        out = JsonValue::boolean(false);
        return parse_literal("false");
      case '"': {
        ++p_;
        std::string s;
        if (!parse_string(s)) return false;
        out = JsonValue::string(std::move(s));
        return true;
      }
      case '[':
        return parse_list(out);
      case '{':
        return parse_object(out);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return fail(kExpectedValue, p_);
    }
  }

  // `word` starts at p_; its first letter is known to match.
  bool parse_literal(const char* word) {
    ++p_;
    for (const char* w = word + 1; *w != '\0'; ++w, ++p_) {
      if (p_ == end_) return fail(kEofValue, p_);
      if (*p_ != *w) return fail(kExpectedIdent, p_);
    }
    return true;
  }

  // Opens a nesting level at the bracket p_ points to.
  bool enter() {
    if (++depth_ > kMaxJsonDepth) return fail(kRecursionLimit, p_);
    ++p_;
    return true;
  }

  bool parse_list(JsonValue& out) {
    if (!enter()) return false;
    JsonList items;
    skip_whitespace();
    if (p_ == end_) return fail(kEofList, p_);
    if (*p_ != ']') {
      for (;;) {
        items.emplace_back();
        if (!parse_value(items.back())) return false;
        skip_whitespace();
        if (p_ == end_) return fail(kEofList, p_);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail(kExpectedListCommaOrEnd, p_);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail(kEofValue, p_);
        if (*p_ == ']') return fail(kTrailingComma, p_);
      }
    }
    ++p_;
    --depth_;
    out = JsonValue::list(std::move(items));
    return true;
  }

  bool parse_object(JsonValue& out) {
    if (!enter()) return false;
    std::vector<JsonMap::Entry> entries;
    bool sorted = true;  // keys so far strictly ascending
    skip_whitespace();
    if (p_ == end_) return fail(kEofObject, p_);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return fail(kKeyMustBeString, p_);
        ++p_;
        std::string key;
        if (!parse_string(key)) return false;
        skip_whitespace();
        if (p_ == end_) return fail(kEofObject, p_);
        if (*p_ != ':') return fail(kExpectedColon, p_);
        ++p_;
        if (sorted && !entries.empty() && !(entries.back().first < key)) sorted = false;
        entries.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(key)), std::tuple<>());
        if (!parse_value(entries.back().second)) return false;
        skip_whitespace();
        if (p_ == end_) return fail(kEofObject, p_);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail(kExpectedObjectCommaOrEnd, p_);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail(kEofValue, p_);
        if (*p_ == '}') return fail(kTrailingComma, p_);
      }
    }
    ++p_;
    --depth_;
    out = JsonValue::map(make_map(std::move(entries), sorted));
    return true;
  }

  // Reads the rest of a string whose opening quote is consumed, appending its
  // text to `out` in runs between escapes.
  bool parse_string(std::string& out) {
    const char* run = p_;
    bool bad_utf8 = false;
    for (;;) {
      while (end_ - p_ >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p_, 8);
        if (word_needs_attention(w)) break;
        p_ += 8;
      }
      if (p_ == end_) return fail(kEofString, p_);
      const auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                            reinterpret_cast<const unsigned char*>(end_));
        bad_utf8 = bad_utf8 || n == 0;
        p_ += n == 0 ? 1 : n;
        continue;
      }
      if (c != '"' && c != '\\' && c >= 0x20) {
        ++p_;
        continue;
      }
      if (c == '"') {
        out.append(run, p_);
        // Invalid UTF-8 is reported once the whole string is read.
        if (bad_utf8) return fail(kInvalidCodePoint, p_);
        ++p_;
        return true;
      }
      if (c != '\\') return fail(kControlCharacter, p_);
      out.append(run, p_);
      ++p_;
      if (!parse_escape(out)) return false;
      run = p_;
    }
  }

  // The escape after a backslash.
  bool parse_escape(std::string& out) {
    if (p_ == end_) return fail(kEofString, p_);
    const char c = *p_;
    switch (c) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u':
        ++p_;
        return parse_unicode_escape(out);
      default:
        return fail(kInvalidEscape, p_);
    }
    ++p_;
    return true;
  }

  // Four hex digits at p_; a failure is placed at the last of the four.
  bool parse_hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail(kEofString, p_);
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(p_[i]);
      ok = ok && h >= 0;
      v = (v << 4) | static_cast<std::uint32_t>(h & 0xF);
    }
    p_ += 4;
    if (!ok) return fail(kInvalidEscape, p_ - 1);
    out = v;
    return true;
  }

  // The rest of a \u escape; a leading surrogate must be followed by a \u
  // escape of a trailing one.
  bool parse_unicode_escape(std::string& out) {
    std::uint32_t cp = 0;  // parse_hex4 sets both on success; g++ -O1 cannot see it
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(kLoneLeadingSurrogate, p_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      for (const char expected : {'\\', 'u'}) {
        if (p_ == end_) return fail(kEofString, p_);
        if (*p_ != expected) return fail(kUnexpectedEndOfHexEscape, p_);
        ++p_;
      }
      std::uint32_t low = 0;
      if (!parse_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail(kLoneLeadingSurrogate, p_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(cp, out);
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool parse_number(JsonValue& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (p_ == end_) return fail(kEofValue, p_);
    const char* int_start = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail(kInvalidNumber, p_);
    } else if (is_digit(*p_)) {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    } else {
      return fail(kInvalidNumber, p_);
    }
    const char* int_end = p_;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      const char* frac = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == frac) return fail(p_ == end_ ? kEofValue : kInvalidNumber, p_);
      integral = false;
    }
    int exponent = 0;
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      integral = false;
      ++p_;
      bool negative_exponent = false;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) {
        negative_exponent = *p_ == '-';
        ++p_;
      }
      if (p_ == end_) return fail(kEofValue, p_);
      if (!is_digit(*p_)) return fail(kInvalidNumber, p_);
      while (p_ != end_ && is_digit(*p_)) {
        const int digit = *p_ - '0';
        if (exponent > (INT_MAX - digit) / 10) {
          // The exponent alone is beyond any double: zero, or out of range.
          if (!negative_exponent && !mantissa_is_zero(int_start, p_)) return fail(kNumberOutOfRange, p_);
          while (p_ != end_ && is_digit(*p_)) ++p_;
          out = JsonValue::from_double(negative ? -0.0 : 0.0);
          return true;
        }
        exponent = exponent * 10 + digit;
        ++p_;
      }
      if (negative_exponent) exponent = -exponent;
    }
    if (integral && (int_end - int_start) <= 20) {
      std::uint64_t v = 0;
      const auto res = std::from_chars(int_start, int_end, v);
      if (res.ec == std::errc()) {
        if (!negative) {
          out = JsonValue::from_u64(v);
          return true;
        }
        if (v != 0 && v <= (std::uint64_t{1} << 63)) {
          out = JsonValue::from_i64(static_cast<std::int64_t>(0 - v));
          return true;
        }
      }
    }
    double d = 0;
    const auto res = std::from_chars(start, p_, d);
    if (res.ec == std::errc::result_out_of_range || (res.ec == std::errc() && std::isinf(d))) {
      if (decimal_magnitude(int_start, int_end, exponent) > 0) return fail(kNumberOutOfRange, p_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc() || res.ptr != p_) {
      return fail(kInvalidNumber, p_ - 1);  // not reached: the grammar was checked above
    }
    out = JsonValue::from_double(d);
    return true;
  }

  // Whether every digit between `from` and `to` (digits and a point) is zero.
  static bool mantissa_is_zero(const char* from, const char* to) {
    for (; from != to && *from != 'e' && *from != 'E'; ++from) {
      if (*from >= '1' && *from <= '9') return false;
    }
    return true;
  }

  // Rough decimal magnitude of a non-zero number whose integer digits are
  // [int_start, int_end), followed by ".fraction": positive when |x| >= 1.
  long decimal_magnitude(const char* int_start, const char* int_end, int exponent) const {
    const char* p = int_start;
    while (p != int_end && *p == '0') ++p;
    if (p != int_end) return static_cast<long>(int_end - p) + exponent;
    if (int_end == end_ || *int_end != '.') return exponent;
    long zeros = 0;
    for (const char* f = int_end + 1; f < end_ && *f == '0'; ++f) ++zeros;
    return exponent - zeros;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  JsonError error_;
};

}  // namespace

std::string JsonError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<JsonValue, JsonError> parse_json(std::string_view text) {
  try {
    Reader reader(text);
    JsonValue value;
    if (!reader.parse_document(value)) return std::unexpected(reader.take_error());
    return value;
  } catch (const std::bad_alloc&) {
    return std::unexpected(JsonError{"out of memory", 0, 0});
  }
}

}  // namespace kavrodb::value
