/*
 * Chains logical planning, lowering and optimisation into one call; a failure leaves before
 * anything is lowered.
 */
#include "cypher/plan/plan_chain.h"

#include "cypher/plan/planner.h"

namespace kavrodb::plan {

std::expected<PlanOp, syntax::CypherError> build_plan(const syntax::Query& query,
                                                      const graph::ReadTxn* read,
                                                      const ChainOptions& options) {
  auto logical = logical::plan_query(query);
  if (!logical) return std::unexpected(std::move(logical.error()));
  return optimize_lowered(PlanOp::from_logical(*logical), read, options);
}

PlanOp optimize_lowered(PlanOp lowered, const graph::ReadTxn* read, const ChainOptions& options) {
  optimize::Options optimizer;
  // Tested before the tree is moved into the optimiser below. A WritePart anywhere clears the
  // flag, even one inside the inner plan of an Apply.
  optimizer.read_only = !lowered.contains_write_part();
  optimizer.row_pipeline_only = options.row_pipeline_only;
  optimizer.skipped = options.skipped;
  return optimize::optimize(std::move(lowered), read, optimizer);
}

}  // namespace kavrodb::plan
