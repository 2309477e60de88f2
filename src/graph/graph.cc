/*
 * Assembles and releases the shared database handle, starts topology rebuilds once enough writes
 * are pending, and stores the vector configuration. Copies of a handle share one TopologySync,
 * whose atomic counters and flag let them agree on a single running rebuild.
 */
#include "graph/graph.h"

#include "graph/rebuild.h"
#include "topology/big_array.h"

namespace kavrodb::graph {

using topology::MatrixSlot;
using topology::trim_big_blocks;

Graph Graph::create(std::shared_ptr<store::GraphStore> s) {
  Graph g;
  g.store = std::move(s);
  g.write_lock = std::make_shared<WriteLock>();
  g.topology = std::make_shared<TopologySync>();
  g.matrices = std::make_shared<MatrixSlot>();
  g.node_columns = std::make_shared<columns::ColumnCache>();
  g.edge_columns = std::make_shared<columns::ColumnCache>();
  g.pattern_stats = std::make_shared<store::PatternStatsCache>();
  g.thread_count = std::make_shared<std::atomic<std::int32_t>>(0);
  g.extensions = std::make_shared<Extensions>();
  attach_background_rebuild(g);
  return g;
}

Graph::~Graph() {
  // The last handle of a database lets the blocks kept for its rebuilds go.
  const bool last = topology != nullptr && topology.use_count() == 1;
  // Explicit resets release the parts in field order; implicit destruction would run in reverse.
  store.reset();
  write_lock.reset();
  topology.reset();
  matrices.reset();
  node_columns.reset();
  edge_columns.reset();
  pattern_stats.reset();
  thread_count.reset();
  extensions.reset();
  if (last) trim_big_blocks();
}

void Graph::note_writes(std::uint64_t writes) const {
  TopologySync& t = *topology;
  // fetch_add returns the old value, so 990 pending plus 10 writes gives 1000, which reaches a
  // threshold of 1000.
  const std::uint64_t p = t.pending.fetch_add(writes) + writes;
  if (p < t.rebuild_threshold()) return;
  // Of several threads past the threshold, only the one that flips the flag from false continues.
  if (t.rebuild_running.exchange(true)) return;
  t.in_flight.store(p);
  if (!start_background_rebuild(*this)) {
    // No thread was started, so both marks are undone and a later write can try again.
    t.in_flight.store(0);
    t.rebuild_running.store(false);
  }
}

std::expected<void, store::GraphError> Graph::store_vector_config(std::uint8_t metric,
                                                                  std::uint8_t quantization) const {
  std::lock_guard guard(*write_lock);
  auto txn = store->write_txn();
  if (!txn) return std::unexpected(txn.error());
  const char bytes[2] = {char(metric), char(quantization)};
  if (auto r = store->meta.put(*txn, "vector_config", std::string_view(bytes, 2)); !r) return r;
  return txn->commit();
}

}  // namespace kavrodb::graph
