// Lazily built property columns of all nodes or of all edges, with the list of
// ids changed since they were built. The database handle holds one cache for
// nodes and one for edges.
//
// The columns hold exactly one committed state: `commit`, the LMDB
// transaction id of the read they reflect. Writers (one at a time, under the
// database write lock) tell the cache about each commit that changes its
// entities: `announce` with the commit's id before the LMDB commit, then
// `record` / `record_all` after it (or `withdraw` when the commit failed).
// They take only `dirty_lock`, never `lock`, so a write never waits for a
// build. A reader in read transaction T uses the columns only when they hold
// exactly T, bringing them there first when they are older and every commit
// up to T is recorded; otherwise it reads through its own transaction.
//
// Lock order: `lock`, then `dirty_lock`. `dirty_lock` is held only to test,
// take or change the recorded state, never during a store read, build or
// refresh.
#pragma once

#include <algorithm>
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
#include "store/lmdb_env.h"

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
  std::uint64_t commit = 0;              // under `lock`: the commit `store` holds exactly; 0: none
  std::atomic<std::uint64_t> misses{0};  // node lookups answered directly while no store existed
  std::mutex dirty_lock;                 // guards the recorded state below (and keeps `has_pending` in step)
  // Ids changed by recorded commits, in commit order; `dirty_commits` holds,
  // per recorded commit, its id and the end of its ids in `dirty_ids`.
  std::vector<std::uint64_t> dirty_ids;
  std::vector<std::pair<std::uint64_t, std::size_t>> dirty_commits;
  // Every entity must be read again by a store brought to a commit in
  // [full_dirty_at, ...) while commits up to `full_dirty_until` are not all
  // taken in; 0: none.
  std::uint64_t full_dirty_at = 0;
  std::uint64_t full_dirty_until = 0;
  std::uint64_t announced = 0;      // a commit announced and not yet recorded or withdrawn; 0: none
  // Whether anything is recorded; written under dirty_lock, read without it.
  std::atomic<bool> has_pending{false};

  // --- Writers. Before the LMDB commit whose id is `commit`.
  void announce(std::uint64_t commit) {
    std::lock_guard g(dirty_lock);
    announced = commit;
  }
  // After that commit succeeded: the ids it created or changed (repeats
  // allowed). Ends the announcement. Cannot fail (an allocation failure
  // records the commit as changing everything instead).
  void record(std::uint64_t commit, std::span<const std::uint64_t> ids,
              std::span<const std::uint64_t> more = {}) {
    std::lock_guard g(dirty_lock);
    announced = 0;
    if (ids.empty() && more.empty()) return;
    try {
      dirty_ids.insert(dirty_ids.end(), ids.begin(), ids.end());
      dirty_ids.insert(dirty_ids.end(), more.begin(), more.end());
      dirty_commits.emplace_back(commit, dirty_ids.size());
    } catch (const std::bad_alloc&) {
      mark_full_locked(commit);
    }
    has_pending.store(true, std::memory_order_release);
  }
  // After a commit that changed entities the ids cannot tell (deletions):
  // every entity must be read again. Ends the announcement.
  void record_all(std::uint64_t commit) {
    std::lock_guard g(dirty_lock);
    announced = 0;
    mark_full_locked(commit);
    has_pending.store(true, std::memory_order_release);
  }
  // After a failed commit: ends the announcement.
  void withdraw() {
    std::lock_guard g(dirty_lock);
    announced = 0;
  }

  // Whether commits are recorded that a store has not taken yet (advisory: a
  // write may record more right after).
  bool pending() const { return has_pending.load(std::memory_order_acquire); }

  // What a store must take in to hold commit `through`, removed from the
  // recorded state: the ids of the recorded commits up to it, and whether a
  // full rebuild is due. None (and nothing removed) when a commit up to
  // `through` is announced but not recorded yet.
  struct Taken {
    std::vector<std::uint64_t> ids;
    bool full = false;
  };
  std::optional<Taken> take_through(std::uint64_t through) {
    std::lock_guard g(dirty_lock);
    if (announced != 0 && announced <= through) return std::nullopt;
    Taken out;
    std::size_t n = 0;  // recorded commits taken
    while (n < dirty_commits.size() && dirty_commits[n].first <= through) ++n;
    const std::size_t end = n == 0 ? 0 : dirty_commits[n - 1].second;
    out.ids.assign(dirty_ids.begin(), dirty_ids.begin() + static_cast<std::ptrdiff_t>(end));
    dirty_ids.erase(dirty_ids.begin(), dirty_ids.begin() + static_cast<std::ptrdiff_t>(end));
    dirty_commits.erase(dirty_commits.begin(), dirty_commits.begin() + static_cast<std::ptrdiff_t>(n));
    for (auto& [c, e] : dirty_commits) e -= end;
    if (full_dirty_at != 0 && full_dirty_at <= through) {
      out.full = true;
      // A store built at `through` holds the commits up to it; the later
      // ones folded into the mark still need a full rebuild.
      full_dirty_at = full_dirty_until <= through ? 0 : through + 1;
      if (full_dirty_at == 0) full_dirty_until = 0;
    }
    has_pending.store(!dirty_commits.empty() || full_dirty_at != 0, std::memory_order_release);
    return out;
  }

  // After a store that took in the recorded state through `through` was
  // dropped (a failed refresh, a reset): the ids it took are gone, so a store
  // built next at any commit must be rebuilt in full before it serves a
  // commit up to the newest one recorded.
  void drop_taken(std::uint64_t through) {
    std::lock_guard g(dirty_lock);
    std::uint64_t until = std::max(full_dirty_until, through);
    if (!dirty_commits.empty()) until = std::max(until, dirty_commits.back().first);
    full_dirty_at = 1;
    full_dirty_until = until;
    std::vector<std::uint64_t>().swap(dirty_ids);
    dirty_commits.clear();
    has_pending.store(true, std::memory_order_release);
  }

 private:
  // Every entity must be read again for commit `commit`. The recorded ids are
  // folded in: a store brought to any commit from the earliest of theirs up
  // to `commit` is built in full instead.
  void mark_full_locked(std::uint64_t commit) {
    std::uint64_t from = commit;
    if (!dirty_commits.empty()) from = std::min(from, dirty_commits.front().first);
    if (full_dirty_at != 0) from = std::min(from, full_dirty_at);
    full_dirty_at = from;
    full_dirty_until = std::max(full_dirty_until, commit);
    std::vector<std::uint64_t>().swap(dirty_ids);
    dirty_commits.clear();
  }
};

// The way of one lookup in read transaction `txn` to the data: a shared hold
// of `cache.lock` on a store that holds exactly the commit `txn` sees, or
// none when the lookup is to be answered through `txn` itself: a node lookup
// while no store is built (a single lookup counts one miss, a node batch of n
// ids max(n, 1); a batch of more than kDirectBatchLimit ids never goes
// direct), a store that holds a later commit, or a commit up to `txn`'s not
// yet recorded. A store absent or older than `txn` is built in full (then
// `misses` becomes 0) or refreshed from the recorded ids, reading through
// `txn`, under the exclusive lock. A failed build or refresh discards what it
// changed (the next reader builds in full) and returns the error. While a
// hold is kept, the same thread must not start another lookup on the same
// cache (it could need the exclusive lock).
using LookupHold = std::optional<std::shared_lock<std::shared_mutex>>;
std::expected<LookupHold, store::GraphError> hold_for_lookup(
    const store::GraphStore& store, ColumnCache& cache, Entity entity, const store::LmdbTxn& txn,
    std::optional<std::size_t> batch_size = std::nullopt);

// Builds or refreshes the store to hold exactly the commit `txn` sees and
// returns a shared hold on it; none when it cannot be brought there (see
// hold_for_lookup). Never answers direct.
std::expected<LookupHold, store::GraphError> lock_current(const store::GraphStore& store, ColumnCache& cache,
                                                          Entity entity, const store::LmdbTxn& txn);
// The same in a read-only transaction of its own, which must succeed: a
// hold, or the error.
std::expected<std::shared_lock<std::shared_mutex>, store::GraphError> lock_current(
    const store::GraphStore& store, ColumnCache& cache, Entity entity);

}  // namespace kavrodb::columns
