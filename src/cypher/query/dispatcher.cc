#include "cypher/query/dispatcher.h"

#include <string>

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

using SchemaResult = std::expected<void, store::GraphError>;

// Schema statements run their own transaction under the write lock and
// publish nothing; they answer the empty result.
std::expected<QueryResult, CypherError> schema_result(SchemaResult r) {
  if (!r) return std::unexpected(CypherError::from_message(r.error().into_message()));
  return QueryResult::empty();
}

SchemaResult run_constraint(const topology::Graph& g, const Statement::CreateConstraint& c) {
  const bool unique = c.kind == syntax::ConstraintKind::Unique;
  if (c.is_relationship) {
    return unique ? g.create_edge_unique_constraint(c.label, c.property)
                  : g.create_edge_required_constraint(c.label, c.property);
  }
  return unique ? g.create_node_unique_constraint(c.label, c.property)
                : g.create_node_required_constraint(c.label, c.property);
}

SchemaResult run_constraint(const topology::Graph& g, const Statement::DropConstraint& c) {
  const bool unique = c.kind == syntax::ConstraintKind::Unique;
  if (c.is_relationship) {
    return unique ? g.drop_edge_unique_constraint(c.label, c.property)
                  : g.drop_edge_required_constraint(c.label, c.property);
  }
  return unique ? g.drop_node_unique_constraint(c.label, c.property)
                : g.drop_node_required_constraint(c.label, c.property);
}

}  // namespace

std::expected<QueryResult, CypherError> execute_statement(const topology::Graph& graph, const Statement& statement,
                                                          const eval::Params& params) {
  if (const auto* c = statement.get_if<Statement::CreateConstraint>()) return schema_result(run_constraint(graph, *c));
  if (const auto* c = statement.get_if<Statement::DropConstraint>()) return schema_result(run_constraint(graph, *c));
  if (const auto* i = statement.get_if<Statement::CreateIndex>(); i != nullptr && i->is_relationship) {
    return schema_result(graph.create_edge_index(i->label, i->property));
  }
  if (const auto* i = statement.get_if<Statement::DropIndex>(); i != nullptr && i->is_relationship) {
    return schema_result(graph.drop_edge_index(i->label, i->property));
  }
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
