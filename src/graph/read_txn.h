// The read transaction of one statement: one LMDB read-only transaction
// together with the Graph it reads. Every read of the statement goes through
// it (scans, entity loads, property reads, index lookups, catalog names, the
// counts the planner folds into the plan), so the statement sees the one
// commit that was last when it began, whatever writers commit meanwhile. The
// adjacency snapshot it expands over is of that same commit (see `snapshot`).
//
// Lives within one call and belongs to one thread at a time; the transaction
// is aborted when the ReadTxn goes, on every path. It never blocks writers
// and writers never block it, but LMDB keeps every page it can see until it
// ends, so a long statement holds on to pages writers have replaced.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "graph/graph.h"
#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/index_value.h"
#include "store/lmdb_env.h"
#include "store/records.h"
#include "topology/alloc_guard.h"
#include "topology/csr_snapshot.h"
#include "value/json_value.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::MatrixSet;
using topology::catch_out_of_memory;

class ReadTxn {
 public:
  // Begins the read-only transaction. Borrows `graph`, which must outlive the
  // ReadTxn. Failure: GraphError::Storage.
  static std::expected<ReadTxn, store::GraphError> begin(const Graph& graph);

  ReadTxn(ReadTxn&&) = default;
  ReadTxn& operator=(ReadTxn&&) = delete;

  const store::LmdbReadTxn& txn() const { return txn_; }
  // The commit the transaction sees (its LMDB transaction id).
  std::uint64_t commit() const { return commit_; }
  const Graph& graph() const { return *graph_; }
  const store::GraphStore& store() const { return *graph_->store; }

  // --- Store reads in the transaction. Unknown ids and names give none, an
  // empty list or 0; errors are storage, decode or corruption errors.
  // The node's record; GraphError::Decode when it does not decode.
  std::expected<std::optional<store::NodeRecord>, store::GraphError> get_node(store::NodeId id) const;
  // The node's decoded property map.
  std::expected<std::optional<value::JsonValue>, store::GraphError> node_properties(store::NodeId id) const;
  std::expected<std::optional<store::EdgeRecord>, store::GraphError> get_edge(store::EdgeId id) const;
  // The relationship's type, read from its record without its properties.
  std::expected<std::optional<store::RelTypeId>, store::GraphError> edge_type(store::EdgeId id) const;
  // Label names in stored order; ids without a name are skipped.
  std::expected<std::vector<std::string>, store::GraphError> node_labels(store::NodeId id) const;
  std::expected<std::optional<std::string>, store::GraphError> label_name(store::LabelId id) const;
  std::expected<std::optional<std::string>, store::GraphError> type_name(store::RelTypeId id) const;
  std::expected<std::optional<store::RelTypeId>, store::GraphError> type_id(std::string_view name) const;
  std::expected<std::uint64_t, store::GraphError> label_node_count(std::string_view label) const;
  std::expected<std::uint64_t, store::GraphError> type_edge_count(std::string_view type) const;
  // Ascending ids.
  std::expected<std::vector<store::NodeId>, store::GraphError> all_node_ids() const;
  std::expected<std::vector<store::NodeId>, store::GraphError> nodes_with_label(std::string_view label) const;
  // The ids carrying the label, in input order.
  std::expected<std::vector<store::NodeId>, store::GraphError> filter_nodes_with_label(
      std::span<const store::NodeId> ids, std::string_view label) const;
  // Adjacency entries in stored (byte) order.
  std::expected<std::vector<store::AdjEntry>, store::GraphError> adjacency(store::NodeId id,
                                                                           bool outgoing) const;
  // The node property index lookups of GraphStore, in the transaction.
  std::expected<std::vector<store::NodeId>, store::GraphError> find_nodes_by_value(
      std::string_view label, std::string_view property, const store::IndexValue& x) const;
  std::expected<std::vector<store::NodeId>, store::GraphError> find_nodes_in_range(
      std::string_view label, std::string_view property, const std::optional<store::IndexBound>& lower,
      const std::optional<store::IndexBound>& upper) const;

  // --- The adjacency snapshot of the transaction's commit.
  // The published snapshot when it holds exactly this commit's nodes and
  // edges, else null. Lock-free; a snapshot found once is kept.
  std::shared_ptr<const CsrSnapshot> published_snapshot() const;
  // As published_snapshot, refreshing the published snapshot first when a
  // committed write made it stale (`refresh_csr`); null when even then it does
  // not hold this commit (a writer committed since the transaction began).
  std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError> refreshed_snapshot() const;
  // A snapshot of exactly this commit: refreshed_snapshot, else one built
  // from this transaction for this statement alone (kept until it ends).
  std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError> snapshot() const;
  // As snapshot, also holding exactly this commit's relationship weights: a
  // published snapshot that holds the nodes and edges but older weights is
  // refreshed first, else one is built for this statement.
  std::expected<std::shared_ptr<const CsrSnapshot>, store::GraphError> weighted_snapshot() const;
  // Runs `operation` on a matrix set and a snapshot of one numbering, both
  // holding exactly this commit's nodes and edges. While no later commit has
  // changed nodes or edges these are the published ones, brought fully up to
  // date first (`ensure_topology_fresh`, no lock held) and then held under the
  // read lock of `matrices` for the run; otherwise a set built from
  // `snapshot()` for this call alone. With `weighted` both also hold this
  // commit's relationship weights (`weighted_snapshot`). Errors: those of the
  // refresh and the builds, and the operation's own.
  using TopologyOperation =
      std::function<std::expected<void, store::GraphError>(const MatrixSet&, const CsrSnapshot&)>;
  std::expected<void, store::GraphError> with_matrices(const TopologyOperation& operation,
                                                       bool weighted = false) const;
  // Runs `algorithm(snapshot, threads)` on `snapshot()` and the database's
  // thread count (`thread_count`), returning its answer; the errors of
  // `snapshot()`, and exhausted memory as a storage error.
  template <class Algorithm>
  auto on_snapshot(Algorithm&& algorithm) const
      -> std::expected<std::invoke_result_t<Algorithm&, const CsrSnapshot&, std::size_t>, store::GraphError> {
    using Answer = std::invoke_result_t<Algorithm&, const CsrSnapshot&, std::size_t>;
    return catch_out_of_memory([&]() -> std::expected<Answer, store::GraphError> {
      auto csr = snapshot();
      if (!csr) return std::unexpected(csr.error());
      return algorithm(**csr, thread_count());
    });
  }
  // The threads an algorithm of this statement may use: the database's
  // setting resolved as the matrix library resolves it (at least 1).
  std::size_t thread_count() const;

  // --- The statement's reads of stored adjacency in place of a snapshot
  // (algo/traversal.h decides when and keeps these up to date).
  struct StoreWalk {
    bool started = false;                 // an expansion read the store
    std::uint64_t entries = 0;            // adjacency entries read so far
    std::optional<std::uint64_t> budget;  // once worked out
  };
  StoreWalk& store_walk() const { return store_walk_; }

 private:
  ReadTxn(store::LmdbReadTxn t, const Graph& g, std::uint64_t commit)
      : txn_(std::move(t)), graph_(&g), commit_(commit) {}
  store::LmdbReadTxn txn_;
  const Graph* graph_;
  std::uint64_t commit_;
  mutable std::shared_ptr<const CsrSnapshot> snapshot_;  // of `commit_`, once found or built
  mutable StoreWalk store_walk_;
};

}  // namespace kavrodb::graph
