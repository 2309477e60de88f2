// IMPORT DATABASE 'dir': replays a directory written by EXPORT DATABASE into
// the open database: the statements of "schema.cypher", then the COPY lines of
// "copy.cypher", then the statements of "index.cypher", then one topology
// rebuild (which cannot fail the import: everything is committed by then, and
// a failed rebuild leaves the topology to its first reader, as a COPY does).
// Each script is optional: a name that holds no regular file
// (nothing, a directory, a FIFO) is no script, and each is opened once
// without waiting, so a FIFO swapped in cannot block the import. Nothing is
// rolled back when a later step fails: every statement and every COPY line
// commits on its own.
//
// The scripts are trusted: importing a directory runs whatever statements its
// scripts hold, IMPORT DATABASE included (nested imports run on the same
// thread, at most kMaxImportNesting deep).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/eval/value.h"
#include "graph/graph.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

// Runs one statement text of a script through the query entry; on failure
// gives the full display text of the query error ("parse error: ...").
using StatementRunner = std::function<std::expected<void, std::string>(std::string_view text)>;

// Nested imports allowed on one thread (an import counts 1).
inline constexpr int kMaxImportNesting = 8;

// Receives the summary row of a COPY line (copy::summary_row: target, kind,
// count) while the line's write transaction is still open, so that the
// caller's answer is made before the commit. It may throw std::bad_alloc; the
// line then stores nothing and the import fails with "out of memory".
using CopiedRow = std::function<void(std::vector<value::JsonValue> row)>;

// Runs the import on the calling thread, handing `copied` one summary row
// per COPY line that runs, in line order.
//
// Scripts "schema.cypher" and "index.cypher" are split at every ";" (quotes
// and comments are not looked at), each statement trimmed of White_Space and run
// through `run` unless empty. Each line of "copy.cypher" is trimmed; empty
// lines and those beginning "//" or "--" are skipped; one final ";" is
// removed; the rest must parse as one COPY statement, whose relative path is
// taken inside `directory`; all lines share one ImportIdMap.
//
// Failures, the first ending the import: "IMPORT DATABASE nested more than 8
// levels deep"; "invalid argument: IMPORT DATABASE path contains a NUL
// character" (io/statement_path.h); "import path '" + directory + "' is not a directory";
// "failed to read schema.cypher: " / "failed to read index.cypher: " +
// error; "schema error on '" / "index error on '" + statement + "': " + error;
// "failed to open copy.cypher: " / "failed to read line from copy.cypher: "
// + error; "parse error on copy line '" + line + "': " + error; "unexpected
// statement in copy.cypher: " + line; COPY FROM's own text.
std::expected<void, std::string> import_database(const graph::Graph& graph, const std::string& directory,
                                                 const eval::Params& params, const StatementRunner& run,
                                                 const CopiedRow& copied);

// The calling thread's import nesting depth, for the query entry to carry
// onto its execution thread (as it does the engine switch).
int import_depth();
void set_import_depth(int depth);

}  // namespace kavrodb::io::copy
