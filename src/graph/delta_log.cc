#include "graph/delta_log.h"

#include <new>

#include "graph/topology_sync.h"
#include "graph/write_txn.h"

namespace kavrodb::graph {
namespace {

// Runs `append` under the log mutex; memory exhaustion degrades to a full
// rebuild so the log never silently loses a change.
template <class F>
void locked_append(TopologySync& t, F&& append) {
  std::lock_guard g(t.delta_lock);
  try {
    append(t.delta);
  } catch (const std::bad_alloc&) {
    t.delta.full_rebuild = true;
  }
}

}  // namespace

void DeltaLog::mark_full_rebuild(TopologySync& t) {
  std::lock_guard g(t.delta_lock);
  t.delta.full_rebuild = true;
}
void DeltaLog::merge(TopologySync& t, const WriteDelta& w) {
  if (!w.full_rebuild && !w.loaded && w.new_nodes.empty() && w.new_edges.empty() && w.removed_edges.empty())
    return;
  locked_append(t, [&](DeltaLog& l) {
    if (w.loaded) {
      // A full rebuild replaces whatever the log lists.
      l = DeltaLog();
      l.full_rebuild = true;
      return;
    }
    if (w.full_rebuild) l.full_rebuild = true;
    l.added_nodes.insert(l.added_nodes.end(), w.new_nodes.begin(), w.new_nodes.end());
    l.added_edges.insert(l.added_edges.end(), w.new_edges.begin(), w.new_edges.end());
    l.removed_edges.insert(l.removed_edges.end(), w.removed_edges.begin(), w.removed_edges.end());
  });
}
void DeltaLog::clear(TopologySync& t) {
  std::lock_guard g(t.delta_lock);
  t.delta = DeltaLog();
}

}  // namespace kavrodb::graph
