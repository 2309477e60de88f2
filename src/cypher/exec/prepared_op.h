// The prepared operator tree of one pipeline run. Every operator owns copies
// of the plan fields it needs, its input (exclusively) and its run state,
// which persists from one pull to the next. `next_batch` follows one protocol
// for every kind:
//  - a batch holds at most kBatchSize rows; the empty batch means exhausted,
//    and a pull after exhaustion returns the empty batch again;
//  - an operator never returns an empty batch while it may still produce
//    rows (a batch filtered away completely makes it pull again);
//  - an error text ends the pull and the run; rows held are dropped.
#pragma once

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

namespace kavrodb::exec {

using NodeIdSet = std::unordered_set<eval::NodeId>;
// Node ids per variable that the probe side of a hash join may bind; only
// label scans read it.
using CandidateIds = std::unordered_map<std::string, NodeIdSet>;

struct PreparedOp;
using OpBox = std::unique_ptr<PreparedOp>;


// A vector handed out kBatchSize rows at a time.
struct RowCursor {
  std::vector<Row> rows;
  std::size_t next = 0;
  Batch take();
};
// Removes up to kBatchSize rows from the front of `pending`.
Batch take_pending(std::deque<Row>& pending);

namespace op {

struct LabelScan {
  std::string variable;
  std::optional<std::string> label;
  std::optional<NodeIdSet> candidates;
  std::optional<std::vector<eval::NodeId>> ids;
  std::size_t next = 0;
};
struct Leaf {
  plan::PlanOp plan;
  std::optional<RowCursor> out_rows;
};
struct Project {
  OpBox input;
  std::vector<plan::ProjectItem> items;
  bool is_barrier = false;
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
  OpBox input;
  plan::FilterExpr expression;
  syntax::WhereClause where;  // `expression` in the evaluator's form
  LabelMembers members;
};
struct Expand {
  OpBox input;
  ExpandSpec expansion;
  std::deque<Row> pending;
};
struct HashJoinState;
struct HashJoin {
  plan::PlanOp build;
  plan::PlanOp probe;
  std::optional<std::vector<std::string>> null_vars;
  std::deque<Row> pending;
  std::unique_ptr<HashJoinState> join_state;
  HashJoin();
  HashJoin(HashJoin&&) noexcept;
  ~HashJoin();
};
// The closing relationship between two bound ends, the expansion fused with
// it, the chain of directed hops and the filtered hop currently run as
// compositions of the plain single-hop expansion (same rows, same order).
struct MultiwayJoin {
  OpBox input;
  std::string closing_src_var;
  std::string closing_dst_var;
  std::optional<std::string> closing_rel_type;
  std::string closing_rel_var;
  bool closing_is_incoming = false;
  bool closing_is_undirected = false;
  std::vector<std::string> closing_unique_rels;
  std::deque<Row> pending;
};
struct ExpandIntersect {
  OpBox input;
  std::string src_var;
  std::string rel_var;
  std::string dst_var;
  std::optional<std::string> rel_type;
  bool is_incoming = false;
  std::vector<std::string> unique_rels;
  std::string closing_dst_var;
  std::optional<std::string> closing_rel_type;
  std::string closing_rel_var;
  bool closing_is_incoming = false;
  std::vector<std::string> closing_unique_rels;
  std::deque<Row> pending;
};
// One directed single hop of an expansion chain.
struct ChainHop {
  std::string src_var;
  std::string rel_var;
  std::string dst_var;
  std::vector<std::string> unique_rels;
  std::optional<std::string> rel_type;
  bool is_incoming = false;
};
struct ExpandChain {
  OpBox input;
  std::vector<ChainHop> hops;  // the hop nearest the input first
  std::deque<Row> pending;
};
struct FilteredExpand {
  OpBox input;
  plan::FilterExpr expression;
  syntax::WhereClause where;  // `expression` in the evaluator's form
  std::string src_var;
  std::string rel_var;
  std::string dst_var;
  std::optional<std::string> rel_type;
  bool is_incoming = false;
  std::vector<std::string> unique_rels;
  std::deque<Row> pending;
};
struct Sort {
  OpBox input;
  std::vector<syntax::SortItem> items;
  std::optional<std::uint64_t> limit;
  std::optional<RowCursor> out_rows;
};
struct Distinct {
  OpBox input;
  std::optional<std::vector<std::string>> keys;
  std::unordered_set<std::string> seen;
};
struct Aggregate {
  OpBox input;
  std::vector<plan::ProjectItem> group_by;
  std::vector<plan::AggItem> aggregations;
  std::optional<RowCursor> out_rows;
};
struct OptionalMatch {
  OpBox input;
  std::vector<std::string> null_vars;
  bool saw_rows = false;
  bool null_row_emitted = false;
};
struct Unwind {
  OpBox input;
  syntax::Expr expr;
  std::string variable;
  std::deque<Row> pending;
};
// Not built yet: pulling a correlated seek or a write part fails with an
// error text.
struct CorrelatedIndexSeek {
  OpBox input;
  std::string variable;
  std::optional<std::string> label;
  std::optional<std::string> property;
  syntax::Expr key;
  std::deque<Row> pending;
};
struct ProcedureCall {
  OpBox input;
  std::vector<std::string> output_vars;
  std::vector<std::vector<eval::Value>> rows;
  std::deque<Row> pending;
};
struct Limit {
  OpBox input;
  std::uint64_t skip = 0;
  std::uint64_t count = 0;
  std::uint64_t skipped = 0;
  std::uint64_t emitted = 0;
  bool skip_checked = false;
};
struct WritePart {
  OpBox input;
  syntax::Clause part;
  std::optional<RowCursor> out_rows;
};

}  // namespace op

struct PreparedOp {
  using Node = std::variant<op::LabelScan, op::Leaf, op::Project, op::Filter, op::Expand, op::HashJoin,
                            op::MultiwayJoin, op::ExpandIntersect, op::ExpandChain, op::FilteredExpand,
                            op::Sort, op::Distinct, op::Aggregate, op::OptionalMatch, op::Unwind,
                            op::CorrelatedIndexSeek, op::ProcedureCall, op::Limit, op::WritePart>;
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
ExecResult<Batch> pull_distinct(op::Distinct& op, const PullContext& ctx);
ExecResult<Batch> pull_aggregate(op::Aggregate& op, const PullContext& ctx);
ExecResult<Batch> pull_optional_match(op::OptionalMatch& op, const PullContext& ctx);
ExecResult<Batch> pull_unwind(op::Unwind& op, const PullContext& ctx);
ExecResult<Batch> pull_correlated_index_seek(op::CorrelatedIndexSeek& op, const PullContext& ctx);
ExecResult<Batch> pull_procedure_call(op::ProcedureCall& op, const PullContext& ctx);
ExecResult<Batch> pull_limit(op::Limit& op, const PullContext& ctx);
ExecResult<Batch> pull_write_part(op::WritePart& op, const PullContext& ctx);

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

// The operator tree of `plan`, every operator below sharing `candidates`.
// Cannot fail.
OpBox prepare_pipeline(const plan::PlanOp& plan, const CandidateIds& candidates);

// Groups the whole input of `input` by `group_by` and returns one row per
// group in ascending key-text order (see aggregate.cc).
ExecResult<std::vector<Row>> aggregate_rows(PreparedOp& input, std::span<const plan::ProjectItem> group_by,
                                            std::span<const plan::AggItem> aggregations, const PullContext& ctx);

// One pull of `op`.
ExecResult<Batch> next_batch(PreparedOp& op, const PullContext& ctx);

// The node ids a label scan hands out, in order, or the store's error text.
// Reads the store; the scan's own cursor is left alone.
ExecResult<std::vector<eval::NodeId>> label_scan_ids(const op::LabelScan& op, const PullContext& ctx);

// The rows of a Project operator's output for the input rows `rows` (one per
// input row, in order), or the first error text. `rows` must not be empty.
ExecResult<Batch> project_batch(const op::Project& op, Batch rows, const PullContext& ctx);

}  // namespace kavrodb::exec::read
