#include "io/parquet_reader.h"

#include "io/parquet_plugin.h"

namespace kavrodb::io::copy {

std::expected<ImportRows, std::string> read_parquet_rows(const std::string& path) {
  const ParquetPlugin& plugin = parquet_plugin();
  if (plugin.read == nullptr)
    return std::unexpected("failed to create reader builder: cannot load the Parquet reader: " + plugin.error);
  std::expected<ImportRows, std::string> out = std::unexpected(std::string());
  plugin.read(path, &out);
  return out;
}

}  // namespace kavrodb::io::copy
