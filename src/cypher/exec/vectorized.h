// The column-batch engine's entry. It runs read-only plans of one restricted
// shape over property columns; for every other plan it answers "no result"
// and the query driver runs the row pipeline on the same plan.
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

// Records, nullopt (plan declined: run the row pipeline), or an error text.
// For now every plan is declined.
// Reads through `read`, the statement's read transaction.
ExecResult<std::optional<Records>> execute(const topology::ReadTxn& read, const plan::PlanOp& plan,
                                           std::span<const syntax::ReturnItem> return_items,
                                           const eval::Params& params, const SchemaRef& schema);

}  // namespace kavrodb::exec::vectorized
