// What the column-batch engine reads of an optimised plan: `recognise` walks
// the plan tree once, without touching the store, and either describes the
// accepted shape as a BatchPlan or declines (none). Every later step of the
// engine reads the BatchPlan instead of the tree.
//
// The accepted family: a label scan or an evaluated leaf (id seek, index
// scan, range scan) binding one node variable; up to six directed single-hop
// expansions, each binding a new node variable; property and label filters
// between them; and on top one projection of node properties, or a grouped
// aggregation with one or more projections, with optional DISTINCT, ORDER BY
// and SKIP/LIMIT (LIMIT only over ORDER BY).
//
// A BatchPlan borrows names and expressions from the plan tree, which must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/plan/plan_op.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::exec::vectorized {

enum class Mode : std::uint8_t { Projection, ColumnAggregate, RowAggregate };

// One side of a stage comparison: a node property (`variable`.`key`) or a
// literal / parameter expression (`expr` set).
struct StageOperand {
  std::string_view variable;
  std::string_view key;
  const syntax::Expr* expr = nullptr;
  bool is_property() const { return expr == nullptr; }
};

// A label test (`is_label`: `variable` carries `label`) or a comparison
// `left op right`. `as_expression` tells which filter form it came from: the
// WHERE comparison form of the filter, or a comparison expression evaluated
// as a whole; the two treat NaN alike only for the ordering operators.
struct StagePredicate {
  bool is_label = false;
  std::string_view variable;
  std::string_view label;
  syntax::BinOp op = syntax::BinOp::Eq;
  bool as_expression = false;
  StageOperand left;
  StageOperand right;
};

// A resolved ORDER BY key of a projection: property `key` of the bound
// variable at `variable`.
struct SortKey {
  std::size_t variable = 0;
  std::string key;
  bool ascending = true;
};

struct BatchPlan {
  const plan::PlanOp* scan = nullptr;  // LabelScan, NodeByIdSeek, NodeIndexScan or NodeRangeScan
  std::vector<const plan::PlanOp::Expand*> stages;  // bottom-up, at most kMaxStages
  std::vector<std::string> bound;                   // scan variable, then each stage's dst_var
  std::vector<std::string> rel_vars;                // each stage's rel_var
  // groups[0]: filters above the scan; groups[i]: above stage i; each
  // bottom-up. Always stages + 1 lists.
  std::vector<std::vector<StagePredicate>> groups;
  Mode mode = Mode::Projection;
  // Projection and ColumnAggregate: the one Project; RowAggregate: every
  // Project of the run, bottom-up.
  std::vector<const plan::PlanOp::Project*> projects;
  const plan::PlanOp::Aggregate* aggregate = nullptr;
  std::span<const syntax::SortItem> order;  // empty: no ORDER BY
  std::vector<SortKey> sort_keys;           // Projection with ORDER BY
  bool has_limit = false;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
  bool distinct = false;  // Projection: a Distinct under a Limit
  bool fused = false;     // ColumnAggregate: the last hop is counted, not expanded
  std::optional<std::string> counted_property;

  bool has_order() const { return !order.empty(); }
};

inline constexpr std::size_t kMaxStages = 6;

// The BatchPlan of `root`, or none when the engine declines the shape.
// `return_items` are the query's RETURN items (Projection matches its output
// names against them). Reads only the tree.
std::optional<BatchPlan> recognise(const plan::PlanOp& root,
                                   std::span<const syntax::ReturnItem> return_items);

// Whether `e` can be evaluated over a row that binds each variable to a map
// of its fetched properties: literals, parameters, v.p of a bound or
// relationship variable, and calls, operators, null tests, NOT and CASE over
// such expressions.
bool batch_expression(const syntax::Expr& e, std::span<const std::string> bound,
                      std::span<const std::string> rel_vars);

// The names a relationship type text stands for, as the expansion fetch
// looks them up: the text itself when it holds no "|", else its trimmed,
// non-empty alternatives.
std::vector<std::string_view> type_names(std::string_view rel_type);

}  // namespace kavrodb::exec::vectorized
