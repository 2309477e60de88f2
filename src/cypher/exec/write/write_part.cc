// The write part of the row pipeline: reads its whole input, then applies
// its clause to the rows in the statement's write transaction.
#include <string>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/write/write_executors.h"

namespace kavrodb::exec {

namespace write {

namespace {

void set_all(eval::Row& row, const Bindings& bindings) {
  for (const auto& [name, value] : bindings) row.set(name, value);
}

}  // namespace

// Picks the clause by its type and applies it in the order of the rows. SET, REMOVE and DELETE
// hand the rows back as they came, CREATE adds new bindings to them, MERGE builds a new list, and
// a clause of another type returns the rows unchanged. The first error ends the work, with the
// writes for earlier rows already made in the transaction.
WriteResult<std::vector<eval::Row>> execute_write_part(const WriteContext& ctx, std::vector<eval::Row> rows,
                                                       const syntax::Clause& clause) {
  using syntax::Clause;
  if (const auto* d = clause.get_if<Clause::Delete>()) {
    // DELETE passes the bindings of all rows in one call, where the other clauses work row by row,
    // so execute_delete has the full set of targets at once.
    std::vector<Bindings> bindings;
    bindings.reserve(rows.size());
    for (const auto& row : rows) bindings.push_back(row.to_bindings());
    if (auto r = execute_delete(ctx, bindings, d->targets, d->detach); !r)
      return std::unexpected(std::move(r.error()));
    return rows;
  }
  if (const auto* s = clause.get_if<Clause::Set>()) {
    for (const auto& row : rows) {
      if (value::stop_requested()) return interrupted();
      if (auto r = execute_set(ctx, row.to_bindings(), s->items); !r)
        return std::unexpected(std::move(r.error()));
    }
    return rows;
  }
  if (const auto* rm = clause.get_if<Clause::Remove>()) {
    for (const auto& row : rows) {
      if (value::stop_requested()) return interrupted();
      const Bindings bindings = row.to_bindings();
      for (const auto& item : rm->items) {
        if (auto r = execute_remove(ctx, item, bindings); !r) return std::unexpected(std::move(r.error()));
      }
    }
    return rows;
  }
  if (const auto* c = clause.get_if<Clause::Create>()) {
    for (auto& row : rows) {
      if (value::stop_requested()) return interrupted();
      Bindings bindings = row.to_bindings();
      for (const auto& pattern : c->patterns) {
        auto created = create_pattern(ctx, pattern, bindings);
        if (!created) return std::unexpected(std::move(created.error()));
        set_all(row, *created);
        // Later patterns read `bindings`, not the row, so both must grow: in CREATE (a),
        // (a)-[:R]->(b) the second pattern finds the `a` made by the first.
        extend(bindings, *created);
      }
    }
    return rows;
  }
  if (const auto* m = clause.get_if<Clause::Merge>()) {
    std::vector<eval::Row> out;
    out.reserve(rows.size());
    for (auto& row : rows) {
      if (value::stop_requested()) return interrupted();
      // Each merge runs on the rows the one before it gave: a row whose first merge gives 2
      // bindings and whose second gives 3 for each of those ends as 6 rows. A merge that gives
      // none drops the row.
      std::vector<eval::Row> current;
      current.push_back(std::move(row));
      for (const auto& merge : m->merges) {
        std::vector<eval::Row> next;
        for (const auto& r : current) {
          auto found = execute_merge(ctx, merge, r.to_bindings());
          if (!found) return std::unexpected(std::move(found.error()));
          for (const auto& b : *found) {
            eval::Row copy = r;
            set_all(copy, b);
            next.push_back(std::move(copy));
          }
        }
        current = std::move(next);
      }
      for (auto& r : current) out.push_back(std::move(r));
    }
    return out;
  }
  return rows;
}

}  // namespace write

ExecResult<Batch> pull_write_part(op::WritePart& op, const PullContext& ctx) {
  // The input is drained and the clause applied before the first row goes out; later pulls only
  // take from the cursor, so the writes are not repeated.
  if (!op.out_rows) {
    std::vector<Row> rows;
    value::MemoryCharge held;
    for (;;) {
      auto batch = read::next_batch(*op.input, ctx);
      if (!batch) return std::unexpected(std::move(batch.error()));
      if (batch->empty()) break;
      // The size is taken before the loop below moves the rows out of the batch.
      held.add(read::rows_bytes(*batch));
      for (auto& row : *batch) rows.push_back(std::move(row));
    }
    if (ctx.txn == nullptr) {
      return std::unexpected(
          std::string("internal error: WritePart operator reached with no open write transaction"));
    }
    const write::WriteContext wctx{*ctx.txn, ctx.reader, ctx.params};
    auto out = write::execute_write_part(wctx, std::move(rows), op.def.part);
    if (!out) return std::unexpected(std::move(out.error()));
    // The memory charge moves into the cursor together with the rows it accounts for, so it does
    // not end with this call.
    op.out_rows.emplace(RowCursor{std::move(*out), 0, std::move(held)});
  }
  return op.out_rows->take();
}

}  // namespace kavrodb::exec
