// The optimiser driver and filter extraction.
#include "cypher/plan/optimize.h"

#include <algorithm>
#include <type_traits>

#include "cypher/plan/access_paths.h"
#include "cypher/plan/count_rewrites.h"
#include "cypher/plan/join_rewrites.h"
#include "cypher/plan/pattern_count_rewrite.h"
#include "cypher/plan/vector_rewrite.h"
#include "cypher/plan/variables.h"

namespace kavrodb::plan::optimize {
namespace {

using syntax::Expr;
using syntax::Literal;

using Extracted = std::pair<PlanOp, std::vector<Conjunct>>;

// Runs extraction on the input box of a one-input operator, putting the
// extracted input back; returns the input's conjuncts.
std::vector<Conjunct> extract_input(Box<PlanOp>& input, const topology::ReadTxn* read, bool read_only,
                                    bool row_pipeline_only) {
  auto [op, list] = extract_filters(std::move(*input), read, read_only, row_pipeline_only);
  input = Box<PlanOp>(std::move(op));
  return std::move(list);
}

void optimize_input(Box<PlanOp>& input, const topology::ReadTxn* read, bool read_only,
                    bool row_pipeline_only) {
  input = Box<PlanOp>(optimize(std::move(*input), read, read_only, row_pipeline_only));
}

const Literal* literal_of(const Expr& e) { return e.get_if<Literal>(); }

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

Extracted extract_filters(PlanOp plan, const topology::ReadTxn* read, bool read_only,
                          bool row_pipeline_only) {
  std::vector<Conjunct> list;
  // A Filter disappears: its predicate follows its input's conjuncts.
  if (auto* f = plan.get_if<PlanOp::Filter>()) {
    FilterExpr predicate = std::move(f->expression);
    auto [input, below] = extract_filters(std::move(*f->input), read, read_only, row_pipeline_only);
    below.push_back(Conjunct{std::move(predicate), 0});
    return {std::move(input), std::move(below)};
  }
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, PlanOp::Limit>) {
          list = extract_input(n.input, read, read_only, row_pipeline_only);
          for (auto& c : list) ++c.limit_depth;
        } else if constexpr (std::is_same_v<T, PlanOp::Project>) {
          if (n.is_barrier) {
            optimize_input(n.input, read, read_only, row_pipeline_only);
          } else {
            list = extract_input(n.input, read, read_only, row_pipeline_only);
            for (auto& c : list) ++c.scope_depth;
          }
        } else if constexpr (is_one_of<T, PlanOp::Unwind, PlanOp::Aggregate>) {
          list = extract_input(n.input, read, read_only, row_pipeline_only);
          for (auto& c : list) ++c.scope_depth;
        } else if constexpr (is_one_of<T, PlanOp::Expand, PlanOp::Sort, PlanOp::Distinct, MultiwayJoin>) {
          list = extract_input(n.input, read, read_only, row_pipeline_only);
        } else if constexpr (std::is_same_v<T, PlanOp::HashJoin>) {
          list = extract_input(n.left, read, read_only, row_pipeline_only);
          auto right = extract_input(n.right, read, read_only, row_pipeline_only);
          std::move(right.begin(), right.end(), std::back_inserter(list));
        } else if constexpr (std::is_same_v<T, PlanOp::WritePart>) {
          optimize_input(n.input, read, read_only, row_pipeline_only);
        } else if constexpr (std::is_same_v<T, PlanOp::Apply>) {
          // The inner plan runs per input row with names of its own scope:
          // it is optimised on its own (an optional match's pattern below
          // its null row included).
          list = extract_input(n.input, read, read_only, row_pipeline_only);
          PlanOp* inner = n.inner.get();
          if (auto* opt = n.inner->template get_if<PlanOp::OptionalMatch>()) inner = opt->input.get();
          *inner = correlated_index_seeks(optimize(std::move(*inner), read, read_only, row_pipeline_only));
        }
        // OptionalMatch and ProcedureCall keep their inputs untouched; scans,
        // seeks and the operators of later passes have nothing to extract.
      },
      plan.node);
  return {std::move(plan), std::move(list)};
}

namespace {

// The seek a Filter chain's predicate allows over `join`, if any.
std::optional<CorrelatedIndexSeek> seek_for(const FilterExpr& f, const PlanOp::HashJoin& join) {
  const PlanOp* right = join.right.get();
  while (const auto* g = right->get_if<PlanOp::Filter>()) right = g->input.get();
  const auto* scan = right->get_if<PlanOp::LabelScan>();
  if (!scan || !scan->label || f.kind != FilterExpr::Kind::Eq) return std::nullopt;
  semantic::NameSet bound;
  read::plan_output_variables(*join.left, bound);
  if (bound.contains(scan->variable)) return std::nullopt;
  for (const auto& [side, other] : {std::pair{&f.left, &f.right}, std::pair{&f.right, &f.left}}) {
    const auto* p = side->get_if<Expr::Prop>();
    if (!p || p->variable != scan->variable || p->key.empty()) continue;
    semantic::NameSet reads;
    read::expr_free_variables(*other, reads);
    if (reads.contains(scan->variable) || !names_within(reads, bound)) continue;
    return CorrelatedIndexSeek{Box<PlanOp>(PlanOp(*join.left)), scan->variable, scan->label, p->key, *other};
  }
  return std::nullopt;
}

}  // namespace

PlanOp correlated_index_seeks(PlanOp plan) {
  if (plan.is<PlanOp::Filter>()) {
    // The join under a chain of filters.
    PlanOp* bottom = &plan;
    while (auto* f = bottom->get_if<PlanOp::Filter>()) bottom = f->input.get();
    if (const auto* join = bottom->get_if<PlanOp::HashJoin>()) {
      for (const PlanOp* op = &plan; const auto* f = op->get_if<PlanOp::Filter>(); op = f->input.get()) {
        if (auto seek = seek_for(f->expression, *join)) {
          seek->input = Box<PlanOp>(correlated_index_seeks(std::move(*seek->input)));
          // The scan's own filters go above the seek, in their order.
          std::vector<FilterExpr> scan_filters;
          for (const PlanOp* r = join->right.get(); const auto* g = r->get_if<PlanOp::Filter>(); r = g->input.get())
            scan_filters.push_back(g->expression);
          PlanOp replaced(std::move(*seek));
          for (auto it = scan_filters.rbegin(); it != scan_filters.rend(); ++it)
            replaced = PlanOp::Filter{Box<PlanOp>(std::move(replaced)), std::move(*it)};
          *bottom = std::move(replaced);
          return plan;
        }
      }
    }
  }
  std::visit(
      [](auto& n) {
        if constexpr (requires { n.input; }) {
          if (n.input) n.input = Box<PlanOp>(correlated_index_seeks(std::move(*n.input)));
        }
        if constexpr (requires { n.left; }) n.left = Box<PlanOp>(correlated_index_seeks(std::move(*n.left)));
        if constexpr (requires { n.right; }) n.right = Box<PlanOp>(correlated_index_seeks(std::move(*n.right)));
      },
      plan.node);
  return plan;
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
      if (auto* b = f.left.get_if<Expr::BinaryOp>(); b && b->op == syntax::BinOp::And && b->left && b->right) {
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

// True when the tree holds only operators that no pass rewrites: SingleRow,
// Unwind, Project, Aggregate, Sort, Distinct, Limit, WritePart and
// ProcedureCall. The passes act on scans, expansions, joins, filters and
// optional matches, and a write clause is not looked into, so such a tree
// comes out of them as it went in. Each of these operators has one input.
bool only_row_operators(const PlanOp& plan) {
  for (const PlanOp* op = &plan; op;) {
    bool row = true;
    const PlanOp* input = nullptr;
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (is_one_of<T, PlanOp::Unwind, PlanOp::Project, PlanOp::Aggregate, PlanOp::Sort,
                                  PlanOp::Distinct, PlanOp::Limit, PlanOp::WritePart, PlanOp::ProcedureCall>) {
            input = n.input.get();
          } else {
            row = std::is_same_v<T, PlanOp::SingleRow>;
          }
        },
        op->node);
    if (!row) return false;
    op = input;
  }
  return true;
}

}  // namespace

PlanOp optimize(PlanOp plan, const topology::ReadTxn* read, bool read_only, bool row_pipeline_only) {
  if (only_row_operators(plan)) return plan;
  return run_passes(std::move(plan), read, read_only, row_pipeline_only);
}

PlanOp run_passes(PlanOp plan, const topology::ReadTxn* read, bool read_only, bool row_pipeline_only) {
  // 1. The labels the plan states for its variables.
  LabelMap labels;
  collect_variable_labels(plan, labels);

  // 2. Filter extraction, splitting, and dropping always-true conjuncts.
  auto [tree, extracted] = extract_filters(std::move(plan), read, read_only, row_pipeline_only);
  std::vector<Conjunct> conjuncts;
  for (auto& c : extracted) {
    std::vector<FilterExpr> parts;
    split_conjuncts(std::move(c.predicate), parts);
    for (auto& part : parts) conjuncts.push_back(Conjunct{std::move(part), c.limit_depth, c.scope_depth});
  }
  std::erase_if(conjuncts, [](const Conjunct& c) { return !is_not_always_true(c); });

  // 3. Join ordering.
  tree = order_hash_join_inputs(std::move(tree), read, labels);
  // 4. Expansion direction, editing the conjuncts.
  tree = choose_expand_direction(std::move(tree), conjuncts, read, 0);

  // 5. Filter placement; what finds no place wraps the whole tree, first
  //    leftover innermost.
  tree = push_down_filters(std::move(tree), conjuncts);
  for (auto& c : conjuncts)
    tree = PlanOp::Filter{Box<PlanOp>(std::move(tree)), std::move(c.predicate)};

  // Passes 6 to 10 always run, in this order.
  tree = vector_top_k(std::move(tree));
  tree = select_index_scans(std::move(tree), read);
  tree = correlated_index_seeks(std::move(tree), read);
  tree = hash_join_to_expand(std::move(tree));
  tree = form_multiway_joins(std::move(tree));
  if (row_pipeline_only) return tree;
  // Passes 11 to 18 run only with the row-pipeline switch off.
  tree = count_from_statistics(std::move(tree), read);
  tree = fuse_triangle_count(std::move(tree));
  tree = fuse_path_count(std::move(tree));
  tree = fuse_grouped_degree(std::move(tree));
  tree = grouped_degree_window(std::move(tree));
  if (read_only && read) {
    LabelMap pattern_labels;
    collect_pattern_labels(tree, pattern_labels);
    tree = pattern_count_rewrite(std::move(tree), pattern_labels, *read);
  }
  tree = expand_intersect(std::move(tree));
  return tree;
}

}  // namespace kavrodb::plan::optimize
