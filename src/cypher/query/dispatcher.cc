#include "cypher/query/dispatcher.h"

#include <optional>
#include <string>

#include "cypher/query/call_resolution.h"
#include "cypher/query/read_query.h"

namespace kavrodb::query {

namespace {

using syntax::Clause;
using syntax::CypherError;
using syntax::Statement;

bool is_updating(Clause::Kind kind) {
  switch (kind) {
    case Clause::Kind::Create:
    case Clause::Kind::Merge:
    case Clause::Kind::Set:
    case Clause::Kind::Delete:
    case Clause::Kind::Remove:
      return true;
    default:
      return false;
  }
}

CypherError not_supported(std::string_view what) {
  return CypherError::from_message(std::string(what) + " statements are not supported yet");
}

}  // namespace

std::expected<QueryResult, CypherError> execute_statement(const topology::Graph& graph, const Statement& statement,
                                                          const eval::Params& params) {
  const auto* query = statement.get_if<syntax::Query>();
  if (query == nullptr) return std::unexpected(not_supported(syntax::statement_kind_name(statement.kind())));
  bool has_call = false;
  for (const Clause& clause : query->clauses) {
    has_call |= clause.is<Clause::Call>();
    if (is_updating(clause.kind())) return std::unexpected(not_supported(syntax::clause_kind_name(clause.kind())));
  }
  std::optional<syntax::Query> resolved;
  if (has_call) {
    // Procedures run once, on a copy: the parsed statement stays as cached.
    static const ProcedureRegistry kNoRegistered;
    resolved = *query;
    if (auto ok = resolve_procedure_calls(graph, *resolved, kNoRegistered, params); !ok) {
      return std::unexpected(CypherError::from_message(std::move(ok.error())));
    }
    query = &*resolved;
  }
  auto result = execute_query(graph, *query, params);
  if (!result) return std::unexpected(CypherError::from_message(std::move(result.error())));
  return std::move(*result);
}

}  // namespace kavrodb::query
