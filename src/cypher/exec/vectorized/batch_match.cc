#include "cypher/exec/vectorized/batch_match.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "columns/property_lookup.h"
#include "columns/statistics.h"
#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/leaf_eval.h"
#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_tools.h"
#include "value/hash_table.h"

namespace kavrodb::exec::vectorized {
namespace {

using eval::JsonValue;

std::atomic<std::uint64_t> g_id_budget{std::uint64_t{1} << 27};

// Keeps the rows whose mask entry is set, in order, in every column.
void compact(IdBatch& batch, const std::vector<char>& keep) {
  const auto cut = [&](IdColumn& column) {
    std::size_t out = 0;
    for (std::size_t r = 0; r < column.size(); ++r) {
      if (keep[r]) column[out++] = column[r];
    }
    column.resize(out);
  };
  for (auto& c : batch.nodes) cut(c);
  for (auto& c : batch.edges) cut(c);
}

// Membership in a set of node ids: a bitmap when the ids are dense enough,
// else the sorted ids.
class IdMembership {
 public:
  explicit IdMembership(std::vector<std::uint64_t> ids) {
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    if (!ids.empty() && ids.back() / 64 <= 4 * (ids.size() / 64 + 1024)) {
      bits_.assign(ids.back() / 64 + 1, 0);
      for (std::uint64_t id : ids) bits_[id / 64] |= std::uint64_t{1} << (id % 64);
    } else {
      sorted_ = std::move(ids);
    }
  }
  bool contains(std::uint64_t id) const {
    if (!bits_.empty()) return id / 64 < bits_.size() && (bits_[id / 64] >> (id % 64) & 1) != 0;
    return std::binary_search(sorted_.begin(), sorted_.end(), id);
  }

 private:
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> sorted_;
};

// The ids of the label's nodes, ascending: from the node columns' label
// members when they hold the statement's commit, else from the label index.
ExecResult<IdColumn> label_ids(const BatchContext& ctx, std::string_view label) {
  const graph::Graph& g = ctx.read().graph();
  auto cached = columns::cached_label_nodes(*g.store, *g.node_columns, ctx.read().txn(), label);
  if (!cached) return std::unexpected(storage_error_message(cached.error()));
  if (*cached) return std::move(**cached);
  auto ids = ctx.read().nodes_with_label(label);
  if (!ids) return std::unexpected(storage_error_message(ids.error()));
  return std::move(*ids);
}

ExecResult<void> filter_label(const BatchContext& ctx, const StagePredicate& pred,
                              std::span<const std::string> names, IdBatch& batch) {
  std::optional<std::size_t> column;
  for (std::size_t k = 0; k < names.size() && k < batch.nodes.size(); ++k) {
    if (names[k] == pred.variable) {
      column = k;
      break;
    }
  }
  if (!column) return std::unexpected(std::string("vectorized: unbound stage variable"));
  const IdColumn& ids = batch.nodes[*column];
  const std::string label(pred.label);
  auto members = ctx.read().label_node_count(label);
  if (!members) return std::unexpected(storage_error_message(members.error()));
  ExecResult<std::vector<std::uint64_t>> carrying;
  // Per-id lookups while the batch is smaller than the label, else the label.
  if (ids.size() < *members) {
    auto some = ctx.read().filter_nodes_with_label(distinct_ids(ids), label);
    if (!some) return std::unexpected(storage_error_message(some.error()));
    carrying = std::move(*some);
  } else {
    carrying = label_ids(ctx, label);
    if (!carrying) return std::unexpected(std::move(carrying.error()));
  }
  const IdMembership set(std::move(*carrying));
  std::vector<char> keep(ids.size());
  for (std::size_t r = 0; r < ids.size(); ++r) keep[r] = set.contains(ids[r]) ? 1 : 0;
  compact(batch, keep);
  return {};
}

// A stage predicate as one statement's filters use it: its constant
// operands evaluated once (literals and parameters do not change within a
// statement), and the bounds test's verdict once made.
struct StageFilter {
  StageFilter(const BatchContext& ctx, const StagePredicate& p) : pred(p) {
    if (!p.left.is_property()) left = constant_value(ctx, *p.left.expr);
    if (!p.right.is_property()) right = constant_value(ctx, *p.right.expr);
  }
  const StagePredicate& pred;
  // The value of each constant side (a property side holds null).
  ExecResult<JsonValue> left = JsonValue();
  ExecResult<JsonValue> right = JsonValue();
  std::optional<bool> ruled_out;

  bool constants_evaluated() const { return left && right; }
  const ExecResult<JsonValue>& constant() const { return pred.left.is_property() ? right : left; }
};

// Whether the histogram bounds of the scan variable's property rule every
// node out for the predicate. Failures only skip the shortcut.
bool bounds_test(const BatchContext& ctx, const StageFilter& f, std::span<const std::string> names) {
  const StagePredicate& pred = f.pred;
  if (pred.left.is_property() == pred.right.is_property()) return false;
  const bool property_left = pred.left.is_property();
  const StageOperand& property = property_left ? pred.left : pred.right;
  if (names.empty() || names.front() != property.variable) return false;
  if (pred.op == syntax::BinOp::Ne) return false;
  const graph::Graph& g = ctx.read().graph();
  auto bounds = columns::property_bounds(*g.store, *g.node_columns, ctx.read().txn(), property.key);
  if (!bounds || !*bounds) return false;
  const ExecResult<JsonValue>& v = f.constant();
  if (!v || v->is_null()) return false;
  const auto& [min, max] = **bounds;
  using eval::Ordering;
  const Ordering vs_min = eval::compare_values(*v, min);
  const Ordering vs_max = eval::compare_values(*v, max);
  const auto is = [](Ordering o, std::initializer_list<Ordering> any) {
    return std::find(any.begin(), any.end(), o) != any.end();
  };
  // The operator as seen from the property: p op v.
  syntax::BinOp op = pred.op;
  if (!property_left) {
    switch (op) {
      case syntax::BinOp::Lt: op = syntax::BinOp::Gt; break;
      case syntax::BinOp::Gt: op = syntax::BinOp::Lt; break;
      case syntax::BinOp::Le: op = syntax::BinOp::Ge; break;
      case syntax::BinOp::Ge: op = syntax::BinOp::Le; break;
      default: break;
    }
  }
  switch (op) {
    case syntax::BinOp::Eq: return vs_min == Ordering::Less || vs_max == Ordering::Greater;
    case syntax::BinOp::Lt: return is(vs_min, {Ordering::Less, Ordering::Equal});
    case syntax::BinOp::Gt: return is(vs_max, {Ordering::Greater, Ordering::Equal});
    case syntax::BinOp::Le: return vs_min == Ordering::Less;
    case syntax::BinOp::Ge: return vs_max == Ordering::Greater;
    default: return false;
  }
}

// The bounds test, made once per filter.
bool bounds_rule_out(const BatchContext& ctx, StageFilter& f, std::span<const std::string> names) {
  if (!f.ruled_out) f.ruled_out = bounds_test(ctx, f, names);
  return *f.ruled_out;
}

// Whether the filters above a label scan rule every node out by the value
// bounds alone, so the scan need not run. Only the filters up to the first
// one whose constant fails to evaluate are looked at: that failure is the
// query's answer when the scan finds nodes.
bool scan_ruled_out(const BatchContext& ctx, const BatchPlan& plan, std::span<StageFilter> filters) {
  if (!plan.scan->is<plan::PlanOp::LabelScan>()) return false;
  for (StageFilter& f : filters) {
    if (f.pred.is_label) continue;
    if (!f.constants_evaluated()) return false;
    if (bounds_rule_out(ctx, f, plan.bound)) return true;
  }
  return false;
}

// An operand's values: a column aligned with the batch, or a constant.
struct OperandValues {
  std::vector<JsonValue> column;
  const JsonValue* constant = nullptr;  // the filter's evaluated constant
  bool is_column = false;
  const JsonValue& at(std::size_t r) const { return is_column ? column[r] : *constant; }
};

// `value` is the operand's evaluated constant when it is not a property.
ExecResult<OperandValues> operand_values(const BatchContext& ctx, const StageOperand& operand,
                                         const ExecResult<JsonValue>& value,
                                         std::span<const std::string> names, const IdBatch& batch) {
  OperandValues out;
  if (!operand.is_property()) {
    if (!value) return std::unexpected(value.error());
    out.constant = &*value;
    return out;
  }
  for (std::size_t k = 0; k < names.size() && k < batch.nodes.size(); ++k) {
    if (names[k] != operand.variable) continue;
    auto values = node_property_column(ctx, batch.nodes[k], operand.key);
    if (!values) return std::unexpected(std::move(values.error()));
    out.column = std::move(*values);
    out.is_column = true;
    return out;
  }
  return std::unexpected(std::string("vectorized: unbound stage variable"));
}

// The comparison of a property with an integer constant over integer
// cells, as a keep mask; none when the cells are not at hand as integers.
std::optional<std::vector<char>> integer_comparison(const BatchContext& ctx, const StageFilter& f,
                                                    std::span<const std::string> names,
                                                    const IdBatch& batch) {
  const StagePredicate& pred = f.pred;
  if (pred.left.is_property() == pred.right.is_property()) return std::nullopt;
  const bool property_left = pred.left.is_property();
  const StageOperand& property = property_left ? pred.left : pred.right;
  std::optional<std::size_t> column;
  for (std::size_t k = 0; k < names.size() && k < batch.nodes.size(); ++k) {
    if (names[k] == property.variable) {
      column = k;
      break;
    }
  }
  if (!column) return std::nullopt;
  const ExecResult<JsonValue>& v = f.constant();
  if (!v || !v->is_integer()) return std::nullopt;
  const auto c = eval::fitting_integer(*v);
  if (!c) return std::nullopt;
  const std::string key(property.key);
  auto numbers = number_columns(ctx, batch.nodes[*column], std::span(&key, 1));
  auto& cells = numbers.front();
  if (!cells || !cells->is_int) return std::nullopt;
  const auto holds = [&](std::int64_t x) {
    const std::int64_t a = property_left ? x : *c;
    const std::int64_t b = property_left ? *c : x;
    switch (pred.op) {
      case syntax::BinOp::Eq: return a == b;
      case syntax::BinOp::Ne: return a != b;
      case syntax::BinOp::Lt: return a < b;
      case syntax::BinOp::Gt: return a > b;
      case syntax::BinOp::Le: return a <= b;
      case syntax::BinOp::Ge: return a >= b;
      default: return false;
    }
  };
  std::vector<char> keep(cells->ints.size());
  for (std::size_t r = 0; r < keep.size(); ++r) keep[r] = !cells->null[r] && holds(cells->ints[r]) ? 1 : 0;
  return keep;
}

ExecResult<void> filter_comparison(const BatchContext& ctx, StageFilter& f,
                                   std::span<const std::string> names, IdBatch& batch) {
  if (bounds_rule_out(ctx, f, names)) {
    batch.clear();
    return {};
  }
  if (auto keep = integer_comparison(ctx, f, names, batch)) {
    compact(batch, *keep);
    return {};
  }
  const StagePredicate& pred = f.pred;
  auto left = operand_values(ctx, pred.left, f.left, names, batch);
  if (!left) return std::unexpected(std::move(left.error()));
  auto right = operand_values(ctx, pred.right, f.right, names, batch);
  if (!right) return std::unexpected(std::move(right.error()));
  const std::size_t n = batch.rows();
  std::vector<char> keep(n);
  for (std::size_t r = 0; r < n; ++r) {
    keep[r] = read::comparison_passes(pred.op, pred.as_expression, left->at(r), right->at(r)) ? 1 : 0;
  }
  compact(batch, keep);
  return {};
}

// One filter over the batch; an empty batch passes everything.
ExecResult<void> apply_filter(const BatchContext& ctx, StageFilter& f, std::span<const std::string> names,
                              IdBatch& batch) {
  if (batch.nodes.empty() || batch.rows() == 0) return {};
  if (f.pred.is_label) return filter_label(ctx, f.pred, names, batch);
  return filter_comparison(ctx, f, names, batch);
}

// The share of a label a range must match at least, by the histograms,
// before the range scan runs as a test of the label's column cells: an index
// entry walked costs about what a label entry read and a cell tested do.
constexpr double kColumnScanShare = 0.5;

// Whether the answer is the same whatever order the scan gives its rows
// in: counts over the scan alone, in groups whose key values never group
// alike unless equal (the caller checks the key columns' kinds).
bool counts_only(const BatchPlan& plan) {
  if (plan.mode != Mode::ColumnAggregate || plan.fused || !plan.stages.empty()) return false;
  return std::all_of(plan.aggregate->aggregations.begin(), plan.aggregate->aggregations.end(),
                     [](const plan::AggItem& a) { return a.func.kind == syntax::AggFunc::Kind::Count; });
}

// An integer bound of a range scan: none when absent, and false when it is
// not an integer (or fails to evaluate: the range scan reports that).
bool integer_bound(const BatchContext& ctx, const std::optional<syntax::Expr>& e,
                   std::optional<JsonValue>& value, std::optional<std::int64_t>& bound) {
  if (!e) return true;
  auto v = constant_value(ctx, *e);
  if (!v || !v->is_integer()) return false;
  bound = eval::fitting_integer(*v);
  value = std::move(*v);
  return bound.has_value();
}

// The nodes of a range scan with integer bounds over an integer column,
// found by testing the cells of the label's nodes instead of walking the
// index, in id order: for a plan whose answer does not depend on the order
// (the scan's own is by value) when column_range allows it. None when not
// so: the range scan runs.
ExecResult<std::optional<IdColumn>> column_range_scan(const BatchContext& ctx, const BatchPlan& plan,
                                                      const plan::PlanOp::NodeRangeScan& n) {
  using None = std::optional<IdColumn>;
  if (!counts_only(plan)) return None();
  const auto range = column_range(ctx, n);
  if (!range) return None();
  const graph::Graph& g = ctx.read().graph();
  auto ids = label_ids(ctx, n.label);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto hold = columns::hold_for_lookup(*g.store, *g.node_columns, columns::Entity::Node, ctx.read().txn(),
                                       ids->size());
  if (!hold || !*hold) return None();
  const columns::ColumnStore& store = *g.node_columns->store;
  const columns::PropertyColumn* column = store.column(n.property);
  if (!column || !column->ints()) return None();
  using Kind = columns::PropertyColumn::Kind;
  for (const auto& item : plan.aggregate->group_by) {
    const auto* p = item.expr.get_if<syntax::Expr::Prop>();
    if (!p) return None();
    const columns::PropertyColumn* key = store.column(p->key);
    if (key && key->kind() != Kind::Int && key->kind() != Kind::Text && key->kind() != Kind::Bool)
      return None();
  }
  if (range->empty) return std::optional(IdColumn());
  const auto& cells = *column->ints();
  std::vector<std::uint32_t> rows;
  if (!store.rows_of(*ids, rows)) return None();
  IdColumn& out = *ids;  // kept ids move to the front
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::int64_t v = cells.values[rows[i]];
    out[kept] = out[i];  // without a branch: about half the cells pass
    kept += (cells.present[rows[i]] != 0) & (v >= range->low) & (v <= range->high) ? 1 : 0;
  }
  out.resize(kept);
  return std::optional(std::move(out));
}

ExecResult<std::optional<IdColumn>> scan_ids(const BatchContext& ctx, const BatchPlan& plan) {
  if (const auto* scan = plan.scan->get_if<plan::PlanOp::LabelScan>()) {
    if (scan->label) {
      auto ids = label_ids(ctx, *scan->label);
      if (!ids) return std::unexpected(std::move(ids.error()));
      return std::optional<IdColumn>(std::move(*ids));
    }
    auto ids = ctx.read().all_node_ids();
    if (!ids) return std::unexpected(storage_error_message(ids.error()));
    return std::optional<IdColumn>(std::move(*ids));
  }
  if (const auto* range = plan.scan->get_if<plan::PlanOp::NodeRangeScan>()) {
    auto tested = column_range_scan(ctx, plan, *range);
    if (!tested || *tested) return tested;
    auto ids = read::range_scan_ids(ctx.pull, *range);
    if (!ids) return std::unexpected(std::move(ids.error()));
    if (*ids) return std::optional<IdColumn>(std::move(**ids));
  }
  auto rows = read::eval_leaf(ctx.pull, *plan.scan);
  if (!rows) return std::unexpected(std::move(rows.error()));
  IdColumn ids;
  ids.reserve(rows->size());
  for (const Row& row : *rows) {
    const eval::Value* v = row.get(plan.bound.front());
    if (!v || !v->is_node()) return std::optional<IdColumn>();
    ids.push_back(v->node_id());
  }
  return std::optional<IdColumn>(std::move(ids));
}

// Expands `batch` by one stage: per row in order, one row per pair of its
// source. None when the new batch would pass the id budget.
ExecResult<std::optional<IdBatch>> expand_stage(const BatchContext& ctx, const plan::PlanOp::Expand& stage,
                                                IdBatch batch, bool edge_columns) {
  const IdColumn& frontier = batch.nodes.back();
  auto hop = HopAdjacency::fetch(ctx, distinct_ids(frontier), stage.rel_type, stage.is_incoming);
  if (!hop) return std::unexpected(std::move(hop.error()));
  const std::vector<std::size_t> at = positions_in(hop->sources(), frontier);
  std::uint64_t rows = 0;
  for (std::size_t p : at) rows += hop->at(p).size();
  const std::uint64_t columns = batch.nodes.size() + 1 + (edge_columns ? batch.edges.size() + 1 : 0);
  if (rows > id_budget() / columns) return std::optional<IdBatch>();
  IdBatch next;
  next.held.add(rows * columns * sizeof(std::uint64_t));
  next.nodes.resize(batch.nodes.size() + 1);
  for (auto& c : next.nodes) c.reserve(rows);
  if (edge_columns) {
    next.edges.resize(batch.edges.size() + 1);
    for (auto& c : next.edges) c.reserve(rows);
  }
  for (std::size_t r = 0; r < frontier.size(); ++r) {
    for (const auto& [edge, end] : hop->at(at[r])) {
      for (std::size_t k = 0; k < batch.nodes.size(); ++k) next.nodes[k].push_back(batch.nodes[k][r]);
      next.nodes.back().push_back(end);
      if (edge_columns) {
        for (std::size_t k = 0; k < batch.edges.size(); ++k) next.edges[k].push_back(batch.edges[k][r]);
        next.edges.back().push_back(edge);
      }
    }
  }
  return std::optional<IdBatch>(std::move(next));
}

}  // namespace

void IdBatch::clear() {
  for (auto& c : nodes) c.clear();
  for (auto& c : edges) c.clear();
}

std::uint64_t id_budget() { return g_id_budget.load(std::memory_order_relaxed); }
std::uint64_t set_id_budget(std::uint64_t ids) { return g_id_budget.exchange(ids); }

std::vector<std::uint64_t> distinct_ids(std::span<const std::uint64_t> column) {
  std::vector<std::uint64_t> out(column.begin(), column.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ExecResult<HopAdjacency> HopAdjacency::fetch(const BatchContext& ctx, std::vector<std::uint64_t> sources,
                                             const std::optional<std::string>& rel_type, bool incoming) {
  auto triples = read::expand_edges(ctx.read(), sources, rel_type, incoming);
  if (!triples) return std::unexpected(std::move(triples.error()));
  HopAdjacency hop;
  hop.sources_ = std::move(sources);
  const std::size_t n = hop.sources_.size();
  std::vector<std::size_t> position(triples->size());
  std::vector<std::size_t> counts(n + 1, 0);
  // Triples come source by source in the order asked (alternative by
  // alternative for a type text with several): most find their source
  // where the previous one did.
  std::size_t at = 0;
  for (std::size_t i = 0; i < triples->size(); ++i) {
    const std::uint64_t node = (*triples)[i].node;
    if (at >= n || hop.sources_[at] != node) {
      const auto from = at < n && hop.sources_[at] < node
                            ? hop.sources_.begin() + static_cast<std::ptrdiff_t>(at)
                            : hop.sources_.begin();
      at = static_cast<std::size_t>(std::lower_bound(from, hop.sources_.end(), node) - hop.sources_.begin());
    }
    if (at >= n || hop.sources_[at] != node) {
      position[i] = n;  // not a source asked for: dropped
      continue;
    }
    position[i] = at;
    ++counts[at + 1];
  }
  for (std::size_t s = 0; s < n; ++s) counts[s + 1] += counts[s];
  hop.begin_ = counts;
  hop.pairs_.resize(counts[n]);
  for (std::size_t i = 0; i < triples->size(); ++i) {
    if (position[i] == n) continue;
    hop.pairs_[counts[position[i]]++] = {(*triples)[i].edge, (*triples)[i].neighbour};
  }
  return hop;
}

std::span<const HopAdjacency::Pair> HopAdjacency::at(std::size_t index) const {
  return std::span(pairs_).subspan(begin_[index], begin_[index + 1] - begin_[index]);
}

std::vector<std::size_t> positions_in(std::span<const std::uint64_t> sorted,
                                      std::span<const std::uint64_t> ids) {
  std::vector<std::size_t> out(ids.size());
  if (std::is_sorted(ids.begin(), ids.end())) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      while (sorted[at] != ids[i]) ++at;
      out[i] = at;
    }
    return out;
  }
  value::HashMap<std::uint64_t, std::size_t> index;
  index.reserve(sorted.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) index.emplace(sorted[i], i);
  for (std::size_t i = 0; i < ids.size(); ++i) out[i] = index.find(ids[i])->second;
  return out;
}

std::string fetch_error_text(const store::GraphError& e) {
  if (e.kind() == store::GraphError::Kind::NodeNotFound) return "node not found: " + std::to_string(e.id());
  if (e.kind() == store::GraphError::Kind::EdgeNotFound) return "edge not found: " + std::to_string(e.id());
  return e.text();
}

ExecResult<std::vector<JsonValue>> node_property_column(const BatchContext& ctx,
                                                        std::span<const std::uint64_t> ids,
                                                        std::string_view name) {
  const graph::Graph& g = ctx.read().graph();
  auto values = columns::node_property_values(*g.store, *g.node_columns, ctx.read().txn(), ids, name);
  if (!values) return std::unexpected(fetch_error_text(values.error()));
  return std::move(*values);
}

std::vector<std::optional<NumberColumn>> number_columns(const BatchContext& ctx,
                                                        std::span<const std::uint64_t> ids,
                                                        std::span<const std::string> names) {
  return read::number_columns(ctx.pull, ids, names, true);
}

ExecResult<std::vector<std::vector<JsonValue>>> property_columns(const BatchContext& ctx, bool edges,
                                                                 std::span<const std::uint64_t> ids,
                                                                 std::span<const std::string> names) {
  const graph::Graph& g = ctx.read().graph();
  auto values = columns::property_value_columns(*g.store, edges ? *g.edge_columns : *g.node_columns,
                                                edges ? columns::Entity::Edge : columns::Entity::Node,
                                                ctx.read().txn(), ids, names);
  if (!values) return std::unexpected(fetch_error_text(values.error()));
  return std::move(*values);
}

ExecResult<JsonValue> constant_value(const BatchContext& ctx, const syntax::Expr& e) {
  const Row empty(ctx.pull.schema);
  return eval::eval_in_row(ctx.reader(), empty, e, ctx.params());
}

std::optional<CellRange> column_range(const BatchContext& ctx, const plan::PlanOp::NodeRangeScan& n) {
  std::optional<JsonValue> lo_value, hi_value;
  std::optional<std::int64_t> lo, hi;
  if (!integer_bound(ctx, n.lo, lo_value, lo) || !integer_bound(ctx, n.hi, hi_value, hi)) return std::nullopt;
  const graph::Graph& g = ctx.read().graph();
  auto share = columns::range_selectivity(*g.store, *g.node_columns, n.property,
                                          lo_value ? &*lo_value : nullptr, hi_value ? &*hi_value : nullptr);
  if (!share || !*share || **share < kColumnScanShare) return std::nullopt;
  CellRange out{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), false};
  if (lo && !n.lo_inclusive && *lo == out.high) out.empty = true;
  if (hi && !n.hi_inclusive && *hi == out.low) out.empty = true;
  if (out.empty) return out;
  if (lo) out.low = n.lo_inclusive ? *lo : *lo + 1;
  if (hi) out.high = n.hi_inclusive ? *hi : *hi - 1;
  return out;
}

ExecResult<void> filter_stage(const BatchContext& ctx, const StagePredicate& pred,
                              std::span<const std::string> names, IdBatch& batch) {
  if (batch.nodes.empty() || batch.rows() == 0) return {};
  StageFilter f(ctx, pred);
  return apply_filter(ctx, f, names, batch);
}

ExecResult<std::optional<IdBatch>> match(const BatchContext& ctx, const BatchPlan& plan, std::size_t stages,
                                         bool edge_columns) {
  std::vector<std::vector<StageFilter>> filters(stages + 1);
  for (std::size_t level = 0; level <= stages; ++level) {
    filters[level].reserve(plan.groups[level].size());
    for (const auto& pred : plan.groups[level]) filters[level].emplace_back(ctx, pred);
  }
  IdBatch batch;
  if (scan_ruled_out(ctx, plan, filters.front())) {
    batch.nodes.resize(stages + 1);
    if (edge_columns) batch.edges.resize(stages);
    return std::optional<IdBatch>(std::move(batch));
  }
  auto scanned = scan_ids(ctx, plan);
  if (!scanned) return std::unexpected(std::move(scanned.error()));
  if (!*scanned) return std::optional<IdBatch>();
  batch.nodes.push_back(std::move(**scanned));
  for (std::size_t level = 0;; ++level) {
    if (value::stop_requested()) return interrupted();
    for (StageFilter& f : filters[level]) {
      if (auto r = apply_filter(ctx, f, plan.bound, batch); !r) return std::unexpected(std::move(r.error()));
    }
    if (level == stages) break;
    auto next = expand_stage(ctx, *plan.stages[level], std::move(batch), edge_columns);
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return std::optional<IdBatch>();
    batch = std::move(**next);
  }
  return std::optional<IdBatch>(std::move(batch));
}

}  // namespace kavrodb::exec::vectorized
