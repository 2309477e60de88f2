/*
 * Reads nodes, edges, adjacency lists and the label and type indexes inside a transaction the
 * caller supplies. Point lookups go through a record's big-endian id key and decode what they
 * find, with an empty optional for an absent id and an error only for failed reads or bad data.
 * Listing functions copy ids or entries into a vector, so callers may change the store while they
 * go through the result, as delete_node does.
 */
#include "store/bytes.h"
#include "store/catalog.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::store {
namespace {

// Collects the 8-byte ids from the index keys that start with a 4-byte id. Both parts are
// big-endian: label 3 with node 258 is 00 00 00 03 followed by 00 00 00 00 00 00 01 02, so the
// prefix is the first four bytes and the node id is read from offset 4.
std::expected<std::vector<std::uint64_t>, GraphError> scan_index(const GraphStore& s, const LmdbTxn& txn,
                                                                 const DbHandle& db,
                                                                 std::optional<std::uint32_t> id,
                                                                 std::string_view wrong_length) {
  std::vector<std::uint64_t> out;
  // An empty id means the catalog does not know the name, so there is nothing to list and no scan
  // is made.
  if (!id) return out;
  std::string prefix;
  append_be32(prefix, *id);
  auto r = db.scan_keys(txn, prefix, [&](std::string_view k) -> std::expected<bool, GraphError> {
    // Checked before the read below, which needs eight bytes after the prefix.
    if (k.size() != 12) return std::unexpected(GraphError::corrupt(wrong_length));
    out.push_back(read_be64(k.data() + 4));
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace

namespace node {

std::expected<std::optional<NodeRecord>, GraphError> get_node(const GraphStore& s, const LmdbTxn& txn,
                                                              NodeId id) {
  auto v = s.nodes.get_by_id(txn, id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<NodeRecord>();
  auto rec = NodeRecord::decode(**v);
  if (!rec) return std::unexpected(rec.error());
  return std::optional<NodeRecord>(std::move(*rec));
}

// Takes the node table alone rather than the whole store, and returns the decoded properties
// without the labels.
std::expected<std::optional<value::JsonValue>, GraphError> load_node(const DbHandle& nodes,
                                                                     const LmdbTxn& txn, NodeId id) {
  auto v = nodes.get_by_id(txn, id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<value::JsonValue>();
  auto rec = NodeRecord::decode(**v);
  if (!rec) return std::unexpected(rec.error());
  auto props = props::decode(rec->props);
  if (!props) return std::unexpected(props.error());
  return std::optional<value::JsonValue>(std::move(*props));
}

std::expected<std::optional<EdgeRecord>, GraphError> load_edge(const DbHandle& edges, const LmdbTxn& txn,
                                                               EdgeId id) {
  auto v = edges.get_by_id(txn, id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<EdgeRecord>();
  auto rec = EdgeRecord::decode(**v);
  if (!rec) return std::unexpected(rec.error());
  return std::optional<EdgeRecord>(std::move(*rec));
}

// Decodes only the header of the edge record, so the type can be had without unpacking the
// properties.
std::expected<std::optional<RelTypeId>, GraphError> load_edge_type(const DbHandle& edges, const LmdbTxn& txn,
                                                                   EdgeId id) {
  auto v = edges.get_by_id(txn, id);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<RelTypeId>();
  auto header = EdgeRecord::decode_header(**v);
  if (!header) return std::unexpected(header.error());
  return std::optional<RelTypeId>(header->edge_type);
}

// The flag picks the table, since node and edge ids come from separate counters and the same
// number can name one of each.
std::expected<std::optional<value::JsonValue>, GraphError> element_properties(const GraphStore& s,
                                                                               const LmdbTxn& txn, bool nodes,
                                                                               std::uint64_t id) {
  if (nodes) return load_node(s.nodes, txn, id);
  auto rec = load_edge(s.edges, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::optional<value::JsonValue>();
  auto props = props::decode((*rec)->props);
  if (!props) return std::unexpected(props.error());
  return std::optional<value::JsonValue>(std::move(*props));
}

// An absent node gives an empty list, just like a node without labels; a caller that must tell
// them apart needs get_node.
std::expected<std::vector<std::string>, GraphError> labels_of(const GraphStore& s, const LmdbTxn& txn,
                                                              NodeId id) {
  std::vector<std::string> out;
  auto rec = get_node(s, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return out;
  auto names = catalog::label_names(s, txn, (*rec)->labels);
  if (!names) return std::unexpected(names.error());
  out.reserve(names->size());
  for (auto& name : *names) {
    // A label id with no name in the catalog is skipped, so the result can be shorter than the
    // record's label list and must not be matched to it by position.
    if (name) out.push_back(std::move(*name));
  }
  return out;
}

// A node's entries are the sorted duplicates of one key. The cursor is placed on the key and then
// steps through its duplicates, and a node without edges in this direction gives an empty list.
std::expected<std::vector<AdjEntry>, GraphError> read_adjacency(const GraphStore& s, const LmdbTxn& txn,
                                                                NodeId id, bool outgoing) {
  std::vector<AdjEntry> out;
  auto cur = (outgoing ? s.out_adj : s.in_adj).cursor(txn);
  if (!cur) return std::unexpected(cur.error());
  const std::string key = be64(id);
  auto ok = cur->seek_exact(key);
  for (; ok && *ok; ok = cur->next_dup()) {
    // The size is checked first because from_bytes is to be given exactly one whole entry.
    if (cur->value().size() != AdjEntry::kSize)
      return std::unexpected(GraphError::corrupt("AdjEntry value is not exactly 20 bytes"));
    out.push_back(AdjEntry::from_bytes(cur->value()));
  }
  // The loop ends both at the last duplicate and on a cursor error; only the error leaves ok
  // without a value.
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// Outgoing entries come first, each paired with true, then the incoming ones with false. A
// self-loop is in both lists and so appears twice, once with each flag; a caller counting edges
// has to allow for that.
std::expected<std::vector<std::pair<AdjEntry, bool>>, GraphError> incident_edges(const GraphStore& s,
                                                                                 const LmdbTxn& txn,
                                                                                 NodeId id) {
  std::vector<std::pair<AdjEntry, bool>> out;
  for (bool outgoing : {true, false}) {
    auto adj = read_adjacency(s, txn, id, outgoing);
    if (!adj) return std::unexpected(adj.error());
    for (const AdjEntry& e : *adj) out.emplace_back(e, outgoing);
  }
  return out;
}

std::expected<std::vector<NodeId>, GraphError> all_node_ids(const DbHandle& nodes, const LmdbTxn& txn) {
  std::vector<NodeId> out;
  auto cur = nodes.cursor(txn);
  if (!cur) return std::unexpected(cur.error());
  // The loop has no condition of its own: an error returns and the end of the table breaks, both
  // before the key is touched.
  for (auto ok = cur->first();; ok = cur->next()) {
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) break;
    if (cur->key().size() < 8)
      return std::unexpected(GraphError::storage("error while decoding: node key shorter than 8 bytes"));
    out.push_back(read_be64(cur->key().data()));
  }
  return out;  // key order is ascending id order
}

}  // namespace node

namespace index {

// An unknown label gives an empty list, not an error, and is not added to the catalog.
std::expected<std::vector<NodeId>, GraphError> nodes_with_label(const GraphStore& s, const LmdbTxn& txn,
                                                                std::string_view label) {
  auto id = catalog::label_id(s.meta, txn, label);
  if (!id) return std::unexpected(id.error());
  return scan_index(s, txn, s.label_idx, *id, "label_idx key has wrong length");
}

std::expected<std::vector<EdgeId>, GraphError> edges_with_type(const GraphStore& s, const LmdbTxn& txn,
                                                               std::string_view type) {
  auto id = catalog::type_id(s.meta, txn, type);
  if (!id) return std::unexpected(id.error());
  return scan_index(s, txn, s.type_idx, *id, "type_idx key has wrong length");
}

}  // namespace index
}  // namespace kavrodb::store
