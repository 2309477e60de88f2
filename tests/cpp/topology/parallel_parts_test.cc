// Steps run on a kept pool of threads: every part exactly once, nested steps
// do not wait for the pool they run on, and memory exhaustion in a part comes
// back to the caller after all parts have ended.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "topology/parallel_parts.h"

namespace kavrodb::topology {
namespace {

TEST(PartPoolTest, EveryPartRunsOnceInEveryStep) {
  for (const std::size_t threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    PartPool pool(threads);
    PoolScope scope(pool);
    for (const std::size_t parts : {2, 3, 17, 64}) {
      for (int step = 0; step < 50; ++step) {
        std::vector<std::atomic<int>> runs(parts);
        for_each_part(parts, [&](std::size_t part) { ++runs[part]; });
        for (std::size_t part = 0; part < parts; ++part)
          ASSERT_EQ(runs[part].load(), 1) << parts << " " << part;
      }
    }
  }
}

TEST(PartPoolTest, StepStartedWithinAPartRunsOnItsOwnThreads) {
  PartPool pool(4);
  PoolScope scope(pool);
  std::atomic<int> inner{0};
  for_each_part(6, [&](std::size_t) { for_each_part(3, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner.load(), 18);
}

TEST(PartPoolTest, OutOfMemoryInAPartIsRethrownAfterAllParts) {
  PartPool pool(3);
  PoolScope scope(pool);
  std::atomic<int> ended{0};
  EXPECT_THROW(for_each_part(8,
                             [&](std::size_t part) {
                               ++ended;
                               if (part == 5) throw std::bad_alloc();
                             }),
               std::bad_alloc);
  EXPECT_EQ(ended.load(), 8);
  // The pool still serves the next step.
  std::atomic<int> next{0};
  for_each_part(4, [&](std::size_t) { ++next; });
  EXPECT_EQ(next.load(), 4);
}

}  // namespace
}  // namespace kavrodb::topology
