/*
 * Turns JSON lines into chunks of rows. Each call of next() pulls lines from the LineReader,
 * parses them and feeds every object's entries to the RowTableBuilder, until the limit or the end
 * of the file. The reader keeps its place between calls, while finish() empties the table for the
 * next chunk.
 */
#include "io/jsonl_reader.h"

#include "io/line_reader.h"

namespace kavrodb::io::copy {

std::expected<value::JsonValue, value::JsonError> parse_json_value(std::string_view text) {
  return value::parse_json(text);
}

namespace {

class JsonlSource : public RowSource {
 public:
  explicit JsonlSource(LineReader reader) : reader_(std::move(reader)) {}

  std::expected<ImportRows, std::string> next(std::size_t limit) override {
    // The limit counts rows, so skipped blank lines do not use it up.
    while (table_.rows() < limit) {
      auto line = reader_.next();
      if (!line)
        return std::unexpected("error reading line " + std::to_string(reader_.number()) + ": " +
                               line.error());
      if (!*line) break;
      const Line& l = **line;
      if (is_blank(l.text)) continue;
      auto v = parse_json_value(l.text);
      if (!v)
        return std::unexpected("JSON parse error on line " + std::to_string(l.number) + ": " +
                               v.error().text());
      if (!v->is_map())
        return std::unexpected("line " + std::to_string(l.number) + ": JSONL row must be a JSON object");
      table_.begin_row();
      for (auto& [key, cell] : v->as_map()) table_.set(key, std::move(cell));
    }
    // At the end of the file no row was begun, and the empty table tells the caller to stop.
    return table_.finish();
  }

 private:
  LineReader reader_;
  RowTableBuilder table_;
};

}  // namespace

std::expected<std::unique_ptr<RowSource>, std::string> open_jsonl_rows(const std::string& path) {
  auto reader = LineReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  return std::make_unique<JsonlSource>(std::move(*reader));
}

}  // namespace kavrodb::io::copy
