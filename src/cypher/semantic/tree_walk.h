// Visitors over every expression a statement holds, for the checks that must
// reach all of them whatever the statement kind. Internal to the semantic
// checks.
#pragma once

#include <functional>

#include "cypher/syntax/statement.h"

namespace kavrodb::semantic {

// Calls `f` on each top-level expression of `s` (items, predicates, sort keys,
// SKIP/LIMIT, pattern property values, SET values, DELETE targets, UNWIND,
// CALL arguments, FOREACH lists, COPY/EXPORT options), recursing into union
// branches, FOREACH bodies and pipeline members. Stops and answers true as
// soon as `f` answers true.
bool any_statement_expr(const syntax::Statement& s, const std::function<bool(const syntax::Expr&)>& f);

// Calls `f` on `e` and every expression below it, pattern comprehensions'
// property maps included. Stops and answers true as soon as `f` does.
bool any_sub_expr(const syntax::Expr& e, const std::function<bool(const syntax::Expr&)>& f);

}  // namespace kavrodb::semantic
