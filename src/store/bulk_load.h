// Loading many nodes or many edges in one write transaction, for imports:
// each entity is stored exactly as node::create_node / node::create_edge
// store it, with the same ids and the same errors in the same order, but
// the writes that land all over their databases (label and type index keys,
// property index keys, adjacency entries) are gathered and put in key order,
// and ids and counts are read and written once.
//
// A loader belongs to one write transaction. `finish` puts what is gathered
// and must run before the transaction commits; after an error the caller
// aborts the transaction and drops the loader. Putting what is gathered ends
// with GraphError::interrupted() when the running statement is asked to stop
// (value::stop_requested). While a loader has entities
// not yet finished, nothing else may create nodes (NodeLoader) or edges
// (EdgeLoader) in the transaction, and what it gathered is not yet visible
// to reads through it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "value/hash_table.h"
#include "store/graph_error.h"
#include "store/graph_store.h"
#include "store/ids.h"
#include "store/records.h"
#include "store/index_upkeep.h"
#include "value/json_value.h"

namespace kavrodb::store::node {

// Keys gathered in one buffer, put in byte order with empty values.
class SortedKeys {
 public:
  void add(std::string_view key);
  std::size_t bytes() const { return arena_.size() + 16 * spans_.size(); }
  // Sorts and puts every key (appended while they lie past the database's
  // last key), then forgets them.
  std::expected<void, GraphError> put_all(const DbHandle& db, LmdbWriteTxn& txn);

 private:
  std::string arena_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // offset, length in `arena_`
};

class NodeLoader {
 public:
  // Creates one node as create_node does (its read-back properties seen by
  // the index upkeep, labels gotten or created, repeats kept once). Under a
  // label with a declared or text index the label key and the index upkeep
  // are written at once (constraint checks read the label's earlier nodes);
  // under the others the label and property index keys are gathered.
  // `cache` is the transaction's.
  std::expected<NodeId, GraphError> add(const GraphStore& s, LmdbWriteTxn& txn, index::UpkeepCache& cache,
                                        std::span<const std::string> labels, const value::JsonValue& props);
  // Puts the gathered keys, the label counts and the node id counter.
  std::expected<void, GraphError> finish(const GraphStore& s, LmdbWriteTxn& txn);

 private:
  std::expected<void, GraphError> flush(const GraphStore& s, LmdbWriteTxn& txn);

  std::optional<NodeId> next_;  // the next id, once the counter was read
  value::HashMap<std::string, LabelId> label_ids_;
  std::vector<std::pair<LabelId, std::int64_t>> counts_;  // per label met, in order met
  std::vector<std::pair<LabelId, NodeId>> label_keys_;
  SortedKeys index_keys_;
  std::vector<LabelId> labels_;  // of the node being added
  bool nodes_append_ = true;
};

class EdgeLoader {
 public:
  // Creates one edge as create_edge does: NodeNotFound for a missing end
  // (the source first) before anything is written; endpoints found once are
  // not looked up again. The record is written at once; the type index key,
  // both adjacency entries and the count are gathered.
  std::expected<EdgeId, GraphError> add(const GraphStore& s, LmdbWriteTxn& txn, NodeId src, NodeId dst,
                                        std::string_view type, const value::JsonValue& props);
  // The same with the properties already encoded (props::encode_storable,
  // props::MapEncoder); an encoding failure is reported where `add` would
  // report it.
  std::expected<EdgeId, GraphError> add(const GraphStore& s, LmdbWriteTxn& txn, NodeId src, NodeId dst,
                                        std::string_view type, std::expected<std::string, GraphError> blob);
  // Puts the gathered keys and entries (the incoming ones made from the
  // outgoing ones as they are put), the type counts and the edge id counter.
  std::expected<void, GraphError> finish(const GraphStore& s, LmdbWriteTxn& txn);

 private:
  struct TypeSeen {
    RelTypeId id;
    bool indexed;  // the type has declared property indexes
    std::int64_t created = 0;
  };
  // One adjacency entry to put under `node`. The 20 stored bytes are held as
  // three big-endian words, so that comparing the words compares the bytes
  // the way LMDB orders duplicates, without a memcmp per comparison.
  struct AdjPut {
    NodeId node;
    std::uint64_t head, middle;
    std::uint32_t tail;
    static AdjPut of(NodeId node, const AdjEntry& entry);
    AdjEntry entry() const;
    friend bool operator<(const AdjPut& a, const AdjPut& b) {
      return std::tie(a.node, a.head, a.middle, a.tail) < std::tie(b.node, b.head, b.middle, b.tail);
    }
  };

  std::expected<TypeSeen*, GraphError> type_of(const GraphStore& s, LmdbWriteTxn& txn, std::string_view name);
  std::expected<bool, GraphError> exists(const GraphStore& s, const LmdbTxn& txn, NodeId node);
  std::expected<void, GraphError> flush(const GraphStore& s, LmdbWriteTxn& txn);
  // Sorts `puts` and puts them, each node's entries in one call.
  static std::expected<void, GraphError> put_adjacency(const DbHandle& db, LmdbWriteTxn& txn,
                                                       std::vector<AdjPut>& puts);

  std::optional<EdgeId> next_;  // the next id, once the counter was read
  std::vector<TypeSeen> types_;
  value::HashMap<std::string, std::size_t> type_at_;
  // Endpoints known to exist: a bitmap of the ids below kBitmapIds, a set of
  // the others.
  std::vector<std::uint64_t> present_bits_;
  value::HashSet<NodeId> present_far_;
  std::vector<std::pair<RelTypeId, EdgeId>> type_keys_;
  std::vector<AdjPut> out_;
  bool edges_append_ = true;
};

}  // namespace kavrodb::store::node
