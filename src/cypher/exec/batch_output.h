// The output half of the column-batch engine: turning the matched id columns
// into result records, by the BatchPlan's mode, and the fused count that
// answers a counted last hop without expanding it.
//
// Each path answers the records, declines (none: the row pipeline runs the
// query instead), or fails with a text. Grouped rows come out in the order
// of their canonical key texts, exactly as the row pipeline groups them.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "cypher/exec/batch_match.h"
#include "cypher/exec/batch_plan.h"
#include "cypher/exec/ordering.h"
#include "columns/dictionary_column.h"

namespace kavrodb::exec::vectorized {

// One record per result row, one value per RETURN item.
using Records = std::vector<std::vector<eval::JsonValue>>;
using OutputResult = ExecResult<std::optional<Records>>;

// Node properties straight from the columns, with DISTINCT, ORDER BY and
// SKIP/LIMIT over row positions.
OutputResult projection_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                               std::span<const syntax::ReturnItem> return_items);
// Grouping over dictionary codes of property columns. Declines when the
// key cardinalities multiply past 64 bits.
OutputResult column_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                     std::span<const syntax::ReturnItem> return_items);
// Grouping over evaluated rows (expression keys, relationship properties).
OutputResult row_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                  std::span<const syntax::ReturnItem> return_items);

// The fused count: `batch` holds every stage but the last; the last hop is
// counted per distinct source and the counts are summed into the groups of
// the earlier rows. Fails with "vectorized: collapse ..." texts on plans it
// cannot take (see the engine's acceptance rules, which never hand those
// over) and with "vectorized: collapse group cardinality overflow" when the
// key cardinalities multiply past 64 bits.
ExecResult<Records> collapse_expand_aggregate(const BatchContext& ctx, const BatchPlan& plan,
                                              const std::optional<std::string>& counted_property, const IdBatch& batch,
                                              std::span<const syntax::ReturnItem> return_items);
inline constexpr std::string_view kCollapseOverflow = "vectorized: collapse group cardinality overflow";

// The projections, ORDER BY (top-k under a limit), records and SKIP/LIMIT
// window of grouped rows.
OutputResult finish_rows(const BatchContext& ctx, const BatchPlan& plan, std::vector<Row> rows,
                         std::span<const syntax::ReturnItem> return_items);

// Strides of the key columns for combined codes (code = sum of key code
// times stride); none when the product of the cardinalities passes 64 bits.
std::optional<std::vector<std::uint64_t>> strides_of(std::span<const columns::Column> keys);

// A group's output row: each key's value (dictionary entry `codes[k]`)
// bound under `names[k]`, keyed by the NUL-joined canonical key texts.
KeyedRow group_row(const BatchContext& ctx, std::span<const columns::Column> keys, std::span<const std::string> names,
                   std::span<const std::uint32_t> codes);

// Columns whose dictionaries hold numbers that group alike under distinct
// codes (1 and 1.0, 0.0 and -0.0) get one code per group key, the first
// such entry kept. Every other column is left as it is.
void merge_column_dictionaries(std::vector<columns::Column>& columns);

// The candidates of the last hop's end: nodes of the first label passing
// every value predicate, when the hop's estimated fan-out is at least half
// the label's size; none otherwise (also without labels).
ExecResult<std::optional<std::vector<std::uint64_t>>> label_candidates(
    const BatchContext& ctx, std::span<const StagePredicate* const> value_predicates, const std::string& variable,
    std::span<const std::string> labels, std::span<const std::uint64_t> sources, bool incoming);

}  // namespace kavrodb::exec::vectorized
