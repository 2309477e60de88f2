// The correlated index seek: per input row, the nodes whose property (or
// id) equals a value computed from that row.
#include <string>

#include "cypher/eval/evaluator.h"
#include "cypher/exec/leaf.h"
#include "cypher/exec/prepared_op.h"
#include "store/node.h"

namespace kavrodb::exec {

namespace {

// The nodes `key` finds by property, in candidate order. A key the index
// cannot hold (a list or a map) is compared with every node of the label, as
// the filter the seek replaces would.
ExecResult<std::vector<eval::NodeId>> seek_by_property(const PullContext& ctx, const op::CorrelatedIndexSeek& op,
                                                       const eval::JsonValue& key) {
  std::vector<eval::NodeId> found;
  std::expected<std::vector<eval::NodeId>, store::GraphError> ids;
  if (key.is_list() || key.is_map()) {
    ids = op.def.label ? ctx.read.nodes_with_label(*op.def.label) : ctx.read.all_node_ids();
  } else {
    auto probe = store::IndexValue::from_json(key);
    if (!probe) return found;
    ids = ctx.read.find_nodes_by_value(op.def.label ? *op.def.label : std::string(), *op.def.property, *probe);
  }
  if (!ids) return std::unexpected(ids.error().text());
  for (auto& [id, value] : read::fetch_property_values(ctx.read, *ids, *op.def.property)) {
    if (read::property_values_equal(value, key)) found.push_back(id);
  }
  return found;
}

// The node whose id `key` is, when it exists (and carries the label).
ExecResult<std::optional<eval::NodeId>> seek_by_id(const PullContext& ctx, const op::CorrelatedIndexSeek& op,
                                                   const eval::JsonValue& key) {
  if (!key.is_integer() || key.number_kind() != eval::JsonValue::NumberKind::Unsigned) return std::nullopt;
  const eval::NodeId id = key.as_u64();
  auto node = ctx.read.get_node(id);
  if (!node) return std::unexpected(node.error().text());
  if (!*node) return std::nullopt;
  if (!op.def.label) return id;
  auto labels = ctx.read.node_labels(id);
  if (!labels) return std::unexpected(labels.error().text());
  for (const auto& name : *labels) {
    if (name == *op.def.label) return id;
  }
  return std::nullopt;
}

}  // namespace

ExecResult<Batch> pull_correlated_index_seek(op::CorrelatedIndexSeek& op, const PullContext& ctx) {
  while (op.pending.empty()) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    for (const auto& row : *batch) {
      auto key = eval::eval_in_row(ctx.reader, row, op.def.key, ctx.params);
      if (!key) return std::unexpected(std::move(key.error()));
      if (key->is_null()) continue;
      if (op.def.property) {
        auto found = seek_by_property(ctx, op, *key);
        if (!found) return std::unexpected(std::move(found.error()));
        for (eval::NodeId id : *found) {
          Row copy = row;
          copy.set(op.def.variable, eval::Value::node(id));
          op.pending.push_back(std::move(copy));
        }
      } else {
        auto found = seek_by_id(ctx, op, *key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) {
          Row copy = row;
          copy.set(op.def.variable, eval::Value::node(**found));
          op.pending.push_back(std::move(copy));
        }
      }
    }
  }
  return take_pending(op.pending);
}

}  // namespace kavrodb::exec
