/*
 * Answers property lookups by node or edge id, from the cached columns when a hold on them is
 * obtained and otherwise from the store through the same transaction. The cached store is touched
 * only after hold_for_lookup has returned a filled hold, which stays alive while the cells are
 * copied out. On both paths an absent property is JSON null, while an absent node or edge is an
 * empty optional for a single id and a not-found error for a list. PropertyReader also remembers
 * its column between calls, and the label functions give the nodes of a label by the same choice
 * of path.
 */
#include "columns/property_lookup.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "columns/scan.h"
#include "store/catalog.h"
#include "store/graph_store.h"
#include "store/own_read.h"

namespace kavrodb::columns {

using store::GraphError;
using value::JsonValue;

namespace {

// The value under `name`, JSON null when absent or when `props` is no object.
JsonValue value_in(const JsonValue& props, std::string_view name) {
  // The result is a copy and does not depend on `props` afterwards. An absent name and a stored
  // null cannot be told apart by the caller.
  if (!props.is_map()) return JsonValue();
  const JsonValue* v = props.as_map().find(name);
  return v ? *v : JsonValue();
}

GraphError not_found(Entity e, std::uint64_t id) {
  return e == Entity::Node ? GraphError::node_not_found(id) : GraphError::edge_not_found(id);
}

// Lookups straight from the store, through `txn`.
std::expected<FetchedBatch, GraphError> fetch(const store::GraphStore& s, const store::LmdbTxn& txn, Entity e,
                                              std::span<const std::uint64_t> ids) {
  // Callers rely on slot i of the batch belonging to ids[i], and on an empty slot meaning that
  // there is no such node or edge.
  return e == Entity::Node ? fetch_node_properties(s, txn, ids) : fetch_edge_properties(s, txn, ids);
}

std::expected<std::optional<JsonValue>, GraphError> direct_property(const store::GraphStore& s,
                                                                    const store::LmdbTxn& txn, Entity e,
                                                                    std::uint64_t id, std::string_view name) {
  // A batch of one: the span views the parameter `id`, which lives until the function returns.
  auto batch = fetch(s, txn, e, std::span<const std::uint64_t>(&id, 1));
  if (!batch) return std::unexpected(std::move(batch.error()));
  // The empty optional means that the entity is missing; a missing property comes back below as a
  // filled optional with JSON null.
  if (!(*batch)[0]) return std::nullopt;
  return value_in(*(*batch)[0], name);
}

std::expected<std::vector<JsonValue>, GraphError> direct_values(const store::GraphStore& s,
                                                                 const store::LmdbTxn& txn, Entity e,
                                                                 std::span<const std::uint64_t> ids,
                                                                 std::string_view name) {
  auto batch = fetch(s, txn, e, ids);
  if (!batch) return std::unexpected(std::move(batch.error()));
  std::vector<JsonValue> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& props = (*batch)[i];
    // The first missing id fails the whole list, so a successful result has exactly one value per
    // id, in the order of `ids`.
    if (!props) return std::unexpected(not_found(e, ids[i]));
    out.push_back(value_in(*props, name));
  }
  return out;
}

std::optional<JsonValue> cell_value(const ColumnStore& s, const PropertyColumn* col, std::uint64_t id) {
  auto row = s.row_of(id);
  // The row is checked before the column, so an unknown id gives none even when the store has no
  // column of that name.
  if (!row) return std::nullopt;
  // A null `col` means that the store has no column for the name, which reads as JSON null for
  // each existing row.
  if (!col) return JsonValue();
  auto v = col->get(*row);
  return v ? std::move(*v) : JsonValue();
}

// The list form of cell_value, with a missing id as an error instead of none. The row is looked up
// even when `col` is null, since a missing id must fail whether or not the property exists. A
// repeated id gives its value again at each position.
std::expected<std::vector<JsonValue>, GraphError> cells_of(const ColumnStore& s, const PropertyColumn* col,
                                                           Entity e, std::span<const std::uint64_t> ids) {
  std::vector<JsonValue> out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto row = s.row_of(id);
    if (!row) return std::unexpected(not_found(e, id));
    std::optional<JsonValue> v = col ? col->get(*row) : std::nullopt;
    out.push_back(v ? std::move(*v) : JsonValue());
  }
  return out;
}

std::expected<std::optional<JsonValue>, GraphError> one_property(const store::GraphStore& s, ColumnCache& c,
                                                                  const store::LmdbTxn& txn, Entity e,
                                                                  std::uint64_t id, std::string_view name) {
  // The hold is a local of this function, so it covers the column lookup and the copying of the
  // cell below.
  auto hold = hold_for_lookup(s, c, e, txn);
  if (!hold) return std::unexpected(std::move(hold.error()));
  // An empty hold is no failure: the columns are not to be used for this lookup, and the record is
  // read instead.
  if (!*hold) return direct_property(s, txn, e, id, name);
  return cell_value(*c.store, c.store->column(name), id);
}

}  // namespace

std::expected<std::optional<JsonValue>, GraphError> node_property(const store::GraphStore& s, ColumnCache& c,
                                                                  const store::LmdbTxn& txn, store::NodeId id,
                                                                  std::string_view name) {
  return one_property(s, c, txn, Entity::Node, id, name);
}

std::expected<std::optional<JsonValue>, GraphError> node_property(const store::GraphStore& s, ColumnCache& c,
                                                                   store::NodeId id, std::string_view name) {
  // Passing `t` selects the overload with a transaction, so this does not call itself. The result
  // holds values, not references, and can leave the transaction.
  return store::in_own_read_txn(s, [&](const store::LmdbTxn& t) { return node_property(s, c, t, id, name); });
}

std::expected<std::optional<JsonValue>, GraphError> edge_property(const store::GraphStore& s, ColumnCache& c,
                                                                  const store::LmdbTxn& txn, store::EdgeId id,
                                                                  std::string_view name) {
  return one_property(s, c, txn, Entity::Edge, id, name);
}

std::expected<std::optional<JsonValue>, GraphError> edge_property(const store::GraphStore& s, ColumnCache& c,
                                                                   store::EdgeId id, std::string_view name) {
  // As for nodes, the call with `t` goes to the overload that takes a transaction.
  return store::in_own_read_txn(s, [&](const store::LmdbTxn& t) { return edge_property(s, c, t, id, name); });
}

std::expected<std::vector<JsonValue>, GraphError> node_property_values(const store::GraphStore& s,
                                                                       ColumnCache& c,
                                                                       const store::LmdbTxn& txn,
                                                                       std::span<const store::NodeId> ids,
                                                                       std::string_view name) {
  // One hold covers the whole list, so an answer never mixes cached cells with values read
  // directly.
  auto hold = hold_for_lookup(s, c, Entity::Node, txn, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_values(s, txn, Entity::Node, ids, name);
  return cells_of(*c.store, c.store->column(name), Entity::Node, ids);
}

std::expected<std::vector<JsonValue>, GraphError> node_property_values(const store::GraphStore& s,
                                                                       ColumnCache& c,
                                                                       std::span<const store::NodeId> ids,
                                                                       std::string_view name) {
  return store::in_own_read_txn(
      s, [&](const store::LmdbTxn& t) { return node_property_values(s, c, t, ids, name); });
}

// The result has one inner vector per name, each in the order of `ids`. For ids 7, 9 and names
// "a", "b", out[0] holds "a" of 7 and 9, and out[1] holds "b" of 7 and 9.
std::expected<std::vector<std::vector<JsonValue>>, GraphError> property_value_columns(
    const store::GraphStore& s, ColumnCache& c, Entity e, const store::LmdbTxn& txn,
    std::span<const std::uint64_t> ids, std::span<const std::string> names) {
  std::vector<std::vector<JsonValue>> out(names.size());
  // Without names no id is looked at, so a missing id is not reported here.
  if (names.empty()) return out;
  auto hold = hold_for_lookup(s, c, e, txn, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  for (auto& column : out) column.reserve(ids.size());
  if (!*hold) {
    // A single fetch serves every name, rather than one fetch per name.
    auto batch = fetch(s, txn, e, ids);
    if (!batch) return std::unexpected(std::move(batch.error()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const auto& props = (*batch)[i];
      if (!props) return std::unexpected(not_found(e, ids[i]));
      for (std::size_t k = 0; k < names.size(); ++k) out[k].push_back(value_in(*props, names[k]));
    }
    return out;
  }
  const ColumnStore& store = *c.store;
  std::vector<const PropertyColumn*> columns;
  columns.reserve(names.size());
  // Each name is resolved once, not once per id. A name without a column keeps a null pointer in
  // its place, so that `columns`, `names` and `out` share the index k.
  for (const auto& name : names) columns.push_back(store.column(name));
  for (std::uint64_t id : ids) {
    auto row = store.row_of(id);
    // The values gathered so far are dropped with `out`; the caller gets either full columns or
    // the error.
    if (!row) return std::unexpected(not_found(e, id));
    for (std::size_t k = 0; k < names.size(); ++k) {
      std::optional<JsonValue> v = columns[k] ? columns[k]->get(*row) : std::nullopt;
      out[k].push_back(v ? std::move(*v) : JsonValue());
    }
  }
  return out;
}

// Resolves the reader's name only when the store differs from the one last seen, by address or by
// version. The address alone is not enough, as the same store can change and a new one can occupy
// a freed address. A null result is remembered too, so an absent column is not searched for on
// each call. Call it only while a hold is alive, as get_in and values_in do.
const PropertyColumn* PropertyReader::column_in(const ColumnStore& s) {
  if (&s != seen_store_ || s.version() != seen_version_) {
    seen_store_ = &s;
    seen_version_ = s.version();
    column_ = s.column(name_);
  }
  return column_;
}

std::expected<std::optional<JsonValue>, GraphError> PropertyReader::get_in(const store::LmdbTxn& txn,
                                                                            std::uint64_t id) {
  auto hold = hold_for_lookup(*store_, *cache_, entity_, txn);
  if (!hold) return std::unexpected(std::move(hold.error()));
  // The direct path leaves the remembered column alone; column_in checks it again before its next
  // use.
  if (!*hold) return direct_property(*store_, txn, entity_, id, name_);
  const ColumnStore& s = *cache_->store;
  return cell_value(s, column_in(s), id);
}

std::expected<std::vector<JsonValue>, GraphError> PropertyReader::values_in(
    const store::LmdbTxn& txn, std::span<const std::uint64_t> ids) {
  // Taken anew for each call, as the reader itself keeps no hold between calls.
  auto hold = hold_for_lookup(*store_, *cache_, entity_, txn, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_values(*store_, txn, entity_, ids, name_);
  const ColumnStore& s = *cache_->store;
  return cells_of(s, column_in(s), entity_, ids);
}

std::expected<std::optional<JsonValue>, GraphError> PropertyReader::get(std::uint64_t id) {
  // With a transaction of its own the reader uses it for each call. Without one, every call runs
  // in a separate read transaction, so two calls in a row may see different commits.
  if (txn_) return get_in(*txn_, id);
  return store::in_own_read_txn(*store_, [&](const store::LmdbTxn& t) { return get_in(t, id); });
}

std::expected<std::vector<JsonValue>, GraphError> PropertyReader::values(std::span<const std::uint64_t> ids) {
  // All ids of one call are read in one transaction, whichever branch is taken.
  if (txn_) return values_in(*txn_, ids);
  return store::in_own_read_txn(*store_, [&](const store::LmdbTxn& t) { return values_in(t, ids); });
}

// Has three outcomes besides an error: a default LabelRows when the catalog does not know the
// label, an empty optional when no hold was obtained and the caller must find the nodes another
// way, and otherwise the label's ids with the store they belong to.
std::expected<std::optional<LabelRows>, GraphError> label_rows(const store::GraphStore& s, ColumnCache& c,
                                                                const store::LmdbTxn& txn,
                                                                std::string_view label) {
  auto id = store::catalog::label_id(s.meta, txn, label);
  if (!id) return std::unexpected(std::move(id.error()));
  if (!*id) return std::optional(LabelRows());
  // The number of the label's nodes serves as the lookup count of the request, because the ids
  // themselves are not known before the hold is obtained.
  auto count = s.label_node_count(txn, label);
  if (!count) return std::unexpected(std::move(count.error()));
  auto hold = hold_for_lookup(s, c, Entity::Node, txn, static_cast<std::size_t>(*count));
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return std::optional<LabelRows>();
  // The hold moves into the result because the store pointer and the id span both point into the
  // cached store. Keep the LabelRows alive for as long as either is used.
  LabelRows out{std::move(**hold), c.store.get(), c.store->labels().of(**id), std::nullopt};
  out.first_row = out.store->first_of_row_run(out.ids);
  return std::optional(std::move(out));
}

std::expected<std::optional<std::vector<store::NodeId>>, GraphError> cached_label_nodes(
    const store::GraphStore& s, ColumnCache& c, const store::LmdbTxn& txn, std::string_view label) {
  auto rows = label_rows(s, c, txn, label);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (!*rows) return std::optional<std::vector<store::NodeId>>();
  // The ids are copied while `rows` still owns the hold, so the returned vector stands on its own.
  // An unknown label gives an empty list here, not an empty optional.
  return std::optional(std::vector<store::NodeId>((*rows)->ids.begin(), (*rows)->ids.end()));
}

}  // namespace kavrodb::columns
