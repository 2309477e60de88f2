// Small streaming operators: OPTIONAL MATCH's null row, UNWIND, SKIP/LIMIT,
// the replay of a procedure's rows, and the per-row Apply with its argument.
#include <string>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"
#include "graph/graph.h"
#include "store/index_value.h"

namespace kavrodb::exec {

// The largest SKIP a query may ask for.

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

// Evaluates the expression for a whole input batch before the first row of
// it goes out (so an error stops the statement at the same point whatever
// reads above), then hands out the elements kBatchSize rows at a time.
ExecResult<Batch> pull_unwind(op::Unwind& op, const PullContext& ctx) {
  Batch out;
  for (;;) {
    if (op.source == op.sources.size()) {
      if (!out.empty()) return out;
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch || batch->empty()) return batch;
      op.sources.clear();
      op.source = op.element = 0;
      op.sources.reserve(batch->size());  // no reallocation: `value` may point into a source
      for (auto& row : *batch) {
        auto& s = op.sources.emplace_back(op::Unwind::Source{std::move(row), {}, nullptr});
        auto v = eval::eval_borrowed_in_row(ctx.reader, s.row, op.def.expr, ctx.params, s.owned);
        if (!v) return std::unexpected(std::move(v.error()));
        if ((*v)->is_null()) {
          op.sources.pop_back();
          continue;
        }
        s.value = *v;
      }
      continue;
    }
    auto& s = op.sources[op.source];
    const bool owned = s.value == &s.owned;
    if (!s.value->is_list()) {
      s.row.set(op.def.variable, eval::Value(owned ? std::move(s.owned) : *s.value));
      out.push_back(std::move(s.row));
      ++op.source;
    } else {
      const std::size_t n = s.value->as_list().size();
      for (; op.element < n && out.size() < kBatchSize; ++op.element) {
        eval::JsonValue element = owned ? std::move(s.owned.as_list()[op.element])
                                        : eval::JsonValue(s.value->as_list()[op.element]);
        if (op.element + 1 == n) {
          s.row.set(op.def.variable, read::bound_value(std::move(element)));
          out.push_back(std::move(s.row));
        } else {
          Row copy = s.row;
          copy.set(op.def.variable, read::bound_value(std::move(element)));
          out.push_back(std::move(copy));
        }
      }
      if (op.element == n) {
        ++op.source;
        op.element = 0;
      }
    }
    if (out.size() == kBatchSize) return out;
  }
}

ExecResult<void> read::check_skip(std::uint64_t skip) {
  if (skip > kMaxSkip) return std::unexpected("SKIP value too large: " + std::to_string(skip));
  return {};
}

namespace {

// Reads `input` to its end, dropping the rows; the empty batch, or the
// input's error.
ExecResult<Batch> drain_rest(PreparedOp& input, const PullContext& ctx) {
  for (;;) {
    auto batch = read::next_batch(input, ctx);
    if (!batch || batch->empty()) return batch;
  }
}

}  // namespace

ExecResult<Batch> pull_limit(op::Limit& op, const PullContext& ctx) {
  if (!op.skip_checked) {
    if (auto checked = read::check_skip(op.def.skip); !checked)
      return std::unexpected(std::move(checked.error()));
    op.skip_checked = true;
  }
  for (;;) {
    if (op.emitted >= op.def.count) {
      if (op.drains_input) return drain_rest(*op.input, ctx);
      return Batch{};
    }
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    Batch kept;
    for (auto& row : *batch) {
      if (op.skipped < op.def.skip) {
        ++op.skipped;
      } else if (op.emitted >= op.def.count) {
        break;
      } else {
        ++op.emitted;
        kept.push_back(std::move(row));
      }
    }
    if (!kept.empty()) return kept;
  }
}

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
