// UTF-8 well-formedness (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kavrodb::value {

// Where a text stops being UTF-8: its first malformed sequence starts at byte
// `valid_up_to` and is `error_len` bytes long (1 to 3: the lead byte and the
// continuation bytes that fit it), or 0 when the text ends inside a sequence
// that was well-formed so far.
struct Utf8Fault {
  std::size_t valid_up_to = 0;
  std::size_t error_len = 0;
};

// The first fault of `s` from byte `from` on (a character boundary), none
// when the rest is well-formed.
std::optional<Utf8Fault> utf8_fault_from(std::string_view s, std::size_t from);

// The first fault of `s`, none when it is well-formed. Runs of ASCII, the
// common case, are passed over here a word at a time.
inline std::optional<Utf8Fault> utf8_fault(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  for (; n - i >= 8; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  for (; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return utf8_fault_from(s, i);
  return std::nullopt;
}

inline bool valid_utf8(std::string_view s) { return !utf8_fault(s); }

// Whether `c` is a Unicode White_Space code point.
bool is_white_space(char32_t c);

}  // namespace kavrodb::value
