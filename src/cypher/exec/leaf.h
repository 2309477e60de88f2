// Leaf plan nodes evaluated in one go: the single row, the node-id seek and
// the property index and range scans. The row pipeline's Leaf operator and
// the column-batch executor both call `eval_leaf`.
//
// Leaf expressions (ids, index values, range bounds) are evaluated over an
// empty binding map: literals and parameters only. Index candidates are
// always re-checked against their current values, numbers by value (1 equals
// 1.0); a null lookup value gives no rows, never an error.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/exec/row_pipeline.h"

namespace kavrodb::exec {

// The lookup value of a property-index lookup.
struct IndexKey {
  std::variant<bool, std::int64_t, double, std::string> value;
  friend bool operator==(const IndexKey&, const IndexKey&) = default;
};

// Bound of a range lookup.
struct IndexBound {
  IndexKey key;
  bool inclusive = false;
};

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

// All rows of the leaf `plan`, or an error text. Every row is a new row of
// `schema` binding the plan's variable (SingleRow binds nothing).
ExecResult<std::vector<Row>> eval_leaf(const PullContext& ctx, const plan::PlanOp& plan);

// Boolean, integer (signed range; larger unsigned as float), float and
// string give a key; null, lists and maps none.
std::optional<IndexKey> index_key_of(const eval::JsonValue& v);

// Numbers by value (exact for two integers), everything else structurally.
bool property_values_equal(const eval::JsonValue& stored, const eval::JsonValue& key);
// Numbers by value (NaN incomparable), everything else by compare_values.
eval::Ordering compare_property_values(const eval::JsonValue& stored, const eval::JsonValue& bound);

// The current value of `property` for each id (null when missing), in id
// order. Reads the property columns in one call; when that fails, reads node
// by node and leaves out the nodes it cannot read.
std::vector<std::pair<eval::NodeId, eval::JsonValue>> fetch_property_values(const topology::Graph& graph,
                                                                            std::span<const eval::NodeId> ids,
                                                                            std::string_view property);

// Ids of the nodes of `label` whose `property` holds `key`, ascending.
// Unknown names give none.
ExecResult<std::vector<eval::NodeId>> find_nodes_by_value(const topology::Graph& graph, std::string_view label,
                                                          std::string_view property, const IndexKey& key);
// Ids of the nodes of `label` whose `property` may lie within the bounds
// (absent: open), in property-index order; string bounds scan every node of
// the label in ascending id order instead. Callers re-check the values.
ExecResult<std::vector<eval::NodeId>> find_nodes_in_range(const topology::Graph& graph, std::string_view label,
                                                          std::string_view property,
                                                          const std::optional<IndexBound>& lo,
                                                          const std::optional<IndexBound>& hi);

}  // namespace kavrodb::exec::read
