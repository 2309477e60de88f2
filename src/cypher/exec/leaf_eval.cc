/*
 * Turns a leaf plan node into its complete set of rows in one call, with eval_leaf choosing the
 * routine by node kind. The index and range scans take candidate ids from the store, read the
 * property values of those ids and keep the ones that pass a comparison by value. Where the lookup
 * cannot be made through the index, both scans walk the nodes in filtered_label_rows and evaluate
 * the same condition as a filter, so errors arise as they would there. Storage failures come back
 * as error text in the ExecResult.
 */
#include "cypher/exec/leaf_eval.h"

#include <cmath>
#include <limits>

#include "columns/property_lookup.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/count_leaves.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"
#include "cypher/plan/plan_printer.h"
#include "store/catalog.h"
#include "store/index_value.h"
#include "store/node.h"

namespace kavrodb::exec::read {
namespace {

using eval::JsonValue;
using eval::NodeId;
using plan::PlanOp;

ExecResult<JsonValue> eval_leaf_expr(const PullContext& ctx, const syntax::Expr& e) {
  static const eval::Bindings kEmpty;
  return eval::eval_in_bindings(ctx.reader, kEmpty, e, ctx.params);
}

Row row_binding(const PullContext& ctx, const std::string& variable, NodeId id) {
  Row row(ctx.schema);
  row.set(variable, eval::Value::node(id));
  return row;
}

ExecResult<std::vector<NodeId>> label_nodes(const graph::ReadTxn& read, std::string_view label) {
  auto ids = read.nodes_with_label(label);
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  // The dereferenced result is an lvalue, so without the move the whole id vector would be copied.
  return std::move(*ids);
}

// Candidates for a range scan, re-checked by the caller. Without a bound that
// has an index key every node of the label is a candidate (values the index
// leaves out, such as lists, still meet the re-check).
ExecResult<std::vector<NodeId>> range_candidates(const graph::ReadTxn& read, std::string_view label,
                                                 std::string_view property,
                                                 const std::optional<store::IndexBound>& lo,
                                                 const std::optional<store::IndexBound>& hi) {
  if (!lo && !hi) return label_nodes(read, label);
  auto ids = read.find_nodes_in_range(label, property, lo, hi);
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  return std::move(*ids);
}

ExecResult<std::vector<Row>> node_by_id_seek(const PullContext& ctx, const PlanOp::NodeByIdSeek& n) {
  auto v = eval_leaf_expr(ctx, n.id_value);
  if (!v) {
    // As the filter would: the error at the first node, none without nodes.
    syntax::WhereClause eq;
    // The clause id(variable) = value evaluates the failing expression again at each node visited,
    // which brings the error back only when there is a node to visit.
    eq.left = syntax::Expr::call("id", {syntax::Expr::variable(n.variable)});
    eq.kind = syntax::WhereClause::Kind::Eq;
    eq.right = n.id_value;
    return filtered_label_rows(ctx, n.variable, n.label, std::span(&eq, 1));
  }
  const std::optional<NodeId> seek = node_id_of(*v);
  // A value that names no id, such as null, a string or -1, gives no rows rather than an error.
  if (!seek) return std::vector<Row>{};
  const NodeId id = *seek;
  auto rec = ctx.read.get_node(id);
  if (!rec) return std::unexpected(storage_error_message(rec.error()));
  // Two layers are tested: the outer result holds a storage failure, the inner one is empty when
  // no node has this id.
  if (!*rec) return std::vector<Row>{};
  // The seek goes by id alone, so the plan's label is checked here by resolving each label id of
  // the node to its name. A node without the label gives no rows.
  if (n.label) {
    bool found = false;
    for (auto lid : (*rec)->labels) {
      auto name = ctx.read.label_name(lid);
      if (!name) return std::unexpected(storage_error_message(name.error()));
      if (*name && **name == *n.label) {
        found = true;
        break;
      }
    }
    if (!found) return std::vector<Row>{};
  }
  std::vector<Row> out;
  out.push_back(row_binding(ctx, n.variable, id));
  return out;
}

ExecResult<std::vector<Row>> node_index_scan(const PullContext& ctx, const PlanOp::NodeIndexScan& n) {
  auto probe = index_probe(ctx, n.value);
  // Null has no index key, so this test has to come before the next one, which would otherwise
  // send it through a walk of the whole label.
  if (probe && probe->value.is_null()) return std::vector<Row>{};
  // The walk serves three cases: the value failed to evaluate, it has no key (a list or a map), or
  // nodes are pending. The probe's own error is dropped here because the filter raises it again at
  // the first node.
  if (!probe || !probe->key || eval::any_pending_nodes()) {
    const syntax::WhereClause eq =
        property_comparison(syntax::WhereClause::Kind::Eq, n.variable, n.property, n.value);
    return filtered_label_rows(ctx, n.variable, n.label, std::span(&eq, 1));
  }
  auto ids = ctx.read.find_nodes_by_value(n.label, n.property, *probe->key);
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  std::vector<Row> out;
  for (auto& [id, stored] : fetch_property_values(ctx.read, *ids, n.property)) {
    if (property_values_equal(stored, probe->value)) out.push_back(row_binding(ctx, n.variable, id));
  }
  return out;
}

// Tests one side of a range. An absent bound passes, an incomparable pair fails, and equality
// passes only when the bound is inclusive. With an exclusive lower bound of 5, a stored 5 fails
// and a stored 7 passes.
bool within(const JsonValue& stored, const std::optional<JsonValue>& bound, bool inclusive, bool lower) {
  if (!bound) return true;
  const eval::Ordering o = compare_property_values(stored, *bound);
  if (o == eval::Ordering::Incomparable) return false;
  if (o == eval::Ordering::Equal) return inclusive;
  return lower ? o == eval::Ordering::Greater : o == eval::Ordering::Less;
}

ExecResult<std::vector<Row>> node_range_scan(const PullContext& ctx, const PlanOp::NodeRangeScan& n) {
  auto ids = range_scan_ids(ctx, n);
  if (!ids) return std::unexpected(std::move(ids.error()));
  // An empty optional asks for the filter walk, while an engaged but empty list is a finished
  // answer of no rows.
  if (!*ids) {
    using K = syntax::WhereClause::Kind;
    std::vector<syntax::WhereClause> where;
    // The lower bound goes first because clauses run in order and stop at the first that does not
    // hold. A node failing it never evaluates the upper bound, so an error there does not arise
    // for that node.
    if (n.lo)
      where.push_back(property_comparison(n.lo_inclusive ? K::Ge : K::Gt, n.variable, n.property, *n.lo));
    if (n.hi)
      where.push_back(property_comparison(n.hi_inclusive ? K::Le : K::Lt, n.variable, n.property, *n.hi));
    return filtered_label_rows(ctx, n.variable, n.label, where);
  }
  std::vector<Row> out;
  out.reserve((*ids)->size());
  for (NodeId id : **ids) out.push_back(row_binding(ctx, n.variable, id));
  return out;
}

}  // namespace

ExecResult<IndexProbe> index_probe(const PullContext& ctx, const syntax::Expr& e) {
  auto v = eval_leaf_expr(ctx, e);
  if (!v) return std::unexpected(std::move(v.error()));
  // The key has to be made before the next line moves the value away.
  auto key = store::IndexValue::from_json(*v);
  return IndexProbe{std::move(*v), std::move(key)};
}

syntax::WhereClause property_comparison(syntax::WhereClause::Kind kind, const std::string& variable,
                                        const std::string& property, const syntax::Expr& value) {
  syntax::WhereClause w;
  w.kind = kind;
  w.left = syntax::Expr::property(variable, property);
  w.right = value;
  return w;
}

ExecResult<std::vector<Row>> filtered_label_rows(const PullContext& ctx, const std::string& variable,
                                                 const std::optional<std::string>& label,
                                                 std::span<const syntax::WhereClause> where) {
  auto ids = label ? ctx.read.nodes_with_label(*label) : ctx.read.all_node_ids();
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  std::vector<Row> out;
  for (NodeId id : *ids) {
    Row row = row_binding(ctx, variable, id);
    bool keep = true;
    for (const auto& w : where) {
      auto pass = eval_where_in_row(ctx.reader, row, w, ctx.params);
      // An error at one node ends the walk and discards the rows kept so far.
      if (!pass) return std::unexpected(std::move(pass.error()));
      keep = keep && *pass;
      if (!keep) break;
    }
    if (keep) out.push_back(std::move(row));
  }
  return out;
}

ExecResult<std::vector<Row>> eval_leaf(const PullContext& ctx, const PlanOp& plan) {
  if (plan.is<PlanOp::SingleRow>()) {
    std::vector<Row> out;
    // One row with nothing bound, not zero rows, so that the operators above have a row to work
    // on.
    out.emplace_back(ctx.schema);
    return out;
  }
  if (const auto* n = plan.get_if<PlanOp::NodeByIdSeek>()) return node_by_id_seek(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::NodeIndexScan>()) return node_index_scan(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::NodeRangeScan>()) return node_range_scan(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::TriangleCount>()) return triangle_count_leaf(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::PathCount>()) return path_count_leaf(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::GroupedDegree>()) return grouped_degree_leaf(ctx, *n);
  if (const auto* n = plan.get_if<PlanOp::VectorTopK>()) return vector_top_k_leaf(ctx, *n);
  return std::unexpected("eval_leaf called on non-leaf operator: " + plan::printable(plan));
}

// Has three outcomes: an error for a storage failure, an empty optional when the caller must
// evaluate the bounds as filters, and otherwise the ids, possibly none. Both bounds are evaluated
// before any candidate is read.
ExecResult<std::optional<std::vector<NodeId>>> range_scan_ids(const PullContext& ctx,
                                                                const PlanOp::NodeRangeScan& n) {
  using Ids = std::optional<std::vector<NodeId>>;
  std::optional<JsonValue> lo, hi;
  bool failed = false;
  if (n.lo) {
    auto v = eval_leaf_expr(ctx, *n.lo);
    failed = !v;
    if (v) lo = std::move(*v);
  }
  // The upper bound is skipped once the lower one has failed, since the filter walk evaluates both
  // again anyway.
  if (n.hi && !failed) {
    auto v = eval_leaf_expr(ctx, *n.hi);
    failed = !v;
    if (v) hi = std::move(*v);
  }
  // std::in_place makes an engaged optional holding an empty list, whereas Ids() below is
  // disengaged and means the filter walk. A null bound therefore settles the answer even with
  // pending nodes, but not when the other bound failed.
  if (!failed && ((lo && lo->is_null()) || (hi && hi->is_null()))) return Ids(std::in_place);
  if (failed || eval::any_pending_nodes()) return Ids();
  std::optional<store::IndexBound> lo_key, hi_key;
  if (lo) {
    // A bound without a key is left out of the index lookup, which only widens the candidates. If
    // lo is a list and hi is 10, the lookup uses hi alone and the check below still compares each
    // value with lo.
    if (auto k = store::IndexValue::from_json(*lo)) lo_key = store::IndexBound{std::move(*k), n.lo_inclusive};
  }
  if (hi) {
    if (auto k = store::IndexValue::from_json(*hi)) hi_key = store::IndexBound{std::move(*k), n.hi_inclusive};
  }
  auto ids = range_candidates(ctx.read, n.label, n.property, lo_key, hi_key);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::vector<NodeId> out;
  out.reserve(ids->size());
  for (auto& [id, stored] : fetch_property_values(ctx.read, *ids, n.property)) {
    // With lo 3 inclusive and hi 7 exclusive, a stored 3 is kept and a stored 7 is dropped.
    if (within(stored, lo, n.lo_inclusive, true) && within(stored, hi, n.hi_inclusive, false))
      out.push_back(id);
  }
  return Ids(std::move(out));
}

std::optional<NodeId> node_id_of(const JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  if (v.number_kind() == JsonValue::NumberKind::Unsigned) return v.as_u64();
  if (v.number_kind() == JsonValue::NumberKind::Signed)
    return v.as_i64() >= 0 ? std::optional<NodeId>(static_cast<NodeId>(v.as_i64())) : std::nullopt;
  // A float with an integral value names that id, as id(n) = 5.0 compares.
  const double d = v.to_double();
  // Written as !(d >= 0) so that NaN is refused along with negatives. The upper limit is 2^64, the
  // first value an unsigned 64-bit integer cannot hold, and casting it would be undefined; it also
  // stops infinity. 5.5 fails because it truncates to 5.
  if (!(d >= 0) || d >= 18446744073709551616.0 || std::trunc(d) != d) return std::nullopt;
  return static_cast<NodeId>(d);
}

bool property_values_equal(const JsonValue& stored, const JsonValue& key) {
  if (stored.is_number() && key.is_number()) {
    auto a = eval::fitting_integer(stored);
    auto b = eval::fitting_integer(key);
    // Two integers are compared without going through double, where 9007199254740993 and
    // 9007199254740992 would round to the same value and count as equal.
    if (a && b && stored.is_integer() && key.is_integer()) return *a == *b;
    return stored.to_double() == key.to_double();
  }
  return stored == key;
}

eval::Ordering compare_property_values(const JsonValue& stored, const JsonValue& bound) {
  if (stored.is_number() && bound.is_number()) {
    auto a = eval::fitting_integer(stored);
    auto b = eval::fitting_integer(bound);
    if (a && b && stored.is_integer() && bound.is_integer())
      return *a < *b ? eval::Ordering::Less : *a > *b ? eval::Ordering::Greater : eval::Ordering::Equal;
    const double x = stored.to_double(), y = bound.to_double();
    // NaN is neither less nor greater than anything, so without this test the last line would
    // report Equal and an inclusive bound would accept it.
    if (std::isnan(x) || std::isnan(y)) return eval::Ordering::Incomparable;
    return x < y ? eval::Ordering::Less : x > y ? eval::Ordering::Greater : eval::Ordering::Equal;
  }
  return eval::compare_values(stored, bound);
}

std::vector<std::pair<NodeId, JsonValue>> fetch_property_values(const graph::ReadTxn& read,
                                                                std::span<const NodeId> ids,
                                                                std::string_view property) {
  std::vector<std::pair<NodeId, JsonValue>> out;
  out.reserve(ids.size());
  const graph::Graph& graph = read.graph();
  auto values = columns::node_property_values(*graph.store, *graph.node_columns, read.txn(), ids, property);
  // Values are matched to ids by position, so a result of another length cannot be used and the
  // reads go node by node instead.
  if (values && values->size() == ids.size()) {
    for (std::size_t i = 0; i < ids.size(); ++i) out.emplace_back(ids[i], std::move((*values)[i]));
    return out;
  }
  // This path can return fewer pairs than there are ids, so callers must use the id in each pair
  // and not its position.
  for (NodeId id : ids) {
    auto props = read.node_properties(id);
    if (!props || !*props || !(*props)->is_map()) continue;
    const JsonValue* v = (*props)->as_map().find(property);
    if (v) out.emplace_back(id, *v);
  }
  return out;
}

}  // namespace kavrodb::exec::read
