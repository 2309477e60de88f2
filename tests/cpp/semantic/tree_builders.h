// Small builders for syntax trees written by hand in the semantic tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "cypher/syntax/statement.h"

namespace kavrodb::semantic::testing {

using syntax::Box;
using syntax::Clause;
using syntax::Expr;
using syntax::Pattern;
using syntax::Statement;

inline Expr var(std::string v) { return Expr::variable(std::move(v)); }
inline Expr prop(std::string v, std::string k) { return Expr::property(std::move(v), std::move(k)); }
inline Expr lit(std::int64_t v) { return Expr::integer(v); }
inline Expr str(std::string s) { return Expr::string(std::move(s)); }
inline Expr call(std::string name, std::vector<Expr> args = {}) {
  return Expr::call(std::move(name), std::move(args));
}
inline Expr bin(syntax::BinOp op, Expr l, Expr r) { return Expr::binary(op, std::move(l), std::move(r)); }
// count(*) is a node kind of its own, not an Agg with an empty argument.
inline Expr count_star() { return Expr::CountStar{}; }
// Builds an aggregate such as count(DISTINCT x); the flag is part of the tree, so it affects
// equality.
inline Expr agg(syntax::AggFunc::Kind k, Expr arg, bool distinct = false) {
  syntax::AggFunc f;
  f.kind = k;
  f.distinct = distinct;
  return Expr::Agg{std::move(f), Box<Expr>(std::move(arg))};
}
// A missing predicate or transform becomes an empty Box, which is not the same as a Box holding a
// null literal. For example, [x IN l | x.b] has an empty predicate.
inline Expr list_comp(std::string v, Expr list, std::optional<Expr> pred, std::optional<Expr> transform) {
  return Expr::ListComprehension{std::move(v), Box<Expr>(std::move(list)),
                                 pred ? Box<Expr>(std::move(*pred)) : Box<Expr>(),
                                 transform ? Box<Expr>(std::move(*transform)) : Box<Expr>()};
}

inline syntax::NodePattern node(std::optional<std::string> v, std::vector<std::string> labels = {},
                                std::vector<std::pair<std::string, Expr>> props = {}, bool with_map = false) {
  syntax::NodePattern n;
  n.variable = std::move(v);
  n.labels = std::move(labels);
  // An absent map and an empty one are different trees, as in (n) and (n {}). with_map asks for
  // the empty one, and a non-empty props always creates the map.
  if (!props.empty() || with_map) {
    n.properties.emplace();
    for (auto& [k, e] : props) n.properties->insert(k, std::move(e));
  }
  return n;
}

// The range is left at its default; a test that wants a variable-length relationship sets it on
// the result.
inline syntax::RelationshipPattern rel(std::optional<std::string> v, std::optional<std::string> type) {
  syntax::RelationshipPattern r;
  r.variable = std::move(v);
  r.rel_type = std::move(type);
  return r;
}

// The first node stands apart and each step adds a relationship with the node it leads to. So
// pattern(node("a"), {{r, node("b")}}) is one hop from a to b, and no steps gives a single node.
inline Pattern pattern(syntax::NodePattern first, std::vector<syntax::PatternStep> steps = {},
                       std::optional<std::string> path = std::nullopt) {
  return Pattern{std::move(first), std::move(steps), std::move(path)};
}

inline syntax::ReturnItem item(Expr e, std::optional<std::string> alias = std::nullopt) {
  return syntax::ReturnItem{std::move(e), std::move(alias), std::nullopt};
}
// A star in RETURN is represented as a call to this reserved name without arguments or alias.
inline syntax::ReturnItem star() { return item(call("__star__")); }

// A query built clause by clause; a leading MATCH fills `patterns` and
// `where_clause` as the parser does.
class QueryBuilder {
 public:
  QueryBuilder& match(std::vector<Pattern> ps, std::optional<Expr> where = std::nullopt) {
    Clause::Match m;
    // Copies each pattern instead of moving it, because ps is still needed for q_.patterns below.
    for (auto& p : ps) m.match_clauses.push_back({p});
    if (where) m.where_clause = syntax::WhereClause::from_expr(std::move(*where));
    // Must run before the push below, since an empty clause list is what marks this MATCH as the
    // leading one. The condition is also copied here, before m is moved away. A later MATCH leaves
    // both fields untouched.
    if (q_.clauses.empty()) {
      q_.patterns = ps;
      q_.where_clause = m.where_clause;
    }
    q_.clauses.push_back(Clause{std::move(m)});
    return *this;
  }
  QueryBuilder& with(std::vector<syntax::ReturnItem> items) {
    Clause::With w;
    w.items = std::move(items);
    q_.clauses.push_back(Clause{std::move(w)});
    return *this;
  }
  QueryBuilder& unwind(Expr e, std::string v) {
    q_.clauses.push_back(Clause{Clause::Unwind{std::move(e), std::move(v)}});
    return *this;
  }
  QueryBuilder& create(std::vector<Pattern> ps) {
    q_.clauses.push_back(Clause{Clause::Create{std::move(ps)}});
    return *this;
  }
  // Sets the items of the query itself and adds no clause, so a second call replaces the first.
  QueryBuilder& ret(std::vector<syntax::ReturnItem> items) {
    q_.items = std::move(items);
    return *this;
  }
  // Returns a copy, so the builder can be extended and read again afterwards.
  syntax::Query query() const { return q_; }
  Statement statement() const { return Statement(q_); }

 private:
  // Clauses are kept in the order of the calls.
  syntax::Query q_;
};

}  // namespace kavrodb::semantic::testing
