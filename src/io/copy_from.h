// COPY target FROM 'path' [WITH {options}]: loads one CSV, JSON-lines or
// Parquet file as nodes or as relationships, all rows in one write
// transaction, so that a statement stores every row or none.
//
// Reserved row keys steer the import and are not stored by the kind of entity
// that reads them: nodes read "_id" (an unsigned integer entered into the
// ImportIdMap), "_labels" / "_label" (labels: a text split at ':' and ';', or
// a list of texts); relationships read "_from" / "_to" (unsigned integers,
// looked up in the ImportIdMap, else used as node ids) and "_type" /
// "_etype" (the type name). Every other key, and the other kind's reserved
// keys, become properties.
//
// The path is read as given, with the rights of the process: COPY reads any
// regular file the process can (a FIFO, a device or a directory is refused,
// io/input_file.h).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/value.h"
#include "cypher/syntax/statement.h"
#include "graph/graph.h"
#include "io/import_rows.h"

namespace kavrodb::io::copy {

// Resolves the options ("header", "delimiter" or "delim", "format"; each
// evaluated with no variables and `params`, a failing one counting as
// absent), chooses the format (the "format" option, else the path's
// extension), reads the first rows and decides once whether the rows are
// nodes or relationships; then, holding the write lock, creates them chunk
// by chunk as the file is read, in one write transaction, and publishes it.
// A file without rows begins no transaction. Node rows with an unsigned
// "_id" enter `id_map` (a later row wins); entries stay when a later row
// fails.
//
// `before_commit`, when given, receives the summary once the rows are
// written, while their transaction is still open (for a file without rows,
// with no transaction): the caller makes its answer there, so that nothing of
// it is left to fail after the commit. It may throw std::bad_alloc; the
// statement then fails with "out of memory" and stores nothing.
//
// Failures are final texts, checked in the order of reading the whole file
// first: "invalid argument: COPY path contains a NUL character" before any
// file is touched (io/statement_path.h); the reader's; the guard against "from"/"to" keys in a node file;
// "node import failed: " or "relationship import failed: " + the store
// error's text; "out of memory". On any of them nothing of the statement is
// stored or published (the transaction is aborted).
using BeforeCommit = std::function<void(const CopySummary&)>;
std::expected<CopySummary, std::string> copy_from(const graph::Graph& graph,
                                                  const syntax::CopyStatement& statement,
                                                  const eval::Params& params, ImportIdMap& id_map,
                                                  const BeforeCommit& before_commit = {});

// "target", "kind", "count".
std::vector<std::string> summary_columns();

// The target as a text, "relationships" or "nodes", and the count.
std::vector<value::JsonValue> summary_row(const CopySummary& summary, std::string_view target);

}  // namespace kavrodb::io::copy
