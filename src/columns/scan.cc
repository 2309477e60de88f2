/*
 * Reads property maps out of the node and edge databases, either by walking a whole database with
 * a cursor or by looking up a list of ids. The scan_ and fetch_ functions only choose the entity
 * kind and the transaction; scan and fetch do the reading and share record_props for decoding. The
 * ColumnStore members at the end consume the results: build_edges goes through scan, the two
 * refresh functions through fetch. Each call reads through a single transaction, so its result
 * reflects one snapshot.
 */
#include "columns/scan.h"

#include <utility>

#include "store/bytes.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/own_read.h"
#include "store/props.h"
#include "store/records.h"

namespace kavrodb::columns {

using store::GraphError;
using value::JsonValue;

namespace {

// Selects both the database and the record decoder. The two choices must agree, since node and
// edge records are decoded by different types.
enum class Entity { Node, Edge };

// The property map of one stored node or edge record.
std::expected<JsonValue, GraphError> record_props(Entity e, std::string_view bytes) {
  if (e == Entity::Node) {
    auto rec = store::NodeRecord::decode(bytes);
    if (!rec) return std::unexpected(std::move(rec.error()));
    return store::props::decode(rec->props);
  }
  auto rec = store::EdgeRecord::decode(bytes);
  if (!rec) return std::unexpected(std::move(rec.error()));
  return store::props::decode(rec->props);
}

// Walks the database in key order. Ids are stored big-endian, so byte order is numeric order: 255
// ends in 00 FF and sorts before 256, which ends in 01 00.
std::expected<EntityProps, GraphError> scan(const store::GraphStore& s, const store::LmdbTxn& txn, Entity e) {
  const store::DbHandle& db = e == Entity::Node ? s.nodes : s.edges;
  auto cur = db.cursor(txn);
  if (!cur) return std::unexpected(std::move(cur.error()));
  EntityProps out;
  for (auto more = cur->first();; more = cur->next()) {
    // Two outcomes are told apart here: an error in the expected ends the call, while a false
    // value means the cursor is past the last record. An empty database gives false at first() and
    // so an empty result.
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    std::string_view key = cur->key();
    // read_be64 takes eight bytes from the pointer without knowing the key's length, so this test
    // must come before it.
    if (key.size() < 8) return std::unexpected(GraphError::storage("id key shorter than 8 bytes"));
    auto props = record_props(e, cur->value());
    if (!props) return std::unexpected(std::move(props.error()));
    out.emplace_back(store::read_be64(key.data()), std::move(*props));
  }
  return out;
}

// One point lookup per id, in the order given; the ids need not be sorted or unique.
std::expected<FetchedBatch, GraphError> fetch(const store::GraphStore& s, const store::LmdbTxn& txn, Entity e,
                                              std::span<const std::uint64_t> ids) {
  const store::DbHandle& db = e == Entity::Node ? s.nodes : s.edges;
  FetchedBatch out;
  out.reserve(ids.size());
  for (std::uint64_t id : ids) {
    auto bytes = db.get_by_id(txn, id);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // A missing record is not an error. It still takes a slot, so that position i of the result
    // answers ids[i]: for ids 5, 9, 5 with no record 9 the result is map, none, map.
    if (!*bytes) {
      out.emplace_back();
      continue;
    }
    auto props = record_props(e, **bytes);
    if (!props) return std::unexpected(std::move(props.error()));
    out.emplace_back(std::move(*props));
  }
  return out;
}

}  // namespace

std::expected<EntityProps, GraphError> scan_nodes(const store::GraphStore& s, const store::LmdbTxn& txn) {
  return scan(s, txn, Entity::Node);
}
std::expected<EntityProps, GraphError> scan_edges(const store::GraphStore& s, const store::LmdbTxn& txn) {
  return scan(s, txn, Entity::Edge);
}
std::expected<EntityProps, GraphError> scan_nodes(const store::GraphStore& s) {
  return store::in_own_read_txn(s, [&](const store::LmdbTxn& t) { return scan(s, t, Entity::Node); });
}
std::expected<EntityProps, GraphError> scan_edges(const store::GraphStore& s) {
  return store::in_own_read_txn(s, [&](const store::LmdbTxn& t) { return scan(s, t, Entity::Edge); });
}

std::expected<FetchedBatch, GraphError> fetch_node_properties(const store::GraphStore& s,
                                                              const store::LmdbTxn& txn,
                                                              std::span<const store::NodeId> ids) {
  return fetch(s, txn, Entity::Node, ids);
}
std::expected<FetchedBatch, GraphError> fetch_node_properties(const store::GraphStore& s,
                                                              std::span<const store::NodeId> ids) {
  return store::in_own_read_txn(s, [&](const store::LmdbTxn& t) { return fetch(s, t, Entity::Node, ids); });
}
std::expected<FetchedBatch, GraphError> fetch_edge_properties(const store::GraphStore& s,
                                                              const store::LmdbTxn& txn,
                                                              std::span<const store::EdgeId> ids) {
  return fetch(s, txn, Entity::Edge, ids);
}

std::expected<ColumnStore, GraphError> ColumnStore::build_edges(const store::GraphStore& s,
                                                                const store::LmdbTxn& txn) {
  auto entities = scan_edges(s, txn);
  if (!entities) return std::unexpected(std::move(entities.error()));
  return build(std::move(*entities));
}

// Labels and properties are updated in two steps through the same transaction. A failure in the
// second step leaves labels already refreshed beside older columns, so after an error the caller
// must discard the store, as with_histogram_in does.
std::expected<void, GraphError> ColumnStore::refresh(const store::GraphStore& s, const store::LmdbTxn& txn,
                                                     std::span<const store::NodeId> ids) {
  if (auto r = labels_.refresh(s, txn, ids); !r) return r;
  // Each chunk is read through the same txn. An id whose node is gone arrives as an empty slot,
  // which is how refresh_from learns of it.
  return refresh_from(
      ids, [&](std::span<const std::uint64_t> chunk) { return fetch_node_properties(s, txn, chunk); });
}

std::expected<void, GraphError> ColumnStore::refresh_edges(const store::GraphStore& s,
                                                           const store::LmdbTxn& txn,
                                                           std::span<const store::EdgeId> ids) {
  return refresh_from(
      ids, [&](std::span<const std::uint64_t> chunk) { return fetch_edge_properties(s, txn, chunk); });
}

}  // namespace kavrodb::columns
