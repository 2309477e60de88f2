// Counts from the stored statistics and the fused triangle and path counts.
#include "cypher/plan/count_rewrites.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "cypher/eval/convert.h"
#include "cypher/plan/plan_inputs.h"
#include "cypher/plan/plan_walk.h"
#include "graph/read_txn.h"

namespace kavrodb::plan::optimize {
namespace {

using syntax::Literal;

// The single aggregation of an Aggregate with no grouping that holds exactly
// one count without DISTINCT; null otherwise.
const AggItem* count_item(const PlanOp::Aggregate& a) {
  if (!a.group_by.empty() || a.aggregations.size() != 1) return nullptr;
  const AggItem& item = a.aggregations.front();
  if (item.func.kind != syntax::AggFunc::Kind::Count || item.func.distinct) return nullptr;
  return &item;
}

const Expr::Prop* bare_variable(const Expr& e) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && p->key.empty() ? p : nullptr;
}

bool counts_star_or_variable(const AggItem& item) {
  return item.arg.is<Expr::CountStar>() || bare_variable(item.arg) != nullptr;
}

// The operators the counting rules look below for the Aggregate they match.
using CountDescent = OpSet<PlanOp::Filter, PlanOp::Project, PlanOp::Sort, PlanOp::Limit, PlanOp::Distinct>;
// A count answered from the statistics: no filter and no barrier projection
// may stand between it and the top.
using StatisticsDescent = OpSet<PlanOp::Project, PlanOp::Sort, PlanOp::Limit, PlanOp::Distinct>;

// Tries `rule` at `plan`; when it does not apply, rebuilds the operators of
// `Descends` (a barrier projection only `through_barriers`) around their
// rewritten input and leaves the rest alone.
template <class Descends, class Rule>
PlanOp rewrite_down(PlanOp plan, const Rule& rule, bool through_barriers = true) {
  // The descent ends at the first Aggregate, whether or not the rule fits; an aggregation below it
  // is not looked at.
  if (auto* a = plan.get_if<PlanOp::Aggregate>()) {
    if (auto replaced = rule(*a)) return std::move(*replaced);
    return plan;
  }
  if (const auto* p = plan.get_if<PlanOp::Project>(); p && p->is_barrier && !through_barriers) return plan;
  rewrite_inputs<Descends>(
      plan, [&](PlanOp input) { return rewrite_down<Descends>(std::move(input), rule, through_barriers); });
  return plan;
}

std::optional<CmpOp> cmp_of_filter(FilterExpr::Kind k) {
  switch (k) {
    case FilterExpr::Kind::Eq: return CmpOp::Eq;
    case FilterExpr::Kind::Lt: return CmpOp::Lt;
    case FilterExpr::Kind::Gt: return CmpOp::Gt;
    case FilterExpr::Kind::Le: return CmpOp::Le;
    case FilterExpr::Kind::Ge: return CmpOp::Ge;
    default: return std::nullopt;
  }
}

std::optional<CmpOp> cmp_of_bin_op(syntax::BinOp op) {
  switch (op) {
    case syntax::BinOp::Eq: return CmpOp::Eq;
    case syntax::BinOp::Lt: return CmpOp::Lt;
    case syntax::BinOp::Gt: return CmpOp::Gt;
    case syntax::BinOp::Le: return CmpOp::Le;
    case syntax::BinOp::Ge: return CmpOp::Ge;
    default: return std::nullopt;
  }
}

// Swaps the sides of a comparison, not its truth: 5 < x is x > 5, so Lt becomes Gt and not Ge.
// Equality is its own mirror.
CmpOp mirrored(CmpOp c) {
  switch (c) {
    case CmpOp::Lt: return CmpOp::Gt;
    case CmpOp::Le: return CmpOp::Ge;
    case CmpOp::Gt: return CmpOp::Lt;
    case CmpOp::Ge: return CmpOp::Le;
    case CmpOp::Eq: break;
  }
  return CmpOp::Eq;
}

const Expr::Prop* property_access(const Expr& e) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && !p->key.empty() ? p : nullptr;
}

// Numbers compare every way; strings and booleans only for equality; null
// and lists never.
bool literal_fits(const Expr& e, CmpOp cmp) {
  const Literal* l = e.get_if<Literal>();
  if (!l) return false;
  switch (l->kind()) {
    case Literal::Kind::Int:
    case Literal::Kind::Float: return true;
    case Literal::Kind::Str:
    case Literal::Kind::Bool: return cmp == CmpOp::Eq;
    default: return false;
  }
}

// Brings a comparison into the form property, operator, literal. With 5 < n.age the property is on
// the right, so Lt is mirrored and the fact reads n.age Gt 5. When the left side is a property
// only the right side is tried as the literal, so comparing two properties gives no fact.
std::optional<FilterFact> comparison_fact(CmpOp cmp, const Expr& left, const Expr& right) {
  if (const auto* p = property_access(left)) {
    if (!literal_fits(right, cmp)) return std::nullopt;
    return ComparisonFact{p->variable, p->key, cmp, right};
  }
  if (const auto* p = property_access(right)) {
    const CmpOp m = mirrored(cmp);
    if (!literal_fits(left, m)) return std::nullopt;
    return ComparisonFact{p->variable, p->key, m, left};
  }
  return std::nullopt;
}

std::optional<FilterFact> fact_of(const FilterExpr& f) {
  if (f.kind == FilterExpr::Kind::HasLabel) return LabelFact{f.variable, f.label};
  if (auto cmp = cmp_of_filter(f.kind)) return comparison_fact(*cmp, f.left, f.right);
  // A comparison can also arrive wrapped in a general expression filter, so its two operands are
  // unpacked and treated the same way.
  if (f.kind == FilterExpr::Kind::Expr) {
    const auto* b = f.left.get_if<Expr::BinaryOp>();
    if (!b || !b->left || !b->right) return std::nullopt;
    if (auto cmp = cmp_of_bin_op(b->op)) return comparison_fact(*cmp, *b->left, *b->right);
  }
  return std::nullopt;
}

const PlanOp::LabelScan* label_scan_of(const PlanOp* op, std::string_view variable) {
  const auto* s = op ? op->get_if<PlanOp::LabelScan>() : nullptr;
  return s && s->variable == variable ? s : nullptr;
}

bool names_are(const std::vector<std::string>& names, std::initializer_list<std::string_view> expected) {
  return names.size() == expected.size() && std::equal(names.begin(), names.end(), expected.begin());
}

// ---- Count from statistics ----

// The number of relationships of any of the type text's alternatives.
std::optional<std::uint64_t> alternatives_edge_count(const graph::ReadTxn& read, std::string_view type) {
  // Sums over the alternatives: for A|B with 30 and 12 relationships the result is 42. One failed
  // lookup voids the whole sum, since a partial total would be a wrong count.
  std::uint64_t total = 0;
  for (std::string_view name : eval::type_alternatives(type)) {
    auto n = type_edge_count(read, name);
    if (!n) return std::nullopt;
    total += *n;
  }
  return total;
}

bool has_alternatives(const std::optional<std::string>& type) {
  return type && type->find('|') != std::string::npos;
}

// Replaces a count over a bare labelled scan, or over one directed hop from an unlabelled scan,
// with a constant row. The start must be unlabelled because the stored number covers all
// relationships of a type, whatever nodes they join. Either direction will do, since each
// relationship is then met once, from one of its ends.
std::optional<PlanOp> statistics_rule(const PlanOp::Aggregate& a, const graph::ReadTxn& read) {
  const AggItem* item = count_item(a);
  if (!item || !counts_star_or_variable(*item)) return std::nullopt;
  std::optional<std::uint64_t> count;
  if (const auto* scan = a.input->get_if<PlanOp::LabelScan>()) {
    if (!scan->label) return std::nullopt;
    count = label_node_count(read, *scan->label);
  } else if (const auto* e = a.input->get_if<PlanOp::Expand>()) {
    if (!e->rel_type || e->is_undirected || e->min_hops != 1 || e->max_hops != 1) return std::nullopt;
    const auto* scan = e->input->get_if<PlanOp::LabelScan>();
    // A hop back to its own start counts self-loops only.
    if (!scan || scan->label || e->dst_var == scan->variable) return std::nullopt;
    count = alternatives_edge_count(read, *e->rel_type);
  } else {
    return std::nullopt;
  }
  // A count that is unknown or zero leaves the plan as it is, and the rows are counted instead.
  if (!count || *count == 0) return std::nullopt;
  // One empty row feeds a projection of the number under the aggregation's output name, so
  // operators above still find the same column.
  PlanOp::Project p;
  p.input = Box<PlanOp>(PlanOp(PlanOp::SingleRow{}));
  p.items.push_back(ProjectItem{Expr(Literal::integer(static_cast<std::int64_t>(*count))), item->output});
  p.is_barrier = false;
  return PlanOp(std::move(p));
}

// ---- Triangle count ----

const PlanOp::Filter* label_filter_on(const PlanOp& op, std::string_view variable, bool& mismatch) {
  // Null with `mismatch` unset means that no filter stands here. On a mismatch the filter is still
  // returned, so callers must test the flag before they use the pointer.
  const auto* f = op.get_if<PlanOp::Filter>();
  if (!f) return nullptr;
  if (f->expression.kind != FilterExpr::Kind::HasLabel || f->expression.variable != variable) mismatch = true;
  return f;
}

// Matches a directed cycle a->b->c->a from the top down: the closing join, an optional label
// filter on c, the hop b->c, an optional label filter on b, the hop a->b and the label scan of a.
// Any other operator in between keeps the general plan.
std::optional<PlanOp> triangle_rule(const PlanOp::Aggregate& a) {
  const AggItem* item = count_item(a);
  if (!item) return std::nullopt;
  const auto* m = a.input->get_if<MultiwayJoin>();
  if (!m || m->closing_is_incoming || m->closing_is_undirected) return std::nullopt;

  bool mismatch = false;
  const PlanOp* below = m->input.get();
  const PlanOp::Filter* upper = label_filter_on(*below, m->closing_src_var, mismatch);
  if (mismatch) return std::nullopt;
  if (upper) below = upper->input.get();
  const PlanOp::Expand* e2 = single_hop_out(*below);
  if (!e2) return std::nullopt;
  below = e2->input.get();
  const PlanOp::Filter* lower = label_filter_on(*below, e2->src_var, mismatch);
  if (mismatch) return std::nullopt;
  if (lower) below = lower->input.get();
  const PlanOp::Expand* e1 = single_hop_out(*below);
  if (!e1) return std::nullopt;
  const PlanOp::LabelScan* scan = label_scan_of(e1->input.get(), e1->src_var);
  if (!scan) return std::nullopt;

  const std::string& va = scan->variable;
  const std::string& vb = e1->dst_var;
  const std::string& vc = e2->dst_var;
  // The shapes alone do not prove a cycle: the second hop must start where the first ended, and
  // the closing relationship must run from c back to a.
  if (e2->src_var != vb || m->closing_src_var != vc || m->closing_dst_var != va) return std::nullopt;
  // A repeated variable would demand that two corners are the same node, a condition the fused
  // leaf has no field for.
  if (va == vb || vb == vc || va == vc) return std::nullopt;
  // The uniqueness lists must be exactly these, in this order: the second hop differs from the
  // first, the closing one from both. More or fewer names would state a different count.
  if (!e1->unique_rels.empty() || !names_are(e2->unique_rels, {e1->rel_var}) ||
      !names_are(m->closing_unique_rels, {e1->rel_var, e2->rel_var}))
    return std::nullopt;
  if (!counts_pattern_rows(*item, {va, vb, vc, e1->rel_var, e2->rel_var, m->closing_rel_var}))
    return std::nullopt;
  // The leaf looks each type up by one name: alternatives stay on the rows.
  if (has_alternatives(e1->rel_type) || has_alternatives(e2->rel_type) ||
      has_alternatives(m->closing_rel_type))
    return std::nullopt;

  // Types are listed in walking order a->b, b->c, c->a and labels in the order a, b, c; an absent
  // filter leaves its label empty.
  TriangleCount t;
  t.rel_types = {e1->rel_type, e2->rel_type, m->closing_rel_type};
  t.labels = {scan->label, lower ? std::optional<std::string>(lower->expression.label) : std::nullopt,
              upper ? std::optional<std::string>(upper->expression.label) : std::nullopt};
  t.output = item->output;
  return PlanOp(std::move(t));
}

// ---- Path count ----

using VertexFilter = std::pair<std::optional<std::string>, std::vector<VertexPred>>;

// The label and predicates the leaf that starts a path states for
// `variable`: a label scan, or the index or range scan that replaced a label
// scan and its first filter.
std::optional<VertexFilter> start_vertex(const PlanOp* op, std::string_view variable) {
  if (const auto* s = label_scan_of(op, variable)) return VertexFilter{s->label, {}};
  if (const auto* s = op->get_if<PlanOp::NodeIndexScan>(); s && s->variable == variable)
    return VertexFilter{s->label, {VertexPred{s->property, CmpOp::Eq, s->value}}};
  if (const auto* s = op->get_if<PlanOp::NodeRangeScan>(); s && s->variable == variable) {
    VertexFilter out{s->label, {}};
    // An open end adds no predicate: a scan with only an inclusive lower bound of 5 gives the
    // single predicate Ge 5.
    if (s->lo) out.second.push_back(VertexPred{s->property, s->lo_inclusive ? CmpOp::Ge : CmpOp::Gt, *s->lo});
    if (s->hi) out.second.push_back(VertexPred{s->property, s->hi_inclusive ? CmpOp::Le : CmpOp::Lt, *s->hi});
    return out;
  }
  return std::nullopt;
}

// The start vertex's filter: its leaf's label merged with the one its
// filters state, the leaf's predicates first.
bool merge_start(VertexFilter leaf, VertexFilter& start) {
  // Conflicting labels fail before `start` is touched. Otherwise the leaf's predicates are placed
  // in front of those from the filters, so both sets still hold.
  auto merged = merge_labels(leaf.first, start.first);
  if (!merged) return false;
  start.first = std::move(*merged);
  for (auto& p : start.second) leaf.second.push_back(std::move(p));
  start.second = std::move(leaf.second);
  return true;
}

// ---- Grouped degree ----

// The count's argument: count(*), count(a) or count(a.p) (then `prop` = p).
bool counts_neighbours(const AggItem& item, std::string_view counted, std::optional<std::string>& prop) {
  if (item.arg.is<Expr::CountStar>()) return true;
  const auto* p = item.arg.get_if<Expr::Prop>();
  if (!p || p->variable != counted) return false;
  // count(a.p) skips rows where p is null, so the property is kept for the leaf to test. The other
  // two forms leave `prop` unset.
  if (!p->key.empty()) prop = p->key;
  return true;
}

// Matches counts of neighbours per group, such as MATCH (a)-[:R]->(b) RETURN b.name, count(a).
// Here b is the grouped end and a the counted one, whichever way the relationship points.
std::optional<PlanOp> grouped_degree_rule(const PlanOp::Aggregate& a) {
  if (a.group_by.empty() || a.aggregations.size() != 1) return std::nullopt;
  const AggItem& item = a.aggregations.front();
  if (item.func.kind != syntax::AggFunc::Kind::Count || item.func.distinct) return std::nullopt;

  // Filters above the hop may speak only of b and those below it only of a; vertex_filter_for
  // gives nothing for a fact about another variable, and the rule then does not apply.
  auto [f0, r0] = peel_filter_facts(*a.input);
  const auto* e = r0->get_if<PlanOp::Expand>();
  if (!e || e->is_undirected || e->min_hops != 1 || e->max_hops != 1 || e->needs_path || e->is_var_length ||
      !e->unique_rels.empty() || e->src_var == e->dst_var)
    return std::nullopt;
  // The leaf looks the type up by one name: alternatives stay on the rows.
  if (has_alternatives(e->rel_type)) return std::nullopt;
  const std::string& va = e->src_var;
  const std::string& vb = e->dst_var;

  auto [f1, r1] = peel_filter_facts(*e->input);
  std::optional<std::string> scan_label;
  // An index or range scan carries a condition that its label alone does not, so the scan is
  // copied into the result. It stays empty for a plain label scan.
  Box<PlanOp> counted_leaf;
  if (const auto* s = r1->get_if<PlanOp::LabelScan>(); s && s->variable == va) {
    scan_label = s->label;
  } else if (const auto* s = r1->get_if<NodeIndexScan>(); s && s->variable == va) {
    scan_label = s->label;
    counted_leaf = Box<PlanOp>(PlanOp(*s));
  } else if (const auto* s = r1->get_if<NodeRangeScan>(); s && s->variable == va) {
    scan_label = s->label;
    counted_leaf = Box<PlanOp>(PlanOp(*s));
  } else {
    return std::nullopt;
  }

  // Grouping keys must be properties of b. Grouping by b itself, or by anything of a, is left to
  // the general plan.
  for (const auto& g : a.group_by) {
    const auto* p = g.expr.get_if<Expr::Prop>();
    if (!p || p->variable != vb || p->key.empty()) return std::nullopt;
  }
  std::optional<std::string> nonnull;
  if (!counts_neighbours(item, va, nonnull)) return std::nullopt;

  auto fb = vertex_filter_for(f0, vb);
  auto fa = vertex_filter_for(f1, va);
  // The grouped end has room for a label only, so a property condition on b rules the rewrite out.
  if (!fa || !fb || !fb->second.empty()) return std::nullopt;
  auto counted_label = merge_labels(scan_label, fa->first);
  // Two different labels for a give no merged label, and property filters on a are accepted only
  // when a label is known for it.
  if (!counted_label || (!fa->second.empty() && !*counted_label)) return std::nullopt;

  GroupedDegree out;
  out.rel_type = e->rel_type;
  // The hop is walked from a to b. When it follows the stored direction b is the target; when it
  // is incoming b is the source.
  out.group_is_dst = !e->is_incoming;
  out.group_label = fb->first;
  out.counted_label = std::move(*counted_label);
  out.counted_nonnull_prop = std::move(nonnull);
  out.counted_filters = std::move(fa->second);
  out.counted_leaf = std::move(counted_leaf);
  out.group_var = vb;
  out.group_by = a.group_by;
  out.output = item.output;
  return PlanOp(std::move(out));
}

}  // namespace

// ---- Stored counts ----

std::optional<std::uint64_t> label_node_count(const graph::ReadTxn& read, std::string_view label) {
  using Count = std::optional<std::uint64_t>;
  // The closure owns a copy of the label, so it does not depend on the caller's string view. A
  // failed read gives no value, which stays distinct from a count of 0.
  return noted_read(read, [label = std::string(label)](const graph::ReadTxn& r) -> Count {
    auto n = r.label_node_count(label);
    if (!n) return std::nullopt;
    return *n;
  });
}

std::optional<std::uint64_t> type_edge_count(const graph::ReadTxn& read, std::string_view type) {
  using Count = std::optional<std::uint64_t>;
  return noted_read(read, [type = std::string(type)](const graph::ReadTxn& r) -> Count {
    auto n = r.type_edge_count(type);
    if (!n) return std::nullopt;
    return *n;
  });
}

// ---- Passes ----

PlanOp count_from_statistics(PlanOp plan, const graph::ReadTxn* read) {
  // Without a read transaction there are no statistics to consult, so the plan stays as it is.
  if (!read) return plan;
  return rewrite_down<StatisticsDescent>(
      std::move(plan), [&](const PlanOp::Aggregate& a) { return statistics_rule(a, *read); }, false);
}

PlanOp fuse_triangle_count(PlanOp plan) {
  return rewrite_down<CountDescent>(std::move(plan), triangle_rule);
}

PlanOp fuse_path_count(PlanOp plan) {
  return rewrite_down<CountDescent>(std::move(plan), path_count_of);
}

PlanOp fuse_grouped_degree(PlanOp plan) {
  return rewrite_down<CountDescent>(std::move(plan), grouped_degree_rule);
}

PlanOp grouped_degree_window(PlanOp plan) {
  // Inputs are handled first, then a Limit over Sort over Project over GroupedDegree is looked for
  // here. The leaf must already exist, so this pass has an effect only after fuse_grouped_degree.
  rewrite_inputs<CountDescent>(plan, grouped_degree_window);
  auto* limit = plan.get_if<PlanOp::Limit>();
  if (!limit) return plan;
  auto* sort = limit->input->get_if<PlanOp::Sort>();
  auto* project = sort ? sort->input->get_if<PlanOp::Project>() : nullptr;
  auto* degree = project ? project->input->get_if<GroupedDegree>() : nullptr;
  if (!degree) return plan;
  // The leaf is told how many groups matter: with SKIP 10 LIMIT 5 the window is 15, as the skipped
  // rows must still be produced. The addition saturates, so a huge limit cannot wrap to a small
  // window. Sort and Limit stay in place.
  if (auto descending = sort_direction_of(sort->items, project->items, degree->output))
    degree->count_window = CountWindow{saturating_add(limit->skip, limit->count), *descending};
  return plan;
}

// True means descending and false ascending; no value means that the first sort key is not
// `variable`. Only that first key is examined, and it must be a bare name.
std::optional<bool> sort_direction_of(std::span<const syntax::SortItem> order_by,
                                      std::span<const ProjectItem> projection, std::string_view variable) {
  if (order_by.empty()) return std::nullopt;
  const auto* first = order_by[0].expr.get_if<Expr::Prop>();
  if (!first || !first->key.empty()) return std::nullopt;
  // One computed item in the projection is enough to give up; only variables and property accesses
  // are accepted.
  for (const auto& item : projection) {
    if (!item.expr.is<Expr::Prop>()) return std::nullopt;
  }
  const bool descending = !order_by[0].ascending;
  if (first->variable == variable) return descending;
  // The sort key may be an alias: with `cnt AS c` in the projection, ORDER BY c still sorts by
  // cnt.
  for (const auto& item : projection) {
    const auto& p = item.expr.as<Expr::Prop>();
    if (item.name && *item.name == first->variable && p.key.empty() && p.variable == variable)
      return descending;
  }
  return std::nullopt;
}

// Matches a count over a path of one or two outgoing hops. `t` is the last hop and `m` the one
// below it; when `m` is null the operator under `t` has to be the leaf that starts the path.
std::optional<PlanOp> path_count_of(const PlanOp::Aggregate& a) {
  const PlanOp::Aggregate* agg = &a;
  const AggItem* item = count_item(*agg);
  if (!item) return std::nullopt;

  auto [f0, r0] = peel_filter_facts(*agg->input);
  const PlanOp::Expand* t = single_hop_out(*r0);
  if (!t || has_alternatives(t->rel_type)) return std::nullopt;
  auto [f1, r1] = peel_filter_facts(*t->input);
  const PlanOp::Expand* m = single_hop_out(*r1);
  // The leaf looks a type up by its one name: alternatives stay on the rows.
  if (m && has_alternatives(m->rel_type)) return std::nullopt;

  PathCount out;
  std::vector<VertexFilter> vertices;
  if (m) {
    auto [f2, r2] = peel_filter_facts(*m->input);
    const std::string& va = m->src_var;
    const std::string& vb = m->dst_var;
    const std::string& vc = t->dst_var;
    auto start = start_vertex(r2, va);
    if (!start || t->src_var != vb) return std::nullopt;
    if (va == vb || vb == vc || va == vc) return std::nullopt;
    // The second hop must exclude exactly the first hop's relationship. In the one-hop form there
    // is nothing to exclude, so its list has to be empty.
    if (!m->unique_rels.empty() || !names_are(t->unique_rels, {m->rel_var})) return std::nullopt;
    if (!counts_pattern_rows(*item, {va, vb, vc, m->rel_var, t->rel_var})) return std::nullopt;
    auto fa = vertex_filter_for(f2, va);
    // Each vertex takes its filters from the place right above where it is bound: a above the
    // leaf, b above the first hop, c above the second. A filter placed elsewhere ends the match.
    auto fb = vertex_filter_for(f1, vb);
    auto fc = vertex_filter_for(f0, vc);
    if (!fa || !fb || !fc) return std::nullopt;
    // The leaf's own label and bounds are added to a's filters here; without this the conditions
    // of an index or range scan would be lost in the rewrite.
    if (!merge_start(std::move(*start), *fa)) return std::nullopt;
    vertices = {std::move(*fa), std::move(*fb), std::move(*fc)};
    out.rel_types = {m->rel_type, t->rel_type};
  } else {
    const std::string& va = t->src_var;
    const std::string& vb = t->dst_var;
    auto start = start_vertex(r1, va);
    if (!start || va == vb || !t->unique_rels.empty()) return std::nullopt;
    if (!counts_pattern_rows(*item, {va, vb, t->rel_var})) return std::nullopt;
    auto fa = vertex_filter_for(f1, va);
    auto fb = vertex_filter_for(f0, vb);
    if (!fa || !fb) return std::nullopt;
    if (!merge_start(std::move(*start), *fa)) return std::nullopt;
    vertices = {std::move(*fa), std::move(*fb)};
    out.rel_types = {t->rel_type};
  }
  // Labels and predicates are stored in path order, one entry per vertex, so relationship type i
  // joins vertices i and i + 1. Predicates on a vertex without a label end the match.
  for (auto& [label, preds] : vertices) {
    if (!preds.empty() && !label) return std::nullopt;
    out.labels.push_back(std::move(label));
    out.vertex_filters.push_back(std::move(preds));
  }
  out.output = item->output;
  return PlanOp(std::move(out));
}

// ---- Matching helpers ----

std::pair<std::vector<FilterFact>, const PlanOp*> peel_filter_facts(const PlanOp& plan) {
  // Collects facts from the top filter down and stops at the first filter that has none. The
  // returned operator is then that filter, so callers that expect a hop or a scan there fail to
  // match instead of losing the condition. It points into `plan`, which must outlive it.
  std::vector<FilterFact> facts;
  const PlanOp* op = &plan;
  while (const auto* f = op->get_if<PlanOp::Filter>()) {
    auto fact = fact_of(f->expression);
    if (!fact) break;
    facts.push_back(std::move(*fact));
    op = f->input.get();
  }
  return {std::move(facts), op};
}

std::optional<std::pair<std::optional<std::string>, std::vector<VertexPred>>> vertex_filter_for(
    const std::vector<FilterFact>& facts, std::string_view variable) {
  // No facts at all is a success with no label and no predicates. A fact about another variable,
  // or a second label that differs from the first, gives no result; the same label stated twice
  // counts once.
  std::optional<std::string> label;
  std::vector<VertexPred> preds;
  for (const FilterFact& fact : facts) {
    if (const auto* l = std::get_if<LabelFact>(&fact)) {
      if (l->variable != variable) return std::nullopt;
      if (!label) label = std::string(l->label);
      else if (*label != l->label) return std::nullopt;
    } else {
      const auto& c = std::get<ComparisonFact>(fact);
      if (c.variable != variable) return std::nullopt;
      preds.push_back(VertexPred{c.property, c.cmp, c.value});
    }
  }
  return std::pair(std::move(label), std::move(preds));
}

std::optional<std::optional<std::string>> merge_labels(const std::optional<std::string>& first,
                                                       const std::optional<std::string>& second) {
  // The outer optional tells whether the labels agree, the inner one whether there is a label.
  // None and P give P, none and none give a present but empty label, and P with Q gives no result.
  if (!first) return std::optional<std::optional<std::string>>(second);
  if (!second || *first == *second) return std::optional<std::optional<std::string>>(first);
  return std::nullopt;
}

const PlanOp::Expand* single_hop_out(const PlanOp& plan) {
  const auto* e = plan.get_if<PlanOp::Expand>();
  // Variable-length hops and hops whose path is needed are refused too, since the fused counts
  // yield a number and no path.
  if (!e || e->is_incoming || e->is_undirected || e->min_hops != 1 || e->max_hops != 1 || e->needs_path ||
      e->is_var_length)
    return nullptr;
  return e;
}

bool counts_pattern_rows(const AggItem& item, const std::vector<std::string_view>& variables) {
  if (item.arg.is<Expr::CountStar>()) return true;
  // A variable bound by the pattern is not null in any matched row, so count(v) equals count(*).
  // Another name has no such guarantee and is refused.
  const Expr::Prop* v = bare_variable(item.arg);
  return v && std::find(variables.begin(), variables.end(), v->variable) != variables.end();
}

}  // namespace kavrodb::plan::optimize
