// The planner's pattern statistics and the handle's cache of them: a mutex
// over at most one computed table, replaced whole when the topology generation
// moves on. The computation and the cached lookups are in
// graph/pattern_stats.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "store/ids.h"
#include "value/hash_table.h"

namespace kavrodb::store {

// One computation of the statistics. Only non-zero counts have entries; an
// edge counts once under each label of its source, once under each label of
// its target and once for every (source label, target label) pair.
struct PatternStats {
  value::HashMap<std::pair<LabelId, RelTypeId>, std::uint64_t> by_source_label;
  value::HashMap<std::pair<LabelId, RelTypeId>, std::uint64_t> by_target_label;
  value::HashMap<std::tuple<LabelId, RelTypeId, LabelId>, std::uint64_t> by_pattern;
  std::uint64_t generation = 0;  // topology generation the counts were computed for
  std::uint64_t commit = 0;      // the commit (LMDB transaction id) the counts were read at
};

struct PatternStatsCache {
  std::mutex lock;
  std::shared_ptr<const PatternStats> stats;  // empty until first computed
};

}  // namespace kavrodb::store
