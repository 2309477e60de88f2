// Parquet output of an export, written through the Arrow/Parquet C++
// libraries: the entity objects of one file become one Arrow record batch,
// and the batch one Parquet file. No exception of those libraries leaves this
// unit: every failure, running out of memory included, becomes an error text.
//
// Built into the plugin libkavrodb_parquet.so beside the reader
// (io/parquet_plugin.h).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "value/hash_table.h"
#include "value/json_value.h"

namespace arrow {
class DataType;
class RecordBatch;
}  // namespace arrow

namespace kavrodb::io::copy {

// The column of one property: Boolean, Int64, Float64 or Utf8, and whether it
// holds the compact JSON text of each value (then Utf8, and the field carries
// the metadata "kavrodb:json" = "true", which the reader turns back into
// values).
struct ExportColumnType {
  std::shared_ptr<arrow::DataType> type;
  bool json = false;
};

using ColumnTypes = value::HashMap<std::string, ExportColumnType>;

// Infers each key's column from the non-null values found under it: one kind
// of booleans, integers, floats or strings gives that plain type (no values:
// Utf8); two or more kinds, a list or a map, or an unsigned integer above
// 2^63 - 1 (which Int64 cannot hold) give a JSON-text column. Never fails.
ColumnTypes collect_property_columns(const std::vector<value::JsonValue>& objects,
                                     const std::vector<std::string>& keys);

// The batch of a node file ("_id" Int64, "_labels" List<Utf8> with item field
// "item") or, with `edges`, of an edge file ("_from" Int64, "_to" Int64,
// "_type" Utf8; none nullable), then one nullable column per key in order,
// one row per object. Failures: "missing type for column " + key; "failed
// to build record batch: " + the library's text (also when a text or list
// column would need offsets past 2^31 - 1: nothing wraps).
std::expected<std::shared_ptr<arrow::RecordBatch>, std::string> build_record_batch(
    const std::vector<value::JsonValue>& objects, const std::vector<std::string>& keys,
    const ColumnTypes& types, bool edges);

// Writes the batch into the new, empty file open as `fd`, from its current
// offset (`fd` stays the caller's: it is written, never closed): Parquet 1.0 with version 1 data
// pages, uncompressed, dictionary encoding, at most 1,048,576 rows per row
// group, 1 MiB data and dictionary pages, 20,000 rows per page, batches of
// 1,024 values, statistics, and the Arrow schema (field metadata included)
// stored under "ARROW:schema". Failures: "failed to create arrow writer: ",
// "failed to write batch: ", "failed to close writer: " + the library's text
// (a failed write: the operating system's text).
std::expected<void, std::string> write_parquet_batch(int fd, const arrow::RecordBatch& batch);

// The plugin's export entry: collect_property_columns, build_record_batch and
// write_parquet_batch into `*out`; `fd` stays the caller's as there.
extern "C" void kavrodb_write_parquet_file(int fd, const std::vector<value::JsonValue>& objects,
                                           const std::vector<std::string>& keys, bool edges,
                                           std::expected<void, std::string>* out);

}  // namespace kavrodb::io::copy
