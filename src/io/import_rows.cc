/*
 * Builds a column-wise table from rows whose keys may differ. RowTableBuilder maps each key to a
 * column position and pads columns with absent cells, so that closing a row leaves all columns
 * equally long. An ImportColumn starts as bare 64-bit integers and switches for good to JSON
 * values at the first cell of another kind. The open row is not yet in `row_count`, so a column
 * longer than that already holds a cell for it.
 */
#include "io/import_rows.h"

#include <algorithm>
#include <utility>

namespace kavrodb::io::copy {

using value::JsonValue;

// Absent cells hold 0 in `unsigned_` and become the JSON number 0 here; `absent_` still marks
// them, so has() decides before get() is used.
void ImportColumn::make_general() {
  values_.reserve(std::max(unsigned_.capacity(), size_ + 1));
  for (std::uint64_t u : unsigned_) values_.push_back(JsonValue::from_u64(u));
  unsigned_ = {};
  general_ = true;
}

void ImportColumn::push(JsonValue v) {
  if (!general_ && v.is_number() && v.number_kind() == JsonValue::NumberKind::Unsigned) {
    unsigned_.push_back(v.as_u64());
  } else {
    if (!general_) make_general();
    values_.push_back(std::move(v));
  }
  if (!absent_.empty()) absent_.push_back(false);
  ++size_;
}

void ImportColumn::push_unsigned(std::uint64_t v) {
  if (general_)
    values_.push_back(JsonValue::from_u64(v));
  else
    unsigned_.push_back(v);
  if (!absent_.empty()) absent_.push_back(false);
  ++size_;
}

void ImportColumn::push_absent() {
  // The marks are made late: with three cells present, the first absent one gives false, false,
  // false, true.
  if (absent_.empty()) absent_.assign(size_, false);
  absent_.push_back(true);
  if (general_)
    values_.emplace_back();
  else
    unsigned_.push_back(0);
  ++size_;
}

void ImportColumn::replace_last(JsonValue v) {
  if (!general_ && !(v.is_number() && v.number_kind() == JsonValue::NumberKind::Unsigned)) make_general();
  if (general_)
    values_.back() = std::move(v);
  else
    unsigned_.back() = v.as_u64();
  if (!absent_.empty()) absent_.back() = false;
}

JsonValue ImportColumn::get(std::size_t row) const {
  return general_ ? values_[row] : JsonValue::from_u64(unsigned_[row]);
}

std::optional<std::uint64_t> ImportColumn::unsigned_at(std::size_t row) const {
  if (!has(row)) return std::nullopt;
  if (!general_) return unsigned_[row];
  const JsonValue& v = values_[row];
  if (v.is_number() && v.number_kind() == JsonValue::NumberKind::Unsigned) return v.as_u64();
  return std::nullopt;
}

const std::string* ImportColumn::string_at(std::size_t row) const {
  if (!general_ || !has(row) || !values_[row].is_string()) return nullptr;
  return &values_[row].as_string();
}

const ImportColumn* ImportRows::find(std::string_view name) const {
  for (const ImportColumn& c : columns)
    if (c.name() == name) return &c;
  return nullptr;
}

void ImportRows::sort_columns() {
  std::sort(columns.begin(), columns.end(),
            [](const ImportColumn& a, const ImportColumn& b) { return a.name() < b.name(); });
}

void RowTableBuilder::close_row() {
  if (!open_) return;
  ++rows_.row_count;
  for (ImportColumn& c : rows_.columns)
    if (c.size() < rows_.row_count) c.push_absent();
  open_ = false;
}

void RowTableBuilder::begin_row() {
  close_row();
  open_ = true;
}

// Needs an open row. A key first seen in the third row (`row_count` 2) gets two absent cells, then
// its value; setting it again finds size 3 > 2 and replaces that value.
void RowTableBuilder::set(std::string_view key, JsonValue v) {
  auto [it, fresh] = index_.try_emplace(absl::string_view(key.data(), key.size()), rows_.columns.size());
  if (fresh) {
    rows_.columns.emplace_back(std::string(key));
    for (std::size_t i = 0; i < rows_.row_count; ++i) rows_.columns.back().push_absent();
  }
  ImportColumn& c = rows_.columns[it->second];
  if (c.size() > rows_.row_count)
    c.replace_last(std::move(v));
  else
    c.push(std::move(v));
}

ImportRows RowTableBuilder::finish() {
  close_row();
  // Sorting makes the positions in `index_` stale, so the map is emptied with the table.
  rows_.sort_columns();
  index_.clear();
  return std::exchange(rows_, {});
}

}  // namespace kavrodb::io::copy
