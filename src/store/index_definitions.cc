#include "store/index_definitions.h"

#include <absl/container/flat_hash_set.h>

#include "store/catalog.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::store::index {
namespace {

using value::JsonValue;

struct Target {
  bool nodes;
  std::string_view scope_name;
  std::uint32_t scope;
  PropKeyId prop;
  std::string marker;
};

std::string marker_key(bool nodes, std::uint32_t scope, PropKeyId prop) {
  return std::string(nodes ? "idx_meta:node:l:" : "idx_meta:edge:t:") + std::to_string(scope) + ":p:" +
         std::to_string(prop);
}

// The element's property map; NotFound for a listed element without record.
std::expected<JsonValue, GraphError> load_props(const GraphStore& s, const LmdbTxn& txn, bool nodes, std::uint64_t id) {
  auto raw = (nodes ? s.nodes : s.edges).get_by_id(txn, id);
  if (!raw) return std::unexpected(raw.error());
  if (!*raw) return std::unexpected(nodes ? GraphError::node_not_found(id) : GraphError::edge_not_found(id));
  std::string blob;
  if (nodes) {
    auto r = NodeRecord::decode(**raw);
    if (!r) return std::unexpected(r.error());
    blob = std::move(r->props);
  } else {
    auto r = EdgeRecord::decode(**raw);
    if (!r) return std::unexpected(r.error());
    blob = std::move(r->props);
  }
  return props::decode(blob);
}

std::expected<void, GraphError> create_index(const GraphStore& s, LmdbWriteTxn& txn, bool nodes,
                                             std::string_view scope_name, std::string_view property,
                                             std::uint8_t kind) {
  auto scope = nodes ? catalog::label_id_or_create(s.meta, txn, scope_name)
                     : catalog::type_id_or_create(s.meta, txn, scope_name);
  if (!scope) return std::unexpected(scope.error());
  auto prop = catalog::prop_key_id_or_create(s.meta, txn, property);
  if (!prop) return std::unexpected(prop.error());
  const std::string key = marker_key(nodes, *scope, *prop);
  auto marker = s.meta.get(txn, key);
  if (!marker) return std::unexpected(marker.error());
  if (*marker && !(*marker)->empty() && static_cast<std::uint8_t>((**marker)[0]) == kind) return {};

  auto ids = nodes ? nodes_with_label(s, txn, scope_name) : edges_with_type(s, txn, scope_name);
  if (!ids) return std::unexpected(ids.error());
  absl::flat_hash_set<std::string> probes;
  for (std::uint64_t id : *ids) {
    auto p = load_props(s, txn, nodes, id);
    if (!p) return std::unexpected(p.error());
    const JsonValue* v = p->is_map() ? p->as_map().find(property) : nullptr;
    if (kind == 2 && (!v || v->is_null()))
      return std::unexpected(GraphError::required_violation(std::string(scope_name), std::string(property)));
    if (kind == 1 && v && !v->is_null()) {
      auto enc = encode_value(*v);
      std::string probe = enc ? std::move(*enc) : "\xff" + props::compact_json(*v);
      if (!probes.insert(std::move(probe)).second)
        return std::unexpected(GraphError::unique_violation(std::string(scope_name), std::string(property),
                                                            props::compact_json(*v)));
    }
  }
  if (auto m = s.meta.put(txn, key, std::string(1, char(kind))); !m) return m;
  const DbHandle& db = nodes ? s.node_prop_idx : s.edge_prop_idx;
  for (std::uint64_t id : *ids) {
    auto p = load_props(s, txn, nodes, id);
    if (!p) return std::unexpected(p.error());
    const JsonValue* v = p->is_map() ? p->as_map().find(property) : nullptr;
    if (!v) continue;
    auto enc = encode_value(*v);
    if (!enc) continue;
    if (auto r = db.put_key(txn, graph::scoped_entity_key(*scope, *prop, *enc, id)); !r) return r;
  }
  return {};
}

std::expected<void, GraphError> drop_index(const GraphStore& s, LmdbWriteTxn& txn, bool nodes,
                                           std::string_view scope_name, std::string_view property, std::uint8_t kind) {
  auto scope = nodes ? catalog::label_id_or_create(s.meta, txn, scope_name)
                     : catalog::type_id_or_create(s.meta, txn, scope_name);
  if (!scope) return std::unexpected(scope.error());
  auto prop = catalog::prop_key_id_or_create(s.meta, txn, property);
  if (!prop) return std::unexpected(prop.error());
  const std::string key = marker_key(nodes, *scope, *prop);
  auto marker = s.meta.get(txn, key);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker || (*marker)->empty() || static_cast<std::uint8_t>((**marker)[0]) != kind) return {};
  if (auto d = s.meta.del(txn, key); !d) return std::unexpected(d.error());

  const DbHandle& db = nodes ? s.node_prop_idx : s.edge_prop_idx;
  const std::string prefix = graph::scoped_key(*scope, *prop, {});
  std::vector<std::string> doomed;
  {
    auto cur = db.cursor(txn);
    if (!cur) return std::unexpected(cur.error());
    auto ok = cur->seek(prefix);
    for (;; ok = cur->next()) {
      if (!ok) return std::unexpected(ok.error());
      if (!*ok || !cur->key().starts_with(prefix)) break;
      const std::string_view k = cur->key();
      // Nodes keep every entry but the null ones the backfill wrote.
      if (!nodes || (k.size() == 17 && k[8] == '\0')) doomed.emplace_back(k);
    }
  }
  for (const std::string& k : doomed)
    if (auto d = db.del(txn, k); !d) return std::unexpected(d.error());
  return {};
}

}  // namespace

std::expected<void, GraphError> create_node_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view label,
                                                  std::string_view property, std::uint8_t kind) {
  return create_index(s, txn, true, label, property, kind);
}
std::expected<void, GraphError> create_edge_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view type,
                                                  std::string_view property, std::uint8_t kind) {
  return create_index(s, txn, false, type, property, kind);
}
std::expected<void, GraphError> drop_node_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view label,
                                                std::string_view property, std::uint8_t kind) {
  return drop_index(s, txn, true, label, property, kind);
}
std::expected<void, GraphError> drop_edge_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view type,
                                                std::string_view property, std::uint8_t kind) {
  return drop_index(s, txn, false, type, property, kind);
}

}  // namespace kavrodb::store::index
