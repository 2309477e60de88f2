// Compact JSON text of values: no whitespace anywhere, map members in the byte
// order of their keys (the order JsonMap keeps), integers in decimal, floats in
// their shortest round-trip digits laid out as the mode says. Writing never
// fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/json_value.h"

namespace kavrodb::value {

// How floats are written inside JSON text.
enum class JsonFloats : std::uint8_t {
  Json,     // append_json_float: 1e16, 1.5e-7 (query results, method results)
  Cypher,   // append_float_cypher: 1e+16, 1.5e-7 (the JSON text of values in
            // evaluation messages, grouping keys)
  Compact,  // append_float_compact: 1e+16, 1.5e-07, 1e+05 (stored values in
            // constraint messages and unique-index probe keys)
};

// Appends the JSON text of `v` to `out`. Works without recursion, so any
// nesting depth is written.
void write_json(const JsonValue& v, std::string& out, JsonFloats floats = JsonFloats::Json);
std::string to_json(const JsonValue& v, JsonFloats floats = JsonFloats::Json);

// Appends `s` as a JSON string: in double quotes, with \" \\ \b \t \n \f \r,
// every other byte below 0x20 as \u00xx (lower-case hex), and everything else,
// "/" and non-ASCII included, as the bytes given.
void append_json_string(std::string_view s, std::string& out);

// Appends the JSON number text of a double: positional with at least one
// fraction digit when 1e-5 <= |v| < 1e16 (1.0, 0.5, 0.00001, -0.0), otherwise
// exponent form without "+" (1e16, 1.5e-7, 1e-6); NaN and the infinities as null.
void append_json_float(double v, std::string& out);

}  // namespace kavrodb::value
