// Estimates of the planner and value bounds of the batch executor, answered
// from the histograms of the node columns. These never build the node columns:
// while none are built, or when they would need a full rebuild (which then
// discards them), the answer is no estimate. Recorded ids up to the last
// commit are refreshed first. Each call holds the node cache's lock
// exclusively.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <utility>

#include "columns/column_cache.h"
#include "store/graph_error.h"
#include "value/json_value.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

// (min, max) of the property's non-null values, or none.
std::expected<std::optional<std::pair<value::JsonValue, value::JsonValue>>, store::GraphError>
property_bounds(const store::GraphStore& store, ColumnCache& node_columns, std::string_view name);

// The same bounds as `txn` sees them: none unless the columns can be brought
// to exactly that commit (a store holding a later commit gives none).
std::expected<std::optional<std::pair<value::JsonValue, value::JsonValue>>, store::GraphError>
property_bounds(const store::GraphStore& store, ColumnCache& node_columns, const store::LmdbTxn& txn,
                std::string_view name);

// Fraction of the property's non-null values between the optional bounds (a
// bound equal to a bucket edge covers that side), or none.
std::expected<std::optional<double>, store::GraphError> range_selectivity(const store::GraphStore& store,
                                                                          ColumnCache& node_columns,
                                                                          std::string_view name,
                                                                          const value::JsonValue* low,
                                                                          const value::JsonValue* high);

// Fraction of the property's non-null values equal to `v`, or none.
std::expected<std::optional<double>, store::GraphError> equality_selectivity(const store::GraphStore& store,
                                                                             ColumnCache& node_columns,
                                                                             std::string_view name,
                                                                             const value::JsonValue& v);

}  // namespace kavrodb::columns
