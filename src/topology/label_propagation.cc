#include "topology/label_propagation.h"

#include <vector>

#include "store/node.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

std::expected<NodeIdMap, GraphError> label_propagation_run(const store::GraphStore& store,
                                                           std::uint64_t max_iterations) {
  auto ids = store.all_node_ids();
  if (!ids) return std::unexpected(ids.error());
  NodeIdMap labels;
  labels.reserve(ids->size());
  for (std::uint64_t id : *ids) labels[id] = id;
  absl::flat_hash_map<std::uint64_t, std::uint64_t> counts;
  for (std::uint64_t k = 0; k < max_iterations; ++k) {
    NodeIdMap next = labels;
    bool changed = false;
    for (std::uint64_t id : *ids) {
      std::expected<std::vector<std::pair<store::AdjEntry, bool>>, GraphError> entries;
      {
        auto txn = store.read_txn();
        if (!txn) return std::unexpected(txn.error());
        entries = store::node::incident_edges(store, *txn, id);
      }
      if (!entries) return std::unexpected(entries.error());
      if (entries->empty()) continue;
      counts.clear();
      for (const auto& [entry, outgoing] : *entries) {
        const auto it = labels.find(entry.neighbour);
        if (it != labels.end()) ++counts[it->second];
      }
      const std::uint64_t current = labels.at(id);
      std::uint64_t best = current, best_count = 0;
      for (const auto& [label, count] : counts) {
        if (count > best_count || (count == best_count && label < best)) best = label;
        best_count = std::max(best_count, count);
      }
      if (best != current) {
        next[id] = best;
        changed = true;
      }
    }
    labels = std::move(next);
    if (!changed) break;
  }
  return labels;
}

std::expected<NodeIdMap, GraphError> label_propagation(const Graph& graph, std::uint64_t max_iterations) {
  NodeIdMap out;
  auto ok = graph.with_topology_snapshot([&](const MatrixSet&, const CsrSnapshot&) -> std::expected<void, GraphError> {
    auto labels = label_propagation_run(*graph.store, max_iterations);
    if (!labels) return std::unexpected(labels.error());
    out = std::move(*labels);
    return {};
  });
  if (!ok) return std::unexpected(ok.error());
  return out;
}

}  // namespace kavrodb::topology::analytics
