// Splitting one step of a topology build over a few threads. Every part runs
// on its own thread (the first on the calling thread); a part whose thread
// cannot be started, or cannot set up its thread-local state
// (value::prepare_thread), runs on the calling thread once the others end. Parts must not throw
// anything but std::bad_alloc, which is rethrown on the calling thread once
// all parts have ended.
//
// A build of many steps keeps its threads in a PartPool: while a PoolScope is
// open on the calling thread, its steps run on the pool's threads instead of
// starting new ones for each step.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "value/statement_limits.h"
#include "value/thread_state.h"

namespace kavrodb::topology {

// Threads kept for the steps of one build. A step hands its parts out one at
// a time to the pool's threads and the calling thread, so a part may run on
// any of them, and one thread may run several parts of a step one after the
// other. One step runs at a time; run() refuses a step started while another
// is running (a step started from within a part).
class PartPool {
 public:
  // Starts up to `threads` - 1 threads (fewer when they cannot be started; a
  // thread that cannot set up its thread-local state ends at once and takes
  // no parts), and returns once each has set itself up or ended.
  explicit PartPool(std::size_t threads) {
    workers_.reserve(threads);
    for (std::size_t k = 1; k < threads; ++k) {
      try {
        workers_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
    std::unique_lock lock(mutex_);
    set_up_.wait(lock, [&] { return set_up_count_ == workers_.size(); });
  }
  ~PartPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    workers_.clear();  // joins
  }
  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  // Runs body(part) for every part in [0, parts) and returns true, or returns
  // false at once, running nothing, while another step is running. A
  // std::bad_alloc of a part is rethrown here once all parts have ended.
  template <typename Body>
  bool run(std::size_t parts, const Body& body) {
    {
      std::unique_lock lock(mutex_);
      if (active_) return false;
      // Threads still leaving the step before must be out of it.
      idle_.wait(lock, [&] { return busy_ == 0; });
      active_ = true;
      statement_ = value::current_statement();
      body_ = &body;
      call_ = [](const void* b, std::size_t part) { (*static_cast<const Body*>(b))(part); };
      parts_ = parts;
      next_ = 0;
      done_ = 0;
      out_of_memory_ = false;
      ++generation_;
    }
    if (parts > 1) wake_.notify_all();
    take_parts();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return done_ == parts_; });
    active_ = false;
    if (out_of_memory_) throw std::bad_alloc();
    return true;
  }

 private:
  // Runs parts of the current step until none is left.
  void take_parts() {
    for (;;) {
      const std::size_t part = next_.fetch_add(1);
      if (part >= parts_) return;
      try {
        call_(body_, part);
      } catch (const std::bad_alloc&) {
        out_of_memory_ = true;
      }
      std::lock_guard lock(mutex_);
      if (++done_ == parts_) finished_.notify_all();
    }
  }
  void work() {
    const bool ready = value::prepare_thread();
    {
      std::lock_guard lock(mutex_);
      ++set_up_count_;
    }
    set_up_.notify_all();
    if (!ready) return;
    std::size_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        ++busy_;
      }
      {
        // The step's parts work for the statement of the thread that started it.
        const value::StatementScope scope(statement_);
        take_parts();
      }
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;      // a step started, or stopping
  std::condition_variable finished_;  // all parts of the step done
  std::condition_variable idle_;      // no thread inside a step
  std::condition_variable set_up_;    // a thread set itself up (or could not)
  std::size_t set_up_count_ = 0;
  bool stopping_ = false;
  bool active_ = false;
  std::size_t generation_ = 0;
  std::size_t busy_ = 0;
  // The current step; written only while no thread is inside a step.
  value::StatementLimits* statement_ = nullptr;
  const void* body_ = nullptr;
  void (*call_)(const void*, std::size_t) = nullptr;
  std::size_t parts_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t done_ = 0;
  std::atomic<bool> out_of_memory_{false};
  std::vector<std::jthread> workers_;
};

namespace detail {
inline thread_local PartPool* current_pool = nullptr;
}  // namespace detail

// Makes the steps started on this thread use `pool` while it lives.
class PoolScope {
 public:
  explicit PoolScope(PartPool& pool) : previous_(detail::current_pool) { detail::current_pool = &pool; }
  ~PoolScope() { detail::current_pool = previous_; }
  PoolScope(const PoolScope&) = delete;
  PoolScope& operator=(const PoolScope&) = delete;

 private:
  PartPool* previous_;
};

// Runs body(part) for every part in [0, parts).
template <typename Body>
void for_each_part(std::size_t parts, const Body& body) {
  if (parts <= 1) {
    if (parts == 1) body(std::size_t{0});
    return;
  }
  if (detail::current_pool != nullptr && detail::current_pool->run(parts, body)) return;
  std::atomic<bool> out_of_memory{false};
  const auto guarded = [&](std::size_t part) {
    try {
      body(part);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  };
  // The parts on other threads work for the caller's statement.
  value::StatementLimits* const statement = value::current_statement();
  // Parts without a thread that set itself up, run here after the others.
  std::vector<char> left(parts, 0);
  {
    // The threads set themselves up before any part runs beside them: while
    // memory is short, what they need to do so is not taken meanwhile.
    std::latch set_up(static_cast<std::ptrdiff_t>(parts - 1));
    std::vector<std::jthread> threads;
    threads.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) {
      try {
        threads.emplace_back([&, part] {
          const bool ready = value::prepare_thread();
          left[part] = ready ? 0 : 1;
          set_up.count_down();
          if (!ready) return;
          const value::StatementScope scope(statement);
          guarded(part);
        });
      } catch (const std::system_error&) {
        left[part] = 1;
        set_up.count_down();
      } catch (const std::bad_alloc&) {
        left[part] = 1;
        set_up.count_down();
      }
    }
    set_up.wait();
    guarded(0);
  }
  for (std::size_t part = 1; part < parts; ++part) {
    if (left[part]) guarded(part);
  }
  if (out_of_memory) throw std::bad_alloc();
}

// Runs body(begin, end) over `parts` about equal slices of [0, count).
template <typename Body>
void for_each_slice(std::size_t count, std::size_t parts, const Body& body) {
  parts = std::max<std::size_t>(parts, 1);
  const std::size_t chunk = (count + parts - 1) / parts;
  for_each_part(parts, [&](std::size_t part) {
    const std::size_t begin = std::min(count, part * chunk);
    body(begin, std::min(count, begin + chunk));
  });
}

// The number of parts for `work` units on up to `threads` threads, one part
// per `per_part` units at most and at least one.
inline std::size_t parts_for(std::uint64_t work, std::uint64_t per_part, std::size_t threads) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(work / per_part, 1, std::max<std::uint64_t>(threads, 1)));
}

// Below this many edges one thread does each step of a topology build.
inline constexpr std::size_t kParallelMinimum = std::size_t{1} << 16;

// The number of threads a topology build step over `edges` items uses: one
// below kParallelMinimum, otherwise one per kParallelMinimum / 4 items, up to
// `threads` (the resolved thread count).
inline std::size_t edge_step_parts(std::size_t edges, std::size_t threads) {
  return edges < kParallelMinimum ? 1 : parts_for(edges, kParallelMinimum / 4, threads);
}

// Splits the rows of `offsets` (n + 1 prefix sums) into `parts` ranges of
// about equal entry counts: range k is [bounds[k], bounds[k + 1]).

inline std::vector<std::size_t> row_bounds(const std::vector<std::uint64_t>& offsets, std::size_t parts) {
  const std::size_t n = offsets.size() - 1;
  std::vector<std::size_t> bounds(parts + 1, n);
  bounds[0] = 0;
  for (std::size_t k = 1; k < parts; ++k) {
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), offsets.back() * k / parts);
    bounds[k] = std::max(bounds[k - 1], std::min<std::size_t>(n, at - offsets.begin()));
  }
  return bounds;
}

}  // namespace kavrodb::topology
