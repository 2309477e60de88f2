// Readable parameters in test names. GoogleTest prints a parameter without a
// PrintTo as its raw object bytes (addresses included), and CTest takes that
// text into the name of every discovered case; each table of cases gives its
// PrintTo one short text through `param_text`.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrodb::testing_support {

// `text` in backquotes with printable ASCII kept, every other byte as <hex>,
// cut after `shown` bytes with the full length noted.
inline std::string param_text(std::string_view text, std::size_t shown = 48) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "`";
  for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7f) {
      out += static_cast<char>(b);
    } else {
      out += '<';
      out += kHex[b >> 4];
      out += kHex[b & 15];
      out += '>';
    }
  }
  out += '`';
  if (text.size() > shown) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}

}  // namespace kavrodb::testing_support
