// ASCII case folding for names the system matches regardless of case
// (function names, option values, units, keywords). Only A-Z change; every
// other byte, UTF-8 sequences included, stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrodb::value {

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// `s` lower-cased into `buf`, which holds at least s.size() bytes; the view
// points into `buf`.
inline std::string_view ascii_lower(std::string_view s, char* buf) {
  for (std::size_t i = 0; i < s.size(); ++i) buf[i] = ascii_lower(s[i]);
  return {buf, s.size()};
}

// Whether `s` equals `lower`, a text already in lower case, ignoring the case
// of `s`.
constexpr bool ascii_iequals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (ascii_lower(s[i]) != lower[i]) return false;
  return true;
}

}  // namespace kavrodb::value
