// The label scan (the leaf of most plans) and the Leaf operator, which hands
// out the rows of a leaf plan node evaluated at its first pull.
#include <algorithm>

#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {

ExecResult<std::vector<NodeId>> read::label_scan_ids(const op::LabelScan& op, const PullContext& ctx) {
  if (!op.def.label && op.candidates) {
    std::vector<NodeId> ids(op.candidates->begin(), op.candidates->end());
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  auto ids = op.def.label ? ctx.read.nodes_with_label(*op.def.label) : ctx.read.all_node_ids();
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  if (op.candidates) std::erase_if(*ids, [&](NodeId id) { return !op.candidates->contains(id); });
  return std::move(*ids);
}

ExecResult<Batch> pull_label_scan(op::LabelScan& op, const PullContext& ctx) {
  if (!op.ids) {
    auto ids = read::label_scan_ids(op, ctx);
    if (!ids) return std::unexpected(std::move(ids.error()));
    op.ids = std::move(*ids);
    op.next = 0;
  }
  const std::size_t n = std::min(kBatchSize, op.ids->size() - op.next);
  Batch out;
  out.reserve(n);
  std::optional<std::size_t> slot;
  for (std::size_t i = 0; i < n; ++i) {
    Row& row = out.emplace_back(ctx.schema);
    if (i == 0) slot = row.slot_of(op.def.variable);  // every row of the batch has the same schema
    if (slot) row.set_slot(*slot, eval::Value::node((*op.ids)[op.next + i]));
    else row.set(op.def.variable, eval::Value::node((*op.ids)[op.next + i]));
  }
  op.next += n;
  return out;
}

ExecResult<Batch> pull_leaf(op::Leaf& op, const PullContext& ctx) {
  if (!op.out_rows) {
    auto rows = read::eval_leaf(ctx, op.def);
    if (!rows) return std::unexpected(std::move(rows.error()));
    value::MemoryCharge held;
    held.add(read::rows_bytes(*rows));
    op.out_rows = RowCursor{std::move(*rows), 0, std::move(held)};
  }
  return op.out_rows->take();
}

}  // namespace kavrodb::exec
