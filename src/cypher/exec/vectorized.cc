/*
 * Declines every plan without reading any of its arguments.
 */
#include "cypher/exec/vectorized.h"

namespace kavrodb::exec::vectorized {

ExecResult<std::optional<Records>> execute(const topology::ReadTxn&, const plan::PlanOp&,
                                           std::span<const syntax::ReturnItem>, const eval::Params&,
                                           const SchemaRef&) {
  // A success holding no records, distinct from both an error and an empty result.
  return std::optional<Records>();
}

}  // namespace kavrodb::exec::vectorized
