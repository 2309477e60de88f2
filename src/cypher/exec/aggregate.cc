// Grouping and aggregate functions of WITH and RETURN.
#include "cypher/eval/aggregate.h"

#include <algorithm>
#include <map>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {
namespace {

struct GroupState {
  Row row;
  std::vector<eval::AggState> states;
};
// Groups by key text, iterated in ascending byte order of the keys.
using GroupMap = std::map<std::string, GroupState>;

// Appends the key part of one grouping item and returns the value its
// column takes in the group's row.
ExecResult<eval::Value> group_item(const plan::ProjectItem& item, const Row& row, const PullContext& ctx,
                                   std::string& key) {
  if (const auto* p = item.expr.get_if<syntax::Expr::Prop>(); p && p->key.empty()) {
    if (const eval::Value* v = row.get(p->variable); v && (v->is_node() || v->is_edge())) {
      key += '\x01';
      key += v->is_node() ? 'N' : 'E';
      key += std::to_string(v->is_node() ? v->node_id() : v->edge_id());
      return *v;
    }
  }
  auto v = eval::eval_in_row(ctx.reader, row, item.expr, ctx.params);
  if (!v) return std::unexpected(std::move(v.error()));
  eval::append_json_key(key, *v);
  return read::bound_value(std::move(*v));
}

// The variable v of a count(DISTINCT v); null for any other aggregation.
const std::string* distinct_counted_variable(const plan::AggItem& agg) {
  if (agg.func.kind != syntax::AggFunc::Kind::Count || !agg.func.distinct) return nullptr;
  const auto* p = agg.arg.get_if<syntax::Expr::Prop>();
  return p && p->key.empty() ? &p->variable : nullptr;
}

// The node a count(DISTINCT v) reads from the row when v is bound to one:
// counted by id, without reading its properties.
const eval::Value* distinct_count_node(const plan::AggItem& agg, const Row& row) {
  const std::string* variable = distinct_counted_variable(agg);
  const eval::Value* v = variable ? row.get(*variable) : nullptr;
  return v && v->is_node() ? v : nullptr;
}

// Whether a count(v) without DISTINCT counts `row` by its binding alone: v
// bound to a node or a relationship the statement's committed state holds,
// which is never null, so its properties and type need not be read. A
// writing statement evaluates the variable (its rows may hold entities it
// deleted).
bool counts_bound_entity(const plan::AggItem& agg, const Row& row, const PullContext& ctx) {
  if (ctx.txn != nullptr || agg.func.kind != syntax::AggFunc::Kind::Count || agg.func.distinct) return false;
  const auto* p = agg.arg.get_if<syntax::Expr::Prop>();
  if (!p || !p->key.empty()) return false;
  const eval::Value* v = row.get(p->variable);
  return v && (v->is_node() || v->is_edge());
}

bool is_count_star(const plan::AggItem& agg) {
  return agg.func.kind == eval::AggKind::Count && agg.arg.is<syntax::Expr::CountStar>();
}

}  // namespace

namespace read {

ExecResult<std::vector<Row>> aggregate_rows(PreparedOp& input, std::span<const plan::ProjectItem> group_by,
                                            std::span<const plan::AggItem> aggregations,
                                            const PullContext& ctx, value::MemoryCharge& held) {
  const std::vector<std::string> columns = projection_column_names(group_by);
  GroupMap groups;
  // Without grouping items every row falls in the one group made up front.
  auto only_group = groups.end();
  if (group_by.empty()) {
    only_group = groups
                     .emplace(std::string(),
                              GroupState{Row(ctx.schema), std::vector<eval::AggState>(aggregations.size())})
                     .first;
  }
  // Without grouping items and with count(*) alone the rows need no look at
  // all: each batch adds its size.
  const bool counts_only =
      group_by.empty() && std::all_of(aggregations.begin(), aggregations.end(), is_count_star);
  // Nor need the rows of a procedure call be made to be counted.
  auto* call = counts_only ? std::get_if<op::ProcedureCall>(&input.node) : nullptr;
  if (call != nullptr) {
    auto count = count_procedure_call_rows(*call, ctx);
    if (!count) return std::unexpected(std::move(count.error()));
    for (auto& state : only_group->second.states) state.count += *count;
  }
  // Nor the ends of a reachability walk that are only counted distinct.
  bool counted = call != nullptr;
  auto* walk = group_by.empty() && !aggregations.empty() ? std::get_if<op::Expand>(&input.node) : nullptr;
  if (walk && std::all_of(aggregations.begin(), aggregations.end(),
                          [&](const plan::AggItem& agg) {
                            const std::string* v = distinct_counted_variable(agg);
                            return v && *v == walk->def.dst_var;
                          })) {
    auto ends = count_distinct_ends(*walk, ctx);
    if (!ends) return std::unexpected(std::move(ends.error()));
    if (*ends) {
      for (auto& state : only_group->second.states) state.count = static_cast<std::int64_t>(**ends);
      counted = true;
    }
  }
  std::string key;
  std::vector<eval::Value> values;
  while (!counted) {
    auto batch = next_batch(input, ctx);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) break;
    if (counts_only) {
      for (auto& state : only_group->second.states) state.count += static_cast<std::int64_t>(batch->size());
      continue;
    }
    // The groups and what their states keep count against the memory
    // budget, batch by batch.
    std::uint64_t bytes = 0;
    for (const Row& row : *batch) {
      auto it = only_group;
      if (it == groups.end()) {
        key.clear();
        values.clear();
        for (std::size_t i = 0; i < group_by.size(); ++i) {
          if (i) key += '\0';
          auto v = group_item(group_by[i], row, ctx, key);
          if (!v) return std::unexpected(std::move(v.error()));
          values.push_back(std::move(*v));
        }
        it = groups.find(key);
      }
      if (it == groups.end()) {
        // The first row of a group becomes its representative.
        Row rep(ctx.schema);
        for (std::size_t i = 0; i < values.size(); ++i) rep.set(columns[i], std::move(values[i]));
        it = groups.emplace(key, GroupState{std::move(rep), std::vector<eval::AggState>(aggregations.size())})
                 .first;
        bytes += sizeof(GroupMap::value_type) + kHashNodeBytes + value::heap_bytes(key) +
                 eval::row_bytes(it->second.row) + aggregations.size() * sizeof(eval::AggState);
      }
      auto& states = it->second.states;
      for (std::size_t a = 0; a < aggregations.size(); ++a) {
        const plan::AggItem& agg = aggregations[a];
        if (is_count_star(agg)) {
          ++states[a].count;
          continue;
        }
        if (const eval::Value* node = distinct_count_node(agg, row)) {
          states[a].count_distinct_node(node->node_id());
          continue;
        }
        if (counts_bound_entity(agg, row, ctx)) {
          ++states[a].count;
          continue;
        }
        // A parameter or a variable is read in place; a value of its own is moved.
        eval::JsonValue holder;
        auto v = eval::eval_borrowed_in_row(ctx.reader, row, agg.arg, ctx.params, holder);
        if (!v) return std::unexpected(std::move(v.error()));
        bytes += eval::update_bytes(agg.func.kind, agg.func.distinct, **v);
        if (*v == &holder)
          states[a].update(agg.func.kind, agg.func.distinct, std::move(holder));
        else
          states[a].update(agg.func.kind, agg.func.distinct, **v);
      }
    }
    held.add(bytes);
  }
  std::vector<Row> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) {
    if (auto bound = bind_aggregates(ctx.reader, aggregations, group.states, ctx.params, group.row); !bound)
      return std::unexpected(std::move(bound.error()));
    out.push_back(std::move(group.row));
  }
  return out;
}

ExecResult<void> bind_aggregates(eval::GraphReader& graph, std::span<const plan::AggItem> aggregations,
                                 std::span<const eval::AggState> states, const eval::Params& params,
                                 Row& row) {
  for (std::size_t a = 0; a < aggregations.size(); ++a) {
    const plan::AggItem& agg = aggregations[a];
    auto v = eval::finish_aggregate(states[a], graph, agg.func.kind, agg.func.percentile.get(), params);
    if (!v) return std::unexpected(std::move(v.error()));
    row.set(agg.output, bound_value(std::move(*v)));
  }
  return {};
}

}  // namespace read

ExecResult<Batch> pull_aggregate(op::Aggregate& op, const PullContext& ctx) {
  if (!op.out_rows) {
    value::MemoryCharge held;
    auto rows = read::aggregate_rows(*op.input, op.def.group_by, op.def.aggregations, ctx, held);
    if (!rows) return std::unexpected(std::move(rows.error()));
    op.out_rows = RowCursor{std::move(*rows), 0, std::move(held)};
  }
  return op.out_rows->take();
}

}  // namespace kavrodb::exec
