// The planning chain: from a parsed query to the plan that runs. The read
// driver, the write drivers and explain all take their plans from here, and
// nothing rewrites a plan after it, so the tree explain prints is the tree
// an engine runs (the row pipeline fuses some operators as it prepares them,
// the column-batch engine takes the shapes it knows, both of that tree).
#pragma once

#include <expected>

#include "cypher/plan/optimize.h"
#include "cypher/plan/plan_op.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::graph {
class ReadTxn;
}

namespace kavrodb::plan {

struct ChainOptions {
  // The calling thread's engine switch (the query layer's
  // `row_pipeline_only`): on, the fused-operator passes do not run.
  bool row_pipeline_only = false;
  // Optimiser passes left out (tests switch them off one at a time).
  optimize::PassSet skipped{};
};

// The plan of `query`: the logical plan, lowered, tested for a write part
// and optimised (read-only when it holds none). `read`, the statement's read
// transaction, gives the statistics and index information; it may be null
// (then none is read). Fails with the logical planner's error.
std::expected<PlanOp, syntax::CypherError> build_plan(const syntax::Query& query,
                                                      const graph::ReadTxn* read,
                                                      const ChainOptions& options);

// The last steps of the chain on a plan lowered by hand: the write test and
// the optimiser.
PlanOp optimize_lowered(PlanOp lowered, const graph::ReadTxn* read, const ChainOptions& options);

}  // namespace kavrodb::plan
