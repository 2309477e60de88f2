// The storage environment with its twelve named databases. Immutable after
// open and shared by every holder of the Graph handle and by background work.
// The environment closes when the last reference goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/fts_cache.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "store/index_value.h"
#include "store/lmdb_env.h"
#include "store/name_cache.h"
#include "store/records.h"
#include "value/json_value.h"

namespace kavrodb::store {

class GraphStore {
 public:
  // Bytes of `map_size_gb` GiB, or none when that does not fit in 64 bits.
  static std::optional<std::uint64_t> map_size_bytes(std::uint64_t map_size_gb);

  // Creates `path` with its parents (failure: Io), refuses a path already open
  // in this process ("storage: environment already open ..."), opens the
  // environment with `map_size_gb` GiB (InvalidArgument when the byte count
  // overflows 64 bits), creates or opens the twelve databases in one write
  // transaction and removes a stale "csr_snapshot.bin". On failure nothing
  // stays open or registered.
  static std::expected<std::shared_ptr<GraphStore>, GraphError> open(const std::string& path,
                                                                     std::uint64_t map_size_gb = 1);

  std::expected<LmdbReadTxn, GraphError> read_txn() const { return LmdbReadTxn::begin(env_); }
  // The caller holds the database write lock.
  std::expected<LmdbWriteTxn, GraphError> write_txn() const { return LmdbWriteTxn::begin(env_); }
  const std::shared_ptr<LmdbEnv>& env() const { return env_; }
  // Cache of committed label / type names (see name_cache.h).
  NameCache& names() const { return names_; }
  // Cache of full-text index reads by committed state (see fts_cache.h).
  fts_mod::TextCache& text_cache() const { return text_cache_; }

  // --- Reads in a read-only transaction of their own. Unknown ids and names
  // give none, an empty list or 0; errors are storage, decode or corruption.
  std::expected<std::optional<NodeRecord>, GraphError> get_node(NodeId id) const;
  // The node's decoded property map, none when the node does not exist.
  std::expected<std::optional<value::JsonValue>, GraphError> node_properties(NodeId id) const;
  // Label names in stored order; ids without a name are skipped.
  std::expected<std::vector<std::string>, GraphError> node_labels(NodeId id) const;
  std::expected<std::optional<EdgeRecord>, GraphError> get_edge(EdgeId id) const;
  std::expected<std::optional<std::string>, GraphError> label_name(LabelId id) const;
  std::expected<std::optional<std::string>, GraphError> type_name(RelTypeId id) const;
  std::expected<std::uint64_t, GraphError> label_node_count(std::string_view label) const;
  std::expected<std::vector<NodeId>, GraphError> all_node_ids() const;
  std::expected<std::vector<NodeId>, GraphError> nodes_with_label(std::string_view label) const;
  std::expected<std::vector<NodeId>, GraphError> filter_nodes_with_label(std::span<const NodeId> ids,
                                                                         std::string_view label) const;
  std::expected<std::vector<AdjEntry>, GraphError> out_adjacency(NodeId id) const;
  std::expected<std::vector<AdjEntry>, GraphError> in_adjacency(NodeId id) const;
  // --- Node property index lookups (every non-null indexable node property is
  // indexed, declared or not). Unknown labels and properties give an empty
  // result; a probe equal to nothing (NaN) matches nothing.
  // Nodes of the label whose property equals `x` (integers and floats of one
  // value alike), ascending id. Strings over 480 bytes are compared by
  // scanning the label's nodes.
  std::expected<std::vector<NodeId>, GraphError> find_nodes_by_value(std::string_view label,
                                                                     std::string_view property,
                                                                     const IndexValue& x) const;
  // Nodes whose value lies between the bounds, ordered by value then id. A
  // string bound compares strings only (by bytes, scanning the label); other
  // bounds keep to their class (booleans or numbers); no bound lists every
  // entry of the pair.
  std::expected<std::vector<NodeId>, GraphError> find_nodes_in_range(
      std::string_view label, std::string_view property, const std::optional<IndexBound>& lower,
      const std::optional<IndexBound>& upper) const;
  // --- The same reads in the caller's transaction (read or write), for
  // callers that must see one state across many reads.
  std::expected<std::uint64_t, GraphError> label_node_count(const LmdbTxn& txn, std::string_view label) const;
  std::expected<std::uint64_t, GraphError> type_edge_count(const LmdbTxn& txn, std::string_view type) const;
  std::expected<std::vector<NodeId>, GraphError> filter_nodes_with_label(const LmdbTxn& txn,
                                                                         std::span<const NodeId> ids,
                                                                         std::string_view label) const;
  std::expected<std::vector<NodeId>, GraphError> find_nodes_by_value(const LmdbTxn& txn,
                                                                     std::string_view label,
                                                                     std::string_view property,
                                                                     const IndexValue& x) const;
  std::expected<std::vector<NodeId>, GraphError> find_nodes_in_range(
      const LmdbTxn& txn, std::string_view label, std::string_view property,
      const std::optional<IndexBound>& lower, const std::optional<IndexBound>& upper) const;
  // Whether the (label, property) pair has any index entry.
  std::expected<bool, GraphError> node_index_has_entries(std::string_view label,
                                                         std::string_view property) const;
  // Declared node / edge indexes and constraints in marker-key order; markers
  // whose ids do not parse or whose names are unknown are left out.
  std::expected<std::vector<IndexListing>, GraphError> list_node_indexes() const;
  std::expected<std::vector<IndexListing>, GraphError> list_edge_indexes() const;
  // The same in the caller's transaction.
  std::expected<std::vector<IndexListing>, GraphError> list_node_indexes(const LmdbTxn& txn) const;
  std::expected<std::vector<IndexListing>, GraphError> list_edge_indexes(const LmdbTxn& txn) const;

  // Every stored embedding, ascending by node id.
  std::expected<std::vector<std::pair<NodeId, std::string>>, GraphError> all_embeddings() const;

  // The twelve databases, in handle order.
  DbHandle nodes, edges, out_adj, in_adj, label_idx, type_idx, node_prop_idx, edge_prop_idx, fts_postings,
      fts_docs, vectors, meta;

 private:
  explicit GraphStore(std::shared_ptr<LmdbEnv> env) : env_(std::move(env)) {}
  std::shared_ptr<LmdbEnv> env_;
  mutable NameCache names_;
  mutable fts_mod::TextCache text_cache_;
};

}  // namespace kavrodb::store
