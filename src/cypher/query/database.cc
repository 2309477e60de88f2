/*
 * Opens a store, wraps it in the graph handle and answers reads and statements through that
 * handle. Property, label and backup calls pass straight to the store, while an edge is put
 * together from its record, the type catalog and its decoded properties. Statement calls run
 * inside a guard that turns a failed allocation into an ordinary error value.
 */
#include "cypher/query/database.h"

#include <new>

#include "cypher/query/explain_statement.h"
#include "cypher/query/query_entry.h"
#include "store/backup.h"
#include "store/catalog.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::query {

using store::GraphError;

namespace {

// Runs a statement's work; running out of memory anywhere in it ends the
// statement with "out of memory" (what it held is released on the way out,
// and a write transaction is aborted).
template <class Work>
std::expected<std::string, syntax::CypherError> out_of_memory_ends(Work&& work) {
  try {
    // Only std::bad_alloc is caught; any other exception passes through to the caller.
    return work();
  } catch (const std::bad_alloc&) {
    return std::unexpected(syntax::CypherError{syntax::CypherError::Kind::Execution, std::string(value::kOutOfMemoryText)});
  }
}

}  // namespace

std::expected<Database, GraphError> Database::open(const std::string& path, std::uint64_t map_size_gb) {
  auto store = store::GraphStore::open(path, map_size_gb);
  if (!store) return std::unexpected(std::move(store.error()));
  // The opened store moves into the handle, so the other methods reach it through graph_.store.
  return Database(graph::Graph::create(std::move(*store)), value::memory_budget_from_environment());
}

std::expected<void, GraphError> Database::backup(const std::string& path, bool compact) const {
  return graph_.store->env()->copy_to_file(path, compact);
}

std::expected<void, GraphError> Database::restore(const std::string& snapshot, const std::string& destination) {
  return store::restore_snapshot(snapshot, destination);
}

std::expected<std::optional<value::JsonValue>, GraphError> Database::node_properties(store::NodeId id) const {
  return graph_.store->node_properties(id);
}

std::expected<std::vector<std::string>, GraphError> Database::node_labels(store::NodeId id) const {
  return graph_.store->node_labels(id);
}

std::expected<std::optional<EdgeView>, GraphError> Database::edge(store::EdgeId id) const {
  const store::GraphStore& s = *graph_.store;
  // One transaction serves both the edge lookup and the type lookup, so they read the same
  // snapshot. It stays open until the function returns, which also covers decoding the properties.
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(std::move(txn.error()));
  auto record = store::node::load_edge(s.edges, *txn, id);
  if (!record) return std::unexpected(std::move(record.error()));
  // A missing edge is a success holding an empty optional; the error side is kept for failed reads
  // and decodes.
  if (!*record) return std::optional<EdgeView>();
  auto type = store::catalog::type_name(s, *txn, (*record)->edge_type);
  if (!type) return std::unexpected(std::move(type.error()));
  auto props = store::props::decode((*record)->props);
  if (!props) return std::unexpected(std::move(props.error()));
  return EdgeView{(*record)->src, (*record)->dst, type->value_or(""), std::move(*props)};
}

std::expected<std::string, syntax::CypherError> Database::query_json(std::string_view cypher,
                                                                     const eval::Params& params,
                                                                     value::InterruptPoll interrupt) const {
  // Made anew for each call, so one statement's use does not count against the next. It is
  // declared before the scope that points to it, and so is destroyed after it.
  value::StatementLimits limits(memory_budget_);
  const value::StatementScope scope(&limits, interrupt);
  return out_of_memory_ends([&]() -> std::expected<std::string, syntax::CypherError> {
    auto result = execute_cypher(graph_, cypher, params);
    if (!result) return std::unexpected(std::move(result.error()));
    // The text is built inside the guard and the scope, so running out of memory while writing a
    // large result also ends as an error value.
    std::string json;
    write_result_json(*result, json);
    return json;
  });
}

std::expected<std::string, syntax::CypherError> Database::explain(std::string_view cypher) const {
  // Has the same allocation guard as query_json, but sets up no memory budget or interrupt poll
  // here.
  return out_of_memory_ends([&] { return explain_text(graph_, cypher); });
}

}  // namespace kavrodb::query
