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

#include "value/hash_table.h"
#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "store/index_kind.h"
#include "store/records.h"
#include "value/json_value.h"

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
std::expected<std::vector<IndexListing>, GraphError> list_markers(const GraphStore& s,
                                                                  std::string_view prefix, bool label_scope,
                                                                  bool utf8_keys);
// The same in the caller's transaction.
std::expected<std::vector<IndexListing>, GraphError> list_markers(const GraphStore& s, const LmdbTxn& txn,
                                                                  std::string_view prefix, bool label_scope,
                                                                  bool utf8_keys);

// The declared indexes of a label / type in marker-key byte order. A marker
// whose property part is not a decimal u32 fails with "corrupt storage: prop
// key id in meta must be integer".
std::expected<std::vector<DeclaredIndex>, GraphError> node_indexes_of_label(const GraphStore& s,
                                                                            const LmdbTxn& txn,
                                                                            LabelId label);
std::expected<std::vector<DeclaredIndex>, GraphError> edge_indexes_of_type(const GraphStore& s,
                                                                           const LmdbTxn& txn,
                                                                           RelTypeId type);

// A declared index whose property key has a name (indexes of unnamed keys
// are passed over by the upkeep).
struct NamedIndex {
  PropKeyId prop;
  IndexKind kind;
  std::string name;
};

// What the node index upkeep reads of one label: its declared indexes with
// their property names, in marker-key byte order, and whether a text index
// covers some property of it.
struct LabelIndexes {
  std::vector<NamedIndex> declared;
  bool text = false;
};

// Property key ids by name, read or created once, for one write transaction.
class PropKeyIds {
 public:
  // The id of `name`; with `create` a name without one gets it
  // (catalog::prop_key_id_or_create), without it the answer may be none.
  std::expected<std::optional<PropKeyId>, GraphError> get(const GraphStore& s, LmdbWriteTxn& txn,
                                                          std::string_view name, bool create);

 private:
  value::HashMap<std::string, PropKeyId> ids_;
};

// What the node index upkeep of one write transaction has read of the schema.
// Index, constraint and text index declarations and the catalog's names do
// not change inside a write transaction (the statements that change them
// commit transactions of their own), so each label is read once; property
// keys the transaction creates go through `prop_keys`. Belongs to one write
// transaction and ends with it.
class UpkeepCache {
 public:
  struct Label {
    std::optional<std::string> name;  // the catalog name
    std::string upkeep_name;          // the name, or the id in decimal when it has none
    LabelIndexes indexes;
  };
  // The label as this transaction sees it, read on first use. Failures: the
  // catalog's and the declarations' (corrupt markers).
  std::expected<const Label*, GraphError> label(const GraphStore& s, const LmdbTxn& txn, LabelId id);
  PropKeyIds prop_keys;

 private:
  value::HashMap<LabelId, Label> labels_;
};

// The declared indexes of a label whose property keys have names, in
// marker-key byte order.
std::expected<std::vector<NamedIndex>, GraphError> named_node_indexes(const GraphStore& s, const LmdbTxn& txn,
                                                                      LabelId label);
// Those, and whether the label has a text index (fts_mod::indexed_properties).
std::expected<LabelIndexes, GraphError> label_indexes(const GraphStore& s, const LmdbTxn& txn, LabelId label);

// The "node_prop_idx" keys the node's properties `props` hold under `label`,
// declared indexes first in their order, then the other properties in map
// order. For properties being written (`fresh`): the label's required and
// unique constraints are checked first, index by index (failing with their
// violations, naming `label_name`), a declared index gets a key for a
// non-null value with an encoding, and the other non-null indexable
// properties get one each, their names getting key ids when they have none.
// For properties being removed (not `fresh`): a declared index gives a key
// for any present value with an encoding (null included), the others as
// above, but names without a key id give none. With `unchanged_from`, the
// properties that hold an equal value there are left out of the others (a
// property replacement leaves their keys in place).
std::expected<std::vector<std::string>, GraphError> node_index_keys(
    const GraphStore& s, LmdbWriteTxn& txn, const LabelIndexes& label_indexes, LabelId label,
    std::string_view label_name, NodeId node, const value::JsonValue& props, bool fresh,
    PropKeyIds& prop_keys, const value::JsonValue* unchanged_from = nullptr);

// Checks the type's constraints and writes "edge_prop_idx" entries for its
// declared indexes. The blob is decoded only when the type declares indexes.
std::expected<void, GraphError> index_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                      RelTypeId type, std::string_view type_name,
                                                      std::string_view blob);
// Removes the edge's "edge_prop_idx" entries for its stored record.
std::expected<void, GraphError> unindex_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                        const EdgeRecord& record);

}  // namespace kavrodb::store::index
