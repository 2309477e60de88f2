/*
 * Loads the plugin before it touches the path, so a plugin that cannot be loaded is reported even
 * when the file is missing too. The prefix of each error text tells which step failed.
 */
#include "io/parquet_reader.h"

#include "io/input_file.h"
#include "io/parquet_plugin.h"

namespace kavrodb::io::copy {

std::expected<std::unique_ptr<RowSource>, std::string> open_parquet_rows(const std::string& path) {
  auto plugin = parquet_plugin();
  if (!plugin)
    return std::unexpected("failed to create reader builder: cannot load the Parquet reader: " +
                           plugin.error());
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected("failed to open file " + path + ": " + fd.error());
  std::expected<std::unique_ptr<RowSource>, std::string> out = std::unexpected(std::string());
  plugin->open(*fd, path, &out);
  return out;
}

}  // namespace kavrodb::io::copy
