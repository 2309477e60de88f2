// The replay of a procedure's rows: each input row crossed with the rows
// the call gave.
#include "cypher/exec/prepared_op.h"

namespace kavrodb::exec {

// Crosses the input rows with the call's rows a batch at a time, so that a
// long result is never held as rows all at once.
ExecResult<Batch> pull_procedure_call(op::ProcedureCall& op, const PullContext& ctx) {
  const syntax::CallRows& rows = op.def.rows;
  const auto& vars = op.def.output_vars;
  Batch out;
  // Output slots resolved once per schema (an extra entry has none).
  const eval::RowSchema* schema = nullptr;
  std::vector<std::optional<std::size_t>> slots(vars.size());
  while (out.size() < kBatchSize) {
    if (op.input_at == op.inputs.size()) {
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch) return batch;
      if (batch->empty()) break;
      op.inputs = std::move(*batch);
      op.input_at = 0;
      op.row_at = 0;
    }
    const Row& row = op.inputs[op.input_at];
    if (row.schema().get() != schema) {
      schema = row.schema().get();
      for (std::size_t i = 0; i < vars.size(); ++i) slots[i] = row.slot_of(vars[i]);
    }
    for (; op.row_at < rows.size() && out.size() < kBatchSize; ++op.row_at) {
      const std::size_t width = rows.width(op.row_at);
      Row copy = row;
      for (std::size_t i = 0; i < vars.size() && i < width; ++i) {
        if (slots[i]) copy.set_slot(*slots[i], eval::Value(rows.value(op.row_at, i)));
        else copy.set(vars[i], eval::Value(rows.value(op.row_at, i)));
      }
      out.push_back(std::move(copy));
    }
    if (op.row_at == rows.size()) {
      ++op.input_at;
      op.row_at = 0;
    }
  }
  return out;
}

ExecResult<std::int64_t> count_procedure_call_rows(op::ProcedureCall& op, const PullContext& ctx) {
  const auto per_input = static_cast<std::int64_t>(op.def.rows.size());
  std::int64_t count = 0;
  for (;;) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return count;
    count += static_cast<std::int64_t>(batch->size()) * per_input;
  }
}

}  // namespace kavrodb::exec
