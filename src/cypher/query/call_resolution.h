// CALL clauses run before planning: each call's arguments are evaluated
// without row variables, the procedure runs once to completion and its bound
// rows are stored in the clause for the planner and executor to replay.
#pragma once

#include <expected>
#include <string>

#include "cypher/eval/value.h"
#include "cypher/query/procedure.h"
#include "cypher/syntax/statement.h"
#include "graph/read_txn.h"

namespace kavrodb::query {

// Resolves every CALL of `query` (a copy the caller owns) in clause order,
// built-in procedures first, then `registry`. Arguments are evaluated and the
// graph algorithms run in `read`, the statement's read transaction. A standalone call (the only
// clause, no return items) gets one return item per output variable. Fails
// with the first error text: an argument's evaluation error, a procedure's
// error, "SyntaxError(ProcedureNotFound): procedure `{name}` not found" or a
// binder error; the copy is then partly resolved and must be discarded.
std::expected<void, std::string> resolve_procedure_calls(const graph::ReadTxn& read, syntax::Query& query,
                                                         const ProcedureRegistry& registry,
                                                         const eval::Params& params);

}  // namespace kavrodb::query
