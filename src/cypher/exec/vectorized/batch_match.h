// The matching half of the column-batch engine: the match of an accepted
// plan as id columns (one per bound node variable, and in RowAggregate mode
// one per relationship variable), the stage filters that shrink them, and
// the batch property fetches that the outputs read.
//
// Every read goes through the statement's read transaction, so the whole
// match sees one commit. Failures are texts; a decline (a leaf row that does
// not bind its variable to a node, a stage past the id budget) is an empty
// optional, after which nothing of the partial work is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/exec/vectorized/batch_plan.h"
#include "cypher/exec/property_batch.h"
#include "cypher/exec/row_pipeline.h"
#include "store/graph_error.h"
#include "value/statement_limits.h"

namespace kavrodb::exec::vectorized {

using IdColumn = std::vector<std::uint64_t>;

// Row i binds bound variable k to nodes[k][i] and relationship variable k
// to edges[k][i]; all columns have the same length. `edges` is filled only
// when asked for (RowAggregate).
struct IdBatch {
  std::vector<IdColumn> nodes;
  std::vector<IdColumn> edges;
  // The expanded columns' bytes, counted against the statement's memory
  // budget while the batch lives.
  value::MemoryCharge held;
  std::size_t rows() const { return nodes.empty() ? 0 : nodes.front().size(); }
  // Cuts every column to zero rows.
  void clear();
};

// What the engine's steps share for one statement.
struct BatchContext {
  const PullContext& pull;
  const graph::ReadTxn& read() const { return pull.read; }
  eval::GraphReader& reader() const { return pull.reader; }
  const eval::Params& params() const { return pull.params; }
};

// The most ids (rows times columns) one stage may produce before the engine
// gives the query to the row pipeline, which streams. 2^27 unless changed.
std::uint64_t id_budget();
// Sets the budget and returns the previous one (for tests).
std::uint64_t set_id_budget(std::uint64_t ids);

// The match of `plan`'s scan and its first `stages` stages with their
// filters; with `edge_columns`, one edge column per expanded stage.
ExecResult<std::optional<IdBatch>> match(const BatchContext& ctx, const BatchPlan& plan, std::size_t stages,
                                         bool edge_columns);

// The stage filter: removes the rows of `batch` that fail `pred`; `names[k]`
// names node column k. An empty batch passes everything.
ExecResult<void> filter_stage(const BatchContext& ctx, const StagePredicate& pred,
                              std::span<const std::string> names, IdBatch& batch);

// One hop fetched once for a set of distinct sources: each source's
// (relationship, other end) pairs in the order the expansion fetch gives them.
class HopAdjacency {
 public:
  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  // `sources` ascending, each once.
  static ExecResult<HopAdjacency> fetch(const BatchContext& ctx, std::vector<std::uint64_t> sources,
                                        const std::optional<std::string>& rel_type, bool incoming);
  const std::vector<std::uint64_t>& sources() const { return sources_; }
  // The pairs of the source at `index` in sources().
  std::span<const Pair> at(std::size_t index) const;
  std::size_t pair_count() const { return pairs_.size(); }

 private:
  std::vector<std::uint64_t> sources_;
  std::vector<std::size_t> begin_;  // sources_.size() + 1 offsets into pairs_
  std::vector<Pair> pairs_;
};

// For each of `ids`, its position in `sorted` (ascending, each once), which
// must hold every one of them.
std::vector<std::size_t> positions_in(std::span<const std::uint64_t> sorted,
                                      std::span<const std::uint64_t> ids);

// The ids of `column` ascending, each once.
std::vector<std::uint64_t> distinct_ids(std::span<const std::uint64_t> column);

// The "node not found: <id>" / "edge not found: <id>" text of a missing
// entity, the display text of any other store failure.
std::string fetch_error_text(const store::GraphError& e);

// One property of each node (null where missing), through the node columns
// or the store as the lookup rules choose.
ExecResult<std::vector<eval::JsonValue>> node_property_column(const BatchContext& ctx,
                                                              std::span<const std::uint64_t> ids,
                                                              std::string_view name);

// The numeric properties of each node as plain numbers (see
// read::number_columns).
using read::NumberColumn;
std::vector<std::optional<NumberColumn>> number_columns(const BatchContext& ctx,
                                                        std::span<const std::uint64_t> ids,
                                                        std::span<const std::string> names);

// Several properties of each node (`edges`: relationship), one column per
// name.
ExecResult<std::vector<std::vector<eval::JsonValue>>> property_columns(const BatchContext& ctx, bool edges,
                                                                       std::span<const std::uint64_t> ids,
                                                                       std::span<const std::string> names);

// The integer cells a range scan's bounds admit, [low, high] (none at all
// when `empty`), when the bounds are absent or integers and the histograms
// say the range matches at least half of the property's values, so that
// testing the label's cells costs less than walking the index. None
// otherwise (also when a bound fails to evaluate: the range scan reports
// that).
struct CellRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  bool empty = false;
};
std::optional<CellRange> column_range(const BatchContext& ctx, const plan::PlanOp::NodeRangeScan& n);

// The value of a constant operand (literal or parameter).
ExecResult<eval::JsonValue> constant_value(const BatchContext& ctx, const syntax::Expr& e);

}  // namespace kavrodb::exec::vectorized
