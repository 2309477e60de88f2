#include "columns/property_lookup.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "columns/scan.h"
#include "store/graph_store.h"

namespace kavrodb::columns {

using store::GraphError;
using value::JsonValue;

namespace {

// The value under `name`, JSON null when absent or when `props` is no object.
JsonValue value_in(const JsonValue& props, std::string_view name) {
  if (!props.is_map()) return JsonValue();
  const JsonValue* v = props.as_map().find(name);
  return v ? *v : JsonValue();
}

// A node lookup straight from the store, in one read-only transaction.
std::expected<std::optional<JsonValue>, GraphError> direct_node_property(const store::GraphStore& s,
                                                                          store::NodeId id, std::string_view name) {
  auto batch = fetch_node_properties(s, std::span<const store::NodeId>(&id, 1));
  if (!batch) return std::unexpected(std::move(batch.error()));
  if (!(*batch)[0]) return std::nullopt;
  return value_in(*(*batch)[0], name);
}

std::expected<std::vector<JsonValue>, GraphError> direct_node_values(const store::GraphStore& s,
                                                                      std::span<const store::NodeId> ids,
                                                                      std::string_view name) {
  auto batch = fetch_node_properties(s, ids);
  if (!batch) return std::unexpected(std::move(batch.error()));
  std::vector<JsonValue> out;
  out.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto& props = (*batch)[i];
    if (!props) return std::unexpected(GraphError::node_not_found(ids[i]));
    out.push_back(value_in(*props, name));
  }
  return out;
}

GraphError not_found(Entity e, std::uint64_t id) {
  return e == Entity::Node ? GraphError::node_not_found(id) : GraphError::edge_not_found(id);
}

std::optional<JsonValue> cell_value(const ColumnStore& s, const PropertyColumn* col, std::uint64_t id) {
  auto row = s.row_of(id);
  if (!row) return std::nullopt;
  if (!col) return JsonValue();
  auto v = col->get(*row);
  return v ? std::move(*v) : JsonValue();
}

std::expected<std::vector<JsonValue>, GraphError> values_in(const ColumnStore& s, const PropertyColumn* col,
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

}  // namespace

std::expected<std::optional<JsonValue>, GraphError> node_property(const store::GraphStore& s, ColumnCache& c,
                                                                   store::NodeId id, std::string_view name) {
  auto hold = hold_for_lookup(s, c, Entity::Node);
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_node_property(s, id, name);
  return cell_value(*c.store, c.store->column(name), id);
}

std::expected<std::optional<JsonValue>, GraphError> edge_property(const store::GraphStore& s, ColumnCache& c,
                                                                   store::EdgeId id, std::string_view name) {
  auto hold = lock_current(s, c, Entity::Edge);
  if (!hold) return std::unexpected(std::move(hold.error()));
  return cell_value(*c.store, c.store->column(name), id);
}

std::expected<std::vector<JsonValue>, GraphError> node_property_values(const store::GraphStore& s, ColumnCache& c,
                                                                        std::span<const store::NodeId> ids,
                                                                        std::string_view name) {
  auto hold = hold_for_lookup(s, c, Entity::Node, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_node_values(s, ids, name);
  return values_in(*c.store, c.store->column(name), Entity::Node, ids);
}

const PropertyColumn* PropertyReader::column_in(const ColumnStore& s) {
  if (&s != seen_store_ || s.version() != seen_version_) {
    seen_store_ = &s;
    seen_version_ = s.version();
    column_ = s.column(name_);
  }
  return column_;
}

std::expected<std::optional<JsonValue>, GraphError> PropertyReader::get(std::uint64_t id) {
  auto hold = hold_for_lookup(*store_, *cache_, entity_);
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_node_property(*store_, id, name_);
  const ColumnStore& s = *cache_->store;
  return cell_value(s, column_in(s), id);
}

std::expected<std::vector<JsonValue>, GraphError> PropertyReader::values(std::span<const std::uint64_t> ids) {
  auto hold = hold_for_lookup(*store_, *cache_, entity_, ids.size());
  if (!hold) return std::unexpected(std::move(hold.error()));
  if (!*hold) return direct_node_values(*store_, ids, name_);
  const ColumnStore& s = *cache_->store;
  return values_in(s, column_in(s), entity_, ids);
}

}  // namespace kavrodb::columns
