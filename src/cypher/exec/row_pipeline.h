// The row pipeline: runs one optimised plan by preparing it into a tree of
// operators and pulling batches of at most 256 rows from the root until it
// is exhausted.
//
// The query driver builds the query's row schema with `row_schema_of` over the
// same optimised plan and calls `run_row_pipeline` with the statement's read
// transaction, through which every operator reads; a statement that writes
// also passes its open write transaction, which only write parts use. The
// result is every row of the plan in the root's order, or the first error
// text any operator produced (never both). The run belongs to the calling
// thread and never throws: running out of memory, or out of the
// statement's memory budget, ends it with "out of memory"; a statement
// asked to stop ends at its next pull with "interrupted".
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/graph_reader.h"
#include "cypher/eval/value.h"
#include "cypher/plan/plan_op.h"
#include "cypher/syntax/pattern.h"
#include "graph/graph.h"
#include "graph/read_txn.h"
#include "graph/write_txn.h"
#include "value/statement_limits.h"

namespace kavrodb::exec {

using eval::Row;
using SchemaRef = std::shared_ptr<const eval::RowSchema>;
template <class T>
using ExecResult = std::expected<T, std::string>;

// The error of a statement asked to stop (value::stop_requested).
inline std::unexpected<std::string> interrupted() {
  return std::unexpected(std::string(value::kInterruptedText));
}

// Most rows an operator hands out per pull.
inline constexpr std::size_t kBatchSize = 256;
// A pull's rows; the empty batch means "exhausted".
using Batch = std::vector<Row>;

// What every pull passes down unchanged: the handle, the statement's read
// transaction, the evaluator's reader over it, the parameters, the shared
// schema and the optional write transaction. Within the inner plan of an
// Apply, `argument` is the input row the inner plan runs for: its SingleRow
// leaves yield that row.
struct PullContext {
  const graph::Graph& graph;
  const graph::ReadTxn& read;
  eval::GraphReader& reader;
  const eval::Params& params;
  const SchemaRef& schema;
  graph::WriteTxn* txn;
  const Row* argument = nullptr;
};

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

// All rows of `plan` as the commit of `read` holds them, or the first error
// text. `schema` must hold every name the plan binds (`row_schema_of`);
// `txn` is the statement's write transaction or null for a read-only query.
// The rows' bytes count against the statement's memory budget while they
// are gathered, and afterwards in `held` when given (a caller keeping the
// rows passes the charge that lives as long as they do).
ExecResult<std::vector<Row>> run_row_pipeline(const graph::ReadTxn& read, const plan::PlanOp& plan,
                                              const eval::Params& params, const SchemaRef& schema,
                                              graph::WriteTxn* txn, value::MemoryCharge* held = nullptr);
// The same in a read transaction of its own.
ExecResult<std::vector<Row>> run_row_pipeline(const graph::Graph& graph, const plan::PlanOp& plan,
                                              const eval::Params& params, const SchemaRef& schema,
                                              graph::WriteTxn* txn);

// The same run with the caller's evaluator reader (used by operators that
// run a sub-plan, and by callers that share one reader).
ExecResult<std::vector<Row>> run_row_pipeline(const PullContext& ctx, const plan::PlanOp& plan,
                                              value::MemoryCharge* held = nullptr);

// About the bytes `rows` hold (eval::row_bytes of each).
std::uint64_t rows_bytes(std::span<const Row> rows);

// The schema of a plan's rows: an empty schema filled by
// `PlanOp::bound_variables`, slots numbered in order of first addition.
SchemaRef row_schema_of(const plan::PlanOp& plan);

// The names a written pattern adds to a schema, in this order: the first
// node's variable, then per hop the relationship's and the node's variable,
// then the hidden path name of the last node's variable when the pattern has a path
// variable, at least one hop and a named last node.
void add_pattern_variables(eval::RowSchema& schema, const syntax::Pattern& pattern);

}  // namespace kavrodb::exec::read
