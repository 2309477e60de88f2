// The expression evaluator: the value of one expression against one row.
//
// Two entry points share every rule: over a slot `Row` (the row pipeline)
// and over a `Bindings` map (write clauses, FOREACH, COPY, procedure
// arguments, SKIP/LIMIT, seek values). The result is a
// JsonValue or an error text, never both; a node or relationship that the
// expression yields comes out as its tagged map ("__Node__", "__Edge__").
//
// The evaluator keeps no state. It reads entities through `graph` and the
// per-thread entity caches (entity_cache.h). Evaluation never throws: running
// out of memory ends with the error "out of memory".
#pragma once

#include <span>
#include <string_view>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/value.h"
#include "cypher/syntax/expr.h"

namespace kavrodb::eval {

EvalResult eval_in_row(GraphReader& graph, const Row& row, const syntax::Expr& expr, const Params& params);
// Like eval_in_row, but a parameter, a row variable holding a JSON value or a
// constant the statement shares is read in place; any other value is stored
// in `holder`. The pointer lives as long as `params`, `row` (unmoved), the
// statement and `holder`.
Fallible<const JsonValue*> eval_borrowed_in_row(GraphReader& graph, const Row& row, const syntax::Expr& expr,
                                                const Params& params, JsonValue& holder);
EvalResult eval_in_bindings(GraphReader& graph, const Bindings& bindings, const syntax::Expr& expr,
                            const Params& params);

// A literal of the syntax tree as a value (NaN / infinite floats as markers).
JsonValue literal_value(const syntax::Literal& literal);

// True when `name` (any case) is a function the dispatcher knows.
bool is_known_function(std::string_view name);

}  // namespace kavrodb::eval
