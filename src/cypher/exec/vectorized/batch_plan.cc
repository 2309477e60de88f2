/*
 * Decides from the plan tree alone whether the column-batch engine can run a query, and describes
 * an accepted shape as a BatchPlan. The walk in recognise goes from the root down: limit, sort and
 * distinct, then the projections and an optional aggregate, then filters and expansions to the
 * leaf. What it collects top-down is reversed, so stages and predicate groups read from the scan
 * upwards. bindings_hold then fills the variable lists that the mode checks read, so those steps
 * cannot be swapped. A check that fails ends in none, not in an error.
 */
#include "cypher/exec/vectorized/batch_plan.h"

#include <algorithm>
#include <unordered_set>

#include "cypher/eval/convert.h"
#include "cypher/eval/render.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec::vectorized {
namespace {

using plan::PlanOp;
using syntax::Expr;

bool contains(std::span<const std::string> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<std::size_t> index_in(std::span<const std::string> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// An empty key marks a bare variable, which is no property read, so it gives null like any other
// kind of expression.
const Expr::Prop* property_of(const Expr& e) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && !p->key.empty() ? p : nullptr;
}

// The operand borrows from the plan: its names are views and `expr` points at the plan's own node.
// An expression of any other kind has no operand form, which makes the whole predicate fail.
std::optional<StageOperand> operand_of(const Expr& e) {
  if (const auto* p = property_of(e)) return StageOperand{p->variable, p->key, nullptr};
  if (e.is<syntax::Literal>() || e.is<Expr::Param>()) return StageOperand{{}, {}, &e};
  return std::nullopt;
}

// Both filter forms end in one left-op-right shape. The fixed kinds take their sides from the
// filter itself, while kind Expr unwraps a comparison held whole in `f.left`. Thus a.x < 5 gives
// op Lt, left a.x and right 5 either way, told apart by `as_expression`.
std::optional<StagePredicate> predicate_of(const plan::FilterExpr& f) {
  using K = plan::FilterExpr::Kind;
  StagePredicate p;
  const Expr* left = &f.left;
  const Expr* right = &f.right;
  switch (f.kind) {
    case K::HasLabel:
      p.is_label = true;
      p.variable = f.variable;
      p.label = f.label;
      return p;
    case K::Eq: p.op = syntax::BinOp::Eq; break;
    case K::Ne: p.op = syntax::BinOp::Ne; break;
    case K::Lt: p.op = syntax::BinOp::Lt; break;
    case K::Gt: p.op = syntax::BinOp::Gt; break;
    case K::Le: p.op = syntax::BinOp::Le; break;
    case K::Ge: p.op = syntax::BinOp::Ge; break;
    case K::Expr: {
      const auto* b = f.left.get_if<Expr::BinaryOp>();
      // The range test leans on the declaration order of BinOp: whatever is declared after Ge is
      // refused. Reordering that enum changes which expressions are taken here.
      if (!b || b->op > syntax::BinOp::Ge || !b->left || !b->right) return std::nullopt;
      p.op = b->op;
      p.as_expression = true;
      left = b->left.get();
      right = b->right.get();
      break;
    }
  }
  auto l = operand_of(*left);
  auto r = operand_of(*right);
  if (!l || !r) return std::nullopt;
  p.left = *l;
  p.right = *r;
  return p;
}

// The variables a predicate reads.
std::vector<std::string_view> variables_of(const StagePredicate& p) {
  // A label test leaves both operands at their defaults, and a default operand counts as a
  // property because its `expr` is null. Without this early return the result would be two empty
  // names.
  if (p.is_label) return {p.variable};
  std::vector<std::string_view> out;
  if (p.left.is_property()) out.push_back(p.left.variable);
  if (p.right.is_property()) out.push_back(p.right.variable);
  return out;
}

bool is_single_hop(const PlanOp::Expand& e) {
  return !e.is_undirected && e.single_hop();
}

bool is_leaf(const PlanOp& op) {
  return op.is<PlanOp::LabelScan>() || op.is<PlanOp::NodeByIdSeek>() || op.is<PlanOp::NodeIndexScan>() ||
         op.is<PlanOp::NodeRangeScan>();
}

// The last line takes the op for a range scan without testing it, so callers must have passed
// `is_leaf` first.
std::string leaf_variable(const PlanOp& op) {
  if (const auto* s = op.get_if<PlanOp::LabelScan>()) return s->variable;
  if (const auto* s = op.get_if<PlanOp::NodeByIdSeek>()) return s->variable;
  if (const auto* s = op.get_if<PlanOp::NodeIndexScan>()) return s->variable;
  return op.as<PlanOp::NodeRangeScan>().variable;
}

// Makes two name lists comparable as sets: {b, a, b} becomes {a, b}.
std::vector<std::string> sorted_unique(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool is_count_star(const plan::AggItem& a) {
  return a.func.kind == syntax::AggFunc::Kind::Count && a.arg.is<Expr::CountStar>();
}

// Plain keys and aggregates that grouping over dictionary codes handles.
bool simple_aggregate(const PlanOp::Aggregate& agg, std::span<const std::string> bound) {
  // Group keys must be true property reads of node variables, since the grouping works on codes of
  // property columns. A relationship property fails here and is left to rows_evaluable.
  for (const auto& g : agg.group_by) {
    const auto* p = property_of(g.expr);
    if (!p || !contains(bound, p->variable)) return false;
  }
  for (const auto& a : agg.aggregations) {
    if (is_count_star(a)) continue;
    const auto* p = a.arg.get_if<Expr::Prop>();
    if (!p || !contains(bound, p->variable)) return false;
    // A bare variable has no column to read, so it passes only as a plain count(b). With
    // count(DISTINCT b) or sum(b) the plan is declined altogether, because batch_expression
    // refuses bare variables too.
    if (p->key.empty() && (a.func.kind != syntax::AggFunc::Kind::Count || a.func.distinct)) return false;
  }
  return true;
}

bool rows_evaluable(const PlanOp::Aggregate& agg, std::span<const std::string> bound,
                    std::span<const std::string> rel_vars) {
  // Keys and arguments may be nested expressions or relationship properties here. The caller tries
  // this only after simple_aggregate has failed, or when several projections sit above the
  // aggregate.
  for (const auto& g : agg.group_by) {
    if (!batch_expression(g.expr, bound, rel_vars)) return false;
  }
  for (const auto& a : agg.aggregations) {
    if (a.arg.is<Expr::CountStar>()) {
      if (a.func.kind != syntax::AggFunc::Kind::Count) return false;
      continue;
    }
    if (!batch_expression(a.arg, bound, rel_vars)) return false;
  }
  return true;
}

// The fused count's counted property (inner none: count(*) or of the
// variable), or none when the aggregation is not fused.
std::optional<std::optional<std::string>> fused_count(const BatchPlan& bp) {
  const auto& agg = *bp.aggregate;
  // Fusing needs a last hop to count and one single count. DISTINCT is out because summing counts
  // per source cannot tell that two sources reached the same node.
  if (agg.aggregations.size() != 1 || bp.stages.empty()) return std::nullopt;
  const plan::AggItem& a = agg.aggregations.front();
  if (a.func.kind != syntax::AggFunc::Kind::Count || a.func.distinct) return std::nullopt;
  // The last stage's end node is the last bound name, so bindings_hold must have run before.
  const std::string& last = bp.bound.back();
  std::optional<std::string> counted;
  if (!a.arg.is<Expr::CountStar>()) {
    const auto* p = a.arg.get_if<Expr::Prop>();
    if (!p || p->variable != last) return std::nullopt;
    if (!p->key.empty()) counted = p->key;
  }
  // The fused count has no rows holding the last node, so a group key on it would have nothing to
  // read.
  for (const auto& g : agg.group_by) {
    const auto* p = g.expr.get_if<Expr::Prop>();
    if (p && p->variable == last) return std::nullopt;
  }
  // Filters above the last hop may test its end node only. The hop is counted once per distinct
  // source, and a test such as a.x < b.x would need values from the separate earlier rows.
  for (const auto& pred : bp.groups.back()) {
    for (std::string_view v : variables_of(pred)) {
      if (v != last) return std::nullopt;
    }
  }
  // The outer optional is set even when `counted` is empty, so count(*) still reads as fused, just
  // without a property.
  return counted;
}

// Resolves the ORDER BY items onto the projection's properties.
bool resolve_sort_keys(BatchPlan& bp) {
  const auto& items = bp.projects.front()->items;
  for (const auto& s : bp.order) {
    const auto* p = s.expr.get_if<Expr::Prop>();
    if (!p) return false;
    if (!p->key.empty()) {
      auto v = index_in(bp.bound, p->variable);
      if (!v) return false;
      const std::string dotted = p->variable + "." + p->key;
      // An output column may hide the property the sort names. In RETURN a.x AS y ORDER BY a.y the
      // item is called y but reads a.x, so the plan is declined; an item of that name that reads
      // a.y itself is harmless.
      for (const auto& item : items) {
        const std::string name = exec::projection_column_name(item.expr, item.name);
        if (name != p->key && name != dotted) continue;
        const auto* q = property_of(item.expr);
        if (!q || q->variable != p->variable || q->key != p->key) return false;
      }
      bp.sort_keys.push_back(SortKey{*v, p->key, s.ascending});
      continue;
    }
    // A name without a key must be an output column. If it is also a matched variable it would be
    // ambiguous or mean sorting by a whole node or relationship, which has no SortKey form.
    if (contains(bp.bound, p->variable) || contains(bp.rel_vars, p->variable)) return false;
    const plan::ProjectItem* found = nullptr;
    for (const auto& item : items) {
      // The first item with the name wins. With RETURN a.x AS y ORDER BY y the key becomes
      // property x of a, so sorting reads the node column and not the output.
      if (exec::projection_column_name(item.expr, item.name) == p->variable) {
        found = &item;
        break;
      }
    }
    if (!found) return false;
    const auto* q = property_of(found->expr);
    if (!q) return false;
    auto v = index_in(bp.bound, q->variable);
    if (!v) return false;
    bp.sort_keys.push_back(SortKey{*v, q->key, s.ascending});
  }
  return true;
}

bool sorts_by_outputs(std::span<const syntax::SortItem> order, std::span<const plan::ProjectItem> items) {
  const std::vector<std::string> outputs = exec::projection_column_names(items);
  for (const auto& s : order) {
    if (!s.expr.is<Expr::Prop>()) return false;
    // The sort expression is named as an unaliased projection item would be, and that text is
    // looked up among the output names.
    const std::string name = exec::projection_column_name(s.expr, std::nullopt);
    if (std::find(outputs.begin(), outputs.end(), name) == outputs.end()) return false;
  }
  return true;
}

// Names are compared position by position, an alias taking precedence over the expression's text.
// Two equal output names are refused as well.
bool output_names_match(const PlanOp::Project& project, std::span<const syntax::ReturnItem> return_items) {
  if (project.items.size() != return_items.size()) return false;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < project.items.size(); ++i) {
    const auto& item = project.items[i];
    std::string name = exec::projection_column_name(item.expr, item.name);
    const auto& r = return_items[i];
    if (name != (r.alias ? *r.alias : eval::expr_text(r.expr))) return false;
    if (!seen.insert(std::move(name)).second) return false;
  }
  return true;
}

// The binding checks over the collected stages and predicates.
bool bindings_hold(BatchPlan& bp) {
  for (const auto* s : bp.stages) {
    // Stages must form one chain: each starts at the node bound last and ends at a new one. For
    // (a)-[r]->(b)-[s]->(c) `bound` grows from [a] to [a, b, c] and `rel_vars` to [r, s]; a hop
    // leading back to a is declined.
    if (s->src_var != bp.bound.back() || contains(bp.bound, s->dst_var)) return false;
    // A relationship name that doubles another name would make rows bind one
    // name twice.
    if (contains(bp.rel_vars, s->rel_var) || contains(bp.bound, s->rel_var) || s->rel_var == s->dst_var)
      return false;
    bp.bound.push_back(s->dst_var);
    bp.rel_vars.push_back(s->rel_var);
  }
  for (const auto* s : bp.stages) {
    for (const auto& name : s->unique_rels) {
      if (!contains(bp.rel_vars, name)) return false;
    }
  }
  if (bp.stages.size() >= 2) {
    // Relationships of a chain must be distinct. The engine does not check
    // that row by row, so it takes only chains whose stages cannot share a
    // relationship: every stage typed, no type name in two stages.
    std::unordered_set<std::string_view> seen;
    for (const auto* s : bp.stages) {
      if (!s->rel_type) return false;
      // Names are gathered per stage first, so a type repeated inside one stage, as in "A|A", does
      // not clash with itself. Stages "A|B" and "B|C" share B and are declined.
      std::unordered_set<std::string_view> mine;
      for (std::string_view name : type_names(*s->rel_type)) mine.insert(name);
      for (std::string_view name : mine) {
        if (!seen.insert(name).second) return false;
      }
    }
  }
  for (std::size_t i = 0; i < bp.groups.size(); ++i) {
    // Group i sits above stage i, where just the scan variable and the first i end nodes exist. A
    // predicate that reads a later node, or a relationship, fails.
    const std::span<const std::string> visible(bp.bound.data(), i + 1);
    for (const auto& pred : bp.groups[i]) {
      for (std::string_view v : variables_of(pred)) {
        if (!contains(visible, v)) return false;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<std::string_view> type_names(std::string_view rel_type) {
  if (rel_type.find('|') == std::string_view::npos) return {rel_type};
  return eval::type_alternatives(rel_type);
}

bool batch_expression(const Expr& e, std::span<const std::string> bound,
                      std::span<const std::string> rel_vars) {
  const auto pass = [&](const Expr& x) { return batch_expression(x, bound, rel_vars); };
  // A missing operand counts as not evaluable, so callers need no null test of their own.
  const auto pass_box = [&](const syntax::Box<Expr>& x) { return x && pass(*x); };
  if (e.is<syntax::Literal>() || e.is<Expr::Param>()) return true;
  if (const auto* p = e.get_if<Expr::Prop>()) {
    return !p->key.empty() && (contains(bound, p->variable) || contains(rel_vars, p->variable));
  }
  if (const auto* f = e.get_if<Expr::FunctionCall>())
    return std::all_of(f->args.begin(), f->args.end(), pass);
  if (const auto* b = e.get_if<Expr::BinaryOp>()) return pass_box(b->left) && pass_box(b->right);
  if (const auto* n = e.get_if<Expr::IsNull>()) return pass_box(n->operand);
  if (const auto* n = e.get_if<Expr::IsNotNull>()) return pass_box(n->operand);
  if (const auto* n = e.get_if<Expr::Not>()) return pass_box(n->operand);
  if (const auto* c = e.get_if<Expr::Case>()) {
    // The subject and the ELSE branch are optional and are tested only when present, unlike the
    // parts of an arm, which must exist.
    if (c->subject && !pass(*c->subject)) return false;
    for (const auto& arm : c->arms) {
      if (!pass_box(arm.when) || !pass_box(arm.then)) return false;
    }
    return !c->else_expr || pass(*c->else_expr);
  }
  return false;
}

std::optional<BatchPlan> recognise(const PlanOp& root, std::span<const syntax::ReturnItem> return_items) {
  BatchPlan bp;
  const PlanOp* op = &root;

  // 1. Limit, Sort, Distinct, from the top.
  if (const auto* limit = op->get_if<PlanOp::Limit>()) {
    // A limit without a sort directly beneath it is declined.
    if (!limit->input || !limit->input->is<PlanOp::Sort>()) return std::nullopt;
    bp.has_limit = true;
    bp.skip = limit->skip;
    bp.count = limit->count;
    op = limit->input.get();
  }
  if (const auto* sort = op->get_if<PlanOp::Sort>()) {
    bp.order = sort->items;
    op = sort->input.get();
  }
  const std::optional<std::vector<std::string>>* distinct_keys = nullptr;
  bool saw_distinct = false;
  if (const auto* d = op->get_if<PlanOp::Distinct>()) {
    saw_distinct = true;
    distinct_keys = &d->keys;
    op = d->input.get();
  }
  // A Distinct counts only under a Limit; without one the caller removes
  // duplicate records.
  const bool distinct = saw_distinct && bp.has_limit;
  if (!op || !op->is<PlanOp::Project>()) return std::nullopt;
  // A Distinct left to the caller removes duplicates after the sort instead
  // of before it: the same rows only when the sort reads nothing but output
  // columns.
  if (saw_distinct && !distinct && !sorts_by_outputs(bp.order, op->as<PlanOp::Project>().items))
    return std::nullopt;

  // 2. The run of projections.
  std::vector<const PlanOp::Project*> run;
  while (op && op->is<PlanOp::Project>()) {
    run.push_back(&op->as<PlanOp::Project>());
    op = run.back()->input.get();
  }
  if (!op) return std::nullopt;
  std::reverse(run.begin(), run.end());  // bottom-up
  if (const auto* agg = op->get_if<PlanOp::Aggregate>()) {
    // One projection above the aggregate allows grouping over column codes. Several mean later
    // expressions over the grouped rows, which need row evaluation.
    bp.mode = run.size() == 1 ? Mode::ColumnAggregate : Mode::RowAggregate;
    bp.aggregate = agg;
    op = agg->input.get();
  } else {
    if (run.size() != 1) return std::nullopt;
    if (bp.has_order() && run.front()->is_barrier) return std::nullopt;
    bp.mode = Mode::Projection;
  }
  bp.projects = std::move(run);

  // 3. Filters and stages, top-down.
  std::vector<std::vector<StagePredicate>> groups_top_down;
  std::vector<StagePredicate> current;
  std::vector<const PlanOp::Expand*> stages_top_down;
  while (op) {
    if (const auto* f = op->get_if<PlanOp::Filter>()) {
      auto p = predicate_of(f->expression);
      if (!p) return std::nullopt;
      current.push_back(*p);
      op = f->input.get();
      continue;
    }
    const auto* e = op->get_if<PlanOp::Expand>();
    // Stopping here is not yet a refusal. An undirected or seventh expansion ends the loop and
    // then fails the leaf test below.
    if (!e || stages_top_down.size() >= kMaxStages || !is_single_hop(*e)) break;
    if (e->src_var == e->dst_var) return std::nullopt;
    stages_top_down.push_back(e);
    // `current` holds the filters met above this expansion in walk order; reversing gives
    // bottom-up order. It is then emptied for the group below.
    std::reverse(current.begin(), current.end());
    groups_top_down.push_back(std::move(current));
    current.clear();
    op = e->input.get();
  }
  // 4. The leaf.
  if (!op || !is_leaf(*op)) return std::nullopt;
  std::reverse(current.begin(), current.end());
  // Pushed even when empty, which keeps the groups one more than the stages. Filter f2 over an
  // expansion over filter f1 over a scan collects [[f2], [f1]], and the reversed copy below gives
  // [[f1], [f2]].
  groups_top_down.push_back(std::move(current));
  bp.scan = op;
  bp.bound.push_back(leaf_variable(*op));
  bp.stages.assign(stages_top_down.rbegin(), stages_top_down.rend());
  bp.groups.assign(std::make_move_iterator(groups_top_down.rbegin()),
                   std::make_move_iterator(groups_top_down.rend()));

  // 5. Bindings.
  if (!bindings_hold(bp)) return std::nullopt;

  // 6. Modes.
  if (bp.mode == Mode::RowAggregate) {
    if (distinct || !rows_evaluable(*bp.aggregate, bp.bound, bp.rel_vars)) return std::nullopt;
  } else if (bp.mode == Mode::ColumnAggregate) {
    if (distinct) return std::nullopt;
    // Falling back to row evaluation happens before the fused count is considered, so a fused plan
    // always has plain property keys.
    if (!simple_aggregate(*bp.aggregate, bp.bound)) {
      if (!rows_evaluable(*bp.aggregate, bp.bound, bp.rel_vars)) return std::nullopt;
      bp.mode = Mode::RowAggregate;
    } else if (auto counted = fused_count(bp)) {
      bp.fused = true;
      bp.counted_property = std::move(*counted);
    }
  } else {
    const auto& items = bp.projects.front()->items;
    for (const auto& item : items) {
      const auto* p = property_of(item.expr);
      if (!p || !contains(bp.bound, p->variable)) return std::nullopt;
    }
    if (distinct) {
      // Deduplication works on the projected properties, so the Distinct must name its keys and
      // they must be the output columns as a set. Their order does not matter.
      if (!*distinct_keys) return std::nullopt;
      std::vector<std::string> names = exec::projection_column_names(items);
      if (sorted_unique(**distinct_keys) != sorted_unique(std::move(names))) return std::nullopt;
      bp.distinct = true;
    }
    if (bp.has_order() && !resolve_sort_keys(bp)) return std::nullopt;
    if (!output_names_match(*bp.projects.front(), return_items)) return std::nullopt;
  }
  return bp;
}

}  // namespace kavrodb::exec::vectorized
