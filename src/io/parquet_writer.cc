#include "io/parquet_writer.h"

#include "io/parquet_plugin.h"

namespace kavrodb::io::copy {

std::expected<void, std::string> write_parquet_file(const std::string& path,
                                                    const std::vector<value::JsonValue>& objects,
                                                    const std::vector<std::string>& keys, bool edges) {
  const ParquetPlugin& plugin = parquet_plugin();
  if (plugin.write == nullptr)
    return std::unexpected("failed to create arrow writer: cannot load the Parquet writer: " + plugin.error);
  std::expected<void, std::string> out = std::unexpected(std::string());
  plugin.write(path, objects, keys, edges, &out);
  return out;
}

}  // namespace kavrodb::io::copy
