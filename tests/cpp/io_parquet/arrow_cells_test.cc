// The Parquet cell conversion on Arrow arrays built in memory.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "io/parquet/arrow_reader.h"

namespace kavrodb::io::copy {
namespace {

using value::JsonValue;

// A List type nesting `depth` levels around Int64 with one non-null cell
// holding the single value 5 at the bottom.
std::shared_ptr<arrow::Array> nested_list(int depth) {
  std::shared_ptr<arrow::Array> values = arrow::MakeArrayFromScalar(arrow::Int64Scalar(5), 1).ValueOrDie();
  for (int i = 0; i < depth; ++i) {
    arrow::Int32Builder b;
    EXPECT_TRUE(b.AppendValues({0, 1}).ok());
    auto offsets = b.Finish().ValueOrDie();
    values = arrow::ListArray::FromArrays(*offsets, *values).ValueOrDie();
  }
  return values;
}

TEST(ArrowCellToValue, ListsNestedPastTheJsonLimitAreNull) {
  JsonValue v = arrow_cell_to_value(*nested_list(kMaxListNesting), 0);
  for (int i = 0; i < kMaxListNesting; ++i) {
    ASSERT_TRUE(v.is_list()) << i;
    ASSERT_EQ(v.as_list().size(), 1u);
    JsonValue inner = v.as_list()[0];
    v = std::move(inner);
  }
  EXPECT_EQ(v, JsonValue::from_u64(5));
  EXPECT_TRUE(arrow_cell_to_value(*nested_list(kMaxListNesting + 1), 0).is_null());
  EXPECT_TRUE(arrow_cell_to_value(*nested_list(1000), 0).is_null());
}

}  // namespace
}  // namespace kavrodb::io::copy
