// Node property index lookups (in a read-only transaction of their own or in
// the caller's) and the listings of declared indexes.
#include <cmath>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/graph_store.h"
#include "store/index_key.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::store {
namespace {

using value::JsonValue;

using Ids = std::vector<NodeId>;

// Label and property key ids as stored; none when either name is unknown.
std::expected<std::optional<std::pair<LabelId, PropKeyId>>, GraphError> resolve(const GraphStore& s,
                                                                                const LmdbTxn& txn,
                                                                                std::string_view label,
                                                                                std::string_view property) {
  return catalog::label_and_prop_key_ids(s.meta, txn, label, property);
}

// Walks the node_prop_idx keys under `prefix`, calling f(key).
template <class F>
std::expected<void, GraphError> scan(const GraphStore& s, const LmdbTxn& txn, const std::string& prefix,
                                     F&& f) {
  return s.node_prop_idx.scan_keys(txn, prefix, [&](std::string_view k) {
    f(k);
    return true;
  });
}

// Ids of the label's nodes whose property satisfies `keep`, ascending.
template <class Keep>
std::expected<Ids, GraphError> scan_label(const GraphStore& s, const LmdbTxn& txn, std::string_view label,
                                          std::string_view property, Keep&& keep) {
  // Goes through the label's node list and each record instead of the property index, so it also
  // finds values that have no index entry, at the cost of loading every node of the label.
  auto ids = index::nodes_with_label(s, txn, label);
  if (!ids) return std::unexpected(ids.error());
  Ids out;
  for (NodeId id : *ids) {
    auto props = node::load_node(s.nodes, txn, id);
    if (!props) return std::unexpected(props.error());
    // A listed node without a record is passed over here, whereas index creation reports it as an
    // error.
    if (!*props || !(*props)->is_map()) continue;
    const JsonValue* v = (*props)->as_map().find(property);
    if (v && keep(*v)) out.push_back(id);
  }
  return out;
}

// Both booleans share class 1, so a range may run from false to true. The other leading bytes are
// their own class: 0 null, 3 numbers, 4 strings. A class number is also the smallest leading byte
// of its class, which the range walk relies on for its start key.
int value_class(char first) { return first == '\x02' ? 1 : static_cast<unsigned char>(first); }


}  // namespace

std::optional<IndexValue> IndexValue::from_json(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Bool: return boolean(v.as_bool());
    case JsonValue::Kind::String: return str(v.as_string());
    case JsonValue::Kind::Number:
      switch (v.number_kind()) {
        case JsonValue::NumberKind::Signed: return integer(v.as_i64());
        case JsonValue::NumberKind::Unsigned:
          // Integers are held as int64: 9223372036854775807 still fits, while 9223372036854775808
          // and above are turned into a double.
          if (v.as_u64() <= 9223372036854775807ull) return integer(static_cast<std::int64_t>(v.as_u64()));
          return real(static_cast<double>(v.as_u64()));
        case JsonValue::NumberKind::Float: return real(v.as_float());
      }
      return std::nullopt;
    default: return std::nullopt;
  }
}

JsonValue IndexValue::to_json() const {
  // The case numbers are positions in the variant, so reordering its alternatives would break this
  // switch.
  switch (v_.index()) {
    case 0: return JsonValue::boolean(as_bool());
    case 1: return JsonValue::from_i64(as_int());
    case 2: return JsonValue::from_double(as_float());  // null when not finite
    default: return JsonValue::string(as_str());
  }
}

std::optional<std::string> IndexValue::encode() const {
  // Floats skip the JSON step, which turns non-finite values into null: infinity would then be
  // encoded as the null byte 00 instead of as a number.
  if (is_float()) return index::encode_double(as_float());
  return index::encode_value(to_json());
}

std::expected<Ids, GraphError> GraphStore::find_nodes_by_value(std::string_view label,
                                                               std::string_view property,
                                                               const IndexValue& x) const {
  // One transaction covers the whole lookup, so the name ids and the entries come from the same
  // snapshot.
  auto txn = read_txn();
  if (!txn) return std::unexpected(txn.error());
  return find_nodes_by_value(*txn, label, property, x);
}

std::expected<Ids, GraphError> GraphStore::find_nodes_by_value(const LmdbTxn& txn, std::string_view label,
                                                               std::string_view property,
                                                               const IndexValue& x) const {
  // Must come before the fallback below: NaN has no encoding and its JSON form is null, so the
  // scan would return nodes whose property is null.
  if (x.is_float() && std::isnan(x.as_float())) return Ids();
  auto e = x.encode();
  // Only strings over 480 bytes are still without an encoding here. They have no index entries, so
  // the stored values are compared directly.
  if (!e) {
    const JsonValue probe = x.to_json();
    return scan_label(*this, txn, label, property, [&](const JsonValue& v) { return v == probe; });
  }
  auto ids = resolve(*this, txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  Ids out;
  if (!*ids) return out;
  // The prefix holds the whole encoded value but not the id, so one walk covers the nodes with
  // that value, in id order because ids are big-endian.
  const std::string prefix = graph::scoped_key((*ids)->first, (*ids)->second, *e);
  auto r = scan(*this, txn, prefix, [&](std::string_view k) {
    // A longer string with a zero byte inside can share the prefix: "a" is 04 61 00 and makes
    // 19-byte keys, while a, zero, b is 04 61 00 62 00 and makes 21-byte keys. The length test
    // keeps exact matches only.
    if (k.size() == e->size() + 16) out.push_back(read_be64(k.data() + k.size() - 8));
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<Ids, GraphError> GraphStore::find_nodes_in_range(std::string_view label,
                                                               std::string_view property,
                                                               const std::optional<IndexBound>& lo,
                                                               const std::optional<IndexBound>& hi) const {
  auto txn = read_txn();
  if (!txn) return std::unexpected(txn.error());
  return find_nodes_in_range(*txn, label, property, lo, hi);
}

// Works in two ways: string bounds are tested against the node records, while other bounds, or
// none, walk the pair's sorted index entries and stop once no later key can match.
std::expected<Ids, GraphError> GraphStore::find_nodes_in_range(const LmdbTxn& txn, std::string_view label,
                                                               std::string_view property,
                                                               const std::optional<IndexBound>& lo,
                                                               const std::optional<IndexBound>& hi) const {
  const bool lo_str = lo && lo->value.is_str(), hi_str = hi && hi->value.is_str();
  if (lo_str || hi_str) {
    // Ranges do not cross classes, so a string bound paired with a boolean or number bound matches
    // nothing.
    if ((lo && !lo_str) || (hi && !hi_str)) return Ids();
    // Strings over 480 bytes have no entries and an index walk would miss them; comparing the
    // stored text covers every length.
    return scan_label(*this, txn, label, property, [&](const JsonValue& v) {
      if (!v.is_string()) return false;
      const std::string& s = v.as_string();
      if (lo && (lo->inclusive ? s < lo->value.as_str() : s <= lo->value.as_str())) return false;
      if (hi && (hi->inclusive ? s > hi->value.as_str() : s >= hi->value.as_str())) return false;
      return true;
    });
  }
  auto ids = resolve(*this, txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  if (!*ids) return Ids();
  // NaN equals nothing and lies in no range.
  std::optional<std::string> lo_e, hi_e;
  if (lo && !(lo_e = lo->value.encode())) return Ids();
  if (hi && !(hi_e = hi->value.encode())) return Ids();
  std::optional<int> cls;
  if (lo_e) cls = value_class((*lo_e)[0]);
  if (hi_e) {
    // A range from false to 5 sets class 1 against class 3, and no value is in both.
    if (cls && *cls != value_class((*hi_e)[0])) return Ids();
    cls = value_class((*hi_e)[0]);
  }
  const std::string prefix = graph::scoped_key((*ids)->first, (*ids)->second, {});
  // Keys sort by value, then id: the walk starts at the lower bound (or the
  // first value of the bounds' class) and stops past the upper bound.
  std::string start = prefix;
  // For "at most 5" alone the walk starts at leading byte 03, past nulls and booleans. Without
  // bounds it starts at the bare prefix, and null entries are listed too.
  if (lo_e) start += *lo_e;
  else if (cls) start += static_cast<char>(*cls);
  auto cur = node_prop_idx.cursor(txn);
  if (!cur) return std::unexpected(cur.error());
  Ids out;
  // `seek` lands on the first key at or after `start`; each `continue` below advances through
  // `next`.
  for (auto ok = cur->seek(start);; ok = cur->next()) {
    if (!ok) return std::unexpected(ok.error());
    const std::string_view k = cur->key();
    if (!*ok || !k.starts_with(prefix)) break;
    if (!cur->value().empty())
      return std::unexpected(GraphError::storage("error while decoding: index value not empty"));
    // Scope, property and id alone take 16 bytes; on a shorter key the subtraction below would
    // wrap around.
    if (k.size() < 16) continue;
    // Cuts off the 8-byte prefix and the 8-byte id, leaving the encoded value: 17 of the 33 bytes
    // of a number's key.
    const std::string_view v = k.substr(8, k.size() - 16);
    // Keys are sorted, so a higher class ends the walk; anything else outside the class is stepped
    // over.
    if (cls && (v.empty() || value_class(v[0]) != *cls)) {
      if (!v.empty() && value_class(v[0]) > *cls) break;
      continue;
    }
    // 5 and 5.0 encode alike, so an exclusive lower bound of 5 leaves out both.
    if (lo_e) {
      const int c = v.compare(*lo_e);
      if (c < 0 || (c == 0 && !lo->inclusive)) continue;
    }
    // With an exclusive upper bound of 10 and stored values 3, 10 and 12, the 3 is kept, the 10 is
    // skipped and the 12 ends the walk.
    if (hi_e) {
      const int c = v.compare(*hi_e);
      if (c > 0) break;
      if (c == 0 && !hi->inclusive) continue;
    }
    out.push_back(read_be64(k.data() + k.size() - 8));
  }
  return out;
}

std::expected<bool, GraphError> GraphStore::node_index_has_entries(std::string_view label,
                                                                   std::string_view property) const {
  auto txn = read_txn();
  if (!txn) return std::unexpected(txn.error());
  auto ids = resolve(*this, *txn, label, property);
  if (!ids) return std::unexpected(ids.error());
  if (!*ids) return false;
  auto cur = node_prop_idx.cursor(*txn);
  // A cursor that cannot be opened also answers true, while a failure to begin the transaction or
  // resolve the names is returned as an error.
  if (!cur) return true;
  const std::string prefix = graph::scoped_key((*ids)->first, (*ids)->second, {});
  // One seek is enough: the first key at or after the prefix either carries it or shows that the
  // pair has no entry.
  auto ok = cur->seek(prefix);
  if (!ok) return true;  // a read failure counts as "has entries"
  return *ok && cur->key().starts_with(prefix);
}

std::expected<std::vector<IndexListing>, GraphError> index::list_markers(const GraphStore& s,
                                                                         std::string_view prefix,
                                                                         bool label_scope, bool utf8_keys) {
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(txn.error());
  return list_markers(s, *txn, prefix, label_scope, utf8_keys);
}

std::expected<std::vector<IndexListing>, GraphError> index::list_markers(const GraphStore& s,
                                                                         const LmdbTxn& txn,
                                                                         std::string_view prefix,
                                                                         bool label_scope, bool utf8_keys) {
  struct Marker {
    std::uint32_t scope, prop;
    std::uint8_t tag;
  };
  // Ids are gathered during the scan and names looked up afterwards, so no catalog read runs
  // inside the walk.
  std::vector<Marker> markers;
  using Step = std::expected<bool, GraphError>;
  auto scanned = s.meta.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view v) -> Step {
    if (utf8_keys && !catalog::valid_utf8(k))
      return std::unexpected(GraphError::storage("error while decoding: key is not UTF-8"));
    // For "idx_meta:node:l:3:p:7" this leaves "3:p:7", hence scope 3 and property 7. A key with no
    // ":p:" or with a second one is skipped and the scan goes on.
    const std::string_view rest = k.substr(prefix.size());
    const auto sep = rest.find(":p:");
    if (sep == std::string_view::npos || rest.find(":p:", sep + 3) != std::string_view::npos) return true;
    auto scope = parse_marker_id(rest.substr(0, sep));
    auto prop = parse_marker_id(rest.substr(sep + 3));
    // An empty marker is listed with tag 0, the byte of a plain index; other bytes are passed on
    // as stored.
    const std::uint8_t tag = v.empty() ? 0 : static_cast<std::uint8_t>(v[0]);
    if (scope && prop) markers.push_back({*scope, *prop, tag});
    return true;
  });
  if (!scanned) return std::unexpected(scanned.error());
  std::vector<IndexListing> out;
  for (const Marker& m : markers) {
    // The number alone does not tell a label from a relationship type, so `label_scope` has to
    // agree with the prefix that was scanned.
    auto name = label_scope ? catalog::label_name(s, txn, m.scope) : catalog::type_name(s, txn, m.scope);
    if (!name) return std::unexpected(name.error());
    auto prop = catalog::prop_key_name(s.meta, txn, m.prop);
    if (!prop) return std::unexpected(prop.error());
    if (*name && *prop) out.push_back({std::move(**name), std::move(**prop), m.tag});
  }
  return out;
}

// The prefix has to match the one that index creation writes, and `true` resolves the scope ids as
// labels.
std::expected<std::vector<IndexListing>, GraphError> GraphStore::list_node_indexes() const {
  return index::list_markers(*this, "idx_meta:node:l:", true, false);
}
std::expected<std::vector<IndexListing>, GraphError> GraphStore::list_edge_indexes() const {
  return index::list_markers(*this, "idx_meta:edge:t:", false, false);
}
std::expected<std::vector<IndexListing>, GraphError> GraphStore::list_node_indexes(const LmdbTxn& txn) const {
  return index::list_markers(*this, txn, "idx_meta:node:l:", true, false);
}
// Reading in the caller's transaction also shows markers which that transaction has written but
// not yet committed.
std::expected<std::vector<IndexListing>, GraphError> GraphStore::list_edge_indexes(const LmdbTxn& txn) const {
  return index::list_markers(*this, txn, "idx_meta:edge:t:", false, false);
}

}  // namespace kavrodb::store
