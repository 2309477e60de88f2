#include "algo/label_propagation.h"

#include <algorithm>
#include <vector>

#include "topology/parallel_parts.h"
#include "value/statement_limits.h"

namespace kavrodb::algo {

using topology::row_bounds;
using topology::CsrSnapshot;
using graph::ReadTxn;
using topology::for_each_part;
using topology::parts_for;

using store::GraphError;

NodeIdMap label_propagation_run(const CsrSnapshot& csr, std::uint64_t max_iterations, std::size_t threads) {
  const std::size_t n = csr.node_count();
  // A label is held as the dense index of the node whose id it is: node ids
  // ascend with the dense index, so comparing indices compares the ids.
  std::vector<std::uint32_t> labels(n);
  for (std::size_t v = 0; v < n; ++v) labels[v] = static_cast<std::uint32_t>(v);
  std::vector<std::uint32_t> next(n);
  // Parts of about equal relationship counts (both directions), each with
  // its own counters; one iteration reads only `labels`, so parts never meet.
  std::vector<std::uint64_t> both(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) {
    both[v + 1] =
        both[v] + (csr.out_offsets[v + 1] - csr.out_offsets[v]) + (csr.in_offsets[v + 1] - csr.in_offsets[v]);
  }
  constexpr std::uint64_t kPerPart = 1 << 18;
  const std::size_t parts = parts_for(both[n], kPerPart, threads);
  const std::vector<std::size_t> bounds = row_bounds(both, parts);
  std::vector<std::uint8_t> changed(parts);
  std::vector<std::vector<std::uint32_t>> counters(parts);
  for (std::uint64_t k = 0; k < max_iterations && !value::stop_requested(); ++k) {
    for_each_part(parts, [&](std::size_t part) {
      // How often each label occurs around the node at hand; back to zero
      // after each node.
      std::vector<std::uint32_t>& count = counters[part];
      if (count.size() != n) count.assign(n, 0);
      changed[part] = 0;
      for (std::size_t v = bounds[part]; v < bounds[part + 1]; ++v) {
        next[v] = labels[v];
        const std::uint64_t out_begin = csr.out_offsets[v], out_end = csr.out_offsets[v + 1];
        const std::uint64_t in_begin = csr.in_offsets[v], in_end = csr.in_offsets[v + 1];
        if (out_begin == out_end && in_begin == in_end) continue;
        // The most frequent label, the smallest of equally frequent ones:
        // whichever label reaches the highest count, or reaches it with a
        // smaller label, is the best so far.
        std::uint32_t best = 0, best_count = 0;
        const auto see = [&](std::uint32_t label) {
          const std::uint32_t c = ++count[label];
          if (c > best_count || (c == best_count && label < best)) {
            best = label;
            best_count = c;
          }
        };
        for (std::uint64_t p = out_begin; p < out_end; ++p) see(labels[csr.out_targets[p]]);
        for (std::uint64_t p = in_begin; p < in_end; ++p) see(labels[csr.in_sources[p]]);
        for (std::uint64_t p = out_begin; p < out_end; ++p) count[labels[csr.out_targets[p]]] = 0;
        for (std::uint64_t p = in_begin; p < in_end; ++p) count[labels[csr.in_sources[p]]] = 0;
        if (best != labels[v]) {
          next[v] = best;
          changed[part] = 1;
        }
      }
    });
    labels.swap(next);
    if (std::none_of(changed.begin(), changed.end(), [](std::uint8_t c) { return c != 0; })) break;
  }
  std::vector<std::uint64_t> ids(n);
  for (std::size_t v = 0; v < n; ++v) ids[v] = csr.node_ids[labels[v]];
  return NodeIdMap{csr.node_ids, std::move(ids)};
}

std::expected<NodeIdMap, GraphError> label_propagation(const ReadTxn& read, std::uint64_t max_iterations) {
  auto labels = read.on_snapshot([&](const CsrSnapshot& csr, std::size_t threads) {
    return label_propagation_run(csr, max_iterations, threads);
  });
  // A run asked to stop ends early, with labels not final.
  if (labels && value::stop_requested()) return std::unexpected(GraphError::interrupted());
  return labels;
}

}  // namespace kavrodb::algo
