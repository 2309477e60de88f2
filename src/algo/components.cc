/*
 * Labels each node of a snapshot with a component number, by breadth-first search for weak
 * components and by an iterative Tarjan walk for strong ones. Both work on dense indices, scan a
 * node's edges between consecutive offsets, and write into a values array parallel to a copy of
 * the node ids. Working state is local to each call, and the transaction overload only supplies a
 * snapshot to the weak search.
 */
#include "algo/components.h"

#include <limits>
#include <vector>


namespace kavrodb::algo {

using topology::CsrSnapshot;
using graph::ReadTxn;

using store::GraphError;


NodeIdMap weakly_connected_components(const CsrSnapshot& csr) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const std::size_t n = csr.node_count();
  // kNone doubles as the unvisited mark; it cannot equal a root, which is a 32-bit index.
  NodeIdMap out{csr.node_ids, std::vector<std::uint64_t>(n, kNone)};
  std::vector<std::uint32_t> queue;
  queue.reserve(n);
  // Roots in ascending dense order: each is the smallest index of its
  // component, and every node it reaches either way takes its index.
  for (std::uint32_t root = 0; root < n; ++root) {
    if (out.values[root] != kNone) continue;
    out.values[root] = root;
    queue.assign(1, root);
    // Walks by position because visit appends to the queue during the loop.
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const std::uint32_t v = queue[head];
      const auto visit = [&](std::uint32_t w) {
        if (out.values[w] != kNone) return;
        out.values[w] = root;
        queue.push_back(w);
      };
      for (std::uint64_t p = csr.out_offsets[v]; p < csr.out_offsets[v + 1]; ++p) visit(csr.out_targets[p]);
      // With the single edge 1 -> 0, root 0 reaches node 1 only here; without it node 1 would
      // become its own component.
      for (std::uint64_t p = csr.in_offsets[v]; p < csr.in_offsets[v + 1]; ++p) visit(csr.in_sources[p]);
    }
  }
  return out;
}

std::expected<NodeIdMap, GraphError> weakly_connected_components(const ReadTxn& read) {
  return read.on_snapshot(
      [](const CsrSnapshot& csr, std::size_t) { return weakly_connected_components(csr); });
}


NodeIdMap strongly_connected_components(const CsrSnapshot& csr) {
  constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  const std::size_t n = csr.node_count();
  NodeIdMap out{csr.node_ids, std::vector<std::uint64_t>(n)};
  std::vector<std::uint64_t> index(n, kNone), lowlink(n, 0);
  std::vector<std::uint8_t> on_stack(n, 0);
  std::vector<std::uint32_t> stack;
  stack.reserve(n);
  std::uint64_t next_index = 0, next_component = 0;

  // The depth-first path: each frame is a node and the position of its next
  // outgoing edge; a frame resumes where the recursive visit would.
  struct Frame {
    std::uint32_t v;
    std::uint64_t p;
  };
  std::vector<Frame> path;
  auto enter = [&](std::uint32_t v) {
    index[v] = lowlink[v] = next_index++;
    stack.push_back(v);
    on_stack[v] = 1;
    path.push_back({v, csr.out_offsets[v]});
  };
  for (std::uint32_t root = 0; root < n; ++root) {
    if (index[root] != kNone) continue;
    enter(root);
    while (!path.empty()) {
      Frame& f = path.back();
      const std::uint32_t v = f.v;
      if (f.p < csr.out_offsets[v + 1]) {
        // The position advances before enter can reallocate path, so the frame resumes at its next
        // edge.
        const std::uint32_t w = csr.out_targets[f.p++];
        if (index[w] == kNone) {
          enter(w);  // `f` may dangle from here on
        } else if (on_stack[w]) {
          lowlink[v] = std::min(lowlink[v], index[w]);
        }
        continue;
      }
      // For 0 -> 1, 1 -> 0, 1 -> 2, node 2 closes first as component 0; node 1 has lowlink 0 and
      // waits, then node 0 pops both as component 1.
      if (lowlink[v] == index[v]) {
        const std::uint64_t c = next_component++;
        std::uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          out.values[w] = c;
        } while (w != v);
      }
      path.pop_back();
      if (!path.empty()) {
        const std::uint32_t parent = path.back().v;
        // Changes nothing if v just closed a component, since its lowlink then exceeds the
        // parent's index.
        lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
      }
    }
  }
  return out;
}

}  // namespace kavrodb::algo
