// Leaf plan nodes evaluated in one go: the single row, the node-id seek and
// the property index and range scans, for the row pipeline's Leaf operator.
//
// Leaf expressions (ids, index values, range bounds) are evaluated over an
// empty binding map: literals and parameters only. Index candidates are
// always re-checked against their current values, numbers by value (1 equals
// 1.0); a null lookup value gives no rows, never an error. Candidates come
// from the store's property index lookups.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/exec/row_pipeline.h"
#include "store/index_value.h"

namespace kavrodb::exec::read {

// All rows of the leaf `plan`, or an error text. Every row is a new row of
// `schema` binding the plan's variable (SingleRow binds nothing).
ExecResult<std::vector<Row>> eval_leaf(const PullContext& ctx, const plan::PlanOp& plan);

// A leaf's lookup value, evaluated over no bindings, with its index key when
// the property index can hold it (not for null, a list or a map).
struct IndexProbe {
  eval::JsonValue value;
  std::optional<store::IndexValue> key;
};
ExecResult<IndexProbe> index_probe(const PullContext& ctx, const syntax::Expr& e);

// The rows binding `variable` to each node (of `label` when given, in id
// order) for which every clause of `where` holds, each evaluated as a Filter
// over the label scan evaluates it (so an evaluation error comes at the
// first node, and none without nodes). What a scan or a fused filter answers
// where the index cannot: a value it cannot key, or one that fails to
// evaluate.
ExecResult<std::vector<Row>> filtered_label_rows(const PullContext& ctx, const std::string& variable,
                                                 const std::optional<std::string>& label,
                                                 std::span<const syntax::WhereClause> where);
// The clause `variable.property <kind> value`.
syntax::WhereClause property_comparison(syntax::WhereClause::Kind kind, const std::string& variable,
                                        const std::string& property, const syntax::Expr& value);

// The nodes a range scan binds, in its order (by value, then id), without
// building rows: none when its rows must be made by evaluating its bounds as
// filters node by node (a bound that fails to evaluate, or the statement's
// own writes not yet in the index), which eval_leaf does.
ExecResult<std::optional<std::vector<eval::NodeId>>> range_scan_ids(const PullContext& ctx,
                                                                    const plan::PlanOp::NodeRangeScan& n);

// The node id a seek value names: a non-negative integer, or a float with
// such an integral value (5.0 names node 5); none for anything else.
std::optional<eval::NodeId> node_id_of(const eval::JsonValue& v);

// Numbers by value (exact for two integers), everything else structurally.
bool property_values_equal(const eval::JsonValue& stored, const eval::JsonValue& key);
// Numbers by value (NaN incomparable), everything else by compare_values.
eval::Ordering compare_property_values(const eval::JsonValue& stored, const eval::JsonValue& bound);

// The value of `property` for each id (null when missing) in the commit of
// `read`, in id order. Reads the property columns in one call; when that
// fails, reads node by node and leaves out the nodes it cannot read.
std::vector<std::pair<eval::NodeId, eval::JsonValue>> fetch_property_values(const graph::ReadTxn& read,
                                                                            std::span<const eval::NodeId> ids,
                                                                            std::string_view property);

}  // namespace kavrodb::exec::read
