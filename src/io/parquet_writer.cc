/*
 * Exports entities in a fixed order: load the plugin, create the output file, write through its
 * descriptor, close it. Loading comes first so that a plugin failure returns before any file is
 * created.
 */
#include "io/parquet_writer.h"

#include "io/output_file.h"
#include "io/parquet_plugin.h"

namespace kavrodb::io::copy {

std::expected<void, std::string> write_parquet_file(const std::string& path,
                                                    const std::vector<value::JsonValue>& objects,
                                                    const std::vector<std::string>& keys, bool edges) {
  auto plugin = parquet_plugin();
  if (!plugin)
    return std::unexpected("failed to create arrow writer: cannot load the Parquet writer: " +
                           plugin.error());
  auto file = OutputFile::create(path);
  if (!file) return std::unexpected("failed to create file " + path + ": " + file.error());
  // The plugin writes through the temporary's descriptor, which the file
  // keeps and closes.
  std::expected<void, std::string> out = std::unexpected(std::string());
  plugin->write(file->descriptor(), objects, keys, edges, &out);
  if (!out) return out;
  // Only this close moves the finished file to `path`, so its failure fails the export; the return
  // above skips it after a failed write.
  if (auto closed = file->close(); !closed)
    return std::unexpected("failed to close writer: " + closed.error());
  return {};
}

}  // namespace kavrodb::io::copy
