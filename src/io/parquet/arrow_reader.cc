/*
 * Turns the rows of a Parquet file into JSON values, a bounded number of rows at a time.
 * open_parquet_file stacks an Arrow file, a Parquet reader and a record batch reader and hands the
 * last two to a ParquetSource, which settles names, duplicates and the kind of conversion per
 * field when it is built. Later calls of next() walk the batches and keep their place between
 * calls in `batch_` and `row_`. Cells pass through the recursive pair cell_value and list_cell,
 * whose depth is bounded by a check of the type made beforehand.
 */
#include "io/parquet/arrow_reader.h"

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>

#include <exception>
#include <new>

#include "io/jsonl_reader.h"
#include "io/parquet/library_errors.h"
#include "value/hash_table.h"

namespace kavrodb::io::copy {

using value::JsonList;
using value::JsonValue;

namespace {

// List levels of a type, counted without recursion.
int list_nesting(const arrow::DataType* type) {
  // A list of lists of integers gives 2, a plain integer 0. The walk stops at kMaxListNesting + 1,
  // enough for the callers' "greater than" test, so a hugely nested type costs no more than 128
  // steps.
  int depth = 0;
  while (type->id() == arrow::Type::LIST || type->id() == arrow::Type::LARGE_LIST) {
    ++depth;
    if (depth > kMaxListNesting) return depth;
    type = type->field(0)->type().get();
  }
  return depth;
}

// Declared ahead because cell_value and list_cell call each other, one round per list level.
template <class ListArrayType>
JsonValue list_cell(const ListArrayType& list, std::int64_t row);

// The conversion below the top-level nesting check.
JsonValue cell_value(const arrow::Array& array, std::int64_t row) {
  // The null test comes before the switch because a null slot still has bytes in the value buffer,
  // and Value() or GetView() would return them as if they were data.
  if (array.IsNull(row)) return JsonValue();
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      return JsonValue::boolean(static_cast<const arrow::BooleanArray&>(array).Value(row));
    case arrow::Type::INT8:
      return JsonValue::from_i64(static_cast<const arrow::Int8Array&>(array).Value(row));
    case arrow::Type::INT16:
      return JsonValue::from_i64(static_cast<const arrow::Int16Array&>(array).Value(row));
    case arrow::Type::INT32:
      return JsonValue::from_i64(static_cast<const arrow::Int32Array&>(array).Value(row));
    case arrow::Type::INT64:
      return JsonValue::from_i64(static_cast<const arrow::Int64Array&>(array).Value(row));
    case arrow::Type::UINT8:
      return JsonValue::from_u64(static_cast<const arrow::UInt8Array&>(array).Value(row));
    case arrow::Type::UINT16:
      return JsonValue::from_u64(static_cast<const arrow::UInt16Array&>(array).Value(row));
    case arrow::Type::UINT32:
      return JsonValue::from_u64(static_cast<const arrow::UInt32Array&>(array).Value(row));
    case arrow::Type::UINT64:
      return JsonValue::from_u64(static_cast<const arrow::UInt64Array&>(array).Value(row));
    // from_double gives null for a NaN or an infinity.
    case arrow::Type::FLOAT:
      return JsonValue::from_double(static_cast<const arrow::FloatArray&>(array).Value(row));
    case arrow::Type::DOUBLE:
      return JsonValue::from_double(static_cast<const arrow::DoubleArray&>(array).Value(row));
    case arrow::Type::STRING:
      return JsonValue::string(std::string(static_cast<const arrow::StringArray&>(array).GetView(row)));
    case arrow::Type::LARGE_STRING:
      return JsonValue::string(std::string(static_cast<const arrow::LargeStringArray&>(array).GetView(row)));
    case arrow::Type::LIST: return list_cell(static_cast<const arrow::ListArray&>(array), row);
    case arrow::Type::LARGE_LIST: return list_cell(static_cast<const arrow::LargeListArray&>(array), row);
    // Types without a case, such as dates, decimals and structs, become null instead of failing
    // the read.
    default: return JsonValue();
  }
}

template <class ListArrayType>
JsonValue list_cell(const ListArrayType& list, std::int64_t row) {
  const arrow::Array& values = *list.values();
  // Offsets count within the whole child array, so `start` is added to each index. With offsets 0,
  // 2, 5, row 1 has start 2 and length 3 and takes the children 2, 3 and 4. An empty list has
  // length 0 and gives an empty list, not null.
  const std::int64_t start = list.value_offset(row), length = list.value_length(row);
  JsonList out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int64_t k = 0; k < length; ++k) out.push_back(cell_value(values, start + k));
  return JsonValue::list(std::move(out));
}

bool is_json_field(const arrow::Field& field) {
  const auto& meta = field.metadata();
  if (!meta) return false;
  // FindKey gives -1 for an absent key. The value must be exactly "true"; another spelling leaves
  // the field an ordinary one.
  const int at = meta->FindKey("kavrodb:json");
  return at >= 0 && meta->value(at) == "true";
}

// How one field's cells convert, decided once per field.
enum class FieldKind { Json, Ordinary, Unsupported };

FieldKind field_kind(const arrow::Field& field) {
  // The type test is what makes the StringArray cast in json_cell valid. A marked field of another
  // type, LargeUtf8 included, converts as an ordinary field.
  if (is_json_field(field) && field.type()->id() == arrow::Type::STRING) return FieldKind::Json;
  // Checking the depth here lets next() call cell_value directly, without walking the type again
  // for every cell.
  if (list_nesting(field.type().get()) > kMaxListNesting) return FieldKind::Unsupported;
  return FieldKind::Ordinary;
}

JsonValue json_cell(const arrow::Array& array, std::int64_t row) {
  if (array.IsNull(row)) return JsonValue();
  const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
  // Text that does not parse is kept as a string, so one bad cell neither fails the read nor loses
  // its content.
  if (auto v = parse_json_value(text)) return std::move(*v);
  return JsonValue::string(std::string(text));
}

}  // namespace

// Sees an array without its field, so the "kavrodb:json" mark plays no part here: JSON text comes
// back as a plain string.
JsonValue arrow_cell_to_value(const arrow::Array& array, std::int64_t row) {
  if (list_nesting(array.type().get()) > kMaxListNesting) return JsonValue();
  return cell_value(array, row);
}

namespace {

class ParquetSource : public RowSource {
 public:
  ParquetSource(std::unique_ptr<parquet::arrow::FileReader> file,
                std::shared_ptr<arrow::RecordBatchReader> batches)
      : file_(std::move(file)), batches_(std::move(batches)) {
    // Per distinct field name, the position of its last field.
    const std::shared_ptr<arrow::Schema> schema = batches_->schema();
    // Two passes are needed, since the last position of a name is known only after all fields were
    // seen. Fields a, b, a give last[a] = 2 and last[b] = 1; the second pass skips field 0 and
    // keeps b from 1 and a from 2. names_, source_ and kinds_ grow together and share one index.
    value::HashMap<std::string, int> last;
    for (int i = 0; i < schema->num_fields(); ++i) last[schema->field(i)->name()] = i;
    for (int i = 0; i < schema->num_fields(); ++i) {
      if (last[schema->field(i)->name()] != i) continue;
      names_.push_back(schema->field(i)->name());
      source_.push_back(i);
      kinds_.push_back(field_kind(*schema->field(i)));
    }
  }

  // Collects up to `limit` rows, crossing batch borders where needed. Fewer rows than `limit` mean
  // that the batches have run out, and at the end of the file the result has no rows but still has
  // its columns. A failed read drops the rows gathered so far in the same call.
  std::expected<ImportRows, std::string> next(std::size_t limit) override {
    const std::string step = "failed to read record batch: ";
    return catching_library_errors<ImportRows>(step, [&]() -> std::expected<ImportRows, std::string> {
      ImportRows rows;
      for (const std::string& name : names_) rows.columns.emplace_back(name);
      while (rows.row_count < limit) {
        // True before the first batch and once the current one is used up. The `continue` tests a
        // new batch again, so an empty batch is passed over, while a null batch marks the end of
        // the input.
        if (!batch_ || row_ == batch_->num_rows()) {
          if (auto st = batches_->ReadNext(&batch_); !st.ok()) return std::unexpected(step + st.message());
          row_ = 0;
          if (!batch_) break;
          continue;
        }
        // The end is the nearer of the batch's end and the rows still wanted. With 10 rows in the
        // batch, row_ = 7 and limit 5, end is min(10, 12) = 10: three rows are taken now and two
        // from the next batch.
        const std::int64_t end = std::min<std::int64_t>(batch_->num_rows(), row_ + (limit - rows.row_count));
        for (std::size_t c = 0; c < source_.size(); ++c) {
          const arrow::Array& column = *batch_->column(source_[c]);
          ImportColumn& out = rows.columns[c];
          for (std::int64_t r = row_; r < end; ++r) {
            switch (kinds_[c]) {
              case FieldKind::Json: out.push(json_cell(column, r)); break;
              case FieldKind::Ordinary: out.push(cell_value(column, r)); break;
              case FieldKind::Unsupported: out.push(JsonValue()); break;
            }
          }
        }
        rows.row_count += static_cast<std::size_t>(end - row_);
        // Advanced only after every column was copied up to `end`, so the columns stay equally
        // long and the next call resumes at the first row not yet handed out.
        row_ = end;
      }
      // Sorting has to wait until the end: the loop above finds its column by the index shared
      // with names_ and source_, which a sort would break.
      rows.sort_columns();
      return rows;
    });
  }

 private:
  // Members are destroyed in reverse order of declaration, so the batch and the batch reader go
  // before the file reader they depend on. Keep this order.
  std::unique_ptr<parquet::arrow::FileReader> file_;  // outlives the batches it reads
  std::shared_ptr<arrow::RecordBatchReader> batches_;
  std::vector<std::string> names_;
  std::vector<int> source_;
  std::vector<FieldKind> kinds_;
  std::shared_ptr<arrow::RecordBatch> batch_;  // the batch being handed out, from row `row_`
  std::int64_t row_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<RowSource>, std::string> open_parquet_file(int fd, const std::string& path) {
  // The step under way, for the text of a failure thrown from the libraries.
  std::string step = "failed to open file " + path + ": ";
  // Reads `step` at the time of the call. Each stage sets `step` before it starts, so a failed
  // status and a thrown exception carry the same prefix.
  auto failure = [&](std::string_view text) { return std::unexpected(step + std::string(text)); };
  using Source = std::unique_ptr<RowSource>;
  return catching_library_errors<Source>(step, [&]() -> std::expected<Source, std::string> {
    // The Arrow file takes the descriptor over and closes it when it is destroyed, so the
    // descriptor must not be closed again after a successful open.
    auto file = arrow::io::ReadableFile::Open(fd);
    if (!file.ok()) return failure(file.status().message());
    step = "failed to create reader builder: ";
    auto reader = parquet::arrow::OpenFile(*file, arrow::default_memory_pool());
    if (!reader.ok()) return failure(reader.status().message());
    step = "failed to build reader: ";
    auto batches = (*reader)->GetRecordBatchReader();
    if (!batches.ok()) return failure(batches.status().message());
    // Moving the unique_ptr leaves the reader object where it is, so the batch reader's link to it
    // stays valid.
    return std::make_unique<ParquetSource>(std::move(*reader), std::move(*batches));
  });
}

// C linkage keeps the symbol's name unmangled, and the result travels through `out`. The catch is
// needed although open_parquet_file handles library errors, because its first `step` text is built
// before that handling begins.
extern "C" __attribute__((visibility("default"))) void kavrodb_open_parquet_file(
    int fd, const std::string& path, std::expected<std::unique_ptr<RowSource>, std::string>* out) {
  try {
    *out = open_parquet_file(fd, path);
  } catch (...) {  // running out of memory while handing the result over
    *out = std::unexpected(std::string("out of memory"));
  }
}

}  // namespace kavrodb::io::copy
