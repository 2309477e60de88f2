// The statement dispatcher: one selection over the statement kinds.
#pragma once

#include <expected>

#include "cypher/eval/value.h"
#include "cypher/query/query_result.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"
#include "graph/graph.h"

namespace kavrodb::query {

// Runs one checked statement. A reading query runs through the read-query
// driver without the write lock; every failure reported as a message becomes
// a CypherError through CypherError::from_message. Statement kinds the engine
// cannot run yet fail with "<kind> statements are not supported yet".
// A statement that writes the graph and whose result is shown (`use`) writes
// its answer's text (`write_answer_text`) before its last commit: once that
// commit is made nothing of the call can fail.
std::expected<QueryResult, syntax::CypherError> execute_statement(const graph::Graph& graph,
                                                                  const syntax::Statement& statement,
                                                                  const eval::Params& params,
                                                                  ResultUse use = ResultUse::Shown);

}  // namespace kavrodb::query
