// The hash join: the build side runs to completion at the first pull, its
// rows keyed by the variables both sides produce; the ids of the nodes it
// binds to those variables restrict the probe side's label scans. The probe
// side then streams. With an OptionalMatch as its right input (an OPTIONAL
// MATCH side), the build side is that match's input and a probe row without
// partner is kept with its null variables bound to null. With `unique_rels`
// a combined row binding one relationship twice among them is dropped.
// A probe side that writes runs to its end first, with no candidate ids: the
// build side belongs to a later clause and reads what those writes left.
// Probe rows are combined until a batch of rows is pending, the rest kept
// for the next pulls: a product of two large sides makes its rows about a
// batch at a time, between two checks for a stop.
#include <unordered_map>
#include <utility>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"
#include "cypher/plan/variables.h"

namespace kavrodb::exec {
namespace op {

struct KeyHash {
  std::size_t operator()(const std::vector<std::string>& key) const noexcept {
    std::size_t h = 0;
    for (const auto& k : key) h ^= std::hash<std::string>{}(k) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

struct HashJoinState {
  std::vector<std::string> join_vars;  // empty: cross product
  std::unordered_map<std::vector<std::string>, std::vector<Row>, KeyHash> table;
  std::vector<Row> build_rows;  // cross form only
  OpBox probe_op;
  // Probe rows not combined yet, from `next` on: the last probe batch, or a
  // writing probe side's rows, all read before the build side.
  std::vector<Row> probe_rows;
  std::size_t next = 0;
  value::MemoryCharge probe_held;  // a writing probe side's `probe_rows`
  value::MemoryCharge held;        // the build rows and keys
};

HashJoin::HashJoin(const PlanOp::HashJoin& def) : def(def) {}
HashJoin::HashJoin(HashJoin&&) noexcept = default;
HashJoin::~HashJoin() = default;

}  // namespace op

namespace {

// The OPTIONAL MATCH of the join's right side, when it is one.
const plan::PlanOp::OptionalMatch* optional_side(const op::HashJoin& op) {
  return op.def.right->get_if<plan::PlanOp::OptionalMatch>();
}

const plan::PlanOp& build_side(const op::HashJoin& op) {
  const auto* opt = optional_side(op);
  return opt ? *opt->input : *op.def.right;
}

ExecResult<std::unique_ptr<op::HashJoinState>> build_state(const op::HashJoin& op, const PullContext& ctx) {
  const plan::PlanOp& build = build_side(op);
  const plan::PlanOp& probe = *op.def.left;
  PullContext build_ctx{ctx.graph, ctx.read, ctx.reader, ctx.params, ctx.schema, nullptr, ctx.argument};
  auto state = std::make_unique<op::HashJoinState>();
  if (probe.contains_write_part()) {
    state->probe_op = read::prepare_pipeline(probe, CandidateIds{});
    for (;;) {
      auto batch = read::next_batch(*state->probe_op, ctx);
      if (!batch) return std::unexpected(std::move(batch.error()));
      if (batch->empty()) break;
      state->probe_held.add(read::rows_bytes(*batch));
      for (Row& row : *batch) state->probe_rows.push_back(std::move(row));
    }
  }
  auto build_rows = read::run_row_pipeline(build_ctx, build, &state->held);
  if (!build_rows) return std::unexpected(std::move(build_rows.error()));

  semantic::NameSet probe_names, build_names;
  plan::read::plan_output_variables(probe, probe_names);
  plan::read::plan_output_variables(build, build_names);
  for (const auto& name : probe_names.sorted()) {
    if (build_names.contains(name)) state->join_vars.push_back(name);
  }
  if (state->join_vars.empty()) {
    state->build_rows = std::move(*build_rows);
    if (!state->probe_op) state->probe_op = read::prepare_pipeline(probe, CandidateIds{});
    return state;
  }
  CandidateIds candidates;
  if (!optional_side(op) && !state->probe_op) {
    for (const auto& var : state->join_vars) {
      NodeIdSet ids;
      for (const Row& row : *build_rows) {
        const eval::Value* v = row.get(var);
        if (v && v->is_node()) ids.insert(v->node_id());
      }
      if (!ids.empty()) candidates.emplace(var, std::move(ids));
    }
  }
  if (!state->probe_op) state->probe_op = read::prepare_pipeline(probe, candidates);
  std::uint64_t key_bytes = 0;
  for (Row& row : *build_rows) {
    auto key = read::join_key(row, state->join_vars);
    if (!key) continue;
    for (const std::string& k : *key) key_bytes += sizeof(std::string) + value::heap_bytes(k);
    state->table[std::move(*key)].push_back(std::move(row));
  }
  state->held.add(key_bytes + state->table.size() * (sizeof(std::vector<Row>) + kHashNodeBytes));
  return state;
}

// How many rows a probe row makes between two checks for a stop.
constexpr std::size_t kRowsPerCheck = 1024;

// The output rows of one probe row.
ExecResult<void> combine(const op::HashJoin& op, const op::HashJoinState& state, Row probe,
                         PendingRows& out) {
  const std::vector<Row>* partners = &state.build_rows;
  if (!state.join_vars.empty()) {
    auto key = read::join_key(probe, state.join_vars);
    if (!key) return {};
    auto it = state.table.find(*key);
    partners = it == state.table.end() ? nullptr : &it->second;
  }
  if (!partners || partners->empty()) {
    if (const auto* opt = optional_side(op)) {
      read::bind_null_vars(probe, opt->null_vars);
      out.push_back(std::move(probe));
    }
    return {};
  }
  for (std::size_t i = 0; i < partners->size(); ++i) {
    if (i % kRowsPerCheck == kRowsPerCheck - 1 && value::stop_requested()) return interrupted();
    Row joined = probe;
    read::overlay(joined, (*partners)[i]);
    if (!op.def.unique_rels.empty() && !read::relationships_distinct(joined, op.def.unique_rels)) continue;
    out.push_back(std::move(joined));
  }
  return {};
}

}  // namespace

ExecResult<Batch> pull_hash_join(op::HashJoin& op, const PullContext& ctx) {
  for (;;) {
    if (!op.join_state) {
      auto state = build_state(op, ctx);
      if (!state) return std::unexpected(std::move(state.error()));
      op.join_state = std::move(*state);
    }
    op::HashJoinState& state = *op.join_state;
    while (state.next < state.probe_rows.size() && op.pending.size() < kBatchSize) {
      if (auto r = combine(op, state, std::move(state.probe_rows[state.next++]), op.pending); !r)
        return std::unexpected(std::move(r.error()));
    }
    // A whole batch, or the last rows of the probe rows at hand.
    if (!op.pending.empty()) return op.pending.take();
    // After a writing probe side's rows its drained operator reports its end.
    state.probe_held.release_all();
    auto batch = read::next_batch(*state.probe_op, ctx);
    if (!batch || batch->empty()) return batch;
    state.probe_rows = std::move(*batch);
    state.next = 0;
  }
}

}  // namespace kavrodb::exec
