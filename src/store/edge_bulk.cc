// Many edges in one call: the writes of create_edge, gathered and put in key
// order. Adjacency entries of random endpoints are the costly part of an edge:
// put one by one they touch a random leaf page each; sorted by node they are
// written page after page, each node's new entries in one call.
#include <algorithm>
#include <tuple>

#include "store/bytes.h"
#include "store/catalog.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "store/props.h"
#include "value/hash_table.h"

namespace kavrodb::store::node {

namespace {

// Edges whose writes are gathered before they are sorted and written: bounds
// the memory of one call (about 80 bytes an edge) however many edges it
// creates.
constexpr std::size_t kFlushEvery = std::size_t{1} << 21;

// One adjacency entry to put under `node`. The 20 stored bytes are held as
// three big-endian words, so that comparing the words compares the bytes the
// way LMDB orders duplicates, without a memcmp per comparison.
struct AdjPut {
  NodeId node;
  std::uint64_t head, middle;
  std::uint32_t tail;
  friend bool operator<(const AdjPut& a, const AdjPut& b) {
    return std::tie(a.node, a.head, a.middle, a.tail) < std::tie(b.node, b.head, b.middle, b.tail);
  }
  void append_entry(std::string& out) const {
    append_be64(out, head);
    append_be64(out, middle);
    append_be32(out, tail);
  }
};

AdjPut adj_put(NodeId node, RelTypeId type, NodeId neighbour, EdgeId edge) {
  char bytes[AdjEntry::kSize];
  AdjEntry{type, neighbour, edge}.write(bytes);
  return {node, read_be64(bytes), read_be64(bytes + 8), read_be32(bytes + 16)};
}

// Sorts `puts` and adds each node's entries with one call.
std::expected<void, GraphError> put_adjacency_sorted(const DbHandle& db, LmdbWriteTxn& txn, std::vector<AdjPut>& puts) {
  std::sort(puts.begin(), puts.end());
  std::string packed;
  for (std::size_t i = 0; i < puts.size();) {
    std::size_t j = i;
    packed.clear();
    for (; j < puts.size() && puts[j].node == puts[i].node; ++j) puts[j].append_entry(packed);
    if (auto r = db.put_many(txn, be64(puts[i].node), packed, AdjEntry::kSize); !r) return r;
    i = j;
  }
  puts.clear();
  return {};
}

struct TypeSeen {
  RelTypeId id;
  bool indexed;  // the type has declared property indexes
  std::int64_t created = 0;
};

// The writes gathered so far, and where appending still works.
struct Pending {
  std::vector<std::pair<RelTypeId, EdgeId>> type_keys;
  std::vector<AdjPut> out, in;
  bool edges_append = true;

  std::expected<void, GraphError> flush(const GraphStore& s, LmdbWriteTxn& txn) {
    std::sort(type_keys.begin(), type_keys.end());
    bool append = true;
    for (const auto& [type, edge] : type_keys)
      if (auto r = s.type_idx.put_ascending(txn, key12(type, edge), {}, append); !r) return r;
    type_keys.clear();
    if (auto r = put_adjacency_sorted(s.out_adj, txn, out); !r) return r;
    return put_adjacency_sorted(s.in_adj, txn, in);
  }
};

}  // namespace

std::expected<std::vector<EdgeId>, GraphError> create_edges(const GraphStore& s, LmdbWriteTxn& txn,
                                                            std::span<const NewEdge> edges) {
  std::vector<EdgeId> ids;
  if (edges.empty()) return ids;
  // Nothing creates or removes nodes here, so whether an endpoint exists can
  // be found once per node, in id order.
  std::vector<NodeId> ends;
  ends.reserve(2 * edges.size());
  for (const NewEdge& e : edges) {
    ends.push_back(e.src);
    ends.push_back(e.dst);
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  value::HashSet<NodeId> missing;
  for (NodeId end : ends) {
    auto v = s.nodes.get_by_id(txn, end);
    if (!v) return std::unexpected(v.error());
    if (!*v) missing.insert(end);
  }
  ends = {};

  auto first = catalog::take_ids(s.meta, txn, "next_edge_id", edges.size());
  if (!first) return std::unexpected(first.error());
  std::vector<TypeSeen> types;
  value::HashMap<std::string_view, std::size_t> type_at;  // names borrowed from `edges`
  Pending pending;
  const std::size_t reserve = std::min(edges.size(), kFlushEvery);
  pending.type_keys.reserve(reserve);
  pending.out.reserve(reserve);
  pending.in.reserve(reserve);
  ids.reserve(edges.size());
  for (const NewEdge& e : edges) {
    for (NodeId end : {e.src, e.dst})
      if (missing.contains(end)) return std::unexpected(GraphError::node_not_found(end));
    auto blob = props::encode_storable(*e.props);
    if (!blob) return std::unexpected(blob.error());
    auto [seen, is_new] = type_at.try_emplace(e.type, types.size());
    if (is_new) {
      auto id = catalog::type_id_or_create(s.meta, txn, e.type);
      if (!id) return std::unexpected(id.error());
      auto declared = index::edge_indexes_of_type(s, txn, *id);
      if (!declared) return std::unexpected(declared.error());
      types.push_back(TypeSeen{*id, !declared->empty()});
    }
    TypeSeen* type = &types[seen->second];
    const EdgeId id = *first + ids.size();
    if (type->indexed)
      if (auto x = index::index_edge_properties(s, txn, id, type->id, e.type, *blob); !x)
        return std::unexpected(x.error());
    auto bytes = EdgeRecord{e.src, e.dst, type->id, std::move(*blob)}.encode();
    if (!bytes) return std::unexpected(bytes.error());
    if (auto p = s.edges.put_ascending(txn, be64(id), *bytes, pending.edges_append); !p)
      return std::unexpected(p.error());
    pending.type_keys.emplace_back(type->id, id);
    pending.out.push_back(adj_put(e.src, type->id, e.dst, id));
    pending.in.push_back(adj_put(e.dst, type->id, e.src, id));
    ++type->created;
    ids.push_back(id);
    if (pending.out.size() >= kFlushEvery)
      if (auto r = pending.flush(s, txn); !r) return std::unexpected(r.error());
  }
  if (auto r = pending.flush(s, txn); !r) return std::unexpected(r.error());
  for (const TypeSeen& t : types)
    if (auto c = catalog::add_type_count(s.meta, txn, t.id, t.created); !c) return std::unexpected(c.error());
  return ids;
}

}  // namespace kavrodb::store::node
