#include "cypher/query/dispatcher.h"

#include <string>

#include "cypher/query/read_query.h"
#include "search/text_index.h"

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

// CREATE INDEX / DROP INDEX on a node label: an English full-text index.
std::expected<QueryResult, CypherError> node_label_index(const topology::Graph& graph, const Statement& statement) {
  std::expected<void, store::GraphError> r;
  if (const auto* create = statement.get_if<Statement::CreateIndex>())
    r = search::fts_mod::create_text_index(graph, create->label, create->property, {});
  else if (const auto* drop = statement.get_if<Statement::DropIndex>())
    r = search::fts_mod::drop_text_index(graph, drop->label, drop->property);
  if (!r) return std::unexpected(CypherError::from_message(r.error().text()));
  return QueryResult::empty();
}

}  // namespace

std::expected<QueryResult, CypherError> execute_statement(const topology::Graph& graph, const Statement& statement,
                                                          const eval::Params& params) {
  if (const auto* c = statement.get_if<Statement::CreateIndex>(); c && !c->is_relationship)
    return node_label_index(graph, statement);
  if (const auto* d = statement.get_if<Statement::DropIndex>(); d && !d->is_relationship)
    return node_label_index(graph, statement);
  const auto* query = statement.get_if<syntax::Query>();
  if (query == nullptr) return std::unexpected(not_supported(syntax::statement_kind_name(statement.kind())));
  for (const Clause& clause : query->clauses) {
    if (clause.is<Clause::Call>()) return std::unexpected(not_supported("CALL"));
    if (is_updating(clause.kind())) return std::unexpected(not_supported(syntax::clause_kind_name(clause.kind())));
  }
  auto result = execute_query(graph, *query, params);
  if (!result) return std::unexpected(CypherError::from_message(std::move(result.error())));
  return std::move(*result);
}

}  // namespace kavrodb::query
