/*
 * Helpers the operators share for naming columns, finding bindings, merging rows and comparing
 * relationships. They rest on how a row stores values: in slots numbered by its schema, and in a
 * list of extra named entries. An empty slot means unbound, which is not the same as bound to
 * null, and several helpers depend on that difference. CachedName carries state from row to row,
 * the last schema met and the slot found in it; the free functions keep none.
 */
#include "cypher/exec/row_tools.h"

#include <algorithm>

#include "cypher/eval/compare.h"
#include "cypher/eval/render.h"

namespace kavrodb::exec {

std::string storage_error_message(const store::GraphError& e) { return e.text(); }

// The first match decides: a given name, then the expression's form. Property age of n gives
// "n.age", an empty key gives "n", and a parameter x gives "$x". Projection stores values under
// this text, so changing it changes which name finds them.
std::string projection_column_name(const syntax::Expr& expr, const std::optional<std::string>& name) {
  if (name) return *name;
  if (const auto* p = expr.get_if<syntax::Expr::Prop>())
    return p->key.empty() ? p->variable : p->variable + "." + p->key;
  if (const auto* l = expr.get_if<syntax::Literal>()) return eval::literal_text(*l);
  if (const auto* p = expr.get_if<syntax::Expr::Param>()) return "$" + p->name;
  return eval::expr_text(expr);
}

std::vector<std::string> projection_column_names(std::span<const plan::ProjectItem> items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(projection_column_name(item.expr, item.name));
  return out;
}

IdSet id_set_from_vec(std::vector<std::uint64_t> ids) { return id_set_from_slice(ids); }

// Duplicate ids collapse on insertion, so the reserved size is an upper bound.
IdSet id_set_from_slice(std::span<const std::uint64_t> ids) {
  IdSet out;
  out.reserve(ids.size());
  for (auto id : ids) out.insert(id);
  return out;
}

}  // namespace kavrodb::exec

namespace kavrodb::exec::read {

std::optional<std::size_t> CachedName::slot_of(const Row& row) {
  const eval::RowSchema* schema = row.schema().get();
  if (!schema) return std::nullopt;
  // A name the schema lacks is remembered too, as an empty index, so rows sharing a schema cost
  // one name lookup either way.
  if (schema != schema_) {
    schema_ = schema;
    index_ = schema->index_of(name_);
  }
  // Checked for each row and not cached, because a row may hold fewer slots than its schema has
  // names.
  if (!index_ || *index_ >= row.slot_count()) return std::nullopt;
  return index_;
}

// The pointer leads into the row itself, so it must not be kept past a change to that row. Null
// means unbound; a name bound to null gives a pointer to a null value.
const eval::Value* CachedName::get(const Row& row) {
  // An extra entry under the name shadows the slot, the newest first.
  const auto& extra = row.extra();
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
    if (it->first == name_) return &it->second;
  }
  auto slot = slot_of(row);
  if (!slot || !row.slot(*slot)) return nullptr;
  return &*row.slot(*slot);
}

// A name may hold one relationship or a list of them. With r bound to 7 and s to [3, 9], edge 9 is
// found in the list; unbound names are passed over.
bool binds_relationship(const Row& row, std::span<const std::string> names, std::uint64_t edge) {
  for (const auto& name : names) {
    const eval::Value* v = row.get(name);
    if (!v) continue;
    if (v->is_edge() && v->edge_id() == edge) return true;
    if (v->is_edge_list()) {
      const auto& ids = v->edge_ids();
      if (std::find(ids.begin(), ids.end(), edge) != ids.end()) return true;
    }
  }
  return false;
}

// Unbound names and values that are not nodes drop out, so the result can be shorter than the rows
// and does not follow their order: 5, 2, 5 gives 2, 5.
std::vector<NodeId> distinct_bound_node_ids(std::span<const Row> rows, std::string_view name) {
  std::vector<NodeId> ids;
  ids.reserve(rows.size());
  CachedName variable(name);
  for (const auto& row : rows) {
    const eval::Value* v = variable.get(row);
    if (v && v->is_node()) ids.push_back(v->node_id());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The source wins wherever it has a value, and its empty slots leave the target's bindings alone.
void overlay(Row& target, const Row& source) {
  // Slot numbers mean the same thing only under one schema object; otherwise each value has to go
  // by name.
  if (target.schema() == source.schema()) {
    for (std::size_t i = 0; i < source.slot_count(); ++i) {
      if (source.slot(i)) target.set_slot(i, *source.slot(i));
    }
  } else if (source.schema()) {
    const auto& names = source.schema()->names();
    for (std::size_t i = 0; i < source.slot_count() && i < names.size(); ++i) {
      if (source.slot(i)) target.set(names[i], *source.slot(i));
    }
  }
  // Extras come last because they shadow slots of the same name in the source, and the target must
  // end with the value a reader of the source would see.
  for (const auto& [name, v] : source.extra()) target.set(name, v);
}

void bind_null_vars(Row& row, std::span<const std::string> names) {
  for (const auto& name : names) {
    if (!row.get(name)) row.set(name, eval::Value());
  }
}

// A map recognised as an entity is reduced to its id, so that later is_node and is_edge tests see
// an entity. Other maps stay plain values.
eval::Value bound_value(eval::JsonValue v) {
  if (v.is_map()) {
    if (auto ref = eval::entity_ref(v))
      return ref->is_node ? eval::Value::node(ref->id) : eval::Value::edge(ref->id);
  }
  return eval::Value(std::move(v));
}

// Single relationships and lists go into one pool, and sorting puts repeats side by side: 4 with
// [7, 4] becomes 4, 4, 7 and gives false. Unbound names add nothing, so no relationships at all
// gives true.
bool relationships_distinct(const Row& row, std::span<const std::string> names) {
  std::vector<std::uint64_t> seen;
  for (const auto& name : names) {
    const eval::Value* v = row.get(name);
    if (!v) continue;
    if (v->is_edge()) {
      seen.push_back(v->edge_id());
    } else if (v->is_edge_list()) {
      const auto& ids = v->edge_ids();
      seen.insert(seen.end(), ids.begin(), ids.end());
    }
  }
  std::sort(seen.begin(), seen.end());
  return std::adjacent_find(seen.begin(), seen.end()) == seen.end();
}

// Key parts follow the order of `vars`, so both sides of a join must pass the same order. One
// unbound name means no key at all, while an empty `vars` gives an empty key that is equal for
// every row.
std::optional<std::vector<std::string>> join_key(const Row& row, std::span<const std::string> vars) {
  std::vector<std::string> key;
  key.reserve(vars.size());
  for (const auto& name : vars) {
    const eval::Value* v = row.get(name);
    if (!v) return std::nullopt;
    key.push_back(eval::value_key(v));
  }
  return key;
}

}  // namespace kavrodb::exec::read
