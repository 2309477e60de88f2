// The write part of the row pipeline: reads its whole input, then applies
// its clause to the rows in the statement's write transaction.
#include <string>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/write/write_executors.h"

namespace kavrodb::exec {

ExecResult<Batch> pull_write_part(op::WritePart& op, const PullContext& ctx) {
  if (!op.out_rows) {
    std::vector<Row> rows;
    value::MemoryCharge held;
    for (;;) {
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch) return std::unexpected(std::move(batch.error()));
      if (batch->empty()) break;
      held.add(read::rows_bytes(*batch));
      for (auto& row : *batch) rows.push_back(std::move(row));
    }
    if (ctx.txn == nullptr) {
      return std::unexpected(
          std::string("internal error: WritePart operator reached with no open write transaction"));
    }
    const write::WriteContext wctx{*ctx.txn, ctx.reader, ctx.params};
    auto out = write::execute_write_part(wctx, std::move(rows), op.def.part);
    if (!out) return std::unexpected(std::move(out.error()));
    op.out_rows.emplace(RowCursor{std::move(*out), 0, std::move(held)});
  }
  return op.out_rows->take();
}

}  // namespace kavrodb::exec
