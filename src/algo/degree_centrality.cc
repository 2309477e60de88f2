#include "algo/degree_centrality.h"

#include <algorithm>
#include <vector>

#include "topology/parallel_parts.h"

namespace kavrodb::algo {

using topology::row_bounds;
using topology::CsrSnapshot;
using graph::ReadTxn;
using topology::catch_out_of_memory;
using topology::for_each_part;
using topology::parts_for;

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
  const std::size_t parts = parts_for(offsets.back(), kEdgesPerPart, threads);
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

}  // namespace kavrodb::algo

namespace kavrodb::topology {

using algo::distinct_counts;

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

}  // namespace kavrodb::topology

namespace kavrodb::algo {


using store::GraphError;

namespace {
std::size_t which(DegreeDirection direction) { return static_cast<std::size_t>(direction); }
}  // namespace

NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction, std::size_t threads) {
  return NodeIdMap{csr.node_ids, csr.distinct_neighbours(which(direction), threads)};
}

std::expected<SnapshotDegrees, GraphError> degree_centrality(const ReadTxn& read, DegreeDirection direction) {
  return catch_out_of_memory([&]() -> std::expected<SnapshotDegrees, GraphError> {
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    const std::vector<std::uint64_t>& degrees =
        (*csr)->distinct_neighbours(which(direction), read.thread_count());
    return SnapshotDegrees{std::move(*csr), &degrees};
  });
}

}  // namespace kavrodb::algo
