// The rows an import file turns into before anything is written: a table of
// named columns with one cell per row, a cell being a JSON value or absent
// (the row lacks that key). Columns are kept apart so that millions of rows
// fit: a column of unsigned integers (ids, endpoints) costs 8 bytes a cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/ids.h"
#include "value/hash_table.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

class ImportColumn {
 public:
  explicit ImportColumn(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::size_t size() const { return size_; }

  // Append the next row's cell.
  void push(value::JsonValue v);
  // push(JsonValue::from_u64(v)), without making the value.
  void push_unsigned(std::uint64_t v);
  void push_absent();
  // Replaces the cell of the last row (a later duplicate key wins).
  void replace_last(value::JsonValue v);

  bool has(std::size_t row) const { return absent_.empty() || !absent_[row]; }
  // The cell of a row that has one, by copy.
  value::JsonValue get(std::size_t row) const;
  // The cell of a row that has one, while the column holds other values than
  // unsigned integers; null otherwise.
  const value::JsonValue* value_at(std::size_t row) const {
    return general_ && has(row) ? &values_[row] : nullptr;
  }
  // The cell when it is an unsigned integer (the only kind of id COPY reads).
  std::optional<std::uint64_t> unsigned_at(std::size_t row) const;
  // The cell's text when it is a string.
  const std::string* string_at(std::size_t row) const;

 private:
  void make_general();

  std::string name_;
  std::size_t size_ = 0;
  // While every present cell is an unsigned integer the cells live in
  // `unsigned_`; the first other value moves them all to `values_`.
  bool general_ = false;
  std::vector<std::uint64_t> unsigned_;
  std::vector<value::JsonValue> values_;
  std::vector<bool> absent_;  // empty while no row lacks the key
};

// All rows of one file in file order. Every column holds `row_count` cells.
struct ImportRows {
  std::vector<ImportColumn> columns;
  std::size_t row_count = 0;

  // The column named `name`, or null.
  const ImportColumn* find(std::string_view name) const;
  // Orders the columns by the bytes of their names (names are unique).
  void sort_columns();
};

// The rows of one file, handed out chunk by chunk in file order, so that a
// load holds one chunk at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // The next rows, at most `limit` (1 or more); a table without rows at the
  // end of the file. A failure is the reader's final text; nothing follows
  // it. Every chunk has its own columns.
  virtual std::expected<ImportRows, std::string> next(std::size_t limit) = 0;
};

// Builds ImportRows one row at a time from rows whose keys may differ (JSON
// lines); rows missing a key get an absent cell.
class RowTableBuilder {
 public:
  // Starts the next row.
  void begin_row();
  // Sets `key` in the current row; a key set twice keeps the later value.
  void set(std::string_view key, value::JsonValue v);
  // Rows begun so far.
  std::size_t rows() const { return rows_.row_count + (open_ ? 1 : 0); }
  // Ends the table, columns sorted by name, and starts an empty one.
  ImportRows finish();

 private:
  void close_row();
  ImportRows rows_;
  value::HashMap<std::string, std::size_t> index_;
  bool open_ = false;
};

// The value of a node row's "_id" mapped to the node created for it.
using ImportIdMap = value::HashMap<std::uint64_t, store::NodeId>;

struct CopySummary {
  std::uint64_t count = 0;
  bool relationships = false;
};

}  // namespace kavrodb::io::copy
