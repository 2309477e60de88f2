// The semantic checks a parsed statement passes before it may run: variable
// scopes, binding kinds, aggregation, projection and ordering rules, CREATE
// and MERGE pattern shapes, known functions and literal ranges.
//
// A failure is one message, complete with its class words, for example
// "SyntaxError(UndefinedVariable): variable 'm' is not in scope"; the caller
// reports it as a parse error ("parse error: " + message). Only the first
// broken rule is reported. The checks read no storage and keep no state.
#pragma once

#include <expected>
#include <string>

#include "cypher/semantic/expr_tools.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::semantic {

// Rewrites every RETURN and WITH list of a query (union branches and batch
// members included) that mixes `*` with other items: the star becomes the
// variables in scope at that point, in byte order. A lone `*` stays. Other
// statement kinds are left untouched. Never fails.
void check_scopes(syntax::Statement& s);

// Runs the rule passes in their fixed order over a statement already passed
// through `check_scopes`; answers the first broken rule's message, or nothing.
// The statement is not changed. Recurses once per tree level: deep statements
// need a large stack (see check_statement).
CheckResult check_clauses(const syntax::Statement& s);

// The whole check for a freshly parsed statement: `check_scopes`, then
// `check_clauses`. On failure the message (with its class word) is returned
// and the statement must be dropped. A statement nested deeper than a few
// hundred levels is checked on a thread of its own with a 256 MiB stack
// (joined before returning), so any caller thread will do. Running out of
// memory is reported as a message too; no exception leaves.
std::expected<void, std::string> check_statement(syntax::Statement& s);

// The same, as the parse error the caller reports.
std::expected<void, syntax::CypherError> check_parsed_statement(syntax::Statement& s);

}  // namespace kavrodb::semantic
