#include "io/csv_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "cypher/eval/convert.h"
#include "io/jsonl_reader.h"
#include "value/hash_table.h"

namespace kavrodb::io::copy {

using value::JsonValue;

void CsvSplitter::end_field() {
  if (!current_.quoted) current_.text = std::string(eval::trim_white_space(current_.text));
  fields_.push_back(std::move(current_));
  current_ = {};
  raw_length_ = 0;
  in_quotes_ = false;
  open_at_start_ = false;
}

void CsvSplitter::feed(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') {
      if (in_quotes_ && i + 1 < line.size() && line[i + 1] == '"') {
        current_.text.push_back('"');
        i += 2;
        raw_length_ += 2;
        continue;
      }
      in_quotes_ = !in_quotes_;
      open_at_start_ = in_quotes_ && raw_length_ == 0;
      current_.quoted = true;
      ++i;
      ++raw_length_;
      continue;
    }
    if (!in_quotes_ && !delimiter_.empty() && line.substr(i).starts_with(delimiter_)) {
      end_field();
      i += delimiter_.size();
      continue;
    }
    // Bytes of one character are appended one by one; a continuation byte
    // never matches a quote or the first byte of the delimiter.
    current_.text.push_back(c);
    ++i;
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++raw_length_;
  }
}

void CsvSplitter::line_break(LineEnd end) {
  if (end == LineEnd::CrLf) current_.text.push_back('\r');
  current_.text.push_back('\n');
}

std::vector<CsvField> CsvSplitter::finish() {
  end_field();
  return std::exchange(fields_, {});
}

std::vector<CsvField> split_csv_line(std::string_view line, std::string_view delimiter) {
  CsvSplitter s(delimiter);
  s.feed(line);
  return s.finish();
}

namespace {

bool is_json_shaped(std::string_view t) {
  return t.size() >= 2 && ((t.front() == '{' && t.back() == '}') || (t.front() == '[' && t.back() == ']'));
}

JsonValue json_or_text(const std::string& t) {
  if (is_json_shaped(t)) {
    if (auto v = parse_json_value(t)) return std::move(*v);
  }
  return JsonValue::string(t);
}

std::optional<JsonValue> integer_cell(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), magnitude, 10);
  if (res.ec != std::errc()) return std::nullopt;
  if (!negative && magnitude <= 9223372036854775807ULL) return JsonValue::from_u64(magnitude);
  if (negative && magnitude <= 9223372036854775808ULL) return JsonValue::from_i64(static_cast<std::int64_t>(0 - magnitude));
  return std::nullopt;
}

// "true" or "false" in any mix of case.
std::optional<bool> boolean_cell(std::string_view t) {
  if (t.size() != 4 && t.size() != 5) return std::nullopt;
  std::string lower(t);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

}  // namespace

JsonValue csv_cell_value(const CsvField& field) {
  const std::string& t = field.text;
  if (field.quoted) return t.empty() ? JsonValue::string("") : json_or_text(t);
  if (t.empty()) return JsonValue();
  if (auto i = integer_cell(t)) return std::move(*i);
  if (auto d = eval::parse_float_text(t)) return std::isfinite(*d) ? JsonValue::from_double(*d) : JsonValue();
  if (auto b = boolean_cell(t)) return JsonValue::boolean(*b);
  return json_or_text(t);
}

namespace {

// Reads the record that starts on the next line; nullopt at the end of the
// file. With `skip_blank`, blank lines before the record are passed over.
// A failure carries the read error; the reader's number() names its line.
std::expected<std::optional<std::vector<CsvField>>, std::string> read_record(LineReader& reader,
                                                                             CsvSplitter& splitter,
                                                                             bool skip_blank) {
  std::optional<Line> line;
  for (;;) {
    auto l = reader.next();
    if (!l) return std::unexpected(std::move(l.error()));
    if (!*l) return std::nullopt;
    if (skip_blank && is_blank((*l)->text)) continue;
    line = **l;
    break;
  }
  splitter.feed(line->text);
  LineEnd end = line->end;
  while (splitter.continues()) {
    auto l = reader.next();
    if (!l) return std::unexpected(std::move(l.error()));
    if (!*l) break;  // a quoted section still open at the end of the file ends there
    splitter.line_break(end);
    splitter.feed((*l)->text);
    end = (*l)->end;
  }
  return splitter.finish();
}

}  // namespace

std::expected<CsvRows, std::string> read_csv_rows(const std::string& path, bool header, std::string_view delimiter) {
  auto reader = LineReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  CsvSplitter splitter(delimiter);
  CsvRows out;
  // For each distinct name, the position of its last column.
  std::vector<std::size_t> source;
  auto set_columns = [&](std::vector<std::string> names) {
    value::HashMap<std::string, std::size_t> last;
    for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = i;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (last[names[i]] != i) continue;
      out.rows.columns.emplace_back(names[i]);
      source.push_back(i);
    }
    out.column_names = std::move(names);
  };
  bool named = false;
  if (header) {
    auto rec = read_record(*reader, splitter, false);
    if (!rec) return std::unexpected("failed to read CSV header: " + rec.error());
    if (!*rec) return std::unexpected("CSV file is empty");
    std::vector<std::string> names;
    for (CsvField& f : **rec) names.push_back(std::move(f.text));
    set_columns(std::move(names));
    named = true;
  }
  for (;;) {
    auto rec = read_record(*reader, splitter, true);
    if (!rec) return std::unexpected("error reading CSV line " + std::to_string(reader->number()) + ": " + rec.error());
    if (!*rec) break;
    std::vector<CsvField>& fields = **rec;
    if (!named) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < fields.size(); ++i) names.push_back("col" + std::to_string(i));
      set_columns(std::move(names));
      named = true;
    }
    for (std::size_t c = 0; c < source.size(); ++c) {
      const std::size_t i = source[c];
      out.rows.columns[c].push(i < fields.size() ? csv_cell_value(fields[i]) : JsonValue());
    }
    ++out.rows.row_count;
  }
  out.rows.sort_columns();
  return out;
}

}  // namespace kavrodb::io::copy
