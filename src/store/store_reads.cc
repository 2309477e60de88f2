// The GraphStore forms of the reads: each runs the inner form in a read-only
// transaction of its own, ended on every path.
#include <new>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/graph_store.h"
#include "store/node.h"
#include "store/own_read.h"
#include "store/props.h"

namespace kavrodb::store {
namespace {

// Runs `f` in a read-only transaction of its own; running out of memory ends
// the read with a storage error instead of unwinding into the caller.
template <class F>
auto in_read_txn(const GraphStore& s, F&& f) -> decltype(f(std::declval<const LmdbReadTxn&>())) {
  // Covers the transaction and `f` together, so an allocation failing in either is caught. Other
  // exceptions still pass through.
  try {
    return in_own_read_txn(s, std::forward<F>(f));
  } catch (const std::bad_alloc&) {
    // Converts to whichever std::expected type `f` returns, so one handler serves results of
    // different types as long as their error is GraphError.
    return std::unexpected(GraphError::storage("out of memory"));
  }
}

}  // namespace

std::expected<std::optional<NodeRecord>, GraphError> GraphStore::get_node(NodeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::get_node(*this, t, id); });
}

std::expected<std::optional<value::JsonValue>, GraphError> GraphStore::node_properties(NodeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::load_node(nodes, t, id); });
}

std::expected<std::vector<std::string>, GraphError> GraphStore::node_labels(NodeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::labels_of(*this, t, id); });
}

std::expected<std::optional<EdgeRecord>, GraphError> GraphStore::get_edge(EdgeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::load_edge(edges, t, id); });
}

std::expected<std::optional<std::string>, GraphError> GraphStore::label_name(LabelId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return catalog::label_name(*this, t, id); });
}

std::expected<std::optional<std::string>, GraphError> GraphStore::type_name(RelTypeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return catalog::type_name(*this, t, id); });
}

std::expected<std::uint64_t, GraphError> GraphStore::label_node_count(std::string_view label) const {
  // The transaction argument selects the overload below. Both of its lookups, name to id and id to
  // count, then see the same LMDB snapshot.
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return label_node_count(t, label); });
}

std::expected<std::uint64_t, GraphError> GraphStore::label_node_count(const LmdbTxn& t,
                                                                      std::string_view label) const {
  auto id = catalog::label_id(meta, t, label);
  if (!id) return std::unexpected(id.error());
  // A label without an id is not an error: it counts zero nodes.
  if (!*id) return std::uint64_t{0};
  // Reads a stored counter instead of walking the label index; a label with id 7 has its counter
  // under "stats:l:7".
  return catalog::read_count(meta, t, "stats:l:" + std::to_string(**id));
}

std::expected<std::uint64_t, GraphError> GraphStore::type_edge_count(const LmdbTxn& t,
                                                                     std::string_view type) const {
  auto id = catalog::type_id(meta, t, type);
  if (!id) return std::unexpected(id.error());
  // As for labels, an unknown type gives zero, while a failed lookup was already returned as an
  // error above.
  if (!*id) return std::uint64_t{0};
  return catalog::read_count(meta, t, "stats:t:" + std::to_string(**id));
}

std::expected<std::vector<NodeId>, GraphError> GraphStore::all_node_ids() const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::all_node_ids(nodes, t); });
}

std::expected<std::vector<NodeId>, GraphError> GraphStore::nodes_with_label(std::string_view label) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return index::nodes_with_label(*this, t, label); });
}

std::expected<std::vector<NodeId>, GraphError> GraphStore::filter_nodes_with_label(
    std::span<const NodeId> ids, std::string_view label) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return filter_nodes_with_label(t, ids, label); });
}

std::expected<std::vector<NodeId>, GraphError> GraphStore::filter_nodes_with_label(
    const LmdbTxn& t, std::span<const NodeId> ids, std::string_view label) const {
  // Results keep the order of `ids`, and an id given twice is looked up twice and can appear
  // twice.
  std::vector<NodeId> out;
  auto lid = catalog::label_id(meta, t, label);
  if (!lid) return std::unexpected(lid.error());
  // No index entry can be looked up without a label id, so an unknown label gives an empty result.
  if (!*lid) return out;
  for (NodeId id : ids) {
    // One point lookup for each given id, so the work grows with `ids` and not with the number of
    // nodes carrying the label.
    auto v = label_idx.get(t, key12(**lid, id));
    if (!v) return std::unexpected(v.error());
    if (!*v) continue;
    // The presence of the key alone says that the node has the label. A value that is not empty
    // fails the whole call, and the ids gathered so far are dropped.
    if (!(*v)->empty())
      return std::unexpected(GraphError::storage("error while decoding: index value not empty"));
    out.push_back(id);
  }
  return out;
}

std::expected<std::vector<AdjEntry>, GraphError> GraphStore::out_adjacency(NodeId id) const {
  // The last argument picks the direction: true here for outgoing entries, false in in_adjacency.
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::read_adjacency(*this, t, id, true); });
}

std::expected<std::vector<AdjEntry>, GraphError> GraphStore::in_adjacency(NodeId id) const {
  return in_read_txn(*this, [&](const LmdbReadTxn& t) { return node::read_adjacency(*this, t, id, false); });
}

std::expected<std::vector<std::pair<NodeId, std::string>>, GraphError> GraphStore::all_embeddings() const {
  // The lambda names its return type because it returns both std::unexpected and a vector, from
  // which no single type could be deduced.
  return in_read_txn(
      *this,
      [&](const LmdbReadTxn& t) -> std::expected<std::vector<std::pair<NodeId, std::string>>, GraphError> {
        std::vector<std::pair<NodeId, std::string>> out;
        auto cur = vectors.cursor(t);
        if (!cur) return std::unexpected(cur.error());
        // first() and next() share the checks at the top of the body: an error is returned, and a
        // false result ends the walk. An empty table thus stops on the first pass with an empty
        // vector.
        for (auto ok = cur->first();; ok = cur->next()) {
          if (!ok) return std::unexpected(ok.error());
          if (!*ok) break;
          // read_be64 takes eight bytes from the key, so a key of five would be read past its end.
          if (cur->key().size() < 8)
            return std::unexpected(
                GraphError::storage("error while decoding: vector key shorter than 8 bytes"));
          // The value is copied into a string because memory handed out by LMDB is not valid after
          // the transaction ends, and the result outlives it.
          out.emplace_back(read_be64(cur->key().data()), std::string(cur->value()));
        }
        return out;
      });
}

}  // namespace kavrodb::store
