// Parquet input, read through the Arrow/Parquet C++ libraries as record
// batches. Only local files are read. No exception of those libraries leaves
// this unit: every failure, a damaged or crafted file included, and running
// out of memory become an error text.
//
// This unit is built into the plugin libkavrodb_parquet.so, which
// io/parquet_reader.h loads on first use: importing the module does not load
// the Arrow libraries.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "io/import_rows.h"

namespace arrow {
class Array;
}

namespace kavrodb::io::copy {

// Lists nested deeper than this (the JSON reader's limit) are not converted.
inline constexpr int kMaxListNesting = 127;

// Reads every row of every record batch of the open file `fd` (taken over:
// it is closed when the read ends) in file order; each row has one cell per
// field, keyed by the field's name (of two fields with one name the later
// wins). A field whose metadata holds "kavrodb:json" = "true" and whose type
// is Utf8 holds JSON text: a cell that parses gives its value, one that does
// not stays text. Other fields convert by `arrow_cell_to_value`. `path` names
// the file in the texts. Failures: "failed to open file " + path + ": " +
// text; "failed to create reader builder: " + text (not a readable Parquet
// file); "failed to build reader: " + text; "failed to read record batch: " +
// text.
std::expected<ImportRows, std::string> read_parquet_file(int fd, const std::string& path);

// One cell: booleans, integers (unsigned kind when 0 or more), finite floats
// (Float32 widened), Utf8 and LargeUtf8 texts, and List / LargeList of these;
// null for a null cell, a non-finite float, every other type, and a list
// type nesting more than kMaxListNesting levels. Never fails.
value::JsonValue arrow_cell_to_value(const arrow::Array& array, std::int64_t row);

// The plugin's reading entry: read_parquet_file into `*out`.
extern "C" void kavrodb_read_parquet_file(int fd, const std::string& path,
                                          std::expected<ImportRows, std::string>* out);

}  // namespace kavrodb::io::copy
