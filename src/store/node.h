// Node and edge operations of the store: creation, reads, property
// replacement, label changes and deletion. Writing operations run inside the
// caller's write transaction, which they never commit or abort: on an error
// they return at once, leaving partial writes that the caller discards by
// aborting. Removal is forgiving (absent things are no error).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "store/index_value.h"
#include "store/records.h"
#include "value/json_value.h"

namespace kavrodb::store::index {
class UpkeepCache;
}  // namespace kavrodb::store::index

namespace kavrodb::store::node {

// Creates a node: property blob (refused with "decode: depth limit exceeded"
// when nested too deeply to read back), label ids (get-or-create; repeats kept
// once at their first position), id from "next_node_id", the record, one
// "label_idx" key and +1 count per label, and the property-index and full-text
// upkeep per label (unique/required constraints may refuse it). With `cache`
// (the transaction's), what the upkeep reads of the schema is read once.
std::expected<NodeId, GraphError> create_node(const GraphStore& s, LmdbWriteTxn& txn,
                                              std::span<const std::string> labels,
                                              const value::JsonValue& props,
                                              index::UpkeepCache* cache = nullptr);

// Creates an edge src -> dst of type `type_name`. Fails with NodeNotFound (the
// source first) before anything is written; a property value nested too deeply
// to read back fails with "decode: depth limit exceeded". Writes the edge
// property-index entries of the type's declared indexes, the record, the
// "type_idx" key, both adjacency entries and +1 type count.
std::expected<EdgeId, GraphError> create_edge(const GraphStore& s, LmdbWriteTxn& txn, NodeId src, NodeId dst,
                                              std::string_view type_name, const value::JsonValue& props);

// One relationship of a `create_edges` call; `props` is borrowed for the call.
struct NewEdge {
  NodeId src = 0;
  NodeId dst = 0;
  std::string_view type;
  const value::JsonValue* props = nullptr;
};

// Creates `edges` in list order, storing for each exactly what `create_edge`
// stores and handing out the same ids, and fails with the error `create_edge`
// would give for the first edge that fails. Faster for many edges: it runs
// an EdgeLoader (store/bulk_load.h) over them. Returns the new ids in list
// order.
std::expected<std::vector<EdgeId>, GraphError> create_edges(const GraphStore& s, LmdbWriteTxn& txn,
                                                            std::span<const NewEdge> edges);

enum class Direction { Outgoing, Incoming };
// Adds one AdjEntry (type, neighbour, edge) under `node` in "out_adj" or "in_adj".
std::expected<void, GraphError> put_adjacency(const GraphStore& s, LmdbWriteTxn& txn, NodeId node,
                                              NodeId neighbour, RelTypeId type, EdgeId edge, Direction dir);

// Replaces the whole property map of a node; its index and full-text entries
// follow under every label. NodeNotFound when absent; constraint violations.
// With `cache` (the transaction's), what the upkeep reads of the schema is
// read once, and under a label without a text index only the index keys that
// change are removed and put.
std::expected<void, GraphError> set_node_properties(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                                    const value::JsonValue& props,
                                                    index::UpkeepCache* cache = nullptr);

// A node as stored: its record and its decoded property map.
struct NodeState {
  NodeRecord record;
  value::JsonValue props;
};
// The node's state, none when it does not exist.
std::expected<std::optional<NodeState>, GraphError> read_node_state(const GraphStore& s, const LmdbTxn& txn,
                                                                    NodeId id);
// set_node_properties for a node whose state the caller has just read in
// `txn` (it is not read again).
std::expected<void, GraphError> replace_node_properties(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                                        const NodeState& current,
                                                        const value::JsonValue& props,
                                                        index::UpkeepCache& cache);
// Replaces the whole property map of an edge. EdgeNotFound when absent;
// "corrupt storage: edge type name missing"; "decode: depth limit exceeded";
// constraint violations of the type.
std::expected<void, GraphError> set_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId id,
                                                    const value::JsonValue& props);

// Adds each of `labels` that the node does not carry yet at the end of its
// list, in order (get-or-create of every name; a repeat is added once), with
// the "label_idx" key, +1 count and the property-index and full-text upkeep
// of each added label (constraints may refuse it). NodeNotFound when the node
// is absent; nothing changes when it carries them all.
std::expected<void, GraphError> add_labels(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                           std::span<const std::string> labels);
// `add_labels` of the one name `label`.
std::expected<void, GraphError> add_label(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                          std::string_view label);
// Removes a label; a missing node, unknown label or label not carried is a
// success that changes nothing (and creates no catalog entry).
std::expected<void, GraphError> remove_label(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                             std::string_view label);

// Deletes a node with every incident edge and every entry referring to them.
// Reports neither existence nor removed edges: callers mark a full rebuild.
std::expected<void, GraphError> delete_node(const GraphStore& s, LmdbWriteTxn& txn, NodeId id);
// Deletes one edge; returns its (source, target), none when it did not exist.
std::expected<std::optional<std::pair<NodeId, NodeId>>, GraphError> delete_edge(const GraphStore& s,
                                                                                LmdbWriteTxn& txn, EdgeId id);

// --- Reads in the caller's transaction (read or write).
std::expected<std::optional<NodeRecord>, GraphError> get_node(const GraphStore& s, const LmdbTxn& txn,
                                                              NodeId id);
// The node's decoded property map, none when absent.
std::expected<std::optional<value::JsonValue>, GraphError> load_node(const DbHandle& nodes,
                                                                     const LmdbTxn& txn, NodeId id);
std::expected<std::optional<EdgeRecord>, GraphError> load_edge(const DbHandle& edges, const LmdbTxn& txn,
                                                               EdgeId id);
// The relationship's type, none when absent; checks the record as load_edge
// does without copying its properties.
std::expected<std::optional<RelTypeId>, GraphError> load_edge_type(const DbHandle& edges, const LmdbTxn& txn,
                                                                   EdgeId id);
// The decoded property map of the node (`nodes`) or relationship `id`, none
// when absent.
std::expected<std::optional<value::JsonValue>, GraphError> element_properties(const GraphStore& s,
                                                                               const LmdbTxn& txn, bool nodes,
                                                                               std::uint64_t id);
// Label names of a node in stored order (ids without a name skipped; an
// absent node gives an empty list).
std::expected<std::vector<std::string>, GraphError> labels_of(const GraphStore& s, const LmdbTxn& txn,
                                                              NodeId id);
// Adjacency entries in stored (byte) order.
std::expected<std::vector<AdjEntry>, GraphError> read_adjacency(const GraphStore& s, const LmdbTxn& txn,
                                                                NodeId id, bool outgoing);
// Outgoing entries (flag true) then incoming ones (flag false).
std::expected<std::vector<std::pair<AdjEntry, bool>>, GraphError> incident_edges(const GraphStore& s,
                                                                                 const LmdbTxn& txn,
                                                                                 NodeId id);
std::expected<std::vector<NodeId>, GraphError> all_node_ids(const DbHandle& nodes, const LmdbTxn& txn);

// Writes the node's property-index entries under one label (after its unique
// and required checks) and its full-text entries for the label's text indexes.
std::expected<void, GraphError> index_node_properties(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                      std::string_view label_name, NodeId id,
                                                      const value::JsonValue& props);

}  // namespace kavrodb::store::node

namespace kavrodb::store::index {
// Ids of the nodes carrying the label / edges of the type, ascending. Unknown
// names give an empty list.
std::expected<std::vector<NodeId>, GraphError> nodes_with_label(const GraphStore& s, const LmdbTxn& txn,
                                                                std::string_view label);
std::expected<std::vector<EdgeId>, GraphError> edges_with_type(const GraphStore& s, const LmdbTxn& txn,
                                                               std::string_view type);
}  // namespace kavrodb::store::index
