#include "columns/column_cache.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "columns/scan.h"
#include "store/graph_store.h"

namespace kavrodb::columns {

using store::GraphError;

namespace {

// Brings the store to the commit `txn` sees, reading through `txn`; false
// when a commit up to it is not recorded yet. The caller holds `lock`
// exclusively and has seen the store absent or older than `txn`.
std::expected<bool, GraphError> update(const store::GraphStore& s, ColumnCache& c, Entity entity,
                                       const store::LmdbTxn& txn, std::uint64_t target) {
  auto taken = c.take_through(target);
  if (!taken) return false;
  if (!c.store || taken->full) {
    std::expected<ColumnStore, GraphError> built = [&]() -> std::expected<ColumnStore, GraphError> {
      if (entity == Entity::Edge) return ColumnStore::build_edges(s, txn);
      auto entities = scan_nodes(s, txn);
      if (!entities) return std::unexpected(std::move(entities.error()));
      auto labels = LabelMembers::build(s, txn);
      if (!labels) return std::unexpected(std::move(labels.error()));
      ColumnStore built = ColumnStore::build(std::move(*entities));
      built.set_labels(std::move(*labels));
      return built;
    }();
    if (!built) return std::unexpected(std::move(built.error()));
    c.store = std::make_shared<ColumnStore>(std::move(*built));
    c.misses.store(0);
  } else {
    auto r = entity == Entity::Node ? c.store->refresh(s, txn, taken->ids)
                                    : c.store->refresh_edges(s, txn, taken->ids);
    if (!r) return std::unexpected(std::move(r.error()));
  }
  c.commit = target;
  return true;
}

// A store left half-changed is never read: the next reader builds in full,
// and what it builds takes the dropped changes in before it serves a later
// commit.
void discard(ColumnCache& c, std::uint64_t target) {
  c.store.reset();
  c.commit = 0;
  c.drop_taken(target);
}

}  // namespace

std::expected<LookupHold, GraphError> lock_current(const store::GraphStore& s, ColumnCache& c, Entity entity,
                                                   const store::LmdbTxn& txn) {
  const auto commit = txn.id();
  if (!commit) return std::unexpected(std::move(commit.error()));
  const std::uint64_t target = *commit;
  for (;;) {
    {
      std::shared_lock hold(c.lock);
      if (c.store && c.commit == target) return LookupHold(std::move(hold));
      if (c.store && c.commit > target) return LookupHold();
    }
    // No upgrade: another thread may build or refresh before this one gets
    // the exclusive lock; the next pass then finds its result.
    std::unique_lock excl(c.lock);
    if (c.store && c.commit >= target) continue;
    std::expected<bool, GraphError> r;
    try {
      r = update(s, c, entity, txn, target);
    } catch (...) {
      discard(c, target);
      throw;
    }
    if (!r) {
      discard(c, target);
      return std::unexpected(std::move(r.error()));
    }
    if (!*r) return LookupHold();
  }
}

std::expected<std::shared_lock<std::shared_mutex>, GraphError> lock_current(const store::GraphStore& s,
                                                                            ColumnCache& c, Entity entity) {
  for (;;) {
    auto txn = s.read_txn();
    if (!txn) return std::unexpected(std::move(txn.error()));
    auto hold = lock_current(s, c, entity, *txn);
    if (!hold) return std::unexpected(std::move(hold.error()));
    if (*hold) return std::move(**hold);
    // A writer is between its commit and recording it, or another reader
    // brought the store past this transaction: try again in a new one.
    std::this_thread::yield();
  }
}

std::expected<LookupHold, GraphError> hold_for_lookup(const store::GraphStore& s, ColumnCache& c,
                                                      Entity entity, const store::LmdbTxn& txn,
                                                      std::optional<std::size_t> batch_size) {
  const auto commit = txn.id();
  if (!commit) return std::unexpected(std::move(commit.error()));
  bool present;
  {
    std::shared_lock hold(c.lock);
    present = c.store != nullptr;
    if (present && c.commit == *commit) return LookupHold(std::move(hold));
    if (present && c.commit > *commit) return LookupHold();
  }
  if (!present && entity == Entity::Node && (!batch_size || *batch_size <= kDirectBatchLimit)) {
    const std::size_t count = batch_size ? std::max<std::size_t>(*batch_size, 1) : 1;
    if (c.misses.fetch_add(count) + count < kMissLimit) return LookupHold();
  }
  return lock_current(s, c, entity, txn);
}

}  // namespace kavrodb::columns
