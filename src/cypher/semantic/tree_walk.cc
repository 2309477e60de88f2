/*
 * Answers whether some expression in a statement satisfies a callback. any_statement_expr
 * dispatches on the statement kind and the helpers take apart patterns, clauses and projections,
 * handing the callback whole expressions; any_sub_expr goes down inside one expression. To test
 * nested parts too, a caller passes a callback that itself calls any_sub_expr. The first true ends
 * the walk and is returned through all levels, while a callback that keeps returning false sees
 * each expression the walk reaches and can so be used to collect them.
 */
#include "cypher/semantic/tree_walk.h"

#include "cypher/syntax/expr_children.h"

namespace kavrodb::semantic {

using syntax::Clause;
using syntax::Expr;
using syntax::Statement;
using Fn = std::function<bool(const Expr&)>;

namespace {

// Only the values are expressions; the keys are not shown to the callback. An absent map and an
// empty one both give false.
bool any_map(const std::optional<syntax::PropertyMap>& m, const Fn& f) {
  if (!m) return false;
  for (const auto& entry : *m)
    if (f(entry.second)) return true;
  return false;
}

// Goes along the path: first node, then relationship and node of each step. For (a {x: 1})-[r {y:
// 2}]->(b {z: 3}) the callback gets 1, 2 and 3 in that order, unless it stops earlier.
bool any_pattern(const syntax::Pattern& p, const Fn& f) {
  if (any_map(p.node.properties, f)) return true;
  for (const auto& step : p.rels)
    if (any_map(step.rel.properties, f) || any_map(step.node.properties, f)) return true;
  return false;
}

bool any_patterns(const std::vector<syntax::Pattern>& ps, const Fn& f) {
  for (const auto& p : ps)
    if (any_pattern(p, f)) return true;
  return false;
}

// The right side is optional and is tested before it is dereferenced. A comparison gives two
// calls, left then right, and not one call for the comparison as a whole.
bool any_where(const std::optional<syntax::WhereClause>& w, const Fn& f) {
  return w && (f(w->left) || (w->right && f(*w->right)));
}

bool any_opt(const std::optional<Expr>& e, const Fn& f) { return e && f(*e); }

bool any_exprs(const std::vector<Expr>& es, const Fn& f) {
  for (const auto& e : es)
    if (f(e)) return true;
  return false;
}

// Label items carry names only, so they are passed over and the walk goes on with the next item.
bool any_set_items(const std::vector<syntax::SetItem>& items, const Fn& f) {
  for (const auto& item : items)
    if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item); p && f(p->expr)) return true;
  return false;
}

// Both SET lists are walked, whichever of them would apply when the statement runs.
bool any_merge(const syntax::MergeStatement& m, const Fn& f) {
  return any_pattern(m.pattern, f) || any_set_items(m.on_create_set, f) || any_set_items(m.on_match_set, f);
}

bool any_items(const std::vector<syntax::ReturnItem>& items, const Fn& f) {
  for (const auto& item : items)
    if (f(item.expr)) return true;
  return false;
}

bool any_order(const std::optional<syntax::OrderBy>& o, const Fn& f) {
  if (!o) return false;
  for (const auto& item : o->items)
    if (f(item.expr)) return true;
  return false;
}

bool any_projection(const syntax::Projection& p, const Fn& f) {
  return any_items(p.return_items, f) || any_order(p.order_by, f) || any_opt(p.skip, f) ||
         any_opt(p.limit, f);
}

bool any_clause(const Clause& c, const Fn& f) {
  switch (c.kind()) {
    // The two match kinds are different types with the same fields, so the type is checked before
    // each access and the rest of the walk is shared.
    case Clause::Kind::Match:
    case Clause::Kind::OptionalMatch: {
      const auto& mcs = c.is<Clause::Match>() ? c.as<Clause::Match>().match_clauses
                                               : c.as<Clause::OptionalMatch>().match_clauses;
      const auto& w = c.is<Clause::Match>() ? c.as<Clause::Match>().where_clause
                                             : c.as<Clause::OptionalMatch>().where_clause;
      for (const auto& mc : mcs)
        if (any_pattern(mc.pattern, f)) return true;
      return any_where(w, f);
    }
    case Clause::Kind::With: {
      const auto& w = c.as<Clause::With>();
      return any_items(w.items, f) || any_where(w.where_clause, f) || any_where(w.where_after, f) ||
             any_order(w.order_by, f) || any_opt(w.skip, f) || any_opt(w.limit, f);
    }
    case Clause::Kind::Unwind: return f(c.as<Clause::Unwind>().expr);
    case Clause::Kind::Create: return any_patterns(c.as<Clause::Create>().patterns, f);
    case Clause::Kind::Merge:
      for (const auto& m : c.as<Clause::Merge>().merges)
        if (any_merge(m, f)) return true;
      return false;
    case Clause::Kind::Set: return any_set_items(c.as<Clause::Set>().items, f);
    case Clause::Kind::Delete: return any_exprs(c.as<Clause::Delete>().targets, f);
    // A removed property or label is given by names alone, so there is no expression to hand over.
    case Clause::Kind::Remove: return false;
    // The arguments are the only part of a call that reaches the callback.
    case Clause::Kind::Call: return any_exprs(c.as<Clause::Call>().args, f);
  }
  return false;
}

}  // namespace

// The callback gets the root of each expression, not its parts. Statements that contain statements
// (Union, Foreach, Pipeline) recurse, so one callback and its captured state serve the whole nest.
bool any_statement_expr(const Statement& s, const Fn& f) {
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      // Patterns and WHERE held by the query itself come before its clauses, and the returned
      // items, sort keys, skip and limit come last. A callback that records what it sees depends
      // on this order.
      if (any_patterns(q.patterns, f) || any_where(q.where_clause, f)) return true;
      for (const auto& c : q.clauses)
        if (any_clause(c, f)) return true;
      return any_items(q.items, f) || any_order(q.order_by, f) || any_opt(q.skip, f) || any_opt(q.limit, f);
    }
    case Statement::Kind::CreatePattern: return any_patterns(s.as<Statement::CreatePattern>().patterns, f);
    case Statement::Kind::MatchThenSet: {
      const auto& m = s.as<Statement::MatchThenSet>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f) || any_set_items(m.items, f);
    }
    case Statement::Kind::MatchThenDelete: {
      const auto& m = s.as<Statement::MatchThenDelete>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f) || any_exprs(m.targets, f);
    }
    case Statement::Kind::Merge: return any_merge(s.as<Statement::Merge>().merge, f);
    case Statement::Kind::Remove: {
      const auto& m = s.as<Statement::Remove>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f);
    }
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      // The right side is not visited once the left has given true.
      return any_statement_expr(*u.left, f) || any_statement_expr(*u.right, f);
    }
    case Statement::Kind::CreatePatternReturn: {
      const auto& m = s.as<Statement::CreatePatternReturn>();
      return any_patterns(m.patterns, f) || any_projection(m.projection, f);
    }
    case Statement::Kind::MatchThenSetReturn: {
      const auto& m = s.as<Statement::MatchThenSetReturn>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f) || any_set_items(m.items, f) ||
             any_projection(m.projection, f);
    }
    case Statement::Kind::Foreach: {
      const auto& fe = s.as<Statement::Foreach>();
      // The list is tested before the body, whose entries are full statements and so need the
      // recursive call.
      if (f(fe.list)) return true;
      for (const auto& b : fe.body)
        if (any_statement_expr(b, f)) return true;
      return false;
    }
    case Statement::Kind::MergeReturn: {
      const auto& m = s.as<Statement::MergeReturn>();
      for (const auto& merge : m.merges)
        if (any_merge(merge, f)) return true;
      return any_projection(m.projection, f);
    }
    case Statement::Kind::MatchThenDeleteReturn: {
      const auto& m = s.as<Statement::MatchThenDeleteReturn>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f) || any_exprs(m.targets, f) ||
             any_projection(m.projection, f);
    }
    case Statement::Kind::RemoveReturn: {
      const auto& m = s.as<Statement::RemoveReturn>();
      return any_patterns(m.patterns, f) || any_where(m.where_clause, f) || any_projection(m.projection, f);
    }
    case Statement::Kind::Copy: return any_map(s.as<Statement::Copy>().copy.options, f);
    case Statement::Kind::ExportDatabase: return any_map(s.as<Statement::ExportDatabase>().options, f);
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if (any_statement_expr(m, f)) return true;
      return false;
    // For these kinds the answer is false without a single call of the callback. A new statement
    // kind that holds expressions needs a case of its own above.
    case Statement::Kind::CreateIndex:
    case Statement::Kind::DropIndex:
    case Statement::Kind::CreateConstraint:
    case Statement::Kind::DropConstraint:
    case Statement::Kind::ImportDatabase:
      return false;
  }
  // Reached only if the kind matches no case; without it control would run off the end of a
  // function that returns a value.
  return false;
}

// Tests the expression before its children, so for a + 1 the callback sees the addition first.
// Returning true ends the entire walk; a callback has no way to skip one subtree and continue with
// the next.
bool any_sub_expr(const Expr& e, const Fn& f) {
  return f(e) || syntax::for_each_child(e, [&](const Expr& x) { return any_sub_expr(x, f); });
}

}  // namespace kavrodb::semantic
