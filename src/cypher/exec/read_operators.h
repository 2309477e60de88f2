// What the read operators do to a batch of rows, as plain functions the row
// pipeline's operators call: projection, sorting with a top-k bound, sort
// keys, the top-k selection of counts, WHERE evaluation, relationship
// expansion with the store's relationship fetch, and a node's result map.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/aggregate.h"
#include "cypher/eval/compare.h"
#include "cypher/exec/row_pipeline.h"
#include "cypher/plan/plan_items.h"
#include "cypher/plan/plan_op.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::exec::read {

// One output row per input row, in order. A barrier projection's rows hold
// only the items; otherwise the input's bindings stay. The single item
// `__star__()` passes the rows through. Fails only when an item fails to
// evaluate and the row holds no value under the item's column name.
ExecResult<std::vector<Row>> project_rows(eval::GraphReader& graph, std::vector<Row> rows,
                                          std::span<const plan::ProjectItem> items, bool is_barrier,
                                          const eval::Params& params);

// The rows in ORDER BY order (equal keys keep input order), cut to `limit`
// when one is given. Never fails: a key that cannot be evaluated falls back
// to a column of the row or Null.
std::vector<Row> sort_rows(eval::GraphReader& graph, std::vector<Row> rows,
                           std::span<const syntax::SortItem> items, std::optional<std::uint64_t> limit,
                           const eval::Params& params);

// The ORDER BY order of two keys, ascending: the partial order of values
// where it answers, else the total sort order (null after everything).
eval::Ordering compare_sort_keys(const eval::JsonValue& a, const eval::JsonValue& b);

// Most rows a SKIP may pass over; a larger SKIP fails with "SKIP value too
// large: <n>" before any row is read.
inline constexpr std::uint64_t kMaxSkip = 1'000'000'000;
ExecResult<void> check_skip(std::uint64_t skip);

// One key per sort item for `row`.
std::vector<eval::JsonValue> eval_sort_keys(std::span<const syntax::SortItem> items, eval::GraphReader& graph,
                                            const eval::Params& params, const Row& row);

// Indices (ascending) of the values at least as good as the k-th best
// (largest when `descending`), ties included; none when k is 0, k >= n, or
// every index would be kept.
std::optional<std::vector<std::size_t>> top_k_indices(std::span<const std::uint64_t> values, std::uint64_t k,
                                                      bool descending);

// WHERE as a filter sees it: only true passes; null, incomparable operands
// and non-boolean values give false. Evaluation errors are returned.
ExecResult<bool> eval_where_in_row(eval::GraphReader& graph, const Row& row,
                                   const syntax::WhereClause& clause, const eval::Params& params);
// Whether `left op right` (op one of the six comparisons) lets a row pass a
// filter: in the WHERE comparison form, or (`as_expression`) as the value of
// the comparison expression, which differs only for NaN.
bool comparison_passes(syntax::BinOp op, bool as_expression, const eval::JsonValue& left,
                       const eval::JsonValue& right);
// The comparison or expression form of a filter; a HasLabel filter has none
// (callers test for it first) and gives the literal false.
syntax::WhereClause filter_expr_to_where_clause(const plan::FilterExpr& f);

// One (source node, relationship, other end) triple per relationship.
struct IdTriple {
  std::uint64_t node;
  std::uint64_t edge;
  std::uint64_t neighbour;
  friend bool operator==(const IdTriple&, const IdTriple&) = default;
};

// The relationships leaving (or, `incoming`, entering) each source in the
// commit of `read`, sources in the given order, of the type text's
// alternatives ("A|B", trimmed, each triple once, alternative by
// alternative); no type means every type.
ExecResult<std::vector<IdTriple>> expand_edges(const graph::ReadTxn& read,
                                               std::span<const std::uint64_t> sources,
                                               const std::optional<std::string>& rel_type, bool incoming);
// How many calls of `expand_edges` with at least one source the calling
// thread has made (what the operators' one-fetch-per-batch rule is
// measured by).
std::uint64_t expand_edges_calls_on_thread();

// A Filter over an expansion that the expansion applies to its rows itself:
// the plan's filter and its WHERE form.
struct EndCheck {
  const plan::FilterExpr* filter;
  syntax::WhereClause where;
};

// The relationship-pattern expansion of one batch (see expand.cc); every
// output row is a copy of an input row with the new bindings. The
// expansion's input is not read (it may be empty). An expansion marked
// `any_end` gives per input row one end that passes `end_checks` (the
// Filters stacked directly over it, lowest first), or none.
ExecResult<std::vector<Row>> expand_rows(const PullContext& ctx, std::vector<Row> rows,
                                         const plan::PlanOp::Expand& expansion,
                                         std::span<const EndCheck> end_checks = {});

// Binds each aggregation's finished value (from `states`, one per item)
// under its output name in `row`, a node or relationship as that entity (as a
// projection binds it); the first finishing failure instead.
ExecResult<void> bind_aggregates(eval::GraphReader& graph, std::span<const plan::AggItem> aggregations,
                                 std::span<const eval::AggState> states, const eval::Params& params,
                                 Row& row);

// One record per row: for each RETURN item in order, the row's value under
// the item's alias (else its expression's text) as a result value; the first
// rendering failure instead. The records' bytes are counted in `held`.
ExecResult<std::vector<std::vector<eval::JsonValue>>> build_result_records(
    eval::GraphReader& graph, std::span<const syntax::ReturnItem> items, std::span<const Row> rows,
    value::MemoryCharge& held);

}  // namespace kavrodb::exec::read
