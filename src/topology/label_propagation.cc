#include "topology/label_propagation.h"

#include <algorithm>
#include <vector>

#include "topology/alloc_guard.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

NodeIdMap label_propagation_run(const CsrSnapshot& csr, std::uint64_t max_iterations) {
  const std::size_t n = csr.node_count();
  std::vector<std::uint64_t> labels(csr.node_ids.begin(), csr.node_ids.end());
  std::vector<std::uint64_t> next;
  absl::flat_hash_map<std::uint64_t, std::uint64_t> counts;
  for (std::uint64_t k = 0; k < max_iterations; ++k) {
    next = labels;
    bool changed = false;
    for (std::size_t v = 0; v < n; ++v) {
      const std::uint64_t out_begin = csr.out_offsets[v], out_end = csr.out_offsets[v + 1];
      const std::uint64_t in_begin = csr.in_offsets[v], in_end = csr.in_offsets[v + 1];
      if (out_begin == out_end && in_begin == in_end) continue;
      counts.clear();
      for (std::uint64_t p = out_begin; p < out_end; ++p) ++counts[labels[csr.out_targets[p]]];
      for (std::uint64_t p = in_begin; p < in_end; ++p) ++counts[labels[csr.in_sources[p]]];
      std::uint64_t best = labels[v], best_count = 0;
      for (const auto& [label, count] : counts) {
        if (count > best_count || (count == best_count && label < best)) best = label;
        best_count = std::max(best_count, count);
      }
      if (best != labels[v]) {
        next[v] = best;
        changed = true;
      }
    }
    labels.swap(next);
    if (!changed) break;
  }
  return NodeIdMap{csr.node_ids, std::move(labels)};
}

std::expected<NodeIdMap, GraphError> label_propagation(const ReadTxn& read, std::uint64_t max_iterations) {
  return catch_out_of_memory([&]() -> std::expected<NodeIdMap, GraphError> {
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    return label_propagation_run(**csr, max_iterations);
  });
}

}  // namespace kavrodb::topology::analytics
