// Projection (WITH / RETURN items) and the Project operator.
#include "cypher/eval/evaluator.h"
#include "cypher/eval/render.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/property_batch.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {
namespace read {
namespace {

// Item i's values read ahead for the whole batch, one per row, when present.
using ReadAhead = std::vector<std::optional<std::vector<eval::JsonValue>>>;

ExecResult<std::vector<Row>> project_with(eval::GraphReader& graph, std::vector<Row> rows,
                                          std::span<const plan::ProjectItem> items, bool is_barrier,
                                          const eval::Params& params, ReadAhead& ahead) {
  const std::vector<std::string> names = projection_column_names(items);
  std::vector<Row> out;
  out.reserve(rows.size());
  // Every item reads the input row as it came, so the values are all taken
  // first; the input row then becomes the output row (or a fresh row of its
  // schema for a barrier) without a copy.
  std::vector<std::optional<eval::Value>> values(items.size());
  // The schema slot of each column name, resolved once per schema met.
  const eval::RowSchema* resolved = nullptr;
  std::vector<std::optional<std::size_t>> slots(items.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Row& in = rows[r];
    for (std::size_t i = 0; i < items.size(); ++i) {
      const syntax::Expr& e = items[i].expr;
      const std::string& name = names[i];
      std::optional<eval::Value>& value = values[i];
      value.reset();
      if (i < ahead.size() && ahead[i]) {
        value = eval::Value(std::move((*ahead[i])[r]));
      } else if (e.is<syntax::Expr::CountStar>() || e.is<syntax::Expr::Agg>()) {
        const eval::Value* v = in.get(name);
        value = v ? *v : eval::Value();
      } else if (const auto* p = e.get_if<syntax::Expr::Prop>(); p && p->key.empty()) {
        const eval::Value* v = in.get(p->variable);
        if (!v) v = in.get(name);
        if (v) value = *v;
      } else {
        auto v = eval::eval_in_row(graph, in, e, params);
        if (v) {
          value = bound_value(std::move(*v));
        } else if (const eval::Value* held = in.get(name)) {
          value = *held;
        } else {
          return std::unexpected(std::move(v.error()));
        }
      }
    }
    // A barrier's output row starts unbound; the input row's storage is
    // reused for it.
    Row row = std::move(in);
    if (is_barrier) row.clear();
    if (row.schema().get() != resolved) {
      resolved = row.schema().get();
      for (std::size_t i = 0; i < items.size(); ++i) slots[i] = resolved->index_of(names[i]);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!values[i]) continue;
      // The same write as row.set, without looking the name up again.
      if (slots[i] && *slots[i] < row.slot_count()) row.set_slot(*slots[i], std::move(*values[i]));
      else row.set(names[i], std::move(*values[i]));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> project_rows(eval::GraphReader& graph, std::vector<Row> rows,
                                          std::span<const plan::ProjectItem> items, bool is_barrier,
                                          const eval::Params& params) {
  if (items.size() == 1 && items[0].expr.is_call("__star__")) return rows;
  ReadAhead none;
  return project_with(graph, std::move(rows), items, is_barrier, params, none);
}

ExecResult<std::vector<std::vector<eval::JsonValue>>> build_result_records(
    eval::GraphReader& graph, std::span<const syntax::ReturnItem> items, std::span<const Row> rows,
    value::MemoryCharge& held) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (const auto& item : items) names.push_back(item.alias ? *item.alias : eval::expr_text(item.expr));
  std::vector<std::vector<eval::JsonValue>> records;
  records.reserve(rows.size());
  for (const Row& row : rows) {
    std::vector<eval::JsonValue> record;
    record.reserve(names.size());
    for (const auto& name : names) {
      auto v = eval::value_to_json(graph, row.get(name));
      if (!v) return std::unexpected(std::move(v.error()));
      record.push_back(std::move(*v));
    }
    held.add(sizeof(record) + value::heap_bytes(record));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace read

ExecResult<Batch> read::project_batch(const op::Project& op, Batch rows, const PullContext& ctx) {
  if (op.def.items.size() == 1 && op.def.items[0].expr.is_call("__star__")) return rows;
  // Plain node property items are read for the whole batch under one hold of
  // the node columns; every other item goes through the evaluator per row.
  ReadAhead ahead(op.def.items.size());
  for (std::size_t i = 0; i < op.def.items.size(); ++i) {
    ahead[i] = node_property_column(ctx, rows, op.def.items[i].expr);
  }
  return project_with(ctx.reader, std::move(rows), op.def.items, op.def.is_barrier, ctx.params, ahead);
}

ExecResult<Batch> pull_project(op::Project& op, const PullContext& ctx) {
  auto batch = read::next_batch(*op.input, ctx);
  if (!batch || batch->empty()) return batch;
  return read::project_batch(op, std::move(*batch), ctx);
}

}  // namespace kavrodb::exec
