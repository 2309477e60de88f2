/*
 * Runs a query text from cached parse to result. Short, shallow statements run on the calling
 * thread and the others on a thread with a large stack, with the same per-statement scopes set up
 * on whichever thread does the work. Since the pipeline switch, import depth and current statement
 * are bound to a thread, the hand-over copies them across, waits, and turns thread failures into
 * execution errors.
 */
#include "cypher/query/query_entry.h"

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "cypher/eval/statement_constants.h"
#include "cypher/query/dispatcher.h"
#include "cypher/query/parse_cache.h"
#include "cypher/query/plan_reuse.h"
#include "cypher/temporal/clock.h"
#include "io/import_database.h"
#include "value/stack_thread.h"
#include "value/statement_limits.h"

namespace kavrodb::query {

namespace {

struct PipelineSwitch {
  bool initialised = false;
  bool on = false;
};

// The environment is read once per thread, at first use. The setter comes through here too, so a
// later first read cannot overwrite a value it has set.
PipelineSwitch& thread_switch() {
  thread_local PipelineSwitch s;
  if (!s.initialised) {
    const char* v = std::getenv("KAVRODB_ROW_PIPELINE_ONLY");
    // Unset, empty and exactly "0" mean off; any other text, "false" included, means on.
    s.on = v != nullptr && v[0] != '\0' && std::string_view(v) != "0";
    s.initialised = true;
  }
  return s;
}

using Outcome = std::expected<QueryResult, syntax::CypherError>;

}  // namespace

bool row_pipeline_only() { return thread_switch().on; }

bool set_row_pipeline_only(bool on) {
  PipelineSwitch& s = thread_switch();
  const bool previous = s.on;
  s.on = on;
  return previous;
}

Outcome execute_cypher(const graph::Graph& graph, std::string_view text, const eval::Params& params,
                       ResultUse use) {
  auto parsed = cached_parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // This reference keeps the statement alive even if nested statements evict its cache entry
  // during the run.
  const SharedStatement statement = std::move(*parsed);
  if (!needs_execution_thread(statement->deep, text)) {
    temporal::StatementClock clock;
    eval::StatementConstants constants;
    // Registers with the plans of the thread it is made on, so it has to be created where the
    // statement executes, not before the hand-over.
    StatementPlansScope plans(statement);
    return execute_statement(graph, statement->statement, params, use);
  }

  Outcome result =
      std::unexpected(syntax::CypherError{syntax::CypherError::Kind::Execution, "statement not run"});
  auto ran = on_execution_thread([&] {
    temporal::StatementClock clock;
    eval::StatementConstants constants;
    StatementPlansScope plans(statement);
    result = execute_statement(graph, statement->statement, params, use);
  });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return result;
}

bool needs_execution_thread(bool deep, std::string_view text) {
  // A clause takes at least five bytes of text; below this length no chain
  // of clauses plans deeper than a default thread stack holds.
  constexpr std::size_t kLongText = 4096;
  // A shallow text of 4096 bytes stays on the calling thread; one of 4097 moves.
  return deep || text.size() > kLongText;
}

std::expected<void, syntax::CypherError> on_execution_thread(const std::function<void()>& work) {
  // Read before the hand-over, because inside the lambda these calls would see the other thread's
  // values.
  const bool caller_switch = row_pipeline_only();
  const int caller_imports = io::copy::import_depth();
  value::StatementLimits* const statement = value::current_statement();
  bool out_of_memory = false;
  // The waiting caller asks for interruptions the statement's checks there
  // would have asked for.
  auto outcome = value::run_with_stack<bool>(
      value::kLargeStackBytes,
      [&] {
        const bool saved = set_row_pipeline_only(caller_switch);
        io::copy::set_import_depth(caller_imports);
        const value::StatementScope scope(statement);
        try {
          work();
        } catch (const std::bad_alloc&) {
          // Noted and reported after the wait, so the switch below is still put back.
          out_of_memory = true;
        }
        set_row_pipeline_only(saved);
        return true;
      },
      value::poll_interrupt_now, value::kPollInterval);
  // Has to come before the result test: the lambda returns true even after running out of memory.
  if (out_of_memory) {
    return std::unexpected(
        syntax::CypherError{syntax::CypherError::Kind::Execution, std::string(value::kOutOfMemoryText)});
  }
  if (outcome.result) return {};
  if (outcome.failure == value::StackThreadFailure::SpawnFailed) {
    return std::unexpected(syntax::CypherError{syntax::CypherError::Kind::Execution,
                                               "failed to spawn execution thread: " + outcome.spawn_error});
  }
  if (outcome.failure == value::StackThreadFailure::OutOfMemory)
    return std::unexpected(
        syntax::CypherError{syntax::CypherError::Kind::Execution, std::string(value::kOutOfMemoryText)});
  return std::unexpected(
      syntax::CypherError{syntax::CypherError::Kind::Execution, "execution thread panicked"});
}

}  // namespace kavrodb::query
