// UNWIND: a row per element of the list each input row's expression gives (a
// value that is not a list: one row; null: none).
#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec {

// Evaluates the expression for a whole input batch before the first row of
// it goes out (so an error stops the statement at the same point whatever
// reads above), then hands out the elements kBatchSize rows at a time.
ExecResult<Batch> pull_unwind(op::Unwind& op, const PullContext& ctx) {
  Batch out;
  for (;;) {
    if (op.source == op.sources.size()) {
      if (!out.empty()) return out;
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch || batch->empty()) return batch;
      op.sources.clear();
      op.source = op.element = 0;
      op.sources.reserve(batch->size());  // no reallocation: `value` may point into a source
      for (auto& row : *batch) {
        auto& s = op.sources.emplace_back(op::Unwind::Source{std::move(row), {}, nullptr});
        auto v = eval::eval_borrowed_in_row(ctx.reader, s.row, op.def.expr, ctx.params, s.owned);
        if (!v) return std::unexpected(std::move(v.error()));
        if ((*v)->is_null()) {
          op.sources.pop_back();
          continue;
        }
        s.value = *v;
      }
      continue;
    }
    auto& s = op.sources[op.source];
    const bool owned = s.value == &s.owned;
    if (!s.value->is_list()) {
      s.row.set(op.def.variable, eval::Value(owned ? std::move(s.owned) : *s.value));
      out.push_back(std::move(s.row));
      ++op.source;
    } else {
      const std::size_t n = s.value->as_list().size();
      for (; op.element < n && out.size() < kBatchSize; ++op.element) {
        eval::JsonValue element = owned ? std::move(s.owned.as_list()[op.element])
                                        : eval::JsonValue(s.value->as_list()[op.element]);
        if (op.element + 1 == n) {
          s.row.set(op.def.variable, read::bound_value(std::move(element)));
          out.push_back(std::move(s.row));
        } else {
          Row copy = s.row;
          copy.set(op.def.variable, read::bound_value(std::move(element)));
          out.push_back(std::move(copy));
        }
      }
      if (op.element == n) {
        ++op.source;
        op.element = 0;
      }
    }
    if (out.size() == kBatchSize) return out;
  }
}

}  // namespace kavrodb::exec
