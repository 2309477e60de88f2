// Aggregation rules: aggregate arguments, grouping keys, WITH aliases and
// aggregates in WHERE.
#include "cypher/semantic/passes.h"

namespace kavrodb::semantic {

using syntax::Expr;
using syntax::Statement;
using K = syntax::Expr::Kind;

namespace {

void add_projection_lists(const Statement& s, std::vector<std::span<const syntax::ReturnItem>>& out) {
  switch (s.kind()) {
    case Statement::Kind::Query: {
      const auto& q = s.as<syntax::Query>();
      out.emplace_back(q.items);
      for (const auto& c : q.clauses)
        if (const auto* w = c.get_if<syntax::Clause::With>()) out.emplace_back(w->items);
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
    case Statement::Kind::CreatePatternReturn:
      out.emplace_back(s.as<Statement::CreatePatternReturn>().projection.return_items);
      return;
    case Statement::Kind::MatchThenSetReturn:
      out.emplace_back(s.as<Statement::MatchThenSetReturn>().projection.return_items);
      return;
    case Statement::Kind::MergeReturn:
      out.emplace_back(s.as<Statement::MergeReturn>().projection.return_items);
      return;
    case Statement::Kind::MatchThenDeleteReturn:
      out.emplace_back(s.as<Statement::MatchThenDeleteReturn>().projection.return_items);
      return;
    case Statement::Kind::RemoveReturn:
      out.emplace_back(s.as<Statement::RemoveReturn>().projection.return_items);
      return;
    default:
      return;
  }
}

bool is_rand_call(const Expr::FunctionCall& call) {
  if (call.name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = call.name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "rand"[i]) return false;
  }
  return true;
}

CheckResult not_a_key(const std::string& v) {
  return "SyntaxError(AmbiguousAggregationExpression): variable '" + v + "' is not a grouping key";
}

bool where_has_direct_aggregate(const syntax::WhereClause& w) {
  return has_direct_aggregate(w.left) || (w.right && has_direct_aggregate(*w.right));
}

}  // namespace

std::vector<std::span<const syntax::ReturnItem>> projection_lists(const Statement& s) {
  std::vector<std::span<const syntax::ReturnItem>> out;
  add_projection_lists(s, out);
  return out;
}

bool has_direct_aggregate(const Expr& e) {
  if (e.is<Expr::CountStar>() || e.is<Expr::Agg>()) return true;
  return any_direct_part(e, [](const Expr& sub) { return has_direct_aggregate(sub); });
}

bool uses_rand(const Expr& e) {
  if (const auto* call = e.get_if<Expr::FunctionCall>(); call && is_rand_call(*call)) return true;
  if (const auto* agg = e.get_if<Expr::Agg>()) return uses_rand(*agg->arg);
  return any_direct_part(e, [](const Expr& sub) { return uses_rand(sub); });
}

CheckResult check_aggregate_arguments(const Expr& e) {
  if (const auto* agg = e.get_if<Expr::Agg>()) {
    if (has_direct_aggregate(*agg->arg))
      return std::string("SyntaxError(NestedAggregation): an aggregate may not contain another aggregate");
    if (uses_rand(*agg->arg))
      return std::string(
          "SyntaxError(NonConstantExpression): an aggregate may not contain a non-deterministic function");
    return std::nullopt;
  }
  if (!has_direct_parts(e.kind())) return std::nullopt;
  return first_child_failure(e, [](const Expr& sub) { return check_aggregate_arguments(sub); });
}

namespace {

// Adds the names not yet present to `locals` for the life of the scope and
// takes exactly those out again, so nested scopes cost no copies.
class LocalScope {
 public:
  LocalScope(NameSet& locals, std::initializer_list<const std::string*> names) : locals_(locals) {
    for (const std::string* n : names)
      if (!locals_.insert(*n)) added_.push_back(n);
  }
  LocalScope(NameSet& locals, const syntax::Pattern& p) : locals_(locals) {
    NameSet names;
    insert_pattern_variables(p, names);
    for (const std::string& n : names)
      if (!locals_.insert(n)) owned_.push_back(n);
  }
  ~LocalScope() {
    for (const std::string* n : added_) locals_.remove(*n);
    for (const std::string& n : owned_) locals_.remove(n);
  }
  LocalScope(const LocalScope&) = delete;
  LocalScope& operator=(const LocalScope&) = delete;

 private:
  NameSet& locals_;
  std::vector<const std::string*> added_;
  std::vector<std::string> owned_;
};

CheckResult grouping_walk(const Expr& e, std::span<const Expr* const> keys, const NameSet& key_names,
                          NameSet& locals) {
  auto walk = [&](const Expr& sub) { return grouping_walk(sub, keys, key_names, locals); };
  if (key_written_as(e, keys, locals)) return std::nullopt;
  switch (e.kind()) {
    case K::CountStar:
    case K::Agg:
      return std::nullopt;
    case K::Prop: {
      const auto& p = e.as<Expr::Prop>();
      if (p.key.empty() && key_names.contains(p.variable)) return std::nullopt;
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
      LocalScope scope(locals, {&q.variable});
      return walk(*q.predicate);
    }
    case K::ListComprehension: {
      const auto& l = e.as<Expr::ListComprehension>();
      if (auto r = walk(*l.list)) return r;
      LocalScope scope(locals, {&l.variable});
      if (l.predicate)
        if (auto r = walk(*l.predicate)) return r;
      if (l.transform) return walk(*l.transform);
      return std::nullopt;
    }
    case K::Reduce: {
      const auto& r = e.as<Expr::Reduce>();
      if (auto m = walk(*r.initial)) return m;
      if (auto m = walk(*r.list)) return m;
      LocalScope scope(locals, {&r.accumulator, &r.variable});
      return walk(*r.expression);
    }
    case K::PatternComprehension: {
      const auto& pc = e.as<Expr::PatternComprehension>();
      LocalScope scope(locals, *pc.pattern);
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
                                const NameSet& locals) {
  NameSet scoped = locals;
  return grouping_walk(e, keys, key_names, scoped);
}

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
