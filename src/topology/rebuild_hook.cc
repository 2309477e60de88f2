/*
 * Forwards the request for a background topology rebuild to launch_background_rebuild.
 */
#include "topology/graph.h"
#include "topology/rebuild.h"

namespace kavrodb::topology {

bool start_background_rebuild(const Graph& graph) { return launch_background_rebuild(graph); }

}  // namespace kavrodb::topology
