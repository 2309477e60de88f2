// The GroupedDegree leaf: per group of far vertices (by the values of their
// grouping properties), the number of qualifying relationships to counted
// vertices, counted over the adjacency snapshot with node masks, or around a
// few listed counted vertices over their relationships alone (the
// snapshot's, or the stored ones while the snapshot is stale).
#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>

#include "algo/counting.h"
#include "algo/degrees.h"
#include "algo/traversal.h"
#include "columns/dictionary_column.h"
#include "cypher/exec/count_leaves.h"
#include "cypher/exec/grouping.h"
#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec::read {
namespace {

using eval::JsonValue;
using eval::NodeId;
using algo::NodeMask;

// The counted vertices the leaf and the filters admit, in leaf order; none
// when there is neither (every vertex of the counted label counts).
ExecResult<std::optional<std::vector<NodeId>>> counted_ids(const PullContext& ctx,
                                                           const plan::GroupedDegree& plan) {
  std::optional<std::vector<NodeId>> from_leaf;
  if (plan.counted_leaf) {
    auto rows = eval_leaf(ctx, *plan.counted_leaf);
    if (!rows) return std::unexpected(std::move(rows.error()));
    const std::string* variable = nullptr;
    if (const auto* s = plan.counted_leaf->get_if<plan::NodeIndexScan>()) variable = &s->variable;
    if (const auto* s = plan.counted_leaf->get_if<plan::NodeRangeScan>()) variable = &s->variable;
    if (!variable) return std::unexpected("grouped-degree counted leaf must be an index scan");
    from_leaf.emplace();
    for (const Row& row : *rows) {
      const eval::Value* v = row.get(*variable);
      if (v && v->is_node()) from_leaf->push_back(v->node_id());
    }
  }
  if (plan.counted_filters.empty()) return from_leaf;
  if (!plan.counted_label) return std::unexpected("grouped-degree counted filter requires a label");
  auto admitted = vertex_filters_ids(ctx, *plan.counted_label, plan.counted_filters);  // ascending
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  if (!from_leaf) return std::optional<std::vector<NodeId>>(std::move(*admitted));
  std::erase_if(*from_leaf,
                [&](NodeId id) { return !std::binary_search(admitted->begin(), admitted->end(), id); });
  return from_leaf;
}

// `mask` narrowed to the listed ids; an absent mask becomes the ids' mask.
// An empty list admits nobody.
void narrow_to_ids(const topology::CsrSnapshot& csr, std::optional<NodeMask>& mask,
                   const std::vector<NodeId>& ids) {
  NodeMask only = algo::id_mask(csr, ids);
  if (!mask) {
    mask = std::move(only);
    return;
  }
  for (std::size_t i = 0; i < mask->size(); ++i) (*mask)[i] &= only[i];
}

struct GroupCount {
  NodeId node;
  std::uint64_t count;
};

// The groups around the listed counted vertices, from their relationships
// alone (as group_counts finds them over every relationship of a snapshot):
// per group vertex in ascending id, the relationships between it and a
// counted vertex, only those whose counted end has a value when counting a
// property (a group met keeps its row with 0). The relationships come from
// the snapshot when one holds the commit, else from the store
// (algo::expand_csr).
ExecResult<std::vector<GroupCount>> listed_group_counts(const PullContext& ctx,
                                                        const plan::GroupedDegree& plan,
                                                        std::vector<NodeId> counted) {
  std::sort(counted.begin(), counted.end());
  counted.erase(std::unique(counted.begin(), counted.end()), counted.end());
  if (plan.counted_label && !counted.empty()) {
    auto labelled = algo::nodes_carrying(ctx.read, counted, *plan.counted_label);
    if (!labelled) return std::unexpected(storage_error_message(labelled.error()));
    counted = std::move(*labelled);
  }
  // The group vertex is the relationship's target: the counted vertex's
  // outgoing relationships; else its source: the incoming ones.
  auto edges = algo::expand_csr(ctx.read, counted, plan.rel_type, !plan.group_is_dst);
  if (!edges) return std::unexpected(storage_error_message(edges.error()));
  // (group vertex, whether the counted end counts) per relationship.
  std::vector<std::pair<NodeId, bool>> met;
  met.reserve(edges->size());
  std::optional<NodeId> last;
  bool valued = true;
  for (const algo::ExpandedEdge& e : *edges) {
    if (plan.counted_nonnull_prop && e.node != last) {
      auto props = ctx.read.node_properties(e.node);
      if (!props) return std::unexpected(storage_error_message(props.error()));
      const JsonValue* v = *props && (*props)->is_map() ? (*props)->as_map().find(*plan.counted_nonnull_prop)
                                                        : nullptr;
      valued = v && !v->is_null();
      last = e.node;
    }
    met.emplace_back(e.neighbour, valued);
  }
  std::sort(met.begin(), met.end());
  std::vector<NodeId> groups;
  for (const auto& [g, counts] : met) {
    if (groups.empty() || groups.back() != g) groups.push_back(g);
  }
  if (plan.group_label && !groups.empty()) {
    auto labelled = algo::nodes_carrying(ctx.read, groups, *plan.group_label);
    if (!labelled) return std::unexpected(storage_error_message(labelled.error()));
    groups = std::move(*labelled);
  }
  std::vector<GroupCount> out;
  out.reserve(groups.size());
  auto at = met.begin();
  for (const NodeId g : groups) {
    while (at->first != g) ++at;
    GroupCount& group = out.emplace_back(GroupCount{g, 0});
    for (; at != met.end() && at->first == g; ++at) group.count += at->second;
  }
  return out;
}

ExecResult<std::vector<GroupCount>> group_counts(const PullContext& ctx, const plan::GroupedDegree& plan,
                                                  const std::optional<std::vector<NodeId>>& counted) {
  // Listed counted vertices walk out over their stored relationships while
  // no published snapshot holds the commit, rather than building one, and
  // over the snapshot's when they are few.
  if (counted && algo::reads_store(ctx.read, counted->size())) {
    return listed_group_counts(ctx, plan, *counted);
  }
  auto snapshot = ctx.read.snapshot();
  if (!snapshot) return std::unexpected(storage_error_message(snapshot.error()));
  const topology::CsrSnapshot& csr = **snapshot;
  const std::size_t n = csr.node_count();
  if (n == 0) return std::vector<GroupCount>{};
  if (counted && algo::walks_from_listed(n, counted->size())) {
    return listed_group_counts(ctx, plan, *counted);
  }
  std::optional<std::uint32_t> type;
  if (plan.rel_type) {
    auto id = ctx.read.type_id(*plan.rel_type);
    if (!id) return std::unexpected(storage_error_message(id.error()));
    if (!*id) return std::vector<GroupCount>{};
    type = **id;
  }
  auto group_mask = algo::label_mask(ctx.read, csr, plan.group_label);
  if (!group_mask) return std::unexpected(storage_error_message(group_mask.error()));
  std::optional<NodeMask> counted_mask;
  if (plan.counted_label && plan.counted_label == plan.group_label) {
    counted_mask = *group_mask;
  } else {
    auto m = algo::label_mask(ctx.read, csr, plan.counted_label);
    if (!m) return std::unexpected(storage_error_message(m.error()));
    counted_mask = std::move(*m);
  }
  if (counted) narrow_to_ids(csr, counted_mask, *counted);
  const NodeMask* gm = *group_mask ? &**group_mask : nullptr;
  const NodeMask* cm = counted_mask ? &*counted_mask : nullptr;

  std::vector<std::uint64_t> counts(n, 0);
  NodeMask seen(n, 0);
  if (!plan.counted_nonnull_prop) {
    algo::degree_counts_marked(csr, n, type, plan.group_is_dst, gm, cm, seen, counts);
  } else {
    NodeMask met(n, 0);
    algo::degree_counts_marking_ends(csr, type, plan.group_is_dst, gm, cm, seen, met, counts);
    auto valued = algo::nonnull_property_mask(ctx.read, csr, met, *plan.counted_nonnull_prop);
    if (!valued) return std::unexpected(storage_error_message(valued.error()));
    if (*valued) {
      // Only relationships whose counted end holds a value count; groups
      // seen before keep a row, with 0 when none of theirs does.
      std::fill(counts.begin(), counts.end(), 0);
      algo::degree_counts(csr, n, type, plan.group_is_dst, gm, cm, **valued, counts);
    }
  }
  std::vector<GroupCount> out;
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) out.push_back(GroupCount{csr.node_ids[i], counts[i]});
  }
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> grouped_degree_leaf(const PullContext& ctx, const plan::GroupedDegree& plan) {
  auto counted = counted_ids(ctx, plan);
  if (!counted) return std::unexpected(std::move(counted.error()));
  auto groups = group_counts(ctx, plan, *counted);
  if (!groups) return std::unexpected(std::move(groups.error()));

  std::vector<std::string> names;
  for (const auto& item : plan.group_by) {
    const auto* p = item.expr.get_if<syntax::Expr::Prop>();
    if (!p) return std::unexpected("grouped-degree group key must be a property read");
    names.push_back(projection_column_name(item.expr, item.name));
  }

  // One column per grouping property over all group nodes; values equal as
  // group keys (1 and 1.0) share one grouping code.
  std::vector<NodeId> ids;
  ids.reserve(groups->size());
  for (const auto& g : *groups) ids.push_back(g.node);
  std::vector<columns::Column> columns;
  for (const auto& item : plan.group_by) {
    auto column =
        columns::node_property_column(ctx.read.store(), ctx.read.txn(), *ctx.read.graph().node_columns, ids,
                                      item.expr.as<syntax::Expr::Prop>().key);
    if (!column) return std::unexpected(storage_error_message(column.error()));
    columns.push_back(std::move(*column));
  }
  const std::vector<GroupCoding> codings = group_codings(columns);

  // Key groups by tuple of grouping codes, numbered in order of first
  // appearance.
  std::unordered_map<std::string, std::size_t> number_of;
  std::vector<std::size_t> first_node;
  std::vector<std::uint64_t> sums;
  std::string tuple;
  for (std::size_t g = 0; g < groups->size(); ++g) {
    tuple.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const std::uint32_t code = codings[i].of(columns[i].codes[g]);
      tuple.append(reinterpret_cast<const char*>(&code), sizeof(code));
    }
    auto [it, added] = number_of.try_emplace(tuple, first_node.size());
    if (added) {
      first_node.push_back(g);
      sums.push_back(0);
    }
    sums[it->second] += (*groups)[g].count;
  }

  std::optional<std::vector<std::size_t>> selected;
  if (plan.count_window)
    selected = top_k_indices(sums, plan.count_window->bound, plan.count_window->descending);
  if (!selected) selected = all_group_indices(sums.size());

  // Each group shows the values of its first node.
  std::vector<KeyedRow> rows;
  rows.reserve(selected->size());
  std::vector<std::uint32_t> codes(columns.size());
  for (std::size_t k : *selected) {
    for (std::size_t i = 0; i < columns.size(); ++i) codes[i] = columns[i].codes[first_node[k]];
    KeyedRow kr = group_row(ctx.schema, columns, names, codes);
    kr.row.set(plan.output, eval::Value(JsonValue::from_u64(sums[k])));
    rows.push_back(std::move(kr));
  }
  sort_keyed_rows(rows);
  return strip_row_keys(std::move(rows));
}

}  // namespace kavrodb::exec::read
