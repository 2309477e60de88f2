/*
 * Creates nodes and edges and changes their properties and labels, keeping the records, indexes,
 * counts and adjacency lists in step. Node properties are encoded and decoded again before use, so
 * that index keys come from the values later reads will see. With an UpkeepCache, property changes
 * touch only the index keys that differ; without one, each label is unindexed and indexed anew. A
 * function that fails midway does not undo its earlier writes, which stay in the transaction for
 * the caller to deal with.
 */
#include <algorithm>

#include "value/hash_table.h"

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/fts_upkeep.h"
#include "store/index_upkeep.h"
#include "store/label_lists.h"
#include "store/node.h"
#include "store/props.h"

namespace kavrodb::store::node {

using value::JsonValue;

namespace {

// A linear search, run for each key of one list against the other, so the cost of comparing two
// lists grows with the product of their lengths.
bool contains(const std::vector<std::string>& keys, const std::string& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The index upkeep of a node's labels when its properties become `fresh`
// (read back from their blob), `old` being what they were (none for a new
// node). A label with a text index goes through the full upkeep; under the
// others the keys `old` and `fresh` both give stay as they are (the index is
// kept in step by every write, so they are in place), the rest of `old`'s
// are removed and the rest of `fresh`'s put, which leaves what removing all
// and putting all would. Undeclared properties whose value did not change
// give such keys, so they are not looked at.
std::expected<void, GraphError> upkeep_labels(const GraphStore& s, LmdbWriteTxn& txn,
                                              index::UpkeepCache& cache, NodeId id,
                                              std::span<const LabelId> labels, const JsonValue* old,
                                              const JsonValue& fresh) {
  for (LabelId label : labels) {
    auto info = cache.label(s, txn, label);
    if (!info) return std::unexpected(info.error());
    const auto& [name, upkeep_name, indexes] = **info;
    // Text entries are not part of the key comparison below, so the old ones are removed in full
    // before the new ones are written.
    if (indexes.text) {
      if (old)
        if (auto r = fts_mod::unindex_node(s, txn, label, id, *old); !r) return r;
      if (auto r = index_node_properties(s, txn, label, upkeep_name, id, fresh); !r) return r;
      continue;
    }
    // Stays empty for a new node, so that every key of `fresh` is put and none is deleted.
    std::vector<std::string> gone;
    if (old) {
      // This call gets `fresh` and the next one gets `old`, so both leave out the same unchanged
      // properties. If only the second did, an unchanged key would be in `gone` but not in `keys`,
      // and the loop below would delete it.
      auto keys = index::node_index_keys(s, txn, indexes, label, upkeep_name, id, *old, false,
                                         cache.prop_keys, &fresh);
      if (!keys) return std::unexpected(keys.error());
      gone = std::move(*keys);
    }
    auto keys =
        index::node_index_keys(s, txn, indexes, label, upkeep_name, id, fresh, true, cache.prop_keys, old);
    if (!keys) return std::unexpected(keys.error());
    // If `old` gives the keys A and B and `fresh` gives B and C, this loop deletes A, the next one
    // puts C, and B is not written at all.
    for (const std::string& key : gone)
      if (!contains(*keys, key))
        if (auto r = s.node_prop_idx.del(txn, key); !r) return std::unexpected(r.error());
    for (const std::string& key : *keys)
      if (!contains(gone, key))
        if (auto p = s.node_prop_idx.put_key(txn, key); !p) return p;
  }
  return {};
}

// Steps 3 on of a property replacement: the index upkeep of every label from
// `old` to `fresh`, then the record with the new blob.
std::expected<void, GraphError> replace_props(const GraphStore& s, LmdbWriteTxn& txn,
                                              index::UpkeepCache* cache, NodeId id,
                                              std::span<const LabelId> labels, const JsonValue& old,
                                              std::string_view blob, const JsonValue& fresh) {
  if (cache) {
    if (auto r = upkeep_labels(s, txn, *cache, id, labels, &old, fresh); !r) return r;
  } else {
    auto names = catalog::label_names(s, txn, labels);
    if (!names) return std::unexpected(names.error());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      // A label without a name in the catalog goes by its number as text, so label 12 becomes
      // "12", and the upkeep still runs for it.
      const std::string label_name = (*names)[i] ? std::move(*(*names)[i]) : std::to_string(labels[i]);
      // Must run with the old properties and before the indexing below, or entries shared by old
      // and new values would be removed again.
      if (auto r = fts_mod::unindex_node(s, txn, labels[i], id, old); !r) return r;
      if (auto r = index_node_properties(s, txn, labels[i], label_name, id, fresh); !r) return r;
    }
  }
  // The record is written whole, with the labels passed in, so these must be the node's current
  // ones.
  return s.nodes.put_by_id(txn, id, record::encode_node(labels, blob));
}

}  // namespace

// Encodes the properties and resolves the labels before an id is taken, then writes the record,
// and then the label key, count and index entries of each label. Returns the new id.
std::expected<NodeId, GraphError> create_node(const GraphStore& s, LmdbWriteTxn& txn,
                                              std::span<const std::string> labels, const JsonValue& props,
                                              index::UpkeepCache* cache) {
  auto blob = props::encode(props);
  if (!blob) return std::unexpected(blob.error());
  // Index upkeep sees the properties exactly as they will be read back.
  auto decoded = props::decode(*blob);
  if (!decoded) return std::unexpected(decoded.error());

  NodeRecord rec;
  std::vector<std::string> names;
  append_new_labels(names, labels);
  rec.labels.reserve(names.size());
  // Fills rec.labels in the order of names, so that index i means the same label in both; the loop
  // further down relies on this.
  for (const std::string& name : names) {
    auto id = catalog::label_id_or_create(s.meta, txn, name);
    if (!id) return std::unexpected(id.error());
    rec.labels.push_back(*id);
  }
  auto id = catalog::next_id(s.meta, txn, "next_node_id");
  if (!id) return std::unexpected(id.error());
  rec.props = std::move(*blob);
  auto bytes = rec.encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto p = s.nodes.put_by_id(txn, *id, *bytes); !p) return std::unexpected(p.error());
  for (std::size_t i = 0; i < rec.labels.size(); ++i) {
    if (auto p = s.label_idx.put_key12(txn, rec.labels[i], *id); !p) return std::unexpected(p.error());
    if (auto c = catalog::add_label_count(s.meta, txn, rec.labels[i], 1); !c)
      return std::unexpected(c.error());
    // Upkeep runs for one label at a time through a span of length one. The null `old` tells
    // upkeep_labels that there are no earlier keys to remove.
    auto x = cache
                 ? upkeep_labels(s, txn, *cache, *id, std::span(rec.labels).subspan(i, 1), nullptr, *decoded)
                 : index_node_properties(s, txn, rec.labels[i], names[i], *id, *decoded);
    if (!x) return std::unexpected(x.error());
  }
  return *id;
}

// Writes one side of an edge only; create_edge calls it twice with the ends swapped. The put adds
// a duplicate under the node's key, next to its other edges.
std::expected<void, GraphError> put_adjacency(const GraphStore& s, LmdbWriteTxn& txn, NodeId node,
                                              NodeId neighbour, RelTypeId type, EdgeId edge, Direction dir) {
  const AdjEntry e{type, neighbour, edge};
  return (dir == Direction::Outgoing ? s.out_adj : s.in_adj).put_by_id(txn, node, e.bytes());
}

std::expected<EdgeId, GraphError> create_edge(const GraphStore& s, LmdbWriteTxn& txn, NodeId src, NodeId dst,
                                              std::string_view type_name, const JsonValue& props) {
  // Both ends are checked before anything is written, so an edge to an absent node fails without
  // using up an edge id or creating a type.
  for (NodeId end : {src, dst}) {
    auto v = s.nodes.get_by_id(txn, end);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(GraphError::node_not_found(end));
  }
  // Refuse what could never be read back (the node path finds this by
  // decoding its blob again).
  auto blob = props::encode_storable(props);
  if (!blob) return std::unexpected(blob.error());
  auto type = catalog::type_id_or_create(s.meta, txn, type_name);
  if (!type) return std::unexpected(type.error());
  auto id = catalog::next_id(s.meta, txn, "next_edge_id");
  if (!id) return std::unexpected(id.error());
  if (auto x = index::index_edge_properties(s, txn, *id, *type, type_name, *blob); !x)
    return std::unexpected(x.error());
  EdgeRecord rec{src, dst, *type, std::move(*blob)};
  auto bytes = rec.encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto p = s.edges.put_by_id(txn, *id, *bytes); !p) return std::unexpected(p.error());
  if (auto p = s.type_idx.put_key12(txn, *type, *id); !p) return std::unexpected(p.error());
  // Edge 7 of type 2 from node 1 to node 5 is stored as {2, 5, 7} under 1 in out_adj and as {2, 1,
  // 7} under 5 in in_adj. Deletion rebuilds these exact bytes, so a change to the layout has to be
  // made in both places.
  if (auto p = put_adjacency(s, txn, src, dst, *type, *id, Direction::Outgoing); !p)
    return std::unexpected(p.error());
  if (auto p = put_adjacency(s, txn, dst, src, *type, *id, Direction::Incoming); !p)
    return std::unexpected(p.error());
  if (auto c = catalog::add_type_count(s.meta, txn, *type, 1); !c) return std::unexpected(c.error());
  return *id;
}

// Replaces the whole property set; properties not in `props` are gone afterwards. The labels stay
// as they are.
std::expected<void, GraphError> set_node_properties(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                                    const JsonValue& props, index::UpkeepCache* cache) {
  auto rec = get_node(s, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::unexpected(GraphError::node_not_found(id));
  auto blob = props::encode(props);
  if (!blob) return std::unexpected(blob.error());
  auto fresh = props::decode(*blob);
  if (!fresh) return std::unexpected(fresh.error());
  // The old values come from the stored record, since they decide which index entries have to go.
  // Both sets are decoded before the first write, so a bad blob fails with nothing changed.
  auto old = props::decode((*rec)->props);
  if (!old) return std::unexpected(old.error());
  return replace_props(s, txn, cache, id, (*rec)->labels, *old, *blob, *fresh);
}

// Reads the record and its decoded properties in one go, in the form replace_node_properties takes
// as `current`.
std::expected<std::optional<NodeState>, GraphError> read_node_state(const GraphStore& s, const LmdbTxn& txn,
                                                                    NodeId id) {
  auto rec = get_node(s, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::optional<NodeState>();
  auto props = props::decode((*rec)->props);
  if (!props) return std::unexpected(props.error());
  return std::optional<NodeState>(NodeState{std::move(**rec), std::move(*props)});
}

// Like set_node_properties, but trusts `current` instead of reading the node again. It must match
// what the transaction holds now: with stale properties the wrong index keys would be removed, and
// with stale labels the record would be written back with the old list. `current` is not updated,
// so a second replacement needs a new state.
std::expected<void, GraphError> replace_node_properties(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                                        const NodeState& current, const JsonValue& props,
                                                        index::UpkeepCache& cache) {
  auto blob = props::encode(props);
  if (!blob) return std::unexpected(blob.error());
  auto fresh = props::decode(*blob);
  if (!fresh) return std::unexpected(fresh.error());
  return replace_props(s, txn, &cache, id, current.record.labels, current.props, *blob, *fresh);
}

std::expected<void, GraphError> set_edge_properties(const GraphStore& s, LmdbWriteTxn& txn, EdgeId id,
                                                    const JsonValue& props) {
  auto rec = load_edge(s.edges, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::unexpected(GraphError::edge_not_found(id));
  auto type_name = catalog::type_name(s, txn, (*rec)->edge_type);
  if (!type_name) return std::unexpected(type_name.error());
  if (!*type_name) return std::unexpected(GraphError::corrupt("edge type name missing"));
  // Uses the old properties still held in the record, so it has to come before the new blob is
  // moved into it.
  if (auto r = index::unindex_edge_properties(s, txn, id, **rec); !r) return r;
  auto blob = props::encode_storable(props);
  if (!blob) return std::unexpected(blob.error());
  if (auto r = index::index_edge_properties(s, txn, id, (*rec)->edge_type, **type_name, *blob); !r) return r;
  (*rec)->props = std::move(*blob);
  auto bytes = (*rec)->encode();
  if (!bytes) return std::unexpected(bytes.error());
  return s.edges.put_by_id(txn, id, *bytes);
}

// Adds only the labels the node does not have yet, writes the record once for all of them, and
// then adds the key, count and index entries of each new one. An absent node is an error here,
// unlike in remove_label.
std::expected<void, GraphError> add_labels(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                           std::span<const std::string> labels) {
  auto rec = get_node(s, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return std::unexpected(GraphError::node_not_found(id));
  auto& carried = (*rec)->labels;
  value::HashSet<LabelId> held(carried.begin(), carried.end());
  std::vector<std::string_view> added;
  for (const std::string& label : labels) {
    auto lid = catalog::label_id_or_create(s.meta, txn, label);
    if (!lid) return std::unexpected(lid.error());
    // Skips labels the node already has and repeats within the input, as each new id joins the
    // set. Otherwise the label count would go up twice for one node.
    if (!held.insert(*lid).second) continue;
    carried.push_back(*lid);
    added.push_back(label);
  }
  if (added.empty()) return {};
  auto props = props::decode((*rec)->props);
  if (!props) return std::unexpected(props.error());
  auto bytes = (*rec)->encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto p = s.nodes.put_by_id(txn, id, *bytes); !p) return p;
  // New ids sit at the end of `carried`, in the order of `added`. If the node had [4, 9] and the
  // input resolves to 9 and 12, `carried` is [4, 9, 12] and `added` has one name, so the new part
  // starts at 3 - 1 = 2.
  const std::size_t first_added = carried.size() - added.size();
  for (std::size_t i = 0; i < added.size(); ++i) {
    const LabelId lid = carried[first_added + i];
    if (auto p = s.label_idx.put_key12(txn, lid, id); !p) return p;
    if (auto c = catalog::add_label_count(s.meta, txn, lid, 1); !c) return c;
    if (auto x = index_node_properties(s, txn, lid, added[i], id, *props); !x) return x;
  }
  return {};
}

std::expected<void, GraphError> add_label(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                          std::string_view label) {
  // add_labels takes a span of std::string, so the view is copied into a local that outlives the
  // call.
  const std::string one(label);
  return add_labels(s, txn, id, {&one, 1});
}

// Does nothing and succeeds when the node is absent, the label is unknown or the node does not
// have it. The name is only looked up, so removing an unknown label does not create it.
std::expected<void, GraphError> remove_label(const GraphStore& s, LmdbWriteTxn& txn, NodeId id,
                                             std::string_view label) {
  auto rec = get_node(s, txn, id);
  if (!rec) return std::unexpected(rec.error());
  if (!*rec) return {};
  auto lid = catalog::label_id(s.meta, txn, label);
  if (!lid) return std::unexpected(lid.error());
  if (!*lid) return {};
  auto& labels = (*rec)->labels;
  auto pos = std::find(labels.begin(), labels.end(), **lid);
  if (pos == labels.end()) return {};
  // Decoded before the record is rewritten, because the last step needs the values to find this
  // label's index entries.
  auto props = props::decode((*rec)->props);
  if (!props) return std::unexpected(props.error());
  labels.erase(pos);
  auto bytes = (*rec)->encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto p = s.nodes.put_by_id(txn, id, *bytes); !p) return p;
  if (auto d = s.label_idx.delete_key12(txn, **lid, id); !d) return std::unexpected(d.error());
  if (auto c = catalog::add_label_count(s.meta, txn, **lid, -1); !c) return c;
  return fts_mod::unindex_node(s, txn, **lid, id, *props);
}

}  // namespace kavrodb::store::node
