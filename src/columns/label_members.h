// The nodes of every label as the node columns hold them: per label id, the
// ids of its nodes in ascending order, exactly as the label index lists them
// for the commit the columns hold. Built from the label index with the
// columns and kept current with them from the ids each commit changed (a
// node created, its labels set or removed; a deleted node leaves every
// label), so that a label scan of a reader in that commit is a copy from
// memory.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "store/graph_error.h"
#include "store/ids.h"
#include "store/lmdb_env.h"
#include "value/hash_table.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

class LabelMembers {
 public:
  // Every label's nodes as `txn` sees the label index. Fails with the first
  // storage or decode error.
  static std::expected<LabelMembers, store::GraphError> build(const store::GraphStore& store,
                                                              const store::LmdbTxn& txn);

  // Brings the labels of the given node ids (any order, repeats allowed) up
  // to date from their records as `txn` sees them; an id without a node
  // leaves every label. Reads every record before it changes anything, so a
  // failure leaves the members as they were.
  std::expected<void, store::GraphError> refresh(const store::GraphStore& store, const store::LmdbTxn& txn,
                                                 std::span<const store::NodeId> ids);

  // The ids of the label's nodes, ascending; empty for a label without nodes.
  std::span<const std::uint64_t> of(store::LabelId label) const;

 private:
  value::HashMap<store::LabelId, std::vector<std::uint64_t>> members_;
};

}  // namespace kavrodb::columns
