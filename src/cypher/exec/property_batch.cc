#include "cypher/exec/property_batch.h"

#include <new>
#include <shared_mutex>

#include "columns/property_lookup.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/exec/row_tools.h"

namespace kavrodb::exec::read {

std::optional<std::vector<eval::JsonValue>> node_property_column(const PullContext& ctx, std::span<const Row> rows,
                                                                 const syntax::Expr& expr) {
  const auto* p = expr.get_if<syntax::Expr::Prop>();
  if (!p || p->key.empty() || rows.empty()) return std::nullopt;
  try {
    std::vector<store::NodeId> ids;
    ids.reserve(rows.size());
    CachedName variable(p->variable);
    for (const Row& row : rows) {
      const eval::Value* v = variable.get(row);
      if (!v || !v->is_node() || eval::pending_node_properties(v->node_id())) return std::nullopt;
      ids.push_back(v->node_id());
    }
    auto values =
        columns::node_property_values(*ctx.graph.store, *ctx.graph.node_columns, ctx.read.txn(), ids, p->key);
    if (!values) return std::nullopt;
    return std::move(*values);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::vector<std::optional<NumberColumn>> number_columns(const PullContext& ctx, std::span<const std::uint64_t> ids,
                                                        std::span<const std::string> names, bool floats) {
  std::vector<std::optional<NumberColumn>> out(names.size());
  columns::ColumnCache& cache = *ctx.graph.node_columns;
  bool present;
  {
    std::shared_lock peek(cache.lock);
    present = cache.store != nullptr;
  }
  if (!present && ids.size() <= columns::kDirectBatchLimit) return out;
  auto hold = columns::hold_for_lookup(*ctx.graph.store, cache, columns::Entity::Node, ctx.read.txn(), ids.size());
  if (!hold || !*hold) return out;
  const columns::ColumnStore& store = *cache.store;
  std::vector<const columns::PropertyColumn*> wanted(names.size());
  std::vector<char> numeric(names.size());
  bool any = false;
  for (std::size_t k = 0; k < names.size(); ++k) {
    wanted[k] = store.column(names[k]);
    numeric[k] = !wanted[k] || wanted[k]->ints() || (floats && wanted[k]->floats());
    any = any || numeric[k];
  }
  if (!any) return out;
  std::vector<std::uint32_t> rows;
  if (!store.rows_of(ids, rows)) return out;
  const auto fill = [&](const auto& cells, auto& values, std::vector<char>& null) {
    values.resize(rows.size());
    null.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& cell = cells[rows[i]];
      if (cell) values[i] = *cell;
      else null[i] = 1;
    }
  };
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!numeric[k]) continue;
    NumberColumn& c = out[k].emplace();
    if (!wanted[k]) {
      c.ints.resize(rows.size());
      c.null.assign(rows.size(), 1);
    } else if (const auto* ints = wanted[k]->ints()) {
      fill(*ints, c.ints, c.null);
    } else {
      c.is_int = false;
      fill(*wanted[k]->floats(), c.floats, c.null);
    }
  }
  return out;
}

}  // namespace kavrodb::exec::read
