/*
 * Answers value bounds and selectivity questions from the histograms held in the node columns.
 * Each public function passes a small lambda down to with_histogram_in, which takes the cache
 * lock, brings the store to the transaction's commit and runs the lambda on the histogram. The
 * forms without a transaction go through with_histogram, which opens one first.
 */
#include "columns/statistics.h"

#include <mutex>
#include <shared_mutex>
#include <vector>

#include "columns/column_store.h"
#include "columns/histogram.h"
#include "store/graph_store.h"

namespace kavrodb::columns {

using store::GraphError;
using value::JsonValue;

namespace {

// Runs `answer` on the property's histogram under the exclusive lock of the
// node cache, after bringing the store to the commit `txn` sees; none when
// there is no histogram or no store of that commit.
template <class F>
auto with_histogram_in(const store::GraphStore& s, ColumnCache& c, const store::LmdbTxn& txn,
                       std::string_view name, F&& answer)
    -> std::expected<std::optional<decltype(answer(std::declval<const Histogram&>()))>, GraphError> {
  const auto commit = txn.id();
  if (!commit) return std::unexpected(std::move(commit.error()));
  // Exclusive from the start, because refresh changes the store and a shared_mutex cannot be
  // upgraded from a shared hold.
  std::unique_lock excl(c.lock);
  // A store can be moved forward but not back. With the transaction at commit 10, a store at 12
  // gives none, while one at 8 is refreshed with the ids taken through 10.
  if (!c.store || c.commit > *commit) return std::nullopt;
  if (c.commit < *commit) {
    auto taken = c.take_through(*commit);
    if (!taken) return std::nullopt;  // a writer is recording its commit
    if (taken->full) {
      c.store.reset();
      c.commit = 0;
      c.misses.store(0);
      c.drop_taken(*commit);
      return std::nullopt;
    }
    std::expected<void, GraphError> r;
    // refresh may throw after changing part of the store. Such a store matches no commit, so it is
    // discarded before the exception travels on; an error result below is handled likewise.
    try {
      r = c.store->refresh(s, txn, taken->ids);
    } catch (...) {
      c.store.reset();
      c.commit = 0;
      c.drop_taken(*commit);
      throw;
    }
    if (!r) {
      c.store.reset();
      c.commit = 0;
      c.drop_taken(*commit);
      return std::unexpected(std::move(r.error()));
    }
    // Advanced only after refresh has succeeded, so that the number describes what the store
    // really holds.
    c.commit = *commit;
  }
  // The reference points into the store, so the answer is computed under the lock and must not
  // refer to the histogram afterwards.
  const std::optional<Histogram>& h = c.store->histogram(name);
  if (!h) return std::nullopt;
  return answer(*h);
}

// The same at the last commit.
template <class F>
auto with_histogram(const store::GraphStore& s, ColumnCache& c, std::string_view name, F&& answer)
    -> std::expected<std::optional<decltype(answer(std::declval<const Histogram&>()))>, GraphError> {
  {
    // A cheap test that spares the transaction and the exclusive lock when no columns exist. The
    // inner scope releases the shared hold first, since the same thread may not then lock the
    // mutex exclusively. The store can vanish in between, so with_histogram_in tests it again.
    std::shared_lock hold(c.lock);
    if (!c.store) return std::nullopt;
  }
  auto txn = s.read_txn();
  if (!txn) return std::unexpected(std::move(txn.error()));
  return with_histogram_in(s, c, *txn, name, std::forward<F>(answer));
}

}  // namespace

std::expected<std::optional<std::pair<JsonValue, JsonValue>>, GraphError> property_bounds(
    const store::GraphStore& s, ColumnCache& c, std::string_view name) {
  // std::pair copies min and max, so the result outlives the lock.
  return with_histogram(s, c, name, [](const Histogram& h) { return std::pair(h.min, h.max); });
}

std::expected<std::optional<std::pair<JsonValue, JsonValue>>, GraphError> property_bounds(
    const store::GraphStore& s, ColumnCache& c, const store::LmdbTxn& txn, std::string_view name) {
  {
    std::shared_lock hold(c.lock);
    if (!c.store) return std::nullopt;
  }
  return with_histogram_in(s, c, txn, name, [](const Histogram& h) { return std::pair(h.min, h.max); });
}

std::expected<std::optional<double>, GraphError> range_selectivity(const store::GraphStore& s, ColumnCache& c,
                                                                   std::string_view name,
                                                                   const JsonValue* low,
                                                                   const JsonValue* high) {
  return with_histogram(s, c, name,
                        [&](const Histogram& h) { return histogram::range_fraction(h, low, high); });
}

std::expected<std::optional<double>, GraphError> equality_selectivity(const store::GraphStore& s,
                                                                      ColumnCache& c, std::string_view name,
                                                                      const JsonValue& v) {
  return with_histogram(s, c, name, [&](const Histogram& h) { return histogram::equality_fraction(h, v); });
}

}  // namespace kavrodb::columns
