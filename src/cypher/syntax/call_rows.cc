/*
 * Stores a CALL result by row or by column behind one shared table and answers reads from
 * whichever form is present. An empty `columns` list is what marks the row form. Single values are
 * converted straight from their column, while asking for whole rows builds them all once and keeps
 * them in the table, where every copy of the result finds them.
 */
#include "cypher/syntax/call_rows.h"

#include <cmath>
#include <mutex>

namespace kavrodb::syntax {

using value::JsonValue;

std::size_t CallColumn::size() const {
  return std::visit([](const auto& v) { return v.size(); }, values_);
}

JsonValue CallColumn::at(std::size_t row) const {
  return std::visit(
      [&](const auto& v) -> JsonValue {
        using T = std::remove_cv_t<typename std::decay_t<decltype(v)>::element_type>;
        if constexpr (std::is_same_v<T, std::uint64_t>) {
          return JsonValue::from_u64(v[row]);
        } else if constexpr (std::is_same_v<T, JsonValue>) {
          return v[row];
        } else {
          const double d = static_cast<double>(v[row]);
          // JSON has no number for NaN or the infinities, hence the null.
          return std::isfinite(d) ? JsonValue::from_double(d) : JsonValue::null();
        }
      },
      values_);
}

struct CallRows::Table {
  Rows rows;        // when held by row
  Columns columns;  // when held by column (then `rows` is empty)
  std::size_t size = 0;
  mutable std::once_flag once;
  mutable Rows made;  // the rows of `columns`, made on first use
};

namespace {
// Gives a default-made CallRows, which has no table, something that outlives the call to refer to.
const CallRows::Rows& no_rows() {
  static const CallRows::Rows empty;
  return empty;
}
}  // namespace

CallRows::CallRows(Rows rows) {
  auto table = std::make_shared<Table>();
  table->size = rows.size();
  table->rows = std::move(rows);
  table_ = std::move(table);
}

CallRows CallRows::of_columns(Columns columns) {
  auto table = std::make_shared<Table>();
  // The first column sets the row count; a shorter column later in the list would be read past its
  // end.
  table->size = columns.empty() ? 0 : columns.front()->size();
  table->columns = std::move(columns);
  CallRows out;
  out.table_ = std::move(table);
  return out;
}

std::size_t CallRows::size() const { return table_ ? table_->size : 0; }

// Needs `row` < size(), which also rules out the missing table that this and `value` do not test
// for.
std::size_t CallRows::width(std::size_t row) const {
  return table_->columns.empty() ? table_->rows[row].size() : table_->columns.size();
}

JsonValue CallRows::value(std::size_t row, std::size_t column) const {
  return table_->columns.empty() ? table_->rows[row][column] : table_->columns[column]->at(row);
}

const CallRows::Rows& CallRows::get() const {
  if (!table_) return no_rows();
  if (table_->columns.empty()) return table_->rows;
  const Table& table = *table_;
  // Readers sharing the table may arrive together; one builds the rows while the others wait.
  std::call_once(table.once, [&] {
    table.made.resize(table.size);
    for (std::size_t r = 0; r < table.size; ++r) {
      table.made[r].reserve(table.columns.size());
      for (const auto& c : table.columns) table.made[r].push_back(c->at(r));
    }
  });
  return table.made;
}

}  // namespace kavrodb::syntax
