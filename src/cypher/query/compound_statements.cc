// UNION chains and statement batches.
#include <algorithm>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "cypher/plan/planner.h"
#include "cypher/query/call_resolution.h"
#include "cypher/query/dispatcher.h"
#include "cypher/query/read_query.h"
#include "cypher/query/write_statements.h"
#include "cypher/syntax/token.h"
#include "graph/write_txn.h"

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

std::string fmt_column_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += syntax::quoted_text(names[i], true);
  }
  return out + "]";
}

std::optional<std::string> column_mismatch(const QueryResult& left, const QueryResult& right) {
  if (left.columns == right.columns) return std::nullopt;
  return "SyntaxError: UNION column mismatch \u2014 left " + fmt_column_list(left.columns) + ", right " +
         fmt_column_list(right.columns);
}

// The rows of the sides in order, deduplicated unless `all`: a row goes
// when an earlier row has its key (QueryResult::keys).
std::expected<QueryResult, std::string> combine(std::vector<QueryResult> sides, bool all) {
  for (std::size_t i = 1; i < sides.size(); ++i) {
    if (auto m = column_mismatch(sides[i - 1], sides[i])) return std::unexpected(std::move(*m));
  }
  QueryResult result;
  result.columns = sides.front().columns;
  std::unordered_set<std::string> seen;
  for (auto& side : sides) {
    result.held.absorb(side.held);
    for (std::size_t i = 0; i < side.records.size(); ++i) {
      if (!all && !seen.insert(record_key(side, i)).second) continue;
      result.records.push_back(std::move(side.records[i]));
    }
  }
  return result;
}

// A side's failure as the UNION reports it: the side's printed error,
// classified again.
CypherError side_failure(const std::string& message) {
  return CypherError::from_message(CypherError::from_message(message).to_string());
}

// Runs the procedures of the query sides that CALL them, each in a read
// transaction of its own, before a writing UNION takes the write lock (as a
// writing query on its own does): such a side is replaced by its resolved
// copy, kept in `copies`.
std::expected<void, CypherError> run_side_procedures(const graph::Graph& graph,
                                                     std::vector<const Statement*>& operands,
                                                     std::deque<Statement>& copies,
                                                     const eval::Params& params) {
  static const ProcedureRegistry kNoRegistered;
  for (const Statement*& side : operands) {
    const auto* q = side->get_if<syntax::Query>();
    const auto calls = [](const syntax::Clause& c) { return c.is<syntax::Clause::Call>(); };
    if (q == nullptr || std::none_of(q->clauses.begin(), q->clauses.end(), calls)) continue;
    auto read = graph::ReadTxn::begin(graph);
    if (!read) return std::unexpected(side_failure(read.error().text()));
    syntax::Query resolved = *q;
    if (auto ok = resolve_procedure_calls(*read, resolved, kNoRegistered, params); !ok)
      return std::unexpected(side_failure(ok.error()));
    side = &copies.emplace_back(std::move(resolved));
  }
  return {};
}

}  // namespace

std::expected<QueryResult, CypherError> execute_union(const graph::Graph& graph, const Statement::Union& u,
                                                      const eval::Params& params, ResultUse use) {
  std::vector<const Statement*> operands;
  if (!flatten(u, operands, u.all)) {
    return std::unexpected(CypherError::from_message(
        "SyntaxError: mixing UNION and UNION ALL in the same query is not allowed"));
  }
  bool writes = false;
  for (const Statement* s : operands) {
    if (!returns_rows(*s)) {
      return std::unexpected(plan::logical::statement_query(*s, "UNION operand").error());
    }
    writes |= writes_graph(*s);
  }
  if (!writes) {
    std::vector<QueryResult> sides;
    for (const Statement* s : operands) {
      auto side = execute_statement(graph, *s, params, ResultUse::Dropped);
      if (!side) return std::unexpected(CypherError::from_message(side.error().to_string()));
      sides.push_back(std::move(*side));
    }
    auto r = combine(std::move(sides), u.all);
    if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
    return std::move(*r);
  }
  // Writing sides are one write statement; nothing commits unless every side
  // ran and the columns agree.
  std::deque<Statement> resolved;
  if (auto ok = run_side_procedures(graph, operands, resolved, params); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto r = run_as_one_write(
      graph, operands, params,
      [&](std::vector<QueryResult> sides) { return combine(std::move(sides), u.all); }, use);
  if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
  return std::move(*r);
}

std::expected<QueryResult, CypherError> execute_pipeline(const graph::Graph& graph,
                                                         const std::vector<Statement>& statements,
                                                         const eval::Params& params, ResultUse use) {
  eval::Bindings shared;
  QueryResult current;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const Statement& s = statements[i];
    // Only the last member's result is the answer (written before that
    // member commits); the statement count is added in the room it keeps.
    const ResultUse member_use = i + 1 == statements.size() ? use : ResultUse::Dropped;
    if (const auto* c = s.get_if<Statement::CreatePattern>()) {
      auto r = run_create_statement(graph, *c, params, shared, member_use);
      if (!r) return std::unexpected(CypherError::from_message(std::move(r.error())));
      current = std::move(*r);
      continue;
    }
    auto r = execute_statement(graph, s, params, member_use);
    if (!r) return std::unexpected(std::move(r.error()));
    current = std::move(*r);
  }
  current.statement_count = statements.size();
  return current;
}

}  // namespace kavrodb::query
