// Property-index upkeep: declared index markers ("idx_meta:" keys in "meta"),
// the node and edge index entries, and the unique and required constraints.
// Every node property that is non-null and indexable has an entry under each
// of the node's labels whether declared or not; edge properties are indexed
// only for declared (type, property) pairs. All operations run in the
// caller's write transaction and never commit or abort it.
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
#include "store/index_kind.h"
#include "store/records.h"

namespace kavrodb::store::index {

struct DeclaredIndex {
  PropKeyId prop;
  IndexKind kind;
};

// A label, type or property id as written in a marker key: a decimal u32
// with one optional leading '+'; none for anything else.
std::optional<std::uint32_t> parse_marker_id(std::string_view s);

// The markers under `prefix` ("idx_meta:node:l:", "fts_meta:node:l:", ...) in
// key order, in a read-only transaction of their own: keys whose rest is not
// two marker ids joined by ":p:" and markers whose scope (a label when
// `label_scope`, else a relationship type) or property has no name are left
// out; the tag is the value's first byte (0 when empty). With `utf8_keys` a
// key that is not UTF-8 fails with a storage decoding error.
std::expected<std::vector<IndexListing>, GraphError> list_markers(const GraphStore& s, std::string_view prefix,
                                                                  bool label_scope, bool utf8_keys);
// The same in the caller's transaction.
std::expected<std::vector<IndexListing>, GraphError> list_markers(const GraphStore& s, const LmdbTxn& txn,
                                                                  std::string_view prefix, bool label_scope,
                                                                  bool utf8_keys);

// The declared indexes of a label / type in marker-key byte order. A marker
// whose property part is not a decimal u32 fails with "corrupt storage: prop
// key id in meta must be integer".
std::expected<std::vector<DeclaredIndex>, GraphError> node_indexes_of_label(const GraphStore& s, const LmdbTxn& txn,
                                                                            LabelId label);
std::expected<std::vector<DeclaredIndex>, GraphError> edge_indexes_of_type(const GraphStore& s, const LmdbTxn& txn,
                                                                           RelTypeId type);

// The "node_prop_idx" keys of the node's properties that no declared index
// covers: one per non-null indexable value whose name is not in `covered`.
// With `name_new`, property names get ids when they have none; without, such
// names are left out (nothing can be stored under them).
std::expected<std::vector<std::string>, GraphError> undeclared_index_keys(const GraphStore& s, LmdbWriteTxn& txn,
                                                                          LabelId label, NodeId node,
                                                                          const value::JsonValue& props,
                                                                          std::span<const std::string> covered,
                                                                          bool name_new);

// Checks the type's constraints and writes "edge_prop_idx" entries for its
// declared indexes. The blob is decoded only when the type declares indexes.
std::expected<void, GraphError> index_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                      RelTypeId type, std::string_view type_name,
                                                      std::string_view blob);
// Removes the edge's "edge_prop_idx" entries for its stored record.
std::expected<void, GraphError> unindex_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                        const EdgeRecord& record);

}  // namespace kavrodb::store::index
