// The rows of a CALL run before planning. A procedure that answers per node
// hands over its result as columns (node ids, scores, ...) in their compact
// form; a value becomes a JsonValue only when a row is read, so a long result
// costs no allocation per row until the query consumes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::syntax {

// One output column: unsigned integers, 32- or 64-bit floats (read as a
// 64-bit float, or as null when not finite), or values of any kind. The
// values are either the column's own or another structure's, kept alive by
// the column.
class CallColumn {
 public:
  using Values = std::variant<std::span<const std::uint64_t>, std::span<const float>, std::span<const double>,
                              std::span<const value::JsonValue>>;
  // `values`, which `owner` keeps alive.
  CallColumn(Values values, std::shared_ptr<const void> owner) : values_(values), owner_(std::move(owner)) {}
  // A column holding `values`.
  template <class T>
  static std::shared_ptr<const CallColumn> of(std::vector<T> values) {
    auto held = std::make_shared<const std::vector<T>>(std::move(values));
    return std::make_shared<const CallColumn>(std::span<const T>(*held), held);
  }

  std::size_t size() const;
  // The value at `row` (< size()).
  value::JsonValue at(std::size_t row) const;

 private:
  Values values_;
  std::shared_ptr<const void> owner_;
};

// Shared and never changed once made: copies of the statement, of its plans
// and its operators all refer to one table, however long. Held either as
// rows or as columns of equal length; `get` gives rows in both cases (made
// once, on first use, from columns).
class CallRows {
 public:
  using Row = std::vector<value::JsonValue>;
  using Rows = std::vector<Row>;
  using Columns = std::vector<std::shared_ptr<const CallColumn>>;

  CallRows() = default;
  CallRows(Rows rows);  // NOLINT: implicit on purpose
  CallRows(std::initializer_list<Row> rows) : CallRows(Rows(rows)) {}
  // Rows whose i-th value is `columns[i]`'s value, as many as the columns are
  // long (all of one length).
  static CallRows of_columns(Columns columns);

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The number of values of row `row`, and one of them, read without making
  // the row.
  std::size_t width(std::size_t row) const;
  value::JsonValue value(std::size_t row, std::size_t column) const;

  const Rows& get() const;
  const Row& operator[](std::size_t i) const { return get()[i]; }
  const Row& front() const { return get().front(); }
  Rows::const_iterator begin() const { return get().begin(); }
  Rows::const_iterator end() const { return get().end(); }
  friend bool operator==(const CallRows& a, const CallRows& b) {
    return a.table_ == b.table_ || (a.size() == b.size() && a.get() == b.get());
  }
  friend bool operator==(const CallRows& a, const Rows& b) { return a.get() == b; }

 private:
  struct Table;
  std::shared_ptr<const Table> table_;
};

}  // namespace kavrodb::syntax
