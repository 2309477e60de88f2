// The values a snapshot works out on first use and keeps: distinct
// neighbour counts, the least relationship weight and the weights of the
// incoming entries.
#include "topology/csr_snapshot.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "topology/parallel_parts.h"

namespace kavrodb::topology {

namespace {

// The number of distinct neighbours in each node's run of `offsets` / `ends`.
// A run in ascending order (as incoming runs are, by source) is counted as it
// stands; any other run is copied and sorted first. The nodes are split over
// up to `threads` parts of about equal edge counts.
template <class Ends>
std::vector<std::uint64_t> distinct_counts(const std::vector<std::uint64_t>& offsets, const Ends& ends,
                                           std::size_t threads) {
  const std::size_t n = offsets.size() - 1;
  std::vector<std::uint64_t> counts(n, 0);
  constexpr std::uint64_t kEdgesPerPart = 1 << 16;
  const std::size_t parts = topology::parts_for(offsets.back(), kEdgesPerPart, threads);
  const std::vector<std::size_t> bounds = row_bounds(offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    std::vector<std::uint32_t> run;
    for (std::size_t v = bounds[part]; v < bounds[part + 1]; ++v) {
      const auto* first = ends.data() + offsets[v];
      const auto* last = ends.data() + offsets[v + 1];
      if (first == last) continue;
      std::uint64_t distinct = 1;
      bool ascending = true;
      for (const auto* p = first + 1; p != last; ++p) {
        distinct += p[-1] != *p;
        ascending &= p[-1] <= *p;
      }
      if (!ascending) {
        run.assign(first, last);
        std::sort(run.begin(), run.end());
        distinct = static_cast<std::uint64_t>(std::unique(run.begin(), run.end()) - run.begin());
      }
      counts[v] = distinct;
    }
  });
  return counts;
}

}  // namespace

const std::vector<std::uint64_t>& CsrSnapshot::distinct_neighbours(std::size_t which,
                                                                   std::size_t threads) const {
  return distinct_neighbour_counts.at(which).get([&] {
    if (which == 0) return distinct_counts(in_offsets, in_sources, threads);
    if (which == 1) return distinct_counts(out_offsets, out_targets, threads);
    std::vector<std::uint64_t> sum = distinct_neighbours(0, threads);
    const std::vector<std::uint64_t>& targets = distinct_neighbours(1, threads);
    for (std::size_t v = 0; v < sum.size(); ++v) sum[v] += targets[v];
    return sum;
  });
}

double CsrSnapshot::least_weight() const {
  return least_weight_memo.get([&] {
    double least = std::numeric_limits<double>::infinity();
    for (const double w : out_weights) {
      if (std::isnan(w)) return w;
      least = std::min(least, w);
    }
    return least;
  });
}

const std::vector<double>& CsrSnapshot::incoming_weights() const {
  return incoming_weight_memo.get([&] {
    // An entry without an outgoing twin has no weight: infinite, as no
    // search from s could take it either.
    std::vector<double> weights(in_sources.size(), std::numeric_limits<double>::infinity());
    // The builders place each node's incoming entries in the order of their
    // sources, and a source's in the order of its outgoing entries: one pass
    // in that order places every weight, checking each entry's edge.
    std::vector<std::uint64_t> next(in_offsets.begin(), in_offsets.end() - 1);
    bool in_order = true;
    for (std::size_t u = 0; u < node_count() && in_order; ++u) {
      for (std::uint64_t p = out_offsets[u]; p < out_offsets[u + 1]; ++p) {
        const std::uint32_t x = out_targets[p];
        const std::uint64_t q = next[x]++;
        if (q >= in_offsets[x + 1] || in_edge_ids[q] != out_edge_ids[p]) {
          in_order = false;
          break;
        }
        weights[q] = out_weights[p];
      }
    }
    if (in_order) return weights;
    // Otherwise each outgoing entry finds its twin by binary search over its
    // target's incoming entries ordered by edge id.
    std::fill(weights.begin(), weights.end(), std::numeric_limits<double>::infinity());
    std::vector<std::uint32_t> by_edge(in_sources.size());
    for (std::size_t x = 0; x < node_count(); ++x) {
      const std::uint64_t begin = in_offsets[x], end = in_offsets[x + 1];
      const auto run = by_edge.begin() + static_cast<std::ptrdiff_t>(begin);
      const auto run_end = by_edge.begin() + static_cast<std::ptrdiff_t>(end);
      std::iota(run, run_end, 0u);
      std::sort(run, run_end, [&](std::uint32_t a, std::uint32_t b) {
        return in_edge_ids[begin + a] < in_edge_ids[begin + b];
      });
    }
    for (std::size_t u = 0; u < node_count(); ++u) {
      for (std::uint64_t p = out_offsets[u]; p < out_offsets[u + 1]; ++p) {
        const std::uint64_t begin = in_offsets[out_targets[p]], end = in_offsets[out_targets[p] + 1];
        const auto run = by_edge.begin() + static_cast<std::ptrdiff_t>(begin);
        const auto run_end = by_edge.begin() + static_cast<std::ptrdiff_t>(end);
        const auto at = std::partition_point(run, run_end, [&](std::uint32_t i) {
          return in_edge_ids[begin + i] < out_edge_ids[p];
        });
        if (at != run_end && in_edge_ids[begin + *at] == out_edge_ids[p])
          weights[begin + *at] = out_weights[p];
      }
    }
    return weights;
  });
}

}  // namespace kavrodb::topology
