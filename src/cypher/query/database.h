// One open database as the Python class uses it: the store opened in its
// directory and the shared handle `Graph` built on it, with the reads, writes
// and statements the class's methods need. Calls take no interpreter lock and
// report every expected failure as an error value.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/value.h"
#include "cypher/syntax/cypher_error.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "value/json_value.h"
#include "value/statement_limits.h"

namespace kavrodb::query {

// A stored edge: its ends, its type's name ("" when the catalog holds none)
// and its decoded property map.
struct EdgeView {
  store::NodeId src = 0;
  store::NodeId dst = 0;
  std::string type;
  value::JsonValue props;
};

class Database {
 public:
  // Creates the directory `path` with its parents when missing, opens the
  // store there with a map of `map_size_gb` GiB and builds the handle.
  // Fails with the store's open errors (Io, the already-open text, LMDB's
  // errors); nothing stays open or registered then.
  static std::expected<Database, store::GraphError> open(const std::string& path, std::uint64_t map_size_gb);

  // The shared handle, for engine calls this class does not wrap. Lives as
  // long as this object (and as any copy taken from it).
  const graph::Graph& graph() const { return graph_; }

  // Runs `change(graph::WriteTxn&)`, which returns std::expected<T,
  // GraphError>, as one direct write: write lock, one write transaction,
  // commit with its notifications, or abort after a failure so that nothing
  // of the call remains. Returns the change's value or the first error.
  template <class Change>
  auto write(Change&& change) const {
    return graph::write_transaction(graph_, std::forward<Change>(change));
  }

  // Runs `create(graph::WriteTxn&, item)`, which returns the new id or an
  // error, for every item in order as one direct write, all or nothing.
  // Returns the ids in item order or the first error.
  template <class Items, class Create>
  std::expected<std::vector<std::uint64_t>, store::GraphError> write_each(const Items& items,
                                                                         Create create) const {
    return write([&](graph::WriteTxn& w) -> std::expected<std::vector<std::uint64_t>, store::GraphError> {
      std::vector<std::uint64_t> ids;
      ids.reserve(std::size(items));
      for (const auto& item : items) {
        auto id = create(w, item);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
      }
      return ids;
    });
  }

  // Writes a hot backup (compacting: free pages left out) to the file `path`:
  // a consistent snapshot of the committed state, taken beside writers. A
  // previous file at `path` stays untouched on failure; the data and lock
  // files of open databases are refused (see store::LmdbEnv::copy_to_file).
  std::expected<void, store::GraphError> backup(const std::string& path, bool compact) const;
  // Places a copy of the backup file `snapshot` as the data file of the
  // directory `destination`, which must hold none (see store::restore_snapshot).
  static std::expected<void, store::GraphError> restore(const std::string& snapshot, const std::string& destination);

  // Reads, each in one read-only transaction of its own.
  // The node's property map; none when the node does not exist.
  std::expected<std::optional<value::JsonValue>, store::GraphError> node_properties(store::NodeId id) const;
  // The node's label names in stored order; empty when the node does not exist.
  std::expected<std::vector<std::string>, store::GraphError> node_labels(store::NodeId id) const;
  // The edge with its type name and properties; none when it does not exist.
  std::expected<std::optional<EdgeView>, store::GraphError> edge(store::EdgeId id) const;

  // Runs one Cypher statement with `params` and gives its result as JSON text
  // ({"columns": …, "records": …, "statement_count": …}), or its error.
  // The statement's working memory (rows held, the result and its text) is
  // limited to memory_budget() bytes: past it the statement fails with
  // "out of memory". `interrupt` is asked on the calling thread now and then
  // while the statement runs; when it says so the statement stops at its
  // next check and fails with "interrupted". Either way nothing the
  // statement wrote stays.
  std::expected<std::string, syntax::CypherError> query_json(std::string_view cypher, const eval::Params& params,
                                                            value::InterruptPoll interrupt = {}) const;
  // The working-memory budget of each statement in bytes, fixed at open
  // (value::memory_budget_from_environment).
  std::uint64_t memory_budget() const { return memory_budget_; }
  // The plan text of a statement, or its parse or planner error.
  std::expected<std::string, syntax::CypherError> explain(std::string_view cypher) const;

 private:
  Database(graph::Graph graph, std::uint64_t memory_budget)
      : graph_(std::move(graph)), memory_budget_(memory_budget) {}
  graph::Graph graph_;
  std::uint64_t memory_budget_;
};

}  // namespace kavrodb::query
