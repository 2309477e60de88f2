// The limits of a running statement: the memory budget its charges count
// against, the stop request, the poll its own thread asks, and the threads
// that carry them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "value/stack_thread.h"
#include "value/statement_limits.h"

namespace kavrodb::value {
namespace {

TEST(StatementLimitsTest, ChargesCountAgainstTheBudgetUntilTheyEnd) {
  constexpr std::uint64_t kStep = MemoryCharge::kChargeStep;
  StatementLimits limits(10 * kStep);
  // Charges are given no budget by hand; they find it through the statement this scope makes
  // current on the thread.
  const StatementScope scope(&limits);
  {
    MemoryCharge a;
    a.add(100);  // small additions wait for a whole step
    EXPECT_EQ(limits.memory_in_use(), 0u);
    // Brings the charge to exactly 6 steps, so the 100 bytes held back so far are now counted too.
    a.add(6 * kStep - 100);
    EXPECT_EQ(limits.memory_in_use(), 6 * kStep);
    MemoryCharge b;
    // 6 steps are in use, so 4 steps and one byte is one byte over the budget of 10. The failed
    // charge stays usable, and the add of exactly 4 steps below fills the budget without throwing.
    EXPECT_THROW(b.add(4 * kStep + 1), std::bad_alloc);  // nothing of it is added
    EXPECT_EQ(b.bytes(), 0u);
    EXPECT_EQ(limits.memory_in_use(), 6 * kStep);
    b.add(4 * kStep);
    EXPECT_EQ(limits.memory_in_use(), 10 * kStep);
    // Rows handed on from a buffer give back their share.
    a.release_share(1, 3);
    // One part of three is given back: 6 steps less 2 leaves 4 here, and the total drops from 10
    // to 8.
    EXPECT_EQ(a.bytes(), 4 * kStep);
    EXPECT_EQ(limits.memory_in_use(), 8 * kStep);
    MemoryCharge moved = std::move(a);
    EXPECT_EQ(a.bytes(), 0u);
    // Moving left the total at 8. The release is capped at the 4 steps held, so what remains is
    // the 4 that b holds.
    moved.release(100 * kStep);  // at most what it holds
    EXPECT_EQ(limits.memory_in_use(), 4 * kStep);
    // The target was emptied by the earlier move, so the assignment has nothing to give back and
    // only changes who holds the 4 steps.
    a = std::move(b);
    EXPECT_EQ(limits.memory_in_use(), 4 * kStep);
  }
  EXPECT_EQ(limits.memory_in_use(), 0u);
}

TEST(StatementLimitsTest, OutsideAStatementNothingIsCountedOrStopped) {
  MemoryCharge charge;
  charge.add(std::uint64_t{1} << 62);
  EXPECT_FALSE(stop_requested());
  EXPECT_EQ(current_statement(), nullptr);
}

TEST(StatementLimitsTest, ScopesNestAndThePreviousStatementComesBack) {
  StatementLimits outer(10), inner(10);
  {
    const StatementScope a(&outer);
    {
      const StatementScope b(&inner);
      EXPECT_EQ(current_statement(), &inner);
      // The stop request belongs to one statement's limits, so the outer statement still reads as
      // running once this scope ends.
      inner.interrupt();
      EXPECT_TRUE(stop_requested());
    }
    EXPECT_EQ(current_statement(), &outer);
    EXPECT_FALSE(stop_requested());
  }
  EXPECT_EQ(current_statement(), nullptr);
}

// The poll carries a bare pointer to this object, so it must outlive each scope that was given the
// poll.
struct CountingPoll {
  int asked = 0;
  int stop_at = 0;  // 0: never
  static bool ask(void* self) {
    auto* p = static_cast<CountingPoll*>(self);
    // Counts before comparing, so the first question is number 1 and a stop_at of 0 never matches.
    // Only the question numbered stop_at answers true.
    return ++p->asked == p->stop_at;
  }
  InterruptPoll poll() { return {&CountingPoll::ask, this}; }
};

TEST(StatementLimitsTest, ThePollIsAskedOnceItsIntervalHasPassed) {
  StatementLimits limits(10);
  CountingPoll every{0, 3};
  {
    // With a zero interval each stop_requested() call asks the poll, which makes the count exact.
    const StatementScope scope(&limits, every.poll(), std::chrono::nanoseconds(0));
    EXPECT_FALSE(stop_requested());
    EXPECT_FALSE(stop_requested());
    EXPECT_TRUE(stop_requested());  // the third question says stop
    EXPECT_EQ(every.asked, 3);
  }
  StatementLimits slow_limits(10);
  CountingPoll slow;
  const StatementScope scope(&slow_limits, slow.poll(), std::chrono::hours(1));
  for (int i = 0; i < 100000; ++i) EXPECT_FALSE(stop_requested());
  EXPECT_EQ(slow.asked, 0);
  poll_interrupt_now();  // a waiting thread asks at once
  EXPECT_EQ(slow.asked, 1);
}

TEST(StatementLimitsTest, WorkerThreadsCarryTheStatementButNotThePollCrossThreads) {
  StatementLimits limits(MemoryCharge::kChargeStep);
  CountingPoll poll{0, 1};
  const StatementScope scope(&limits, poll.poll(), std::chrono::nanoseconds(0));
  // Read on this thread because the worker starts with no current statement and has to enter its
  // own scope.
  StatementLimits* const statement = current_statement();
  bool stopped_there = false;
  std::thread worker([&] {
    const StatementScope carried(statement);
    MemoryCharge charge;
    charge.add(MemoryCharge::kChargeStep);
    EXPECT_EQ(limits.memory_in_use(), MemoryCharge::kChargeStep);
    limits.interrupt();
    // The poll would answer stop at its first question, so the zero count checked below proves
    // that this answer came from interrupt().
    stopped_there = stop_requested();
  });
  // Joining orders the worker's write before the read below, so the plain bool needs no atomic.
  worker.join();
  EXPECT_TRUE(stopped_there);
  EXPECT_EQ(poll.asked, 0);
  EXPECT_EQ(limits.memory_in_use(), 0u);
}

TEST(StatementLimitsTest, ALargeStackThreadsCallerAsksWhileItWaitsCrossThreads) {
  std::atomic<bool> asked{false};
  // The work ends only after the waiting caller has run the second callback, due every 5 ms. If
  // the caller never asked, this test would hang rather than fail.
  auto outcome = run_with_stack<int>(
      kLargeStackBytes,
      [&] {
        while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 7;
      },
      [&] { asked = true; }, std::chrono::milliseconds(5));
  ASSERT_TRUE(outcome.result.has_value());
  EXPECT_EQ(*outcome.result, 7);
}

TEST(StatementLimitsTest, TheBudgetComesFromTheEnvironmentOrTheMemoryAtHand) {
  const char* saved = std::getenv(kMemoryLimitVariable);
  // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards that
  // pointer is only tested for null, to tell an unset variable from an empty one.
  const std::string kept = saved ? saved : "";
  setenv(kMemoryLimitVariable, "64", 1);
  // The variable counts in units of 2^20 bytes, so "64" gives 67108864.
  EXPECT_EQ(memory_budget_from_environment(), std::uint64_t{64} << 20);
  setenv(kMemoryLimitVariable, "99999999999999999999", 1);  // saturates
  EXPECT_EQ(memory_budget_from_environment(), ~std::uint64_t{0});
  // Text that is not a plain positive number falls back to a budget that depends on the machine,
  // hence only loose bounds are checked.
  for (const char* ignored : {"0", "", "-5", "12MB", " 7"}) {
    setenv(kMemoryLimitVariable, ignored, 1);
    const std::uint64_t fallback = memory_budget_from_environment();
    EXPECT_GT(fallback, std::uint64_t{1} << 20) << ignored;
    EXPECT_LT(fallback, ~std::uint64_t{0}) << ignored;
  }
  if (saved) setenv(kMemoryLimitVariable, kept.c_str(), 1);
  else unsetenv(kMemoryLimitVariable);
}

}  // namespace
}  // namespace kavrodb::value
