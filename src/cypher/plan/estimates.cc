// Row estimates from stored counts, pattern statistics and histograms, and
// the order of hash-join inputs they decide.
#include <cmath>
#include <limits>
#include <type_traits>

#include "columns/statistics.h"
#include "cypher/plan/access_paths.h"
#include "cypher/plan/count_rewrites.h"
#include "cypher/plan/plan_inputs.h"
#include "cypher/plan/plan_walk.h"
#include "graph/pattern_stats.h"
#include "graph/read_txn.h"
#include "store/bytes.h"
#include "store/catalog.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators that state a label for their variable (optional for the
// first three).
using StateLabels = OpSet<PlanOp::LabelScan, NodeByIdSeek, CorrelatedIndexSeek, NodeIndexScan, NodeRangeScan>;
// The scans whose label is the label of their variable, and the operators
// the search for such a scan looks below (a seek per row, an intersection
// and the fused leaves end it).
using ScanLabels = OpSet<PlanOp::LabelScan, NodeByIdSeek, NodeIndexScan, NodeRangeScan>;
using ScanLabelDescent =
    OpSet<PlanOp::Unwind, PlanOp::Expand, PlanOp::Filter, PlanOp::Project, PlanOp::HashJoin,
          PlanOp::Aggregate, PlanOp::Sort, PlanOp::Limit, PlanOp::OptionalMatch, PlanOp::Distinct,
          PlanOp::WritePart, PlanOp::ProcedureCall, MultiwayJoin, PlanOp::Apply>;
// The operators join ordering descends into (not past a barrier projection;
// the inputs of a join are ordered before the join itself).
using JoinOrderDescent = OpSet<PlanOp::Unwind, PlanOp::Expand, PlanOp::Filter, PlanOp::Project,
                               PlanOp::HashJoin, PlanOp::Aggregate, PlanOp::Sort, PlanOp::Limit,
                               PlanOp::OptionalMatch, PlanOp::Distinct, MultiwayJoin, PlanOp::Apply>;

using syntax::Literal;
using value::JsonValue;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Caps at kMax instead of wrapping, so a plan with many joins or hops cannot come out looking
// tiny. The division tests for overflow before multiplying: with a = 2^33 and b = 2^31, kMax / a
// is 2^31 - 1, which is below b, so the result is kMax. A zero `a` skips the division and gives 0.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

// ceil(r) as a count: below 0 gives 0, above the largest count that count,
// then 0 becomes 1.
std::uint64_t ceil_count(double r) {
  std::uint64_t n = 0;
  // NaN has to be caught here, because it fails every ordered comparison and would otherwise reach
  // the cast below, which is undefined for it.
  if (std::isnan(r) || r <= 0) {
    n = 0;
  } else if (r >= 18446744073709551615.0) {
    // The literal in the test rounds to 2^64 as a double, one past the largest count. Values from
    // there up would be out of range for the cast; the doubles below it fit.
    n = kMax;
  } else {
    n = static_cast<std::uint64_t>(std::ceil(r));
  }
  // The floor of 1 keeps one very selective step from zeroing the products built on top of it: 0.2
  // becomes 1, 2.1 becomes 3.
  return n == 0 ? 1 : n;
}

// The pattern statistics of the commit `read` sees, from the one cache the
// pattern-count rewrite also reads (kept per commit).
std::shared_ptr<const store::PatternStats> pattern_stats(const graph::ReadTxn& read) {
  // A failed read becomes a null pointer, which the callers turn into "no estimate" rather than an
  // error.
  auto stats = graph::pattern_stats_at(read);
  if (!stats) return nullptr;
  return std::move(*stats);
}

// The lookup result has two layers, a read that may fail and a name that may be unknown. Both end
// as none here, since an estimate treats them alike.
std::optional<store::LabelId> label_id_of(const graph::ReadTxn& read, std::string_view label) {
  auto id = store::catalog::label_id(read.store().meta, read.txn(), label);
  if (!id || !*id) return std::nullopt;
  return **id;
}

std::optional<store::RelTypeId> type_id_of(const graph::ReadTxn& read, std::string_view type) {
  auto id = read.type_id(type);
  if (!id || !*id) return std::nullopt;
  return **id;
}

// Rows produced per input row, from the most specific figure to the least: the average degree of
// the source label, then relationships of the type spread over all nodes, then the constants 10
// (typed) and 100 (untyped). With 50,000 relationships and 20,000 nodes the second gives 2.5,
// rounded up to 3.
std::uint64_t expand_fan_out(const PlanOp::Expand& e, const graph::ReadTxn* read, const LabelMap& labels) {
  if (!e.rel_type) return 100;
  if (!read) return 10;
  // The source label is looked up below the Expand, where `src_var` is bound. No label, or a label
  // without a usable degree, falls through to the figures that ignore labels.
  if (auto label = variable_label(*e.input, e.src_var, labels)) {
    if (auto d = average_degree(*read, *label, *e.rel_type, e.is_incoming)) return ceil_count(*d);
  }
  const std::uint64_t t = type_edge_count(*read, *e.rel_type).value_or(0);
  auto n = node_count(*read);
  if (n && *n > 0) return ceil_count(static_cast<double>(t) / static_cast<double>(*n));
  return 10;
}

// Share of the input rows the filter keeps, between 0 and 1 for a label test; 1, meaning no
// reduction, when nothing is known.
double filter_factor(const PlanOp::Filter& f, const graph::ReadTxn* read, const LabelMap& labels) {
  if (!read) return 1;
  const FilterExpr& p = f.expression;
  if (p.kind == FilterExpr::Kind::HasLabel) {
    // A label test directly above the hop that binds its variable can use the pattern counts. If a
    // source node has on average 4 neighbours over the type and 1 of them carries the label, the
    // factor is 1 / 4 = 0.25. An Expand further down, under another operator, does not qualify.
    if (const auto* e = f.input->get_if<PlanOp::Expand>(); e && e->rel_type && e->dst_var == p.variable) {
      auto from = variable_label(*e->input, e->src_var, labels);
      auto d = from ? average_degree(*read, *from, *e->rel_type, e->is_incoming) : std::nullopt;
      if (d && *d > 0) {
        // A missing ratio counts as 0 here, so the factor is 0; ceil_count in estimate_rows then
        // still leaves one row.
        const double r =
            neighbour_label_ratio(*read, *from, *e->rel_type, p.label, e->is_incoming).value_or(0);
        return std::clamp(r / *d, 0.0, 1.0);
      }
    }
  }
  return filter_selectivity(*read, p).value_or(1);
}

// Chance that a relationship closes the cycle between two vertices that are already bound. A
// `from` node has r neighbours labelled `to` on average, out of n such nodes, so a given one is
// among them with probability r / n: 5 of 1,000 gives 0.005, and 20,000 input rows become 100.
// Without both labels, or without the ratio, the factor is 1.
double closing_factor(const MultiwayJoin& m, const graph::ReadTxn* read, const LabelMap& labels) {
  if (!read || !m.closing_rel_type) return 1;
  auto from = variable_label(*m.input, m.closing_src_var, labels);
  auto to = variable_label(*m.input, m.closing_dst_var, labels);
  if (!from || !to) return 1;
  auto n = label_node_count(*read, *to);
  if (!n || *n == 0) return 1;
  auto r = neighbour_label_ratio(*read, *from, *m.closing_rel_type, *to, m.closing_is_incoming);
  if (!r) return 1;
  return std::clamp(*r / static_cast<double>(*n), 0.0, 1.0);
}

// Whether the two inputs of a join may change places.
bool may_exchange(const PlanOp::HashJoin& j) {
  // The right input of an OPTIONAL MATCH join is its outer side; a write
  // part must stay on the side that runs inside the transaction.
  if (j.left->is<PlanOp::OptionalMatch>() || j.right->is<PlanOp::OptionalMatch>()) return false;
  return !j.left->contains_write_part() && !j.right->contains_write_part();
}

}  // namespace

// Keeps the labels of a variable distinct and in the order found. The order matters, because
// variable_label takes the first one.
void record_label(LabelMap& labels, const std::string& variable, const std::string& label) {
  auto& list = labels[variable];
  if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
}

void record_stated_label(const PlanOp& op, LabelMap& labels) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (StateLabels::contains<T>) {
          // Tells an optional label from a plain string at compile time: a std::string cannot be
          // dereferenced, so it takes the other branch. An empty optional records nothing.
          if constexpr (requires { *n.label; }) {
            if (n.label) record_label(labels, n.variable, *n.label);
          } else {
            record_label(labels, n.variable, n.label);
          }
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          if (n.expression.kind == FilterExpr::Kind::HasLabel)
            record_label(labels, n.expression.variable, n.expression.label);
        }
      },
      op.node);
}

// Records an operator before its inputs, so labels stated higher in the plan come first in a
// variable's list. A HasLabel filter for B over a scan of A on the same variable gives B, A.
void collect_variable_labels(const PlanOp& plan, LabelMap& labels) {
  record_stated_label(plan, labels);
  for_each_input(plan, [&](const PlanOp& input) { collect_variable_labels(input, labels); });
}

namespace {

// Relationships of the type with the label at the near end, divided by the nodes with that label:
// 300 over 120 nodes is 2.5. The near end is the target for an incoming hop. A zero count yields
// none, not 0, so callers move on to their fallback.
std::optional<double> read_average_degree(const graph::ReadTxn& read, std::string_view label,
                                          std::string_view type, bool is_incoming) {
  auto lid = label_id_of(read, label);
  auto tid = type_id_of(read, type);
  if (!lid || !tid) return std::nullopt;
  auto n = label_node_count(read, label);
  if (!n || *n == 0) return std::nullopt;
  auto stats = pattern_stats(read);
  if (!stats) return std::nullopt;
  const auto& counts = is_incoming ? stats->by_target_label : stats->by_source_label;
  auto it = counts.find(std::pair(*lid, *tid));
  if (it == counts.end() || it->second == 0) return std::nullopt;
  return static_cast<double>(it->second) / static_cast<double>(*n);
}

// Average number of neighbours labelled `to` per node labelled `from`, over one relationship type.
std::optional<double> read_neighbour_label_ratio(const graph::ReadTxn& read, std::string_view from,
                                                 std::string_view type, std::string_view to,
                                                 bool is_incoming) {
  auto from_id = label_id_of(read, from);
  auto tid = type_id_of(read, type);
  auto to_id = label_id_of(read, to);
  if (!from_id || !tid || !to_id) return std::nullopt;
  auto n = label_node_count(read, from);
  if (!n || *n == 0) return std::nullopt;
  auto stats = pattern_stats(read);
  if (!stats) return std::nullopt;
  // The key runs source, type, target whichever way the hop is walked, so an incoming hop swaps
  // the labels. The divisor stays the count of `from` nodes in both directions.
  const auto key = is_incoming ? std::tuple(*to_id, *tid, *from_id) : std::tuple(*from_id, *tid, *to_id);
  auto it = stats->by_pattern.find(key);
  if (it == stats->by_pattern.end() || it->second == 0) return std::nullopt;
  return static_cast<double>(it->second) / static_cast<double>(*n);
}

}  // namespace

// Uses the stored "next_node_id" counter as the number of nodes, which avoids a scan. None when
// the read fails.
std::optional<std::uint64_t> node_count(const graph::ReadTxn& read) {
  return noted_read(read, [](const graph::ReadTxn& r) -> std::optional<std::uint64_t> {
    auto v = store::catalog::read_count(r.store().meta, r.txn(), "next_node_id");
    if (!v) return std::nullopt;
    return *v;
  });
}

std::optional<double> average_degree(const graph::ReadTxn& read, std::string_view label,
                                     std::string_view type, bool is_incoming) {
  // The closure owns copies of the names instead of the string_views, so it stays valid even if it
  // outlives the caller's text. The other noted reads that take names do the same.
  return noted_read(read, [label = std::string(label), type = std::string(type),
                           is_incoming](const graph::ReadTxn& r) {
    return read_average_degree(r, label, type, is_incoming);
  });
}

std::optional<double> neighbour_label_ratio(const graph::ReadTxn& read, std::string_view from,
                                            std::string_view type, std::string_view to, bool is_incoming) {
  return noted_read(read, [from = std::string(from), type = std::string(type), to = std::string(to),
                           is_incoming](const graph::ReadTxn& r) {
    return read_neighbour_label_ratio(r, from, type, to, is_incoming);
  });
}

// False covers three cases alike: no transaction, a failed read and an index without entries.
bool index_has_entries(const graph::ReadTxn* read, std::string_view label, std::string_view property) {
  if (!read) return false;
  return noted_read(*read, [label = std::string(label),
                            property = std::string(property)](const graph::ReadTxn& r) {
    auto has = r.store().node_index_has_entries(label, property);
    return has && *has;
  });
}

JsonValue literal_to_json(const Literal& l) {
  return std::visit(
      [](const auto& v) -> JsonValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return JsonValue::string(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return JsonValue::from_i64(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no infinity or NaN, so such a double becomes the same value as a null
          // literal.
          return std::isfinite(v) ? JsonValue::from_double(v) : JsonValue();
        } else if constexpr (std::is_same_v<T, bool>) {
          return JsonValue::boolean(v);
        } else if constexpr (std::is_same_v<T, Literal::Null>) {
          return JsonValue();
        } else {
          value::JsonList out;
          for (const Literal& x : v) out.push_back(literal_to_json(x));
          return JsonValue::list(std::move(out));
        }
      },
      l.value);
}

// Splits a comparison into property key, literal and whether the property stood on the left; the
// caller needs that flag to read `30 < n.age` the right way round. Two properties or two literals
// give none. The variable is dropped, so selectivity goes by property name alone.
std::optional<std::tuple<std::string, JsonValue, bool>> property_literal_pair(const Expr& left,
                                                                              const Expr& right) {
  const auto* lp = left.get_if<Expr::Prop>();
  const auto* rl = right.get_if<Literal>();
  if (lp && rl) return std::tuple(lp->key, literal_to_json(*rl), true);
  const auto* rp = right.get_if<Expr::Prop>();
  const auto* ll = left.get_if<Literal>();
  if (rp && ll) return std::tuple(rp->key, literal_to_json(*ll), false);
  return std::nullopt;
}

// Estimated share of nodes that satisfy a comparison of a property with a literal. None, rather
// than 1, when it cannot tell, which leaves the default to the caller.
std::optional<double> filter_selectivity(const graph::ReadTxn& read, const FilterExpr& p) {
  if (!p.is_comparison()) return std::nullopt;
  auto pair = property_literal_pair(p.left, p.right);
  if (!pair) return std::nullopt;
  auto& [property, v, on_left] = *pair;
  return noted_read(read, [property = std::move(property), v = std::move(v), on_left = on_left,
                           kind = p.kind](const graph::ReadTxn& r) -> std::optional<double> {
    const graph::Graph& g = r.graph();
    using K = FilterExpr::Kind;
    std::expected<std::optional<double>, store::GraphError> s;
    if (kind == K::Eq || kind == K::Ne) {
      s = columns::equality_selectivity(*g.store, *g.node_columns, property, v);
    } else {
      // Decides whether the literal bounds the property from below. `n.age > 30` is Gt with the
      // property on the left, so 30 is the lower bound; `30 > n.age` is Gt with it on the right,
      // so 30 is the upper one. Strict and inclusive comparisons get the same estimate.
      const bool lower = (kind == K::Gt || kind == K::Ge) == on_left;
      s = columns::range_selectivity(*g.store, *g.node_columns, property, lower ? &v : nullptr,
                                     lower ? nullptr : &v);
    }
    if (!s || !*s) return std::nullopt;
    // Not-equal is the complement of the equality estimate, so 0.2 becomes 0.8; the max guards
    // against an estimate above 1.
    if (kind == K::Ne) return std::max(0.0, 1.0 - **s);
    return **s;
  });
}

std::optional<std::string> scan_label_of(const PlanOp& plan, std::string_view variable) {
  std::optional<std::string> found;
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (ScanLabels::contains<T>) {
          if (n.variable == variable) found = n.label;
        }
      },
      plan.node);
  visit_inputs<ScanLabelDescent>(plan, [&](const PlanOp& input) {
    // The first input that yields a label wins, and later inputs are no longer searched.
    if (!found) found = scan_label_of(input, variable);
  });
  return found;
}

// A scan below `plan` takes precedence over the map, whose labels may have been stated by filters
// or elsewhere in the whole plan.
std::optional<std::string> variable_label(const PlanOp& plan, std::string_view variable,
                                          const LabelMap& labels) {
  if (auto l = scan_label_of(plan, variable)) return l;
  auto it = labels.find(std::string(variable));
  if (it != labels.end() && !it->second.empty()) return it->second.front();
  return std::nullopt;
}

// Works bottom up, each operator scaling the estimate of its input. A scan of 200 nodes, a hop
// with fan-out 3 and a filter of 0.25 give 200, 600 and 150. The figures serve to compare plans,
// not to predict exact sizes.
std::uint64_t estimate_rows(const PlanOp& plan, const graph::ReadTxn* read, const LabelMap& labels) {
  return std::visit(
      [&](const auto& n) -> std::uint64_t {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::Unwind>) {
          return saturating_add(estimate_rows(*n.input, read, labels), 1);
        } else if constexpr (std::is_same_v<T, PlanOp::LabelScan>) {
          if (!n.label) return 1000;
          if (!read) return 1;
          auto c = label_node_count(*read, *n.label);
          return c ? std::max<std::uint64_t>(*c, 1) : 1;
        } else if constexpr (std::is_same_v<T, NodeIndexScan>) {
          return 2;
        } else if constexpr (std::is_same_v<T, NodeRangeScan>) {
          return 3;
        } else if constexpr (std::is_same_v<T, PlanOp::Expand>) {
          return saturating_mul(estimate_rows(*n.input, read, labels), expand_fan_out(n, read, labels));
        } else if constexpr (std::is_same_v<T, PlanOp::Filter>) {
          return ceil_count(static_cast<double>(estimate_rows(*n.input, read, labels)) *
                            filter_factor(n, read, labels));
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          // Plain product of both sides, as for a cross join; the join keys do not reduce it.
          return saturating_mul(estimate_rows(*n.left, read, labels), estimate_rows(*n.right, read, labels));
        } else if constexpr (std::is_same_v<T, MultiwayJoin>) {
          return ceil_count(static_cast<double>(estimate_rows(*n.input, read, labels)) *
                            closing_factor(n, read, labels));
        } else if constexpr (std::is_same_v<T, GroupedDegree>) {
          return 1;
        } else if constexpr (requires { n.input; }) {
          // Any other operator with an `input` passes that estimate through unchanged, so a Limit
          // does not lower it.
          return estimate_rows(*n.input, read, labels);
        } else {
          return 1;  // SingleRow, NodeByIdSeek and the fused leaves
        }
      },
      plan.node);
}

PlanOp order_hash_join_inputs(PlanOp plan, const graph::ReadTxn* read, const LabelMap& labels) {
  if (const auto* p = plan.get_if<PlanOp::Project>(); p && p->is_barrier) return plan;
  rewrite_inputs<JoinOrderDescent>(
      plan, [&](PlanOp input) { return order_hash_join_inputs(std::move(input), read, labels); });
  // Puts the input with the larger estimate on the left: 50 against 4,000 is swapped, equal
  // estimates stay put. The strict comparison avoids needless exchanges. may_exchange comes first,
  // so a join that must keep its sides is not even estimated.
  if (auto* j = plan.get_if<PlanOp::HashJoin>();
      j && may_exchange(*j) && estimate_rows(*j->left, read, labels) < estimate_rows(*j->right, read, labels))
    std::swap(j->left, j->right);
  return plan;
}

}  // namespace kavrodb::plan::optimize
