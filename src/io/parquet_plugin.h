// The Parquet plugin libkavrodb_parquet.so: the Parquet reader and writer,
// which link the Arrow/Parquet libraries of the pyarrow wheel. It is loaded
// on first use, from the directory of the library or program holding this
// code, else from the build tree; loading the Arrow libraries at module
// import would double the time of `import kavrodb`.
//
// The plugin names those libraries but carries no path to them: they are
// loaded first, by full path, from where pyarrow is installed as the
// interpreter finds it at that moment (a virtual environment over the
// system's site-packages included), so that the plugin's references resolve
// to them whatever was imported before. A failed load is not remembered: the
// next use tries again. A loaded plugin stays for the life of the process.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "io/import_rows.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

// The plugin's entries (see io/parquet/arrow_reader.h and arrow_writer.h):
// the reader takes over the descriptor `fd`; the writer only writes it.
using ParquetReadFn = void (*)(int fd, const std::string& path, std::expected<ImportRows, std::string>* out);
using ParquetWriteFn = void (*)(int fd, const std::vector<value::JsonValue>& objects,
                                const std::vector<std::string>& keys, bool edges,
                                std::expected<void, std::string>* out);

struct ParquetPlugin {
  ParquetReadFn read = nullptr;
  ParquetWriteFn write = nullptr;
};

// The directories that may hold pyarrow's libraries, or why there are none.
using ArrowLibraryDirs = std::expected<std::vector<std::string>, std::string> (*)();

// Set by the Python binding: the libraries are then looked for only where
// `dirs` says, asked again at every load attempt. A program without it (the
// C++ tests) uses the pyarrow directory the build was configured with.
void set_arrow_library_dirs(ArrowLibraryDirs dirs);

// The loaded plugin, loading it when it is not yet. Failure: the reason (the
// libraries' directories are unknown, hold no library of the pyarrow this
// was built with, or the loader's text). Thread-safe.
std::expected<ParquetPlugin, std::string> parquet_plugin();

}  // namespace kavrodb::io::copy
