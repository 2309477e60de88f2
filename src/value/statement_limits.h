// What ends a running statement before its end: the user interrupting it
// (Ctrl-C) and its working memory passing its budget.
//
// A statement runs under one StatementLimits, installed by a StatementScope
// on the thread that runs it and on every thread that works for it. Engine
// loops ask `stop_requested()` once per batch or round (a thread-local read,
// an atomic load and, on the thread that runs the statement, a coarse clock
// read to see whether its InterruptPoll is due); when it says yes they end with the text "interrupted"
// (kInterruptedText), and a writing statement then aborts its transaction,
// so nothing of it stays. Structures that hold rows for the statement (sort
// buffers, groups, DISTINCT keys, hash tables, path frontiers, pending rows,
// results, the result text) count their bytes with a MemoryCharge; a charge
// that would pass the budget throws std::bad_alloc, so the statement ends as
// when memory runs out: with "out of memory" (kOutOfMemoryText), and the
// process and the database go on.
//
// Outside any scope nothing is counted and nothing asks to stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>

namespace kavrodb::value {

inline constexpr std::string_view kInterruptedText = "interrupted";
inline constexpr std::string_view kOutOfMemoryText = "out of memory";

// How often a statement's own thread asks its InterruptPoll, at most.
inline constexpr std::chrono::milliseconds kPollInterval{100};

class StatementLimits {
 public:
  // `memory_budget`: the most bytes of working memory the statement may hold.
  explicit StatementLimits(std::uint64_t memory_budget) noexcept : budget_(memory_budget) {}
  StatementLimits(const StatementLimits&) = delete;
  StatementLimits& operator=(const StatementLimits&) = delete;

  // Asks the statement to stop at its next check. Any thread may call it.
  void interrupt() noexcept { interrupted_.store(true, std::memory_order_relaxed); }
  bool interrupted() const noexcept { return interrupted_.load(std::memory_order_relaxed); }

  // Counts `bytes` more working memory and returns true; returns false,
  // counting nothing, when the total would pass the budget.
  bool try_charge(std::uint64_t bytes) noexcept;
  // Gives back bytes counted before.
  void release(std::uint64_t bytes) noexcept { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }
  std::uint64_t memory_in_use() const noexcept { return in_use_.load(std::memory_order_relaxed); }
  std::uint64_t memory_budget() const noexcept { return budget_; }

 private:
  std::atomic<bool> interrupted_{false};
  std::atomic<std::uint64_t> in_use_{0};
  const std::uint64_t budget_;
};

// Asked now and then by the statement's own thread while it runs (at most
// once per poll interval, from within engine loops, with engine locks
// possibly held): whether the user wants the statement stopped. It must not
// call into the engine.
struct InterruptPoll {
  bool (*stop)(void* context) = nullptr;
  void* context = nullptr;
};

namespace detail {
// What a thread knows of the statement it runs or works for.
struct ThreadStatement {
  StatementLimits* limits = nullptr;
  InterruptPoll poll;
  std::chrono::nanoseconds poll_interval{};
  std::chrono::nanoseconds next_poll{};  // on the coarse monotonic clock; 0 until the first check
};
}  // namespace detail

// Installs `limits` on the calling thread while it lives (null installs
// none) with `poll`, which this thread asks every `poll_interval` at most;
// the thread's previous statement comes back at its end. A thread working
// for a statement started elsewhere installs that statement's limits
// (`current_statement()` there) without a poll.
class StatementScope {
 public:
  explicit StatementScope(StatementLimits* limits, InterruptPoll poll = {},
                          std::chrono::nanoseconds poll_interval = kPollInterval) noexcept;
  ~StatementScope();
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;

 private:
  detail::ThreadStatement saved_;
};

// The limits installed on the calling thread, or null.
StatementLimits* current_statement() noexcept;

// Whether the calling thread's statement has been asked to stop; asks the
// thread's poll first when its interval has passed. False outside a scope.
bool stop_requested() noexcept;

// Asks the calling thread's poll at once (for a thread waiting for the
// statement's thread) and passes a yes on to its statement.
void poll_interrupt_now() noexcept;

// Working memory held by one structure of the running statement, counted
// against the budget of the statement current where the charge was made
// (none outside a scope), and given back when the charge ends. A charge
// reaches the statement's count in steps of at least kChargeStep bytes, so
// small additions cost no atomic operation. A charge must end before its
// statement's limits do.
class MemoryCharge {
 public:
  static constexpr std::uint64_t kChargeStep = 64 << 10;

  MemoryCharge() noexcept : limits_(current_statement()) {}
  ~MemoryCharge() { release_all(); }
  MemoryCharge(MemoryCharge&& other) noexcept
      : limits_(other.limits_),
        bytes_(std::exchange(other.bytes_, 0)),
        counted_(std::exchange(other.counted_, 0)) {}
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  // Adds `bytes`. Throws std::bad_alloc, adding nothing, when the
  // statement's working memory would pass its budget.
  void add(std::uint64_t bytes);
  // Gives back `bytes` of what this charge holds (all of it at most).
  void release(std::uint64_t bytes) noexcept;
  // Gives back the share of `taken` items out of `held` items that hold
  // this charge's bytes alike (rows handed on from a buffer).
  void release_share(std::uint64_t taken, std::uint64_t held) noexcept;
  void release_all() noexcept { release(bytes_); }
  // Takes over what `other`, a charge of the same statement, holds (its
  // structure's contents moved into this one's).
  void absorb(MemoryCharge& other) noexcept {
    bytes_ += std::exchange(other.bytes_, 0);
    counted_ += std::exchange(other.counted_, 0);
  }
  std::uint64_t bytes() const noexcept { return bytes_; }

 private:
  StatementLimits* limits_;
  std::uint64_t bytes_ = 0;    // what the structure holds
  std::uint64_t counted_ = 0;  // of it, what the statement's count holds
};

// The environment variable that sets the budget, in MiB.
inline constexpr const char* kMemoryLimitVariable = "KAVRODB_MEMORY_LIMIT_MB";

// The working-memory budget of a statement: KAVRODB_MEMORY_LIMIT_MB MiB
// when the variable holds a positive decimal number, else half of the memory
// this process may use: the smallest of the physical memory, the memory
// limit of its control group and the address space its limit (RLIMIT_AS)
// leaves free now. Reads the environment and the system each call.
std::uint64_t memory_budget_from_environment();

}  // namespace kavrodb::value
