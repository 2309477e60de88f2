#include "cypher/semantic/foreach_substitution.h"

namespace kavrodb::semantic::foreach {

using syntax::Box;
using syntax::Clause;
using syntax::Expr;
using syntax::Statement;
using K = Expr::Kind;

namespace {

Box<Expr> sub_box(const Box<Expr>& b, std::string_view name) {
  return b ? Box<Expr>(substitute_expr(*b, name)) : Box<Expr>();
}

std::optional<Expr> sub_opt(const std::optional<Expr>& e, std::string_view name) {
  return e ? std::optional<Expr>(substitute_expr(*e, name)) : std::nullopt;
}

std::optional<syntax::WhereClause> sub_where(const std::optional<syntax::WhereClause>& w, std::string_view name) {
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

syntax::MergeStatement sub_merge(const syntax::MergeStatement& m, std::string_view name) {
  return syntax::MergeStatement{substitute_pattern(m.pattern, name), sub_set_items(m.on_create_set, name),
                                sub_set_items(m.on_match_set, name)};
}

std::vector<syntax::ReturnItem> sub_items(const std::vector<syntax::ReturnItem>& items, std::string_view name) {
  std::vector<syntax::ReturnItem> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back({substitute_expr(item.expr, name), item.alias, item.source_text});
  return out;
}

std::optional<syntax::OrderBy> sub_order(const std::optional<syntax::OrderBy>& o, std::string_view name) {
  if (!o) return std::nullopt;
  syntax::OrderBy out;
  out.items.reserve(o->items.size());
  for (const auto& item : o->items) out.items.push_back({substitute_expr(item.expr, name), item.ascending});
  return out;
}

std::vector<syntax::MatchClause> sub_match_clauses(const std::vector<syntax::MatchClause>& mcs,
                                                   std::string_view name) {
  std::vector<syntax::MatchClause> out;
  out.reserve(mcs.size());
  for (const auto& mc : mcs) out.push_back({substitute_pattern(mc.pattern, name)});
  return out;
}

Clause sub_clause(const Clause& c, std::string_view name) {
  switch (c.kind()) {
    case Clause::Kind::Match: {
      const auto& m = c.as<Clause::Match>();
      return Clause{Clause::Match{sub_match_clauses(m.match_clauses, name), sub_where(m.where_clause, name)}};
    }
    case Clause::Kind::OptionalMatch: {
      const auto& m = c.as<Clause::OptionalMatch>();
      return Clause{Clause::OptionalMatch{sub_match_clauses(m.match_clauses, name), sub_where(m.where_clause, name)}};
    }
    case Clause::Kind::With: {
      const auto& w = c.as<Clause::With>();
      return Clause{Clause::With{sub_items(w.items, name), sub_where(w.where_clause, name),
                                 sub_where(w.where_after, name), sub_order(w.order_by, name), sub_opt(w.skip, name),
                                 sub_opt(w.limit, name), w.distinct}};
    }
    case Clause::Kind::Unwind: {
      const auto& u = c.as<Clause::Unwind>();
      if (u.variable == name) return c;
      return Clause{Clause::Unwind{substitute_expr(u.expr, name), u.variable}};
    }
    case Clause::Kind::Create:
      return Clause{Clause::Create{substitute_patterns(c.as<Clause::Create>().patterns, name)}};
    case Clause::Kind::Merge: {
      Clause::Merge out;
      for (const auto& m : c.as<Clause::Merge>().merges) out.merges.push_back(sub_merge(m, name));
      return Clause{std::move(out)};
    }
    case Clause::Kind::Set: return Clause{Clause::Set{sub_set_items(c.as<Clause::Set>().items, name)}};
    case Clause::Kind::Delete: {
      const auto& d = c.as<Clause::Delete>();
      return Clause{Clause::Delete{sub_exprs(d.targets, name), d.detach}};
    }
    case Clause::Kind::Remove: return c;
    case Clause::Kind::Call: {
      Clause out = c;
      out.as<Clause::Call>().args = sub_exprs(c.as<Clause::Call>().args, name);
      return out;
    }
  }
  return c;
}

}  // namespace

Expr substitute_expr(const Expr& e, std::string_view name) {
  switch (e.kind()) {
    case K::Prop: {
      const auto& p = e.as<Expr::Prop>();
      if (p.variable != name) return e;
      if (p.key.empty()) return Expr::Param{p.variable};
      return Expr::Subscript{Box<Expr>(Expr(Expr::Param{p.variable})), Box<Expr>(Expr::string(p.key))};
    }
    case K::Literal:
    case K::Param:
    case K::CountStar:
    case K::HasLabel:
      return e;
    case K::Agg: {
      const auto& a = e.as<Expr::Agg>();
      return Expr::Agg{a.func, sub_box(a.arg, name)};
    }
    case K::Quantifier: {
      const auto& q = e.as<Expr::Quantifier>();
      return Expr::Quantifier{q.kind, q.variable, sub_box(q.list, name),
                              q.variable == name ? q.predicate : sub_box(q.predicate, name)};
    }
    case K::FunctionCall: {
      const auto& f = e.as<Expr::FunctionCall>();
      return Expr::FunctionCall{f.name, sub_exprs(f.args, name)};
    }
    case K::BinaryOp: {
      const auto& b = e.as<Expr::BinaryOp>();
      return Expr::BinaryOp{b.op, sub_box(b.left, name), sub_box(b.right, name)};
    }
    case K::IsNull: return Expr::IsNull{sub_box(e.as<Expr::IsNull>().operand, name)};
    case K::IsNotNull: return Expr::IsNotNull{sub_box(e.as<Expr::IsNotNull>().operand, name)};
    case K::Not: return Expr::Not{sub_box(e.as<Expr::Not>().operand, name)};
    case K::Case: {
      const auto& c = e.as<Expr::Case>();
      Expr::Case out{sub_box(c.subject, name), {}, sub_box(c.else_expr, name)};
      out.arms.reserve(c.arms.size());
      for (const auto& arm : c.arms) out.arms.push_back({sub_box(arm.when, name), sub_box(arm.then, name)});
      return out;
    }
    case K::Subscript: {
      const auto& s = e.as<Expr::Subscript>();
      return Expr::Subscript{sub_box(s.expr, name), sub_box(s.index, name)};
    }
    case K::Slice: {
      const auto& s = e.as<Expr::Slice>();
      return Expr::Slice{sub_box(s.expr, name), sub_box(s.start, name), sub_box(s.end, name)};
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      const bool shadowed = l.variable == name;
      return Expr::ListComprehension{l.variable, sub_box(l.list, name),
                                     shadowed ? l.predicate : sub_box(l.predicate, name),
                                     shadowed ? l.transform : sub_box(l.transform, name)};
    }
    case K::PatternComprehension: {
      const auto& pc = e.as<Expr::PatternComprehension>();
      return Expr::PatternComprehension{Box<syntax::Pattern>(substitute_pattern(*pc.pattern, name)),
                                        sub_box(pc.predicate, name), sub_box(pc.transform, name)};
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      const bool shadowed = r.variable == name || r.accumulator == name;
      return Expr::Reduce{r.accumulator, sub_box(r.initial, name), r.variable, sub_box(r.list, name),
                          shadowed ? r.expression : sub_box(r.expression, name)};
    }
  }
  return e;
}

syntax::PropertyMap substitute_property_map(const syntax::PropertyMap& m, std::string_view name) {
  syntax::PropertyMap out;
  for (const auto& [key, value] : m) out.insert(key, substitute_expr(value, name));
  return out;
}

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

std::vector<syntax::Pattern> substitute_patterns(const std::vector<syntax::Pattern>& ps, std::string_view name) {
  std::vector<syntax::Pattern> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(substitute_pattern(p, name));
  return out;
}

syntax::SetItem substitute_set_item(const syntax::SetItem& item, std::string_view name) {
  if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item))
    return syntax::SetItem{syntax::SetItem::Property{p->variable, p->property, substitute_expr(p->expr, name)}};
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
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      syntax::Query out;
      out.patterns = substitute_patterns(q.patterns, name);
      out.where_clause = sub_where(q.where_clause, name);
      out.items = q.items;
      out.distinct = q.distinct;
      out.clauses.reserve(q.clauses.size());
      for (const auto& c : q.clauses) out.clauses.push_back(sub_clause(c, name));
      out.order_by = q.order_by;
      out.skip = q.skip;
      out.limit = q.limit;
      return out;
    }
    case Statement::Kind::CreatePattern:
      return Statement::CreatePattern{substitute_patterns(s.as<Statement::CreatePattern>().patterns, name)};
    case Statement::Kind::MatchThenSet: {
      const auto& m = s.as<Statement::MatchThenSet>();
      return Statement::MatchThenSet{substitute_patterns(m.patterns, name), sub_where(m.where_clause, name),
                                     sub_set_items(m.items, name)};
    }
    case Statement::Kind::MatchThenDelete: {
      const auto& m = s.as<Statement::MatchThenDelete>();
      return Statement::MatchThenDelete{substitute_patterns(m.patterns, name), sub_where(m.where_clause, name),
                                        sub_exprs(m.targets, name), m.detach};
    }
    case Statement::Kind::Merge: return Statement::Merge{sub_merge(s.as<Statement::Merge>().merge, name)};
    case Statement::Kind::Remove: {
      const auto& m = s.as<Statement::Remove>();
      return Statement::Remove{substitute_patterns(m.patterns, name), sub_where(m.where_clause, name), m.items};
    }
    case Statement::Kind::Foreach: {
      const auto& f = s.as<Statement::Foreach>();
      Statement::Foreach out{f.variable, substitute_expr(f.list, name), {}};
      out.body.reserve(f.body.size());
      for (const auto& b : f.body) out.body.push_back(f.variable == name ? b : substitute_clause(b, name));
      return out;
    }
    default:
      return s;
  }
}

}  // namespace kavrodb::semantic::foreach
