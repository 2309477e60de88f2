#include "io/csv_reader.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "cypher/eval/convert.h"
#include "io/jsonl_reader.h"
#include "value/ascii.h"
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

void CsvSplitter::feed(std::string_view line, std::size_t number) {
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
      // A section that spans lines ends at a quote standing before the
      // delimiter or the line's end; any other closing quote shows that the
      // opening one was stray.
      if (in_quotes_ && spans_lines_ && !stray_ && i + 1 < line.size() &&
          !line.substr(i + 1).starts_with(delimiter_))
        stray_ = StrayQuote{open_line_, number};
      in_quotes_ = !in_quotes_;
      open_at_start_ = in_quotes_ && raw_length_ == 0;
      if (open_at_start_) open_line_ = number;
      spans_lines_ = false;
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
  spans_lines_ = true;
  if (end == LineEnd::CrLf) current_.text.push_back('\r');
  current_.text.push_back('\n');
}

std::vector<CsvField> CsvSplitter::finish() {
  end_field();
  stray_.reset();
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

JsonValue json_or_text(std::string_view t) {
  if (is_json_shaped(t)) {
    if (auto v = parse_json_value(t)) return std::move(*v);
  }
  return JsonValue::string(std::string(t));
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
  if (negative && magnitude <= 9223372036854775808ULL)
    return JsonValue::from_i64(static_cast<std::int64_t>(0 - magnitude));
  return std::nullopt;
}

// "true" or "false" in any mix of case.
std::optional<bool> boolean_cell(std::string_view t) {
  if (t.size() != 4 && t.size() != 5) return std::nullopt;
  const std::string lower = value::ascii_lower(t);
  if (lower == "true") return true;
  if (lower == "false") return false;
  return std::nullopt;
}

// The value of an unquoted field of at most 18 digits (an integer cell that
// is never past the largest signed integer); nullopt for any other field.
std::optional<std::uint64_t> short_digits(std::string_view t) {
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The value of a field with text `t`.
JsonValue cell_value(std::string_view t, bool quoted) {
  if (quoted) return t.empty() ? JsonValue::string("") : json_or_text(t);
  if (t.empty()) return JsonValue();
  if (auto i = integer_cell(t)) return std::move(*i);
  // A text that reads as no finite number (nan, inf, 1e999) is kept as text:
  // no value would be stored for it otherwise.
  if (auto d = eval::parse_float_text(t); d && std::isfinite(*d)) return JsonValue::from_double(*d);
  if (auto b = boolean_cell(t)) return JsonValue::boolean(*b);
  return json_or_text(t);
}

// Why a record could not be read: a read error (`text`) on `line`, the end of
// the file inside a quoted section that opened on `line`, or a stray quote:
// a section that opened on `line` closed on `closed` before text.
struct RecordFailure {
  enum class Kind { Read, Unclosed, Stray } kind = Kind::Read;
  std::string text;
  std::size_t line = 0;
  std::size_t closed = 0;
};

std::string stray_text(const RecordFailure& f) {
  return "ends on line " + std::to_string(f.closed) + " with text after its closing quote";
}

// The failure of reading the header record.
std::string header_failure(const RecordFailure& f) {
  const std::string prefix = "failed to read CSV header: ";
  switch (f.kind) {
    case RecordFailure::Kind::Read:
      return prefix + f.text;
    case RecordFailure::Kind::Unclosed:
      return prefix + "unclosed quoted field on line " + std::to_string(f.line);
    case RecordFailure::Kind::Stray:
      return prefix + "quoted field from line " + std::to_string(f.line) + " " + stray_text(f);
  }
  return prefix;
}

// The failure of reading a data record.
std::string record_failure(const RecordFailure& f) {
  const std::string prefix = "error reading CSV line " + std::to_string(f.line) + ": ";
  switch (f.kind) {
    case RecordFailure::Kind::Read:
      return prefix + f.text;
    case RecordFailure::Kind::Unclosed:
      return prefix + "unclosed quoted field";
    case RecordFailure::Kind::Stray:
      return prefix + "quoted field " + stray_text(f);
  }
  return prefix;
}

// Reads the record that starts on the next line into `record`; false at the
// end of the file. With `skip_blank`, blank lines before the record are
// passed over. A line without a double quote is split where the delimiter
// stands, as the splitter would split it, without copying its fields.
std::expected<bool, RecordFailure> read_record(LineReader& reader, CsvSplitter& splitter,
                                               std::string_view delimiter, bool skip_blank,
                                               CsvRecord& record) {
  auto read_failure = [&](std::string text) {
    return std::unexpected(RecordFailure{RecordFailure::Kind::Read, std::move(text), reader.number()});
  };
  std::optional<Line> line;
  for (;;) {
    auto l = reader.next();
    if (!l) return read_failure(std::move(l.error()));
    if (!*l) return false;
    if (skip_blank && is_blank((*l)->text)) continue;
    line = **l;
    break;
  }
  record.fields.clear();
  if (line->text.find('"') == std::string_view::npos) {
    std::string_view rest = line->text;
    for (;;) {
      const std::size_t cut = delimiter.empty() ? std::string_view::npos : rest.find(delimiter);
      record.fields.emplace_back(eval::trim_white_space(rest.substr(0, cut)), false);
      if (cut == std::string_view::npos) return true;
      rest.remove_prefix(cut + delimiter.size());
    }
  }
  splitter.feed(line->text, line->number);
  LineEnd end = line->end;
  while (splitter.continues()) {
    auto l = reader.next();
    if (!l) return read_failure(std::move(l.error()));
    // A stray quote would otherwise take the rest of the file into one field.
    if (!*l)
      return std::unexpected(RecordFailure{RecordFailure::Kind::Unclosed, {}, splitter.open_line()});
    splitter.line_break(end);
    splitter.feed((*l)->text, (*l)->number);
    if (const auto stray = splitter.stray_quote())
      return std::unexpected(RecordFailure{RecordFailure::Kind::Stray, {}, stray->opened, stray->closed});
    end = (*l)->end;
  }
  record.owned = splitter.finish();
  for (const CsvField& f : record.owned) record.fields.emplace_back(f.text, f.quoted);
  return true;
}

}  // namespace

void CsvSource::set_columns(std::vector<std::string> names) {
  value::HashMap<std::string, std::size_t> last;
  for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = i;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (last[names[i]] != i) continue;
    columns_.push_back(names[i]);
    source_.push_back(i);
  }
  names_ = std::move(names);
  named_ = true;
}

std::expected<std::unique_ptr<CsvSource>, std::string> CsvSource::open(const std::string& path, bool header,
                                                                       std::string_view delimiter) {
  auto reader = LineReader::open(path);
  if (!reader) return std::unexpected(std::move(reader.error()));
  std::unique_ptr<CsvSource> source(new CsvSource(std::move(*reader), delimiter));
  if (header) {
    auto rec = read_record(source->reader_, source->splitter_, source->delimiter_, false, source->record_);
    if (!rec) return std::unexpected(header_failure(rec.error()));
    if (!*rec) return std::unexpected("CSV file is empty");
    std::vector<std::string> names;
    for (const auto& [text, quoted] : source->record_.fields) names.emplace_back(text);
    source->set_columns(std::move(names));
  }
  return source;
}

std::expected<ImportRows, std::string> CsvSource::next(std::size_t limit) {
  ImportRows out;
  for (const std::string& name : columns_) out.columns.emplace_back(name);
  while (out.row_count < limit) {
    auto rec = read_record(reader_, splitter_, delimiter_, true, record_);
    if (!rec) return std::unexpected(record_failure(rec.error()));
    if (!*rec) break;
    const auto& fields = record_.fields;
    if (!named_) {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < fields.size(); ++i) names.push_back("col" + std::to_string(i));
      set_columns(std::move(names));
      for (const std::string& name : columns_) out.columns.emplace_back(name);
    }
    for (std::size_t c = 0; c < source_.size(); ++c) {
      const std::size_t i = source_[c];
      if (i >= fields.size()) {
        out.columns[c].push(JsonValue());
      } else if (const auto u = fields[i].second ? std::nullopt : short_digits(fields[i].first)) {
        out.columns[c].push_unsigned(*u);
      } else {
        out.columns[c].push(cell_value(fields[i].first, fields[i].second));
      }
    }
    ++out.row_count;
  }
  out.sort_columns();
  return out;
}

}  // namespace kavrodb::io::copy
