// One open database as the Python class uses it: the store opened in its
// directory and the shared handle `Graph` built on it, with every call the
// class's methods make: statements, node and edge reads and writes, text
// indexes and search, vectors, hybrid retrieval, backup and restore, and the
// thread count. Calls take no interpreter lock; results are values or JSON
// texts, and every expected failure is an error value (database::Error)
// carrying the engine's display text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/value.h"
#include "database/error.h"
#include "graph/graph.h"
#include "graph/write_txn.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "value/json_value.h"
#include "value/statement_limits.h"

namespace kavrodb::database {

// A statement's parameters by name.
using Params = eval::Params;

// A node to create: its labels and its property map.
struct NewNode {
  std::vector<std::string> labels;
  value::JsonValue props;
};

// An edge to create: its ends, its type's name and its property map.
struct NewEdge {
  std::uint64_t src = 0;
  std::uint64_t dst = 0;
  std::string type;
  value::JsonValue props;
};

// A stored edge: its ends, its type's name ("" when the catalog holds none)
// and its decoded property map.
struct EdgeView {
  store::NodeId src = 0;
  store::NodeId dst = 0;
  std::string type;
  value::JsonValue props;
};

// A full-text search: the indexes on `label` and `property` only (each when
// given), at most `limit` hits.
struct TextQuery {
  std::optional<std::string> label;
  std::optional<std::string> property;
  std::uint64_t limit = 10;
};

// A k-nearest-neighbour search: `k` hits, only nodes with `label` and with
// every (name, value) of `properties` (each when given); `rescore_factor`
// widens the quantized candidate list that is rescored exactly.
struct VectorQuery {
  std::uint64_t k = 0;
  std::optional<std::string> label;
  std::optional<std::vector<std::pair<std::string, value::JsonValue>>> properties;
  std::optional<std::uint64_t> rescore_factor;
};

// A hybrid retrieval: seeds from the vector side (`vector_k`, `vector_label`)
// and the text side (`text_k`, `text_label`, `text_property`), expanded over
// `hops` relationships, fused by `fusion` ("rrf" with `rrf_k`, or
// "weighted_sum", alias "weighted", with the two weights; the name as the
// caller lower-cased it).
struct HybridQuery {
  std::uint64_t vector_k = 10;
  std::uint64_t text_k = 10;
  std::optional<std::string> text_label;
  std::optional<std::string> text_property;
  std::optional<std::string> vector_label;
  std::uint8_t hops = 2;
  std::optional<float> max_distance;
  std::optional<std::uint64_t> max_nodes;
  std::string fusion = "rrf";
  std::uint32_t rrf_k = 60;
  float vector_weight = 0.5f;
  float text_weight = 0.5f;
};

class Database {
 public:
  // Creates the directory `path` with its parents when missing, opens the
  // store there with a map of `map_size_gb` GiB and builds the handle.
  // Fails with the store's open errors (Io, the already-open text, LMDB's
  // errors); nothing stays open or registered then.
  static std::expected<Database, Error> open(const std::string& path, std::uint64_t map_size_gb);

  // The shared handle, for engine calls this class does not wrap. Lives as
  // long as this object (and as any copy taken from it).
  const graph::Graph& graph() const { return graph_; }

  // A database belongs to the process that opened it: LMDB's environment must
  // not be used in a process forked from that one, so no call may come from a
  // forked child. In such a child this fails with the store's storage error
  // naming both processes (store::LmdbEnv::check_process); the module asks
  // before every call.
  std::expected<void, Error> check_process() const;
  // Whether this process opened the database. A forked child must never
  // release its copy: the environment and the directory lock are the
  // parent's, and locks the parent's threads held at the fork stay held.
  bool opened_here() const;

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

  // Statements.
  // Runs one Cypher statement with `params` and gives its result as JSON text
  // ({"columns": …, "records": …, "statement_count": …}), or its error.
  // The statement's working memory (rows held, the result and its text) is
  // limited to memory_budget() bytes: past it the statement fails with
  // "out of memory". `interrupt` is asked on the calling thread now and then
  // while the statement runs; when it says so the statement stops at its
  // next check and fails with "interrupted". Either way nothing the
  // statement wrote stays.
  std::expected<std::string, Error> query_json(std::string_view cypher, const Params& params,
                                               value::InterruptPoll interrupt = {}) const;
  // The working-memory budget of each statement in bytes, fixed at open
  // (value::memory_budget_from_environment).
  std::uint64_t memory_budget() const { return memory_budget_; }
  // The plan text of a statement, or its parse or planner error.
  std::expected<std::string, Error> explain(std::string_view cypher) const;

  // Nodes and labels. Each write is one direct write (see `write`); each
  // read runs in one read-only transaction of its own.
  std::expected<std::uint64_t, Error> add_node(std::span<const std::string> labels,
                                               const value::JsonValue& props) const;
  // All the nodes in one direct write, all or nothing; their ids in order.
  std::expected<std::vector<std::uint64_t>, Error> add_nodes(std::span<const NewNode> nodes) const;
  // The node's property map as compact JSON; none when the node does not exist.
  std::expected<std::optional<std::string>, Error> node_json(std::uint64_t id) const;
  std::expected<void, Error> update_node(std::uint64_t id, const value::JsonValue& props) const;
  std::expected<void, Error> delete_node(std::uint64_t id) const;
  // The node's label names in stored order; empty when the node does not exist.
  std::expected<std::vector<std::string>, Error> node_labels(std::uint64_t id) const;
  std::expected<void, Error> add_label(std::uint64_t id, std::string_view label) const;
  std::expected<void, Error> remove_label(std::uint64_t id, std::string_view label) const;

  // Edges, the same way.
  std::expected<std::uint64_t, Error> add_edge(std::uint64_t src, std::uint64_t dst, std::string_view type,
                                               const value::JsonValue& props) const;
  std::expected<std::vector<std::uint64_t>, Error> add_edges(std::span<const NewEdge> edges) const;
  // The edge with its type name and properties; none when it does not exist.
  std::expected<std::optional<EdgeView>, Error> edge(std::uint64_t id) const;
  // The same as compact JSON {"dst":…,"props":{…},"src":…,"type":"…"}.
  std::expected<std::optional<std::string>, Error> edge_json(std::uint64_t id) const;
  std::expected<void, Error> update_edge(std::uint64_t id, const value::JsonValue& props) const;
  // Succeeds whether or not the edge existed.
  std::expected<void, Error> delete_edge(std::uint64_t id) const;

  // Full-text indexes. `language` is a stemming language's name (English when
  // none); an unknown name is refused as an argument error before anything
  // is written. Index failures carry the text search's storage text.
  std::expected<void, Error> create_text_index(std::string_view label, std::string_view property,
                                               std::optional<std::string_view> language) const;
  std::expected<void, Error> drop_text_index(std::string_view label, std::string_view property) const;
  std::expected<bool, Error> has_text_index(std::string_view label, std::string_view property) const;
  // [{"label":…,"language":…,"property":…},…] in the store's order.
  std::expected<std::string, Error> list_text_indexes_json() const;
  // [{"label":…,"node":…,"property":…,"score":…},…], best first.
  std::expected<std::string, Error> text_search_json(std::string_view query, const TextQuery& options) const;

  // Vectors. Names of the metric and quantization are lower-cased by the
  // caller; an unknown one is refused as an argument error.
  std::expected<void, Error> upsert_vector(std::uint64_t id, std::span<const float> vector) const;
  std::expected<void, Error> remove_vector(std::uint64_t id) const;
  // [{"distance":…,"node":…},…], nearest first.
  std::expected<std::string, Error> vector_search_json(std::span<const float> vector,
                                                       const VectorQuery& options) const;
  // Stores the configuration, or with `reindex` rebuilds the index from the
  // stored embeddings under it.
  std::expected<void, Error> configure_vector_index(std::string_view metric, std::string_view quantization,
                                                    bool reindex) const;
  // {"edges":[…],"nodes":[…],"scores":{"<id>":…},"truncated":…}. An unknown
  // fusion name, and a call with neither an embedding nor a text, are
  // argument errors.
  std::expected<std::string, Error> retrieve_hybrid_json(std::span<const float> vector, std::string_view text,
                                                         const HybridQuery& options) const;

  // Upkeep.
  // Writes a hot backup (compacting: free pages left out) to the file `path`:
  // a consistent snapshot of the committed state, taken beside writers. A
  // previous file at `path` stays untouched on failure; the data and lock
  // files of open databases are refused (see store::LmdbEnv::copy_to_file).
  std::expected<void, Error> backup(const std::string& path, bool compact) const;
  // Places a copy of the backup file `snapshot` as the data file of the
  // directory `destination`, which must hold none (see store::restore_snapshot).
  static std::expected<void, Error> restore(const std::string& snapshot, const std::string& destination);
  // Sets the thread count of the sparse-matrix library and the parallel path
  // counting (0 or less: automatic); see graph::set_thread_count.
  std::expected<void, Error> set_thread_count(std::int32_t n) const;

 private:
  Database(graph::Graph graph, std::uint64_t memory_budget)
      : graph_(std::move(graph)), memory_budget_(memory_budget) {}
  graph::Graph graph_;
  std::uint64_t memory_budget_;
};

}  // namespace kavrodb::database
