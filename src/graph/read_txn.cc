/*
 * Gives a statement its store reads and its topology from one commit. The lookups hand the
 * transaction opened in begin to the store layer, so their answers agree with each other. Topology
 * is found in steps of rising cost: the snapshot already kept, the published one if it serves the
 * commit, the published one after a refresh, and last a build from the transaction itself.
 * Whatever is found is kept in snapshot_, so later calls reuse it. Matrix work follows the same
 * pattern, but holds the shared lock while it uses the published set.
 */
#include "graph/read_txn.h"

#include <algorithm>
#include <atomic>
#include <shared_mutex>

#include "graph/rebuild.h"
#include "store/catalog.h"
#include "store/node.h"
#include "topology/alloc_guard.h"
#include "topology/csr_build.h"
#include "topology/graphblas_wrappers.h"
#include "topology/matrix_set.h"

namespace kavrodb::graph {

using topology::CsrSnapshot;
using topology::MatrixSet;
using topology::build_csr_snapshot_in;
using topology::catch_out_of_memory;

using store::GraphError;

std::expected<ReadTxn, GraphError> ReadTxn::begin(const Graph& graph) {
  auto t = graph.store->read_txn();
  if (!t) return std::unexpected(t.error());
  auto commit = t->id();
  if (!commit) return std::unexpected(commit.error());
  // Orders the later loads of the writers' announcements after the read of
  // the last commit that the transaction's begin made.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return ReadTxn(std::move(*t), graph, *commit);
}

std::expected<std::optional<store::NodeRecord>, GraphError> ReadTxn::get_node(store::NodeId id) const {
  return store::node::get_node(store(), txn_, id);
}

std::expected<std::optional<value::JsonValue>, GraphError> ReadTxn::node_properties(store::NodeId id) const {
  return store::node::load_node(store().nodes, txn_, id);
}

std::expected<std::optional<store::EdgeRecord>, GraphError> ReadTxn::get_edge(store::EdgeId id) const {
  return store::node::load_edge(store().edges, txn_, id);
}

std::expected<std::optional<store::RelTypeId>, GraphError> ReadTxn::edge_type(store::EdgeId id) const {
  return store::node::load_edge_type(store().edges, txn_, id);
}

std::expected<std::vector<std::string>, GraphError> ReadTxn::node_labels(store::NodeId id) const {
  return store::node::labels_of(store(), txn_, id);
}

std::expected<std::optional<std::string>, GraphError> ReadTxn::label_name(store::LabelId id) const {
  return store::catalog::label_name(store(), txn_, id);
}

std::expected<std::optional<std::string>, GraphError> ReadTxn::type_name(store::RelTypeId id) const {
  return store::catalog::type_name(store(), txn_, id);
}

std::expected<std::optional<store::RelTypeId>, GraphError> ReadTxn::type_id(std::string_view name) const {
  return store::catalog::type_id(store().meta, txn_, name);
}

std::expected<std::uint64_t, GraphError> ReadTxn::label_node_count(std::string_view label) const {
  return store().label_node_count(txn_, label);
}

std::expected<std::uint64_t, GraphError> ReadTxn::type_edge_count(std::string_view type) const {
  return store().type_edge_count(txn_, type);
}

std::expected<std::vector<store::NodeId>, GraphError> ReadTxn::all_node_ids() const {
  return store::node::all_node_ids(store().nodes, txn_);
}

std::expected<std::vector<store::NodeId>, GraphError> ReadTxn::nodes_with_label(
    std::string_view label) const {
  return store::index::nodes_with_label(store(), txn_, label);
}

std::expected<std::vector<store::NodeId>, GraphError> ReadTxn::filter_nodes_with_label(
    std::span<const store::NodeId> ids, std::string_view label) const {
  return store().filter_nodes_with_label(txn_, ids, label);
}

std::expected<std::vector<store::AdjEntry>, GraphError> ReadTxn::adjacency(store::NodeId id,
                                                                           bool outgoing) const {
  return store::node::read_adjacency(store(), txn_, id, outgoing);
}

std::expected<std::vector<store::NodeId>, GraphError> ReadTxn::find_nodes_by_value(
    std::string_view label, std::string_view property, const store::IndexValue& x) const {
  return store().find_nodes_by_value(txn_, label, property, x);
}

std::expected<std::vector<store::NodeId>, GraphError> ReadTxn::find_nodes_in_range(
    std::string_view label, std::string_view property, const std::optional<store::IndexBound>& lower,
    const std::optional<store::IndexBound>& upper) const {
  return store().find_nodes_in_range(txn_, label, property, lower, upper);
}

// A null result is not remembered, so a later call tests the published snapshot again. The pointer
// is loaded once, which makes the object tested the same one that is kept even if a refresh swaps
// the published snapshot in between.
std::shared_ptr<const CsrSnapshot> ReadTxn::published_snapshot() const {
  if (snapshot_) return snapshot_;
  std::shared_ptr<const CsrSnapshot> s = graph_->topology->snapshot();
  if (!graph_->topology->snapshot_serves(*s, commit_)) return nullptr;
  snapshot_ = std::move(s);
  return snapshot_;
}

// Success can still carry a null pointer. With this transaction at commit 7 and a node added at
// commit 9, the refresh builds from the newer state, which cannot serve 7, so the second lookup
// gives null.
std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> ReadTxn::refreshed_snapshot() const {
  if (auto s = published_snapshot()) return s;
  if (auto ok = refresh_csr(*graph_); !ok) return std::unexpected(ok.error());
  return published_snapshot();
}

std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> ReadTxn::snapshot() const {
  auto s = refreshed_snapshot();
  // Passes on an error as well as a usable snapshot; only a successful null goes on to the build.
  if (!s || *s) return s;
  auto built = build_csr_snapshot_in(store(), txn_, 1);
  if (!built) return std::unexpected(built.error());
  snapshot_ = std::move(*built);
  return snapshot_;
}

// May replace a kept snapshot whose weights do not serve this commit. Callers still holding the
// earlier pointer keep that object alive through their own reference.
std::expected<std::shared_ptr<const CsrSnapshot>, GraphError> ReadTxn::weighted_snapshot() const {
  auto s = snapshot();
  if (!s) return s;
  const TopologySync& t = *graph_->topology;
  if (t.weights_serve(**s, commit_)) return s;
  if (auto ok = refresh_csr(*graph_); !ok) return std::unexpected(ok.error());
  // Reads the published pointer directly, because published_snapshot would return the one already
  // kept in snapshot_, which has just failed the weight test.
  if (auto published = t.snapshot(); t.weights_serve(*published, commit_)) {
    snapshot_ = std::move(published);
    return snapshot_;
  }
  auto built = build_csr_snapshot_in(store(), txn_, 1);
  if (!built) return std::unexpected(built.error());
  snapshot_ = std::move(*built);
  return snapshot_;
}

// For a transaction at commit 7, a last relevant change at 5 or 7 lets the published set be tried,
// while one at 9 goes straight to the private build. The operation runs inside the out-of-memory
// guard on both paths.
std::expected<void, GraphError> ReadTxn::with_matrices(const TopologyOperation& operation,
                                                       bool weighted) const {
  return catch_out_of_memory([&]() -> std::expected<void, GraphError> {
    const TopologySync& t = *graph_->topology;
    // After a later change of nodes or edges (or, for weighted work, of
    // weights) no published set can be of this commit: skip the refresh.
    if ((weighted ? t.last_weight_commit : t.last_topology_commit).load() <= commit_) {
      // Must come before the shared lock below: a rebuild takes the same lock exclusively and
      // would wait for this thread forever.
      if (auto ok = ensure_topology_fresh(*graph_); !ok) return ok;
      std::shared_lock read(graph_->matrices->lock);
      const std::shared_ptr<MatrixSet> set = graph_->matrices->set;
      const std::shared_ptr<const CsrSnapshot> csr = t.snapshot();
      const bool serves = weighted ? t.weights_serve(*csr, commit_) : t.snapshot_serves(*csr, commit_);
      // Matching commits are required because refresh_csr can publish a new snapshot while leaving
      // the old matrix set in place. The serves test is repeated here since a writer may have
      // committed after the first check.
      if (set && set->commit != 0 && set->commit == csr->commit && serves) {
        // The shared lock stays held during the run, so the operation must not start a refresh or
        // rebuild, which needs it exclusively.
        return operation(*set, *csr);
      }
    }
    // The shared lock has gone with its block by now, which matters because either call may
    // refresh and take it exclusively.
    auto csr = weighted ? weighted_snapshot() : snapshot();
    if (!csr) return std::unexpected(csr.error());
    // This set is local to the call, so the operation must not keep references into it.
    auto set = MatrixSet::build(**csr, graph_->thread_count->load());
    if (!set) return std::unexpected(set.error());
    return operation(*set, **csr);
  });
}

// The lower bound is applied before the cast: a resolved value of 0 or -1 gives 1, where casting
// -1 first would give a huge unsigned count.
std::size_t ReadTxn::thread_count() const {
  return static_cast<std::size_t>(
      std::max(1, topology::matrices::resolve_thread_count(graph_->thread_count->load())));
}

}  // namespace kavrodb::graph
