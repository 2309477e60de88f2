// The shared database handle: nine reference-counted parts. Copying a Graph
// copies the references; the parts are released in field order when a Graph
// goes, and each is destroyed with its last holder (a running background
// rebuild keeps its own references to the store and the topology state).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "columns/column_cache.h"
#include "graph/extensions.h"
#include "graph/topology_sync.h"
#include "graph/write_lock.h"
#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/pattern_stats.h"
#include "topology/matrix_slot.h"

namespace kavrodb::graph {

using topology::MatrixSlot;


class Graph {
 public:
  // Builds the nine parts around an open store with their initial values:
  // unlocked write lock; empty snapshot, nothing pending, generation 1; no
  // matrices; empty column caches; empty pattern statistics; thread count 0
  // (automatic); empty extension map. Cannot fail.
  static Graph create(std::shared_ptr<store::GraphStore> store);

  Graph(const Graph&) = default;
  Graph& operator=(const Graph&) = default;
  Graph(Graph&&) = default;
  Graph& operator=(Graph&&) = default;
  ~Graph();

  // Counts `writes` committed writes; when the pending writes reach the
  // topology's rebuild threshold (1000, more for large graphs) and no
  // background rebuild runs, starts one (see start_background_rebuild).
  void note_writes(std::uint64_t writes) const;

  // Stores the two vector-index configuration bytes under "vector_config" in a
  // write transaction of its own, taking the (re-entrant) write lock. Not
  // counted as a graph write.
  std::expected<void, store::GraphError> store_vector_config(std::uint8_t metric,
                                                             std::uint8_t quantization) const;

  // Constraint statements: each declares or drops a unique (kind 1) or
  // required (kind 2) constraint in a write transaction of its own under the
  // (re-entrant) write lock, committing on success and aborting on error (a
  // violation by existing data leaves nothing behind). Not counted as graph
  // writes.
  std::expected<void, store::GraphError> create_node_unique_constraint(std::string_view label,
                                                                       std::string_view property) const;
  std::expected<void, store::GraphError> create_node_required_constraint(std::string_view label,
                                                                         std::string_view property) const;
  std::expected<void, store::GraphError> drop_node_unique_constraint(std::string_view label,
                                                                     std::string_view property) const;
  std::expected<void, store::GraphError> drop_node_required_constraint(std::string_view label,
                                                                       std::string_view property) const;
  std::expected<void, store::GraphError> create_edge_unique_constraint(std::string_view type,
                                                                       std::string_view property) const;
  std::expected<void, store::GraphError> create_edge_required_constraint(std::string_view type,
                                                                         std::string_view property) const;
  std::expected<void, store::GraphError> drop_edge_unique_constraint(std::string_view type,
                                                                     std::string_view property) const;
  std::expected<void, store::GraphError> drop_edge_required_constraint(std::string_view type,
                                                                       std::string_view property) const;
  // Index statements on a relationship type: declare or drop a plain property
  // index on (type, property) the same way, backfilling its entries or
  // removing every entry of the pair. Not counted as graph writes.
  std::expected<void, store::GraphError> create_edge_index(std::string_view type,
                                                           std::string_view property) const;
  std::expected<void, store::GraphError> drop_edge_index(std::string_view type,
                                                         std::string_view property) const;

  // The nine parts, in release order.
  std::shared_ptr<store::GraphStore> store;
  std::shared_ptr<WriteLock> write_lock;
  std::shared_ptr<TopologySync> topology;
  std::shared_ptr<MatrixSlot> matrices;
  std::shared_ptr<columns::ColumnCache> node_columns;
  std::shared_ptr<columns::ColumnCache> edge_columns;
  std::shared_ptr<store::PatternStatsCache> pattern_stats;
  std::shared_ptr<std::atomic<std::int32_t>> thread_count;  // 0 or negative: automatic
  std::shared_ptr<Extensions> extensions;

 private:
  Graph() = default;
};

// Starts the detached background rebuild thread for `graph`, which has just
// won `rebuild_running` with `in_flight` set. Returns false when no thread was
// started; the caller then clears `in_flight` and `rebuild_running`.
// The rebuild worker itself belongs to the topology rebuild code.
bool start_background_rebuild(const Graph& graph);

}  // namespace kavrodb::graph
