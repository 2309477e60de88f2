// What the expansion operators share: the relationships of one batch's
// sources held in memory, grouped by source, and the pull loop of an
// operator that turns each input batch into any number of rows.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "cypher/exec/prepared_op.h"
#include "cypher/exec/read_operators.h"
#include "value/hash_table.h"

namespace kavrodb::exec::read {

using eval::EdgeId;
using eval::NodeId;

// The (relationship, neighbour) pairs of one direction grouped by node, each
// group in fetch order, held in one flat array.
class FlatAdjacency {
 public:
  explicit FlatAdjacency(const std::vector<IdTriple>& triples);

  // The pairs of `node`; empty when it has none.
  std::span<const std::pair<EdgeId, NodeId>> of(NodeId node) const {
    auto it = group_.find(node);
    if (it == group_.end()) return {};
    const std::uint32_t g = it->second;
    return std::span(pairs_).subspan(begin_[g], begin_[g + 1] - begin_[g]);
  }

 private:
  value::HashMap<NodeId, std::uint32_t> group_;
  std::vector<std::uint32_t> begin_;
  std::vector<std::pair<EdgeId, NodeId>> pairs_;
};

// Per node, its distinct neighbours in the order first fetched, and per
// (node, neighbour) the relationships joining them in fetch order.
class NeighbourIndex {
 public:
  // Enters the triples of one fetch. With `skip_entered`, a triple entered
  // before (a self-loop that both directions of an undirected relationship
  // return) is left out.
  void enter(const std::vector<IdTriple>& triples, bool skip_entered);

  // The distinct neighbours of `node`; empty when it has none.
  std::span<const NodeId> neighbours(NodeId node) const {
    auto it = neighbours_.find(node);
    if (it == neighbours_.end()) return {};
    return it->second;
  }
  // The relationships between `node` and `neighbour`; null when none.
  const std::vector<EdgeId>* edges(NodeId node, NodeId neighbour) const {
    auto it = edges_.find(std::pair(node, neighbour));
    return it == edges_.end() ? nullptr : &it->second;
  }
  bool empty() const { return edges_.empty(); }

 private:
  value::HashMap<NodeId, std::vector<NodeId>> neighbours_;
  value::HashMap<std::pair<NodeId, NodeId>, std::vector<EdgeId>> edges_;
};

}  // namespace kavrodb::exec::read

namespace kavrodb::exec {

// Pulls input batches through `expand` (Batch -> ExecResult<vector<Row>>)
// until rows are pending, then hands out up to one batch of them.
template <class Fn>
ExecResult<Batch> pull_expanding(PreparedOp& input, PendingRows& pending, const PullContext& ctx,
                                 Fn&& expand) {
  while (pending.empty()) {
    auto batch = read::next_batch(input, ctx);
    if (!batch) return std::unexpected(std::move(batch.error()));
    if (batch->empty()) return Batch{};
    auto rows = expand(std::move(*batch));
    if (!rows) return std::unexpected(std::move(rows.error()));
    // A whole batch's worth or less goes out as it is.
    if (!rows->empty() && rows->size() <= kBatchSize) return std::move(*rows);
    pending.append(std::move(*rows));
  }
  return pending.take();
}

}  // namespace kavrodb::exec
