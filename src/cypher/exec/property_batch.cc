#include "cypher/exec/property_batch.h"

#include <new>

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
    auto values = columns::node_property_values(*ctx.graph.store, *ctx.graph.node_columns, ids, p->key);
    if (!values) return std::nullopt;
    return std::move(*values);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace kavrodb::exec::read
