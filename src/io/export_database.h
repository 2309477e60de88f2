// EXPORT DATABASE 'dir' [WITH {format: ...}]: writes the whole graph into a
// directory that IMPORT DATABASE loads back: a node file, an edge file (JSON
// lines, CSV or Parquet) and the three scripts of io/export_scripts.h.
//
// Every file is read back by COPY FROM through its reserved keys: a node
// carries "_id" (its id) and "_labels" (its label names in stored order), an
// edge "_from", "_to" (its end node ids) and "_type" (its type name, or
// "RELATED_TO" when the type has no name); a stored property of one of these
// names replaces the entry.
//
// The whole export reads one committed state: one read-only transaction,
// begun first, serves every read, so writers are never blocked and the files
// agree with each other (every edge's ends are in the node file, and both
// CSV passes see the same properties).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/eval/value.h"
#include "cypher/syntax/pattern.h"
#include "graph/graph.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

// Runs the export. The format is the option "format" (evaluated with no
// variables and `params`) lower-cased: "csv", "parquet", anything else or
// nothing JSON lines. The directory and its missing parents are created;
// each of the five files of the format is written as a new file of mode 0600
// that replaces an earlier one when it is complete (io/output_file.h): a
// symbolic link at one of the names fails the export, and nothing is written
// through it or a hard link.
// Failures (the files completed before stay, the failing one is not left
// half-written): "invalid argument: EXPORT DATABASE path contains a NUL
// character" before anything is created (io/statement_path.h); "failed to
// create export directory: " + the system's text; a store error's text; "node N not
// found" / "edge N not found"; the property decoder's text (without
// "decode: "); "failed to create nodes file: " / "failed to create edges
// file: " + the system's text; a failed write's text; the Parquet writer's
// texts; the scripts' texts (io/export_scripts.h); "out of memory".
std::expected<void, std::string> export_database(const graph::Graph& graph, const std::string& directory,
                                                 const std::optional<syntax::PropertyMap>& options,
                                                 const eval::Params& params);

// `text` with every double quote doubled, between double quotes.
std::string csv_quote(std::string_view text);

// A CSV cell: null empty; booleans and numbers as their JSON text; a string
// through csv_quote; a list or map csv_quote of its compact JSON text.
std::string csv_cell(const value::JsonValue& v);

// A CSV header name: as it is, unless it holds ",", a double quote, a line
// break or White_Space at either end, which the reader would split, strip or
// trim: then through csv_quote.
std::string csv_header_name(std::string_view name);

}  // namespace kavrodb::io::copy
