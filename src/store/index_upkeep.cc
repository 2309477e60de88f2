/*
 * Turns the properties of nodes and edges into index keys, checks required and unique constraints
 * on the way, and puts or deletes the entries. Declared indexes are read from marker keys and
 * matched to property names through the catalog; values are then encoded and joined with scope,
 * property and entity ids. All keys of a label or type are computed, and its constraints checked,
 * before the first one is put. Node keys come from one routine that serves both writing and
 * removal, while edges go through their declared indexes alone. Schema reads and property key ids
 * can be cached for one write transaction.
 */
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

// Reads the markers whose keys start with `prefix`; what follows the prefix is the property key id
// and the value tells the kind. Order is by key bytes, not by number, so property 10 comes before
// property 2.
std::expected<std::vector<index::DeclaredIndex>, GraphError> declared(const GraphStore& s, const LmdbTxn& txn,
                                                                      std::string prefix) {
  std::vector<index::DeclaredIndex> out;
  using Step = std::expected<bool, GraphError>;
  auto r = s.meta.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view v) -> Step {
    auto id = index::parse_marker_id(k.substr(prefix.size()));
    if (!id) return std::unexpected(GraphError::corrupt("prop key id in meta must be integer"));
    out.push_back({*id, index::kind_of_marker(v)});
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The result points into `props`, so it must not outlive it. A value that is not a map is treated
// as having no properties.
const JsonValue* lookup(const JsonValue& props, std::string_view name) {
  return props.is_map() ? props.as_map().find(name) : nullptr;
}

// Whether another entity than `self` holds encoding `enc` in `db` under the
// (scope, prop) prefix.
std::expected<bool, GraphError> indexed_conflict(const DbHandle& db, const LmdbTxn& txn, std::uint32_t scope,
                                                 PropKeyId prop, std::string_view enc, std::uint64_t self) {
  // The prefix also matches longer encodings that merely begin with `enc`, so the scan may meet
  // keys of other values.
  const std::string prefix = graph::scoped_key(scope, prop, enc);
  bool conflict = false;
  auto r = db.scan_keys(txn, prefix, [&](std::string_view k) {
    // A key for exactly this value is `enc` plus 16 bytes: 8 for scope and property, 8 for the
    // big-endian entity id at the end. With a 5-byte encoding it has 21 bytes and the id starts at
    // offset 13; a longer key belongs to another value. `conflict` is assigned anew for each key,
    // so the scan has to stop at the first hit or a later key would overwrite it.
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
  // Reads the properties of the elements one by one until a match, so the cost grows with the size
  // of the label or type.
  auto ids = nodes ? index::nodes_with_label(s, txn, scope_name) : index::edges_with_type(s, txn, scope_name);
  if (!ids) return std::unexpected(ids.error());
  for (std::uint64_t id : *ids) {
    // The element being checked may already be listed under the label or type; without this it
    // would conflict with itself.
    if (id == self) continue;
    auto p = node::element_properties(s, txn, nodes, id);
    if (!p) return std::unexpected(p.error());
    if (!*p) continue;
    const JsonValue* other = lookup(**p, prop);
    if (other && *other == v) return true;
  }
  return false;
}

// Lets declared_keys serve both nodes and edges: `nodes` picks the element scan, `db` the index to
// probe, and `entity` is the id left out of conflicts. `db` and `name` are borrowed and must
// outlive the call that uses them.
struct Scope {
  bool nodes;
  const DbHandle* db;
  std::uint32_t id;
  std::string_view name;
  std::uint64_t entity;
};

// The declared indexes whose property keys have names, in their order.
std::expected<std::vector<index::NamedIndex>, GraphError> named(
    const GraphStore& s, const LmdbTxn& txn, const std::vector<index::DeclaredIndex>& decl) {
  std::vector<index::NamedIndex> out;
  for (const auto& d : decl) {
    auto name = catalog::prop_key_name(s.meta, txn, d.prop);
    if (!name) return std::unexpected(name.error());
    if (*name) out.push_back({d.prop, d.kind, std::move(**name)});
  }
  return out;
}

// Runs the declared indexes of a scope over `props` being written: required
// and unique checks, index by index, and one key per present indexable value.
std::expected<void, GraphError> declared_keys(const GraphStore& s, const LmdbTxn& txn, const Scope& sc,
                                              std::span<const index::NamedIndex> decl, const JsonValue& props,
                                              std::vector<std::string>& keys) {
  for (const auto& d : decl) {
    const JsonValue* v = lookup(props, d.name);
    // An explicit null counts as missing here, and in the next test it also escapes the unique
    // check and gets no key.
    if (d.kind == index::IndexKind::Required && (!v || v->is_null()))
      return std::unexpected(GraphError::required_violation(std::string(sc.name), d.name));
    if (!v || v->is_null()) continue;
    auto enc = index::encode_value(*v);
    if (d.kind == index::IndexKind::Unique) {
      // An encoded value is checked by a short index probe. One without an encoding has no index
      // entry to find, so the stored elements themselves are compared.
      auto conflict = enc ? indexed_conflict(*sc.db, txn, sc.id, d.prop, *enc, sc.entity)
                          : scanned_conflict(s, txn, sc.nodes, sc.name, d.name, *v, sc.entity);
      if (!conflict) return std::unexpected(conflict.error());
      if (*conflict)
        return std::unexpected(GraphError::unique_violation(std::string(sc.name), d.name,
                                                            value::to_json(*v, value::JsonFloats::Compact)));
    }
    // Keys are collected for the caller instead of being put here, so a violation found at a later
    // index leaves no entries from this loop. A value without an encoding can pass the unique
    // check and still give no key.
    if (enc) keys.push_back(graph::scoped_entity_key(sc.id, d.prop, *enc, sc.entity));
  }
  return {};
}

// The keys of the properties no declared index covers: one per non-null
// indexable value; with `name_new` names get key ids when they have none,
// without it such names give no key (nothing can be stored under them).
std::expected<void, GraphError> other_keys(const GraphStore& s, LmdbWriteTxn& txn, LabelId label, NodeId node,
                                           const JsonValue& props, std::span<const index::NamedIndex> decl,
                                           bool name_new, const JsonValue* unchanged_from,
                                           index::PropKeyIds& ids, std::vector<std::string>& keys) {
  if (!props.is_map()) return {};
  for (const auto& [name, v] : props.as_map()) {
    if (v.is_null()) continue;
    // When {a:1, b:2} is replaced by {a:1, b:3} and neither is declared, the removal call compares
    // with the new map and yields just the key of b=2, the writing call compares with the old map
    // and yields just that of b=3; the entry of a=1 stays untouched.
    if (const JsonValue* before = unchanged_from ? lookup(*unchanged_from, name) : nullptr;
        before && *before == v)
      continue;
    // Declared properties were handled by the caller; taking them again would produce their keys
    // twice.
    if (std::any_of(decl.begin(), decl.end(), [&](const index::NamedIndex& d) { return d.name == name; }))
      continue;
    // Encoding comes before the id lookup so that a property whose value cannot be indexed does
    // not get a key id created here.
    auto enc = index::encode_value(v);
    if (!enc) continue;
    auto pid = ids.get(s, txn, name, name_new);
    if (!pid) return std::unexpected(pid.error());
    if (*pid) keys.push_back(graph::scoped_entity_key(label, **pid, *enc, node));
  }
  return {};
}

}  // namespace

// Accepts "7", "+7" and "007", all as 7. Refuses the empty string, "+", "++7", "-7", "7x" and
// 4294967296, which does not fit 32 bits.
std::optional<std::uint32_t> index::parse_marker_id(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use without reporting an error, so trailing
  // text shows up only through the end pointer.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::expected<std::vector<index::DeclaredIndex>, GraphError> index::node_indexes_of_label(const GraphStore& s,
                                                                                         const LmdbTxn& txn,
                                                                                         LabelId label) {
  // The closing ":p:" ends the label id, so a scan for label 1 does not pick up the markers of
  // label 12.
  return declared(s, txn, "idx_meta:node:l:" + std::to_string(label) + ":p:");
}

std::expected<std::vector<index::DeclaredIndex>, GraphError> index::edge_indexes_of_type(const GraphStore& s,
                                                                                        const LmdbTxn& txn,
                                                                                        RelTypeId type) {
  return declared(s, txn, "idx_meta:edge:t:" + std::to_string(type) + ":p:");
}

std::expected<std::optional<PropKeyId>, GraphError> index::PropKeyIds::get(const GraphStore& s,
                                                                           LmdbWriteTxn& txn,
                                                                           std::string_view name,
                                                                           bool create) {
  if (auto it = ids_.find(absl::string_view(name.data(), name.size())); it != ids_.end()) return it->second;
  std::expected<std::optional<PropKeyId>, GraphError> id;
  if (create) {
    auto made = catalog::prop_key_id_or_create(s.meta, txn, name);
    if (!made) return std::unexpected(made.error());
    id = *made;
  } else {
    id = catalog::prop_key_id(s.meta, txn, name);
    if (!id) return id;
  }
  // A missing id is not remembered: a later call with `create` for the same name must still reach
  // the catalog and make one.
  if (*id) ids_.emplace(std::string(name), **id);
  return id;
}

std::expected<std::vector<index::NamedIndex>, GraphError> index::named_node_indexes(const GraphStore& s,
                                                                                     const LmdbTxn& txn,
                                                                                     LabelId label) {
  auto decl = node_indexes_of_label(s, txn, label);
  if (!decl) return std::unexpected(decl.error());
  return named(s, txn, *decl);
}

std::expected<index::LabelIndexes, GraphError> index::label_indexes(const GraphStore& s, const LmdbTxn& txn,
                                                                    LabelId label) {
  auto names = named_node_indexes(s, txn, label);
  if (!names) return std::unexpected(names.error());
  auto texts = fts_mod::indexed_properties(s, txn, label);
  if (!texts) return std::unexpected(texts.error());
  return LabelIndexes{std::move(*names), !texts->empty()};
}

// The pointer refers to the entry held in the cache and lives no longer than it. A failed read
// stores nothing, so the next call tries again.
std::expected<const index::UpkeepCache::Label*, GraphError> index::UpkeepCache::label(const GraphStore& s,
                                                                                      const LmdbTxn& txn,
                                                                                      LabelId id) {
  if (auto it = labels_.find(id); it != labels_.end()) return &it->second;
  auto name = catalog::label_name(s, txn, id);
  if (!name) return std::unexpected(name.error());
  auto indexes = label_indexes(s, txn, id);
  if (!indexes) return std::unexpected(indexes.error());
  // Must be built before `name` is moved into the entry below. A label with id 7 and no name gets
  // "7".
  std::string upkeep_name = *name ? **name : std::to_string(id);
  return &labels_.emplace(id, Label{std::move(*name), std::move(upkeep_name), std::move(*indexes)})
              .first->second;
}

std::expected<std::vector<std::string>, GraphError> index::node_index_keys(
    const GraphStore& s, LmdbWriteTxn& txn, const LabelIndexes& label_indexes, LabelId label,
    std::string_view label_name, NodeId node, const JsonValue& props, bool fresh, PropKeyIds& prop_keys,
    const JsonValue* unchanged_from) {
  std::vector<std::string> keys;
  const auto& decl = label_indexes.declared;
  // The constraint checks run before other_keys, so a violation returns before key ids are created
  // for the undeclared properties.
  if (fresh) {
    const Scope sc{true, &s.node_prop_idx, label, label_name, node};
    if (auto r = declared_keys(s, txn, sc, decl, props, keys); !r) return std::unexpected(r.error());
  } else {
    // No constraints are checked on removal and nulls are not skipped, so the list can hold a key
    // that a fresh call would not have made.
    for (const auto& d : decl) {
      const JsonValue* v = lookup(props, d.name);
      if (!v) continue;
      if (auto enc = encode_value(*v)) keys.push_back(graph::scoped_entity_key(label, d.prop, *enc, node));
    }
  }
  // `fresh` is passed on as `name_new`: writing may create key ids, while removal leaves out names
  // that have none.
  if (auto r = other_keys(s, txn, label, node, props, decl, fresh, unchanged_from, prop_keys, keys); !r)
    return std::unexpected(r.error());
  return keys;
}

std::expected<void, GraphError> node::index_node_properties(const GraphStore& s, LmdbWriteTxn& txn,
                                                            LabelId label, std::string_view label_name,
                                                            NodeId id, const JsonValue& props) {
  auto names = index::named_node_indexes(s, txn, label);
  if (!names) return std::unexpected(names.error());
  index::PropKeyIds ids;
  // `text` keeps its default of false, which does no harm because node_index_keys reads just the
  // declared indexes.
  auto keys = index::node_index_keys(s, txn, index::LabelIndexes{std::move(*names)}, label, label_name, id,
                                     props, true, ids);
  if (!keys) return std::unexpected(keys.error());
  // If a put fails, the earlier ones stay in the transaction, as do any key ids just created;
  // undoing them is up to the caller.
  for (const std::string& key : *keys)
    if (auto p = s.node_prop_idx.put_key(txn, key); !p) return p;
  return fts_mod::index_node_text(s, txn, label, id, props);
}

std::expected<void, GraphError> index::index_edge_properties(const GraphStore& s, LmdbWriteTxn& txn,
                                                             EdgeId edge, RelTypeId type,
                                                             std::string_view type_name,
                                                             std::string_view blob) {
  auto decl = edge_indexes_of_type(s, txn, type);
  if (!decl) return std::unexpected(decl.error());
  if (decl->empty()) return {};
  auto props = props::decode(blob);
  if (!props) return std::unexpected(props.error());
  auto names = named(s, txn, *decl);
  if (!names) return std::unexpected(names.error());
  // The `false` sends unique checks to the edge index and, for values without an encoding, to the
  // edges of this type.
  const Scope sc{false, &s.edge_prop_idx, type, type_name, edge};
  std::vector<std::string> keys;
  if (auto r = declared_keys(s, txn, sc, *names, *props, keys); !r) return r;
  for (const std::string& key : keys)
    if (auto p = s.edge_prop_idx.put_key(txn, key); !p) return p;
  return {};
}

// Rebuilds each key from the stored properties, so `record` must hold the values that were
// indexed; with newer values the keys would differ and the old entries would remain.
std::expected<void, GraphError> index::unindex_edge_properties(const GraphStore& s, LmdbWriteTxn& txn,
                                                               EdgeId edge, const EdgeRecord& record) {
  auto decl = edge_indexes_of_type(s, txn, record.edge_type);
  if (!decl) return std::unexpected(decl.error());
  if (decl->empty()) return {};
  auto props = props::decode(record.props);
  if (!props) return std::unexpected(props.error());
  for (const auto& d : *decl) {
    auto name = catalog::prop_key_name(s.meta, txn, d.prop);
    if (!name) return std::unexpected(name.error());
    // Unnamed property keys are passed over when writing too, so there is no entry to remove for
    // them.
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
