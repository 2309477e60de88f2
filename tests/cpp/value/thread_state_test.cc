#include "value/thread_state.h"

#include <gtest/gtest.h>

#include <thread>

namespace kavrodb::value {
namespace {

thread_local int t_setups = 0;
const ThreadStateSetup kCountSetups([] { ++t_setups; });

TEST(ThreadStateTest, RegisteredSetupsRunOncePerThread) {
  ASSERT_TRUE(prepare_thread());
  const int here = t_setups;
  EXPECT_EQ(here, 1);
  std::thread([] {
    EXPECT_EQ(t_setups, 0);
    EXPECT_TRUE(prepare_thread());
    EXPECT_TRUE(prepare_thread());
    EXPECT_EQ(t_setups, 1);
  }).join();
  EXPECT_TRUE(prepare_thread());
  EXPECT_EQ(t_setups, here);
}

// Counts the objects alive; each thread's is destroyed when the thread ends,
// and one made again while the thread ends is destroyed too.
int g_alive = 0;
struct Counted {
  Counted() { ++g_alive; }
  ~Counted() { --g_alive; }
};
struct Remaker {
  ~Remaker() { (void)thread_object<Counted>(); }
};

TEST(ThreadStateTest, ThreadObjectsAreDestroyedWhenTheirThreadEnds) {
  std::thread([] {
    (void)thread_object<Counted>();
    (void)thread_object<Remaker>();  // destroyed first: makes nothing new
    EXPECT_EQ(g_alive, 1);
  }).join();
  EXPECT_EQ(g_alive, 0);
  std::thread([] {
    (void)thread_object<Remaker>();
    (void)thread_object<Counted>();  // destroyed first, then made again
    EXPECT_EQ(&thread_object<Counted>(), &thread_object<Counted>());
  }).join();
  EXPECT_EQ(g_alive, 0);
}

}  // namespace
}  // namespace kavrodb::value
