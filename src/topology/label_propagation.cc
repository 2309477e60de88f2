/*
 * Spreads labels between neighbouring nodes in rounds. Each round reads `labels` and writes
 * `next`, split over parts of similar work, and the two are swapped once the parts are done. It
 * ends when no part reports a change or the iteration limit is reached.
 */
#include "topology/label_propagation.h"

#include <algorithm>
#include <vector>

#include "topology/parallel_parts.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

NodeIdMap label_propagation_run(const CsrSnapshot& csr, std::uint64_t max_iterations, std::size_t threads) {
  const std::size_t n = csr.node_count();
  std::vector<std::uint64_t> labels(csr.node_ids.begin(), csr.node_ids.end());
  std::vector<std::uint64_t> next(n);
  // Parts of about equal relationship counts (both directions), each with
  // its own buffer; one iteration reads only `labels`, so parts never meet.
  std::vector<std::uint64_t> both(n + 1, 0);
  for (std::size_t v = 0; v < n; ++v) {
    both[v + 1] = both[v] + (csr.out_offsets[v + 1] - csr.out_offsets[v]) + (csr.in_offsets[v + 1] - csr.in_offsets[v]);
  }
  constexpr std::uint64_t kPerPart = 1 << 18;
  // With 1000000 entries and 8 threads this gives 3 parts; small graphs get 1. The inner max keeps
  // the upper bound of clamp from falling below the lower.
  const std::size_t parts = std::clamp<std::size_t>(both[n] / kPerPart, 1, std::max<std::size_t>(threads, 1));
  const std::vector<std::size_t> bounds = row_bounds(both, parts);
  // Bytes rather than vector<bool>, whose packed bits could not be written by several threads at
  // once.
  std::vector<std::uint8_t> changed(parts);
  for (std::uint64_t k = 0; k < max_iterations; ++k) {
    for_each_part(parts, [&](std::size_t part) {
      std::vector<std::uint64_t> seen;
      changed[part] = 0;
      for (std::size_t v = bounds[part]; v < bounds[part + 1]; ++v) {
        // Written even for nodes that are skipped, because `next` becomes `labels` after the swap.
        next[v] = labels[v];
        const std::uint64_t out_begin = csr.out_offsets[v], out_end = csr.out_offsets[v + 1];
        const std::uint64_t in_begin = csr.in_offsets[v], in_end = csr.in_offsets[v + 1];
        if (out_begin == out_end && in_begin == in_end) continue;
        seen.clear();
        for (std::uint64_t p = out_begin; p < out_end; ++p) seen.push_back(labels[csr.out_targets[p]]);
        for (std::uint64_t p = in_begin; p < in_end; ++p) seen.push_back(labels[csr.in_sources[p]]);
        // The most frequent label, the smallest of equally frequent ones.
        std::sort(seen.begin(), seen.end());
        std::uint64_t best = seen.front(), best_count = 0;
        for (std::size_t a = 0; a < seen.size();) {
          std::size_t b = a + 1;
          while (b < seen.size() && seen[b] == seen[a]) ++b;
          // The strict comparison settles ties: in 3 5 5 9 9, label 5 reaches two first and 9 does
          // not replace it.
          if (b - a > best_count) {
            best = seen[a];
            best_count = b - a;
          }
          a = b;
        }
        if (best != labels[v]) {
          next[v] = best;
          changed[part] = 1;
        }
      }
    });
    labels.swap(next);
    // Two nodes joined by a single relationship trade labels every round, so only `max_iterations`
    // stops them.
    if (std::none_of(changed.begin(), changed.end(), [](std::uint8_t c) { return c != 0; })) break;
  }
  return NodeIdMap{csr.node_ids, std::move(labels)};
}

std::expected<NodeIdMap, GraphError> label_propagation(const ReadTxn& read, std::uint64_t max_iterations) {
  return read.on_snapshot([&](const CsrSnapshot& csr, std::size_t threads) {
    return label_propagation_run(csr, max_iterations, threads);
  });
}

}  // namespace kavrodb::topology::analytics
