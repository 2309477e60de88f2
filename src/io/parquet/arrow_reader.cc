#include "io/parquet/arrow_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <arrow/api.h>
#include <arrow/io/file.h>
#include <parquet/arrow/reader.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>

#include "io/jsonl_reader.h"
#include "io/os_error.h"
#include "io/parquet/library_errors.h"
#include "value/hash_table.h"

namespace kavrodb::io::copy {

using value::JsonList;
using value::JsonValue;

namespace {

// List levels of a type, counted without recursion.
int list_nesting(const arrow::DataType* type) {
  int depth = 0;
  while (type->id() == arrow::Type::LIST || type->id() == arrow::Type::LARGE_LIST) {
    ++depth;
    if (depth > kMaxListNesting) return depth;
    type = type->field(0)->type().get();
  }
  return depth;
}

template <class ListArrayType>
JsonValue list_cell(const ListArrayType& list, std::int64_t row);

// The conversion below the top-level nesting check.
JsonValue cell_value(const arrow::Array& array, std::int64_t row) {
  if (array.IsNull(row)) return JsonValue();
  switch (array.type_id()) {
    case arrow::Type::BOOL: return JsonValue::boolean(static_cast<const arrow::BooleanArray&>(array).Value(row));
    case arrow::Type::INT8: return JsonValue::from_i64(static_cast<const arrow::Int8Array&>(array).Value(row));
    case arrow::Type::INT16: return JsonValue::from_i64(static_cast<const arrow::Int16Array&>(array).Value(row));
    case arrow::Type::INT32: return JsonValue::from_i64(static_cast<const arrow::Int32Array&>(array).Value(row));
    case arrow::Type::INT64: return JsonValue::from_i64(static_cast<const arrow::Int64Array&>(array).Value(row));
    case arrow::Type::UINT8: return JsonValue::from_u64(static_cast<const arrow::UInt8Array&>(array).Value(row));
    case arrow::Type::UINT16: return JsonValue::from_u64(static_cast<const arrow::UInt16Array&>(array).Value(row));
    case arrow::Type::UINT32: return JsonValue::from_u64(static_cast<const arrow::UInt32Array&>(array).Value(row));
    case arrow::Type::UINT64: return JsonValue::from_u64(static_cast<const arrow::UInt64Array&>(array).Value(row));
    // from_double gives null for a NaN or an infinity.
    case arrow::Type::FLOAT: return JsonValue::from_double(static_cast<const arrow::FloatArray&>(array).Value(row));
    case arrow::Type::DOUBLE: return JsonValue::from_double(static_cast<const arrow::DoubleArray&>(array).Value(row));
    case arrow::Type::STRING:
      return JsonValue::string(std::string(static_cast<const arrow::StringArray&>(array).GetView(row)));
    case arrow::Type::LARGE_STRING:
      return JsonValue::string(std::string(static_cast<const arrow::LargeStringArray&>(array).GetView(row)));
    case arrow::Type::LIST: return list_cell(static_cast<const arrow::ListArray&>(array), row);
    case arrow::Type::LARGE_LIST: return list_cell(static_cast<const arrow::LargeListArray&>(array), row);
    default: return JsonValue();
  }
}

template <class ListArrayType>
JsonValue list_cell(const ListArrayType& list, std::int64_t row) {
  const arrow::Array& values = *list.values();
  const std::int64_t start = list.value_offset(row), length = list.value_length(row);
  JsonList out;
  out.reserve(static_cast<std::size_t>(length));
  for (std::int64_t k = 0; k < length; ++k) out.push_back(cell_value(values, start + k));
  return JsonValue::list(std::move(out));
}

bool is_json_field(const arrow::Field& field) {
  const auto& meta = field.metadata();
  if (!meta) return false;
  const int at = meta->FindKey("kavrodb:json");
  return at >= 0 && meta->value(at) == "true";
}

// How one field's cells convert, decided once per field.
enum class FieldKind { Json, Ordinary, Unsupported };

FieldKind field_kind(const arrow::Field& field) {
  if (is_json_field(field) && field.type()->id() == arrow::Type::STRING) return FieldKind::Json;
  if (list_nesting(field.type().get()) > kMaxListNesting) return FieldKind::Unsupported;
  return FieldKind::Ordinary;
}

JsonValue json_cell(const arrow::Array& array, std::int64_t row) {
  if (array.IsNull(row)) return JsonValue();
  const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
  if (auto v = parse_json_value(text)) return std::move(*v);
  return JsonValue::string(std::string(text));
}

}  // namespace

JsonValue arrow_cell_to_value(const arrow::Array& array, std::int64_t row) {
  if (list_nesting(array.type().get()) > kMaxListNesting) return JsonValue();
  return cell_value(array, row);
}

std::expected<ImportRows, std::string> read_parquet_file(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected("failed to open file " + path + ": " + os_text(errno));

  // The step under way, for the text of a failure thrown from the libraries.
  std::string step = "failed to open file " + path + ": ";
  auto failure = [&](std::string_view text) { return std::unexpected(step + std::string(text)); };
  return catching_library_errors<ImportRows>(step, [&]() -> std::expected<ImportRows, std::string> {
    auto file = arrow::io::ReadableFile::Open(fd);
    if (!file.ok()) return failure(file.status().message());
    step = "failed to create reader builder: ";
    auto reader = parquet::arrow::OpenFile(*file, arrow::default_memory_pool());
    if (!reader.ok()) return failure(reader.status().message());
    step = "failed to build reader: ";
    auto batches = (*reader)->GetRecordBatchReader();
    if (!batches.ok()) return failure(batches.status().message());

    step = "failed to read record batch: ";
    const std::shared_ptr<arrow::Schema> schema = (*batches)->schema();
    ImportRows rows;
    // Per distinct field name, the position of its last field.
    std::vector<int> source;
    std::vector<FieldKind> kinds;
    {
      value::HashMap<std::string, int> last;
      for (int i = 0; i < schema->num_fields(); ++i) last[schema->field(i)->name()] = i;
      for (int i = 0; i < schema->num_fields(); ++i) {
        if (last[schema->field(i)->name()] != i) continue;
        rows.columns.emplace_back(schema->field(i)->name());
        source.push_back(i);
        kinds.push_back(field_kind(*schema->field(i)));
      }
    }
    for (;;) {
      std::shared_ptr<arrow::RecordBatch> batch;
      if (auto st = (*batches)->ReadNext(&batch); !st.ok()) return failure(st.message());
      if (!batch) break;
      for (std::size_t c = 0; c < source.size(); ++c) {
        const arrow::Array& column = *batch->column(source[c]);
        ImportColumn& out = rows.columns[c];
        for (std::int64_t r = 0; r < batch->num_rows(); ++r) {
          switch (kinds[c]) {
            case FieldKind::Json: out.push(json_cell(column, r)); break;
            case FieldKind::Ordinary: out.push(cell_value(column, r)); break;
            case FieldKind::Unsupported: out.push(JsonValue()); break;
          }
        }
      }
      rows.row_count += static_cast<std::size_t>(batch->num_rows());
    }
    rows.sort_columns();
    return rows;
  });
}

extern "C" __attribute__((visibility("default"))) void kavrodb_read_parquet_file(
    const std::string& path, std::expected<ImportRows, std::string>* out) {
  try {
    *out = read_parquet_file(path);
  } catch (...) {  // running out of memory while handing the result over
    *out = std::unexpected(std::string("out of memory"));
  }
}

}  // namespace kavrodb::io::copy
