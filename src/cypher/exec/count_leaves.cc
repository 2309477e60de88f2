/*
 * Answers a counted triangle or path pattern with one row holding the count, which the algo
 * functions compute from a filter built out of the plan. Path predicates are resolved first,
 * position by position, into ascending id lists: the property index proposes candidates whose
 * stored values are compared again, and a value without an index key goes through the ordinary
 * label filter instead. Several predicates on one position are intersected, which relies on that
 * ascending order. Storage and evaluation failures come back as the error of the result, with no
 * row made.
 */
#include "cypher/exec/count_leaves.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>

#include "algo/counting.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/row_tools.h"
#include "graph/read_txn.h"
#include "store/index_value.h"
#include "value/json_write.h"

namespace kavrodb::exec::read {
namespace {

using eval::JsonValue;
using eval::NodeId;

std::vector<Row> count_row(const PullContext& ctx, const std::string& output, std::uint64_t count) {
  std::vector<Row> out;
  Row row(ctx.schema);
  row.set(output, eval::Value(JsonValue::from_u64(count)));
  out.push_back(std::move(row));
  return out;
}

// Equality has its own comparison; the four range operators share one ordering. An ordering that
// is none of Less, Equal and Greater passes no range operator, so values that do not compare are
// dropped.
bool keeps(plan::CmpOp cmp, const JsonValue& stored, const JsonValue& value) {
  if (cmp == plan::CmpOp::Eq) return property_values_equal(stored, value);
  const eval::Ordering o = compare_property_values(stored, value);
  switch (cmp) {
    case plan::CmpOp::Lt: return o == eval::Ordering::Less;
    case plan::CmpOp::Le: return o == eval::Ordering::Less || o == eval::Ordering::Equal;
    case plan::CmpOp::Gt: return o == eval::Ordering::Greater;
    case plan::CmpOp::Ge: return o == eval::Ordering::Greater || o == eval::Ordering::Equal;
    case plan::CmpOp::Eq: break;
  }
  return false;
}

// The nodes of `label` the predicate admits as a Filter over them would: for
// a value the index cannot key (a list or a map) or one that fails to
// evaluate.
ExecResult<std::vector<NodeId>> filtered_ids(const PullContext& ctx, std::string_view label,
                                             const plan::VertexPred& pred) {
  using K = syntax::WhereClause::Kind;
  K kind = K::Eq;
  switch (pred.cmp) {
    case plan::CmpOp::Eq: kind = K::Eq; break;
    case plan::CmpOp::Lt: kind = K::Lt; break;
    case plan::CmpOp::Le: kind = K::Le; break;
    case plan::CmpOp::Gt: kind = K::Gt; break;
    case plan::CmpOp::Ge: kind = K::Ge; break;
  }
  static const std::string kVertex = "vertex";
  // The comparison names the same variable that the rows below are read by; the two must stay
  // alike, since the result of get is dereferenced unchecked.
  const syntax::WhereClause where = property_comparison(kind, kVertex, pred.property, pred.value);
  auto rows = filtered_label_rows(ctx, kVertex, std::string(label), std::span(&where, 1));
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<NodeId> out;
  out.reserve(rows->size());
  for (const Row& row : *rows) out.push_back(row.get(kVertex)->node_id());
  // Callers intersect these ids with std::set_intersection, which needs ascending input.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

ExecResult<std::vector<NodeId>> vertex_filter_ids(const PullContext& ctx, std::string_view label,
                                                  const plan::VertexPred& pred) {
  auto probe = index_probe(ctx, pred.value);
  // Settled before the key is looked at, so a null never falls through to the label filter merely
  // for having no key.
  if (probe && probe->value.is_null()) return std::vector<NodeId>{};
  if (!probe || !probe->key) return filtered_ids(ctx, label, pred);
  const JsonValue& value = probe->value;
  // Not const, because the range cases move the key into their bound. The final comparison uses
  // `value`, a separate member that the move leaves intact.
  store::IndexValue& key = *probe->key;
  const graph::ReadTxn& s = ctx.read;
  std::expected<std::vector<NodeId>, store::GraphError> candidates;
  switch (pred.cmp) {
    case plan::CmpOp::Eq: candidates = s.find_nodes_by_value(label, pred.property, key); break;
    case plan::CmpOp::Lt:
    case plan::CmpOp::Le:
      // No lower bound, and a flag that is true only for Le: `<= 5` passes {5, true} and `< 5`
      // passes {5, false}. Gt and Ge mirror this with the upper bound left open.
      candidates = s.find_nodes_in_range(label, pred.property, std::nullopt,
                                         store::IndexBound{std::move(key), pred.cmp == plan::CmpOp::Le});
      break;
    case plan::CmpOp::Gt:
    case plan::CmpOp::Ge:
      candidates = s.find_nodes_in_range(
          label, pred.property, store::IndexBound{std::move(key), pred.cmp == plan::CmpOp::Ge}, std::nullopt);
      break;
  }
  if (!candidates) return std::unexpected(storage_error_message(candidates.error()));
  std::vector<NodeId> out;
  for (auto& [id, stored] : fetch_property_values(ctx.read, *candidates, pred.property)) {
    // The stored value decides, not the index: a candidate the index returns too generously is
    // dropped here.
    if (keeps(pred.cmp, stored, value)) out.push_back(id);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Narrows the first predicate's ids by each later one: {1, 3, 5} and then {3, 5, 9} leave {3, 5}.
// With no predicates the result is empty, which would read as nothing admitted rather than
// unrestricted, so path_count_leaf skips such positions.
ExecResult<std::vector<NodeId>> vertex_filters_ids(const PullContext& ctx, std::string_view label,
                                                   std::span<const plan::VertexPred> preds) {
  std::vector<NodeId> ids;
  for (std::size_t k = 0; k < preds.size(); ++k) {
    auto found = vertex_filter_ids(ctx, label, preds[k]);
    if (!found) return std::unexpected(std::move(found.error()));
    // The first list is taken whole; intersecting it with the still empty `ids` would always give
    // nothing.
    if (k == 0) {
      ids = std::move(*found);
      continue;
    }
    std::vector<NodeId> both;
    std::set_intersection(ids.begin(), ids.end(), found->begin(), found->end(), std::back_inserter(both));
    ids = std::move(both);
  }
  return ids;
}

ExecResult<std::vector<Row>> triangle_count_leaf(const PullContext& ctx, const plan::TriangleCount& plan) {
  algo::TriangleFilter filter;
  for (std::size_t i = 0; i < 3; ++i) {
    if (plan.rel_types[i]) filter.rel_types[i] = *plan.rel_types[i];
    if (plan.labels[i]) filter.labels[i] = *plan.labels[i];
  }
  auto count = algo::triangle_count(ctx.read, filter);
  if (!count) return std::unexpected(storage_error_message(count.error()));
  return count_row(ctx, plan.output, *count);
}

ExecResult<std::vector<Row>> path_count_leaf(const PullContext& ctx, const plan::PathCount& plan) {
  const std::size_t positions = plan.vertex_filters.size();

  // Ids admitted by each position's predicates.
  std::vector<std::optional<std::vector<NodeId>>> filter_ids(positions);
  for (std::size_t i = 0; i < positions; ++i) {
    const auto& preds = plan.vertex_filters[i];
    // The entry stays nullopt, meaning unrestricted. An empty list differs: predicates were given
    // and no node passed them.
    if (preds.empty()) continue;
    // `labels` may be shorter than `vertex_filters`, so the index is checked before the label is
    // read.
    if (i >= plan.labels.size() || !plan.labels[i])
      return std::unexpected("path-count vertex filter requires a label");
    auto ids = vertex_filters_ids(ctx, *plan.labels[i], preds);
    if (!ids) return std::unexpected(std::move(ids.error()));
    filter_ids[i] = std::move(*ids);
  }

  algo::PathFilter filter;
  for (const auto& type : plan.rel_types) filter.rel_types.emplace_back(type);
  filter.positions.resize(positions);
  for (std::size_t i = 0; i < positions; ++i) {
    if (i < plan.labels.size() && plan.labels[i]) filter.positions[i].label = *plan.labels[i];
    // A pointer into `filter_ids`, not a copy: that vector must stay alive and unresized until
    // path_count returns.
    if (filter_ids[i]) filter.positions[i].admitted = &*filter_ids[i];
  }
  auto count = algo::path_count(ctx.read, filter);
  if (!count) return std::unexpected(storage_error_message(count.error()));
  return count_row(ctx, plan.output, *count);
}

}  // namespace kavrodb::exec::read
