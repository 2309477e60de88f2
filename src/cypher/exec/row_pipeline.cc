/*
 * Runs a plan to its end by pulling batches from the root operator and gathering their rows, and
 * builds the schema those rows use. It also holds the two buffers that hand out stored rows in
 * batches. Memory charges follow the rows: bytes are added as rows are gathered or queued, and a
 * share is released as a buffer gives them out. The overloads that start a run lead to the one
 * taking a PullContext, where exceptions become error text.
 */
#include "cypher/exec/row_pipeline.h"

#include <algorithm>
#include <iterator>
#include <exception>
#include <new>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"
#include "cypher/exec/store_reader.h"
#include "cypher/syntax/hidden_names.h"

namespace kavrodb::exec {

// With 600 rows the calls give 256, 256 and 88 rows, then an empty batch, which a pull reads as
// exhausted. Rows already taken stay in the vector as moved-from shells, and `next` skips them.
Batch RowCursor::take() {
  const std::size_t n = std::min(kBatchSize, rows.size() - next);
  // The share is n of the rows still left, so this must come before `next` advances: of 600 rows,
  // first 256 of 600, then 256 of 344.
  held.release_share(n, rows.size() - next);
  Batch out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(std::move(rows[next + i]));
  next += n;
  return out;
}

void PendingRows::push_back(Row row) {
  // Measured before the move, which leaves `row` without dependable contents.
  held_.add(eval::row_bytes(row));
  rows_.push_back(std::move(row));
}

void PendingRows::append(std::vector<Row>&& rows) {
  held_.add(read::rows_bytes(rows));
  for (Row& r : rows) rows_.push_back(std::move(r));
}

Batch PendingRows::take() {
  const std::size_t n = std::min(kBatchSize, rows_.size());
  // The queue's size must be read before the loop pops from it. The final take passes n of n.
  held_.release_share(n, rows_.size());
  Batch out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(std::move(rows_.front()));
    rows_.pop_front();
  }
  return out;
}

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {
namespace {

// An empty batch ends the run, so an operator that filtered out a whole batch must keep pulling
// rather than return it. On an error the rows gathered so far are dropped.
ExecResult<std::vector<Row>> drain(const PullContext& ctx, const plan::PlanOp& plan,
                                   value::MemoryCharge& held) {
  OpBox root = prepare_pipeline(plan, CandidateIds{});
  std::vector<Row> rows;
  for (;;) {
    auto batch = next_batch(*root, ctx);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return rows;
    held.add(rows_bytes(*batch));
    // Appending lets the vector grow geometrically; reserving the exact
    // size per batch would copy every row again for each batch.
    if (rows.empty()) {
      rows = std::move(*batch);
    } else {
      std::move(batch->begin(), batch->end(), std::back_inserter(rows));
    }
  }
}

// Adapts a RowSchema under construction to PlanOp::bound_variables.
struct SchemaBuilder {
  eval::RowSchema& schema;
  void add_variable(std::string_view name) { schema.add_variable(name); }
  // The `read::` is needed: the bare name would find this member, which takes one argument, and
  // not the free function.
  void add_pattern_variables(const syntax::Pattern& p) { read::add_pattern_variables(schema, p); }
};

}  // namespace

std::uint64_t rows_bytes(std::span<const Row> rows) {
  std::uint64_t bytes = 0;
  for (const Row& r : rows) bytes += eval::row_bytes(r);
  return bytes;
}

ExecResult<std::vector<Row>> run_row_pipeline(const PullContext& ctx, const plan::PlanOp& plan,
                                              value::MemoryCharge* held) {
  try {
    // Used when the caller passes no charge. It ends with this call, so the returned rows are then
    // no longer counted here.
    value::MemoryCharge gathered;
    return drain(ctx, plan, held != nullptr ? *held : gathered);
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise report it as an
    // internal error.
    return std::unexpected(std::string(value::kOutOfMemoryText));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("internal error: ") + e.what());
  }
}

ExecResult<std::vector<Row>> run_row_pipeline(const graph::ReadTxn& read, const plan::PlanOp& plan,
                                              const eval::Params& params, const SchemaRef& schema,
                                              graph::WriteTxn* txn, value::MemoryCharge* held) {
  StoreReader reader(read);
  // The context keeps references, so the reader, parameters and schema must outlive the run.
  // `argument` stays null, as there is no outer row.
  PullContext ctx{read.graph(), read, reader, params, schema, txn};
  return run_row_pipeline(ctx, plan, held);
}

ExecResult<std::vector<Row>> run_row_pipeline(const graph::Graph& graph, const plan::PlanOp& plan,
                                              const eval::Params& params, const SchemaRef& schema,
                                              graph::WriteTxn* txn) {
  auto read = graph::ReadTxn::begin(graph);
  if (!read) return std::unexpected(storage_error_message(read.error()));
  return run_row_pipeline(*read, plan, params, schema, txn);
}

SchemaRef row_schema_of(const plan::PlanOp& plan) {
  auto schema = std::make_shared<eval::RowSchema>();
  SchemaBuilder builder{*schema};
  // Names are added only before the schema is shared. Row readers cache slots by schema address
  // and would miss a later change.
  plan.bound_variables(builder);
  return schema;
}

// For a pattern (a)-[r]->(b) with a path variable the order is a, r, b, then the hidden name made
// from b.
void add_pattern_variables(eval::RowSchema& schema, const syntax::Pattern& pattern) {
  if (pattern.node.variable) schema.add_variable(*pattern.node.variable);
  for (const auto& step : pattern.rels) {
    if (step.rel.variable) schema.add_variable(*step.rel.variable);
    if (step.node.variable) schema.add_variable(*step.node.variable);
  }
  if (pattern.path_variable && !pattern.rels.empty() && pattern.rels.back().node.variable)
    schema.add_variable(syntax::path_name(*pattern.rels.back().node.variable));
}

}  // namespace kavrodb::exec::read
