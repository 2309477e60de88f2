/*
 * Forwards a background rebuild request to `launch_background_rebuild` and returns its result.
 */
#include "graph/graph.h"
#include "graph/rebuild.h"

namespace kavrodb::graph {

bool start_background_rebuild(const Graph& graph) { return launch_background_rebuild(graph); }

}  // namespace kavrodb::graph
