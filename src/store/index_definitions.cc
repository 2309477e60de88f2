/*
 * Declares and drops property indexes and constraints for nodes and edges through one shared path,
 * with a flag choosing labels or relationship types. Creating resolves the ids and looks at the
 * marker, then checks the elements and collects their encoded values, and only then writes marker
 * and entries. Dropping removes the marker first and the entries after it. Both may have added
 * catalog names to the transaction before they fail or find nothing to do.
 */
#include "store/index_definitions.h"

#include "store/catalog.h"
#include "store/index_key.h"
#include "store/node.h"
#include "store/props.h"
#include "value/hash_table.h"
#include "value/json_write.h"
#include "value/statement_limits.h"

namespace kavrodb::store::index {
namespace {

using value::JsonValue;

// `scope_name` only borrows the caller's text, so a Target must not outlive the call it was made
// for. `scope` is a label id when `nodes` is set, else a relationship type id.
struct Target {
  bool nodes;
  std::string_view scope_name;
  std::uint32_t scope;
  PropKeyId prop;
  std::string marker;
};

// Label 3 and property 7 give "idx_meta:node:l:3:p:7". The ids are decimal text here, unlike the
// big-endian ids in entry keys, and the listing code splits the key at ":p:", so both sides must
// change together.
std::string marker_key(bool nodes, std::uint32_t scope, PropKeyId prop) {
  return std::string(nodes ? "idx_meta:node:l:" : "idx_meta:edge:t:") + std::to_string(scope) + ":p:" +
         std::to_string(prop);
}

// The ids and marker key of (scope, property), naming them when new.
std::expected<Target, GraphError> target_of(const GraphStore& s, LmdbWriteTxn& txn, bool nodes,
                                            std::string_view scope_name, std::string_view property) {
  auto scope = nodes ? catalog::label_id_or_create(s.meta, txn, scope_name)
                     : catalog::type_id_or_create(s.meta, txn, scope_name);
  if (!scope) return std::unexpected(scope.error());
  auto prop = catalog::prop_key_id_or_create(s.meta, txn, property);
  if (!prop) return std::unexpected(prop.error());
  return Target{nodes, scope_name, *scope, *prop, marker_key(nodes, *scope, *prop)};
}

// The kind byte of the target's marker; none without a marker. An empty
// marker declares a plain property index.
std::expected<std::optional<std::uint8_t>, GraphError> marker_kind(const GraphStore& s, const LmdbTxn& txn,
                                                                   const Target& t) {
  auto marker = s.meta.get(txn, t.marker);
  if (!marker) return std::unexpected(marker.error());
  // An absent marker must stay distinct from byte 0, which stands for a declared plain index.
  if (!*marker) return std::optional<std::uint8_t>();
  if ((*marker)->empty()) return std::optional<std::uint8_t>(std::uint8_t{0});
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>((**marker)[0]));
}

std::string_view declaration_name(IndexKind kind) {
  switch (kind) {
    case IndexKind::Unique:
      return "unique constraint";
    case IndexKind::Required:
      return "required constraint";
    case IndexKind::Plain:
      break;
  }
  return "property index";
}

// One declaration per pair: another kind must be dropped first, or it would be
// silently replaced (and a later drop of either would do the wrong thing).
GraphError already_declared(const Target& t, std::string_view property, IndexKind held, IndexKind wanted) {
  return GraphError::invalid_argument(std::string(t.scope_name) + "." + std::string(property) +
                                      " already has a " + std::string(declaration_name(held)) +
                                      "; drop it before creating a " + std::string(declaration_name(wanted)));
}

// The element's property map; NotFound for a listed element without record.
std::expected<JsonValue, GraphError> load_props(const GraphStore& s, const LmdbTxn& txn, bool nodes,
                                                std::uint64_t id) {
  auto p = node::element_properties(s, txn, nodes, id);
  if (!p) return std::unexpected(p.error());
  if (!*p) return std::unexpected(nodes ? GraphError::node_not_found(id) : GraphError::edge_not_found(id));
  return std::move(**p);
}

std::expected<void, GraphError> create_index(const GraphStore& s, LmdbWriteTxn& txn, bool nodes,
                                             std::string_view scope_name, std::string_view property,
                                             IndexKind kind) {
  auto t = target_of(s, txn, nodes, scope_name, property);
  if (!t) return std::unexpected(t.error());
  auto current = marker_kind(s, txn, *t);
  if (!current) return std::unexpected(current.error());
  // An absent marker equals no byte and is also false in the next test, so only an undeclared pair
  // gets past both lines.
  if (*current == marker_byte(kind)) return {};
  if (*current) return std::unexpected(already_declared(*t, property, kind_of_byte(**current), kind));

  auto ids = nodes ? nodes_with_label(s, txn, scope_name) : edges_with_type(s, txn, scope_name);
  if (!ids) return std::unexpected(ids.error());
  // The check pass keeps each present value's encoding, so the backfill
  // writes the entries without reading the elements again.
  std::vector<std::pair<std::uint64_t, std::string>> entries;
  // Filled for Unique only; a failed insert means that an earlier element holds an equal value.
  value::HashSet<std::string> probes;
  for (std::uint64_t id : *ids) {
    // The pass can cover a whole label or type, so a stop request is honoured at each element.
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    auto p = load_props(s, txn, nodes, id);
    if (!p) return std::unexpected(p.error());
    const JsonValue* v = p->is_map() ? p->as_map().find(property) : nullptr;
    // A missing property and an explicit null both break a required constraint. Under the other
    // kinds a missing one gets no entry, while a null goes on and is backfilled.
    if (kind == IndexKind::Required && (!v || v->is_null()))
      return std::unexpected(GraphError::required_violation(std::string(scope_name), std::string(property)));
    if (!v) continue;
    auto enc = encode_value(*v);
    // Nulls do not clash with each other, so several elements may hold null under a unique
    // constraint.
    if (kind == IndexKind::Unique && !v->is_null()) {
      // Integer 1 and float 1.0 share an encoding and so clash. Values without an encoding, such
      // as lists or strings over 480 bytes, are compared by their JSON text; the ff in front keeps
      // that text apart from encodings, which begin with 00 to 04. The encoding is copied because
      // the entry below still needs it.
      std::string probe = enc ? *enc : "\xff" + value::to_json(*v, value::JsonFloats::Compact);
      if (!probes.insert(std::move(probe)).second)
        return std::unexpected(GraphError::unique_violation(std::string(scope_name), std::string(property),
                                                            value::to_json(*v, value::JsonFloats::Compact)));
    }
    if (enc) entries.emplace_back(id, std::move(*enc));
  }
  // Reached only when all elements have passed, so a violation or a stop request leaves no marker
  // and no entry of this call.
  txn.note_schema_change();
  if (auto m = s.meta.put(txn, t->marker, std::string(1, static_cast<char>(marker_byte(kind)))); !m) return m;
  const DbHandle& db = nodes ? s.node_prop_idx : s.edge_prop_idx;
  // Non-null node values are indexed even without a declaration, so for nodes it is the null
  // entries that this adds.
  for (const auto& [id, enc] : entries) {
    if (auto r = db.put_key(txn, graph::scoped_entity_key(t->scope, t->prop, enc, id)); !r) return r;
  }
  return {};
}

std::expected<void, GraphError> drop_index(const GraphStore& s, LmdbWriteTxn& txn, bool nodes,
                                           std::string_view scope_name, std::string_view property,
                                           IndexKind kind) {
  auto t = target_of(s, txn, nodes, scope_name, property);
  if (!t) return std::unexpected(t.error());
  auto current = marker_kind(s, txn, *t);
  if (!current) return std::unexpected(current.error());
  // Dropping an absent or different kind succeeds and touches neither marker nor entries, so
  // dropping a unique constraint cannot take away a required one.
  if (*current != marker_byte(kind)) return {};
  txn.note_schema_change();
  if (auto d = s.meta.del(txn, t->marker); !d) return std::unexpected(d.error());

  const DbHandle& db = nodes ? s.node_prop_idx : s.edge_prop_idx;
  const std::string prefix = graph::scoped_key(t->scope, t->prop, {});
  // Keys are copied and deleted after the scan, because a key view into LMDB is no longer valid
  // once the transaction writes.
  std::vector<std::string> doomed;
  // A null entry has 17 bytes: 4 of scope, 4 of property, the value byte 00 and 8 of id. The
  // length alone is not enough, as false and true also make 17-byte keys, with 01 or 02 at offset
  // 8. For edges each key under the prefix is taken.
  auto scanned = db.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view) {
    // Nodes keep every entry but the null ones the backfill wrote.
    if (!nodes || (k.size() == 17 && k[8] == '\0')) doomed.emplace_back(k);
    return true;
  });
  if (!scanned) return scanned;
  for (const std::string& k : doomed)
    if (auto d = db.del(txn, k); !d) return std::unexpected(d.error());
  return {};
}

}  // namespace

std::expected<void, GraphError> create_node_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view label, std::string_view property,
                                                  IndexKind kind) {
  return create_index(s, txn, true, label, property, kind);
}
// `false` makes the scope a relationship type throughout: in the catalog, the marker prefix and
// the database that takes the entries.
std::expected<void, GraphError> create_edge_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                  std::string_view type, std::string_view property,
                                                  IndexKind kind) {
  return create_index(s, txn, false, type, property, kind);
}
std::expected<void, GraphError> drop_node_index(const GraphStore& s, LmdbWriteTxn& txn,
                                                std::string_view label, std::string_view property,
                                                IndexKind kind) {
  return drop_index(s, txn, true, label, property, kind);
}
std::expected<void, GraphError> drop_edge_index(const GraphStore& s, LmdbWriteTxn& txn, std::string_view type,
                                                std::string_view property, IndexKind kind) {
  return drop_index(s, txn, false, type, property, kind);
}

}  // namespace kavrodb::store::index
