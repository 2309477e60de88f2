// The function names a statement may call, checked when a statement is parsed.
// Argument counts are not known here; the evaluator checks them when a call
// runs.
#pragma once

#include <span>
#include <string_view>

namespace kavrodb::semantic {

// True when `name`, with ASCII letters lower-cased, is one of the 110 known
// names. Dotted names such as "datetime.truncate" are single entries.
bool is_known_function(std::string_view name);

// The known names, all lower-case ASCII, sorted by length then bytes.
std::span<const std::string_view> known_function_names();

}  // namespace kavrodb::semantic
