// Aggregation rules: aggregate arguments, grouping keys, WITH aliases and
// aggregates in WHERE.
#include "cypher/semantic/passes.h"
#include "value/ascii.h"

namespace kavrodb::semantic {

using syntax::Expr;
using syntax::Statement;
using K = syntax::Expr::Kind;

namespace {

// The names bound by the clauses of a write form before its RETURN.
template <typename S>
NameSet patterns_bound(const S& s) {
  // S is any form with a `patterns` member. Names used twice in the patterns need no care, since
  // this is a plain set of what is bound.
  NameSet bound;
  for (const auto& p : s.patterns) insert_pattern_variables(p, bound);
  return bound;
}

// Appends one entry per projection: its items together with the names bound just before it. For a
// Query the RETURN comes first and the WITH lists follow in clause order. Union and Pipeline
// recurse in source order, and a statement without a projection adds nothing.
void add_projection_lists(const Statement& s, std::vector<ProjectionList>& out) {
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      NameSet running;
      for (const auto& p : q.patterns) insert_pattern_variables(p, running);
      // The WITH lists are held back because the names for RETURN are known only after all clauses
      // have been walked, yet its entry is pushed first.
      std::vector<ProjectionList> withs;
      for (const auto& c : q.clauses) {
        if (const auto* w = c.get_if<syntax::Clause::With>()) {
          // The copy of `running` has to be taken before advance_past_with changes it: the items
          // of a WITH read the names from before it. In MATCH (n) WITH n.x AS a the entry for WITH
          // carries {n}.
          withs.push_back(ProjectionList{w->items, running});
          advance_past_with(*w, running);
          continue;
        }
        insert_clause_variables(c, running);
        // YIELD names are added here, under the alias when there is one: YIELD name AS x binds x
        // and not name.
        if (const auto* call = c.get_if<syntax::Clause::Call>(); call && call->yields)
          for (const auto& y : *call->yields) running.insert(y.alias ? *y.alias : y.name);
      }
      out.push_back(ProjectionList{q.items, std::move(running)});
      for (auto& w : withs) out.push_back(std::move(w));
      return;
    }
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      add_projection_lists(*u.left, out);
      add_projection_lists(*u.right, out);
      return;
    }
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements) add_projection_lists(m, out);
      return;
    case Statement::Kind::CreatePatternReturn: {
      const auto& c = s.as<Statement::CreatePatternReturn>();
      out.push_back(ProjectionList{c.projection.return_items, patterns_bound(c)});
      return;
    }
    case Statement::Kind::MatchThenSetReturn: {
      const auto& m = s.as<Statement::MatchThenSetReturn>();
      out.push_back(ProjectionList{m.projection.return_items, patterns_bound(m)});
      return;
    }
    // MergeReturn keeps its patterns inside its merges, so patterns_bound does not fit and the set
    // is gathered by hand.
    case Statement::Kind::MergeReturn: {
      const auto& m = s.as<Statement::MergeReturn>();
      NameSet bound;
      for (const auto& merge : m.merges) insert_pattern_variables(merge.pattern, bound);
      out.push_back(ProjectionList{m.projection.return_items, std::move(bound)});
      return;
    }
    case Statement::Kind::MatchThenDeleteReturn: {
      const auto& m = s.as<Statement::MatchThenDeleteReturn>();
      out.push_back(ProjectionList{m.projection.return_items, patterns_bound(m)});
      return;
    }
    case Statement::Kind::RemoveReturn: {
      const auto& r = s.as<Statement::RemoveReturn>();
      out.push_back(ProjectionList{r.projection.return_items, patterns_bound(r)});
      return;
    }
    default:
      return;
  }
}

// The comparison ignores ASCII case, so RAND() counts as well as rand().
bool is_rand_call(const Expr::FunctionCall& call) {
  return value::ascii_iequals(call.name, "rand");
}

CheckResult not_a_key(const std::string& v) {
  return "SyntaxError(AmbiguousAggregationExpression): variable '" + v + "' is not a grouping key";
}

// A WHERE clause holds a left expression and an optional right one, and an aggregate in either
// counts.
bool where_has_direct_aggregate(const syntax::WhereClause& w) {
  return has_direct_aggregate(w.left) || (w.right && has_direct_aggregate(*w.right));
}

}  // namespace

std::vector<ProjectionList> projection_lists(const Statement& s) {
  std::vector<ProjectionList> out;
  add_projection_lists(s, out);
  return out;
}

// An aggregate answers true at once, without a look at its argument. Other nodes are searched
// through any_direct_part, so the meaning of "direct" follows that helper.
bool has_direct_aggregate(const Expr& e) {
  if (e.is<Expr::CountStar>() || e.is<Expr::Agg>()) return true;
  return any_direct_part(e, [](const Expr& sub) { return has_direct_aggregate(sub); });
}

// An aggregate is answered from its argument alone, so sum(rand()) gives true. That case has to
// come before the general descent, which stops at direct parts.
bool uses_rand(const Expr& e) {
  if (const auto* call = e.get_if<Expr::FunctionCall>(); call && is_rand_call(*call)) return true;
  if (const auto* agg = e.get_if<Expr::Agg>()) return uses_rand(*agg->arg);
  return any_direct_part(e, [](const Expr& sub) { return uses_rand(sub); });
}

// Searches the direct parts for aggregates and tests the argument of each one it reaches,
// returning the first failure. Nesting is tested before rand, so sum(count(rand())) is reported as
// NestedAggregation.
CheckResult check_aggregate_arguments(const Expr& e) {
  if (const auto* agg = e.get_if<Expr::Agg>()) {
    if (has_direct_aggregate(*agg->arg))
      return std::string("SyntaxError(NestedAggregation): an aggregate may not contain another aggregate");
    if (uses_rand(*agg->arg))
      return std::string(
          "SyntaxError(NonConstantExpression): an aggregate may not contain a non-deterministic function");
    // There is no descent into the argument: the first test has already ruled out a direct
    // aggregate in it.
    return std::nullopt;
  }
  if (!has_direct_parts(e.kind())) return std::nullopt;
  return first_child_failure(e, [](const Expr& sub) { return check_aggregate_arguments(sub); });
}

namespace {

// Decides whether `e` can still be computed once rows are grouped: a variable read outside an
// aggregate must be covered by a key or be a local of the expression. `keys` is matched by whole
// expression, `key_names` by name. `locals` is one set shared by the whole recursion, which the
// LocalScope objects below extend for a subtree.
CheckResult grouping_walk(const Expr& e, std::span<const Expr* const> keys, const NameSet& key_names,
                          NameSet& locals, const NameSet& bound) {
  auto walk = [&](const Expr& sub) { return grouping_walk(sub, keys, key_names, locals, bound); };
  switch (e.kind()) {
    // An aggregate is computed from the rows of the group, so its argument may read variables that
    // are not keys: sum(n.y) passes with n.x as the only key.
    case K::CountStar:
    case K::Agg:
      return std::nullopt;
    case K::Prop: {
      // Only the very same access is covered by a key: a key computed from
      // it (n.x + 1, toUpper(n.x)) is another value after grouping.
      const auto& p = e.as<Expr::Prop>();
      // With n.x as the only key, n.x passes and n.y fails naming n. The sum n.x + 1 passes too,
      // because the walk reaches the n.x inside it.
      for (const Expr* k : keys)
        if (*k == e) return std::nullopt;
      // A key name covers the bare variable alone. With n as the only key, n passes here but n.x
      // goes on to the tests below.
      if (p.key.empty() && key_names.contains(p.variable)) return std::nullopt;
      // A local covers both the bare name and its properties, as x.y does in [x IN xs | x.y].
      if (locals.contains(p.variable)) return std::nullopt;
      return not_a_key(p.variable);
    }
    case K::HasLabel: {
      const auto& h = e.as<Expr::HasLabel>();
      if (key_names.contains(h.variable) || locals.contains(h.variable)) return std::nullopt;
      return not_a_key(h.variable);
    }
    case K::Quantifier: {
      const auto& q = e.as<Expr::Quantifier>();
      if (auto r = walk(*q.list)) return r;
      if (!q.predicate) return std::nullopt;
      // The variable joins the locals only now, after the list was walked: the list is evaluated
      // outside its scope, so an x in the list must be covered by a key or an outer local.
      LocalScope scope(locals, {&q.variable});
      return walk(*q.predicate);
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      if (auto r = walk(*l.list)) return r;
      LocalScope scope(locals, {&l.variable});
      // Both parts are optional. With neither of them, checking the list was enough.
      if (l.predicate)
        if (auto r = walk(*l.predicate)) return r;
      if (l.transform) return walk(*l.transform);
      return std::nullopt;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      if (auto m = walk(*r.initial)) return m;
      if (auto m = walk(*r.list)) return m;
      // The initial value and the list were walked before this point because neither may see the
      // accumulator or the element variable.
      LocalScope scope(locals, {&r.accumulator, &r.variable});
      return walk(*r.expression);
    }
    case K::PatternComprehension: {
      // The matches start from, and agree with, the names bound outside: after
      // grouping only the keys' columns hold them, under their names.
      const auto& pc = e.as<Expr::PatternComprehension>();
      // Splits the pattern's variables into `outside`, which must all be key names, and `own`,
      // which become locals for the property values, the predicate and the transform.
      const PatternNames names = pattern_names(*pc.pattern, bound, locals);
      for (const std::string* v : names.outside)
        if (!key_names.contains(*v)) return not_a_key(*v);
      LocalScope scope(locals, names.own);
      // The visitor returns nothing and cannot stop the loop, so the first failure is kept here
      // and the guard skips the remaining values.
      CheckResult result;
      for_each_property_value(*pc.pattern, [&](const Expr& v) {
        if (!result) result = walk(v);
      });
      if (result) return result;
      if (pc.predicate)
        if (auto r = walk(*pc.predicate)) return r;
      return walk(*pc.transform);
    }
    default:
      return first_child_failure(e, walk);
  }
}

}  // namespace

CheckResult check_grouping_keys(const Expr& e, std::span<const Expr* const> keys, const NameSet& key_names,
                                const NameSet& locals, const NameSet& bound) {
  // The walk changes its set of locals, so it gets a copy and the caller's set stays as it was.
  NameSet scoped = locals;
  return grouping_walk(e, keys, key_names, scoped, bound);
}

// WITH n and WITH n.x AS a pass, while WITH n.x fails because the column would have no name. Union
// and Pipeline are searched member by member, and the first failure is returned.
CheckResult check_with_aliases(const Statement& s) {
  switch (s.kind()) {
    case Statement::Kind::Query:
      for (const auto& c : s.as<syntax::Query>().clauses) {
        const auto* w = c.get_if<syntax::Clause::With>();
        if (!w) continue;
        for (const auto& item : w->items)
          if (!item.alias && !is_bare_variable(item.expr) && !is_star_item(item))
            return std::string("SyntaxError(NoExpressionAlias): expression in WITH must be aliased");
      }
      return std::nullopt;
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      if (auto r = check_with_aliases(*u.left)) return r;
      return check_with_aliases(*u.right);
    }
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if (auto r = check_with_aliases(m)) return r;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

CheckResult check_where_aggregates(const Statement& s) {
  static const std::string kMessage = "SyntaxError(InvalidAggregation): aggregation is not allowed in WHERE";
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      if (q.where_clause && where_has_direct_aggregate(*q.where_clause)) return kMessage;
      for (const auto& c : q.clauses) {
        // Two kinds of absence meet here: the pointer is null for a clause without a WHERE member,
        // and the optional behind it may be empty. Hence the double test before `**w`.
        const std::optional<syntax::WhereClause>* w = nullptr;
        if (const auto* m = c.get_if<syntax::Clause::Match>()) w = &m->where_clause;
        if (const auto* m = c.get_if<syntax::Clause::OptionalMatch>()) w = &m->where_clause;
        if (const auto* m = c.get_if<syntax::Clause::With>()) w = &m->where_clause;
        if (w && *w && where_has_direct_aggregate(**w)) return kMessage;
      }
      return std::nullopt;
    }
    case Statement::Kind::Union: {
      const auto& u = s.as<Statement::Union>();
      if (auto r = check_where_aggregates(*u.left)) return r;
      return check_where_aggregates(*u.right);
    }
    case Statement::Kind::Pipeline:
      for (const auto& m : s.as<Statement::Pipeline>().statements)
        if (auto r = check_where_aggregates(m)) return r;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace kavrodb::semantic
