/*
 * Makes the copies in two layers: a statement walk that tracks whether the loop name is still
 * visible, and an expression rewrite that edits a private copy in place. substitute_clause starts
 * one Scope per statement and passes it patterns and clauses in written order, because a binding
 * it meets sets the scope's hidden flag and what follows is then copied as it stands. Scope hands
 * visible expressions to the substitute_ functions, which know nothing of earlier bindings and
 * honour only names bound inside the expression itself. An inner FOREACH recurses into
 * substitute_clause, so its body statements get scopes of their own.
 */
#include "cypher/semantic/foreach_substitution.h"

#include "cypher/syntax/expr_children.h"

namespace kavrodb::semantic::foreach {

using syntax::Box;
using syntax::Clause;
using syntax::Expr;
using syntax::Statement;
using K = Expr::Kind;

namespace {

std::optional<Expr> sub_opt(const std::optional<Expr>& e, std::string_view name) {
  return e ? std::optional<Expr>(substitute_expr(*e, name)) : std::nullopt;
}

std::optional<syntax::WhereClause> sub_where(const std::optional<syntax::WhereClause>& w,
                                             std::string_view name) {
  return w ? std::optional(substitute_where(*w, name)) : std::nullopt;
}

std::vector<Expr> sub_exprs(const std::vector<Expr>& es, std::string_view name) {
  std::vector<Expr> out;
  out.reserve(es.size());
  for (const auto& e : es) out.push_back(substitute_expr(e, name));
  return out;
}

std::vector<syntax::SetItem> sub_set_items(const std::vector<syntax::SetItem>& items, std::string_view name) {
  std::vector<syntax::SetItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(substitute_set_item(item, name));
  return out;
}

// The alias and source_text are kept as written, so source_text still shows x where the expression
// now reads $x.
std::vector<syntax::ReturnItem> sub_items(const std::vector<syntax::ReturnItem>& items,
                                          std::string_view name) {
  std::vector<syntax::ReturnItem> out;
  out.reserve(items.size());
  for (const auto& item : items)
    out.push_back({substitute_expr(item.expr, name), item.alias, item.source_text});
  return out;
}

std::optional<syntax::OrderBy> sub_order(const std::optional<syntax::OrderBy>& o, std::string_view name) {
  if (!o) return std::nullopt;
  syntax::OrderBy out;
  out.items.reserve(o->items.size());
  for (const auto& item : o->items) out.items.push_back({substitute_expr(item.expr, name), item.ascending});
  return out;
}

// Whether the loop variable is still in force: a name the body binds (a
// pattern variable, UNWIND ... AS, a WITH alias, a YIELD name) hides it to
// the end of the statement.
struct Scope {
  // A view of the caller's string, so a Scope must not outlive it.
  std::string_view name;
  // Goes from false to true and is never reset, so a walk that must start with the name visible
  // needs a new Scope.
  bool hidden = false;

  std::optional<Expr> opt(const std::optional<Expr>& e) const { return hidden ? e : sub_opt(e, name); }
  std::optional<syntax::WhereClause> where(const std::optional<syntax::WhereClause>& w) const {
    return hidden ? w : sub_where(w, name);
  }
  std::vector<syntax::SetItem> set_items(const std::vector<syntax::SetItem>& items) const {
    return hidden ? items : sub_set_items(items, name);
  }
  // An anonymous element has no variable and hides nothing.
  void bind(const std::optional<std::string>& variable) {
    if (variable && *variable == name) hidden = true;
  }

  // The pattern with the property maps rewritten up to the element that
  // binds the name; that element's own map still reads the loop value.
  syntax::Pattern pattern(const syntax::Pattern& p) {
    syntax::Pattern out = p;
    // Reads hidden at the moment of the call, so each element's map must be rewritten before its
    // variable is bound. With x as the name, (a {p: x})-[x {q: x}]->(b {r: x}) gets $x for p and
    // q, while r keeps x, now the relationship.
    auto map = [&](std::optional<syntax::PropertyMap>& m) {
      if (m && !hidden) m = substitute_property_map(*m, name);
    };
    map(out.node.properties);
    bind(out.node.variable);
    for (auto& step : out.rels) {
      map(step.rel.properties);
      bind(step.rel.variable);
      map(step.node.properties);
      bind(step.node.variable);
    }
    // Bound after all the elements, so a path named x hides the loop value from later patterns and
    // clauses but not from the maps of its own pattern.
    bind(out.path_variable);
    return out;
  }
  std::vector<syntax::Pattern> patterns(const std::vector<syntax::Pattern>& ps) {
    std::vector<syntax::Pattern> out;
    out.reserve(ps.size());
    for (const auto& p : ps) out.push_back(pattern(p));
    return out;
  }
  std::vector<syntax::MatchClause> match_clauses(const std::vector<syntax::MatchClause>& mcs) {
    std::vector<syntax::MatchClause> out;
    out.reserve(mcs.size());
    for (const auto& mc : mcs) out.push_back({pattern(mc.pattern)});
    return out;
  }
  syntax::MergeStatement merge(const syntax::MergeStatement& m) {
    // Rewritten before the two SET lists, which read hidden: after MERGE (x), an x in ON CREATE
    // SET means the merged node and must stay.
    syntax::Pattern p = pattern(m.pattern);
    return syntax::MergeStatement{std::move(p), set_items(m.on_create_set), set_items(m.on_match_set)};
  }
  std::vector<Expr> exprs(const std::vector<Expr>& es) const { return hidden ? es : sub_exprs(es, name); }

  Clause clause(const Clause& c) {
    switch (c.kind()) {
      case Clause::Kind::Match: {
        const auto& m = c.as<Clause::Match>();
        // The patterns go first because where() depends on what they bind: in MATCH (x) WHERE
        // x.age > 3 the x is the node and is left alone.
        auto mcs = match_clauses(m.match_clauses);
        return Clause{Clause::Match{std::move(mcs), where(m.where_clause)}};
      }
      case Clause::Kind::OptionalMatch: {
        const auto& m = c.as<Clause::OptionalMatch>();
        auto mcs = match_clauses(m.match_clauses);
        return Clause{Clause::OptionalMatch{std::move(mcs), where(m.where_clause)}};
      }
      case Clause::Kind::With: {
        const auto& w = c.as<Clause::With>();
        // Items are evaluated before their aliases exist, so they are rewritten first and the
        // aliases bound after. WITH x + 1 AS x ORDER BY x becomes WITH $x + 1 AS x ORDER BY x; the
        // WHERE parts, SKIP and LIMIT follow the same rule as ORDER BY.
        auto items = hidden ? w.items : sub_items(w.items, name);
        for (const auto& item : w.items) bind(item.alias);
        return Clause{Clause::With{std::move(items), where(w.where_clause), where(w.where_after),
                                   hidden ? w.order_by : sub_order(w.order_by, name), opt(w.skip),
                                   opt(w.limit), w.distinct}};
      }
      case Clause::Kind::Unwind: {
        const auto& u = c.as<Clause::Unwind>();
        // When the clause itself binds the name, its list expression is left as written too,
        // unlike a pattern element's own map or a WITH item.
        const bool copy = hidden || u.variable == name;
        bind(u.variable);
        if (copy) return c;
        return Clause{Clause::Unwind{substitute_expr(u.expr, name), u.variable}};
      }
      case Clause::Kind::Create: return Clause{Clause::Create{patterns(c.as<Clause::Create>().patterns)}};
      case Clause::Kind::Merge: {
        Clause::Merge out;
        // The merges share this scope, so a name bound by one is hidden in the next.
        for (const auto& m : c.as<Clause::Merge>().merges) out.merges.push_back(merge(m));
        return Clause{std::move(out)};
      }
      case Clause::Kind::Set: return Clause{Clause::Set{set_items(c.as<Clause::Set>().items)}};
      case Clause::Kind::Delete: {
        const auto& d = c.as<Clause::Delete>();
        return Clause{Clause::Delete{exprs(d.targets), d.detach}};
      }
      case Clause::Kind::Remove: return c;
      case Clause::Kind::Call: {
        Clause out = c;
        auto& call = out.as<Clause::Call>();
        // Arguments are rewritten before the yields are bound, since a call reads them before it
        // yields anything.
        call.args = exprs(call.args);
        if (call.yields) {
          // An alias replaces the yielded name: YIELD x AS y binds y and leaves the loop value
          // visible, while YIELD y AS x hides it.
          for (const auto& y : *call.yields) bind(y.alias ? y.alias : std::optional<std::string>(y.name));
        }
        return out;
      }
    }
    return c;
  }
};

}  // namespace

namespace {

// Rewrites `e` in place: uses of `name` outside the scopes that hide it.
void substitute_in_place(Expr& e, std::string_view name) {
  auto sub = [&](Expr& child) { substitute_in_place(child, name); };
  // Skips an absent optional part as well as a shadowed one.
  auto sub_unless = [&](bool shadowed, Box<Expr>& b) {
    if (b && !shadowed) sub(*b);
  };
  switch (e.kind()) {
    case K::Prop: {
      auto& p = e.as<Expr::Prop>();
      if (p.variable != name) return;
      // A bare variable is a Prop with an empty key, so one kind covers both x and x.age.
      if (p.key.empty()) {
        e = Expr::Param{std::move(p.variable)};
      } else {
        // Both strings are moved out before the assignment to e destroys the Prop that p refers
        // to; p must not be used after it. For x.age the result is a Subscript of Param x by the
        // string 'age'.
        Expr key = Expr::string(std::move(p.key));
        e = Expr::Subscript{Box<Expr>(Expr(Expr::Param{std::move(p.variable)})), Box<Expr>(std::move(key))};
      }
      return;
    }
    case K::Quantifier: {
      auto& q = e.as<Expr::Quantifier>();
      // The list is evaluated outside the quantifier's variable, so it is rewritten even when that
      // variable has the same name: any(x IN x WHERE x > 1) becomes any(x IN $x WHERE x > 1).
      sub(*q.list);
      sub_unless(q.variable == name, q.predicate);
      return;
    }
    case K::ListComprehension: {
      auto& l = e.as<Expr::ListComprehension>();
      // Covers the predicate and the transform but not the list: [x IN x.items | x.id] becomes [x
      // IN $x['items'] | x.id].
      const bool shadowed = l.variable == name;
      sub(*l.list);
      sub_unless(shadowed, l.predicate);
      sub_unless(shadowed, l.transform);
      return;
    }
    case K::Reduce: {
      auto& r = e.as<Expr::Reduce>();
      sub(*r.initial);
      sub(*r.list);
      // Either name hides the loop value in the body, while the initial value and the list are
      // read before both are bound.
      sub_unless(r.variable == name || r.accumulator == name, r.expression);
      return;
    }
    default:
      syntax::for_each_child(e, sub);
      return;
  }
}

}  // namespace

Expr substitute_expr(const Expr& e, std::string_view name) {
  // The tree is copied once here and then edited, rather than copied again at each level of the
  // recursion.
  Expr out = e;
  substitute_in_place(out, name);
  return out;
}

syntax::PropertyMap substitute_property_map(const syntax::PropertyMap& m, std::string_view name) {
  syntax::PropertyMap out;
  for (const auto& [key, value] : m) out.insert(key, substitute_expr(value, name));
  return out;
}

// Unlike Scope::pattern, this rewrites the property maps of all elements, including those after an
// element that binds the name.
syntax::Pattern substitute_pattern(const syntax::Pattern& p, std::string_view name) {
  syntax::Pattern out = p;
  auto map = [&](std::optional<syntax::PropertyMap>& m) {
    if (m) m = substitute_property_map(*m, name);
  };
  map(out.node.properties);
  for (auto& step : out.rels) {
    map(step.rel.properties);
    map(step.node.properties);
  }
  return out;
}

syntax::SetItem substitute_set_item(const syntax::SetItem& item, std::string_view name) {
  // Only the assigned value changes, as the target must go on naming an entity: SET n.total =
  // x.price becomes SET n.total = $x['price'].
  if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item))
    return syntax::SetItem{
        syntax::SetItem::Property{p->variable, p->property, substitute_expr(p->expr, name)}};
  return item;
}

syntax::WhereClause substitute_where(const syntax::WhereClause& w, std::string_view name) {
  syntax::WhereClause out;
  out.kind = w.kind;
  out.left = substitute_expr(w.left, name);
  out.right = sub_opt(w.right, name);
  return out;
}

Statement substitute_clause(const Statement& s, std::string_view name) {
  Scope scope{name};
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      syntax::Query out;
      // `patterns` and `where_clause` copy the first MATCH clause: rewrite
      // them as that clause is rewritten.
      Scope first{name};
      // These patterns are walked again as part of q.clauses, so they use a Scope of their own.
      // With a shared one, MATCH (x {id: x}) would already have hidden x when the clause was
      // reached, and its id would stay unrewritten there.
      out.patterns = first.patterns(q.patterns);
      out.where_clause = first.where(q.where_clause);
      out.items = q.items;
      out.distinct = q.distinct;
      out.clauses.reserve(q.clauses.size());
      for (const auto& c : q.clauses) out.clauses.push_back(scope.clause(c));
      out.order_by = q.order_by;
      out.skip = q.skip;
      out.limit = q.limit;
      return out;
    }
    case Statement::Kind::CreatePattern:
      return Statement::CreatePattern{scope.patterns(s.as<Statement::CreatePattern>().patterns)};
    case Statement::Kind::MatchThenSet: {
      const auto& m = s.as<Statement::MatchThenSet>();
      auto patterns = scope.patterns(m.patterns);
      return Statement::MatchThenSet{std::move(patterns), scope.where(m.where_clause),
                                     scope.set_items(m.items)};
    }
    case Statement::Kind::MatchThenDelete: {
      const auto& m = s.as<Statement::MatchThenDelete>();
      auto patterns = scope.patterns(m.patterns);
      return Statement::MatchThenDelete{std::move(patterns), scope.where(m.where_clause),
                                        scope.exprs(m.targets), m.detach};
    }
    case Statement::Kind::Merge: return Statement::Merge{scope.merge(s.as<Statement::Merge>().merge)};
    case Statement::Kind::Remove: {
      const auto& m = s.as<Statement::Remove>();
      auto patterns = scope.patterns(m.patterns);
      return Statement::Remove{std::move(patterns), scope.where(m.where_clause), m.items};
    }
    case Statement::Kind::Foreach: {
      const auto& f = s.as<Statement::Foreach>();
      Statement::Foreach out{f.variable, substitute_expr(f.list, name), {}};
      out.body.reserve(f.body.size());
      // The list above is read outside the inner variable and is rewritten in any case: FOREACH (x
      // IN x | ...) loops over $x with its body copied as is. Otherwise each body statement is
      // rewritten separately, so a name bound in one does not hide the loop value in the next.
      for (const auto& b : f.body) out.body.push_back(f.variable == name ? b : substitute_clause(b, name));
      return out;
    }
    default:
      return s;
  }
}

}  // namespace kavrodb::semantic::foreach
