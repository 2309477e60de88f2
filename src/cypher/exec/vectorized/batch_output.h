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
#include <utility>
#include <vector>

#include "cypher/exec/vectorized/batch_match.h"
#include "cypher/exec/vectorized/batch_plan.h"
#include "cypher/exec/vectorized/ordering.h"
#include "columns/dictionary_column.h"
#include "value/hash_table.h"

namespace kavrodb::exec::vectorized {

// One record per result row, one value per RETURN item.
using Records = std::vector<std::vector<eval::JsonValue>>;
using OutputResult = ExecResult<std::optional<Records>>;

// Node properties straight from the columns, with DISTINCT, ORDER BY and
// SKIP/LIMIT over row positions.
OutputResult projection_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                               std::span<const syntax::ReturnItem> return_items);
// The same for ORDER BY ... LIMIT over a whole label with nothing else
// matched, before any match: the kept nodes straight from the label's
// members in the node columns. None when the plan has another shape or the
// columns cannot answer; the caller then matches.
OutputResult label_top_output(const BatchContext& ctx, const BatchPlan& plan);
// Grouping over dictionary codes of property columns. Declines when the
// key cardinalities multiply past 64 bits.
OutputResult column_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                     std::span<const syntax::ReturnItem> return_items);
// Grouping over evaluated rows (expression keys, relationship properties).
OutputResult row_aggregate_output(const BatchContext& ctx, const BatchPlan& plan, IdBatch batch,
                                  std::span<const syntax::ReturnItem> return_items);

// The fused count: `batch` holds every stage but the last; the last hop is
// counted per distinct source and the counts are summed into the groups of
// the earlier rows. Fails with "vectorized: group key not a property of a
// matched node" on a plan it cannot take (the engine's acceptance rules never
// hand one over), with "vectorized: collapse group cardinality overflow" when
// the key cardinalities multiply past 64 bits, and with the engine's read
// errors.
ExecResult<Records> collapse_expand_aggregate(const BatchContext& ctx, const BatchPlan& plan,
                                              const std::optional<std::string>& counted_property,
                                              const IdBatch& batch,
                                              std::span<const syntax::ReturnItem> return_items);
inline constexpr std::string_view kCollapseOverflow = "vectorized: collapse group cardinality overflow";

// The projections, ORDER BY (top-k under a limit), records and SKIP/LIMIT
// window of grouped rows.
OutputResult finish_rows(const BatchContext& ctx, const BatchPlan& plan, std::vector<Row> rows,
                         std::span<const syntax::ReturnItem> return_items);

// Strides of the key columns for combined grouping codes (code = sum of
// grouping code times stride); none when the product of the cardinalities
// (0 counting as 1) passes 64 bits.
std::optional<std::vector<std::uint64_t>> strides_of(std::span<const GroupCoding> codings);

// The combined grouping code of row `row`.
std::uint64_t combined_code(std::span<const columns::Column> keys, std::span<const GroupCoding> codings,
                            std::span<const std::uint64_t> strides, std::size_t row);

// Rows grouped by their combined grouping codes (see combined_code), the
// groups in order of first appearance, each with the column codes of its
// first row and a state that starts as a copy of `fresh`. Without key
// columns every row falls in one group, present before any row is met. The
// spans must outlive the directory.
template <class State>
class GroupDirectory {
 public:
  struct Group {
    std::vector<std::uint32_t> codes;
    State state;
  };

  GroupDirectory(std::span<const columns::Column> keys, std::span<const GroupCoding> codings,
                 std::span<const std::uint64_t> strides, State fresh)
      : keys_(keys), codings_(codings), strides_(strides), fresh_(std::move(fresh)) {
    if (keys_.empty()) groups_.push_back(Group{{}, fresh_});
  }

  // The state of the group of row `row`, the group added when new. The
  // reference lasts until the next call.
  State& state_of(std::size_t row) {
    if (keys_.empty()) return groups_.front().state;
    auto [it, added] = directory_.try_emplace(combined_code(keys_, codings_, strides_, row), groups_.size());
    if (added) {
      Group fresh{std::vector<std::uint32_t>(keys_.size()), fresh_};
      for (std::size_t k = 0; k < keys_.size(); ++k) fresh.codes[k] = keys_[k].codes[row];
      groups_.push_back(std::move(fresh));
    }
    return groups_[it->second].state;
  }

  std::vector<Group>& groups() { return groups_; }

 private:
  std::span<const columns::Column> keys_;
  std::span<const GroupCoding> codings_;
  std::span<const std::uint64_t> strides_;
  State fresh_;
  std::vector<Group> groups_;
  value::HashMap<std::uint64_t, std::size_t> directory_;
};

// The key columns of the plan's group keys over the node columns `nodes`,
// one per key. Fails with "vectorized: group key not a property of a
// matched node" when a key is not a property read `v.k` of a variable with
// a column in `nodes` (the acceptance rules never hand such a plan over),
// else with the read's error text.
ExecResult<std::vector<columns::Column>> key_columns(const BatchContext& ctx, const BatchPlan& plan,
                                                     std::span<const IdColumn> nodes);

// A group's output row (exec::group_row) as a row of the statement's schema.
KeyedRow group_row(const BatchContext& ctx, std::span<const columns::Column> keys,
                   std::span<const std::string> names, std::span<const std::uint32_t> codes);

// The groups' output rows of a ColumnAggregate plan (each row keyed by its
// key text, as group_row gives it, with its aggregates bound), computed over
// the typed cells of numeric property columns and a table of the combined
// key codes, across threads where the rows are many. Count, sum, avg, min and
// max without DISTINCT only; none (nothing read but the cells) when an
// aggregation, a column's cells or the number of key combinations is of a
// kind it does not take. The values are the row pipeline's, bit for bit:
// float sums are added in row order on one thread, integer sums split over
// threads only where no order of adding them can overflow or round.
ExecResult<std::optional<std::vector<KeyedRow>>> cell_aggregate_rows(const BatchContext& ctx,
                                                                     const BatchPlan& plan,
                                                                     const IdBatch& batch,
                                                                     std::span<const columns::Column> keys,
                                                                     std::span<const GroupCoding> codings,
                                                                     std::span<const std::uint64_t> strides);

// The groups' output rows of a ColumnAggregate plan over a label scan alone,
// or over a range scan whose bounds the cells can test (see column_range),
// computed straight over the integer cells of the label's rows in the node
// columns: the label's nodes borrowed under one hold of the columns, their
// rows looked up only when they do not run in order, across threads where
// the rows are many. At most one group key, an integer property of the
// scanned node; count, sum, avg, min and max without DISTINCT over integer
// properties. None (the caller matches the rows instead) for any other
// shape, when the columns do not hold the statement's commit, or when an
// integer sum could come out otherwise in another order of adding its cells
// than the row pipeline's.
ExecResult<std::optional<std::vector<KeyedRow>>> label_cell_aggregate_rows(const BatchContext& ctx,
                                                                           const BatchPlan& plan);
// The fewest rows of the label per thread before label_cell_aggregate_rows
// splits them (2^19 unless changed): a part costs about a millisecond of
// work, which pays for starting a thread even on a busy machine. Sets it and
// returns the previous value (for tests).
std::size_t set_label_rows_per_part(std::size_t rows);

// The candidates of the last hop's end: nodes of the first label passing
// every value predicate, when the hop's estimated fan-out is at least half
// the label's size; none otherwise (also without labels).
ExecResult<std::optional<std::vector<std::uint64_t>>> label_candidates(
    const BatchContext& ctx, std::span<const StagePredicate* const> value_predicates,
    const std::string& variable, std::span<const std::string> labels, std::span<const std::uint64_t> sources,
    bool incoming);

}  // namespace kavrodb::exec::vectorized
