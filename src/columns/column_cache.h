// Lazily built property columns of all nodes or of all edges, with the list of
// ids changed since they were built. The database handle holds one cache for
// nodes and one for edges. Writers record changes after commit (append_dirty,
// mark_all_dirty; they take only `dirty_lock`, never `lock`, so a write never
// waits for a build); readers bring the store up to date before reading it
// (lock_current) and read it under the shared side of `lock`.
//
// Lock order: `lock`, then `dirty_lock`. `dirty_lock` is held only to test,
// take or reset the pending state, never during a store read, build or
// refresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <utility>
#include <vector>

#include "columns/column_store.h"
#include "store/graph_error.h"

namespace kavrodb::store {
class GraphStore;
}

namespace kavrodb::columns {

enum class Entity : std::uint8_t { Node, Edge };

// Node lookups answered directly from the store before the columns are built.
inline constexpr std::uint64_t kMissLimit = 4096;
// Largest node batch that may be answered directly.
inline constexpr std::size_t kDirectBatchLimit = 1024;

struct ColumnCache {
  std::shared_mutex lock;                // shared: read `store`; exclusive: build, refresh, replace, discard
  std::shared_ptr<ColumnStore> store;    // absent until first built; absent again after a discard
  std::atomic<std::uint64_t> misses{0};  // node lookups answered directly while no store existed
  std::mutex dirty_lock;                 // guards the next two (and keeps `has_pending` in step)
  std::vector<std::uint64_t> dirty_ids;  // ids changed since the store was last brought up to date
  bool full_dirty = false;               // the store must be rebuilt from scratch
  // Whether dirty_ids or full_dirty hold anything; written under dirty_lock,
  // read without it by the readers' fast path.
  std::atomic<bool> has_pending{false};

  // Appends the ids unless the cache is already marked fully dirty. Cannot fail
  // (an allocation failure marks the cache fully dirty instead).
  void append_dirty(std::span<const std::uint64_t> ids) {
    if (ids.empty()) return;
    std::lock_guard g(dirty_lock);
    if (full_dirty) return;
    try {
      dirty_ids.insert(dirty_ids.end(), ids.begin(), ids.end());
    } catch (const std::bad_alloc&) {
      full_dirty = true;
      std::vector<std::uint64_t>().swap(dirty_ids);
    }
    has_pending.store(true, std::memory_order_release);
  }
  void append_dirty(std::uint64_t id) { append_dirty(std::span<const std::uint64_t>(&id, 1)); }
  // Sets `full_dirty` and empties the dirty list.
  void mark_all_dirty() {
    std::lock_guard g(dirty_lock);
    full_dirty = true;
    std::vector<std::uint64_t>().swap(dirty_ids);
    has_pending.store(true, std::memory_order_release);
  }

  // Whether ids or a full rebuild are pending (advisory: a write may record
  // more right after).
  bool pending() const { return has_pending.load(std::memory_order_acquire); }

  // Moves the pending ids and flag out, leaving the list empty and the flag clear.
  std::pair<std::vector<std::uint64_t>, bool> take_pending() {
    std::lock_guard g(dirty_lock);
    std::pair<std::vector<std::uint64_t>, bool> out{std::move(dirty_ids), full_dirty};
    dirty_ids.clear();
    full_dirty = false;
    has_pending.store(false, std::memory_order_release);
    return out;
  }
};

// A shared hold of `cache.lock` under which `cache.store` is present and has
// nothing pending. Builds the store in full when it is absent or marked fully
// dirty (then `misses` becomes 0), else refreshes it from the dirty ids, under
// the exclusive lock, and tries again. A failed build or refresh marks the
// cache fully dirty and returns the error (a store left in place is not read
// again before a successful full build).
std::expected<std::shared_lock<std::shared_mutex>, store::GraphError> lock_current(const store::GraphStore& store,
                                                                                   ColumnCache& cache, Entity entity);

// The way of one lookup to the data: a shared hold of `cache.lock` on a
// current store (as lock_current), or none when a node lookup is to be
// answered straight from the store. A single lookup (no `batch_size`) counts
// one miss; a node batch of n ids counts max(n, 1) and never goes direct when
// n exceeds kDirectBatchLimit. Edge lookups always get the hold. While a hold
// is kept, the same thread must not start another lookup on the same cache
// (it could need the exclusive lock).
using LookupHold = std::optional<std::shared_lock<std::shared_mutex>>;
std::expected<LookupHold, store::GraphError> hold_for_lookup(const store::GraphStore& store, ColumnCache& cache,
                                                             Entity entity,
                                                             std::optional<std::size_t> batch_size = std::nullopt);

}  // namespace kavrodb::columns
