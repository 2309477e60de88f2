/*
 * Keeps a thread-local record of the statement a thread works for, and bounds that statement's
 * working memory. A StatementScope swaps the record in and later restores the former one.
 * stop_requested reads the shared interrupt flag and, when the interval has passed, lets the
 * thread's poll set it. MemoryCharge gathers bytes locally and passes them in steps to the shared
 * StatementLimits, where try_charge enforces the budget.
 */
#include "value/statement_limits.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <utility>

namespace kavrodb::value {

namespace {

thread_local detail::ThreadStatement t_statement;

// The monotonic clock as the kernel last ticked it (a few milliseconds
// coarse): read without a system call, so a check may read it every time.
std::chrono::nanoseconds coarse_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Asks the poll when its interval has passed since the last question (the
// first check only starts the interval).
void poll_when_due(detail::ThreadStatement& t) {
  // With an interval of zero or less the clock is not read and the poll is asked at every check.
  if (t.poll_interval.count() > 0) {
    const std::chrono::nanoseconds now = coarse_now();
    if (t.next_poll.count() == 0) t.next_poll = now + t.poll_interval;
    if (now < t.next_poll) return;
    t.next_poll = now + t.poll_interval;
  }
  // A yes is stored in the shared limits, so other threads working for the statement see it too.
  if (t.poll.stop(t.poll.context)) t.limits->interrupt();
}

// A decimal number of digits only, saturating.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying whether the next step would overflow: with n at
    // 1844674407370955161, a digit of 5 still fits and a 6 saturates.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    n = n * 10 + digit;
  }
  return n;
}

std::optional<std::string> first_word_of(const char* path) {
  std::ifstream in(path);
  std::string word;
  if (!(in >> word)) return std::nullopt;
  return word;
}

std::uint64_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::uint64_t>(size) : 4096;
}

std::optional<std::uint64_t> physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  if (pages <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(pages) * page_size();
}

// The limit of the control group (version 2) the process sees as its root,
// as a container sets it; none when unlimited or unknown.
std::optional<std::uint64_t> control_group_limit() {
  const auto word = first_word_of("/sys/fs/cgroup/memory.max");
  // An unlimited group holds the word "max", which parse_decimal rejects, so it gives none.
  return word ? parse_decimal(*word) : std::nullopt;
}

// The address space RLIMIT_AS leaves this process now; none when unlimited.
std::optional<std::uint64_t> address_space_left() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const auto pages = first_word_of("/proc/self/statm");
  // The first field of statm is the program's total size in pages; if it cannot be read, nothing
  // counts as used.
  const std::uint64_t used = (pages ? parse_decimal(*pages).value_or(0) : 0) * page_size();
  const auto cap = static_cast<std::uint64_t>(limit.rlim_cur);
  return cap > used ? cap - used : 0;
}

}  // namespace

bool StatementLimits::try_charge(std::uint64_t bytes) noexcept {
  // Adds first and takes back on refusal, so two threads charging at once cannot both pass on the
  // same old total. The second comparison catches a sum that wrapped around.
  const std::uint64_t before = in_use_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= budget_ && before + bytes >= before) return true;
  in_use_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

StatementScope::StatementScope(StatementLimits* limits, InterruptPoll poll,
                               std::chrono::nanoseconds poll_interval) noexcept
    : saved_(t_statement) {
  // Null limits drop the poll as well, and next_poll starts at zero, so each scope times its first
  // poll afresh.
  t_statement =
      detail::ThreadStatement{limits, limits != nullptr ? poll : InterruptPoll{}, poll_interval, {}};
}

StatementScope::~StatementScope() { t_statement = saved_; }

StatementLimits* current_statement() noexcept { return t_statement.limits; }

bool stop_requested() noexcept {
  detail::ThreadStatement& t = t_statement;
  if (t.limits == nullptr) return false;
  if (t.limits->interrupted()) return true;
  if (t.poll.stop != nullptr) poll_when_due(t);
  return t.limits->interrupted();
}

void poll_interrupt_now() noexcept {
  detail::ThreadStatement& t = t_statement;
  if (t.limits != nullptr && t.poll.stop != nullptr && t.poll.stop(t.poll.context)) t.limits->interrupt();
}

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    // Must run before limits_ changes, so that the old bytes go back to the statement they were
    // charged to.
    release_all();
    limits_ = other.limits_;
    bytes_ = std::exchange(other.bytes_, 0);
    counted_ = std::exchange(other.counted_, 0);
  }
  return *this;
}

void MemoryCharge::add(std::uint64_t bytes) {
  const std::uint64_t held = bytes_ + bytes;
  // With 60000 bytes uncounted, adding 5000 stays local; adding 1000 more makes 66000, past the
  // step of 65536, and all 66000 are charged at once. A refusal throws before either field
  // changes.
  if (limits_ != nullptr && held - counted_ >= kChargeStep) {
    if (!limits_->try_charge(held - counted_)) throw std::bad_alloc();
    counted_ = held;
  }
  bytes_ = held;
}

void MemoryCharge::release(std::uint64_t bytes) noexcept {
  bytes_ -= std::min(bytes, bytes_);
  // Uncounted bytes go first: from 100000 held and 70000 counted, releasing 20000 leaves the
  // shared count alone, while releasing 40000 leaves 60000 held and gives back 10000.
  if (counted_ > bytes_) {
    if (limits_ != nullptr) limits_->release(counted_ - bytes_);
    counted_ = bytes_;
  }
}

void MemoryCharge::release_share(std::uint64_t taken, std::uint64_t held) noexcept {
  if (held == 0) return;
  if (taken >= held) {
    release_all();
    return;
  }
  // bytes_ * taken / held without overflow: taken < held.
  const long double share = static_cast<long double>(bytes_) * static_cast<long double>(taken) /
                            static_cast<long double>(held);
  // The cast rounds down, so 1 of 3 items sharing 100 bytes releases 33; the rest stays held until
  // later releases.
  release(static_cast<std::uint64_t>(share));
}

std::uint64_t memory_budget_from_environment() {
  if (const char* set = std::getenv(kMemoryLimitVariable)) {
    if (auto mib = parse_decimal(set); mib && *mib > 0) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
      // Above kMax >> 20 the shift would lose high bits, so the budget becomes the largest value.
      return *mib > (kMax >> 20) ? kMax : *mib << 20;
    }
  }
  std::uint64_t usable = std::numeric_limits<std::uint64_t>::max();
  // A bound that is unknown or unlimited is skipped and leaves the minimum to the others.
  for (const auto bound : {physical_memory(), control_group_limit(), address_space_left()}) {
    if (bound) usable = std::min(usable, *bound);
  }
  return usable / 2;
}

}  // namespace kavrodb::value
