// The optimiser driver and filter extraction.
#include "cypher/plan/optimize.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/count_rewrites.h"
#include "cypher/plan/join_rewrites.h"
#include "cypher/plan/pattern_count_rewrite.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/reachability_rewrite.h"
#include "cypher/plan/variables.h"
#include "cypher/plan/vector_rewrite.h"

namespace kavrodb::plan::optimize {
namespace {

using syntax::Expr;
using syntax::Literal;

using Extracted = std::pair<PlanOp, std::vector<Conjunct>>;

// The operators extraction walks through, their input's conjuncts passing
// up; below those that bind names anew (non-barrier projections too) each
// conjunct counts one scope deeper. A Filter disappears; Limit, projections,
// joins, write parts and Apply have rules of their own; optional matches,
// procedure calls and leaves end the walk.
using ExtractBelow = OpSet<PlanOp::Expand, PlanOp::Sort, PlanOp::Distinct, MultiwayJoin>;
using ExtractBelowRenaming = OpSet<PlanOp::Unwind, PlanOp::Aggregate>;

// Runs extraction on the input box of a one-input operator, putting the
// extracted input back; returns the input's conjuncts.
std::vector<Conjunct> extract_input(Box<PlanOp>& input, const graph::ReadTxn* read,
                                    const Options& options) {
  auto [op, list] = extract_filters(std::move(*input), read, options);
  input = Box<PlanOp>(std::move(op));
  return std::move(list);
}

void optimize_input(Box<PlanOp>& input, const graph::ReadTxn* read, const Options& options) {
  input = Box<PlanOp>(optimize(std::move(*input), read, options));
}

const Literal* literal_of(const Expr& e) {
  return e.get_if<Literal>();
}

bool literals_differ_for_ne(const Literal& a, const Literal& b) {
  using K = Literal::Kind;
  const K ka = a.kind(), kb = b.kind();
  if (ka == K::Str && kb == K::Str) return std::get<std::string>(a.value) != std::get<std::string>(b.value);
  if (ka == K::Int && kb == K::Int) return std::get<std::int64_t>(a.value) != std::get<std::int64_t>(b.value);
  if (ka == K::Bool && kb == K::Bool) return std::get<bool>(a.value) != std::get<bool>(b.value);
  if (ka == K::Float && kb == K::Float) return !(std::get<double>(a.value) == std::get<double>(b.value));
  if (ka == K::Int && kb == K::Float)
    return !(static_cast<double>(std::get<std::int64_t>(a.value)) == std::get<double>(b.value));
  if (ka == K::Float && kb == K::Int)
    return !(std::get<double>(a.value) == static_cast<double>(std::get<std::int64_t>(b.value)));
  return false;
}

}  // namespace

Extracted extract_filters(PlanOp plan, const graph::ReadTxn* read, const Options& options) {
  std::vector<Conjunct> list;
  // A Filter disappears: its predicate follows its input's conjuncts.
  if (auto* f = plan.get_if<PlanOp::Filter>()) {
    FilterExpr predicate = std::move(f->expression);
    auto [input, below] = extract_filters(std::move(*f->input), read, options);
    below.push_back(Conjunct{std::move(predicate), 0});
    return {std::move(input), std::move(below)};
  }
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          list = extract_input(n.input, read, options);
          for (auto& c : list) ++c.limit_depth;
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          if (n.is_barrier) {
            optimize_input(n.input, read, options);
          } else {
            list = extract_input(n.input, read, options);
            for (auto& c : list) ++c.scope_depth;
          }
        } else if constexpr (ExtractBelowRenaming::contains<T>) {
          list = extract_input(n.input, read, options);
          for (auto& c : list) ++c.scope_depth;
        } else if constexpr (ExtractBelow::contains<T>) {
          list = extract_input(n.input, read, options);
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          list = extract_input(n.left, read, options);
          auto right = extract_input(n.right, read, options);
          std::move(right.begin(), right.end(), std::back_inserter(list));
        } else if constexpr (std::is_same_v<T, PlanOp::WritePart>) {
          optimize_input(n.input, read, options);
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          // The inner plan runs per input row with names of its own scope:
          // it is optimised on its own (an optional match's pattern below
          // its null row included).
          list = extract_input(n.input, read, options);
          PlanOp* inner = n.inner.get();
          if (auto* opt = n.inner->template get_if<PlanOp::OptionalMatch>()) inner = opt->input.get();
          Options per_row = options;
          per_row.per_outer_row = true;
          *inner = optimize(std::move(*inner), read, per_row);
        }
        // OptionalMatch and ProcedureCall keep their inputs untouched; scans,
        // seeks and the operators of later passes have nothing to extract.
      },
      plan.node);
  return {std::move(plan), std::move(list)};
}

void split_conjuncts(FilterExpr predicate, std::vector<FilterExpr>& out) {
  // Explicit work list (right operands pushed first) so that long AND chains
  // need no deep recursion; the output order is left to right.
  std::vector<FilterExpr> work;
  work.push_back(std::move(predicate));
  while (!work.empty()) {
    FilterExpr f = std::move(work.back());
    work.pop_back();
    // A label test n:A:B:C stays whole: it reads the node's labels once.
    if (f.kind == FilterExpr::Kind::Expr && !syntax::label_test(f.left)) {
      if (auto* b = f.left.get_if<Expr::BinaryOp>();
          b && b->op == syntax::BinOp::And && b->left && b->right) {
        Expr left = std::move(*b->left);
        Expr right = std::move(*b->right);
        work.push_back(FilterExpr::expr(std::move(right)));
        work.push_back(FilterExpr::expr(std::move(left)));
        continue;
      }
    }
    out.push_back(std::move(f));
  }
}

bool is_not_always_true(const Conjunct& conjunct) {
  const FilterExpr& p = conjunct.predicate;
  using K = FilterExpr::Kind;
  if (p.kind == K::Expr) {
    const Literal* l = literal_of(p.left);
    return !(l && l->kind() == Literal::Kind::Bool && std::get<bool>(l->value));
  }
  if (p.kind != K::Eq && p.kind != K::Ne) return true;
  const Literal* a = literal_of(p.left);
  const Literal* b = literal_of(p.right);
  if (!a || !b) return true;
  if (p.kind == K::Eq) {
    const bool null = a->kind() == Literal::Kind::Null || b->kind() == Literal::Kind::Null;
    return null || !(*a == *b);
  }
  return !literals_differ_for_ne(*a, *b);
}

namespace {

// The operators that no pass rewrites. The passes act on scans,
// expansions, joins, filters and optional matches, and a write clause is not
// looked into, so a tree of these alone comes out of them as it went in.
// Each has one input or none.
using RowOperators =
    OpSet<PlanOp::SingleRow, PlanOp::Unwind, PlanOp::Project, PlanOp::Aggregate, PlanOp::Sort,
          PlanOp::Distinct, PlanOp::Limit, PlanOp::WritePart, PlanOp::ProcedureCall>;

bool only_row_operators(const PlanOp& plan) {
  bool only = op_in<RowOperators>(plan);
  if (only) for_each_input(plan, [&](const PlanOp& input) { only = only && only_row_operators(input); });
  return only;
}

// The passes that make fused operators (only with the row-pipeline switch
// off), in order.
PlanOp fused_passes(PlanOp tree, const graph::ReadTxn* read, const Options& options);

}  // namespace

std::string_view pass_name(Pass pass) {
  static constexpr std::array<std::string_view, kPassCount> kNames = {
      "order_hash_join_inputs", "choose_expand_direction", "vector_top_k",           "select_index_scans",
      "correlated_index_seeks", "hash_join_to_expand",     "form_multiway_joins",    "count_from_statistics",
      "fuse_triangle_count",    "fuse_path_count",         "fuse_grouped_degree",    "grouped_degree_window",
      "pattern_count_rewrite",  "expand_intersect",        "distinct_end_expansions"};
  return kNames[static_cast<std::size_t>(pass)];
}

PlanOp optimize(PlanOp plan, const graph::ReadTxn* read, const Options& options) {
  if (only_row_operators(plan)) return plan;
  return run_passes(std::move(plan), read, options);
}

PlanOp run_passes(PlanOp plan, const graph::ReadTxn* read, const Options& options) {
  const auto runs = [&](Pass pass) { return !options.skipped.contains(pass); };
  // 1. The labels the plan states for its variables.
  LabelMap labels;
  collect_variable_labels(plan, labels);

  // 2. Filter extraction, splitting, and dropping always-true conjuncts.
  auto [tree, extracted] = extract_filters(std::move(plan), read, options);
  std::vector<Conjunct> conjuncts;
  for (auto& c : extracted) {
    std::vector<FilterExpr> parts;
    split_conjuncts(std::move(c.predicate), parts);
    for (auto& part : parts) conjuncts.push_back(Conjunct{std::move(part), c.limit_depth, c.scope_depth});
  }
  std::erase_if(conjuncts, [](const Conjunct& c) { return !is_not_always_true(c); });

  // 3. Join ordering.
  if (runs(Pass::JoinOrder)) tree = order_hash_join_inputs(std::move(tree), read, labels);
  // 4. Expansion direction, editing the conjuncts.
  if (runs(Pass::ExpandDirection)) tree = choose_expand_direction(std::move(tree), conjuncts, read, 0);

  // 5. Filter placement; what finds no place wraps the whole tree, first
  //    leftover innermost.
  tree = push_down_filters(std::move(tree), conjuncts);
  for (auto& c : conjuncts) tree = PlanOp::Filter{Box<PlanOp>(std::move(tree)), std::move(c.predicate)};

  // Passes 6 to 10 always run, in this order.
  if (runs(Pass::VectorTopK)) tree = vector_top_k(std::move(tree));
  if (runs(Pass::IndexScans)) tree = select_index_scans(std::move(tree), read);
  if (runs(Pass::CorrelatedSeeks))
    tree = correlated_index_seeks(std::move(tree), read, options.per_outer_row);
  if (runs(Pass::JoinToExpand)) tree = hash_join_to_expand(std::move(tree));
  if (runs(Pass::MultiwayJoins)) tree = form_multiway_joins(std::move(tree));
  if (!options.row_pipeline_only) tree = fused_passes(std::move(tree), read, options);
  // Last, so that no other pass meets an expansion it has marked.
  if (runs(Pass::DistinctEnds)) tree = distinct_end_expansions(std::move(tree));
  return tree;
}

namespace {

PlanOp fused_passes(PlanOp tree, const graph::ReadTxn* read, const Options& options) {
  const auto runs = [&](Pass pass) { return !options.skipped.contains(pass); };
  // Passes 11 to 18 run only with the row-pipeline switch off.
  if (runs(Pass::CountFromStatistics)) tree = count_from_statistics(std::move(tree), read);
  if (runs(Pass::TriangleCount)) tree = fuse_triangle_count(std::move(tree));
  if (runs(Pass::PathCount)) tree = fuse_path_count(std::move(tree));
  if (runs(Pass::GroupedDegree)) tree = fuse_grouped_degree(std::move(tree));
  if (runs(Pass::GroupedDegreeWindow)) tree = grouped_degree_window(std::move(tree));
  if (runs(Pass::PatternCount) && options.read_only && read) {
    LabelMap pattern_labels;
    collect_pattern_labels(tree, pattern_labels);
    tree = pattern_count_rewrite(std::move(tree), pattern_labels, *read);
  }
  if (runs(Pass::ExpandIntersect)) tree = expand_intersect(std::move(tree));
  return tree;
}

}  // namespace

}  // namespace kavrodb::plan::optimize
