// The logical planner: a parsed Query becomes a LogicalPlan, a direct
// translation of the text. Every pattern starts with a scan of its first
// node, further patterns and later MATCH clauses are joined onto what came
// before, and every WHERE is a Filter right above the part it belongs to;
// access paths, join order and filter placement are the optimiser's.
//
// The planner reads no store and no statistics, borrows its inputs and never
// changes them; errors are CypherError values of kind Planner and nothing of
// a partial plan survives them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/plan/logical_plan.h"
#include "cypher/semantic/name_set.h"
#include "cypher/syntax/cypher_error.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::plan::logical {

using syntax::CypherError;

template <class T>
using Planned = std::expected<T, CypherError>;

// ---- Query plan assembly (query_planner.cc) ----

// The deepest plan (operators on the longest path from the root) that
// plan_query hands out; the stages after it walk plans recursively.
inline constexpr std::size_t kMaxPlanDepth = 1000;
// The refusal of a plan deeper than kMaxPlanDepth.
CypherError plan_too_deep();

// The plan of a whole query: RETURN alone, a leading MATCH with RETURN, or
// clauses in written order followed by the RETURN part. A RETURN alone is one
// barrier projection over a single row unless it aggregates, orders, pages or
// is DISTINCT; then it is planned as a full RETURN part over the single row.
// Patterns without clauses and without RETURN items (the MATCH part of a
// write statement) plan into the match's rows, with no projection on top.
// A plan deeper than kMaxPlanDepth is refused with "query is too large to
// plan: more than 1000 nested operators".
Planned<LogicalPlan> plan_query(const syntax::Query& query);

// The query a statement stands for: a Query statement's own query; every
// other kind (as met in a UNION operand or a FOREACH body) is refused with
// "<context> must be a query, got <kind>".
Planned<const syntax::Query*> statement_query(const syntax::Statement& statement, std::string_view context);

// ---- MATCH planning (match_planner.cc) ----

// The plan of one path pattern numbered `pattern_number` (hidden names use
// the number). Its expansions avoid the relationships bound under
// `earlier_rels`. With `start` the first node is bound by that plan: the
// pattern extends it instead of scanning. Never fails for a pattern the
// grammar accepts.
Planned<LogicalPlan> plan_pattern(const syntax::Pattern& pattern, std::uint64_t pattern_number,
                                  std::vector<std::string> earlier_rels = {},
                                  std::optional<LogicalPlan> start = std::nullopt);

// The patterns' plans joined left-deep, with the WHERE as a Filter on top.
// A relationship is bound at most once in the clause: each pattern's
// expansions avoid the earlier patterns' relationships, and each join drops
// rows binding one twice. Advances `counter` once per pattern. No pattern at all is refused with
// "MATCH part must contain at least one MATCH clause".
// With `onto` the first pattern joins onto that plan and each further one
// onto the join so far (the rows of `onto` joined with the part's rows).
Planned<LogicalPlan> plan_match_part(std::span<const syntax::Pattern> patterns,
                                     const std::optional<syntax::WhereClause>& where, std::uint64_t& counter,
                                     std::optional<LogicalPlan> onto = std::nullopt);
// True when every pattern of a MATCH clause depends on the rows of an
// earlier plan binding `outer`: it names one of those names (a variable, or
// a value of a property map), or one of the WHERE's AND-ed parts reads both
// such a name and a name of the pattern. Such a clause is joined onto the
// earlier plan pattern by pattern, so that each part is found per row.
bool patterns_tied_to(std::span<const syntax::Pattern> patterns,
                      const std::optional<syntax::WhereClause>& where, const semantic::NameSet& outer);

// The OPTIONAL MATCH part over `input`, whose rows bind `outer`: Apply of
// an OptionalMatch per input row. The inner plan starts from the input row
// (a SingleRow, with a projection of the outer names the part reads); a
// pattern whose first (or, without a path variable, last) node is bound
// expands from it, any other expands from its first node's scan joined to
// the plan so far. null_vars
// are the written variables in pattern order that `outer` does not hold. No
// pattern is refused with "OPTIONAL MATCH part must contain at least one
// clause".
Planned<LogicalPlan> plan_optional_match_part(std::span<const syntax::Pattern> patterns,
                                              const std::optional<syntax::WhereClause>& where,
                                              std::uint64_t& counter, LogicalPlan input,
                                              const semantic::NameSet& outer);

// ---- Projections (projection_planner.cc) ----

// The layers of a WITH clause over `input`.
Planned<LogicalPlan> plan_with_part(const syntax::Clause::With& with, LogicalPlan input);

// The layers of the RETURN of `query` (items, distinct, order_by, skip,
// limit) over `input`.
Planned<LogicalPlan> plan_return_part(const syntax::Query& query, LogicalPlan input);

// The hidden names (syntax/hidden_names.h) of the columns that hold the
// aggregates of RETURN or WITH items and of their ORDER BY, each followed by
// a number.
inline constexpr std::string_view kReturnAggregates = "`ret_agg_";
inline constexpr std::string_view kOrderAggregates = "`ord_agg_";

// Replaces every count(*) and aggregate of `e` by a reference to its result
// column, reusing an equal entry of `aggregations` or appending a new one
// named `prefix` + counter (the counter then goes up).
void extract_aggregates(syntax::Expr& e, std::vector<AggItem>& aggregations, std::uint64_t& counter,
                        std::string_view prefix);

// Replaces every part of `e` written as a named item's expression (first
// match, outermost first; see semantic::replace_key_parts) by a reference to
// that item's column.
void substitute_item_refs(syntax::Expr& e, std::span<const ProjectItem> named_items);

// Adds to `names` every column reference to a hidden aggregate column
// (kReturnAggregates, kOrderAggregates) in `e`.
void collect_hidden_agg_refs(const syntax::Expr& e, semantic::NameSet& names);

// Refuses SKIP / LIMIT values other than a non-negative integer literal or a
// parameter; `clause_word` is "SKIP" or "LIMIT".
std::expected<void, CypherError> check_skip_limit(const syntax::Expr& e, std::string_view clause_word);

}  // namespace kavrodb::plan::logical
