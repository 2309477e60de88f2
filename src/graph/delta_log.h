// The topology changes committed since the last full rebuild, kept in the
// TopologySync under its own mutex. Entries are appended in commit order and
// never de-duplicated.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kavrodb::graph {

struct TopologySync;
struct WriteDelta;

struct DeltaLog {
  std::vector<std::uint64_t> added_nodes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> added_edges;    // (source, target)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> removed_edges;  // (source, target)
  bool full_rebuild = false;

  bool empty() const {
    return !full_rebuild && added_nodes.empty() && added_edges.empty() && removed_edges.empty();
  }

  static void mark_full_rebuild(TopologySync& t);
  // Appends the delta's new nodes, new edges and removed edges and raises its
  // full-rebuild flag (after a load: only raises the flag, dropping what the
  // log listed); takes no lock when the delta holds none of these.
  static void merge(TopologySync& t, const WriteDelta& delta);
  // Empties the log, releasing its memory.
  static void clear(TopologySync& t);
};

}  // namespace kavrodb::graph
