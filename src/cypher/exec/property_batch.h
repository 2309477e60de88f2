// Batched reads of plain property accesses (`v.k` of a node variable) for a
// whole batch of rows at once: one lock hold of the node columns instead of
// one per row.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "cypher/exec/row_pipeline.h"
#include "cypher/syntax/expr.h"

namespace kavrodb::exec::read {

// The value of `expr` in each of `rows`, in row order, when `expr` is `v.k`
// with a non-empty key, every row binds `v` to a node, no node has properties
// written by the running statement and the batched lookup succeeds. Else none:
// the caller evaluates row by row, which gives the same values and reports
// any failure exactly as it always has. Never fails.
std::optional<std::vector<eval::JsonValue>> node_property_column(const PullContext& ctx, std::span<const Row> rows,
                                                                 const syntax::Expr& expr);

}  // namespace kavrodb::exec::read
