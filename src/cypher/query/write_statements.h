// The write statements of the dispatcher: CREATE, MATCH … SET, MATCH …
// DELETE, REMOVE, MERGE, their forms that return rows, FOREACH, UNION and
// statement batches.
//
// Every statement runs under the database write lock in one write
// transaction (`graph::write_transaction`) and is all or nothing: a
// failure anywhere aborts the transaction and publishes nothing. A result
// that is shown (`ResultUse`) has its answer's text written inside the
// transaction, before the commit, so that running out of memory there aborts
// the statement too; after the commit nothing fails. Statements that create,
// set or remove see their own writes through fresh written-entity caches
// installed for their length. Failures are message texts (the dispatcher
// classifies them), except for UNION and batches, which answer CypherErrors
// as the dispatcher does.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/value.h"
#include "cypher/query/query_result.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"
#include "graph/graph.h"

namespace kavrodb::query {

using WriteOutcome = std::expected<QueryResult, std::string>;

// The statement when it is one of the write statement kinds (CreatePattern,
// MatchThenSet, MatchThenDelete, Remove, Merge, the five *Return kinds and
// Foreach), run to its end; none for every other kind.
std::optional<WriteOutcome> run_write_statement(const graph::Graph& graph, const syntax::Statement& statement,
                                                const eval::Params& params, ResultUse use);

// The statement kinds that return rows: a query, and the write statements
// with RETURN (CREATE, MATCH … SET, MERGE, REMOVE and MATCH … DELETE).
bool returns_rows(const syntax::Statement& statement);
// Whether the statement is one of those and changes the graph: a query with
// a write clause, or a write statement with RETURN.
bool writes_graph(const syntax::Statement& statement);

// Runs `statements` (kinds that return rows) one after another as one write
// statement: one transaction, one set of written-entity caches, so each sees
// what the ones before it wrote. Their results go to `finish`, whose answer
// is the statement's; nothing commits unless every statement and `finish`
// succeed. The first failing statement ends it with its printed error (kind
// prefix and message); the statements after it do not run.
WriteOutcome run_as_one_write(const graph::Graph& graph,
                              std::span<const syntax::Statement* const> statements,
                              const eval::Params& params,
                              const std::function<WriteOutcome(std::vector<QueryResult>)>& finish,
                              ResultUse use);

// A query with a write clause, run as one write statement.
WriteOutcome run_writing_query(const graph::Graph& graph, const syntax::Query& query,
                               const eval::Params& params, ResultUse use);

// CREATE statement whose patterns read and extend `shared` (the batch's map).
WriteOutcome run_create_statement(const graph::Graph& graph, const syntax::Statement::CreatePattern& create,
                                  const eval::Params& params, eval::Bindings& shared, ResultUse use);

// UNION / UNION ALL over a chain of operands. Refuses a mix of the two, and
// operands that return no rows, before anything runs. When any operand
// writes, the whole chain is one write statement: every side runs in one
// transaction and the columns are checked before it commits. Duplicate rows
// are found by QueryResult::keys, so entities count by identity.
std::expected<QueryResult, syntax::CypherError> execute_union(const graph::Graph& graph,
                                                              const syntax::Statement::Union& u,
                                                              const eval::Params& params, ResultUse use);

// A batch of statements, each committed on its own; CREATE members share one
// binding map. The first failure ends it (earlier members stay committed);
// the answer is the last member's rows with statement_count the member count
// (the results of the others are dropped).
std::expected<QueryResult, syntax::CypherError> execute_pipeline(
    const graph::Graph& graph, const std::vector<syntax::Statement>& statements, const eval::Params& params,
    ResultUse use);

}  // namespace kavrodb::query
