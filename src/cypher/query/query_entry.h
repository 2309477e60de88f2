// The door through which every Cypher text enters the engine.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "cypher/eval/value.h"
#include "cypher/query/query_result.h"
#include "cypher/syntax/cypher_error.h"
#include "graph/graph.h"

namespace kavrodb::query {

// Parses `text` through the calling thread's parse cache, runs the statement
// (on a 256 MiB execution thread when it is deeply nested or long, otherwise
// on the calling thread) and returns its result or its error; `use` as for
// execute_statement. Failures: the parse error; "failed to spawn execution
// thread: …" and "execution thread panicked" (kind Execution); whatever the
// statement reports.
std::expected<QueryResult, syntax::CypherError> execute_cypher(const graph::Graph& graph,
                                                               std::string_view text,
                                                               const eval::Params& params,
                                                               ResultUse use = ResultUse::Shown);

// Whether a statement runs on the execution thread: deeply nested, or a text
// long enough to chain clauses into a plan hundreds of operators deep.
bool needs_execution_thread(bool deep, std::string_view text);
// Runs `work` on a new 256 MiB execution thread that carries the caller's
// engine switch, import nesting depth and statement limits, and waits for
// it, asking the caller's interrupt poll meanwhile. Failures:
// "failed to spawn execution thread: …" and "execution thread panicked"
// (kind Execution).
std::expected<void, syntax::CypherError> on_execution_thread(const std::function<void()>& work);

// The calling thread's engine switch: read once per thread from
// KAVRODB_ROW_PIPELINE_ONLY (on when set, not empty and not exactly "0").
bool row_pipeline_only();
// Overrides the calling thread's switch (the execution thread takes its
// creator's value); returns the previous value.
bool set_row_pipeline_only(bool on);

}  // namespace kavrodb::query
