// Small builders for hand-made syntax trees in the planner tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cypher/plan/explain.h"
#include "cypher/plan/plan_chain.h"
#include "cypher/plan/planner.h"
#include "cypher/plan/plan_op.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::plan::testing {

using syntax::AggFunc;
using syntax::BinOp;
using syntax::Clause;
using syntax::Expr;
using syntax::Literal;
using syntax::NodePattern;
using syntax::Pattern;
using syntax::PatternStep;
using syntax::Query;
using syntax::RelationshipPattern;
using syntax::ReturnItem;
using syntax::WhereClause;

// Assembles Cypher syntax trees directly in C++, so that planner tests do not depend on the
// parser. Expressions go into patterns and items, patterns into clauses, and a finished Query goes
// to one of the two text functions, which return its plan as text to compare. The builders take
// their parts by value and move them on, so nested calls can be written inline. logical_text stops
// after lowering, while optimized_text runs the whole chain.
inline Expr var(std::string v) { return Expr::variable(std::move(v)); }
inline Expr prop(std::string v, std::string k) { return Expr::property(std::move(v), std::move(k)); }
// A double passed here converts silently, so 2.5 would become 2; use flt for fractions.
inline Expr lit(std::int64_t v) { return Expr::integer(v); }
inline Expr flt(double v) { return Expr(Literal::float_(v)); }
inline Expr str(std::string s) { return Expr::string(std::move(s)); }
inline Expr boolean(bool b) { return Expr(Literal::boolean(b)); }
inline Expr null() { return Expr::null(); }
inline Expr param(std::string name) { return Expr::Param{std::move(name)}; }
inline Expr bin(BinOp op, Expr l, Expr r) { return Expr::binary(op, std::move(l), std::move(r)); }
inline Expr eq(Expr l, Expr r) { return bin(BinOp::Eq, std::move(l), std::move(r)); }
// The trailing underscore is needed because `and` is a reserved operator word in C++.
inline Expr and_(Expr l, Expr r) { return bin(BinOp::And, std::move(l), std::move(r)); }
inline Expr count_star() { return Expr::CountStar{}; }
// The argument is boxed because an expression cannot hold another expression directly by value.
// count(*) has no argument and is a node of its own, made by count_star.
inline Expr agg(AggFunc::Kind kind, Expr arg, bool distinct = false) {
  AggFunc f;
  f.kind = kind;
  f.distinct = distinct;
  return Expr::Agg{std::move(f), syntax::Box<Expr>(std::move(arg))};
}
inline Expr call(std::string name, std::vector<Expr> args = {}) {
  return Expr::call(std::move(name), std::move(args));
}

inline NodePattern node(std::optional<std::string> v, std::vector<std::string> labels = {},
                        std::vector<std::pair<std::string, Expr>> props = {}) {
  NodePattern n;
  n.variable = std::move(v);
  n.labels = std::move(labels);
  // Without props the optional map stays unset, which is not the same as an empty map. It has to
  // be created before the first insert.
  if (!props.empty()) {
    n.properties.emplace();
    for (auto& [k, e] : props) n.properties->insert(k, std::move(e));
  }
  return n;
}

// With both flags false the relationship points from the previous node to the next one.
struct RelSpec {
  std::optional<std::string> variable;
  std::optional<std::string> type{};
  bool incoming = false;
  bool undirected = false;
  std::optional<syntax::RelRange> range{};
};

// Each step pairs a relationship with the node it leads to, so n steps give n + 1 nodes; without
// steps the pattern is the single node `first`.
inline Pattern path(NodePattern first, std::vector<std::pair<RelSpec, NodePattern>> steps = {},
                    std::optional<std::string> path_var = std::nullopt) {
  Pattern p;
  p.node = std::move(first);
  for (auto& [hop, n] : steps) {
    RelationshipPattern r;
    r.variable = hop.variable;
    r.rel_type = hop.type;
    r.is_incoming = hop.incoming;
    r.is_undirected = hop.undirected;
    r.range = hop.range;
    p.rels.push_back(PatternStep{std::move(r), std::move(n)});
  }
  p.path_variable = std::move(path_var);
  return p;
}

inline WhereClause where(Expr e) { return WhereClause{WhereClause::Kind::Expr, std::move(e), std::nullopt}; }

// All patterns land in one Match clause, each in its own MatchClause, and share the one WHERE. Two
// separate MATCH clauses in a query need two calls.
inline Clause match(std::vector<Pattern> patterns, std::optional<WhereClause> w = std::nullopt) {
  Clause::Match m;
  for (auto& p : patterns) m.match_clauses.push_back(syntax::MatchClause{std::move(p)});
  m.where_clause = std::move(w);
  return Clause{std::move(m)};
}

// The condition is stored inside the optional clause itself, not as a filter after it.
inline Clause optional_match(std::vector<Pattern> patterns, std::optional<WhereClause> w = std::nullopt) {
  Clause::OptionalMatch m;
  for (auto& p : patterns) m.match_clauses.push_back(syntax::MatchClause{std::move(p)});
  m.where_clause = std::move(w);
  return Clause{std::move(m)};
}

inline ReturnItem item(Expr e, std::optional<std::string> alias = std::nullopt) {
  return ReturnItem{std::move(e), std::move(alias), std::nullopt};
}

// True means ascending, and earlier items take precedence: {{prop("n", "k"), false}, {var("m"),
// true}} sorts by n.k descending, then by m.
inline syntax::OrderBy order(std::vector<std::pair<Expr, bool>> items) {
  syntax::OrderBy o;
  for (auto& [e, asc] : items) o.items.push_back(syntax::SortItem{std::move(e), asc});
  return o;
}

// Plans `q` and renders the lowered, unoptimised plan.
inline std::string logical_text(const Query& q) {
  auto planned = logical::plan_query(q);
  // A planning failure comes back as text too, so a comparison with the expected plan fails and
  // shows the reason.
  if (!planned) return "error: " + planned.error().to_string();
  return explain::render_plan(PlanOp::from_logical(*planned));
}

// Plans, lowers, optimises (no graph) and renders: the planning chain.
inline std::string optimized_text(const Query& q, bool row_pipeline_only = false) {
  // The null pointer stands for the graph, so the plan cannot depend on stored data.
  auto planned = build_plan(q, nullptr, ChainOptions{row_pipeline_only});
  if (!planned) return "error: " + planned.error().to_string();
  return explain::render_plan(*planned);
}

}  // namespace kavrodb::plan::testing
