// CSV input: an optional header line, then one record per line. A quoted
// section that opens at a field's first character may span line ends (the
// break is kept as written), so a multi-line text written by the export reads
// back whole; such a section must close before the end of the file, with a
// quote followed by the delimiter or the end of its line (any other text
// after that quote shows the opening quote was stray). Any other quote left
// open ends at the line end.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "io/import_rows.h"
#include "io/line_reader.h"

namespace kavrodb::io::copy {

// One field: its text and whether a double quote opened or closed a quoted
// section in it.
struct CsvField {
  std::string text;
  bool quoted = false;
  friend bool operator==(const CsvField&, const CsvField&) = default;
};

// A quoted section that spanned lines from `opened` and closed on `closed`
// with text other than the delimiter after its quote.
struct StrayQuote {
  std::size_t opened = 0;
  std::size_t closed = 0;
};

// Splits records field by field: feed a physical line, and while the record
// continues (`continues()`), add the line break and the next line.
class CsvSplitter {
 public:
  explicit CsvSplitter(std::string_view delimiter) : delimiter_(delimiter) {}

  // `number` is the line's number in the file (see open_line()).
  void feed(std::string_view line, std::size_t number = 0);
  // True after a line that left open a quoted section begun at its field's
  // first character.
  bool continues() const { return in_quotes_ && open_at_start_; }
  // While continues(): the number of the line where that section opened.
  std::size_t open_line() const { return open_line_; }
  // Keeps the break between the fed line and the next one inside the field.
  void line_break(LineEnd end);
  // The first quoted section of the record that spanned lines and closed
  // before text; the record's fields are then not to be trusted.
  const std::optional<StrayQuote>& stray_quote() const { return stray_; }
  // Ends the record and hands out its fields; the splitter starts afresh.
  std::vector<CsvField> finish();

 private:
  void end_field();

  std::string_view delimiter_;
  std::vector<CsvField> fields_;
  CsvField current_;
  std::size_t raw_length_ = 0;  // characters of the current field seen, quotes included
  bool in_quotes_ = false;
  bool open_at_start_ = false;
  bool spans_lines_ = false;  // the open quoted section took in a line break
  std::size_t open_line_ = 0;
  std::optional<StrayQuote> stray_;
};

// One line into its fields (no continuation: an open quote ends at the end).
// An unquoted field is trimmed of Unicode White_Space; a quoted one is kept
// as built. An empty line gives one empty unquoted field.
std::vector<CsvField> split_csv_line(std::string_view line, std::string_view delimiter);

// One record's fields: their texts (views into the line read, or into
// `owned` for a record with quotes; valid until the next record is read) and
// quoted flags.
struct CsvRecord {
  std::vector<std::pair<std::string_view, bool>> fields;
  std::vector<CsvField> owned;
};

// A CSV file read in chunks. With a header the first record names the
// columns, otherwise the first data record fixes col0, col1, ... . Every row
// has every column (null where a record is short; extra fields are dropped;
// of two columns with one name the later wins). Blank lines between records
// are skipped.
class CsvSource : public RowSource {
 public:
  // Opens the file and, with `header`, reads the header record. Failures:
  // the open failure of LineReader; "CSV file is empty"; "failed to read CSV
  // header: " + read error (for a quoted section still open at the end of
  // the file, "failed to read CSV header: unclosed quoted field on line n";
  // for a stray quote, "failed to read CSV header: quoted field from line n
  // ends on line m with text after its closing quote").
  static std::expected<std::unique_ptr<CsvSource>, std::string> open(const std::string& path, bool header,
                                                                     std::string_view delimiter);
  // Failures: "error reading CSV line n: " + read error; for a quoted
  // section still open at the end of the file, "error reading CSV line n:
  // unclosed quoted field", n the line where it opened; for a stray quote,
  // "error reading CSV line n: quoted field ends on line m with text after
  // its closing quote", n the line where it opened, m where it closed.
  std::expected<ImportRows, std::string> next(std::size_t limit) override;
  // The column names in file order, duplicates kept: the header's, or those
  // the first data record fixed (none before it is read).
  const std::vector<std::string>& column_names() const { return names_; }

 private:
  CsvSource(LineReader reader, std::string_view delimiter)
      : reader_(std::move(reader)), delimiter_(delimiter), splitter_(delimiter_) {}
  void set_columns(std::vector<std::string> names);

  LineReader reader_;
  const std::string delimiter_;
  CsvSplitter splitter_;
  CsvRecord record_;  // the record being read
  std::vector<std::string> names_;
  std::vector<std::string> columns_;  // distinct names, each at its last position
  std::vector<std::size_t> source_;   // the field position of each of `columns_`
  bool named_ = false;
};

}  // namespace kavrodb::io::copy
