#include "cypher/exec/property_batch.h"

#include <new>

#include "columns/property_lookup.h"
#include "cypher/eval/entity_cache.h"

namespace kavrodb::exec::read {

std::optional<std::vector<eval::JsonValue>> node_property_column(const PullContext& ctx, std::span<const Row> rows,
                                                                 const syntax::Expr& expr) {
  const auto* p = expr.get_if<syntax::Expr::Prop>();
  if (!p || p->key.empty() || rows.empty()) return std::nullopt;
  try {
    std::vector<store::NodeId> ids;
    ids.reserve(rows.size());
    // The variable's slot, resolved once per schema met.
    const eval::RowSchema* resolved = nullptr;
    std::optional<std::size_t> slot;
    for (const Row& row : rows) {
      const eval::RowSchema* schema = row.schema().get();
      if (schema && schema != resolved) {
        resolved = schema;
        slot = schema->index_of(p->variable);
      }
      // What row.get answers: an extra entry first, then the slot.
      const eval::Value* v = nullptr;
      if (!schema || !row.extra().empty()) v = row.get(p->variable);
      else if (slot && *slot < row.slot_count() && row.slot(*slot)) v = &*row.slot(*slot);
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
