// Parquet input. The reader lives in the plugin libkavrodb_parquet.so (see
// io/parquet_plugin.h, and io/parquet/arrow_reader.h for what it reads and
// its error texts), loaded on the first Parquet read or write.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "io/import_rows.h"

namespace kavrodb::io::copy {

// Opens a Parquet file for reading in chunks, or gives the reader's error
// text. When the plugin cannot be loaded: "failed to create reader builder:
// cannot load the Parquet reader: " + the loader's text. Thread-safe.
std::expected<std::unique_ptr<RowSource>, std::string> open_parquet_rows(const std::string& path);

}  // namespace kavrodb::io::copy
