// The entry point kept for a column-batch engine, which is not built yet:
// `execute` declines every plan, and the query driver then runs the row
// pipeline on the same plan. Every query therefore runs on the row pipeline.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/exec/row_pipeline.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::exec::vectorized {

// One record per result row, one value per RETURN item.
using Records = std::vector<std::vector<eval::JsonValue>>;

// Always nullopt today (plan declined: run the row pipeline); never fails.
// An engine behind it would answer the records or an error text.
ExecResult<std::optional<Records>> execute(const topology::Graph& graph, const plan::PlanOp& plan,
                                           std::span<const syntax::ReturnItem> return_items,
                                           const eval::Params& params, const SchemaRef& schema);

}  // namespace kavrodb::exec::vectorized
