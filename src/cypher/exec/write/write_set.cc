// SET and REMOVE of properties and labels, and the written-entity cache
// upkeep that makes their changes visible to the statement's later
// expressions.
#include <limits>
#include <string>

#include "cypher/eval/entity_cache.h"
#include "cypher/eval/evaluator.h"
#include "cypher/exec/write/write_executors.h"
#include "store/catalog.h"
#include "store/label_lists.h"
#include "store/node.h"
#include "value/tagged_map.h"

namespace kavrodb::exec::write {

namespace {

using eval::JsonValue;

const store::GraphStore& store_of(graph::WriteTxn& txn) { return *txn.graph().store; }

std::vector<std::string> stored_labels(graph::WriteTxn& txn, std::uint64_t id) {
  // A failed read gives an empty list, the same as a node without labels.
  auto labels = store::node::labels_of(store_of(txn), txn.txn(), id);
  return labels ? std::move(*labels) : std::vector<std::string>{};
}

// The names of a node's stored label ids as store::node::labels_of gives
// them (ids without a name left out; empty when the catalog fails).
std::vector<std::string> label_names(graph::WriteTxn& txn, std::span<const store::LabelId> ids) {
  std::vector<std::string> out;
  for (store::LabelId id : ids) {
    auto name = store::catalog::label_name(store_of(txn), txn.txn(), id);
    if (!name) return {};
    if (*name) out.push_back(std::move(**name));
  }
  return out;
}

// The node's cache entry as it stands: the cached one, else the stored
// labels and properties.
eval::NodeSnapshot current_node_entry(graph::WriteTxn& txn, std::uint64_t id) {
  // The cached entry wins because it carries the changes this statement has already made to the
  // node.
  if (auto cached = eval::pending_node(id)) return std::move(*cached);
  return {stored_labels(txn, id), std::make_shared<const JsonValue>(stored_node_properties(txn, id))};
}

// Reads the entity's stored property map, applies `change` to it when it is
// a map and writes it back (also when nothing changed), then refreshes the
// cache.
template <class Change>
WriteResult<void> rewrite_properties(graph::WriteTxn& txn, const SetTarget& target, Change&& change) {
  if (target.kind == SetTarget::Kind::Node) {
    // The record is read once: the rewrite and the cache entry use it.
    auto current = store::node::read_node_state(store_of(txn), txn.txn(), target.id);
    // Two levels of failure: the outer one is a store error, the inner one a node that does not
    // exist.
    if (!current) return std::unexpected(current.error().text());
    if (!*current) return std::unexpected("node not found: " + std::to_string(target.id));
    // A copy, because the state as it was read is still passed to replace_node_properties next to
    // the new map.
    JsonValue map = (*current)->props;
    if (map.is_map()) change(map.as_map());
    if (auto w = txn.replace_node_properties(target.id, **current, map); !w)
      return std::unexpected(w.error().into_message());
    // Reached only after the write succeeded, so a failed write leaves the cache entry as it was.
    // The label ids serve only a node that has no entry yet.
    refresh_written_node(txn, target.id, (*current)->record.labels, std::move(map));
    return {};
  }
  auto props = store::node::element_properties(store_of(txn), txn.txn(), false, target.id);
  if (!props) return std::unexpected(props.error().text());
  if (!*props) return std::unexpected("edge not found: " + std::to_string(target.id));
  // The edge's old properties are not needed again, so the map is moved out here, unlike in the
  // node branch.
  JsonValue map = std::move(**props);
  if (map.is_map()) change(map.as_map());
  if (auto w = txn.set_edge_properties(target.id, map); !w) return std::unexpected(w.error().into_message());
  refresh_written_edge(txn, target.id, std::move(map));
  return {};
}

}  // namespace

JsonValue stored_node_properties(graph::WriteTxn& txn, std::uint64_t id) {
  auto props = store::node::element_properties(store_of(txn), txn.txn(), true, id);
  // A store error and a missing node both become a null value; callers cannot tell them apart.
  if (!props || !*props) return JsonValue();
  return std::move(**props);
}

void refresh_written_node(graph::WriteTxn& txn, std::uint64_t id, std::span<const store::LabelId> label_ids,
                          JsonValue props) {
  std::vector<std::string> labels;
  // Only the properties are replaced. Labels already in the cache are kept, since the ids handed
  // in come from the stored record; without an entry the ids are turned into names.
  if (auto cached = eval::pending_node(id)) labels = std::move(cached->labels);
  else labels = label_names(txn, label_ids);
  eval::set_pending_node(id, std::move(labels), std::move(props));
}

void refresh_written_edge(graph::WriteTxn& txn, std::uint64_t id, JsonValue props) {
  // A cached edge keeps its endpoints and type, so only the properties change and the store is not
  // read. Otherwise the record is loaded to build a full entry.
  if (auto cached = eval::pending_edge(id)) {
    eval::set_pending_edge(id, cached->start, cached->end, std::move(cached->type_name), std::move(props));
    return;
  }
  const auto& s = store_of(txn);
  auto record = store::node::load_edge(s.edges, txn.txn(), id);
  // Without a record there are no endpoints to cache, so the cache is left alone and no error is
  // reported.
  if (!record || !*record) return;
  auto name = store::catalog::name_for_id(s.meta, txn.txn(), "type:", (*record)->edge_type);
  std::string type = name && *name ? std::move(**name) : std::string();
  eval::set_pending_edge(id, (*record)->src, (*record)->dst, std::move(type), std::move(props));
}

// Turns a variable into the entity to write. Node and edge values are taken directly, and JSON
// values that carry a node or edge tag count as that entity too. Null gives a default target
// instead of an error; unbound names, relationship lists and other scalars are errors. The null
// test must come before the final error, which would otherwise reject null.
WriteResult<SetTarget> resolve_set_target(const Bindings& bindings, std::string_view variable) {
  auto it = bindings.find(variable);
  if (it == bindings.end()) return std::unexpected("unbound variable: " + std::string(variable));
  const eval::Value& v = it->second;
  if (v.is_node()) return SetTarget{SetTarget::Kind::Node, v.node_id()};
  if (v.is_edge()) return SetTarget{SetTarget::Kind::Relationship, v.edge_id()};
  if (v.is_edge_list()) {
    return std::unexpected("SET/REMOVE on a list of relationships '" + std::string(variable) +
                           "' is not supported");
  }
  if (v.json().is_null()) return SetTarget{};
  if (auto id = value::tagged_entity_id(v.json(), value::kNodeTag))
    return SetTarget{SetTarget::Kind::Node, *id};
  if (auto id = value::tagged_entity_id(v.json(), value::kEdgeTag))
    return SetTarget{SetTarget::Kind::Relationship, *id};
  return std::unexpected("SET on scalar variable '" + std::string(variable) + "' is not supported");
}

// Applies the items in order, each one written to the store and the cache before the next is
// evaluated. That is how SET n.a = 1, n.b = n.a + 1 gives b the value 2 although `bindings` itself
// never changes. An error stops at the failing item and leaves the earlier ones written in the
// transaction.
WriteResult<void> execute_set(const WriteContext& ctx, const Bindings& bindings,
                              std::span<const syntax::SetItem> items) {
  for (const syntax::SetItem& item : items) {
    if (const auto* p = std::get_if<syntax::SetItem::Property>(&item.item)) {
      // The value is computed before the target is looked up, so a failing expression is reported
      // even when the variable is null and the item would be skipped.
      auto value = eval::eval_in_bindings(ctx.reader, bindings, p->expr, ctx.params);
      if (!value) return std::unexpected(std::move(value.error()));
      auto target = resolve_set_target(bindings, p->variable);
      if (!target) return std::unexpected(std::move(target.error()));
      if (target->kind == SetTarget::Kind::Skip) continue;
      auto r = rewrite_properties(ctx.txn, *target, [&](eval::JsonMap& map) {
        // Assigning null removes the property instead of storing a null. The value may be moved
        // because the callback runs at most once per item.
        if (value->is_null()) map.erase(p->property);
        else map.insert_or_assign(p->property, std::move(*value));
      });
      if (!r) return r;
      continue;
    }
    const auto& l = std::get<syntax::SetItem::Labels>(item.item);
    auto target = resolve_set_target(bindings, l.variable);
    if (!target) return std::unexpected(std::move(target.error()));
    // Labels exist only on nodes, so a relationship or a null target is passed over without an
    // error.
    if (target->kind != SetTarget::Kind::Node) continue;
    if (auto r = ctx.txn.add_labels(target->id, l.labels); !r)
      return std::unexpected(r.error().into_message());
    // The cache is brought up to date after the store accepted the labels; an entry that was not
    // cached is therefore read from the store after the write.
    eval::NodeSnapshot entry = current_node_entry(ctx.txn, target->id);
    store::node::append_new_labels(entry.labels, l.labels);
    eval::set_pending_node(target->id, std::move(entry));
  }
  return {};
}

WriteResult<void> execute_remove(const WriteContext& ctx, const syntax::RemoveItem& item,
                                 const Bindings& bindings) {
  const std::string& variable =
      std::visit([](const auto& i) -> const std::string& { return i.variable; }, item.item);
  auto it = bindings.find(variable);
  // REMOVE is more lenient than SET: an unbound variable, or a value that is not of a fitting
  // kind, does nothing and reports success.
  if (it == bindings.end()) return {};
  const eval::Value& v = it->second;
  if (const auto* l = std::get_if<syntax::RemoveItem::Label>(&item.item)) {
    if (!v.is_node()) return {};
    if (auto r = ctx.txn.remove_label(v.node_id(), l->label); !r)
      return std::unexpected(r.error().into_message());
    eval::NodeSnapshot entry = current_node_entry(ctx.txn, v.node_id());
    std::erase(entry.labels, l->label);
    eval::set_pending_node(v.node_id(), std::move(entry));
    return {};
  }
  const auto& p = std::get<syntax::RemoveItem::Property>(item.item);
  SetTarget target;
  if (v.is_node()) target = {SetTarget::Kind::Node, v.node_id()};
  else if (v.is_edge()) target = {SetTarget::Kind::Relationship, v.edge_id()};
  else return {};
  // Erasing a property the map does not hold is harmless, but the map is still written back.
  return rewrite_properties(ctx.txn, target, [&](eval::JsonMap& map) { map.erase(p.property); });
}

}  // namespace kavrodb::exec::write
