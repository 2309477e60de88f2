// OPTIONAL MATCH: its input's rows, or one row binding the optional
// pattern's names to null when the input has none.
#include "cypher/exec/prepared_op.h"

namespace kavrodb::exec {

ExecResult<Batch> pull_optional_match(op::OptionalMatch& op, const PullContext& ctx) {
  auto batch = read::next_batch(*op.input, ctx);
  if (!batch) return batch;
  if (!batch->empty()) {
    op.saw_rows = true;
    return batch;
  }
  if (op.saw_rows || op.null_row_emitted) return batch;
  op.null_row_emitted = true;
  Row row = ctx.argument ? *ctx.argument : Row(ctx.schema);
  for (const auto& name : op.def.null_vars) row.set(name, eval::Value());
  Batch out;
  out.push_back(std::move(row));
  return out;
}

}  // namespace kavrodb::exec
