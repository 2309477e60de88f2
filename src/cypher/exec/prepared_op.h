// The prepared operator tree of one pipeline run. Every operator refers to
// its node of the plan, which must outlive the tree, and owns its input
// (exclusively) and its run state, which persists from one pull to the next. `next_batch` follows one
// protocol for every kind:
//  - a batch holds at most kBatchSize rows; the empty batch means exhausted,
//    and a pull after exhaustion returns the empty batch again;
//  - an operator never returns an empty batch while it may still produce
//    rows (a batch filtered away completely makes it pull again);
//  - an error text ends the pull and the run; rows held are dropped.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "cypher/exec/read_operators.h"
#include "cypher/exec/row_pipeline.h"
#include "cypher/plan/plan_op.h"
#include "value/statement_limits.h"

namespace kavrodb::exec {

using NodeIdSet = std::unordered_set<eval::NodeId>;
// Node ids per variable that the probe side of a hash join may bind; only
// label scans read it.
using CandidateIds = std::unordered_map<std::string, NodeIdSet>;

struct PreparedOp;
using OpBox = std::unique_ptr<PreparedOp>;


// A vector handed out kBatchSize rows at a time. `held` counts the rows'
// bytes against the statement's memory budget; each take gives back the
// share of the rows it hands on.
struct RowCursor {
  std::vector<Row> rows;
  std::size_t next = 0;
  value::MemoryCharge held{};
  Batch take();
};

// What a hash table adds per entry beyond the entry itself (node, bucket).
inline constexpr std::uint64_t kHashNodeBytes = 32;

// Rows an operator has made and not yet handed out, their bytes counted
// against the statement's memory budget while they wait. Adding throws
// std::bad_alloc when the budget would be passed.
class PendingRows {
 public:
  bool empty() const { return rows_.empty(); }
  std::size_t size() const { return rows_.size(); }
  void push_back(Row row);
  // Appends `rows` in order.
  void append(std::vector<Row>&& rows);
  // Removes up to kBatchSize rows from the front.
  Batch take();

 private:
  std::deque<Row> rows_;
  value::MemoryCharge held_;
};

namespace op {

// Each operator refers to the plan node it runs (`def`, read only: the plan
// outlives the run) and holds only what one run needs: its input, cursors,
// pending rows and tables.
using plan::PlanOp;

struct LabelScan {
  const PlanOp::LabelScan& def;
  std::optional<NodeIdSet> candidates;
  std::optional<std::vector<eval::NodeId>> ids;
  std::size_t next = 0;
};
struct Leaf {
  const PlanOp& def;
  std::optional<RowCursor> out_rows;
};
struct Project {
  const PlanOp::Project& def;
  OpBox input;
};
// The members of the label a HasLabel filter tests, loaded in one scan once
// the filter has tested enough nodes one by one that the scan is cheaper.
struct LabelMembers {
  std::uint64_t tested = 0;                    // ids looked up one by one so far
  std::optional<std::uint64_t> label_count;    // the label's node count, read once
  bool loaded = false;
  std::vector<std::uint64_t> bits;             // a bitmap by id when the ids are dense
  std::vector<eval::NodeId> sorted;            // else the ids in ascending order
  bool contains(eval::NodeId id) const;
};
struct Filter {
  const PlanOp::Filter& def;
  OpBox input;
  syntax::WhereClause where;  // `def.expression` in the evaluator's form
  LabelMembers members;
};
struct Expand {
  const PlanOp::Expand& def;
  OpBox input;
  PendingRows pending;
  // `any_end`: the Filters directly over the expansion, lowest first.
  std::vector<read::EndCheck> end_checks = {};
};
// The build side is the right input, or the input of the right input when
// that is an OptionalMatch (its null variables then bind rows without a
// match); the probe side is the left input.
struct HashJoinState;
struct HashJoin {
  const PlanOp::HashJoin& def;
  PendingRows pending;
  std::unique_ptr<HashJoinState> join_state;
  explicit HashJoin(const PlanOp::HashJoin& def);
  HashJoin(HashJoin&&) noexcept;
  ~HashJoin();
};
// The closing relationship between two bound ends, the expansion fused with
// it, the chain of directed hops and the filtered hop currently run as
// compositions of the plain single-hop expansion (same rows, same order).
struct MultiwayJoin {
  const PlanOp::MultiwayJoin& def;
  OpBox input;
  PendingRows pending;
};
struct ExpandIntersect {
  const PlanOp::ExpandIntersect& def;
  OpBox input;
  PendingRows pending;
};
// A run of directed single hops (see prepare.cc).
struct ExpandChain {
  std::vector<const PlanOp::Expand*> hops;  // the hop nearest the input first
  OpBox input;
  PendingRows pending;
};
// A Filter (not HasLabel) over a directed single hop.
struct FilteredExpand {
  const PlanOp::Filter& filter;
  const PlanOp::Expand& expand;
  OpBox input;
  syntax::WhereClause where;  // `filter.expression` in the evaluator's form
  PendingRows pending;
};
// The plan's ORDER BY keys, or (when a projection above is fused past the
// sort, see prepare.cc) the same keys as the projection's input reads them.
struct Sort {
  std::vector<syntax::SortItem> items;
  OpBox input;
  std::optional<std::uint64_t> limit;  // skip + count of a Limit directly above
  std::optional<RowCursor> out_rows;
};
// The first `count` nodes of a whole label scan in the order of `items`,
// all properties of the scanned node (see prepare.cc): only those become rows.
struct OrderedLabelScan {
  const PlanOp::LabelScan& scan;
  std::vector<syntax::SortItem> items;
  std::uint64_t count = 0;
  std::optional<RowCursor> out_rows;
};
struct Distinct {
  const PlanOp::Distinct& def;
  OpBox input;
  std::unordered_set<std::string> seen;
  value::MemoryCharge held{};  // the bytes of `seen`
};
struct Aggregate {
  const PlanOp::Aggregate& def;
  OpBox input;
  std::optional<RowCursor> out_rows;
};
struct OptionalMatch {
  const PlanOp::OptionalMatch& def;
  OpBox input;
  bool saw_rows = false;
  bool null_row_emitted = false;
};
struct Unwind {
  const PlanOp::Unwind& def;
  OpBox input;
  // The rows of the input batch being unwound, each with the value of the
  // expression: its own (`owned`, its elements moved out as they are used)
  // or one read in place (a parameter, a variable of the row, a constant).
  struct Source {
    Row row;
    eval::JsonValue owned;
    const eval::JsonValue* value = nullptr;
  };
  std::vector<Source> sources;
  std::size_t source = 0;   // the source being unwound
  std::size_t element = 0;  // its next list element
};
// The nodes the running statement wrote, as a property seek of one label
// and property corrects the committed index's answer with them (see
// correlated_seek.cc); made from the written-node cache of `version`.
struct WrittenNodeValues {
  std::optional<std::uint64_t> version;
  NodeIdSet written;  // every written node: its committed value no longer holds
  // The written nodes the label held at the statement's start whose written
  // value of the property is one a key can equal, by that value's bucket,
  // ascending id.
  std::unordered_map<std::string, std::vector<eval::NodeId>> by_value;
  value::MemoryCharge held{};
};
// Per input row, the candidates of `label` for `property` = `key` (see
// correlated_seek.cc).
struct CorrelatedIndexSeek {
  const PlanOp::CorrelatedIndexSeek& def;
  OpBox input;
  PendingRows pending;
  WrittenNodeValues written{};
};
struct ProcedureCall {
  const PlanOp::ProcedureCall& def;
  OpBox input;
  Batch inputs;                // the input batch being crossed with `def.rows`
  std::size_t input_at = 0;    // its next input row
  std::size_t row_at = 0;      // the next of `def.rows` for that input row
};
struct Limit {
  const PlanOp::Limit& def;
  OpBox input;
  // The input holds a write part: it is read to its end whatever the count,
  // so that the writes cover every row and not only the returned ones.
  bool drains_input = false;
  std::uint64_t skipped = 0;
  std::uint64_t emitted = 0;
  bool skip_checked = false;
};
struct WritePart {
  const PlanOp::WritePart& def;
  OpBox input;
  std::optional<RowCursor> out_rows;
};
// A SingleRow: the Apply argument row when there is one (see PullContext),
// else one empty row.
struct Argument {
  bool done = false;
};
// Runs `def.inner` to completion once per input row, with that row as
// argument.
struct Apply {
  const PlanOp::Apply& def;
  OpBox input;
  PendingRows pending;
};

}  // namespace op

struct PreparedOp {
  using Node = std::variant<op::LabelScan, op::Leaf, op::Project, op::Filter, op::Expand, op::HashJoin,
                            op::MultiwayJoin, op::ExpandIntersect, op::ExpandChain, op::FilteredExpand,
                            op::Sort, op::OrderedLabelScan, op::Distinct, op::Aggregate, op::OptionalMatch,
                            op::Unwind, op::CorrelatedIndexSeek, op::ProcedureCall, op::Limit, op::WritePart,
                            op::Argument, op::Apply>;
  Node node;

  template <class T>
  explicit PreparedOp(T&& n) : node(std::forward<T>(n)) {}
};

// The rows of `batch` that pass `f` (`where` is its WHERE form, unused for a
// HasLabel filter), in order, or the first error text.
ExecResult<Batch> filter_batch(Batch batch, const plan::FilterExpr& f, const syntax::WhereClause* where,
                               const PullContext& ctx);

// Batch behaviour of each kind (one source file per family).
ExecResult<Batch> pull_label_scan(op::LabelScan& op, const PullContext& ctx);
ExecResult<Batch> pull_leaf(op::Leaf& op, const PullContext& ctx);
ExecResult<Batch> pull_project(op::Project& op, const PullContext& ctx);
ExecResult<Batch> pull_filter(op::Filter& op, const PullContext& ctx);
ExecResult<Batch> pull_expand(op::Expand& op, const PullContext& ctx);
ExecResult<Batch> pull_hash_join(op::HashJoin& op, const PullContext& ctx);
ExecResult<Batch> pull_multiway_join(op::MultiwayJoin& op, const PullContext& ctx);
ExecResult<Batch> pull_expand_intersect(op::ExpandIntersect& op, const PullContext& ctx);
ExecResult<Batch> pull_expand_chain(op::ExpandChain& op, const PullContext& ctx);
ExecResult<Batch> pull_filtered_expand(op::FilteredExpand& op, const PullContext& ctx);
ExecResult<Batch> pull_sort(op::Sort& op, const PullContext& ctx);
ExecResult<Batch> pull_ordered_label_scan(op::OrderedLabelScan& op, const PullContext& ctx);
ExecResult<Batch> pull_distinct(op::Distinct& op, const PullContext& ctx);
ExecResult<Batch> pull_aggregate(op::Aggregate& op, const PullContext& ctx);
ExecResult<Batch> pull_optional_match(op::OptionalMatch& op, const PullContext& ctx);
ExecResult<Batch> pull_unwind(op::Unwind& op, const PullContext& ctx);
ExecResult<Batch> pull_correlated_index_seek(op::CorrelatedIndexSeek& op, const PullContext& ctx);
ExecResult<Batch> pull_procedure_call(op::ProcedureCall& op, const PullContext& ctx);
// The number of rows pull_procedure_call would give on an operator not yet
// pulled, counted without making them (the input's rows times the call's
// rows); consumes the input. Errors: those of the input.
ExecResult<std::int64_t> count_procedure_call_rows(op::ProcedureCall& op, const PullContext& ctx);
// The number of distinct end nodes a reachability expansion (`distinct_ends`,
// not `any_end`) not yet pulled would give over its whole input, counted by
// walking the adjacency snapshot of the statement's commit without making
// rows; consumes the input. None, with the input untouched, for another
// expansion or when no published snapshot holds the commit. Errors: those of
// the input and the walk.
ExecResult<std::optional<std::uint64_t>> count_distinct_ends(op::Expand& op, const PullContext& ctx);
ExecResult<Batch> pull_limit(op::Limit& op, const PullContext& ctx);
ExecResult<Batch> pull_write_part(op::WritePart& op, const PullContext& ctx);
ExecResult<Batch> pull_argument(op::Argument& op, const PullContext& ctx);
ExecResult<Batch> pull_apply(op::Apply& op, const PullContext& ctx);

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

// The operator tree of `plan`, every operator below sharing `candidates`.
// The tree refers to `plan`, which must outlive it. Cannot fail.
OpBox prepare_pipeline(const plan::PlanOp& plan, const CandidateIds& candidates);
OpBox prepare_pipeline(plan::PlanOp&& plan, const CandidateIds& candidates) = delete;

// Groups the whole input of `input` by `group_by` and returns one row per
// group in ascending key-text order (see aggregate.cc). The groups' bytes
// are counted in `held`.
ExecResult<std::vector<Row>> aggregate_rows(PreparedOp& input, std::span<const plan::ProjectItem> group_by,
                                            std::span<const plan::AggItem> aggregations,
                                            const PullContext& ctx, value::MemoryCharge& held);

// One pull of `op`.
ExecResult<Batch> next_batch(PreparedOp& op, const PullContext& ctx);

// The node ids a label scan hands out, in order, or the store's error text.
// Reads the store; the scan's own cursor is left alone.
ExecResult<std::vector<eval::NodeId>> label_scan_ids(const op::LabelScan& op, const PullContext& ctx);

// The rows of a Project operator's output for the input rows `rows` (one per
// input row, in order), or the first error text. `rows` must not be empty.
ExecResult<Batch> project_batch(const op::Project& op, Batch rows, const PullContext& ctx);

}  // namespace kavrodb::exec::read
