// The catalog: label, relationship-type and property-key names with their
// ids, the id counters and the per-label / per-type counts, all kept as text
// keys in the "meta" database and read and written in the caller's
// transaction. Ids are never reused; counts never go below 0.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "store/lmdb_env.h"

namespace kavrodb::store::catalog {

// Forward lookups: none when the name is unknown; a value of the wrong length
// is CorruptStorage ("label id must be 4 bytes" etc.).
std::expected<std::optional<LabelId>, GraphError> label_id(const DbHandle& meta, const LmdbTxn& txn,
                                                           std::string_view name);
std::expected<std::optional<RelTypeId>, GraphError> type_id(const DbHandle& meta, const LmdbTxn& txn,
                                                            std::string_view name);
std::expected<std::optional<PropKeyId>, GraphError> prop_key_id(const DbHandle& meta, const LmdbTxn& txn,
                                                                std::string_view name);
// Both ids of a (label, property key) pair; none when either name is unknown.
std::expected<std::optional<std::pair<LabelId, PropKeyId>>, GraphError> label_and_prop_key_ids(
    const DbHandle& meta, const LmdbTxn& txn, std::string_view label, std::string_view property);
// Get-or-create: an existing name changes nothing; a new one takes the next
// counter value (property keys also get their "prop_key_name:" entry).
std::expected<LabelId, GraphError> label_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                      std::string_view name);
std::expected<RelTypeId, GraphError> type_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                       std::string_view name);
std::expected<PropKeyId, GraphError> prop_key_id_or_create(const DbHandle& meta, LmdbWriteTxn& txn,
                                                           std::string_view name);
// Fetch-and-increment of a counter key ("next_node_id", ...; absent means 0).
// "counter must be 8 bytes" when its value has another length.
std::expected<std::uint64_t, GraphError> next_id(const DbHandle& meta, LmdbWriteTxn& txn,
                                                 std::string_view key);
// `count` ids at once: the counter's value, the counter raised by `count` (the
// ids a run of `count` next_id calls would hand out).
std::expected<std::uint64_t, GraphError> take_ids(const DbHandle& meta, LmdbWriteTxn& txn,
                                                  std::string_view key, std::uint64_t count);
// The name whose key under `prefix` ("label:", "type:" or "prop_key:") holds
// `id`; none when no name has it. Scans only the keys under the prefix.
std::expected<std::optional<std::string>, GraphError> name_for_id(const DbHandle& meta, const LmdbTxn& txn,
                                                                  std::string_view prefix, std::uint32_t id);
// The name of a property key from its "prop_key_name:" entry (one point read);
// "invalid prop key name utf8" when it is not UTF-8.
std::expected<std::optional<std::string>, GraphError> prop_key_name(const DbHandle& meta, const LmdbTxn& txn,
                                                                    PropKeyId id);
// Adds `delta` to "stats:l:" / "stats:t:" + id, storing 0 for a result <= 0.
std::expected<void, GraphError> add_label_count(const DbHandle& meta, LmdbWriteTxn& txn, LabelId id,
                                                std::int64_t delta);
std::expected<void, GraphError> add_type_count(const DbHandle& meta, LmdbWriteTxn& txn, RelTypeId id,
                                               std::int64_t delta);
// Reads a count key ("stats:l:" + id ...); absent is 0.
std::expected<std::uint64_t, GraphError> read_count(const DbHandle& meta, const LmdbTxn& txn,
                                                    std::string_view key);

// Whether `s` is well-formed UTF-8.
bool valid_utf8(std::string_view s);

// Label / type names through the store's cache of committed names: a cache
// hit costs no read; a miss reads the catalog's names of that kind once and,
// in a read-only transaction, gives all of them to the cache.
std::expected<std::optional<std::string>, GraphError> label_name(const GraphStore& s, const LmdbTxn& txn,
                                                                 LabelId id);
std::expected<std::optional<std::string>, GraphError> type_name(const GraphStore& s, const LmdbTxn& txn,
                                                                RelTypeId id);
// The names of `ids`, in their order, through the same cache: the misses are
// read in one pass over the catalog's label names, so the labels of many
// nodes cost one pass over the names besides a lookup each. An id without a
// name gives none.
std::expected<std::vector<std::optional<std::string>>, GraphError> label_names(const GraphStore& s,
                                                                               const LmdbTxn& txn,
                                                                               std::span<const LabelId> ids);

}  // namespace kavrodb::store::catalog
