// Projection and ordering rules: result column names, aggregation against
// grouping keys, and what ORDER BY may refer to after WITH and RETURN.
#include <algorithm>

#include "cypher/semantic/passes.h"

namespace kavrodb::semantic {

using syntax::Clause;
using syntax::Expr;
using syntax::ReturnItem;

namespace {

const std::string* column_name(const ReturnItem& item) {
  if (item.alias) return &*item.alias;
  if (is_bare_variable(item.expr)) return &item.expr.as<Expr::Prop>().variable;
  return nullptr;
}

CheckResult check_projection_list(std::span<const ReturnItem> items, const NameSet& bound) {
  NameSet columns;
  for (const auto& item : items)
    if (const std::string* name = column_name(item); name && columns.insert(*name))
      return "SyntaxError(ColumnNameConflict): multiple result columns with the name '" + *name + "'";
  for (const auto& item : items)
    if (auto r = check_aggregate_arguments(item.expr)) return r;

  std::vector<const Expr*> keys;
  NameSet key_names;
  bool aggregating = false;
  for (const auto& item : items) {
    if (has_direct_aggregate(item.expr)) {
      aggregating = true;
      continue;
    }
    keys.push_back(&item.expr);
    if (const std::string* name = column_name(item)) key_names.insert(*name);
  }
  if (!aggregating) return std::nullopt;
  const NameSet no_locals;
  for (const auto& item : items)
    if (has_direct_aggregate(item.expr))
      if (auto r = check_grouping_keys(item.expr, keys, key_names, no_locals, bound)) return r;
  return std::nullopt;
}

NameSet sort_variables(const syntax::OrderBy& order) {
  NameSet used;
  for (const auto& item : order.items) expr_variables(item.expr, used);
  return used;
}

CheckResult order_in_scope(const syntax::OrderBy& order, const NameSet& running, const NameSet& names) {
  for (const std::string& v : sort_variables(order))
    if (!running.contains(v) && !names.contains(v))
      return "SyntaxError(UndefinedVariable): variable '" + v + "' referenced in ORDER BY is not in scope";
  return std::nullopt;
}

// The references of a sort expression after the projection `items`, `bound`
// holding the names the sort may see. In a sort expression without an
// aggregate, a part written as an item's expression is read from that item's
// column and reads no variable. One with an aggregate is judged as an
// aggregating item is: a compound item covers none of the accesses it is
// made of.
std::vector<PropertyRef> sort_refs(const Expr& sort, std::span<const ReturnItem> items,
                                   const NameSet& bound) {
  std::vector<PropertyRef> refs;
  if (contains_aggregate(sort)) {
    expr_property_refs(sort, refs, bound);
    return refs;
  }
  std::vector<const Expr*> projected;
  projected.reserve(items.size());
  for (const auto& item : items) projected.push_back(&item.expr);
  Expr read = sort;
  replace_key_parts(read, projected, [](std::size_t) { return Expr::null(); });
  expr_property_refs(read, refs, bound);
  return refs;
}

bool ref_covered(const PropertyRef& ref, const NameSet& names) {
  if (!ref.second.empty() && names.contains(ref.first + "." + ref.second)) return true;
  return names.contains(ref.first);
}

// Whether an ORDER BY after an aggregating projection uses an aggregate that
// no item computes: sorting reads the projected rows, one per group.
bool sorts_on_unprojected_aggregate(const syntax::OrderBy& order, std::span<const ReturnItem> items) {
  std::vector<const Expr*> projected;
  auto collect = [&](const Expr& a) {
    projected.push_back(&a);
    return false;
  };
  for (const auto& item : items) any_aggregate(item.expr, collect);
  for (const auto& s : order.items) {
    bool unprojected = any_aggregate(s.expr, [&](const Expr& a) {
      return std::none_of(projected.begin(), projected.end(), [&](const Expr* p) { return *p == a; });
    });
    if (unprojected) return true;
  }
  return false;
}

// The aggregation rule of an ORDER BY after the projection `items`, `bound`
// holding the names the sort may see; `what` is "WITH" or "RETURN".
CheckResult order_aggregation(const syntax::OrderBy& order, std::span<const ReturnItem> items,
                              const NameSet& bound, std::string_view what) {
  bool aggregating = false;
  for (const auto& item : items) aggregating = aggregating || contains_aggregate(item.expr);
  if (!aggregating) {
    for (const auto& s : order.items)
      if (contains_aggregate(s.expr))
        return "SyntaxError: aggregation in ORDER BY is not allowed when " + std::string(what) +
               " has no aggregation";
    return std::nullopt;
  }
  if (sorts_on_unprojected_aggregate(order, items))
    return "SyntaxError(InvalidAggregation): an aggregation in ORDER BY must also be projected by " +
           std::string(what);
  NameSet grouping = grouping_names(items);
  NameSet aliases;
  for (const auto& item : items)
    if (item.alias) aliases.insert(*item.alias);
  for (const auto& s : order.items) {
    for (const auto& ref : sort_refs(s.expr, items, bound))
      if (!ref_covered(ref, grouping) && !aliases.contains(ref.first))
        return "SyntaxError: variable '" + ref.first +
               "' referenced in aggregating ORDER BY is not a grouping key in " + std::string(what);
  }
  return std::nullopt;
}

}  // namespace

CheckResult check_projections(const syntax::Statement& s) {
  for (const auto& list : projection_lists(s))
    if (auto r = check_projection_list(list.items, list.bound)) return r;
  if (auto r = check_with_aliases(s)) return r;
  return check_where_aggregates(s);
}

CheckResult check_with_order_by(std::span<const Clause> clauses) {
  NameSet running;
  for (const auto& c : clauses) {
    const auto* w = c.get_if<Clause::With>();
    if (!w) {
      insert_clause_variables(c, running);
      continue;
    }
    if (w->order_by) {
      NameSet visible = running;
      if (auto names = projection_names(w->items)) {
        if (auto r = order_in_scope(*w->order_by, running, *names)) return r;
        visible.extend(std::move(*names));
      }
      if (auto r = order_aggregation(*w->order_by, w->items, visible, "WITH")) return r;
    }
    advance_past_with(*w, running);
  }
  return std::nullopt;
}

CheckResult check_return(const syntax::Query& q) {
  NameSet running;
  for (const auto& c : q.clauses) {
    if (const auto* w = c.get_if<Clause::With>())
      advance_past_with(*w, running);
    else
      insert_clause_variables(c, running);
  }
  if (q.items.size() == 1 && is_star_item(q.items[0]) && running.empty())
    return std::string("SyntaxError(NoVariablesInScope): RETURN * without variables in scope is not allowed");
  if (!q.order_by) return std::nullopt;

  NameSet exposed;
  for (const auto& item : q.items) {
    if (item.alias) {
      exposed.insert(*item.alias);
    } else if (const auto* p = item.expr.get_if<Expr::Prop>()) {
      exposed.insert(p->key.empty() ? p->variable : p->variable + "." + p->key);
    }
  }
  if (auto r = order_in_scope(*q.order_by, running, exposed)) return r;
  NameSet visible = running;
  visible.extend(exposed);
  if (q.distinct) {
    for (const auto& s : q.order_by->items) {
      for (const auto& ref : sort_refs(s.expr, q.items, visible))
        if (!ref_covered(ref, exposed))
          return "SyntaxError(UndefinedVariable): variable '" + ref.first +
                 "' referenced in ORDER BY is not in DISTINCT scope";
    }
  }
  return order_aggregation(*q.order_by, q.items, visible, "RETURN");
}

}  // namespace kavrodb::semantic
