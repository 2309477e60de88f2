// JSON-lines input: one JSON object per line; blank lines are skipped.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "io/import_rows.h"
#include "value/json_read.h"

namespace kavrodb::io::copy {

// One JSON value with only JSON white space around it; nesting past 127
// levels fails. Integers that fit are unsigned (0 or more) or signed
// (negative), every other number a float; a later duplicate key wins.
std::expected<value::JsonValue, value::JsonError> parse_json_value(std::string_view text);

// Opens the file for reading in chunks; every non-blank line must be one
// JSON object, whose entries form a row. Failures (n: the line number, blank
// lines counted): the open failure of LineReader; then from `next`: "error
// reading line n: " + the read error; "JSON parse error on line n: " + the
// reader's description; "line n: JSONL row must be a JSON object".
std::expected<std::unique_ptr<RowSource>, std::string> open_jsonl_rows(const std::string& path);

}  // namespace kavrodb::io::copy
