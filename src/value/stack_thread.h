// Running one piece of work on a fresh thread with a large stack, for texts
// and statements nested deeply enough to outgrow an ordinary thread's stack.
#pragma once

#include <pthread.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "value/thread_state.h"

namespace kavrodb::value {

// 256 MiB: the stack of the parse and execution threads.
inline constexpr std::size_t kLargeStackBytes = std::size_t{256} << 20;

enum class StackThreadFailure { SpawnFailed, OutOfMemory, Threw };

template <class R>
struct StackThreadOutcome {
  std::optional<R> result;             // set when the work returned
  std::optional<StackThreadFailure> failure;
  std::string spawn_error;             // the system's text when spawning failed
};

// Runs `work()` (returning R) on a new unnamed thread with `stack_bytes` of
// stack and joins it before returning. The calling thread waits meanwhile,
// calling `while_waiting()` every `wait_slice` until the work has ended.
// The thread sets up its thread-local state first (prepare_thread); when
// memory is too short for that, or the work throws std::bad_alloc, the
// outcome is OutOfMemory. Any other C++ exception escaping the work is
// caught at the thread's boundary and reported as Threw; a failure to create
// the thread as SpawnFailed.
template <class R, class F, class W>
StackThreadOutcome<R> run_with_stack(std::size_t stack_bytes, F&& work, W&& while_waiting,
                                     std::chrono::nanoseconds wait_slice) {
  using Work = std::remove_reference_t<F>;
  struct Job {
    Work* work;
    StackThreadOutcome<R> outcome;
  } job{&work, {}};
  auto trampoline = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    if (!prepare_thread()) {
      j->outcome.failure = StackThreadFailure::OutOfMemory;
      return nullptr;
    }
    try {
      j->outcome.result.emplace((*j->work)());
    } catch (const std::bad_alloc&) {
      j->outcome.failure = StackThreadFailure::OutOfMemory;
    } catch (...) {
      j->outcome.failure = StackThreadFailure::Threw;
    }
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, trampoline, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    job.outcome.failure = StackThreadFailure::SpawnFailed;
    job.outcome.spawn_error = std::strerror(rc);
    return std::move(job.outcome);
  }
  for (;;) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    const std::int64_t nanos = until.tv_nsec + wait_slice.count();
    until.tv_sec += static_cast<time_t>(nanos / 1'000'000'000);
    until.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    const int joined = pthread_timedjoin_np(thread, nullptr, &until);
    if (joined == 0) break;
    if (joined != ETIMEDOUT) {
      pthread_join(thread, nullptr);
      break;
    }
    while_waiting();
  }
  return std::move(job.outcome);
}

// The same with nothing to do while waiting.
template <class R, class F>
StackThreadOutcome<R> run_with_stack(std::size_t stack_bytes, F&& work) {
  return run_with_stack<R>(stack_bytes, std::forward<F>(work), [] {}, std::chrono::hours(1));
}

}  // namespace kavrodb::value
