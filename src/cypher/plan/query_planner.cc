// The planner's entry: picks the query form, walks the clauses in written
// order keeping one running plan, and finishes with the RETURN part.
#include <algorithm>
#include <memory>
#include <string>

#include "cypher/plan/plan_op.h"
#include "cypher/plan/plan_walk.h"
#include "cypher/plan/planner.h"
#include "cypher/plan/variables.h"
#include "cypher/semantic/expr_tools.h"

namespace kavrodb::plan::logical {
namespace {

using syntax::Clause;

std::vector<syntax::Pattern> patterns_of(const std::vector<syntax::MatchClause>& clauses) {
  std::vector<syntax::Pattern> out;
  out.reserve(clauses.size());
  for (const auto& c : clauses) out.push_back(c.pattern);
  return out;
}

LogicalPlan take_or_single_row(std::optional<LogicalPlan>& running) {
  if (!running) return LogicalPlan::SingleRow{};
  LogicalPlan p = std::move(*running);
  running.reset();
  return p;
}

void join_onto(std::optional<LogicalPlan>& running, LogicalPlan part) {
  if (!running) {
    running = std::move(part);
  } else {
    running = LogicalPlan::HashJoin{Box<LogicalPlan>(std::move(*running)), Box<LogicalPlan>(std::move(part))};
  }
}

// A RETURN alone needs the full RETURN layers when anything beyond plain
// items is asked for; a single barrier projection would drop it.
bool return_needs_layers(const syntax::Query& q) {
  if (q.distinct || q.order_by || q.skip || q.limit) return true;
  for (const auto& item : q.items)
    if (semantic::contains_aggregate(item.expr)) return true;
  return false;
}

// Plans one clause onto the running plan.
std::expected<void, CypherError> plan_clause(const Clause& clause, std::optional<LogicalPlan>& running,
                                             std::uint64_t& counter) {
  return std::visit(
      [&](const auto& c) -> std::expected<void, CypherError> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Clause::Match>) {
          const std::vector<syntax::Pattern> patterns = patterns_of(c.match_clauses);
          semantic::NameSet outer;
          if (running && patterns.size() > 1)
            read::plan_output_variables(PlanOp::from_logical(*running), outer);
          if (!outer.empty() && patterns_tied_to(patterns, c.where_clause, outer)) {
            // Each part is found per earlier row, as separate clauses are.
            auto part = plan_match_part(patterns, c.where_clause, counter, take_or_single_row(running));
            if (!part) return std::unexpected(std::move(part.error()));
            running = std::move(*part);
          } else {
            auto part = plan_match_part(patterns, c.where_clause, counter);
            if (!part) return std::unexpected(std::move(part.error()));
            join_onto(running, std::move(*part));
          }
        } else if constexpr (std::is_same_v<T, Clause::OptionalMatch>) {
          // Runs per row of what came before (a leading one over a single
          // row), so that it reads the names bound earlier and keeps every
          // earlier row.
          semantic::NameSet outer;
          if (running) read::plan_output_variables(PlanOp::from_logical(*running), outer);
          auto part = plan_optional_match_part(patterns_of(c.match_clauses), c.where_clause, counter,
                                               take_or_single_row(running), outer);
          if (!part) return std::unexpected(std::move(part.error()));
          running = std::move(*part);
        } else if constexpr (std::is_same_v<T, Clause::With>) {
          auto planned = plan_with_part(c, take_or_single_row(running));
          if (!planned) return std::unexpected(std::move(planned.error()));
          running = std::move(*planned);
        } else if constexpr (std::is_same_v<T, Clause::Unwind>) {
          running = LogicalPlan::Unwind{Box<LogicalPlan>(take_or_single_row(running)), c.expr, c.variable};
        } else if constexpr (std::is_same_v<T, Clause::Call>) {
          LogicalPlan::ProcedureCall call;
          call.input = Box<LogicalPlan>(take_or_single_row(running));
          if (c.resolved) {
            call.output_vars = c.resolved->output_vars;
            call.rows = c.resolved->rows;
          } else {
            call.rows = syntax::CallRows::Rows(1);  // every input row passes once
          }
          running = std::move(call);
        } else {
          // CREATE, MERGE, SET, DELETE, REMOVE.
          running = LogicalPlan::WritePart{Box<LogicalPlan>(take_or_single_row(running)), clause};
        }
        return {};
      },
      clause.node);
}

// The boxes holding the inputs of `plan`.
std::vector<Box<LogicalPlan>*> inputs_of(LogicalPlan& plan) {
  std::vector<Box<LogicalPlan>*> out;
  std::visit([&](auto& n) { for_each_input_of(n, [&](Box<LogicalPlan>& box) { out.push_back(&box); }); },
             plan.node);
  return out;
}

// The number of operators on the longest path from the root, counted
// without recursion.
std::size_t plan_depth(LogicalPlan& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<LogicalPlan*, std::size_t>> work{{&root, 1}};
  while (!work.empty()) {
    auto [op, depth] = work.back();
    work.pop_back();
    deepest = std::max(deepest, depth);
    for (Box<LogicalPlan>* in : inputs_of(*op))
      if (*in) work.emplace_back(in->get(), depth + 1);
  }
  return deepest;
}

// Releases a plan of any depth without deep recursion.
void dismantle(LogicalPlan plan) {
  std::vector<std::unique_ptr<LogicalPlan>> work;
  for (Box<LogicalPlan>* in : inputs_of(plan)) work.push_back(in->release());
  while (!work.empty()) {
    std::unique_ptr<LogicalPlan> op = std::move(work.back());
    work.pop_back();
    if (!op) continue;
    for (Box<LogicalPlan>* in : inputs_of(*op)) work.push_back(in->release());
  }
}

// Every later stage (lowering, optimiser, executors) walks plans
// recursively; a deeper plan is refused here, where it is still cheap.
Planned<LogicalPlan> checked_depth(Planned<LogicalPlan> planned) {
  if (planned && plan_depth(*planned) > kMaxPlanDepth) {
    dismantle(std::move(*planned));
    return std::unexpected(plan_too_deep());
  }
  return planned;
}

Planned<LogicalPlan> plan_unchecked(const syntax::Query& query);

}  // namespace

CypherError plan_too_deep() {
  return CypherError::planner("query is too large to plan: more than " + std::to_string(kMaxPlanDepth) +
                              " nested operators");
}

Planned<LogicalPlan> plan_query(const syntax::Query& query) {
  // Every clause adds at least one operator level: refuse before building.
  if (query.clauses.size() > kMaxPlanDepth) return std::unexpected(plan_too_deep());
  return checked_depth(plan_unchecked(query));
}

namespace {

Planned<LogicalPlan> plan_unchecked(const syntax::Query& query) {
  if (query.clauses.empty() && query.patterns.empty()) {
    if (return_needs_layers(query)) return plan_return_part(query, LogicalPlan::SingleRow{});
    LogicalPlan::Project p;
    p.input = Box<LogicalPlan>(LogicalPlan(LogicalPlan::SingleRow{}));
    for (const auto& item : query.items) p.items.push_back(ProjectItem{item.expr, item.alias});
    p.is_barrier = true;
    return LogicalPlan(std::move(p));
  }

  std::uint64_t counter = 0;
  if (query.clauses.empty()) {
    auto part = plan_match_part(query.patterns, query.where_clause, counter);
    // Without RETURN items (the MATCH part a write statement plans into the
    // rows it writes to) the plan is the match's rows, every name bound.
    if (!part || query.items.empty()) return part;
    return plan_return_part(query, std::move(*part));
  }

  std::optional<LogicalPlan> running;
  for (const auto& clause : query.clauses) {
    if (auto ok = plan_clause(clause, running, counter); !ok) return std::unexpected(std::move(ok.error()));
  }
  return plan_return_part(query, take_or_single_row(running));
}

}  // namespace

Planned<const syntax::Query*> statement_query(const syntax::Statement& statement, std::string_view context) {
  if (const auto* q = statement.get_if<syntax::Query>()) return q;
  return std::unexpected(CypherError::planner(std::string(context) + " must be a query, got " +
                                              std::string(syntax::statement_kind_name(statement.kind()))));
}

}  // namespace kavrodb::plan::logical
