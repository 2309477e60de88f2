// Many edges in one transaction: the writes of create_edge, with the type
// keys and adjacency entries gathered and put in key order. Adjacency entries
// of random endpoints are the costly part of an edge: put one by one they
// touch a random leaf page each; sorted by node they are written page after
// page, each node's new entries in one call.
#include <algorithm>

#include "store/bulk_load.h"
#include "store/bytes.h"
#include "store/catalog.h"
#include "store/index_upkeep.h"
#include "store/node.h"
#include "store/props.h"
#include "value/hash_table.h"
#include "value/statement_limits.h"

namespace kavrodb::store::node {

namespace {

// Edges whose keys and entries are gathered before they are sorted and put:
// bounds the memory of a load (48 bytes an edge, 768 MiB here) however many
// edges it creates. Each flush sweeps the adjacency once, and a later sweep
// costs much more than the first (it inserts among the entries each node
// already has), so a load of up to this many edges makes one.
constexpr std::size_t kFlushEvery = std::size_t{1} << 24;

// Endpoint ids below this are remembered in a bitmap (at most 32 MiB).
constexpr NodeId kBitmapIds = NodeId{1} << 28;

}  // namespace

std::expected<bool, GraphError> EdgeLoader::exists(const GraphStore& s, const LmdbTxn& txn, NodeId node) {
  const bool near = node < kBitmapIds;
  if (near ? node / 64 < present_bits_.size() && (present_bits_[node / 64] >> (node % 64) & 1)
           : present_far_.contains(node))
    return true;
  auto v = s.nodes.get_by_id(txn, node);
  if (!v) return std::unexpected(v.error());
  if (!*v) return false;
  if (!near) {
    present_far_.insert(node);
  } else {
    if (node / 64 >= present_bits_.size())
      present_bits_.resize(std::max(node / 64 + 1, 2 * present_bits_.size()));
    present_bits_[node / 64] |= std::uint64_t{1} << (node % 64);
  }
  return true;
}

std::expected<EdgeLoader::TypeSeen*, GraphError> EdgeLoader::type_of(const GraphStore& s, LmdbWriteTxn& txn,
                                                                     std::string_view name) {
  auto seen = type_at_.find(absl::string_view(name.data(), name.size()));
  if (seen == type_at_.end()) {
    auto id = catalog::type_id_or_create(s.meta, txn, name);
    if (!id) return std::unexpected(id.error());
    auto declared = index::edge_indexes_of_type(s, txn, *id);
    if (!declared) return std::unexpected(declared.error());
    types_.push_back(TypeSeen{*id, !declared->empty()});
    seen = type_at_.emplace(std::string(name), types_.size() - 1).first;
  }
  return &types_[seen->second];
}

std::expected<EdgeId, GraphError> EdgeLoader::add(const GraphStore& s, LmdbWriteTxn& txn, NodeId src,
                                                  NodeId dst, std::string_view type_name,
                                                  const value::JsonValue& props) {
  // Refuse what could never be read back (the node path finds this by
  // decoding its blob again).
  return add(s, txn, src, dst, type_name, props::encode_storable(props));
}

std::expected<EdgeId, GraphError> EdgeLoader::add(const GraphStore& s, LmdbWriteTxn& txn, NodeId src,
                                                  NodeId dst, std::string_view type_name,
                                                  std::expected<std::string, GraphError> blob) {
  for (NodeId end : {src, dst}) {
    auto found = exists(s, txn, end);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(GraphError::node_not_found(end));
  }
  if (!blob) return std::unexpected(blob.error());
  auto type = type_of(s, txn, type_name);
  if (!type) return std::unexpected(type.error());
  if (!next_) {
    auto counter = catalog::read_count(s.meta, txn, "next_edge_id");
    if (!counter) return std::unexpected(counter.error());
    next_ = *counter;
  }
  const EdgeId id = (*next_)++;
  const RelTypeId type_id = (*type)->id;
  if ((*type)->indexed)
    if (auto x = index::index_edge_properties(s, txn, id, type_id, type_name, *blob); !x)
      return std::unexpected(x.error());
  auto bytes = EdgeRecord{src, dst, type_id, std::move(*blob)}.encode();
  if (!bytes) return std::unexpected(bytes.error());
  if (auto p = s.edges.put_ascending(txn, be64(id), *bytes, edges_append_); !p)
    return std::unexpected(p.error());
  ++(*type)->created;
  if (out_.capacity() == 0) {
    // Pages the lists do not reach are never touched: this costs address
    // space, not memory, and spares the copies of growing.
    type_keys_.reserve(kFlushEvery);
    out_.reserve(kFlushEvery);
  }
  type_keys_.emplace_back(type_id, id);
  out_.push_back(AdjPut::of(src, AdjEntry{type_id, dst, id}));
  if (out_.size() >= kFlushEvery)
    if (auto r = flush(s, txn); !r) return std::unexpected(r.error());
  return id;
}

EdgeLoader::AdjPut EdgeLoader::AdjPut::of(NodeId node, const AdjEntry& entry) {
  char bytes[AdjEntry::kSize];
  entry.write(bytes);
  return AdjPut{node, read_be64(bytes), read_be64(bytes + 8), read_be32(bytes + 16)};
}

AdjEntry EdgeLoader::AdjPut::entry() const {
  char bytes[AdjEntry::kSize];
  for (int i = 0; i < 8; ++i) {
    bytes[i] = char(head >> (56 - 8 * i));
    bytes[8 + i] = char(middle >> (56 - 8 * i));
  }
  for (int i = 0; i < 4; ++i) bytes[16 + i] = char(tail >> (24 - 8 * i));
  return AdjEntry::from_bytes(std::string_view(bytes, AdjEntry::kSize));
}

std::expected<void, GraphError> EdgeLoader::put_adjacency(const DbHandle& db, LmdbWriteTxn& txn,
                                                          std::vector<AdjPut>& puts) {
  std::sort(puts.begin(), puts.end());
  std::string packed;
  for (std::size_t i = 0; i < puts.size();) {
    std::size_t j = i;
    packed.clear();
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    for (; j < puts.size() && puts[j].node == puts[i].node; ++j) {
      append_be64(packed, puts[j].head);
      append_be64(packed, puts[j].middle);
      append_be32(packed, puts[j].tail);
    }
    if (auto r = db.put_many(txn, be64(puts[i].node), packed, AdjEntry::kSize); !r) return r;
    i = j;
  }
  return {};
}

std::expected<void, GraphError> EdgeLoader::flush(const GraphStore& s, LmdbWriteTxn& txn) {
  std::sort(type_keys_.begin(), type_keys_.end());
  bool append = true;
  for (const auto& [type, edge] : type_keys_) {
    if (value::stop_requested()) return std::unexpected(GraphError::interrupted());
    if (auto r = s.type_idx.put_ascending(txn, key12(type, edge), {}, append); !r) return r;
  }
  type_keys_.clear();
  if (auto r = put_adjacency(s.out_adj, txn, out_); !r) return r;
  for (AdjPut& put : out_) {
    const AdjEntry e = put.entry();
    put = AdjPut::of(e.neighbour, AdjEntry{e.rel_type, put.node, e.edge});
  }
  if (auto r = put_adjacency(s.in_adj, txn, out_); !r) return r;
  out_.clear();
  return {};
}

std::expected<void, GraphError> EdgeLoader::finish(const GraphStore& s, LmdbWriteTxn& txn) {
  if (auto r = flush(s, txn); !r) return r;
  for (TypeSeen& t : types_) {
    if (auto c = catalog::add_type_count(s.meta, txn, t.id, t.created); !c) return c;
    t.created = 0;
  }
  if (next_)
    if (auto p = s.meta.put(txn, "next_edge_id", be64(*next_)); !p) return p;
  return {};
}

std::expected<std::vector<EdgeId>, GraphError> create_edges(const GraphStore& s, LmdbWriteTxn& txn,
                                                            std::span<const NewEdge> edges) {
  EdgeLoader loader;
  std::vector<EdgeId> ids;
  ids.reserve(edges.size());
  for (const NewEdge& e : edges) {
    auto id = loader.add(s, txn, e.src, e.dst, e.type, *e.props);
    if (!id) return std::unexpected(id.error());
    ids.push_back(*id);
  }
  if (auto r = loader.finish(s, txn); !r) return std::unexpected(r.error());
  return ids;
}

}  // namespace kavrodb::store::node
