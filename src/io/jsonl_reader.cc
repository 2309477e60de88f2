#include "io/jsonl_reader.h"

#include "io/line_reader.h"

namespace kavrodb::io::copy {

std::expected<value::JsonValue, value::JsonError> parse_json_value(std::string_view text) {
  return value::parse_json(text);
}

std::expected<ImportRows, std::string> read_jsonl_rows(const std::string& path) {
  auto reader = LineReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  RowTableBuilder table;
  for (;;) {
    auto line = reader->next();
    if (!line) return std::unexpected("error reading line " + std::to_string(reader->number()) + ": " + line.error());
    if (!*line) break;
    const Line& l = **line;
    if (is_blank(l.text)) continue;
    auto v = parse_json_value(l.text);
    if (!v) return std::unexpected("JSON parse error on line " + std::to_string(l.number) + ": " + v.error().text());
    if (!v->is_map()) return std::unexpected("line " + std::to_string(l.number) + ": JSONL row must be a JSON object");
    table.begin_row();
    for (auto& [key, cell] : v->as_map()) table.set(key, std::move(cell));
  }
  return std::move(table).finish();
}

}  // namespace kavrodb::io::copy
