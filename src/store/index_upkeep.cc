#include "store/index_upkeep.h"

#include <algorithm>
#include <charconv>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_upkeep.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"
#include "value/json_write.h"

namespace kavrodb::store {
namespace {

using value::JsonValue;

std::expected<std::vector<index::DeclaredIndex>, GraphError> declared(const GraphStore& s, const LmdbTxn& txn,
                                                                      std::string prefix) {
  std::vector<index::DeclaredIndex> out;
  using Step = std::expected<bool, GraphError>;
  auto r = s.meta.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view v) -> Step {
    auto id = index::parse_marker_id(k.substr(prefix.size()));
    if (!id) return std::unexpected(GraphError::corrupt("prop key id in meta must be integer"));
    const std::uint8_t b = v.empty() ? 0 : static_cast<std::uint8_t>(v[0]);
    out.push_back({*id, b == 1 ? index::IndexKind::Unique : b == 2 ? index::IndexKind::Required
                                                                    : index::IndexKind::Plain});
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

const JsonValue* lookup(const JsonValue& props, std::string_view name) {
  return props.is_map() ? props.as_map().find(name) : nullptr;
}

// Whether another entity than `self` holds encoding `enc` in `db` under the
// (scope, prop) prefix.
std::expected<bool, GraphError> indexed_conflict(const DbHandle& db, const LmdbTxn& txn, std::uint32_t scope,
                                                 PropKeyId prop, std::string_view enc, std::uint64_t self) {
  const std::string prefix = graph::scoped_key(scope, prop, enc);
  bool conflict = false;
  auto r = db.scan_keys(txn, prefix, [&](std::string_view k) {
    conflict = k.size() == enc.size() + 16 && read_be64(k.data() + k.size() - 8) != self;
    return !conflict;
  });
  if (!r) return std::unexpected(r.error());
  return conflict;
}

// Unique check of a value with no index encoding: compare with every other
// element of the label / type.
std::expected<bool, GraphError> scanned_conflict(const GraphStore& s, const LmdbTxn& txn, bool nodes,
                                                 std::string_view scope_name, std::string_view prop,
                                                 const JsonValue& v, std::uint64_t self) {
  auto ids = nodes ? index::nodes_with_label(s, txn, scope_name) : index::edges_with_type(s, txn, scope_name);
  if (!ids) return std::unexpected(ids.error());
  for (std::uint64_t id : *ids) {
    if (id == self) continue;
    auto p = node::element_properties(s, txn, nodes, id);
    if (!p) return std::unexpected(p.error());
    if (!*p) continue;
    const JsonValue* other = lookup(**p, prop);
    if (other && *other == v) return true;
  }
  return false;
}

struct Scope {
  bool nodes;
  const DbHandle* db;
  std::uint32_t id;
  std::string_view name;
  std::uint64_t entity;
};

// Runs the declared indexes of a scope over `props`: required and unique
// checks, then one entry per present indexable value. Records covered names.
std::expected<void, GraphError> apply_declared(const GraphStore& s, LmdbWriteTxn& txn, const Scope& sc,
                                               const std::vector<index::DeclaredIndex>& decl, const JsonValue& props,
                                               std::vector<std::string>* covered) {
  for (const auto& d : decl) {
    auto name = catalog::prop_key_name(s.meta, txn, d.prop);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    if (covered) covered->push_back(**name);
    const JsonValue* v = lookup(props, **name);
    if (d.kind == index::IndexKind::Required && (!v || v->is_null()))
      return std::unexpected(GraphError::required_violation(std::string(sc.name), **name));
    if (!v || v->is_null()) continue;
    auto enc = index::encode_value(*v);
    if (d.kind == index::IndexKind::Unique) {
      auto conflict = enc ? indexed_conflict(*sc.db, txn, sc.id, d.prop, *enc, sc.entity)
                          : scanned_conflict(s, txn, sc.nodes, sc.name, **name, *v, sc.entity);
      if (!conflict) return std::unexpected(conflict.error());
      if (*conflict)
        return std::unexpected(GraphError::unique_violation(std::string(sc.name), **name, value::to_json(*v, value::JsonFloats::Compact)));
    }
    if (enc) {
      if (auto p = sc.db->put_key(txn, graph::scoped_entity_key(sc.id, d.prop, *enc, sc.entity)); !p) return p;
    }
  }
  return {};
}

}  // namespace

std::optional<std::uint32_t> index::parse_marker_id(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<std::vector<index::DeclaredIndex>, GraphError> index::node_indexes_of_label(const GraphStore& s,
                                                                                         const LmdbTxn& txn,
                                                                                         LabelId label) {
  return declared(s, txn, "idx_meta:node:l:" + std::to_string(label) + ":p:");
}

std::expected<std::vector<index::DeclaredIndex>, GraphError> index::edge_indexes_of_type(const GraphStore& s,
                                                                                        const LmdbTxn& txn,
                                                                                        RelTypeId type) {
  return declared(s, txn, "idx_meta:edge:t:" + std::to_string(type) + ":p:");
}

std::expected<std::vector<std::string>, GraphError> index::undeclared_index_keys(
    const GraphStore& s, LmdbWriteTxn& txn, LabelId label, NodeId node, const JsonValue& props,
    std::span<const std::string> covered, bool name_new) {
  std::vector<std::string> keys;
  if (!props.is_map()) return keys;
  for (const auto& [name, v] : props.as_map()) {
    if (v.is_null() || std::find(covered.begin(), covered.end(), name) != covered.end()) continue;
    auto enc = index::encode_value(v);
    if (!enc) continue;
    std::optional<PropKeyId> pid;
    if (name_new) {
      auto made = catalog::prop_key_id_or_create(s.meta, txn, name);
      if (!made) return std::unexpected(made.error());
      pid = *made;
    } else {
      auto found = catalog::prop_key_id(s.meta, txn, name);
      if (!found) return std::unexpected(found.error());
      pid = *found;
    }
    if (pid) keys.push_back(graph::scoped_entity_key(label, *pid, *enc, node));
  }
  return keys;
}

std::expected<void, GraphError> node::index_node_properties(const GraphStore& s, LmdbWriteTxn& txn, LabelId label,
                                                            std::string_view label_name, NodeId id,
                                                            const JsonValue& props) {
  auto decl = index::node_indexes_of_label(s, txn, label);
  if (!decl) return std::unexpected(decl.error());
  std::vector<std::string> covered;
  const Scope sc{true, &s.node_prop_idx, label, label_name, id};
  if (auto r = apply_declared(s, txn, sc, *decl, props, &covered); !r) return r;
  auto keys = index::undeclared_index_keys(s, txn, label, id, props, covered, true);
  if (!keys) return std::unexpected(keys.error());
  for (const std::string& key : *keys)
    if (auto p = s.node_prop_idx.put_key(txn, key); !p) return p;
  return fts_mod::index_node_text(s, txn, label, id, props);
}

std::expected<void, GraphError> index::index_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                             RelTypeId type, std::string_view type_name,
                                                             std::string_view blob) {
  auto decl = edge_indexes_of_type(s, txn, type);
  if (!decl) return std::unexpected(decl.error());
  if (decl->empty()) return {};
  auto props = props::decode(blob);
  if (!props) return std::unexpected(props.error());
  const Scope sc{false, &s.edge_prop_idx, type, type_name, edge};
  return apply_declared(s, txn, sc, *decl, *props, nullptr);
}

std::expected<void, GraphError> index::unindex_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId edge,
                                                               const EdgeRecord& record) {
  auto decl = edge_indexes_of_type(s, txn, record.edge_type);
  if (!decl) return std::unexpected(decl.error());
  if (decl->empty()) return {};
  auto props = props::decode(record.props);
  if (!props) return std::unexpected(props.error());
  for (const auto& d : *decl) {
    auto name = catalog::prop_key_name(s.meta, txn, d.prop);
    if (!name) return std::unexpected(name.error());
    if (!*name) continue;
    const JsonValue* v = lookup(*props, **name);
    if (!v) continue;
    auto enc = encode_value(*v);
    if (!enc) continue;
    if (auto r = s.edge_prop_idx.del(txn, graph::scoped_edge_key(record.edge_type, d.prop, *enc, edge)); !r)
      return std::unexpected(r.error());
  }
  return {};
}

}  // namespace kavrodb::store
