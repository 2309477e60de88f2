// State of one aggregate item in one group, and its final value.
//
// An aggregating executor creates a fresh `AggState` when it first meets a
// group, feeds it every row's argument value with `update`, and asks
// `finish_aggregate` for the result after the group's last row. Updating never
// fails (values of the wrong kind are skipped, an integer sum that overflows
// moves to floating point); only the percentile argument can make finishing
// fail.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/operators.h"
#include "cypher/syntax/expr.h"
#include "value/hash_table.h"

namespace kavrodb::eval {

using AggKind = syntax::AggFunc::Kind;

struct AggState {
  std::vector<JsonValue> collected;      // Collect
  std::vector<double> samples;           // StDev(P), percentiles
  std::optional<JsonValue> min;          // Min
  std::optional<JsonValue> max;          // Max
  std::unordered_set<std::string> seen;  // DISTINCT: json_key texts fed so far
  value::HashSet<std::uint64_t> seen_nodes;  // DISTINCT: the nodes among them, by id
  std::int64_t count = 0;                // Count; Avg's number of inputs
  double float_sum = 0.0;                // Avg; Sum after the switch to floats
  std::int64_t int_sum = 0;              // Sum while exact
  bool is_float = false;                 // Sum switched to floats

  // Feeds one row's value. Null is never counted; with `distinct` a value
  // counts only when its group key is new (1 and 1.0 share one).
  void update(AggKind kind, bool distinct, const JsonValue& v);
  void update(AggKind kind, bool distinct, JsonValue&& v);
  // Count with DISTINCT of the node `id`, without its map: counts when the
  // node is new. A node is one value however it is fed (by id or as its
  // map), so the two forms may be mixed.
  void count_distinct_node(std::uint64_t id);
};

// About the bytes feeding `v` to a state of `kind` may add to it (a
// collected value, a sample, a DISTINCT key), for counting working memory.
std::size_t update_bytes(AggKind kind, bool distinct, const JsonValue& v);

// Final value of the state (which is not changed). `percentile` is the
// percentile argument, used only by the two percentile kinds; it is evaluated
// over an empty binding map, so only literals and parameters give a value.
EvalResult finish_aggregate(const AggState& state, GraphReader& graph, AggKind kind,
                            const syntax::Expr* percentile, const Params& params);
// The same with the percentile already evaluated (null pointer: none given).
EvalResult finish_aggregate_value(const AggState& state, AggKind kind, const JsonValue* percentile);

}  // namespace kavrodb::eval
