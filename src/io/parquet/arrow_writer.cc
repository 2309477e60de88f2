/*
 * Writes entity objects as one Parquet file in three stages: infer a column type per property key,
 * build an Arrow record batch, and encode the batch into a descriptor the caller owns. The stages
 * share the ColumnTypes map, so a cell is converted by the type chosen from all values of its key.
 * While the batch is built, a failed Arrow status is thrown as a BuildError and turned into text
 * at the edge of that stage. Nothing reaches the descriptor before the whole batch exists and has
 * been validated.
 */
#include "io/parquet/arrow_writer.h"

#include <unistd.h>

#include <arrow/api.h>
#include <arrow/io/buffered.h>
#include <arrow/io/interfaces.h>
#include <parquet/arrow/writer.h>
#include <parquet/properties.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

#include "io/os_error.h"
#include "io/parquet/library_errors.h"
#include "value/json_write.h"

namespace kavrodb::io::copy {

using value::JsonValue;

namespace {

// Used both as the limit in the writer properties and as the chunk size given to WriteTable, so
// the two agree. A table of 1,048,577 rows gives two row groups, the second with one row.
constexpr std::int64_t kRowGroupRows = 1'048'576;

// The output stream over a descriptor it only borrows: closing the stream
// leaves the descriptor open. (Arrow's own file stream takes a descriptor
// over when it opens, and its contract leaves open who owns it when opening
// fails; with this stream the caller owns it on every path.)
class DescriptorStream final : public arrow::io::OutputStream {
 public:
  explicit DescriptorStream(int fd) : fd_(fd) {}

  arrow::Status Close() override {
    closed_ = true;
    return arrow::Status::OK();
  }
  bool closed() const override { return closed_; }
  // Counts the bytes sent through this stream, not the descriptor's own offset. The Parquet writer
  // records such positions in the file's footer, so they are right only when writing starts at
  // offset 0.
  arrow::Result<std::int64_t> Tell() const override { return written_; }

  using arrow::io::OutputStream::Write;
  // Sends all of the bytes or fails. write() may accept fewer bytes than asked, so the loop goes
  // on from where it stopped, asking for at most 1 GiB per call.
  arrow::Status Write(const void* data, std::int64_t nbytes) override {
    if (closed_) return arrow::Status::Invalid("write to a closed stream");
    const auto* bytes = static_cast<const char*>(data);
    while (nbytes > 0) {
      const ssize_t n =
          ::write(fd_, bytes, static_cast<std::size_t>(std::min<std::int64_t>(nbytes, 1 << 30)));
      // A signal that interrupts the call before any byte was written is no failure; the same
      // piece is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return arrow::Status::IOError(os_text(errno));
      bytes += n;
      nbytes -= n;
      written_ += n;
    }
    return arrow::Status::OK();
  }

 private:
  int fd_;
  std::int64_t written_ = 0;
  bool closed_ = false;
};

// The cell of an id column: an unsigned number's 64 bits, else 0.
std::int64_t id_cell(const JsonValue* v) {
  // The id columns are not nullable, so a missing, negative or non-numeric id becomes 0 instead of
  // null. The cast keeps the bit pattern: 2^64 - 1 is stored as -1, and casting back gives the
  // same id.
  if (v == nullptr || !v->is_number() || v->number_kind() != JsonValue::NumberKind::Unsigned) return 0;
  return static_cast<std::int64_t>(v->as_u64());
}

// Finds a member, or gives nullptr when the value is not a map or lacks the key. The fallback is
// tried only when `key` is absent: a `key` that is present with a null value hides it. The pointer
// refers into `object` and is good only while that is unchanged.
const JsonValue* entry(const JsonValue& object, std::string_view key, std::string_view fallback = {}) {
  if (!object.is_map()) return nullptr;
  const JsonValue* v = object.as_map().find(key);
  if (v == nullptr && !fallback.empty()) v = object.as_map().find(fallback);
  return v;
}

// A failed append or finish, as the batch's error.
struct BuildError {
  std::string text;
};

// Throwing lets the column builders use Arrow calls inside nested lambdas without handing a status
// back through each level. BuildError is not a std::exception, so build_record_batch has to catch
// it itself to keep its text.
void check(const arrow::Status& st) {
  if (!st.ok()) throw BuildError{"failed to build record batch: " + st.message()};
}

std::shared_ptr<arrow::Array> finish(arrow::ArrayBuilder& b) {
  std::shared_ptr<arrow::Array> out;
  check(b.Finish(&out));
  return out;
}

// Gives one cell per object, whatever the object holds, so that the column's length matches the
// others.
std::shared_ptr<arrow::Array> id_column(const std::vector<JsonValue>& objects, std::string_view key,
                                        std::string_view fallback = {}) {
  arrow::Int64Builder b;
  check(b.Reserve(static_cast<std::int64_t>(objects.size())));
  for (const JsonValue& o : objects) check(b.Append(id_cell(entry(o, key, fallback))));
  return finish(b);
}

// A list gives its elements, with an empty string for each that is not a string. A string is split
// at ":" and ";". Any other value, or none, gives a null row.
std::shared_ptr<arrow::Array> labels_column(const std::vector<JsonValue>& objects) {
  arrow::ListBuilder b(arrow::default_memory_pool(), std::make_shared<arrow::StringBuilder>());
  // The child builder belongs to `b`, so finishing `b` finishes the items too. Append() on `b`
  // must come before the items of its row, since it records where that row starts.
  auto& items = static_cast<arrow::StringBuilder&>(*b.value_builder());
  for (const JsonValue& o : objects) {
    const JsonValue* v = entry(o, "_labels", "labels");
    if (v != nullptr && v->is_list()) {
      check(b.Append());
      for (const JsonValue& e : v->as_list())
        check(items.Append(e.is_string() ? e.as_string() : std::string()));
    } else if (v != nullptr && v->is_string()) {
      check(b.Append());
      std::string_view s = v->as_string();
      while (!s.empty()) {
        // ":Person;Admin" has its first cut at 0 and adds nothing, then gives "Person" at cut 6,
        // then "Admin" with no cut left, which ends the loop. Empty pieces are dropped, so "" or
        // "::" gives an empty list, not a null one.
        const std::size_t cut = s.find_first_of(":;");
        if (cut != 0) check(items.Append(s.substr(0, cut)));
        if (cut == std::string_view::npos) break;
        s.remove_prefix(cut + 1);
      }
    } else {
      check(b.AppendNull());
    }
  }
  return finish(b);
}

std::shared_ptr<arrow::Array> type_column(const std::vector<JsonValue>& objects) {
  arrow::StringBuilder b;
  for (const JsonValue& o : objects) {
    const JsonValue* v = entry(o, "_type");
    // The column is not nullable, so an edge without a string under "_type" gets an empty text.
    check(b.Append(v != nullptr && v->is_string() ? std::string_view(v->as_string()) : std::string_view()));
  }
  return finish(b);
}

// Converts the values under `key` to the column type in `t`. collect_property_columns picks a type
// that fits every value it saw; with a type from elsewhere, a value that does not fit becomes
// false, 0 or 0.0, or its JSON text in a Utf8 column.
std::shared_ptr<arrow::Array> property_column(const std::vector<JsonValue>& objects, const std::string& key,
                                              const ExportColumnType& t) {
  // The loop shared by all types: a missing key and a null value both give a null cell, so
  // `append` never sees a null. In a JSON column, too, a null is a null cell and not the text
  // "null".
  auto for_cells = [&](arrow::ArrayBuilder& b, auto append) {
    check(b.Reserve(static_cast<std::int64_t>(objects.size())));
    for (const JsonValue& o : objects) {
      const JsonValue* v = entry(o, key);
      if (v == nullptr || v->is_null())
        check(b.AppendNull());
      else
        append(*v);
    }
    return finish(b);
  };
  switch (t.type->id()) {
    case arrow::Type::BOOL: {
      arrow::BooleanBuilder b;
      return for_cells(b, [&](const JsonValue& v) { check(b.Append(v.is_bool() && v.as_bool())); });
    }
    case arrow::Type::INT64: {
      arrow::Int64Builder b;
      return for_cells(b, [&](const JsonValue& v) {
        std::int64_t x = 0;
        if (v.is_number() && v.number_kind() == JsonValue::NumberKind::Signed) x = v.as_i64();
        // Both number kinds can occur in one Int64 column, for example -5 beside 7. The bound
        // keeps the cast from turning 2^63 or more into a negative number.
        if (v.is_number() && v.number_kind() == JsonValue::NumberKind::Unsigned &&
            v.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          x = static_cast<std::int64_t>(v.as_u64());
        check(b.Append(x));
      });
    }
    case arrow::Type::DOUBLE: {
      arrow::DoubleBuilder b;
      return for_cells(b, [&](const JsonValue& v) {
        double x = 0.0;
        if (v.is_float()) x = v.as_float();
        else if (v.is_number() && v.number_kind() == JsonValue::NumberKind::Signed)
          x = static_cast<double>(v.as_i64());
        else if (v.is_number()) x = static_cast<double>(v.as_u64());
        check(b.Append(x));
      });
    }
    case arrow::Type::STRING: {
      arrow::StringBuilder b;
      std::string text;
      return for_cells(b, [&](const JsonValue& v) {
        // In a JSON column strings are written as JSON as well, with their quotes. That keeps the
        // string "5" apart from the number 5 when the cells are parsed again.
        if (!t.json && v.is_string()) return check(b.Append(v.as_string()));
        // The buffer is shared by all cells and keeps its capacity; without the clear, each cell
        // would also hold the text of those before it.
        text.clear();
        value::write_json(v, text);
        check(b.Append(text));
      });
    }
    default: throw BuildError{"unsupported data type for column " + key};
  }
}

// Fields and columns are pushed in pairs, because the batch matches them by position alone. The
// fixed columns come first, then the properties in the order of `keys`.
std::expected<std::shared_ptr<arrow::RecordBatch>, std::string> assemble(
    const std::vector<JsonValue>& objects, const std::vector<std::string>& keys, const ColumnTypes& types,
    bool edges) {
  arrow::FieldVector fields;
  arrow::ArrayVector columns;
  if (edges) {
    fields.push_back(arrow::field("_from", arrow::int64(), false));
    columns.push_back(id_column(objects, "_from"));
    fields.push_back(arrow::field("_to", arrow::int64(), false));
    columns.push_back(id_column(objects, "_to"));
    fields.push_back(arrow::field("_type", arrow::utf8(), false));
    columns.push_back(type_column(objects));
  } else {
    fields.push_back(arrow::field("_id", arrow::int64(), false));
    columns.push_back(id_column(objects, "_id", "id"));
    fields.push_back(arrow::field("_labels", arrow::list(arrow::field("item", arrow::utf8(), true)), true));
    columns.push_back(labels_column(objects));
  }
  for (const std::string& key : keys) {
    auto it = types.find(key);
    if (it == types.end()) return std::unexpected("missing type for column " + key);
    std::shared_ptr<const arrow::KeyValueMetadata> meta;
    // This mark is what is_json_field looks for on reading; without it the column would come back
    // as plain strings.
    if (it->second.json) meta = arrow::key_value_metadata({"kavrodb:json"}, {"true"});
    fields.push_back(arrow::field(key, it->second.type, true, meta));
    columns.push_back(property_column(objects, key, it->second));
  }
  auto batch = arrow::RecordBatch::Make(arrow::schema(std::move(fields)),
                                        static_cast<std::int64_t>(objects.size()), std::move(columns));
  // Make() does not check its parts, so Validate() is what finds columns whose length or type
  // differs from the schema.
  if (auto st = batch->Validate(); !st.ok())
    return std::unexpected("failed to build record batch: " + st.message());
  return batch;
}

// Dictionary encoding gives way to plain encoding once a column's dictionary outgrows its page
// limit. The statistics limit of 64 bytes concerns the stored minimum and maximum: longer ones are
// left out.
std::shared_ptr<parquet::WriterProperties> writer_properties() {
  parquet::WriterProperties::Builder b;
  b.version(parquet::ParquetVersion::PARQUET_1_0)
      ->data_page_version(parquet::ParquetDataPageVersion::V1)
      ->compression(parquet::Compression::UNCOMPRESSED)
      ->enable_dictionary()
      ->max_row_group_length(kRowGroupRows)
      ->data_pagesize(1'048'576)
      ->dictionary_pagesize_limit(1'048'576)
      ->max_rows_per_page(20'000)
      ->write_batch_size(1'024)
      ->enable_statistics()
      ->max_statistics_size(64);
  return b.build();
}

}  // namespace

ColumnTypes collect_property_columns(const std::vector<JsonValue>& objects,
                                     const std::vector<std::string>& keys) {
  ColumnTypes out;
  for (const std::string& key : keys) {
    // Flags of what occurs among the key's non-null values. `nested` and `wide` force JSON by
    // themselves, while the other four do so only in combination.
    bool boolean = false, integer = false, floating = false, string = false, nested = false, wide = false;
    for (const JsonValue& o : objects) {
      const JsonValue* v = entry(o, key);
      if (v == nullptr || v->is_null()) continue;
      if (v->is_bool()) boolean = true;
      else if (v->is_float()) floating = true;
      else if (v->is_number()) {
        integer = true;
        // The kind is tested first, so as_u64() is called only on an unsigned number. A value of
        // 2^63 - 1 still fits Int64; 2^63 sets `wide`, and the whole column becomes JSON text.
        wide |= v->number_kind() == JsonValue::NumberKind::Unsigned &&
                v->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      } else if (v->is_string()) string = true;
      else nested = true;
    }
    // Integers and floats count as two kinds: 1 and 2.5 under one key give kinds = 2 and a JSON
    // column, so the 1 is not turned into 1.0.
    const int kinds = int{boolean} + int{integer} + int{floating} + int{string};
    ExportColumnType t;
    t.json = nested || kinds >= 2 || wide;
    // Once json is ruled out, at most one flag is set, so the order of these tests does not
    // matter. The last branch serves both strings and a key with no values.
    t.type = t.json ? arrow::utf8()
             : floating ? arrow::float64()
             : integer  ? arrow::int64()
             : boolean  ? arrow::boolean()
                        : arrow::utf8();
    out.emplace(key, std::move(t));
  }
  return out;
}

std::expected<std::shared_ptr<arrow::RecordBatch>, std::string> build_record_batch(
    const std::vector<JsonValue>& objects, const std::vector<std::string>& keys, const ColumnTypes& types,
    bool edges) {
  return catching_library_errors<std::shared_ptr<arrow::RecordBatch>>(
      "failed to build record batch: ",
      [&]() -> std::expected<std::shared_ptr<arrow::RecordBatch>, std::string> {
        // Caught inside the library boundary, whose catch-all would report a BuildError as
        // "unknown error". The text is returned as it is, since check() has already put the prefix
        // in front.
        try {
          return assemble(objects, keys, types, edges);
        } catch (const BuildError& e) {
          return std::unexpected(e.text);
        }
      });
}

// Encodes through a 1 MiB buffer on top of the descriptor. A failure can come after part of the
// file was written, so the descriptor's content is usable only when this succeeds.
std::expected<void, std::string> write_parquet_batch(int fd, const arrow::RecordBatch& batch) {
  std::string step = "failed to create arrow writer: ";
  auto failure = [&](std::string_view text) { return std::unexpected(step + std::string(text)); };
  return catching_library_errors<void>(step, [&]() -> std::expected<void, std::string> {
    auto sink = arrow::io::BufferedOutputStream::Create(1 << 20, arrow::default_memory_pool(),
                                                        std::make_shared<DescriptorStream>(fd));
    if (!sink.ok()) return failure(sink.status().message());
    // List items keep the name "item" in the file (Arrow's default writes
    // "element", which a reader then shows instead).
    auto arrow_props =
        parquet::ArrowWriterProperties::Builder().store_schema()->disable_compliant_nested_types()->build();
    // The stored Arrow schema carries the field metadata, and with it the "kavrodb:json" marks,
    // into the file.
    auto writer = parquet::arrow::FileWriter::Open(*batch.schema(), arrow::default_memory_pool(), *sink,
                                                   writer_properties(), arrow_props);
    if (!writer.ok()) return failure(writer.status().message());
    step = "failed to write batch: ";
    // A table is built from shared pointers, while `batch` is a plain reference. Slice(0) gives a
    // shared batch over the same buffers without copying the data.
    auto table = arrow::Table::FromRecordBatches(batch.schema(), {batch.Slice(0)});
    if (!table.ok()) return failure(table.status().message());
    if (auto st = (*writer)->WriteTable(**table, kRowGroupRows); !st.ok()) return failure(st.message());
    step = "failed to close writer: ";
    // The order matters: closing the writer puts the footer into the sink's buffer, and closing
    // the sink then sends that buffer to the descriptor. Both results are checked, because a full
    // disk may show up only in this last write.
    if (auto st = (*writer)->Close(); !st.ok()) return failure(st.message());
    if (auto st = (*sink)->Close(); !st.ok()) return failure(st.message());
    return {};
  });
}

extern "C" __attribute__((visibility("default"))) void kavrodb_write_parquet_file(
    int fd, const std::vector<JsonValue>& objects, const std::vector<std::string>& keys, bool edges,
    std::expected<void, std::string>* out) {
  try {
    const ColumnTypes types = collect_property_columns(objects, keys);
    auto batch = build_record_batch(objects, keys, types, edges);
    if (!batch) {
      *out = std::unexpected(std::move(batch.error()));
      // Returns before the first write, so a batch that could not be built leaves the descriptor
      // untouched.
      return;
    }
    *out = write_parquet_batch(fd, **batch);
  } catch (...) {  // running out of memory while inferring the columns
    *out = std::unexpected(std::string("out of memory"));
  }
}

}  // namespace kavrodb::io::copy
