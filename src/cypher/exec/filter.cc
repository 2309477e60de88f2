// The Filter operator and WHERE evaluation on one row.
#include <algorithm>

#include "cypher/eval/compare.h"
#include "cypher/eval/evaluator.h"
#include "cypher/eval/operators.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {
namespace read {

// Passes on the rows of each input batch that satisfy one predicate, in input order. pull_filter
// drives this: a label test is answered for a whole batch at once by filter_has_label, while other
// predicates go row by row through eval_where_in_row and comparison_passes. The label path keeps
// its state in the operator's LabelMembers, which lasts from one pull to the next, so a long scan
// can move from store lookups to membership tests in memory. Evaluation and storage errors end the
// pull and go to the caller.
syntax::WhereClause filter_expr_to_where_clause(const plan::FilterExpr& f) {
  using K = plan::FilterExpr::Kind;
  syntax::WhereClause w;
  switch (f.kind) {
    case K::Eq: w.kind = syntax::WhereClause::Kind::Eq; break;
    case K::Ne: w.kind = syntax::WhereClause::Kind::Ne; break;
    case K::Lt: w.kind = syntax::WhereClause::Kind::Lt; break;
    case K::Gt: w.kind = syntax::WhereClause::Kind::Gt; break;
    case K::Le: w.kind = syntax::WhereClause::Kind::Le; break;
    case K::Ge: w.kind = syntax::WhereClause::Kind::Ge; break;
    case K::Expr:
      w.kind = syntax::WhereClause::Kind::Expr;
      w.left = f.left;
      return w;
    // A label test is not expressible as a clause, so it becomes the constant false. The batch
    // functions branch on HasLabel before they read the clause, so this value does not decide any
    // row there.
    case K::HasLabel:
      w.kind = syntax::WhereClause::Kind::Expr;
      w.left = syntax::Expr(syntax::Literal::boolean(false));
      return w;
  }
  w.left = f.left;
  w.right = f.right;
  return w;
}

ExecResult<bool> eval_where_in_row(eval::GraphReader& graph, const Row& row,
                                   const syntax::WhereClause& clause, const eval::Params& params) {
  using K = syntax::WhereClause::Kind;
  auto left = eval::eval_in_row(graph, row, clause.left, params);
  if (!left) return std::unexpected(std::move(left.error()));
  // Only a boolean true passes; null or a value of another type drops the row without an error.
  // The right side is not evaluated for this kind.
  if (clause.kind == K::Expr) return left->is_bool() && left->as_bool();
  if (!clause.right) return false;
  auto right = eval::eval_in_row(graph, row, *clause.right, params);
  if (!right) return std::unexpected(std::move(right.error()));
  switch (clause.kind) {
    case K::Eq: return comparison_passes(syntax::BinOp::Eq, false, *left, *right);
    case K::Ne: return comparison_passes(syntax::BinOp::Ne, false, *left, *right);
    case K::Lt: return comparison_passes(syntax::BinOp::Lt, false, *left, *right);
    case K::Gt: return comparison_passes(syntax::BinOp::Gt, false, *left, *right);
    case K::Le: return comparison_passes(syntax::BinOp::Le, false, *left, *right);
    case K::Ge: return comparison_passes(syntax::BinOp::Ge, false, *left, *right);
    default: return false;
  }
}

bool comparison_passes(syntax::BinOp op, bool as_expression, const eval::JsonValue& left,
                       const eval::JsonValue& right) {
  if (as_expression) {
    const eval::JsonValue v = eval::compare_op(left, right, op);
    return v.is_bool() && v.as_bool();
  }
  if (op == syntax::BinOp::Eq) return eval::values_equal(left, right) == eval::Truth::True;
  // Ne asks for a definite False rather than "not True", so a comparison that yields neither
  // passes neither Eq nor Ne.
  if (op == syntax::BinOp::Ne) return eval::values_equal(left, right) == eval::Truth::False;
  // A pair that compares as neither less, equal nor greater fails all four range operators, Le and
  // Ge included.
  const eval::Ordering o = eval::compare_values(left, right);
  switch (op) {
    case syntax::BinOp::Lt: return o == eval::Ordering::Less;
    case syntax::BinOp::Gt: return o == eval::Ordering::Greater;
    case syntax::BinOp::Le: return o == eval::Ordering::Less || o == eval::Ordering::Equal;
    case syntax::BinOp::Ge: return o == eval::Ordering::Greater || o == eval::Ordering::Equal;
    default: return false;
  }
}

}  // namespace read

namespace {

// A filter loads its label's members once it has tested at least this many
// nodes and at least one per kLoadRatio members of the label.
constexpr std::uint64_t kLoadAfter = 4096;
constexpr std::uint64_t kLoadRatio = 16;

// Makes `members` hold `ids` (ascending, as the label index yields them).
void load_members(op::LabelMembers& members, std::vector<NodeId> ids) {
  // Both the maximum taken from the last element and the binary search in contains() depend on
  // ascending order.
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  // Set before the early return so that a label without nodes also counts as loaded; contains()
  // then finds both containers empty and answers false.
  members.loaded = true;
  if (ids.empty()) return;
  const NodeId max_id = ids.back();
  // Picks a bitmap unless the ids are too sparse for it. With 6400 ids the limit is 4 * (100 +
  // 1024) = 4496, so a highest id up to 287807 gets a bitmap and a larger one keeps the sorted
  // list.
  if (max_id / 64 <= 4 * (ids.size() / 64 + 1024)) {
    members.bits.assign(max_id / 64 + 1, 0);
    for (NodeId id : ids) members.bits[id / 64] |= std::uint64_t{1} << (id % 64);
  } else {
    members.sorted = std::move(ids);
  }
}

// Loads the label's members into `members` when the filter has tested enough
// nodes one by one. Only a read-only query does: a statement's own writes
// may change labels between batches.
ExecResult<void> maybe_load_members(op::LabelMembers& members, std::size_t batch_ids,
                                    const plan::FilterExpr& f, const PullContext& ctx) {
  // Counts distinct nodes per batch, so a node seen in two batches adds two.
  members.tested += batch_ids;
  if (ctx.txn != nullptr || members.tested < kLoadAfter) return {};
  // The count is fetched once and kept, since this check may run for many batches before the ratio
  // is met.
  if (!members.label_count) {
    auto count = ctx.read.label_node_count(f.label);
    if (!count) return std::unexpected(storage_error_message(count.error()));
    members.label_count = *count;
  }
  // A label of 65536 nodes or fewer loads as soon as 4096 have been tested; one of 1000000 waits
  // for 62500.
  if (members.tested * kLoadRatio < *members.label_count) return {};
  auto all = ctx.read.nodes_with_label(f.label);
  if (!all) return std::unexpected(storage_error_message(all.error()));
  load_members(members, std::move(*all));
  return {};
}

// Keeps the rows whose `variable` is a node carrying `label`; one store
// lookup for the batch's distinct nodes, or none once `members` is loaded.
ExecResult<Batch> filter_has_label(Batch batch, const plan::FilterExpr& f, const PullContext& ctx,
                                   op::LabelMembers* members) {
  // Moves the passing rows out of `batch`, so it may run only once per call and after the node ids
  // have been collected. Rows where the variable is missing or not a node are dropped.
  const auto keep_if = [&](auto&& carries) {
    Batch kept;
    kept.reserve(batch.size());
    read::CachedName variable(f.variable);
    for (auto& row : batch) {
      const eval::Value* v = variable.get(row);
      if (v && v->is_node() && carries(v->node_id())) kept.push_back(std::move(row));
    }
    return kept;
  };
  if (members && members->loaded) return keep_if([&](NodeId id) { return members->contains(id); });
  std::vector<NodeId> ids = read::distinct_bound_node_ids(batch, f.variable);
  if (members && !ids.empty()) {
    auto loaded = maybe_load_members(*members, ids.size(), f, ctx);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (members->loaded) return keep_if([&](NodeId id) { return members->contains(id); });
  }
  IdSet carrying;
  // With no node bound in the batch the store is not asked, and the empty set lets no row through.
  if (!ids.empty()) {
    auto found = ctx.read.filter_nodes_with_label(ids, f.label);
    if (!found) return std::unexpected(storage_error_message(found.error()));
    carrying = id_set_from_vec(std::move(*found));
  }
  return keep_if([&](NodeId id) { return carrying.contains(id); });
}

}  // namespace

bool op::LabelMembers::contains(eval::NodeId id) const {
  // Id 130 is bit 2 of word 2. The size check is needed because the bitmap ends at the word of the
  // highest member, and larger ids can be asked for.
  if (!bits.empty()) return id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0;
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

// Applies `f` to one batch: the rows that pass, in order, or the first error.
ExecResult<Batch> filter_batch(Batch batch, const plan::FilterExpr& f, const syntax::WhereClause* where,
                               const PullContext& ctx) {
  // Without a LabelMembers to carry over, each batch with bound nodes costs one store lookup.
  // `where` is not read here, but must be non-null for the other kinds.
  if (f.kind == plan::FilterExpr::Kind::HasLabel) return filter_has_label(std::move(batch), f, ctx, nullptr);
  Batch kept;
  for (auto& row : batch) {
    auto pass = read::eval_where_in_row(ctx.reader, row, *where, ctx.params);
    if (!pass) return std::unexpected(std::move(pass.error()));
    if (*pass) kept.push_back(std::move(row));
  }
  return kept;
}

// An empty batch means the input is exhausted, so a batch whose rows all fail must not be
// returned; the loop pulls again until a row passes, the input ends or an error occurs.
ExecResult<Batch> pull_filter(op::Filter& op, const PullContext& ctx) {
  for (;;) {
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    auto kept = op.def.expression.kind == plan::FilterExpr::Kind::HasLabel
                    ? filter_has_label(std::move(*batch), op.def.expression, ctx, &op.members)
                    : filter_batch(std::move(*batch), op.def.expression, &op.where, ctx);
    if (!kept || !kept->empty()) return kept;
  }
}

}  // namespace kavrodb::exec
