// Conversions between value kinds, as toInteger, toFloat, toBoolean and
// toString perform them. Unreadable texts give Null; wrong kinds fail with
// the final TypeError texts.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cypher/eval/operators.h"

namespace kavrodb::eval {

EvalResult to_integer(const JsonValue& v);
EvalResult to_float(const JsonValue& v);
EvalResult to_boolean(const JsonValue& v);
EvalResult to_string_value(const JsonValue& v);

// The float-text grammar: optional sign, then decimal digits with at most one
// point and an optional exponent, or inf / infinity / nan in any case. Too
// large reads as an infinity, too small as zero. No surrounding blanks.
std::optional<double> parse_float_text(std::string_view text);

// `text` without leading and trailing Unicode White_Space.
std::string_view trim_white_space(std::string_view text);

// The relationship types a type text "A|B" stands for: split at '|', each
// name trimmed of White_Space, empty names dropped, each name once, in text
// order. Views into `text`.
std::vector<std::string_view> type_alternatives(std::string_view text);

}  // namespace kavrodb::eval
