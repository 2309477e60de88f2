// The correlated index seek: per input row, the nodes whose property (or
// id) equals a value computed from that row. After the statement's own
// writes a property seek still asks the index once per row and corrects the
// answer with what the statement wrote (nodes_with_value).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "cypher/eval/compare.h"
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

// The bucket of a property value among the written nodes: two values the
// key equality calls equal share one (numbers by their value as a double,
// so 1 and 1.0 alike). None for a value no key of the index seek can equal
// (null, a list, a map).
std::optional<std::string> value_bucket(const eval::JsonValue& v) {
  if (v.is_number()) {
    const double d = v.to_double();
    const auto bits = std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
    std::string out(1 + sizeof bits, 'n');
    std::memcpy(out.data() + 1, &bits, sizeof bits);
    return out;
  }
  if (v.is_string()) return "s" + v.as_string();
  if (v.is_bool()) return v.as_bool() ? "b1" : "b0";
  return std::nullopt;
}

// Brings `w` up to the running statement's written-node cache: the written
// ids, and by value those of them the label held in the committed state the
// statement reads, so created nodes stay out as they do from a label scan.
// Done again only after the statement wrote nodes since.
ExecResult<void> refresh_written(const PullContext& ctx, const op::CorrelatedIndexSeek& op,
                                 op::WrittenNodeValues& w) {
  const std::uint64_t version = eval::pending_nodes_version();
  if (w.version == version) return {};
  w.written.clear();
  w.by_value.clear();
  w.held.release_all();
  w.version.reset();
  const auto* nodes = eval::pending_nodes();
  std::vector<eval::NodeId> ids;
  if (nodes) {
    ids.reserve(nodes->size());
    for (const auto& entry : *nodes) ids.push_back(entry.first);
  }
  std::sort(ids.begin(), ids.end());
  auto members = ctx.read.filter_nodes_with_label(ids, *op.def.label);
  if (!members) return std::unexpected(members.error().text());
  w.held.add((ids.size() + members->size()) * (sizeof(eval::NodeId) + kHashNodeBytes));
  w.written.insert(ids.begin(), ids.end());
  for (eval::NodeId id : *members) {
    const eval::SharedProps& props = nodes->at(id).properties;
    const eval::JsonValue* v = props && props->is_map() ? props->as_map().find(*op.def.property) : nullptr;
    if (auto bucket = v ? value_bucket(*v) : std::nullopt) w.by_value[std::move(*bucket)].push_back(id);
  }
  w.version = version;
  return {};
}

// The nodes of the seek's label whose property equals `key` as the running
// statement sees them: the committed index's answer without the nodes the
// statement wrote, and those of them whose written value equals `key`
// (compared as the filter the seek replaces compares), ascending id.
ExecResult<std::vector<eval::NodeId>> nodes_with_value(const PullContext& ctx, op::CorrelatedIndexSeek& op,
                                                       const eval::JsonValue& key,
                                                       const store::IndexValue& probe) {
  const std::string& property = *op.def.property;
  auto ids = ctx.read.find_nodes_by_value(op.def.label ? *op.def.label : std::string(), property, probe);
  if (!ids) return std::unexpected(ids.error().text());
  const bool corrected = op.def.label && eval::any_pending_nodes();
  if (corrected) {
    auto fresh = refresh_written(ctx, op, op.written);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    std::erase_if(*ids, [&](eval::NodeId id) { return op.written.written.contains(id); });
  }
  std::vector<eval::NodeId> found;
  for (auto& [id, value] : read::fetch_property_values(ctx.read, *ids, property)) {
    if (read::property_values_equal(value, key)) found.push_back(id);
  }
  const auto bucket = corrected ? value_bucket(key) : std::nullopt;
  const auto written = bucket ? op.written.by_value.find(*bucket) : op.written.by_value.end();
  if (written == op.written.by_value.end()) return found;
  for (eval::NodeId id : written->second) {
    const eval::SharedProps props = eval::pending_node_properties(id);
    const eval::JsonValue* v = props && props->is_map() ? props->as_map().find(property) : nullptr;
    if (v && eval::values_equal(*v, key) == eval::Truth::True) found.push_back(id);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The rows `key` finds by property for `row`. A key the index cannot hold (a
// list or a map) is compared with every node of the label by the evaluator,
// as the filter the seek replaces would; so is every key of a seek without a
// label once the statement wrote nodes (the planner makes property seeks
// only of a label).
ExecResult<void> seek_by_property(const PullContext& ctx, op::CorrelatedIndexSeek& op, const Row& row,
                                  const eval::JsonValue& key, PendingRows& out) {
  if (key.is_list() || key.is_map() || (!op.def.label && eval::any_pending_nodes())) {
    auto ids = op.def.label ? ctx.read.nodes_with_label(*op.def.label) : ctx.read.all_node_ids();
    if (!ids) return std::unexpected(ids.error().text());
    syntax::WhereClause eq;
    eq.kind = syntax::WhereClause::Kind::Eq;
    eq.left = syntax::Expr::property(op.def.variable, *op.def.property);
    eq.right = op.def.key;
    return bind_each(op, row, *ids, out, [&](const Row& r, eval::NodeId) {
      return read::eval_where_in_row(ctx.reader, r, eq, ctx.params);
    });
  }
  auto probe = store::IndexValue::from_json(key);
  if (!probe) return {};
  auto found = nodes_with_value(ctx, op, key, *probe);
  if (!found) return std::unexpected(std::move(found.error()));
  return bind_each(op, row, *found, out, [](const Row&, eval::NodeId) { return ExecResult<bool>(true); });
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
