// SKIP and LIMIT over the input's rows.
#include <string>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/read_operators.h"

namespace kavrodb::exec {

ExecResult<void> read::check_skip(std::uint64_t skip) {
  // A skip of exactly kMaxSkip is still accepted.
  if (skip > kMaxSkip) return std::unexpected("SKIP value too large: " + std::to_string(skip));
  return {};
}

namespace {

// Reads `input` to its end, dropping the rows; the empty batch, or the
// input's error.
ExecResult<Batch> drain_rest(PreparedOp& input, const PullContext& ctx) {
  for (;;) {
    auto batch = read::next_batch(input, ctx);
    if (!batch || batch->empty()) return batch;
  }
}

}  // namespace

ExecResult<Batch> pull_limit(op::Limit& op, const PullContext& ctx) {
  if (!op.skip_checked) {
    if (auto checked = read::check_skip(op.def.skip); !checked)
      return std::unexpected(std::move(checked.error()));
    op.skip_checked = true;
  }
  for (;;) {
    // The limit is tested before pulling, so a count of 0 reads no input unless drains_input is
    // set. The counters live in op and carry over between pulls: with skip 2, count 3 and batches
    // of four, the first pull gives rows 3 and 4, the second row 5.
    if (op.emitted >= op.def.count) {
      if (op.drains_input) return drain_rest(*op.input, ctx);
      return Batch{};
    }
    auto batch = read::next_batch(*op.input, ctx);
    if (!batch || batch->empty()) return batch;
    Batch kept;
    for (auto& row : *batch) {
      if (op.skipped < op.def.skip) {
        ++op.skipped;
      } else if (op.emitted >= op.def.count) {
        break;
      } else {
        ++op.emitted;
        kept.push_back(std::move(row));
      }
    }
    // An empty batch means the end of input, so a batch that was skipped entirely leads to another
    // pull.
    if (!kept.empty()) return kept;
  }
}

}  // namespace kavrodb::exec
