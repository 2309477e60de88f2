// Creating and dropping declared indexes and constraints (index markers in
// "meta"). Each runs in the caller's write transaction; on an error the caller
// aborts, so nothing of the call remains (catalog ids it created included).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/index_kind.h"

namespace kavrodb::store::index {

// Declares an index of `kind` on (label, property): checks every node of the
// label against what the kind demands (RequiredConstraintViolation,
// UniqueConstraintViolation, NodeNotFound for a listed node without record),
// writes the marker and backfills the entries, null values included. A marker
// of the same kind already there: nothing happens. A marker of another kind
// (an empty marker is a plain index): InvalidArgument "{name}.{property}
// already has a …; drop it before creating a …", nothing written.
std::expected<void, GraphError> create_node_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view label, std::string_view property,
                                                  IndexKind kind);
// The same over the edges of a relationship type (EdgeNotFound for a listed
// edge without record).
std::expected<void, GraphError> create_edge_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view type, std::string_view property,
                                                  IndexKind kind);
// Removes a marker of exactly `kind` (other states: nothing) and the null
// entries its backfill wrote; the pair's other entries stay, as every node
// property is indexed anyway. Unknown names get catalog ids.
std::expected<void, GraphError> drop_node_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                std::string_view label, std::string_view property,
                                                IndexKind kind);
// Removes a marker of exactly `kind` and every entry of the pair.
std::expected<void, GraphError> drop_edge_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view type,
                                                std::string_view property, IndexKind kind);

}  // namespace kavrodb::store::index
