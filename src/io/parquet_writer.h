// Parquet output of an export: all nodes or all relationships of the graph as
// one Arrow record batch in one file. The writer lives in the plugin
// libkavrodb_parquet.so (io/parquet_plugin.h); io/parquet/arrow_writer.h
// states the columns, their types, the file's settings and the error texts.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::io::copy {

// Writes the entity objects (maps, in row order) to a new Parquet file at
// `path` (an OutputFile, io/output_file.h, which replaces what was there only
// when the whole file is written): the fixed columns of a node file ("_id",
// "_labels") or of an edge file (`edges`: "_from", "_to", "_type"), then one
// column per name of `keys` (the objects' other keys, ascending and unique).
// Failures: "failed to create arrow writer: cannot load the Parquet writer: "
// + the loader's text; "failed to create file " + path + ": " + OutputFile's
// text; the plugin's texts; "failed to close writer: " + the text of the
// rename. Thread-safe.
std::expected<void, std::string> write_parquet_file(const std::string& path,
                                                    const std::vector<value::JsonValue>& objects,
                                                    const std::vector<std::string>& keys, bool edges);

}  // namespace kavrodb::io::copy
