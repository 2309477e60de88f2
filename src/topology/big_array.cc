#include "topology/big_array.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "value/hash_table.h"

namespace kavrodb::topology {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kHugeBlock = std::size_t{4} << 20;
// Blocks below this size come straight from malloc and are not kept.
constexpr std::size_t kKeptBlock = std::size_t{256} << 10;
// Kept blocks are aligned to this at least, so that most malloc blocks are
// told apart from them without a look-up.
constexpr std::size_t kKeptAlignment = std::size_t{64} << 10;
constexpr std::size_t kKeptLimit = std::size_t{256} << 20;

bool may_be_kept(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & (kKeptAlignment - 1)) == 0; }

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) / unit * unit; }

// The big blocks: those handed out, by address, with their sizes, and those
// kept for reuse, by size. When keeping a block would pass the limit, the
// blocks kept longest go first.
class BigBlocks {
 public:
  void* take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      // The smallest kept block that fits without wasting more than a
      // quarter of itself.
      const auto at = kept_.lower_bound(size);
      if (at != kept_.end() && at->first - size <= at->first / 4) {
        void* p = at->second.block;
        live_.emplace(p, at->first);
        kept_bytes_ -= at->first;
        kept_.erase(at);
        return p;
      }
    }
    const bool huge = size >= kHugeBlock;
    void* p = std::aligned_alloc(huge ? kHugePage : kKeptAlignment, size);
    if (p == nullptr) return nullptr;
    // Advice only: where huge pages are off or refused, small pages serve.
    if (huge) (void)madvise(p, size, MADV_HUGEPAGE);
    try {
      std::lock_guard lock(mutex_);
      live_.emplace(p, size);
    } catch (const std::bad_alloc&) {
      std::free(p);
      return nullptr;
    }
    return p;
  }

  // The size of `p` when it is a block handed out here, else 0.
  std::size_t size_of(void* p) {
    std::lock_guard lock(mutex_);
    const auto at = live_.find(p);
    return at == live_.end() ? 0 : at->second;
  }

  // False when `p` is not a block handed out here.
  bool give_back(void* p) noexcept {
    std::lock_guard lock(mutex_);
    const auto at = live_.find(p);
    if (at == live_.end()) return false;
    const std::size_t size = at->second;
    live_.erase(at);
    if (size > kKeptLimit) {
      std::free(p);
      return true;
    }
    while (kept_bytes_ + size > kKeptLimit) {
      const auto oldest = std::min_element(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) {
        return a.second.stamp < b.second.stamp;
      });
      std::free(oldest->second.block);
      kept_bytes_ -= oldest->first;
      kept_.erase(oldest);
    }
    try {
      kept_.emplace(size, Kept{p, ++stamp_});
      kept_bytes_ += size;
    } catch (const std::bad_alloc&) {
      std::free(p);
    }
    return true;
  }

  void trim() noexcept {
    std::lock_guard lock(mutex_);
    for (const auto& [size, kept] : kept_) std::free(kept.block);
    kept_.clear();
    kept_bytes_ = 0;
  }

 private:
  struct Kept {
    void* block;
    std::uint64_t stamp;  // when it was given back
  };
  std::mutex mutex_;
  value::HashMap<void*, std::size_t> live_;
  std::multimap<std::size_t, Kept> kept_;
  std::size_t kept_bytes_ = 0;
  std::uint64_t stamp_ = 0;
};

// Never destroyed: blocks may be released by threads still running at exit.
BigBlocks& blocks() {
  static BigBlocks* const instance = new BigBlocks();
  return *instance;
}

}  // namespace

void* allocate_big(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes < kKeptBlock) {
    p = std::malloc(bytes);
  } else {
    // Whole huge pages for huge blocks, else whole units of the alignment
    // (aligned_alloc wants a multiple of the alignment).
    const std::size_t rounded = round_up(bytes, bytes >= kHugeBlock ? kHugePage : kKeptAlignment);
    if (rounded >= bytes) p = blocks().take(rounded);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void release_big(void* p) noexcept {
  if (p == nullptr) return;
  if (may_be_kept(p) && blocks().give_back(p)) return;
  std::free(p);
}

void* reallocate_big(void* p, std::size_t bytes) noexcept {
  const std::size_t size = p != nullptr && may_be_kept(p) ? blocks().size_of(p) : 0;
  if (size == 0) return std::realloc(p, bytes);
  void* q = std::malloc(std::max<std::size_t>(bytes, 1));
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(size, bytes));
  release_big(p);
  return q;
}

void trim_big_blocks() noexcept { blocks().trim(); }

}  // namespace kavrodb::topology
