// The single rules and passes behind `check_clauses` (check.h). Each returns
// nothing when its rule holds, else the message of the first broken rule. They
// are public for the tests and for callers that want one rule alone; the order
// in which a statement meets them is `check_clauses`'s.
#pragma once

#include <span>
#include <vector>

#include "cypher/semantic/expr_tools.h"
#include "cypher/semantic/name_set.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::semantic {

// ---- Function calls ----
// Validates every call in `e`: the overflow placeholder, known names, the
// kind of a lone variable argument of size/type/length/labels (given the
// statement's path, node and relationship variables), and no aggregates in a
// list comprehension's predicate/transform or anywhere in reduce. Calls inside
// quantifiers and pattern comprehensions are not validated.
CheckResult check_function_call(const syntax::Expr& e, const NameSet& paths, const NameSet& nodes,
                                const NameSet& rels);

// ---- Aggregation ----
// One RETURN or WITH item list and the names bound where its items are
// evaluated (the variables of the clauses before it, the running names a
// WITH leaves, YIELD names).
struct ProjectionList {
  std::span<const syntax::ReturnItem> items;
  NameSet bound;
};
// The RETURN and WITH item lists of a statement in check order: a query's
// RETURN first, then each WITH; both union branches; pipeline members; the
// RETURN of the write forms. Foreach bodies are not entered.
std::vector<ProjectionList> projection_lists(const syntax::Statement& s);
// count(*) or an aggregate reached through calls, operators, subscripts, IS
// [NOT] NULL, NOT and CASE only.
bool has_direct_aggregate(const syntax::Expr& e);
// A call of rand (any letter case) reached like a direct aggregate, also
// through an aggregate's argument.
bool uses_rand(const syntax::Expr& e);
// No aggregate argument may hold a direct aggregate or rand.
CheckResult check_aggregate_arguments(const syntax::Expr& e);
// Every variable of the aggregating expression `e` used outside aggregates
// must be covered by a key expression (a property access or variable equal to
// one of `keys`; a compound key covers none of its parts), a key name or a
// local name. A pattern comprehension's variables bound outside it (`bound`
// holds the names in scope around `e`) must be key names: its pattern names
// them, and after grouping only a key's column holds one.
CheckResult check_grouping_keys(const syntax::Expr& e, std::span<const syntax::Expr* const> keys,
                                const NameSet& key_names, const NameSet& locals, const NameSet& bound);
CheckResult check_with_aliases(const syntax::Statement& s);
CheckResult check_where_aggregates(const syntax::Statement& s);

// ---- CREATE and MERGE patterns ----
// On success each adds the clause's pattern variables to `bound`; on failure
// `bound` is unchanged.
CheckResult check_create_patterns(std::span<const syntax::Pattern> patterns, NameSet& bound);
CheckResult check_merge_pattern(const syntax::MergeStatement& merge, NameSet& bound);
CheckResult check_merge_set_items(const syntax::MergeStatement& merge, const NameSet& bound);
CheckResult check_written_node(const syntax::NodePattern& node, const NameSet& bound,
                               NameSet& clause_nodes, bool may_reference);

// ---- Binding rules of clauses ----
CheckResult check_create_clauses(const syntax::Statement& s);
CheckResult check_merge_clauses(const syntax::Statement& s);
CheckResult check_delete_targets(const syntax::Statement& s);
CheckResult check_value_variables(const syntax::Statement& s);
void collect_path_variables(const syntax::Statement& s, NameSet& paths);
void collect_entity_variables(const syntax::Statement& s, NameSet& nodes, NameSet& rels);
// `check_function_call` over the statement's expressions: first, in order, the
// WHERE, RETURN, ORDER BY, SKIP and LIMIT of a query and the WHERE, WITH,
// UNWIND and SET expressions of its clauses (the MATCH property maps of
// MATCH ... SET, the RETURN items of the other write forms, FOREACH lists and
// bodies); then every other expression of the statement, so no unknown name or
// overflow placeholder reaches execution.
CheckResult check_function_calls(const syntax::Statement& s, const NameSet& paths,
                                 const NameSet& nodes, const NameSet& rels);
// No property may be read from a path variable (`p.name`). Only names the
// statement binds as path variables and in no other way (nodes,
// relationships, aliases, UNWIND, YIELD, FOREACH and expression-local names)
// are judged, so a name reused for a map is never refused.
CheckResult check_path_properties(const syntax::Statement& s, const NameSet& paths, const NameSet& nodes,
                                  const NameSet& rels);
CheckResult check_match_kinds(std::span<const syntax::Clause> clauses);
CheckResult check_match_clause(std::span<const syntax::Pattern> patterns);
// Overflow placeholders and label-predicate markers anywhere in the statement,
// every expression of every kind included.
CheckResult check_markers(const syntax::Statement& s);

// ---- Projections and ordering ----
CheckResult check_projections(const syntax::Statement& s);
CheckResult check_with_order_by(std::span<const syntax::Clause> clauses);
CheckResult check_return(const syntax::Query& q);

// ---- Scope ----
// Every variable used must be bound, walking the statement with the running
// set `bound` (extended in place as clauses bind names).
CheckResult check_statement_scope(const syntax::Statement& s, NameSet& bound);

}  // namespace kavrodb::semantic
