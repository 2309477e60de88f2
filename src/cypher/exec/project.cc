// Projection (WITH / RETURN items) and the Project operator.
#include "cypher/eval/evaluator.h"
#include "cypher/exec/prepared_op.h"
#include "cypher/exec/row_ops.h"

namespace kavrodb::exec {
namespace read {

ExecResult<std::vector<Row>> project_rows(eval::GraphReader& graph, std::vector<Row> rows,
                                          std::span<const plan::ProjectItem> items, bool is_barrier,
                                          const eval::Params& params) {
  if (items.size() == 1 && items[0].expr.is_call("__star__")) return rows;
  const std::vector<std::string> names = projection_column_names(items);
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const Row& in : rows) {
    Row row = is_barrier ? Row(in.schema()) : in;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const syntax::Expr& e = items[i].expr;
      const std::string& name = names[i];
      if (e.is<syntax::Expr::CountStar>() || e.is<syntax::Expr::Agg>()) {
        const eval::Value* v = in.get(name);
        row.set(name, v ? *v : eval::Value());
      } else if (const auto* p = e.get_if<syntax::Expr::Prop>(); p && p->key.empty()) {
        const eval::Value* v = in.get(p->variable);
        if (!v) v = in.get(name);
        if (v) row.set(name, *v);
      } else {
        auto v = eval::eval_in_row(graph, in, e, params);
        if (v) {
          row.set(name, eval::Value(std::move(*v)));
        } else if (const eval::Value* held = in.get(name)) {
          row.set(name, *held);
        } else {
          return std::unexpected(std::move(v.error()));
        }
      }
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace read

ExecResult<Batch> pull_project(op::Project& op, const PullContext& ctx) {
  auto batch = read::next_batch(*op.input, ctx);
  if (!batch || batch->empty()) return batch;
  return read::project_rows(ctx.reader, std::move(*batch), op.items, op.is_barrier, ctx.params);
}

}  // namespace kavrodb::exec
