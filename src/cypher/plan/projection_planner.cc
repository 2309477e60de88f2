// WITH and RETURN: grouping keys and aggregates, hidden aggregate columns,
// ORDER BY rewritten onto projected columns, and the Aggregate, Project,
// Filter, Distinct, Sort and Limit layers.
#include <algorithm>
#include <string>

#include "cypher/eval/render.h"
#include "cypher/plan/planner.h"
#include "cypher/plan/variables.h"
#include "cypher/semantic/expr_tools.h"
#include "cypher/syntax/expr_children.h"

namespace kavrodb::plan::logical {
namespace {

using syntax::Expr;

// Calls `f` on each direct sub-expression of `e` in source order; an
// aggregate's parts and a pattern comprehension's are not visited.
template <class E, class F>
void for_each_part(E& e, F&& f) {
  if (e.template is<Expr::Agg>() || e.template is<Expr::PatternComprehension>()) return;
  syntax::for_each_child(e, f);
}

bool same_aggregation(const AggItem& item, const Expr& node) {
  using K = syntax::AggFunc::Kind;
  if (node.is<Expr::CountStar>())
    return item.func.kind == K::Count && !item.func.distinct && item.arg.is<Expr::CountStar>();
  const auto& agg = node.as<Expr::Agg>();
  if (item.func.kind != agg.func.kind || !agg.arg || !(item.arg == *agg.arg)) return false;
  if (agg.func.kind == K::PercentileDisc || agg.func.kind == K::PercentileCont)
    return item.func.percentile == agg.func.percentile;
  return item.func.distinct == agg.func.distinct;
}

// The column an Aggregate binds a grouping key under: its name, else the
// text the executor derives from the expression.
std::string grouping_column(const ProjectItem& key) {
  if (key.name) return *key.name;
  if (const auto* p = key.expr.get_if<Expr::Prop>())
    return p->key.empty() ? p->variable : p->variable + "." + p->key;
  return eval::expr_text(key.expr);
}

// Whether a grouping key is read back from its column after grouping:
// literals and parameters evaluate alike anywhere, and a bare variable is its
// column already unless it is renamed.
bool reads_key_column(const ProjectItem& key) {
  if (key.expr.is<syntax::Literal>() || key.expr.is<Expr::Param>()) return false;
  const auto* p = key.expr.get_if<Expr::Prop>();
  return !p || !p->key.empty() || (key.name && *key.name != p->variable);
}

struct Layers {
  std::vector<syntax::ReturnItem> working;
  std::vector<ProjectItem> project_items;
  std::optional<std::vector<syntax::SortItem>> sort_items;
};

// The projection core shared by WITH and RETURN: returns the input with the
// Aggregate (when there are aggregations) and the items, sort items and
// working items for the endings.
Layers projection_core(std::span<const syntax::ReturnItem> items,
                       const std::optional<syntax::OrderBy>& order_by, LogicalPlan& plan) {
  Layers out;
  out.working.assign(items.begin(), items.end());
  std::vector<ProjectItem> group_by;
  std::vector<AggItem> aggregations;
  std::uint64_t item_counter = 0;
  for (auto& item : out.working) {
    if (!semantic::contains_aggregate(item.expr)) {
      group_by.push_back(ProjectItem{item.expr, item.alias});
    } else {
      if (!item.alias) item.alias = eval::expr_text(item.expr);
      extract_aggregates(item.expr, aggregations, item_counter, kReturnAggregates);
    }
  }
  // After grouping only the keys' columns hold their values: a key item, and
  // an aggregating item reading a key, read that column rather than evaluate
  // the expression again over a row without its variables. The checks let an
  // aggregating item read only keys that are property accesses or variables.
  std::vector<ProjectItem> key_columns;
  for (const auto& key : group_by) {
    if (key.expr.is<Expr::Prop>() && reads_key_column(key))
      key_columns.push_back(ProjectItem{key.expr, grouping_column(key)});
  }
  if (!aggregations.empty() && !key_columns.empty()) {
    for (auto& item : out.working)
      if (semantic::contains_aggregate(items[&item - out.working.data()].expr))
        substitute_item_refs(item.expr, key_columns);
  }

  if (order_by) {
    out.sort_items = order_by->items;
    std::vector<ProjectItem> named;
    named.reserve(items.size());
    for (const auto& item : items)
      named.push_back(ProjectItem{item.expr, item.alias ? *item.alias : eval::expr_text(item.expr)});
    for (auto& s : *out.sort_items) substitute_item_refs(s.expr, named);
    std::uint64_t order_counter = 0;
    for (auto& s : *out.sort_items)
      if (semantic::contains_aggregate(s.expr))
        extract_aggregates(s.expr, aggregations, order_counter, kOrderAggregates);
  }

  const bool grouped = !aggregations.empty();
  if (grouped) {
    plan = LogicalPlan::Aggregate{Box<LogicalPlan>(std::move(plan)), std::move(group_by),
                                  std::move(aggregations)};
  }

  for (std::size_t i = 0; i < out.working.size(); ++i) {
    const syntax::ReturnItem& item = out.working[i];
    ProjectItem projected{item.expr, item.alias};
    if (grouped && !semantic::contains_aggregate(items[i].expr) && reads_key_column(projected)) {
      projected =
          ProjectItem{column_ref(grouping_column(projected)), std::nullopt};  // a bare column keeps its name
    }
    out.project_items.push_back(std::move(projected));
  }
  if (out.sort_items) {
    semantic::NameSet hidden;
    for (const auto& s : *out.sort_items) collect_hidden_agg_refs(s.expr, hidden);
    for (auto& name : hidden.sorted()) out.project_items.push_back(ProjectItem{column_ref(name), name});
  }
  return out;
}

// Integer literal of at least 1 gives its value, anything else 0.
std::uint64_t literal_count(const std::optional<Expr>& e) {
  if (!e) return 0;
  const auto* l = e->get_if<syntax::Literal>();
  if (!l || l->kind() != syntax::Literal::Kind::Int) return 0;
  const auto v = std::get<std::int64_t>(l->value);
  return v >= 1 ? static_cast<std::uint64_t>(v) : 0;
}

// Checks SKIP then LIMIT; the Limit layer when either is present.
Planned<std::optional<std::pair<std::uint64_t, std::uint64_t>>> paging(
    const std::optional<Expr>& skip, const std::optional<Expr>& limit) {
  if (skip)
    if (auto ok = check_skip_limit(*skip, "SKIP"); !ok) return std::unexpected(std::move(ok.error()));
  if (limit)
    if (auto ok = check_skip_limit(*limit, "LIMIT"); !ok) return std::unexpected(std::move(ok.error()));
  if (!skip && !limit) return std::nullopt;
  return std::pair{literal_count(skip), limit ? literal_count(limit) : kUnbounded};
}

LogicalPlan project(LogicalPlan input, std::vector<ProjectItem> items, bool barrier) {
  return LogicalPlan::Project{Box<LogicalPlan>(std::move(input)), std::move(items), barrier};
}

}  // namespace

void extract_aggregates(Expr& e, std::vector<AggItem>& aggregations, std::uint64_t& counter,
                        std::string_view prefix) {
  if (e.is<Expr::CountStar>() || e.is<Expr::Agg>()) {
    auto found = std::find_if(aggregations.begin(), aggregations.end(),
                              [&](const AggItem& a) { return same_aggregation(a, e); });
    std::string name;
    if (found != aggregations.end()) {
      name = found->output;
    } else {
      name = std::string(prefix) + std::to_string(counter++);
      if (e.is<Expr::CountStar>()) {
        aggregations.push_back(AggItem{syntax::AggFunc{}, Expr::CountStar{}, name});
      } else {
        const auto& agg = e.as<Expr::Agg>();
        aggregations.push_back(AggItem{agg.func, agg.arg ? *agg.arg : Expr(), name});
      }
    }
    e = column_ref(std::move(name));
    return;
  }
  for_each_part(e, [&](Expr& child) { extract_aggregates(child, aggregations, counter, prefix); });
}

void substitute_item_refs(Expr& e, std::span<const ProjectItem> named_items) {
  std::vector<const Expr*> keys;
  keys.reserve(named_items.size());
  for (const auto& item : named_items) keys.push_back(&item.expr);
  semantic::replace_key_parts(e, keys,
                              [&](std::size_t i) { return column_ref(named_items[i].name.value_or("")); });
}

void collect_hidden_agg_refs(const Expr& e, semantic::NameSet& names) {
  if (const auto* p = e.get_if<Expr::Prop>()) {
    const std::string& v = p->variable;
    if (p->key.empty() && (v.starts_with(kOrderAggregates) || v.starts_with(kReturnAggregates)))
      names.insert(v);
    return;
  }
  if (e.is<Expr::CountStar>() || e.is<Expr::Agg>()) return;
  for_each_part(e, [&](const Expr& child) { collect_hidden_agg_refs(child, names); });
}

std::expected<void, CypherError> check_skip_limit(const Expr& e, std::string_view clause_word) {
  const std::string word(clause_word);
  if (e.is<Expr::Param>()) return {};
  if (const auto* l = e.get_if<syntax::Literal>()) {
    if (l->kind() == syntax::Literal::Kind::Int) {
      const auto v = std::get<std::int64_t>(l->value);
      if (v >= 0) return {};
      return std::unexpected(CypherError::planner("SyntaxError: " + word +
                                                  " value must not be negative, got " +
                                                  std::to_string(v)));
    }
    if (l->kind() == syntax::Literal::Kind::Float)
      return std::unexpected(
          CypherError::planner("SyntaxError: " + word + " value must be an integer, not a float"));
  }
  return std::unexpected(
      CypherError::planner("SyntaxError: " + word + " value must be a constant integer expression"));
}

namespace {

// The name each projection item binds.
std::string item_column(const ProjectItem& item) {
  return item.name ? *item.name : read::default_item_name(item.expr);
}

// Whether a sort item reads a name the projection does not bind.
bool sorts_on_dropped_names(const std::vector<syntax::SortItem>& sort_items,
                            std::span<const ProjectItem> items) {
  semantic::NameSet read_names;
  for (const auto& s : sort_items) read::expr_free_variables(s.expr, read_names);
  for (const auto& name : read_names) {
    if (std::none_of(items.begin(), items.end(),
                     [&](const ProjectItem& i) { return item_column(i) == name; }))
      return true;
  }
  return false;
}

// Items that pass each projected column on under its name.
std::vector<ProjectItem> closing_items(std::span<const ProjectItem> items) {
  std::vector<ProjectItem> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    const std::string name = item_column(item);
    out.push_back(ProjectItem{column_ref(name), std::nullopt});  // a bare column keeps its name
  }
  return out;
}

}  // namespace

Planned<LogicalPlan> plan_with_part(const syntax::Clause::With& with, LogicalPlan plan) {
  Layers layers = projection_core(with.items, with.order_by, plan);
  if (layers.sort_items && !with.distinct &&
      sorts_on_dropped_names(*layers.sort_items, layers.project_items)) {
    // ORDER BY reads names the WITH drops: sort and page while the input's
    // names are still on the rows, then close the scope.
    auto limit = paging(with.skip, with.limit);
    if (!limit) return std::unexpected(std::move(limit.error()));
    std::vector<ProjectItem> closing = closing_items(layers.project_items);
    plan = project(std::move(plan), std::move(layers.project_items), false);
    if (with.where_clause)
      plan =
          LogicalPlan::Filter{Box<LogicalPlan>(std::move(plan)), FilterExpr::from_where(*with.where_clause)};
    plan = LogicalPlan::Sort{Box<LogicalPlan>(std::move(plan)), std::move(*layers.sort_items)};
    if (*limit)
      plan = LogicalPlan::Limit{Box<LogicalPlan>(std::move(plan)), (*limit)->first, (*limit)->second};
    plan = project(std::move(plan), std::move(closing), true);
    if (with.where_after)
      plan =
          LogicalPlan::Filter{Box<LogicalPlan>(std::move(plan)), FilterExpr::from_where(*with.where_after)};
    return plan;
  }
  if (with.where_clause) {
    // The barrier passes the filtered columns on: evaluating the items again
    // would read the names they have just bound.
    std::vector<ProjectItem> closing = closing_items(layers.project_items);
    plan = project(std::move(plan), std::move(layers.project_items), false);
    plan = LogicalPlan::Filter{Box<LogicalPlan>(std::move(plan)), FilterExpr::from_where(*with.where_clause)};
    plan = project(std::move(plan), std::move(closing), true);
  } else {
    plan = project(std::move(plan), std::move(layers.project_items), true);
  }
  if (with.distinct) plan = LogicalPlan::Distinct{Box<LogicalPlan>(std::move(plan)), std::nullopt};
  if (layers.sort_items)
    plan = LogicalPlan::Sort{Box<LogicalPlan>(std::move(plan)), std::move(*layers.sort_items)};
  auto limit = paging(with.skip, with.limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  if (*limit)
    plan = LogicalPlan::Limit{Box<LogicalPlan>(std::move(plan)), (*limit)->first, (*limit)->second};
  if (with.where_after)
    plan = LogicalPlan::Filter{Box<LogicalPlan>(std::move(plan)), FilterExpr::from_where(*with.where_after)};
  return plan;
}

Planned<LogicalPlan> plan_return_part(const syntax::Query& query, LogicalPlan plan) {
  const bool star = query.items.size() == 1 && query.items[0].expr.is_call("__star__");
  Layers layers = projection_core(query.items, query.order_by, plan);
  std::vector<std::string> columns;
  columns.reserve(layers.working.size());
  for (const auto& item : layers.working)
    columns.push_back(item.alias ? *item.alias : eval::expr_text(item.expr));

  plan = project(std::move(plan), std::move(layers.project_items), false);
  if (query.distinct && !star)
    plan = LogicalPlan::Distinct{Box<LogicalPlan>(std::move(plan)), std::move(columns)};
  if (layers.sort_items)
    plan = LogicalPlan::Sort{Box<LogicalPlan>(std::move(plan)), std::move(*layers.sort_items)};
  auto limit = paging(query.skip, query.limit);
  if (!limit) return std::unexpected(std::move(limit.error()));
  // RETURN DISTINCT * is paged by the driver after it removed repeated rows.
  if (*limit && !(query.distinct && star))
    plan = LogicalPlan::Limit{Box<LogicalPlan>(std::move(plan)), (*limit)->first, (*limit)->second};
  return plan;
}

}  // namespace kavrodb::plan::logical
