#include "topology/degree_centrality.h"

#include <vector>

#include "topology/alloc_guard.h"

namespace kavrodb::topology::analytics {

using store::GraphError;

namespace {

// Adds to total[v], for every node v, the number of distinct neighbours in
// its runs of `offsets` / `ends`. `mark[u]` holds the last node that counted
// u, so a repeated neighbour counts once per node.
template <class Ends>
void add_distinct(const std::vector<std::uint64_t>& offsets, const Ends& ends, std::vector<std::uint64_t>& total) {
  const std::size_t n = total.size();
  std::vector<std::uint32_t> mark(n, UINT32_MAX);
  for (std::size_t v = 0; v < n; ++v) {
    std::uint64_t distinct = 0;
    for (std::uint64_t p = offsets[v]; p < offsets[v + 1]; ++p) {
      const std::uint32_t u = ends[p];
      if (mark[u] == v) continue;
      mark[u] = static_cast<std::uint32_t>(v);
      ++distinct;
    }
    total[v] += distinct;
  }
}

}  // namespace

NodeIdMap degree_centrality(const CsrSnapshot& csr, DegreeDirection direction) {
  const std::size_t n = csr.node_count();
  std::vector<std::uint64_t> total(n, 0);
  if (direction != DegreeDirection::In) add_distinct(csr.out_offsets, csr.out_targets, total);
  if (direction != DegreeDirection::Out) add_distinct(csr.in_offsets, csr.in_sources, total);
  NodeIdMap out;
  out.reserve(n);
  for (std::size_t v = 0; v < n; ++v) out[csr.node_ids[v]] = total[v];
  return out;
}

std::expected<NodeIdMap, GraphError> degree_centrality(const ReadTxn& read, DegreeDirection direction) {
  return catch_out_of_memory([&]() -> std::expected<NodeIdMap, GraphError> {
    auto csr = read.snapshot();
    if (!csr) return std::unexpected(csr.error());
    return degree_centrality(**csr, direction);
  });
}

}  // namespace kavrodb::topology::analytics
