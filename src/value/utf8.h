// UTF-8 well-formedness (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF).
#pragma once

#include <string_view>

namespace kavrodb::value {

bool valid_utf8(std::string_view s);

// Whether `c` is a Unicode White_Space code point.
bool is_white_space(char32_t c);

}  // namespace kavrodb::value
