#include "columns/column_cache.h"

#include <algorithm>
#include <utility>

#include "columns/scan.h"
#include "store/graph_store.h"

namespace kavrodb::columns {

using store::GraphError;

namespace {

// Brings the store up to date; the caller holds `lock` exclusively.
std::expected<void, GraphError> update(const store::GraphStore& s, ColumnCache& c, Entity entity) {
  auto [ids, full] = c.take_pending();
  if (!c.store || full) {
    std::expected<ColumnStore, GraphError> built = [&]() -> std::expected<ColumnStore, GraphError> {
      if (entity == Entity::Edge) return ColumnStore::build_edges(s);
      auto entities = scan_nodes(s);
      if (!entities) return std::unexpected(std::move(entities.error()));
      return ColumnStore::build(std::move(*entities));
    }();
    if (!built) return std::unexpected(std::move(built.error()));
    c.store = std::make_shared<ColumnStore>(std::move(*built));
    c.misses.store(0);
    return {};
  }
  return entity == Entity::Node ? c.store->refresh(s, ids) : c.store->refresh_edges(s, ids);
}

}  // namespace

std::expected<std::shared_lock<std::shared_mutex>, GraphError> lock_current(const store::GraphStore& s,
                                                                            ColumnCache& c, Entity entity) {
  for (;;) {
    {
      std::shared_lock hold(c.lock);
      if (c.store && !c.pending()) return hold;
    }
    // No upgrade: another thread may build or refresh before this one gets
    // the exclusive lock; the next pass then finds its result.
    std::unique_lock excl(c.lock);
    std::expected<void, GraphError> r;
    try {
      r = update(s, c, entity);
    } catch (...) {
      c.mark_all_dirty();  // a half-done refresh must never be read
      throw;
    }
    if (!r) {
      c.mark_all_dirty();
      return std::unexpected(std::move(r.error()));
    }
  }
}

std::expected<LookupHold, GraphError> hold_for_lookup(const store::GraphStore& s, ColumnCache& c, Entity entity,
                                                      std::optional<std::size_t> batch_size) {
  bool present;
  {
    std::shared_lock hold(c.lock);
    present = c.store != nullptr;
    if (present && !c.pending()) return LookupHold(std::move(hold));
  }
  if (!present && entity == Entity::Node && (!batch_size || *batch_size <= kDirectBatchLimit)) {
    const std::size_t count = batch_size ? std::max<std::size_t>(*batch_size, 1) : 1;
    if (c.misses.fetch_add(count) + count < kMissLimit) return LookupHold();
  }
  auto locked = lock_current(s, c, entity);
  if (!locked) return std::unexpected(std::move(locked.error()));
  return LookupHold(std::move(*locked));
}

}  // namespace kavrodb::columns
