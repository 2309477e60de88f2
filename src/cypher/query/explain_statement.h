// The text `explain` returns for a statement.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "cypher/syntax/cypher_error.h"
#include "graph/graph.h"

namespace kavrodb::query {

// Parses `text` (no cache, no execution thread; parameters, SKIP / LIMIT
// expressions and procedure calls are not resolved). For a query: its
// optimised plan as an indented tree. For every other statement kind one line
// naming the kind ("CreateIndex Person:name\n", "Union\n", ...). Fails with
// the parse error or the planner error.
std::expected<std::string, syntax::CypherError> explain_text(const graph::Graph& graph,
                                                             std::string_view text);

}  // namespace kavrodb::query
