// The Parquet export: column inference, the record batch, and the files the
// writer makes, read back through the Parquet library.
#include <arrow/api.h>
#include <fcntl.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <parquet/file_reader.h>
#include <parquet/metadata.h>

#include <filesystem>
#include <limits>

#include "io/parquet/arrow_writer.h"
#include "../temp_db.h"

namespace kavrodb::io::copy {
namespace {

using value::JsonList;
using value::JsonMap;
using value::JsonValue;

// Rows made by hand as property maps pass through the export in its order:
// collect_property_columns infers a type for each named column, build_record_batch needs those
// types to fill the cells, and write_parquet_batch writes the batch to an open descriptor. The
// tests check each stage's result and its failures, and the finished file is read back through the
// Parquet library. object() makes the rows for the first two stages; the file test uses
// default-made values instead.
JsonValue object(std::vector<JsonMap::Entry> entries) {
  return JsonValue::map(JsonMap::from_entries(std::move(entries)));
}

// `json` is expected to be true where the values fit no single plain column type, so that the
// column holds their JSON text; a column of real strings is STRING with `json` false.
struct InferenceCase {
  std::vector<JsonValue> values;  // one object per value, under "k"
  arrow::Type::type type;
  bool json;
};

TEST(CollectPropertyColumns, TypesFollowTheValuesFound) {
  // 2^63 is one above the largest signed 64-bit value, so a column holding it cannot be INT64 and
  // falls back to JSON text, even though the 1 beside it would fit.
  const std::uint64_t wide = std::uint64_t{1} << 63;
  // Nulls do not influence the type: a column of nulls alone becomes plain STRING, and a boolean
  // beside a null stays BOOL. Signed -5 and unsigned 7 share INT64, whereas an integer beside a
  // double becomes JSON text rather than DOUBLE.
  const std::vector<InferenceCase> cases = {
      {{JsonValue(), JsonValue()}, arrow::Type::STRING, false},
      {{JsonValue::boolean(true), JsonValue()}, arrow::Type::BOOL, false},
      {{JsonValue::from_i64(-5), JsonValue::from_u64(7)}, arrow::Type::INT64, false},
      {{JsonValue::from_double(2.5)}, arrow::Type::DOUBLE, false},
      {{JsonValue::string("a")}, arrow::Type::STRING, false},
      {{JsonValue::from_u64(1), JsonValue::from_double(2.5)}, arrow::Type::STRING, true},
      {{JsonValue::boolean(true), JsonValue::string("yes")}, arrow::Type::STRING, true},
      {{JsonValue::list({JsonValue::from_u64(1)})}, arrow::Type::STRING, true},
      {{JsonValue::from_u64(1), JsonValue::from_u64(wide)}, arrow::Type::STRING, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<JsonValue> objects;
    for (const JsonValue& v : cases[i].values) objects.push_back(object({{"k", v}}));
    // A row without the key is added to each case, so an absent property must not change the
    // inferred type.
    objects.push_back(object({}));
    const ColumnTypes types = collect_property_columns(objects, {"k"});
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types.at("k").type->id(), cases[i].type) << i;
    EXPECT_EQ(types.at("k").json, cases[i].json) << i;
  }
}

TEST(BuildRecordBatch, CellsAndFailures) {
  // The rows cover both spellings of the id and label keys. Labels split at ':' and ';' with empty
  // pieces dropped, so "A:B;;C" gives three. The text ":;" gives an empty list, but a number gives
  // a null cell. The negative id becomes 0.
  const std::vector<JsonValue> objects = {
      object({{"_id", JsonValue::from_u64(3)},
              {"_labels", JsonValue::string("A:B;;C")},
              {"w", JsonValue::from_u64(1)}}),
      object({{"id", JsonValue::from_u64(12)},
              {"labels", JsonValue::from_u64(3)},
              {"w", JsonValue::from_double(2.5)}}),
      object({{"_id", JsonValue::from_i64(-3)}, {"_labels", JsonValue::string(":;")}}),
  };
  const ColumnTypes types = collect_property_columns(objects, {"w"});
  auto batch = build_record_batch(objects, {"w"}, types, false);
  ASSERT_TRUE(batch) << batch.error();
  // The casts here are unchecked and rely on the column order: id, label list, then the named
  // properties.
  const auto& ids = static_cast<const arrow::Int64Array&>(*(*batch)->column(0));
  EXPECT_EQ(ids.Value(0), 3);
  EXPECT_EQ(ids.Value(1), 12);
  EXPECT_EQ(ids.Value(2), 0);
  const auto& labels = static_cast<const arrow::ListArray&>(*(*batch)->column(1));
  EXPECT_EQ(labels.value_length(0), 3);
  EXPECT_TRUE(labels.IsNull(1));
  EXPECT_FALSE(labels.IsNull(2));
  EXPECT_EQ(labels.value_length(2), 0);
  // w holds 1 and 2.5, which makes it a JSON text column, so the cells are strings and the field
  // carries the metadata mark. The third row has no w and gets a null.
  const auto& w = static_cast<const arrow::StringArray&>(*(*batch)->column(2));
  EXPECT_EQ(w.GetView(0), "1");
  EXPECT_EQ(w.GetView(1), "2.5");
  EXPECT_TRUE(w.IsNull(2));
  EXPECT_EQ((*batch)->schema()->field(2)->metadata()->Get("kavrodb:json").ValueOrDie(), "true");

  // x is asked for, but `types` was collected for w alone.
  auto missing = build_record_batch(objects, {"w", "x"}, types, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing type for column x");
}

// Needs about 5 GB of memory, so it runs only when asked for
// (--gtest_also_run_disabled_tests): a text column past 2^31 - 1 bytes fails
// instead of wrapping its 32-bit offsets.
TEST(BuildRecordBatch, DISABLED_TextPastThirtyTwoBitOffsetsFails) {
  // Each string is 838,860,800 bytes. Two of them (1,677,721,600) still fit below 2^31 - 1, while
  // three (2,516,582,400) do not, so three rows are the fewest that reach the limit.
  const std::string big(std::size_t{800} << 20, 'x');
  std::vector<JsonValue> objects;
  for (int i = 0; i < 3; ++i) objects.push_back(object({{"s", JsonValue::string(big)}}));
  const ColumnTypes types = collect_property_columns(objects, {"s"});
  auto batch = build_record_batch(objects, {"s"}, types, false);
  ASSERT_FALSE(batch);
  EXPECT_TRUE(batch.error().starts_with("failed to build record batch: ")) << batch.error();
}

TEST(WriteParquetBatch, RowGroupsSettingsAndFailures) {
  testing::TempDir dir("parquet-export");
  std::filesystem::create_directories(dir.path());
  // 2^20 + 1 rows (objects that are not maps give id 0 and no labels).
  const std::vector<JsonValue> objects(1'048'577);
  auto batch = build_record_batch(objects, {}, {}, false);
  ASSERT_TRUE(batch) << batch.error();
  const std::string path = dir.path() + "/nodes.parquet";
  // O_EXCL makes the open fail if the path already exists, so the file read back below can only be
  // the one written here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_parquet_batch(fd, **batch));
  // The descriptor stays the caller's, to close once.
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(::close(fd), 0);
  auto reader = parquet::ParquetFileReader::OpenFile(path);
  auto meta = reader->metadata();
  // A row group holds at most 2^20 rows, so the one extra row must open a second group.
  ASSERT_EQ(meta->num_row_groups(), 2);
  EXPECT_EQ(meta->RowGroup(0)->num_rows(), 1'048'576);
  EXPECT_EQ(meta->RowGroup(1)->num_rows(), 1);
  EXPECT_EQ(meta->version(), parquet::ParquetVersion::PARQUET_1_0);
  EXPECT_EQ(meta->RowGroup(0)->ColumnChunk(0)->compression(), parquet::Compression::UNCOMPRESSED);
  ASSERT_NE(meta->key_value_metadata(), nullptr);
  // Arrow keeps its own schema under this key, from which a reader can restore Arrow types that
  // Parquet does not express.
  EXPECT_TRUE(meta->key_value_metadata()->Contains("ARROW:schema"));

  // A descriptor that cannot be written.
  const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  // Opening the file for reading succeeds, so the error first arises when the writer puts out
  // bytes, and it is reported with the close prefix.
  auto failed = write_parquet_batch(read_only, **batch);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("failed to close writer: ")) << failed.error();
  EXPECT_EQ(::close(read_only), 0);
}

}  // namespace
}  // namespace kavrodb::io::copy
