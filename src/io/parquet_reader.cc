#include "io/parquet_reader.h"

#include "io/input_file.h"
#include "io/parquet_plugin.h"

namespace kavrodb::io::copy {

std::expected<ImportRows, std::string> read_parquet_rows(const std::string& path) {
  auto plugin = parquet_plugin();
  if (!plugin)
    return std::unexpected("failed to create reader builder: cannot load the Parquet reader: " + plugin.error());
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected("failed to open file " + path + ": " + fd.error());
  std::expected<ImportRows, std::string> out = std::unexpected(std::string());
  plugin->read(*fd, path, &out);
  return out;
}

}  // namespace kavrodb::io::copy
