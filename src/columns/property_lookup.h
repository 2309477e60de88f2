// Property reads of the evaluators and executors through a ColumnCache, in the
// caller's read transaction: every answer is the value of the commit that
// transaction sees. The node cache answers from the store directly until 4096
// lookups have missed it, then builds its columns; the edge cache builds on
// first use. Columns are used only when they hold exactly the transaction's
// commit (brought there from the recorded ids when they are older); otherwise
// the lookup reads through the transaction (see hold_for_lookup).
//
// Every function takes the parts of the database handle it needs: the
// `GraphStore` and the cache (`Graph::node_columns` or `Graph::edge_columns`).
// The forms without a transaction read in one read-only transaction of their
// own. Lock order: cache.lock, then cache.dirty_lock; neither is held across
// a read of the store except cache.lock during a build or refresh.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columns/column_cache.h"
#include "columns/column_store.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"
#include "value/json_value.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// --- Lookups

// One property of one node: none when no node has the id; JSON null when the
// node lacks the property or its property map is not an object; else a copy.
std::expected<std::optional<value::JsonValue>, store::GraphError> node_property(
    const store::GraphStore& store, ColumnCache& node_columns, const store::LmdbTxn& txn, store::NodeId id,
    std::string_view name);
std::expected<std::optional<value::JsonValue>, store::GraphError> node_property(
    const store::GraphStore& store, ColumnCache& node_columns, store::NodeId id, std::string_view name);

// The same for an edge, through the (built) edge columns when they hold the
// transaction's commit.
std::expected<std::optional<value::JsonValue>, store::GraphError> edge_property(
    const store::GraphStore& store, ColumnCache& edge_columns, const store::LmdbTxn& txn, store::EdgeId id,
    std::string_view name);
std::expected<std::optional<value::JsonValue>, store::GraphError> edge_property(
    const store::GraphStore& store, ColumnCache& edge_columns, store::EdgeId id, std::string_view name);

// One property of each listed node, aligned with the ids (repeats answered
// again); JSON null where a node lacks it. An id without a node fails the call
// with NodeNotFound for the first such id. Batches of more than
// kDirectBatchLimit ids read through the columns whenever they can.
std::expected<std::vector<value::JsonValue>, store::GraphError> node_property_values(
    const store::GraphStore& store, ColumnCache& node_columns, const store::LmdbTxn& txn,
    std::span<const store::NodeId> ids, std::string_view name);
std::expected<std::vector<value::JsonValue>, store::GraphError> node_property_values(
    const store::GraphStore& store, ColumnCache& node_columns, std::span<const store::NodeId> ids,
    std::string_view name);

// Several properties of each listed entity under one hold of the cache (or
// one direct read): one column per name, each aligned with the ids, JSON null
// where an entity lacks the property. No names: no columns and no access at
// all. An id without an entity fails the call with NodeNotFound /
// EdgeNotFound for the first such id. Node batches follow node_property_values'
// choice between the columns and a direct read; edges read through the edge
// columns whenever they hold the transaction's commit.
std::expected<std::vector<std::vector<value::JsonValue>>, store::GraphError> property_value_columns(
    const store::GraphStore& store, ColumnCache& cache, Entity entity, const store::LmdbTxn& txn,
    std::span<const std::uint64_t> ids, std::span<const std::string> names);

// The ids of the nodes carrying `label` as `txn` sees them, ascending (the
// label index's order), from the node columns' label members when the
// columns hold exactly `txn`'s commit, brought there first as the lookup
// rules would for a batch of the label's size. None when the scan is to read
// the label index through `txn` instead (see hold_for_lookup). Errors are
// the catalog's or the cache's build and refresh errors. label_rows (below)
// lends them under a hold that must be released before the same thread
// looks anything else up in the cache; cached_label_nodes copies them.
std::expected<std::optional<std::vector<store::NodeId>>, store::GraphError> cached_label_nodes(
    const store::GraphStore& store, ColumnCache& node_columns, const store::LmdbTxn& txn,
    std::string_view label);

// The same nodes borrowed instead of copied: `ids` are the label's members in
// the node columns, `first_row` the row of the first when they hold
// consecutive rows in their order (see ColumnStore::first_of_row_run). Both
// and `store` stay valid while `hold` is kept, under the rules of
// hold_for_lookup. A label the catalog does not know gives no ids and no
// store (nothing held).
struct LabelRows {
  std::shared_lock<std::shared_mutex> hold;
  const ColumnStore* store = nullptr;
  std::span<const store::NodeId> ids;
  std::optional<std::uint32_t> first_row;
};
std::expected<std::optional<LabelRows>, store::GraphError> label_rows(const store::GraphStore& store,
                                                                      ColumnCache& node_columns,
                                                                      const store::LmdbTxn& txn,
                                                                      std::string_view label);

// A property name resolved once for many lookups of one entity kind, for the
// evaluators' per-row reads: answers exactly like node_property /
// edge_property in `txn`, but keeps the resolved column between calls while
// the store is unchanged, so a lookup costs a shared lock, a commit test and
// one id lookup. One reader per thread; the store, cache and transaction must
// outlive it. Without a transaction each call reads in one of its own.
class PropertyReader {
 public:
  PropertyReader(const store::GraphStore& store, ColumnCache& cache, Entity entity, std::string name,
                 const store::LmdbTxn* txn = nullptr)
      : store_(&store), cache_(&cache), txn_(txn), entity_(entity), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::expected<std::optional<value::JsonValue>, store::GraphError> get(std::uint64_t id);
  // node_property_values for a node reader; for an edge reader the same
  // contract with EdgeNotFound.
  std::expected<std::vector<value::JsonValue>, store::GraphError> values(std::span<const std::uint64_t> ids);

 private:
  // The column of the name in `s` (null when none), resolved when `s` changed.
  const PropertyColumn* column_in(const ColumnStore& s);
  std::expected<std::optional<value::JsonValue>, store::GraphError> get_in(const store::LmdbTxn& txn,
                                                                           std::uint64_t id);
  std::expected<std::vector<value::JsonValue>, store::GraphError> values_in(
      const store::LmdbTxn& txn, std::span<const std::uint64_t> ids);

  const store::GraphStore* store_;
  ColumnCache* cache_;
  const store::LmdbTxn* txn_;
  Entity entity_;
  std::string name_;
  const ColumnStore* seen_store_ = nullptr;
  std::uint64_t seen_version_ = 0;
  const PropertyColumn* column_ = nullptr;
};

}  // namespace kavrodb::columns
