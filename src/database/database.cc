// Opening, the process rule, statements and upkeep: open, check_process,
// query_json, explain, backup, restore, set_thread_count.
#include "database/database.h"

#include <new>

#include "cypher/query/explain_statement.h"
#include "cypher/query/query_entry.h"
#include "database/engine_error.h"
#include "graph/rebuild.h"
#include "store/backup.h"
#include "store/graph_store.h"

namespace kavrodb::database {

namespace {

// Runs a statement's work; running out of memory anywhere in it ends the
// statement with "out of memory" (what it held is released on the way out,
// and a write transaction is aborted).
template <class Work>
std::expected<std::string, Error> out_of_memory_ends(Work&& work) {
  try {
    return as_result(work());
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure_of(
        syntax::CypherError{syntax::CypherError::Kind::Execution, std::string(value::kOutOfMemoryText)}));
  }
}

}  // namespace

std::expected<Database, Error> Database::open(const std::string& path, std::uint64_t map_size_gb) {
  auto store = store::GraphStore::open(path, map_size_gb);
  if (!store) return std::unexpected(failure_of(store.error()));
  return Database(graph::Graph::create(std::move(*store)), value::memory_budget_from_environment());
}

std::expected<void, Error> Database::check_process() const {
  return as_result(graph_.store->env()->check_process());
}

bool Database::opened_here() const { return graph_.store->env()->opened_here(); }

std::expected<std::string, Error> Database::query_json(std::string_view cypher, const Params& params,
                                                       value::InterruptPoll interrupt) const {
  value::StatementLimits limits(memory_budget_);
  const value::StatementScope scope(&limits, interrupt);
  return out_of_memory_ends([&]() -> std::expected<std::string, syntax::CypherError> {
    auto result = query::execute_cypher(graph_, cypher, params);
    if (!result) return std::unexpected(std::move(result.error()));
    // A writing statement wrote its answer's text before its commit; this
    // only finishes it. A reading one's is written here.
    return query::answer_json(std::move(*result));
  });
}

std::expected<std::string, Error> Database::explain(std::string_view cypher) const {
  return out_of_memory_ends([&] { return query::explain_text(graph_, cypher); });
}

std::expected<void, Error> Database::backup(const std::string& path, bool compact) const {
  return as_result(graph_.store->env()->copy_to_file(path, compact));
}

std::expected<void, Error> Database::restore(const std::string& snapshot, const std::string& destination) {
  return as_result(store::restore_snapshot(snapshot, destination));
}

std::expected<void, Error> Database::set_thread_count(std::int32_t n) const {
  return as_result(graph::set_thread_count(graph_, n));
}

}  // namespace kavrodb::database
