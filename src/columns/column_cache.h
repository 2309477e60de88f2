// Lazily built property columns of all nodes or of all edges, with the list of
// ids changed since they were built. Only the write-accounting side lives here
// so far: commits append changed ids or mark the cache fully dirty.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

namespace kavrodb::columns {

class ColumnStore;  // the built columns

struct ColumnCache {
  std::shared_mutex lock;                // guards `store`
  std::shared_ptr<ColumnStore> store;    // absent until first built
  std::atomic<std::uint64_t> misses{0};  // elements read straight from the store while no columns exist
  std::mutex dirty_lock;                 // guards the next two
  std::vector<std::uint64_t> dirty_ids;  // ids changed since the columns were built, append order
  bool full_dirty = false;               // columns must be rebuilt from scratch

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
  }
  void append_dirty(std::uint64_t id) { append_dirty(std::span<const std::uint64_t>(&id, 1)); }
  // Sets `full_dirty` and empties the dirty list.
  void mark_all_dirty() {
    std::lock_guard g(dirty_lock);
    full_dirty = true;
    std::vector<std::uint64_t>().swap(dirty_ids);
  }
};

}  // namespace kavrodb::columns
