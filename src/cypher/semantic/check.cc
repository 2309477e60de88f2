// The semantic-check driver: star expansion, the scope pass and the fixed
// order of the rule passes.
#include "cypher/semantic/check.h"

#include <algorithm>
#include <new>

#include "cypher/semantic/passes.h"
#include "cypher/semantic/star_expansion.h"
#include "cypher/semantic/tree_walk.h"
#include "cypher/syntax/expr_children.h"
#include "value/stack_thread.h"

namespace kavrodb::semantic {

using syntax::Clause;
using syntax::Expr;
using syntax::Pattern;
using syntax::Statement;

namespace {

// ---- Scope pass helpers ----

// Property maps against `bound`, then the pattern's variables join it.
CheckResult scope_pattern(const Pattern& p, NameSet& bound) {
  // The order matters: with the two steps swapped, the property maps would be checked with the
  // pattern's own new variables already in scope.
  if (auto r = check_pattern_property_scope(p, bound)) return r;
  insert_pattern_variables(p, bound);
  return std::nullopt;
}

// Patterns join the scope one by one, so in (a), (b {x: a.x}) the map of b is checked with a
// already bound.
CheckResult scope_patterns(const std::vector<Pattern>& ps, NameSet& bound) {
  for (const auto& p : ps)
    if (auto r = scope_pattern(p, bound)) return r;
  return std::nullopt;
}

CheckResult scope_where(const std::optional<syntax::WhereClause>& w, const NameSet& bound) {
  return w ? check_where_scope(*w, bound) : std::nullopt;
}

CheckResult scope_opt(const std::optional<Expr>& e, const NameSet& bound) {
  return e ? check_expr_scope(*e, bound) : std::nullopt;
}

CheckResult scope_set_items(const std::vector<syntax::SetItem>& items, const NameSet& bound) {
  for (const auto& item : items)
    if (auto r = check_set_item_scope(item, bound)) return r;
  return std::nullopt;
}

CheckResult scope_remove_items(const std::vector<syntax::RemoveItem>& items, const NameSet& bound) {
  for (const auto& item : items) {
    // All alternatives of the item must have a `variable` member for this visit to compile. The
    // explicit return type makes it yield a reference into the item instead of a copy.
    const std::string& v =
        std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.item);
    if (!bound.contains(v)) return not_in_scope_message(v);
  }
  return std::nullopt;
}

CheckResult scope_exprs(const std::vector<Expr>& es, const NameSet& bound) {
  for (const auto& e : es)
    if (auto r = check_expr_scope(e, bound)) return r;
  return std::nullopt;
}

// Aliases are not added while going through the list, so in RETURN 1 AS a, a + 1 the second item
// needs an a bound earlier.
CheckResult scope_items(const std::vector<syntax::ReturnItem>& items, const NameSet& bound) {
  for (const auto& item : items)
    if (auto r = check_expr_scope(item.expr, bound)) return r;
  return std::nullopt;
}

// Checks one clause against the names bound on entry and leaves in `bound` what the next clause
// may read. MATCH, UNWIND, CREATE, MERGE and CALL add names, WITH replaces them, and SET, DELETE
// and REMOVE leave them alone. After a failure the set may be half updated, so callers return at
// once.
CheckResult scope_clause(const Clause& c, NameSet& bound) {
  switch (c.kind()) {
    case Clause::Kind::Match:
    case Clause::Kind::OptionalMatch: {
      // The case label guarantees that one of the two pointers is set, so `o` is read only when
      // `m` is null.
      const auto* m = c.get_if<Clause::Match>();
      const auto* o = c.get_if<Clause::OptionalMatch>();
      const auto& mcs = m ? m->match_clauses : o->match_clauses;
      for (const auto& mc : mcs)
        if (auto r = scope_pattern(mc.pattern, bound)) return r;
      // WHERE is checked after the last pattern, because it may use variables from all of them.
      return scope_where(m ? m->where_clause : o->where_clause, bound);
    }
    case Clause::Kind::With: {
      const auto& w = c.as<Clause::With>();
      if (auto r = scope_items(w.items, bound)) return r;
      // WHERE and ORDER BY of a WITH may read both the old names and the new aliases, while the
      // items, SKIP and LIMIT see the old ones only. This is why a copy is extended and `bound` is
      // left untouched until the end. In MATCH (n) WITH n.x AS a ORDER BY n.y the copy holds n and
      // a.
      NameSet extended = bound;
      for (const auto& item : w.items) {
        if (item.alias) extended.insert(*item.alias);
        if (is_bare_variable(item.expr)) extended.insert(item.expr.as<Expr::Prop>().variable);
      }
      if (auto r = scope_where(w.where_clause, extended)) return r;
      if (w.order_by)
        for (const auto& s : w.order_by->items)
          if (auto r = check_expr_scope(s.expr, extended)) return r;
      if (auto r = scope_opt(w.skip, bound)) return r;
      if (auto r = scope_opt(w.limit, bound)) return r;
      // From here on only the projected names are visible. If projection_names gives none, the old
      // scope is kept.
      if (auto names = projection_names(w.items)) bound = std::move(*names);
      return std::nullopt;
    }
    case Clause::Kind::Unwind: {
      const auto& u = c.as<Clause::Unwind>();
      // The expression is checked before the variable is bound, so UNWIND x AS x needs an x from
      // an earlier clause.
      if (auto r = check_expr_scope(u.expr, bound)) return r;
      bound.insert(u.variable);
      return std::nullopt;
    }
    case Clause::Kind::Create: return scope_patterns(c.as<Clause::Create>().patterns, bound);
    case Clause::Kind::Merge:
      // The SET items follow their own pattern, so ON CREATE and ON MATCH can read its variables
      // and those of earlier merges in the clause.
      for (const auto& m : c.as<Clause::Merge>().merges) {
        if (auto r = scope_pattern(m.pattern, bound)) return r;
        if (auto r = scope_set_items(m.on_create_set, bound)) return r;
        if (auto r = scope_set_items(m.on_match_set, bound)) return r;
      }
      return std::nullopt;
    case Clause::Kind::Set: return scope_set_items(c.as<Clause::Set>().items, bound);
    case Clause::Kind::Delete: return scope_exprs(c.as<Clause::Delete>().targets, bound);
    case Clause::Kind::Remove: return scope_remove_items(c.as<Clause::Remove>().items, bound);
    case Clause::Kind::Call: {
      const auto& call = c.as<Clause::Call>();
      // The arguments are checked before the YIELD names are bound, since a call cannot read its
      // own results.
      if (auto r = scope_exprs(call.args, bound)) return r;
      if (call.yields)
        for (const auto& y : *call.yields) bound.insert(y.alias ? *y.alias : y.name);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

CheckResult scope_query(const syntax::Query& q, NameSet& bound) {
  if (auto r = scope_patterns(q.patterns, bound)) return r;
  if (auto r = scope_where(q.where_clause, bound)) return r;
  for (const auto& c : q.clauses)
    if (auto r = scope_clause(c, bound)) return r;
  if (auto r = scope_items(q.items, bound)) return r;
  if (q.order_by) {
    // ORDER BY may use the RETURN aliases as well as the bound names, as in RETURN n.x AS a ORDER
    // BY a. The copy keeps the aliases out of SKIP and LIMIT, which are checked against `bound`.
    NameSet with_aliases = bound;
    for (const auto& item : q.items)
      if (item.alias) with_aliases.insert(*item.alias);
    for (const auto& s : q.order_by->items)
      if (auto r = check_expr_scope(s.expr, with_aliases)) return r;
  }
  if (auto r = scope_opt(q.skip, bound)) return r;
  return scope_opt(q.limit, bound);
}

// Serves the write forms that have `patterns` and a `where_clause`. The pattern variables stay in
// `bound`, where the SET, DELETE or REMOVE part and the RETURN read them next.
template <typename S>
CheckResult scope_match_part(const S& s, NameSet& bound) {
  if (auto r = scope_patterns(s.patterns, bound)) return r;
  return scope_where(s.where_clause, bound);
}

// Steps 2 to 7 of check_clauses and the kind-specific step 8.
CheckResult check_clauses_impl(const Statement& s) {
  {
    // The set is scratch space for the scope pass; the later passes build their own. Scope comes
    // first, and the order of the calls below decides which message a statement with several
    // errors gets.
    NameSet bound;
    if (auto r = check_statement_scope(s, bound)) return r;
  }
  if (auto r = check_create_clauses(s)) return r;
  if (auto r = check_merge_clauses(s)) return r;
  if (auto r = check_delete_targets(s)) return r;
  if (auto r = check_projections(s)) return r;
  if (auto r = check_value_variables(s)) return r;
  {
    // Both collections must be complete before the two checks that share them, because a
    // variable's role may be set by a pattern that comes later in the text.
    NameSet paths, nodes, rels;
    collect_path_variables(s, paths);
    collect_entity_variables(s, nodes, rels);
    if (auto r = check_function_calls(s, paths, nodes, rels)) return r;
    if (auto r = check_path_properties(s, paths, nodes, rels)) return r;
  }
  if (auto r = check_markers(s)) return r;

  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      if (auto r = check_match_kinds(q.clauses)) return r;
      if (auto r = check_with_order_by(q.clauses)) return r;
      if (auto r = check_return(q)) return r;
      for (const auto& c : q.clauses) {
        const std::vector<syntax::MatchClause>* mcs = nullptr;
        if (const auto* m = c.get_if<Clause::Match>()) mcs = &m->match_clauses;
        if (const auto* m = c.get_if<Clause::OptionalMatch>()) mcs = &m->match_clauses;
        if (!mcs) continue;
        // check_match_clause wants its patterns side by side, but here each sits inside its own
        // MatchClause, so they are copied out. The write forms below store them in one vector and
        // pass it directly.
        std::vector<Pattern> patterns;
        patterns.reserve(mcs->size());
        for (const auto& mc : *mcs) patterns.push_back(mc.pattern);
        if (auto r = check_match_clause(patterns)) return r;
      }
      return std::nullopt;
    }
    case Statement::Kind::MatchThenSet: return check_match_clause(s.as<Statement::MatchThenSet>().patterns);
    case Statement::Kind::MatchThenDelete:
      return check_match_clause(s.as<Statement::MatchThenDelete>().patterns);
    case Statement::Kind::Remove: return check_match_clause(s.as<Statement::Remove>().patterns);
    case Statement::Kind::MatchThenSetReturn:
      return check_match_clause(s.as<Statement::MatchThenSetReturn>().patterns);
    case Statement::Kind::MatchThenDeleteReturn:
      return check_match_clause(s.as<Statement::MatchThenDeleteReturn>().patterns);
    case Statement::Kind::RemoveReturn: return check_match_clause(s.as<Statement::RemoveReturn>().patterns);
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      // Each side runs through the full sequence again as a statement of its own, which is how its
      // MATCH clauses reach the kind-specific checks above.
      if (auto r = check_clauses_impl(*u.left)) return r;
      return check_clauses_impl(*u.right);
    }
    case Statement::Kind::Foreach:
      for (const auto& b : s.as<Statement::Foreach>().body) {
        if (auto r = check_projections(b)) return r;
        if (auto r = check_value_variables(b)) return r;
      }
      return std::nullopt;
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if (auto r = check_clauses_impl(m)) return r;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// ---- Stack safety ----

// Expression depth above which the passes run on a thread of their own with a
// large stack: the walks recurse once per tree level.
constexpr std::size_t kShallowDepth = 256;

// The deepest expression of the statement plus its statement nesting, found
// without recursing through expressions.
std::size_t statement_depth(const Statement& s) {
  // Union nesting is still followed by recursion. The result for a side already includes its
  // expression depth, so the sum may exceed the real depth; that errs towards the larger stack.
  std::size_t nesting = 0;
  if (const auto* u = s.get_if<Statement::Union>())
    nesting = 1 + std::max(statement_depth(*u->left), statement_depth(*u->right));
  std::size_t deepest = 0;
  // An explicit work list replaces recursion, since a tree deep enough to need the large stack
  // could exhaust the current one right here. A top expression has depth 1, so 1 + 2 gives 2: the
  // operator at 1 and its operands at 2.
  std::vector<std::pair<const Expr*, std::size_t>> work;
  any_statement_expr(s, [&](const Expr& top) {
    work.emplace_back(&top, 1);
    while (!work.empty()) {
      // The pair is copied, not referenced: pop_back destroys the element, and adding the children
      // may move the storage.
      auto [e, depth] = work.back();
      work.pop_back();
      deepest = std::max(deepest, depth);
      syntax::for_each_child(*e, [&](const Expr& child) { work.emplace_back(&child, depth + 1); });
    }
    return false;
  });
  return nesting + deepest;
}

// Runs the passes with more stack and sorts out three outcomes: a finished run, a thread that
// could not be started, and a run ended by an exception. The last becomes bad_alloc again, which
// check_statement turns into its out-of-memory message.
CheckResult check_on_large_stack(const Statement& s) {
  auto outcome =
      value::run_with_stack<CheckResult>(value::kLargeStackBytes, [&] { return check_clauses(s); });
  // Two optionals are nested here. The outer one tells whether the run finished, the inner one
  // whether it found an error, so a finished run without errors returns an empty result.
  if (outcome.result) return std::move(*outcome.result);
  if (outcome.failure == value::StackThreadFailure::SpawnFailed)
    return "SyntaxError: failed to spawn check thread: " + outcome.spawn_error;
  throw std::bad_alloc();  // the only exception the passes raise
}

}  // namespace

// Checks that names are bound before they are read, taking the parts of a write form in the order
// patterns, WHERE, written items, RETURN. `bound` holds the outer names on entry and grows with
// the statement's own.
CheckResult check_statement_scope(const Statement& s, NameSet& bound) {
  switch (s.kind()) {
    case Statement::Kind::Query: return scope_query(s.as<syntax::Query>(), bound);
    case Statement::Kind::CreatePattern:
      return scope_patterns(s.as<Statement::CreatePattern>().patterns, bound);
    case Statement::Kind::MatchThenSet: {
      const auto& m = s.as<Statement::MatchThenSet>();
      if (auto r = scope_match_part(m, bound)) return r;
      return scope_set_items(m.items, bound);
    }
    case Statement::Kind::MatchThenSetReturn: {
      const auto& m = s.as<Statement::MatchThenSetReturn>();
      if (auto r = scope_match_part(m, bound)) return r;
      if (auto r = scope_set_items(m.items, bound)) return r;
      return scope_items(m.projection.return_items, bound);
    }
    case Statement::Kind::MatchThenDelete: {
      const auto& m = s.as<Statement::MatchThenDelete>();
      if (auto r = scope_match_part(m, bound)) return r;
      return scope_exprs(m.targets, bound);
    }
    case Statement::Kind::MatchThenDeleteReturn: {
      const auto& m = s.as<Statement::MatchThenDeleteReturn>();
      if (auto r = scope_match_part(m, bound)) return r;
      if (auto r = scope_exprs(m.targets, bound)) return r;
      return scope_items(m.projection.return_items, bound);
    }
    case Statement::Kind::Remove: {
      const auto& m = s.as<Statement::Remove>();
      if (auto r = scope_match_part(m, bound)) return r;
      return scope_remove_items(m.items, bound);
    }
    case Statement::Kind::RemoveReturn: {
      const auto& m = s.as<Statement::RemoveReturn>();
      if (auto r = scope_match_part(m, bound)) return r;
      if (auto r = scope_remove_items(m.items, bound)) return r;
      return scope_items(m.projection.return_items, bound);
    }
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      // Each side starts from its own copy of the outer names, so neither sees what the other
      // binds and the caller's set stays unchanged.
      NameSet left = bound;
      if (auto r = check_statement_scope(*u.left, left)) return r;
      NameSet right = bound;
      return check_statement_scope(*u.right, right);
    }
    case Statement::Kind::Foreach: {
      const auto& f = s.as<Statement::Foreach>();
      if (auto r = check_expr_scope(f.list, bound)) return r;
      // The statements of the body share one copy, so a later one sees what an earlier one bound,
      // while neither the loop variable nor those names leak out of the FOREACH. The list was
      // checked before the variable was added.
      NameSet inner = bound;
      inner.insert(f.variable);
      for (const auto& b : f.body)
        if (auto r = check_statement_scope(b, inner)) return r;
      return std::nullopt;
    }
    // A Pipeline passes here because check_clauses_impl checks the members one at a time, with an
    // empty set for each, so names do not cross from one to the next.
    default:
      return std::nullopt;
  }
}

// Expands * in WITH and RETURN in place, following which names are visible at each projection. It
// reports no errors. It has to run before check_clauses so that the rule passes see the expanded
// items.
void check_scopes(Statement& s) {
  if (auto* u = s.get_if<Statement::Union>()) {
    check_scopes(*u->left);
    check_scopes(*u->right);
    return;
  }
  // The members of a batch are expanded like single statements, so that a
  // query behaves the same alone and inside a batch.
  if (auto* p = s.get_if<Statement::Pipeline>()) {
    for (auto& member : p->statements) check_scopes(member);
    return;
  }
  auto* q = s.get_if<syntax::Query>();
  if (!q) return;
  NameSet running;
  for (const auto& p : q->patterns) insert_pattern_variables(p, running);
  for (auto& c : q->clauses) {
    auto* w = c.get_if<Clause::With>();
    if (!w) {
      insert_clause_variables(c, running);
      continue;
    }
    expand_return_star(w->items, running);
    // Collected separately because a star item that is still present after expansion needs the old
    // names. For MATCH (n) WITH n.x AS a RETURN * the old set is {n} and the new one {a}, so
    // RETURN * is expanded from a alone.
    NameSet next;
    for (const auto& item : w->items) {
      if (is_star_item(item))
        next.extend(running);
      else if (item.alias)
        next.insert(*item.alias);
      else if (is_bare_variable(item.expr))
        next.insert(item.expr.as<Expr::Prop>().variable);
    }
    running = std::move(next);
  }
  expand_return_star(q->items, running);
}

CheckResult check_clauses(const Statement& s) { return check_clauses_impl(s); }

// Entry point for one statement: expand stars, measure the depth, then run the passes on this
// stack or a larger one. The statement is modified even when an error is returned. The try block
// covers all three steps, so running out of memory in any of them becomes an ordinary error.
std::expected<void, std::string> check_statement(Statement& s) {
  try {
    check_scopes(s);
    // The depth is measured after the expansion, on the tree the passes will walk. A depth of
    // exactly 256 still runs on the current stack; 257 moves to the large one.
    CheckResult message = statement_depth(s) > kShallowDepth ? check_on_large_stack(s) : check_clauses(s);
    if (message) return std::unexpected(std::move(*message));
    return {};
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("SyntaxError: out of memory while checking the statement"));
  }
}

// Same check for callers that work with CypherError: the message is wrapped as a parse error, and
// success carries no value.
std::expected<void, syntax::CypherError> check_parsed_statement(Statement& s) {
  auto checked = check_statement(s);
  if (!checked) return std::unexpected(syntax::CypherError::parse(std::move(checked.error())));
  return {};
}

}  // namespace kavrodb::semantic
