// Apply: the inner plan run once per input row, its Argument leaf yielding
// that row.
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {

ExecResult<Batch> pull_argument(op::Argument& op, const PullContext& ctx) {
  if (op.done) return Batch{};
  op.done = true;
  Batch out;
  out.push_back(ctx.argument ? *ctx.argument : Row(ctx.schema));
  return out;
}

ExecResult<Batch> pull_apply(op::Apply& op, const PullContext& ctx) {
  while (op.pending.empty()) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    for (const Row& row : *batch) {
      const PullContext inner{ctx.graph, ctx.read, ctx.reader, ctx.params, ctx.schema, ctx.txn, &row};
      auto rows = read::run_row_pipeline(inner, *op.def.inner);
      if (!rows) return std::unexpected(std::move(rows.error()));
      // The inner rows carry the input row's names (a pattern matched on
      // its own does not start from it).
      for (Row& r : *rows) {
        Row out = row;
        read::overlay(out, r);
        op.pending.push_back(std::move(out));
      }
    }
  }
  return op.pending.take();
}

}  // namespace kavrodb::exec
