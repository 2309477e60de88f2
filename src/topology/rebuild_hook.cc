#include "topology/graph.h"

namespace kavrodb::topology {

// No background rebuild worker exists yet: pending writes are only counted.
// The topology rebuild code replaces this with the thread start.
bool start_background_rebuild(const Graph&) { return false; }

}  // namespace kavrodb::topology
