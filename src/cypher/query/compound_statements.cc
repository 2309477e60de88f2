// UNION chains and statement batches.
#include <cstdio>
#include <string>
#include <vector>

#include "cypher/plan/planner.h"
#include "cypher/query/dispatcher.h"
#include "cypher/query/read_query.h"
#include "cypher/query/write_statements.h"
#include "topology/write_txn.h"

namespace kavrodb::query {

namespace {

using syntax::CypherError;
using syntax::Statement;

// The operands of a UNION tree in order; false when the tree mixes UNION and
// UNION ALL.
bool flatten(const Statement::Union& u, std::vector<const Statement*>& out, bool all) {
  for (const Statement* side : {&*u.left, &*u.right}) {
    if (const auto* inner = side->get_if<Statement::Union>()) {
      if (inner->all != all || !flatten(*inner, out, all)) return false;
    } else {
      out.push_back(side);
    }
  }
  return true;
}

void append_quoted(std::string& out, std::string_view name) {
  out += '"';
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string fmt_column_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    append_quoted(out, names[i]);
  }
  return out + "]";
}

std::optional<std::string> column_mismatch(const QueryResult& left, const QueryResult& right) {
  if (left.columns == right.columns) return std::nullopt;
  return "SyntaxError: UNION column mismatch \u2014 left " + fmt_column_list(left.columns) + ", right " +
         fmt_column_list(right.columns);
}

// The rows of the sides in order, deduplicated unless `all`.
std::expected<QueryResult, std::string> combine(std::vector<QueryResult> sides, bool all) {
  for (std::size_t i = 1; i < sides.size(); ++i) {
    if (auto m = column_mismatch(sides[i - 1], sides[i])) return std::unexpected(std::move(*m));
  }
  QueryResult result;
  result.columns = sides.front().columns;
  for (auto& side : sides) {
    for (auto& record : side.records) result.records.push_back(std::move(record));
  }
  if (!all) dedupe_result_rows(result.records);
  return result;
}

// A side's failure as the text the UNION reports.
std::string side_text(const std::string& message) { return CypherError::from_message(message).to_string(); }

}  // namespace

std::expected<QueryResult, CypherError> execute_union(const topology::Graph& graph, const Statement::Union& u,
                                                      const eval::Params& params) {
  std::vector<const Statement*> operands;
  if (!flatten(u, operands, u.all)) {
    return std::unexpected(
        CypherError::from_message("SyntaxError: mixing UNION and UNION ALL in the same query is not allowed"));
  }
  bool writes = false;
  for (const Statement* s : operands) {
    if (const auto* q = s->get_if<syntax::Query>(); q != nullptr && has_write_clause(*q)) writes = true;
  }
  if (!writes) {
    std::vector<QueryResult> sides;
    for (const Statement* s : operands) {
      auto query = plan::logical::statement_query(*s, "UNION operand");
      if (!query) return std::unexpected(query.error());
      auto side = execute_statement(graph, *s, params);
      if (!side) return std::unexpected(CypherError::from_message(side.error().to_string()));
      sides.push_back(std::move(*side));
    }
    auto r = combine(std::move(sides), u.all);
    if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
    return std::move(*r);
  }
  // Writing sides share one transaction; nothing commits unless every side
  // ran and the columns agree.
  std::vector<const syntax::Query*> queries;
  for (const Statement* s : operands) {
    auto query = plan::logical::statement_query(*s, "UNION operand");
    if (!query) return std::unexpected(query.error());
    queries.push_back(*query);
  }
  auto r = topology::write_transaction(graph, [&](topology::WriteTxn& txn) -> std::expected<QueryResult, std::string> {
    std::vector<QueryResult> sides;
    for (const syntax::Query* q : queries) {
      auto side = execute_query(graph, *q, params, &txn);
      if (!side) return std::unexpected(side_text(side.error()));
      sides.push_back(std::move(*side));
    }
    return combine(std::move(sides), u.all);
  });
  if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
  return std::move(*r);
}

std::expected<QueryResult, CypherError> execute_pipeline(const topology::Graph& graph,
                                                         const std::vector<Statement>& statements,
                                                         const eval::Params& params) {
  eval::Bindings shared;
  QueryResult current;
  for (const Statement& s : statements) {
    if (const auto* c = s.get_if<Statement::CreatePattern>()) {
      auto r = run_create_statement(graph, *c, params, shared);
      if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
      current = QueryResult::empty();
      continue;
    }
    auto r = execute_statement(graph, s, params);
    if (!r) return std::unexpected(std::move(r.error()));
    current = std::move(*r);
  }
  current.statement_count = statements.size();
  return current;
}

}  // namespace kavrodb::query
