/*
 * Answers with text about a statement without executing it. The text is parsed and checked first;
 * a statement that is not a plain query is described from its parsed fields alone, while a query
 * goes through the planning chain and its plan is rendered. Planning happens on the calling thread
 * or on the large-stack one, by the same test a real run uses, and parse, planner and thread
 * errors all come back through the one return value.
 */
#include "cypher/query/explain_statement.h"

#include "cypher/plan/explain.h"
#include "cypher/plan/plan_chain.h"
#include "cypher/query/parse_cache.h"
#include "cypher/query/query_entry.h"
#include "graph/read_txn.h"

namespace kavrodb::query {

namespace {

using syntax::Statement;

// Kinds without a branch below, a UNION for one, give their name alone. Paths go between the
// quotes as they are, with no escaping.
std::string kind_line(const Statement& s) {
  std::string line(syntax::statement_kind_name(s.kind()));
  auto with_target = [&](const std::string& label, const std::string& property) {
    line += ' ' + label + ':' + property;
  };
  if (const auto* ci = s.get_if<Statement::CreateIndex>()) with_target(ci->label, ci->property);
  else if (const auto* di = s.get_if<Statement::DropIndex>()) with_target(di->label, di->property);
  else if (const auto* cc = s.get_if<Statement::CreateConstraint>()) with_target(cc->label, cc->property);
  else if (const auto* dc = s.get_if<Statement::DropConstraint>()) with_target(dc->label, dc->property);
  else if (const auto* cp = s.get_if<Statement::Copy>())
    line += ' ' + cp->copy.target + " FROM '" + cp->copy.path + "'";
  else if (const auto* ex = s.get_if<Statement::ExportDatabase>()) line += " '" + ex->path + "'";
  else if (const auto* im = s.get_if<Statement::ImportDatabase>()) line += " '" + im->path + "'";
  line += '\n';
  return line;
}

}  // namespace

std::expected<std::string, syntax::CypherError> explain_text(const graph::Graph& graph,
                                                             std::string_view text) {
  auto parsed = parse_statement(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // `statement` and `query` point into the object `parsed` owns, so `parsed` has to stay in place
  // until the plan is rendered.
  const Statement& statement = (*parsed)->statement;
  const auto* query = statement.get_if<syntax::Query>();
  if (query == nullptr) return kind_line(statement);
  auto plan_text = [&]() -> std::expected<std::string, syntax::CypherError> {
    // The plan shows the counts of one committed state, as a run would;
    // without a transaction it shows none, as for a failed count read.
    auto read = graph::ReadTxn::begin(graph);
    // The switch belongs to the thread that plans; `on_execution_thread` carries the caller's
    // setting over, so both routes plan alike.
    auto planned = plan::build_plan(*query, read ? &*read : nullptr, plan::ChainOptions{row_pipeline_only()});
    if (!planned) return std::unexpected(std::move(planned.error()));
    return plan::explain::render_plan(*planned, 0);
  };
  // Planned where the statement would run: a deep plan needs the large stack.
  if (!needs_execution_thread((*parsed)->deep, text)) return plan_text();
  // Starts as an empty string and is overwritten by the work. `ran` is tested first, so a thread
  // failure is not mistaken for an empty plan.
  std::expected<std::string, syntax::CypherError> out;
  auto ran = on_execution_thread([&] { out = plan_text(); });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return out;
}

}  // namespace kavrodb::query
