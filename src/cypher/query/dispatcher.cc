#include "cypher/query/dispatcher.h"

#include <optional>
#include <string>

#include "cypher/query/call_resolution.h"
#include "cypher/query/query_entry.h"
#include "cypher/query/read_query.h"
#include "cypher/query/write_statements.h"
#include "graph/read_txn.h"
#include "io/copy_from.h"
#include "io/export_database.h"
#include "io/import_database.h"
#include "search/text_index.h"
#include "value/statement_limits.h"

namespace kavrodb::query {

namespace {

using syntax::Clause;
using syntax::CypherError;
using syntax::Statement;

CypherError not_supported(std::string_view what) {
  return CypherError::from_message(std::string(what) + " statements are not supported yet");
}

// COPY: loads the file in its own write transaction with an id map of its
// own; its summary row is made, and its answer written, before the commit.
// The adjacency snapshot and the matrices are left to the first reader that
// needs them: the commit marked them for a full rebuild (WriteTxn).
std::expected<QueryResult, CypherError> run_copy(const graph::Graph& graph, const syntax::CopyStatement& copy,
                                                 const eval::Params& params, ResultUse use) {
  io::copy::ImportIdMap id_map;
  QueryResult result;
  result.columns = io::copy::summary_columns();
  auto summary = io::copy::copy_from(graph, copy, params, id_map, [&](const io::copy::CopySummary& done) {
    result.records.push_back(io::copy::summary_row(done, copy.target));
    write_answer_text(result, use);
  });
  if (!summary) return std::unexpected(CypherError::from_message(std::move(summary.error())));
  return result;
}

// EXPORT DATABASE: one row holding true.
std::expected<QueryResult, CypherError> run_export(const graph::Graph& graph,
                                                   const Statement::ExportDatabase& export_statement,
                                                   const eval::Params& params) {
  auto done = io::copy::export_database(graph, export_statement.path, export_statement.options, params);
  if (!done) return std::unexpected(CypherError::from_message(std::move(done.error())));
  QueryResult result;
  result.columns = {"exported"};
  result.records.push_back({value::JsonValue::boolean(true)});
  return result;
}

// IMPORT DATABASE: the scripts' statements run through the query entry, each
// on its own; one summary row per COPY line. The answer is written before
// anything commits and again inside each COPY line's transaction, so that it
// is whole before the import's last commit.
std::expected<QueryResult, CypherError> run_import(const graph::Graph& graph,
                                                   const Statement::ImportDatabase& import_statement,
                                                   const eval::Params& params, ResultUse use) {
  QueryResult result;
  result.columns = io::copy::summary_columns();
  write_answer_text(result, use);
  auto run = [&](std::string_view text) -> std::expected<void, std::string> {
    if (value::stop_requested()) return std::unexpected(std::string(value::kInterruptedText));
    auto r = execute_cypher(graph, text, params, ResultUse::Dropped);
    if (!r) return std::unexpected(r.error().to_string());
    return {};
  };
  auto copied = [&](std::vector<value::JsonValue> row) {
    result.records.push_back(std::move(row));
    write_answer_text(result, use);
  };
  auto done = io::copy::import_database(graph, import_statement.path, params, run, copied);
  if (!done) return std::unexpected(CypherError::from_message(std::move(done.error())));
  return result;
}

using SchemaResult = std::expected<void, store::GraphError>;

// Schema statements (`run`) run their own transaction under the write lock
// and publish nothing; they answer the empty result, written before they run.
template <class Run>
std::expected<QueryResult, CypherError> run_schema(ResultUse use, Run&& run) {
  QueryResult result = QueryResult::empty();
  write_answer_text(result, use);
  if (SchemaResult r = run(); !r) return std::unexpected(CypherError::from_message(r.error().into_message()));
  return result;
}

SchemaResult run_constraint(const graph::Graph& g, const Statement::CreateConstraint& c) {
  const bool unique = c.kind == syntax::ConstraintKind::Unique;
  if (c.is_relationship) {
    return unique ? g.create_edge_unique_constraint(c.label, c.property)
                  : g.create_edge_required_constraint(c.label, c.property);
  }
  return unique ? g.create_node_unique_constraint(c.label, c.property)
                : g.create_node_required_constraint(c.label, c.property);
}

SchemaResult run_constraint(const graph::Graph& g, const Statement::DropConstraint& c) {
  const bool unique = c.kind == syntax::ConstraintKind::Unique;
  if (c.is_relationship) {
    return unique ? g.drop_edge_unique_constraint(c.label, c.property)
                  : g.drop_edge_required_constraint(c.label, c.property);
  }
  return unique ? g.drop_node_unique_constraint(c.label, c.property)
                : g.drop_node_required_constraint(c.label, c.property);
}

}  // namespace

std::expected<QueryResult, CypherError> execute_statement(const graph::Graph& graph,
                                                          const Statement& statement,
                                                          const eval::Params& params, ResultUse use) {
  if (const auto* copy = statement.get_if<Statement::Copy>()) return run_copy(graph, copy->copy, params, use);
  if (const auto* e = statement.get_if<Statement::ExportDatabase>()) return run_export(graph, *e, params);
  if (const auto* i = statement.get_if<Statement::ImportDatabase>())
    return run_import(graph, *i, params, use);
  if (const auto* c = statement.get_if<Statement::CreateConstraint>())
    return run_schema(use, [&] { return run_constraint(graph, *c); });
  if (const auto* c = statement.get_if<Statement::DropConstraint>())
    return run_schema(use, [&] { return run_constraint(graph, *c); });
  // An index on a node label is an English full-text index.
  if (const auto* i = statement.get_if<Statement::CreateIndex>()) {
    return run_schema(use, [&] {
      return i->is_relationship ? graph.create_edge_index(i->label, i->property)
                                : search::fts_mod::create_text_index(graph, i->label, i->property, {});
    });
  }
  if (const auto* i = statement.get_if<Statement::DropIndex>()) {
    return run_schema(use, [&] {
      return i->is_relationship ? graph.drop_edge_index(i->label, i->property)
                                : search::fts_mod::drop_text_index(graph, i->label, i->property);
    });
  }
  if (const auto* u = statement.get_if<Statement::Union>()) return execute_union(graph, *u, params, use);
  if (const auto* p = statement.get_if<Statement::Pipeline>())
    return execute_pipeline(graph, p->statements, params, use);
  if (auto written = run_write_statement(graph, statement, params, use)) {
    if (!*written) return std::unexpected(CypherError::from_message(std::move(written->error())));
    return std::move(**written);
  }
  const auto* query = statement.get_if<syntax::Query>();
  if (query == nullptr) return std::unexpected(not_supported(syntax::statement_kind_name(statement.kind())));
  bool has_call = false;
  for (const Clause& clause : query->clauses) {
    has_call |= clause.is<Clause::Call>();
  }
  const bool writes = has_write_clause(*query);
  std::optional<syntax::Query> resolved;
  std::optional<graph::ReadTxn> read;
  if (has_call) {
    // Procedures run once, on a copy, before any write lock is taken: the
    // parsed statement stays as cached. They run in the read transaction
    // that a reading statement then goes on reading through, so the whole
    // statement sees one commit.
    static const ProcedureRegistry kNoRegistered;
    auto begun = graph::ReadTxn::begin(graph);
    if (!begun) return std::unexpected(CypherError::from_message(begun.error().text()));
    read.emplace(std::move(*begun));
    resolved = *query;
    if (auto ok = resolve_procedure_calls(*read, *resolved, kNoRegistered, params); !ok) {
      return std::unexpected(CypherError::from_message(std::move(ok.error())));
    }
    query = &*resolved;
    if (writes) read.reset();
  }
  auto result = writes ? run_writing_query(graph, *query, params, use)
                       : execute_query(graph, *query, params, nullptr, read ? &*read : nullptr);
  if (!result) return std::unexpected(CypherError::from_message(std::move(result.error())));
  return std::move(*result);
}

}  // namespace kavrodb::query
