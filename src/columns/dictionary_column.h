// One property of a batch of nodes as a dictionary-encoded column: a code per
// node and each distinct value once, for the executors that work on codes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "columns/column_cache.h"
#include "columns/column_store.h"
#include "store/graph_error.h"
#include "store/ids.h"
#include "value/json_value.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// codes[i] is the position in `dictionary` of the i-th node's value. The
// dictionary holds the distinct values met, in order of first appearance, with
// at most one JSON null (for every node that lacks the property).
struct Column {
  std::vector<std::uint32_t> codes;
  std::vector<value::JsonValue> dictionary;
  friend bool operator==(const Column&, const Column&) = default;
};

// Encodes the property for the ids from `store`. Two nodes share a code when
// their cells are equal by the column's kind: integers by value, floats by bit
// pattern (0.0 and -0.0 differ), booleans, strings, and Mixed values by their
// compact JSON text (1 and 1.0 differ; equal maps share). Fails with
// NodeNotFound for the first id without a row.
std::expected<Column, store::GraphError> encode_property_column(const ColumnStore& store,
                                                                std::span<const store::NodeId> ids,
                                                                std::string_view name);

// The column for the ids through the node cache, as `txn` sees them (or in a
// read-only transaction of its own): from the cached store when it holds
// that commit, else from a temporary one-property store of just these nodes
// read through the transaction; both give the same Column.
std::expected<Column, store::GraphError> node_property_column(const store::GraphStore& store,
                                                              const store::LmdbTxn& txn,
                                                              ColumnCache& node_columns,
                                                              std::span<const store::NodeId> ids,
                                                              std::string_view name);
std::expected<Column, store::GraphError> node_property_column(const store::GraphStore& store,
                                                              ColumnCache& node_columns,
                                                              std::span<const store::NodeId> ids,
                                                              std::string_view name);

}  // namespace kavrodb::columns
