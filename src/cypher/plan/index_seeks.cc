// Seeks in place of filtered label scans: by node id, by an indexed property
// equal to a value or within a range, and per input row in place of a join
// on a property or an id.
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/join_rewrites.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

// The operators index scan selection descends into, and those the
// correlated seeks descend into (the same and the seeks and intersections
// the later passes make). The fused leaves have no inputs.
using IndexScanDescent =
    OpSet<PlanOp::Unwind, PlanOp::Expand, PlanOp::Filter, PlanOp::Project, PlanOp::HashJoin,
          PlanOp::Aggregate, PlanOp::Sort, PlanOp::Limit, PlanOp::OptionalMatch, PlanOp::Distinct,
          PlanOp::WritePart, PlanOp::ProcedureCall, MultiwayJoin, PlanOp::Apply>;
using CorrelatedSeekDescent = OpUnion<IndexScanDescent, OpSet<CorrelatedIndexSeek, ExpandIntersect>>;

using syntax::Literal;
using K = FilterExpr::Kind;

bool is_bare(const Expr& e, std::string_view variable) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && p->key.empty() && p->variable == variable;
}

// id(variable), the lower-case call only.
bool is_id_call(const Expr& e, std::string_view variable) {
  const auto* f = e.get_if<Expr::FunctionCall>();
  return f && f->name == "id" && f->args.size() == 1 && is_bare(f->args[0], variable);
}

// A property of `variable` (non-empty name).
const Expr::Prop* property_of(const Expr& e, std::string_view variable) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && !p->key.empty() && p->variable == variable ? p : nullptr;
}

bool is_id_value(const Expr& e) { return e.is<Expr::Param>() || e.is<Literal>(); }

// A parameter, a scalar literal, or arithmetic of such values ($lo + 100):
// one value for the whole statement, evaluated once by the seek.
bool is_index_value(const Expr& e) {
  if (e.is<Expr::Param>()) return true;
  if (const auto* b = e.get_if<Expr::BinaryOp>()) {
    using syntax::BinOp;
    const bool arithmetic = b->op == BinOp::Add || b->op == BinOp::Sub || b->op == BinOp::Mul ||
                            b->op == BinOp::Div || b->op == BinOp::Mod || b->op == BinOp::Pow;
    return arithmetic && b->left && b->right && is_index_value(*b->left) && is_index_value(*b->right);
  }
  const auto* l = e.get_if<Literal>();
  if (!l) return false;
  const auto k = l->kind();
  return k == Literal::Kind::Str || k == Literal::Kind::Int || k == Literal::Kind::Float ||
         k == Literal::Kind::Bool;
}

// The comparison a predicate states: itself for the comparison forms, the
// comparison of a BinaryOp Eq/Lt/Gt/Le/Ge in the general form.
std::optional<FilterExpr> comparison_of(const FilterExpr& p) {
  if (p.is_comparison()) return p;
  if (p.kind != K::Expr) return std::nullopt;
  const auto* b = p.left.get_if<Expr::BinaryOp>();
  if (!b || !b->left || !b->right) return std::nullopt;
  return FilterExpr::from_bin_op(b->op, *b->left, *b->right);
}

bool is_range(K k) { return k == K::Lt || k == K::Gt || k == K::Le || k == K::Ge; }

// Which bound a range comparison gives, and whether it includes the value.
struct Bound {
  bool lower;
  bool inclusive;
};
Bound bound_of(K kind, bool property_on_left) {
  const bool inclusive = kind == K::Le || kind == K::Ge;
  const bool greater = kind == K::Gt || kind == K::Ge;
  return Bound{greater == property_on_left, inclusive};
}

std::optional<PlanOp> seek_for_scan(const FilterExpr& c, const PlanOp::LabelScan& scan,
                                    const graph::ReadTxn* read) {
  if (c.kind == K::Eq) {
    if (auto id = match_id_equality(c.left, c.right, scan.variable))
      return PlanOp(NodeByIdSeek{scan.variable, scan.label, std::move(*id)});
  }
  if (!scan.label || !read || !(c.kind == K::Eq || is_range(c.kind))) return std::nullopt;
  auto match = match_property_comparison(c.left, c.right, scan.variable);
  if (!match || !index_has_entries(read, *scan.label, match->first)) return std::nullopt;
  if (c.kind == K::Eq)
    return PlanOp(
        NodeIndexScan{scan.variable, *scan.label, std::move(match->first), std::move(match->second)});
  NodeRangeScan range{scan.variable, *scan.label, std::move(match->first), std::nullopt, true,
                      std::nullopt,  true};
  const Bound b = bound_of(c.kind, property_of(c.left, scan.variable) != nullptr);
  (b.lower ? range.lo : range.hi) = std::move(match->second);
  (b.lower ? range.lo_inclusive : range.hi_inclusive) = b.inclusive;
  return PlanOp(std::move(range));
}

bool completes_range(const FilterExpr& c, NodeRangeScan& range, const graph::ReadTxn* read) {
  if (!is_range(c.kind) || !read || !index_has_entries(read, range.label, range.property)) return false;
  auto match = match_range_bound(range.variable, range.property, c.left, c.right);
  if (!match) return false;
  const Bound b = bound_of(c.kind, match->second);
  std::optional<Expr>& side = b.lower ? range.lo : range.hi;
  if (side) return false;
  side = std::move(match->first);
  (b.lower ? range.lo_inclusive : range.hi_inclusive) = b.inclusive;
  return true;
}

PlanOp select_at_filter(PlanOp::Filter f, const graph::ReadTxn* read) {
  auto c = comparison_of(f.expression);
  if (c) {
    if (const auto* scan = f.input->get_if<PlanOp::LabelScan>()) {
      if (auto seek = seek_for_scan(*c, *scan, read)) return std::move(*seek);
    } else if (auto* range = f.input->get_if<NodeRangeScan>()) {
      if (completes_range(*c, *range, read)) return std::move(*f.input);
    }
  }
  return f;
}

// ---- Correlated seeks ----

struct SeekMatch {
  std::string variable;
  std::optional<std::string> label;
  std::optional<std::string> property;
  Expr key;
  bool scan_on_left;
  std::vector<FilterExpr> scan_filters;  // over the scan, outermost first
};

// The LabelScan of `variable` that `side` is, or (`through_filters`) that
// stands under `side`'s Filters, whose predicates are appended to `filters`.
const PlanOp::LabelScan* scan_of(const PlanOp& side, std::string_view variable, bool through_filters,
                                 std::vector<FilterExpr>& filters) {
  const PlanOp* op = &side;
  std::vector<FilterExpr> found;
  if (through_filters) {
    while (const auto* f = op->get_if<PlanOp::Filter>()) {
      found.push_back(f->expression);
      op = f->input.get();
    }
  }
  const auto* scan = op->get_if<PlanOp::LabelScan>();
  if (!scan || scan->variable != variable) return nullptr;
  filters = std::move(found);
  return scan;
}

std::optional<SeekMatch> match_correlated_seek(const Expr& x, const Expr& y, const PlanOp::HashJoin& join,
                                               const graph::ReadTxn* read, bool per_outer_row) {
  std::string variable;
  std::optional<std::string> property;
  if (const auto* p = x.get_if<Expr::Prop>(); p && !p->key.empty()) {
    variable = p->variable;
    property = p->key;
  } else if (const auto* f = x.get_if<Expr::FunctionCall>();
             f && f->args.size() == 1 && f->args[0].is<Expr::Prop>() &&
             is_id_call(x, f->args[0].as<Expr::Prop>().variable)) {
    variable = f->args[0].as<Expr::Prop>().variable;
  } else {
    return std::nullopt;
  }
  semantic::NameSet key_names;
  read::expr_free_variables(y, key_names);
  if (key_names.contains(variable)) return std::nullopt;
  std::vector<FilterExpr> scan_filters;
  const PlanOp::LabelScan* scan = scan_of(*join.left, variable, per_outer_row, scan_filters);
  const bool on_left = scan != nullptr;
  if (!scan) scan = scan_of(*join.right, variable, per_outer_row, scan_filters);
  if (!scan) return std::nullopt;
  semantic::NameSet input_names;
  read::plan_output_variables(on_left ? *join.right : *join.left, input_names);
  // A join that also matches on the variable itself is not a seek.
  if (input_names.contains(variable) || !names_within(key_names, input_names)) return std::nullopt;
  if (property && !scan->label) return std::nullopt;
  // Once per statement a join reads the label once: a seek per row pays only
  // where the index holds the pair. Per outer row the join would read the
  // label every time; the seek answers from the index whatever it holds.
  if (property && !per_outer_row && !index_has_entries(read, *scan->label, *property)) return std::nullopt;
  return SeekMatch{variable, scan->label, property, y, on_left, std::move(scan_filters)};
}

// The two sides of an equality predicate, in either form.
std::optional<std::pair<const Expr*, const Expr*>> equality_sides(const FilterExpr& f) {
  if (f.kind == K::Eq) return std::pair(&f.left, &f.right);
  const auto* op = f.kind == K::Expr ? f.left.get_if<Expr::BinaryOp>() : nullptr;
  if (op && op->op == syntax::BinOp::Eq && op->left && op->right)
    return std::pair(op->left.get(), op->right.get());
  return std::nullopt;
}

}  // namespace

std::optional<Expr> match_id_equality(const Expr& left, const Expr& right, std::string_view variable) {
  if (is_id_call(left, variable) && is_id_value(right)) return right;
  if (is_id_call(right, variable) && is_id_value(left)) return left;
  return std::nullopt;
}

std::optional<std::pair<std::string, Expr>> match_property_comparison(const Expr& left, const Expr& right,
                                                                      std::string_view variable) {
  if (const auto* p = property_of(left, variable); p && is_index_value(right))
    return std::pair(p->key, right);
  if (const auto* p = property_of(right, variable); p && is_index_value(left)) return std::pair(p->key, left);
  return std::nullopt;
}

std::optional<std::pair<Expr, bool>> match_range_bound(std::string_view variable, std::string_view property,
                                                       const Expr& left, const Expr& right) {
  const auto is_it = [&](const Expr& e) {
    const auto* p = property_of(e, variable);
    return p && p->key == property;
  };
  if (is_it(left) && is_index_value(right)) return std::pair(right, true);
  if (is_it(right) && is_index_value(left)) return std::pair(left, false);
  return std::nullopt;
}

PlanOp select_index_scans(PlanOp plan, const graph::ReadTxn* read) {
  rewrite_inputs<IndexScanDescent>(plan,
                                   [&](PlanOp input) { return select_index_scans(std::move(input), read); });
  if (auto* f = plan.get_if<PlanOp::Filter>()) return select_at_filter(std::move(*f), read);
  return plan;
}

PlanOp correlated_index_seeks(PlanOp plan, const graph::ReadTxn* read, bool per_outer_row) {
  rewrite_inputs<CorrelatedSeekDescent>(
      plan, [&](PlanOp input) { return correlated_index_seeks(std::move(input), read, per_outer_row); });
  auto* f = plan.get_if<PlanOp::Filter>();
  if (!f) return plan;
  // The join: right under the Filter, or per outer row under more Filters.
  PlanOp* below = f->input.get();
  if (per_outer_row) {
    while (auto* g = below->get_if<PlanOp::Filter>()) below = g->input.get();
  }
  auto* join = below->get_if<PlanOp::HashJoin>();
  if (!join || join->left->is<PlanOp::OptionalMatch>() || join->right->is<PlanOp::OptionalMatch>())
    return plan;
  const auto sides = equality_sides(f->expression);
  if (!sides) return plan;
  auto match = match_correlated_seek(*sides->first, *sides->second, *join, read, per_outer_row);
  if (!match) match = match_correlated_seek(*sides->second, *sides->first, *join, read, per_outer_row);
  if (!match) return plan;
  // The seek takes the join's place, under the scan's own filters; the
  // Filter whose equality it answers goes.
  Box<PlanOp> input = std::move(match->scan_on_left ? join->right : join->left);
  PlanOp seek = CorrelatedIndexSeek{std::move(input), std::move(match->variable), std::move(match->label),
                                    std::move(match->property), std::move(match->key)};
  *below = wrap_in_filters(std::move(seek), std::move(match->scan_filters));
  PlanOp rest = std::move(*f->input);
  return rest;
}

}  // namespace kavrodb::plan::optimize
