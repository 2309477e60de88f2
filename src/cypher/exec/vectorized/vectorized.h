// The column-batch engine: runs read-only plans of one family (a node scan or
// evaluated leaf, up to six directed single hops, property and label filters,
// then a projection of node properties or a grouped aggregation, with
// DISTINCT, ORDER BY and SKIP/LIMIT) over columns of ids instead of rows, and
// declines every other plan, which the query driver then runs on the row
// pipeline. Both give the same records in the same order, and the same error
// texts.
//
// The engine reads the statement's commit through `read` and nothing else;
// it keeps no state between calls. Over a large label it splits the rows
// among threads of its own, all joined before the call returns. It holds the
// whole match in memory, so a stage whose rows would pass the id budget (see
// batch_match.h) makes it decline instead: the row pipeline streams.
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

// The records (the caller still removes duplicates for RETURN DISTINCT),
// none when the engine declines the plan, or the query's error text (texts
// of the engine itself begin "vectorized: "; running out of memory gives
// "out of memory"). `schema` is the plan's row schema (`row_schema_of`).
ExecResult<std::optional<Records>> execute(const graph::ReadTxn& read, const plan::PlanOp& plan,
                                           std::span<const syntax::ReturnItem> return_items,
                                           const eval::Params& params, const SchemaRef& schema);

}  // namespace kavrodb::exec::vectorized
