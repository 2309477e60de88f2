/*
 * Tries the ways of answering a plan from the narrowest to the most general: label-cell
 * aggregation, then the top-label output, then a full batch match followed by one output stage
 * chosen by the plan's mode. Every step can give records, an error text or an empty optional. The
 * last two must stay distinct, since an empty optional declines the plan and an error ends the
 * query.
 */
#include "cypher/exec/vectorized/vectorized.h"

#include <new>

#include "cypher/exec/vectorized/batch_output.h"
#include "cypher/exec/vectorized/batch_plan.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/store_reader.h"

namespace kavrodb::exec::vectorized {
namespace {

ExecResult<std::optional<Records>> run(const BatchContext& ctx, const BatchPlan& plan,
                                       std::span<const syntax::ReturnItem> return_items) {
  auto cells = label_cell_aggregate_rows(ctx, plan);
  if (!cells) return std::unexpected(std::move(cells.error()));
  if (*cells) {
    sort_keyed_rows(**cells);
    return finish_rows(ctx, plan, strip_row_keys(std::move(**cells)), return_items);
  }
  // Both an error and a filled result return here; only a successful but empty answer goes on to
  // the batch match.
  if (auto top = label_top_output(ctx, plan); !top || *top) return top;
  // A fused plan leaves its last stage to collapse_expand_aggregate: of 3 stages, match runs 2.
  // The unsigned subtraction relies on a fused plan having at least one stage.
  const std::size_t stages = plan.fused ? plan.stages.size() - 1 : plan.stages.size();
  auto batch = match(ctx, plan, stages, plan.mode == Mode::RowAggregate);
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!*batch) return std::optional<Records>();
  if (plan.fused) {
    auto records = collapse_expand_aggregate(ctx, plan, plan.counted_property, **batch, return_items);
    if (!records) {
      // Keys too many to combine: the row pipeline groups them by text.
      if (records.error() == kCollapseOverflow) return std::optional<Records>();
      return std::unexpected(std::move(records.error()));
    }
    return std::optional<Records>(std::move(*records));
  }
  switch (plan.mode) {
    case Mode::Projection: return projection_output(ctx, plan, std::move(**batch), return_items);
    case Mode::ColumnAggregate: return column_aggregate_output(ctx, plan, std::move(**batch), return_items);
    case Mode::RowAggregate: return row_aggregate_output(ctx, plan, std::move(**batch), return_items);
  }
  return std::optional<Records>();
}

}  // namespace

ExecResult<std::optional<Records>> execute(const graph::ReadTxn& read, const plan::PlanOp& plan,
                                           std::span<const syntax::ReturnItem> return_items,
                                           const eval::Params& params, const SchemaRef& schema) {
  const auto accepted = recognise(plan, return_items);
  if (!accepted) return std::optional<Records>();
  if (accepted->has_limit) {
    if (auto checked = read::check_skip(accepted->skip); !checked)
      return std::unexpected(std::move(checked.error()));
  }
  // Allocation failure anywhere in the run becomes an error text rather than a decline.
  try {
    StoreReader reader(read);
    const PullContext pull{read.graph(), read, reader, params, schema, nullptr};
    return run(BatchContext{pull}, *accepted, return_items);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace kavrodb::exec::vectorized
