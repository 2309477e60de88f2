/*
 * Walks expression, pattern and clause trees to work out which names they use and which they bind,
 * and builds the scope and value-conflict checks on those sets. The walkers share one rule: the
 * list or initial value of a quantifier, comprehension or reduce is read in the outer scope, while
 * its predicate, transform or body is read with the local names hidden. The scope checks gather
 * the used names through `expr_variables`, compare them with the caller's set of bound names and
 * answer one message or nothing. `insert_clause_variables` grows such a set clause by clause, and
 * `advance_past_with` replaces or extends it at a WITH. Only `replace_key_parts` edits the tree it
 * is given.
 */
#include "cypher/semantic/expr_tools.h"

namespace kavrodb::semantic {

using syntax::Expr;
using syntax::Pattern;
using K = syntax::Expr::Kind;

namespace {

// Names a pattern comprehension binds for itself: the path variable and every
// relationship and node after the first node.
NameSet pattern_local_names(const Pattern& p) {
  // The first node is left out because it is matched against the surrounding scope. If its name
  // comes back later, as in (a)-[r]->(a), that later use does put `a` in this set.
  NameSet locals;
  if (p.path_variable) locals.insert(*p.path_variable);
  for (const auto& step : p.rels) {
    if (step.rel.variable) locals.insert(*step.rel.variable);
    if (step.node.variable) locals.insert(*step.node.variable);
  }
  return locals;
}

}  // namespace

bool is_star_item(const syntax::ReturnItem& item) { return item.expr.is_call("__star__"); }

// A plain variable and a property access share the Prop kind; an empty key is what tells `n` from
// `n.age`.
bool is_bare_variable(const Expr& e) {
  const auto* p = e.get_if<Expr::Prop>();
  return p && p->key.empty();
}

bool has_direct_parts(Expr::Kind kind) {
  switch (kind) {
    case K::FunctionCall:
    case K::BinaryOp:
    case K::Subscript:
    case K::IsNull:
    case K::IsNotNull:
    case K::Not:
    case K::Case:
      return true;
    default:
      return false;
  }
}

bool contains_aggregate(const Expr& e) {
  // The callback answers true at once, so the search stops at the first aggregate found.
  return any_aggregate(e, [](const Expr&) { return true; });
}

// Each scope gathers its inner names in a separate `fresh` set and takes the local ones out before
// merging. Removing them from `into` directly would also erase an outer use of the same name: in
// any(x IN x WHERE x > 1) the list's `x` is free and must stay, while the predicate's `x` is
// dropped.
void expr_variables(const Expr& e, NameSet& into) {
  switch (e.kind()) {
    case K::Prop: into.insert(e.as<Expr::Prop>().variable); return;
    case K::HasLabel: into.insert(e.as<Expr::HasLabel>().variable); return;
    // An aggregate's argument does count here, unlike in `property_refs_walk`, since its variables
    // must be in scope too.
    case K::Agg: expr_variables(*e.as<Expr::Agg>().arg, into); return;
    case K::Quantifier: {
      const auto& q = e.as<Expr::Quantifier>();
      expr_variables(*q.list, into);
      NameSet fresh;
      if (q.predicate) expr_variables(*q.predicate, fresh);
      fresh.remove(q.variable);
      into.extend(std::move(fresh));
      return;
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      expr_variables(*l.list, into);
      NameSet fresh;
      if (l.predicate) expr_variables(*l.predicate, fresh);
      if (l.transform) expr_variables(*l.transform, fresh);
      fresh.remove(l.variable);
      into.extend(std::move(fresh));
      return;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      // The initial value and the list are read before the accumulator and the variable exist, so
      // their names go straight to the outer set.
      expr_variables(*r.initial, into);
      expr_variables(*r.list, into);
      NameSet fresh;
      expr_variables(*r.expression, fresh);
      fresh.remove(r.accumulator);
      fresh.remove(r.variable);
      into.extend(std::move(fresh));
      return;
    }
    case K::PatternComprehension: {
      const auto& pc = e.as<Expr::PatternComprehension>();
      const Pattern& p = *pc.pattern;
      // The first node's variable counts as used from outside even when nothing else mentions it.
      // It goes into `into`, so the removal of the pattern's own names from `fresh` cannot take it
      // away.
      if (p.node.variable) into.insert(*p.node.variable);
      NameSet fresh;
      if (pc.predicate) expr_variables(*pc.predicate, fresh);
      expr_variables(*pc.transform, fresh);
      // Property map values join `fresh` because they may read names the pattern itself binds.
      for_each_property_value(p, [&](const Expr& v) { expr_variables(v, fresh); });
      for (const std::string& local : pattern_local_names(p)) fresh.remove(local);
      into.extend(std::move(fresh));
      return;
    }
    default:
      syntax::for_each_child(e, [&](const Expr& sub) { expr_variables(sub, into); });
      return;
  }
}

namespace {

// The expression inside any parentheses kept around it.
const Expr& unparenthesised(const Expr& e) {
  // Peels nested wrappers one by one. Only those around the whole expression go; wrappers deeper
  // in the tree are left to the equality test.
  const Expr* inner = &e;
  while (inner->is_call("__grouped__") && inner->as<Expr::FunctionCall>().args.size() == 1)
    inner = &inner->as<Expr::FunctionCall>().args[0];
  return *inner;
}

bool written_as(const Expr& e, const Expr& key) { return unparenthesised(e) == unparenthesised(key); }

// The index of the first of `keys` that `e` is written as, none when there is
// none or when `e` reads one of `locals` (a local that shadows a key's
// variable holds another value).
std::optional<std::size_t> key_written_as(const Expr& e, std::span<const Expr* const> keys,
                                          const NameSet& locals) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!written_as(e, *keys[i])) continue;
    // Variables are gathered only when there are locals that could shadow something.
    if (!locals.empty()) {
      NameSet used;
      expr_variables(e, used);
      // Shadowing depends on `e` alone, so a later key with the same form would fail in the same
      // way and the search can end here.
      for (const std::string& v : used)
        if (locals.contains(v)) return std::nullopt;
    }
    return i;
  }
  return std::nullopt;
}

void replace_walk(Expr& e, std::span<const Expr* const> keys, const NameSet& locals,
                  const std::function<Expr(std::size_t)>& column) {
  // Testing the whole expression before its parts makes the outermost match win: with keys n.age
  // and n.age + 1, the expression (n.age + 1) * 2 becomes column(1) * 2, not (column(0) + 1) * 2.
  // It also lets an aggregate that is itself a key be replaced, although aggregates are not
  // entered below.
  if (auto i = key_written_as(e, keys, locals)) {
    e = column(*i);
    // The new column expression must not be walked, or a part of it that looks like a key would be
    // replaced again.
    return;
  }
  auto walk = [&](Expr& sub) { replace_walk(sub, keys, locals, column); };
  // The parts of a scope, with its own names added to the locals.
  auto scoped = [&](std::initializer_list<const std::string*> names,
                    std::initializer_list<syntax::Box<Expr>*> parts) {
    // Works on a copy, so the added names end with this scope and siblings still see the outer
    // `locals`. Optional parts that are absent are skipped.
    NameSet inner = locals;
    for (const std::string* n : names) inner.insert(*n);
    for (syntax::Box<Expr>* part : parts)
      if (*part) replace_walk(**part, keys, inner, column);
  };
  switch (e.kind()) {
    case K::CountStar:
    case K::Agg:
      return;
    case K::Quantifier: {
      auto& q = e.as<Expr::Quantifier>();
      walk(*q.list);
      scoped({&q.variable}, {&q.predicate});
      return;
    }
    case K::ListComprehension: {
      auto& l = e.as<Expr::ListComprehension>();
      walk(*l.list);
      scoped({&l.variable}, {&l.predicate, &l.transform});
      return;
    }
    case K::Reduce: {
      auto& r = e.as<Expr::Reduce>();
      walk(*r.initial);
      walk(*r.list);
      scoped({&r.accumulator, &r.variable}, {&r.expression});
      return;
    }
    case K::PatternComprehension: {
      auto& pc = e.as<Expr::PatternComprehension>();
      // The first node is not added to the locals, so with key a.name a predicate b.name = a.name
      // in a pattern (a)-->(b) has only its right side replaced.
      NameSet inner = locals;
      inner.extend(pattern_local_names(*pc.pattern));
      if (pc.predicate) replace_walk(*pc.predicate, keys, inner, column);
      replace_walk(*pc.transform, keys, inner, column);
      return;
    }
    default:
      syntax::for_each_child(e, walk);
      return;
  }
}

}  // namespace

void replace_key_parts(Expr& e, std::span<const Expr* const> keys,
                       const std::function<Expr(std::size_t)>& column) {
  replace_walk(e, keys, NameSet{}, column);
}

LocalScope::LocalScope(NameSet& locals, std::span<const std::string* const> names) : locals_(locals) {
  // `insert` answers true when the name was already present. Only names that were really new are
  // remembered, so a name repeated in `names` is recorded once.
  for (const std::string* n : names)
    if (!locals_.insert(*n)) added_.push_back(n);
}

LocalScope::~LocalScope() {
  // A name that an enclosing scope had already added is not in `added_`, so it stays hidden after
  // an inner scope reusing it ends.
  for (const std::string* n : added_) locals_.remove(*n);
}

// The lists hold pointers into `p`, which must outlive them. For p = (a)-[r]->(b) with `a` and `b`
// bound and no locals, `outside` is a, b and `own` is p, r.
PatternNames pattern_names(const Pattern& p, const NameSet& bound, const NameSet& locals) {
  PatternNames names;
  NameSet seen;
  auto sort = [&](const std::optional<std::string>& v, bool outside) {
    // The first sighting decides the list: in (a)-[r]->(a) the second `a` is skipped and stays in
    // `outside`, even when `bound` lacks it.
    if (!v || locals.contains(*v) || seen.insert(*v)) return;
    (outside ? names.outside : names.own).push_back(&*v);
  };
  sort(p.node.variable, true);
  sort(p.path_variable, false);
  for (const auto& step : p.rels) {
    // The presence test comes first because reading an empty optional is undefined.
    sort(step.rel.variable, step.rel.variable && bound.contains(*step.rel.variable));
    sort(step.node.variable, step.node.variable && bound.contains(*step.node.variable));
  }
  return names;
}

namespace {

// `locals` is one set shared by the whole recursion; each LocalScope puts it back on leaving its
// case. Repeated uses are kept, so `out` may hold the same pair twice.
void property_refs_walk(const Expr& e, const NameSet& bound, NameSet& locals, std::vector<PropertyRef>& out) {
  auto walk = [&](const Expr& sub) { property_refs_walk(sub, bound, locals, out); };
  switch (e.kind()) {
    case K::Prop: {
      const auto& p = e.as<Expr::Prop>();
      if (!locals.contains(p.variable)) out.emplace_back(p.variable, p.key);
      return;
    }
    case K::HasLabel: {
      const auto& h = e.as<Expr::HasLabel>();
      if (!locals.contains(h.variable)) out.emplace_back(h.variable, "");
      return;
    }
    case K::Agg: return;
    case K::Quantifier: {
      const auto& q = e.as<Expr::Quantifier>();
      walk(*q.list);
      // Opened only after the list is walked, so a list that reads an outer variable of the same
      // name is still recorded.
      LocalScope scope(locals, {&q.variable});
      if (q.predicate) walk(*q.predicate);
      return;
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      walk(*l.list);
      LocalScope scope(locals, {&l.variable});
      if (l.predicate) walk(*l.predicate);
      if (l.transform) walk(*l.transform);
      return;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      walk(*r.initial);
      walk(*r.list);
      LocalScope scope(locals, {&r.accumulator, &r.variable});
      walk(*r.expression);
      return;
    }
    case K::PatternComprehension: {
      const auto& pc = e.as<Expr::PatternComprehension>();
      // Sorted against the enclosing locals, before the pattern's own names join them; otherwise
      // those names would be taken for already hidden ones.
      const PatternNames names = pattern_names(*pc.pattern, bound, locals);
      {
        LocalScope scope(locals, names.own);
        if (pc.predicate) walk(*pc.predicate);
        walk(*pc.transform);
        for_each_property_value(*pc.pattern, walk);
      }
      // These come in addition to uses found inside: [(a)-->(b) WHERE a.x = 1 | b.y] with `b`
      // unbound gives (a, "x") and then (a, "").
      for (const std::string* v : names.outside) out.emplace_back(*v, "");
      return;
    }
    default:
      syntax::for_each_child(e, walk);
      return;
  }
}

}  // namespace

// With the default empty `bound`, a relationship or later node counts as the pattern's own unless
// it repeats the first node's name.
void expr_property_refs(const Expr& e, std::vector<PropertyRef>& out, const NameSet& bound) {
  NameSet locals;
  property_refs_walk(e, bound, locals, out);
}

void insert_pattern_variables(const Pattern& p, NameSet& into) {
  if (p.path_variable) into.insert(*p.path_variable);
  if (p.node.variable) into.insert(*p.node.variable);
  for (const auto& step : p.rels) {
    if (step.rel.variable) into.insert(*step.rel.variable);
    if (step.node.variable) into.insert(*step.node.variable);
  }
}

void insert_clause_variables(const syntax::Clause& c, NameSet& into) {
  using syntax::Clause;
  switch (c.kind()) {
    case Clause::Kind::Match:
      for (const auto& mc : c.as<Clause::Match>().match_clauses) insert_pattern_variables(mc.pattern, into);
      return;
    case Clause::Kind::OptionalMatch:
      for (const auto& mc : c.as<Clause::OptionalMatch>().match_clauses)
        insert_pattern_variables(mc.pattern, into);
      return;
    case Clause::Kind::Create:
      for (const auto& p : c.as<Clause::Create>().patterns) insert_pattern_variables(p, into);
      return;
    case Clause::Kind::Merge:
      for (const auto& m : c.as<Clause::Merge>().merges) insert_pattern_variables(m.pattern, into);
      return;
    case Clause::Kind::Unwind: into.insert(c.as<Clause::Unwind>().variable); return;
    // WITH also ends here, because it can drop names as well as add them; `advance_past_with`
    // handles that.
    default:
      return;
  }
}

// Without a star the old scope is replaced: from {a, b}, WITH a.x AS x, b leaves {x, b}. With a
// star it is kept and extended: WITH *, 1 AS y leaves {a, b, y}.
void advance_past_with(const syntax::Clause::With& w, NameSet& running) {
  if (auto names = projection_names(w.items)) {
    running = std::move(*names);
    return;
  }
  for (const auto& item : w.items)
    if (item.alias) running.insert(*item.alias);
}

// An absent result means the names depend on the scope before the list, which differs from an
// empty set. An item such as a.x without an alias adds no name.
std::optional<NameSet> projection_names(std::span<const syntax::ReturnItem> items) {
  NameSet names;
  for (const auto& item : items) {
    if (is_star_item(item)) return std::nullopt;
    if (item.alias)
      names.insert(*item.alias);
    else if (is_bare_variable(item.expr))
      names.insert(item.expr.as<Expr::Prop>().variable);
  }
  return names;
}

NameSet grouping_names(std::span<const syntax::ReturnItem> items) {
  NameSet names;
  for (const auto& item : items) {
    if (contains_aggregate(item.expr)) continue;
    // An aliased property goes in under both names: n.age AS years adds "years" and "n.age". A
    // compound item without an alias, such as n.age + 1, adds nothing.
    if (item.alias) names.insert(*item.alias);
    if (const auto* p = item.expr.get_if<Expr::Prop>())
      names.insert(p->key.empty() ? p->variable : p->variable + "." + p->key);
  }
  return names;
}

std::string not_in_scope_message(std::string_view name) {
  std::string m = "SyntaxError(UndefinedVariable): variable '";
  m += name;
  m += "' is not in scope";
  return m;
}

namespace {

CheckResult check_names_bound(const NameSet& used, const NameSet& bound) {
  for (const std::string& name : used) {
    // The marker travels through the tree as if it were a variable name. It is tested before the
    // lookup so that it gets its own message, not the undefined-variable one.
    if (name == syntax::kInvalidLabelPredicate)
      return std::string("SyntaxError: a label predicate (':Label') requires a variable on its left side");
    if (!bound.contains(name)) return not_in_scope_message(name);
  }
  return std::nullopt;
}

}  // namespace

CheckResult check_expr_scope(const Expr& e, const NameSet& bound) {
  NameSet used;
  expr_variables(e, used);
  return check_names_bound(used, bound);
}

CheckResult check_where_scope(const syntax::WhereClause& w, const NameSet& bound) {
  // Both sides share one set, so which of several unbound names is reported follows the set's
  // iteration order, not left before right.
  NameSet used;
  expr_variables(w.left, used);
  if (w.right) expr_variables(*w.right, used);
  return check_names_bound(used, bound);
}

CheckResult check_pattern_property_scope(const Pattern& p, const NameSet& bound) {
  CheckResult result;
  for_each_property_value(p, [&](const Expr& v) {
    // The visitor has no early exit, so this guard keeps the first failure and skips the remaining
    // checks.
    if (!result) result = check_expr_scope(v, bound);
  });
  return result;
}

CheckResult check_set_item_scope(const syntax::SetItem& item, const NameSet& bound) {
  if (const auto* prop = std::get_if<syntax::SetItem::Property>(&item.item)) {
    // The target is checked before the value: in SET m.x = k with both unbound, `m` is reported.
    if (!bound.contains(prop->variable)) return not_in_scope_message(prop->variable);
    return check_expr_scope(prop->expr, bound);
  }
  const auto& labels = std::get<syntax::SetItem::Labels>(item.item);
  if (!bound.contains(labels.variable)) return not_in_scope_message(labels.variable);
  return std::nullopt;
}

CheckResult check_not_value_variable(const std::optional<std::string>& name,
                                     const NameSet& value_vars) {
  // An unnamed element cannot conflict, so callers may pass the optional as it stands.
  if (!name || !value_vars.contains(*name)) return std::nullopt;
  return "SyntaxError(VariableTypeConflict): variable '" + *name +
         "' is bound to a value and cannot be used as a graph element";
}

CheckResult check_pattern_value_conflict(const Pattern& p, const NameSet& value_vars) {
  if (auto r = check_not_value_variable(p.path_variable, value_vars)) return r;
  if (auto r = check_not_value_variable(p.node.variable, value_vars)) return r;
  for (const auto& step : p.rels) {
    // A relationship with a range is exempt because its variable stands for a list of
    // relationships, not a single graph element. The node after it is still checked.
    if (!step.rel.range)
      if (auto r = check_not_value_variable(step.rel.variable, value_vars)) return r;
    if (auto r = check_not_value_variable(step.node.variable, value_vars)) return r;
  }
  return std::nullopt;
}

}  // namespace kavrodb::semantic
