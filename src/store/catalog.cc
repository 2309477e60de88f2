/*
 * Translates catalog names to 32-bit ids and back over string keys in the meta database. An
 * entry's key is a kind prefix plus the name, its value the id in 4 big-endian bytes; counters and
 * counts are 8-byte values read through read_count. Creating a name runs lookup, next_id and put
 * in that order inside the caller's write transaction; nothing here commits, so after an error the
 * caller decides what becomes of puts already made. Labels and types have no entry by id, so
 * finding their names means scanning the prefix, which the store's NameCache spares on a hit.
 */
#include "store/catalog.h"

#include "value/hash_table.h"

#include "store/bytes.h"
#include "value/utf8.h"

namespace kavrodb::store::catalog {
namespace {

// The result has two layers: the outer one carries a storage or corruption error, the inner one is
// empty when the name has no entry. The key is plain concatenation, so "label:" and "Person" give
// "label:Person".
std::expected<std::optional<std::uint32_t>, GraphError> lookup(const DbHandle& meta, const LmdbTxn& txn,
                                                               std::string_view prefix, std::string_view name,
                                                               std::string_view corrupt_text) {
  std::string key(prefix);
  key.append(name);
  auto v = meta.get(txn, key);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::uint32_t>();
  // The length is checked first because read_be32 takes four bytes from the pointer whatever the
  // value's size.
  if ((*v)->size() != 4) return std::unexpected(GraphError::corrupt(corrupt_text));
  return std::optional<std::uint32_t>(read_be32((*v)->data()));
}

// The lookup and the counter share one write transaction, and LMDB admits a single writer at a
// time, so two callers cannot both miss a name and give it different ids. A known name returns
// before next_id and uses up no id.
std::expected<std::uint32_t, GraphError> get_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                       std::string_view prefix, std::string_view name,
                                                       std::string_view corrupt_text,
                                                       std::string_view counter, bool reverse_entry) {
  auto found = lookup(meta, txn, prefix, name, corrupt_text);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  auto next = next_id(meta, txn, counter);
  if (!next) return std::unexpected(next.error());
  const auto id = static_cast<std::uint32_t>(*next);
  std::string key(prefix), val;
  key.append(name);
  append_be32(val, id);
  if (auto p = meta.put(txn, key, val); !p) return std::unexpected(p.error());
  // The reverse entry lets prop_key_name answer with one get instead of a scan. Id 7 is stored
  // under "prop_key_name:7"; that key does not start with "prop_key:", so scans of the forward
  // entries never meet it.
  if (reverse_entry) {
    if (auto p = meta.put(txn, "prop_key_name:" + std::to_string(id), name); !p)
      return std::unexpected(p.error());
  }
  return id;
}

std::expected<void, GraphError> add_count(const DbHandle& meta, LmdbWriteTxn& txn, std::string key,
                                          std::int64_t delta) {
  auto old = read_count(meta, txn, key);
  if (!old) return std::unexpected(old.error());
  // The sum is signed so that a negative delta can be seen to pass zero: 3 with a delta of -5
  // gives -2, stored as 0. An absent key reads as 0, so the first positive delta creates the
  // count.
  const std::int64_t sum = static_cast<std::int64_t>(*old) + delta;
  return meta.put(txn, key, be64(sum > 0 ? static_cast<std::uint64_t>(sum) : 0));
}

// Calls `f(id, name)` for the names under `prefix` in key order while it
// returns true. Fails at a key that is not UTF-8.
template <class F>
std::expected<void, GraphError> scan_names(const DbHandle& meta, const LmdbTxn& txn, std::string_view prefix,
                                           F&& f) {
  using Step = std::expected<bool, GraphError>;
  auto r = meta.scan_prefix(txn, prefix, [&](std::string_view k, std::string_view v) -> Step {
    if (!valid_utf8(k)) return std::unexpected(GraphError::storage("error while decoding: key is not UTF-8"));
    // An entry of another length is passed over here, whereas lookup reports it as corrupt.
    if (v.size() != 4) return true;
    return f(read_be32(v.data()), k.substr(prefix.size()));
  });
  if (!r) return std::unexpected(r.error());
  return {};
}

// The names of `ids` under `prefix` through the store's cache. The ids it
// lacks are named in one pass over the names of the kind. A pass in a
// read-only transaction reads every name, all of them committed, and gives
// them all to the cache, so the next ids of the statement (and of later ones)
// find theirs there: a pass costs as much as the kind has names, and the
// labels or types of many entities need one pass, not one each. The first
// name of an id in key order holds, as `name_for_id` gives it.
std::expected<std::vector<std::optional<std::string>>, GraphError> cached_names(
    const GraphStore& s, const LmdbTxn& txn, NameCache::Kind kind, std::string_view prefix,
    std::span<const std::uint32_t> ids) {
  std::vector<std::optional<std::string>> out(ids.size());
  // Positions are grouped by id so that repeats are filled together: with an empty cache, ids 5,
  // 9, 5 give 5 -> {0, 2} and 9 -> {1}, and `left` starts at 2, the number of distinct ids.
  value::HashMap<std::uint32_t, std::vector<std::size_t>> missing;  // id -> its positions in `ids`
  for (std::size_t i = 0; i < ids.size(); ++i) {
    out[i] = s.names().find(kind, ids[i]);
    if (!out[i]) missing[ids[i]].push_back(i);
  }
  std::size_t left = missing.size();
  if (left == 0) return out;
  // A write transaction also sees its own uncommitted names. Caching those would leave names in
  // the store's cache that an abort takes back.
  const bool committed = txn.read_only();
  value::HashMap<std::uint32_t, std::string> met;  // every name of the pass, the first of each id
  auto r = scan_names(s.meta, txn, prefix, [&](std::uint32_t id, std::string_view name) {
    if (committed) met.try_emplace(id, name);
    auto it = missing.find(id);
    // An emptied position list marks an id that already has its name. A second name for that id
    // then neither replaces the first nor lowers `left` again.
    if (it != missing.end() && !it->second.empty()) {
      for (std::size_t i : it->second) out[i].emplace(name);
      it->second.clear();
      --left;
    }
    // A read-only pass goes on to the last name to fill the cache; a write pass stops once the
    // wanted ids are named. An id without a name keeps `left` above 0, so then the write pass
    // reads the whole prefix too.
    return committed || left > 0;
  });
  if (!r) return std::unexpected(r.error());
  // Reached only after a complete pass, so a scan that failed partway adds nothing to the cache.
  if (committed) s.names().insert_missing(kind, std::move(met));
  return out;
}

std::expected<std::optional<std::string>, GraphError> cached_name(const GraphStore& s, const LmdbTxn& txn,
                                                                  NameCache::Kind kind,
                                                                  std::string_view prefix, std::uint32_t id) {
  // The span points at the parameter `id`, which lives until the call returns. The result has one
  // element per requested id, so front() below exists even when no name was found.
  auto names = cached_names(s, txn, kind, prefix, std::span<const std::uint32_t>(&id, 1));
  if (!names) return std::unexpected(names.error());
  return std::move(names->front());
}

}  // namespace

std::expected<std::optional<std::pair<LabelId, PropKeyId>>, GraphError> label_and_prop_key_ids(
    const DbHandle& meta, const LmdbTxn& txn, std::string_view label, std::string_view property) {
  using Ids = std::optional<std::pair<LabelId, PropKeyId>>;
  auto l = label_id(meta, txn, label);
  if (!l) return std::unexpected(l.error());
  // An unknown label ends the search here, and the property key is not read at all.
  if (!*l) return Ids();
  auto p = prop_key_id(meta, txn, property);
  if (!p) return std::unexpected(p.error());
  if (!*p) return Ids();
  return Ids(std::pair{**l, **p});
}

// The qualified call matters: without `value::` this function would call itself.
bool valid_utf8(std::string_view s) { return value::valid_utf8(s); }

std::expected<std::optional<LabelId>, GraphError> label_id(const DbHandle& meta, const LmdbTxn& txn,
                                                           std::string_view name) {
  return lookup(meta, txn, "label:", name, "label id must be 4 bytes");
}
std::expected<std::optional<RelTypeId>, GraphError> type_id(const DbHandle& meta, const LmdbTxn& txn,
                                                            std::string_view name) {
  return lookup(meta, txn, "type:", name, "type id must be 4 bytes");
}
std::expected<std::optional<PropKeyId>, GraphError> prop_key_id(const DbHandle& meta, const LmdbTxn& txn,
                                                                std::string_view name) {
  return lookup(meta, txn, "prop_key:", name, "prop key id must be 4 bytes");
}

// Labels, types and property keys draw from separate counters, so the same number can name a label
// and a type at once. Ids mean something only together with their kind.
std::expected<LabelId, GraphError> label_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                      std::string_view name) {
  return get_or_create(meta, txn, "label:", name, "label id must be 4 bytes", "next_label_id", false);
}
std::expected<RelTypeId, GraphError> type_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                       std::string_view name) {
  return get_or_create(meta, txn, "type:", name, "type id must be 4 bytes", "next_type_id", false);
}
std::expected<PropKeyId, GraphError> prop_key_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                           std::string_view name) {
  return get_or_create(meta, txn, "prop_key:", name, "prop key id must be 4 bytes", "next_prop_key_id", true);
}

std::expected<std::uint64_t, GraphError> next_id(const DbHandle& meta, LmdbWriteTxn& txn,
                                                 std::string_view key) {
  return take_ids(meta, txn, key, 1);
}

// The stored value is the next free id. With 10 stored and a count of 5, 15 is written and 10
// returned, which gives the caller ids 10 to 14. If the put fails, no id is handed out.
std::expected<std::uint64_t, GraphError> take_ids(const DbHandle& meta, LmdbWriteTxn& txn,
                                                  std::string_view key, std::uint64_t count) {
  auto cur = read_count(meta, txn, key);
  if (!cur) return cur;
  if (auto p = meta.put(txn, key, be64(*cur + count)); !p) return std::unexpected(p.error());
  return *cur;
}

std::expected<std::uint64_t, GraphError> read_count(const DbHandle& meta, const LmdbTxn& txn,
                                                    std::string_view key) {
  auto v = meta.get(txn, key);
  if (!v) return std::unexpected(v.error());
  // Absent means 0, so counters need no setup in a new database and the first id is 0.
  if (!*v) return std::uint64_t{0};
  if ((*v)->size() != 8) return std::unexpected(GraphError::corrupt("counter must be 8 bytes"));
  return read_be64((*v)->data());
}

// Goes past the cache and walks the names in key order until one matches, so its cost grows with
// the number of names under the prefix.
std::expected<std::optional<std::string>, GraphError> name_for_id(const DbHandle& meta, const LmdbTxn& txn,
                                                                  std::string_view prefix, std::uint32_t id) {
  std::optional<std::string> found;
  auto r = scan_names(meta, txn, prefix, [&](std::uint32_t named, std::string_view name) {
    if (named != id) return true;
    // The name is copied because the view refers to the scanned key; returning false then ends the
    // scan.
    found.emplace(name);
    return false;
  });
  if (!r) return std::unexpected(r.error());
  return found;
}

std::expected<std::optional<std::string>, GraphError> prop_key_name(const DbHandle& meta, const LmdbTxn& txn,
                                                                    PropKeyId id) {
  auto v = meta.get(txn, "prop_key_name:" + std::to_string(id));
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>();
  // The name is a value here, not a key, so the UTF-8 check in scan_names does not cover it.
  if (!valid_utf8(**v)) return std::unexpected(GraphError::corrupt("invalid prop key name utf8"));
  return std::optional<std::string>(std::string(**v));
}

// The key holds the id in decimal, "stats:l:3" for label 3. read_count needs the same spelling to
// find the count.
std::expected<void, GraphError> add_label_count(const DbHandle& meta, LmdbWriteTxn& txn, LabelId id,
                                                std::int64_t delta) {
  return add_count(meta, txn, "stats:l:" + std::to_string(id), delta);
}
std::expected<void, GraphError> add_type_count(const DbHandle& meta, LmdbWriteTxn& txn, RelTypeId id,
                                               std::int64_t delta) {
  return add_count(meta, txn, "stats:t:" + std::to_string(id), delta);
}

std::expected<std::optional<std::string>, GraphError> label_name(const GraphStore& s, const LmdbTxn& txn,
                                                                 LabelId id) {
  return cached_name(s, txn, NameCache::Kind::Label, "label:", id);
}
std::expected<std::optional<std::string>, GraphError> type_name(const GraphStore& s, const LmdbTxn& txn,
                                                                RelTypeId id) {
  return cached_name(s, txn, NameCache::Kind::Type, "type:", id);
}

std::expected<std::vector<std::optional<std::string>>, GraphError> label_names(const GraphStore& s,
                                                                               const LmdbTxn& txn,
                                                                               std::span<const LabelId> ids) {
  return cached_names(s, txn, NameCache::Kind::Label, "label:", ids);
}

}  // namespace kavrodb::store::catalog
