#include "topology/degree_centrality.h"

#include <algorithm>
#include <vector>

#include "topology/parallel_parts.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

namespace {

// Adds to total[v], for every node v, the number of distinct neighbours in
// its run of `offsets` / `ends`: the run copied and sorted, repeats counted
// once. The nodes are split over `threads` parts of about equal edge counts.
template <class Ends>
void add_distinct(const std::vector<std::uint64_t>& offsets, const Ends& ends, std::vector<std::uint64_t>& total,
                  std::size_t threads) {
  constexpr std::uint64_t kEdgesPerPart = 1 << 20;
  const std::size_t parts =
      std::clamp<std::size_t>(offsets.back() / kEdgesPerPart, 1, std::max<std::size_t>(threads, 1));
  const std::vector<std::size_t> bounds = row_bounds(offsets, parts);
  for_each_part(parts, [&](std::size_t part) {
    std::vector<std::uint32_t> run;
    for (std::size_t v = bounds[part]; v < bounds[part + 1]; ++v) {
      run.assign(ends.begin() + static_cast<std::ptrdiff_t>(offsets[v]),
                 ends.begin() + static_cast<std::ptrdiff_t>(offsets[v + 1]));
      std::sort(run.begin(), run.end());
      total[v] += static_cast<std::uint64_t>(std::unique(run.begin(), run.end()) - run.begin());
    }
  });
}

}  // namespace

NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction, std::size_t threads) {
  const std::size_t n = csr.node_count();
  std::vector<std::uint64_t> total(n, 0);
  if (direction != DegreeDirection::In) add_distinct(csr.out_offsets, csr.out_targets, total, threads);
  if (direction != DegreeDirection::Out) add_distinct(csr.in_offsets, csr.in_sources, total, threads);
  return NodeIdMap{csr.node_ids, std::move(total)};
}

std::expected<NodeIdMap, GraphError> degree_centrality(const ReadTxn& read, DegreeDirection direction) {
  return read.on_snapshot(
      [&](const CsrSnapshot& csr, std::size_t threads) { return degree_centrality(csr, direction, threads); });
}

}  // namespace kavrodb::topology::analytics
