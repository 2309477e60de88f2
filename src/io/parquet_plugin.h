// The Parquet plugin libkavrodb_parquet.so: the Parquet reader and writer,
// which link the Arrow/Parquet libraries. It is loaded on first use, from the
// directory of the library or program holding this code, else from the build
// tree; loading the Arrow libraries at module import would double the time of
// `import kavrodb`. The handle stays open for the life of the process.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "io/import_rows.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

// The plugin's entries (see io/parquet/arrow_reader.h and arrow_writer.h).
using ParquetReadFn = void (*)(const std::string& path, std::expected<ImportRows, std::string>* out);
using ParquetWriteFn = void (*)(const std::string& path, const std::vector<value::JsonValue>& objects,
                                const std::vector<std::string>& keys, bool edges,
                                std::expected<void, std::string>* out);

struct ParquetPlugin {
  ParquetReadFn read = nullptr;   // both set, or both null with `error`
  ParquetWriteFn write = nullptr;
  std::string error;              // the loader's text
};

// Loads the plugin once per process. Thread-safe.
const ParquetPlugin& parquet_plugin();

}  // namespace kavrodb::io::copy
