// The correlated index seek: per input row, the nodes whose property (or
// id) equals a value computed from that row.
#include <string>

#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/read_operators.h"
#include "store/node.h"

namespace kavrodb::exec {

namespace {

// How many nodes one row tries between two checks for a stop.
constexpr std::size_t kNodesPerCheck = 1024;

// Appends to `out` a copy of `row` binding the seek's variable to each node
// of `ids` that `keep` accepts for that copy.
template <class Keep>
ExecResult<void> bind_each(const op::CorrelatedIndexSeek& op, const Row& row,
                           std::span<const eval::NodeId> ids, PendingRows& out, const Keep& keep) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i % kNodesPerCheck == kNodesPerCheck - 1 && value::stop_requested()) return interrupted();
    const eval::NodeId id = ids[i];
    Row copy = row;
    copy.set(op.def.variable, eval::Value::node(id));
    auto kept = keep(copy, id);
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (*kept) out.push_back(std::move(copy));
  }
  return {};
}

// The rows `key` finds by property for `row`, in candidate order. A key the
// index cannot hold (a list or a map), or a node the statement itself wrote,
// is compared with every node of the label by the evaluator, as the filter
// the seek replaces would.
ExecResult<void> seek_by_property(const PullContext& ctx, const op::CorrelatedIndexSeek& op, const Row& row,
                                  const eval::JsonValue& key, PendingRows& out) {
  const std::string& property = *op.def.property;
  if (key.is_list() || key.is_map() || eval::any_pending_nodes()) {
    auto ids = op.def.label ? ctx.read.nodes_with_label(*op.def.label) : ctx.read.all_node_ids();
    if (!ids) return std::unexpected(ids.error().text());
    syntax::WhereClause eq;
    eq.kind = syntax::WhereClause::Kind::Eq;
    eq.left = syntax::Expr::property(op.def.variable, property);
    eq.right = op.def.key;
    return bind_each(op, row, *ids, out, [&](const Row& r, eval::NodeId) {
      return read::eval_where_in_row(ctx.reader, r, eq, ctx.params);
    });
  }
  auto probe = store::IndexValue::from_json(key);
  if (!probe) return {};
  auto ids = ctx.read.find_nodes_by_value(op.def.label ? *op.def.label : std::string(), property, *probe);
  if (!ids) return std::unexpected(ids.error().text());
  std::vector<eval::NodeId> found;
  for (auto& [id, value] : read::fetch_property_values(ctx.read, *ids, property)) {
    if (read::property_values_equal(value, key)) found.push_back(id);
  }
  return bind_each(op, row, found, out, [](const Row&, eval::NodeId) { return ExecResult<bool>(true); });
}

// The node whose id `key` is, when it exists (and carries the label).
ExecResult<std::optional<eval::NodeId>> seek_by_id(const PullContext& ctx, const op::CorrelatedIndexSeek& op,
                                                   const eval::JsonValue& key) {
  const std::optional<eval::NodeId> id = read::node_id_of(key);
  if (!id) return std::nullopt;
  auto node = ctx.read.get_node(*id);
  if (!node) return std::unexpected(node.error().text());
  if (!*node) return std::nullopt;
  if (!op.def.label) return id;
  auto labels = ctx.read.node_labels(*id);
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
        auto done = seek_by_property(ctx, op, row, *key, op.pending);
        if (!done) return std::unexpected(std::move(done.error()));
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
  return op.pending.take();
}

}  // namespace kavrodb::exec
