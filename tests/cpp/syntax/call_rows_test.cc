/*
 * Checks that a CallRows table built from typed columns cannot be told from one built from rows of
 * JSON values. The first test sets up both forms and compares sizes, single values and whole
 * tables; the second covers uneven rows and tables without rows.
 */
#include "cypher/syntax/call_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kavrodb::syntax {
namespace {

using value::JsonValue;

template <class T>
std::shared_ptr<const CallColumn> column(std::vector<T> values) {
  return CallColumn::of(std::move(values));
}

// Rows held by column read the same as the rows written out by hand, value
// by value and whole; a float that is not finite reads as null.
TEST(CallRowsTest, ColumnsReadAsRows) {
  const float inf = std::numeric_limits<float>::infinity();
  const CallRows by_column = CallRows::of_columns(
      {column(std::vector<std::uint64_t>{7, 9, 12}), column(std::vector<float>{0.5f, inf, -2.0f}),
       column(std::vector<double>{1.25, std::nan(""), 3.0}),
       column(std::vector<JsonValue>{JsonValue::string("a"), JsonValue::null(), JsonValue::boolean(true)})});
  // The second row is null throughout for three different reasons: an infinity, a NaN and a stored
  // null. The finite floats were picked to be exact in binary, so widening 0.5f to a double
  // compares equal.
  const CallRows::Rows expected = {
      {JsonValue::from_u64(7), JsonValue::from_double(0.5), JsonValue::from_double(1.25),
       JsonValue::string("a")},
      {JsonValue::from_u64(9), JsonValue::null(), JsonValue::null(), JsonValue::null()},
      {JsonValue::from_u64(12), JsonValue::from_double(-2.0), JsonValue::from_double(3.0),
       JsonValue::boolean(true)},
  };
  ASSERT_EQ(by_column.size(), 3u);
  for (std::size_t r = 0; r < expected.size(); ++r) {
    ASSERT_EQ(by_column.width(r), 4u);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(by_column.value(r, c), expected[r][c]) << r << ", " << c;
  }
  EXPECT_EQ(by_column, expected);
  EXPECT_EQ(by_column, CallRows(expected));
  const CallRows copy = by_column;
  EXPECT_EQ(&copy.get(), &by_column.get());  // one table, rows made once
}

TEST(CallRowsTest, RowsAndEmptyTables) {
  // Rows need not share a width, so width is asked per row.
  const CallRows rows = {{JsonValue::from_u64(1)}, {}};
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows.width(0), 1u);
  EXPECT_EQ(rows.width(1), 0u);
  EXPECT_EQ(rows.value(0, 0), JsonValue::from_u64(1));
  EXPECT_TRUE(CallRows().empty());
  const CallRows no_rows =
      CallRows::of_columns({column(std::vector<std::uint64_t>{}), column(std::vector<double>{})});
  EXPECT_TRUE(no_rows.empty());
  // Two columns of no values equal a table that never had columns: without rows, the column count
  // plays no part in equality.
  EXPECT_EQ(no_rows, CallRows());
}

}  // namespace
}  // namespace kavrodb::syntax
