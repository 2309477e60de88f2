// The handle's cache of the planner's pattern statistics: a mutex over at most
// one computed table, replaced whole when the topology generation moves on.
#pragma once

#include <memory>
#include <mutex>

namespace kavrodb::store {

struct PatternStats;  // the computed table

struct PatternStatsCache {
  std::mutex lock;
  std::shared_ptr<const PatternStats> stats;  // empty until first computed
};

}  // namespace kavrodb::store
