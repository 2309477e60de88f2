#include "cypher/exec/cell_top_k.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <shared_mutex>
#include <type_traits>

#include "columns/column_cache.h"
#include "cypher/exec/read_operators.h"
#include "topology/parallel_parts.h"

namespace kavrodb::exec::read {
namespace {

using columns::PropertyColumn;
using eval::JsonValue;
using eval::Ordering;

// Rows per part at least before the rows are split over threads.
constexpr std::size_t kRowsPerPart = std::size_t{1} << 16;

template <class T>
Ordering order_of(const T& a, const T& b) {
  return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
}

// Null cells last, as compare_sort_keys ranks null against any value.
Ordering nulls_last(bool a_null, bool b_null) {
  return a_null == b_null ? Ordering::Equal : a_null ? Ordering::Greater : Ordering::Less;
}

// One key's cells: its column (none: no node has the property) and ids.
class KeyCells {
 public:
  KeyCells(const columns::ColumnStore& store, const CellSortKey& key)
      : store_(store), column_(store.column(key.name)), ids_(key.ids), ascending_(key.ascending) {}

  bool ascending() const { return ascending_; }

  // The column row of row `r`'s node; none when it has none.
  std::optional<std::uint32_t> row(std::size_t r) const { return store_.row_of(ids_[r]); }

  // The ascending order of the key at column rows `a` and `b`, as
  // compare_sort_keys orders the values the cells hold.
  Ordering compare(std::uint32_t a, std::uint32_t b) const {
    if (!column_ || a == b) return Ordering::Equal;
    switch (column_->kind()) {
      case PropertyColumn::Kind::Int: {
        const auto& x = (*column_->ints())[a];
        const auto& y = (*column_->ints())[b];
        if (!x || !y) return nulls_last(!x, !y);
        return order_of(*x, *y);
      }
      case PropertyColumn::Kind::Float: {
        const auto& x = (*column_->floats())[a];
        const auto& y = (*column_->floats())[b];
        if (!x || !y) return nulls_last(!x, !y);
        if (std::isnan(*x) || std::isnan(*y)) break;
        return order_of(*x, *y);
      }
      case PropertyColumn::Kind::Bool:
        // 0 false, 1 true, kBoolNull after both.
        return order_of((*column_->bools())[a], (*column_->bools())[b]);
      case PropertyColumn::Kind::Text: {
        const auto& t = *column_->texts();
        const std::uint32_t x = t.codes[a], y = t.codes[b];
        if (x == y) return Ordering::Equal;
        if (x == PropertyColumn::kNullCode || y == PropertyColumn::kNullCode) {
          return nulls_last(x == PropertyColumn::kNullCode, y == PropertyColumn::kNullCode);
        }
        const int c = t.dictionary[x].compare(t.dictionary[y]);
        return c < 0 ? Ordering::Less : c > 0 ? Ordering::Greater : Ordering::Equal;
      }
      case PropertyColumn::Kind::Mixed: {
        static const JsonValue null;
        const auto& x = (*column_->mixed())[a];
        const auto& y = (*column_->mixed())[b];
        return compare_sort_keys(x ? *x : null, y ? *y : null);
      }
    }
    return compare_sort_keys(column_->get(a).value_or(JsonValue()), column_->get(b).value_or(JsonValue()));
  }

 private:
  const columns::ColumnStore& store_;
  const PropertyColumn* column_;
  std::span<const std::uint64_t> ids_;
  bool ascending_;
};

// The ORDER BY order of rows over every key, ties by row number.
class RowOrder {
 public:
  RowOrder(const columns::ColumnStore& store, std::span<const CellSortKey> keys) {
    keys_.reserve(keys.size());
    for (const CellSortKey& key : keys) keys_.emplace_back(store, key);
  }

  const KeyCells& first() const { return keys_.front(); }
  bool single_key() const { return keys_.size() == 1; }
  // A node without a column row was met (then the order means nothing).
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  void fail() const { failed_.store(true, std::memory_order_relaxed); }

  // Key i of rows `a` and `b` in ORDER BY direction.
  Ordering key_order(std::size_t i, std::size_t a, std::size_t b) const {
    const KeyCells& key = keys_[i];
    const auto ra = key.row(a), rb = key.row(b);
    if (!ra || !rb) {
      fail();
      return Ordering::Equal;
    }
    return directed(key, key.compare(*ra, *rb));
  }

  // Whether row `a` comes before row `b`; the keys from `from` on decide,
  // the earlier ones being equal.
  bool before(std::size_t a, std::size_t b, std::size_t from = 0) const {
    for (std::size_t i = from; i < keys_.size(); ++i) {
      const Ordering o = key_order(i, a, b);
      if (o != Ordering::Equal) return o == Ordering::Less;
    }
    return a < b;
  }

  static Ordering directed(const KeyCells& key, Ordering o) {
    if (key.ascending() || o == Ordering::Equal) return o;
    return o == Ordering::Less ? Ordering::Greater : Ordering::Less;
  }

 private:
  std::vector<KeyCells> keys_;
  mutable std::atomic<bool> failed_{false};
};

// The first key of a row against that of the worst kept row, for rows of
// any column: through the cells' general comparison.
class CellScreen {
 public:
  explicit CellScreen(const KeyCells& key) : key_(key) {}
  // The ORDER BY order of row `r`'s first key against the remembered one;
  // none when r's node has no column row.
  std::optional<Ordering> against_worst(std::size_t r) const {
    const auto row = key_.row(r);
    if (!row) return std::nullopt;
    return RowOrder::directed(key_, key_.compare(*row, worst_));
  }
  void remember_worst(std::size_t r) { worst_ = *key_.row(r); }

 private:
  const KeyCells& key_;
  std::uint32_t worst_ = 0;
};

// The same over integer or float cells, compared in place (the common key).
template <class T>
class NumberScreen {
 public:
  NumberScreen(const columns::ColumnStore& store, const CellSortKey& key,
               const std::vector<std::optional<T>>& cells)
      : store_(store), ids_(key.ids), cells_(cells), ascending_(key.ascending) {}
  std::optional<Ordering> against_worst(std::size_t r) const {
    const auto row = store_.row_of(ids_[r]);
    if (!row) return std::nullopt;
    const std::optional<T>& x = cells_[*row];
    Ordering o;
    if (!x || !worst_) {
      o = nulls_last(!x, !worst_);
    } else {
      o = *x < *worst_ ? Ordering::Less : *worst_ < *x ? Ordering::Greater : Ordering::Equal;
      if constexpr (std::is_floating_point_v<T>) {
        // NaN cells take the general comparison, after this screen.
        if (std::isnan(*x) || std::isnan(*worst_)) return Ordering::Less;
      }
    }
    if (ascending_ || o == Ordering::Equal) return o;
    return o == Ordering::Less ? Ordering::Greater : Ordering::Less;
  }
  void remember_worst(std::size_t r) { worst_ = cells_[*store_.row_of(ids_[r])]; }

 private:
  const columns::ColumnStore& store_;
  std::span<const std::uint64_t> ids_;
  const std::vector<std::optional<T>>& cells_;
  bool ascending_;
  std::optional<T> worst_;
};

// The best `k` rows of [begin, end) in `order`, unordered: a heap whose
// front is the worst kept row. Rows come in ascending number, so a row that
// ties with the worst kept one on every key comes after it. `screen` rules
// out, on the first key alone, the rows that come after the worst kept one.
// Flattened: the column row lookup of every row is inlined into the loop.
template <class Screen>
[[gnu::flatten]] void select_part(const RowOrder& order, Screen screen, std::size_t k, std::size_t begin,
                                  std::size_t end, std::vector<std::size_t>& heap) {
  const auto worse = [&](std::size_t a, std::size_t b) { return order.before(a, b); };
  heap.reserve(std::min(k, end - begin));
  for (std::size_t r = begin; r < end; ++r) {
    if (heap.size() == k) {
      // Most rows lose on the first key against the worst kept row.
      const std::optional<Ordering> o = screen.against_worst(r);
      if (!o) return order.fail();
      if (*o == Ordering::Greater || (*o == Ordering::Equal && order.single_key())) continue;
      if (!order.before(r, heap.front())) continue;
      std::pop_heap(heap.begin(), heap.end(), worse);
      heap.back() = r;
    } else {
      heap.push_back(r);
    }
    std::push_heap(heap.begin(), heap.end(), worse);
    if (heap.size() == k) screen.remember_worst(heap.front());
  }
}

}  // namespace

std::optional<std::vector<std::size_t>> top_rows_by_cells(const PullContext& ctx,
                                                          std::span<const CellSortKey> keys,
                                                          std::uint64_t k) {
  if (keys.empty()) return std::nullopt;
  const std::size_t n = keys.front().ids.size();
  for (const CellSortKey& key : keys) {
    if (key.ids.size() != n) return std::nullopt;
  }
  if (k == 0 || n == 0) return std::vector<std::size_t>();
  columns::ColumnCache& cache = *ctx.graph.node_columns;
  bool present;
  {
    std::shared_lock peek(cache.lock);
    present = cache.store != nullptr;
  }
  // Too few rows to build the columns for: the caller's own reads count them.
  if (!present && n <= columns::kDirectBatchLimit) return std::nullopt;
  auto hold = columns::hold_for_lookup(*ctx.graph.store, cache, columns::Entity::Node, ctx.read.txn(), n);
  if (!hold || !*hold) return std::nullopt;
  const RowOrder order(*cache.store, keys);
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(k, n));
  const std::size_t parts = topology::parts_for(n, kRowsPerPart, ctx.read.thread_count());
  value::MemoryCharge held;
  held.add(std::min<std::uint64_t>(n, std::uint64_t{kept} * parts) * sizeof(std::size_t));
  std::vector<std::vector<std::size_t>> heaps(parts);
  const std::size_t chunk = (n + parts - 1) / parts;
  topology::for_each_part(parts, [&](std::size_t part) {
    const std::size_t begin = std::min(n, part * chunk);
    const std::size_t stop = std::min(n, begin + chunk);
    const CellSortKey& key = keys.front();
    const columns::PropertyColumn* column = cache.store->column(key.name);
    if (column && column->ints()) {
      select_part(order, NumberScreen(*cache.store, key, *column->ints()), kept, begin, stop, heaps[part]);
    } else if (column && column->floats()) {
      select_part(order, NumberScreen(*cache.store, key, *column->floats()), kept, begin, stop, heaps[part]);
    } else {
      select_part(order, CellScreen(order.first()), kept, begin, stop, heaps[part]);
    }
  });
  if (order.failed()) return std::nullopt;
  std::vector<std::size_t> rows;
  rows.reserve(std::min<std::uint64_t>(n, std::uint64_t{kept} * parts));
  for (const auto& heap : heaps) rows.insert(rows.end(), heap.begin(), heap.end());
  const auto before = [&](std::size_t a, std::size_t b) { return order.before(a, b); };
  const auto cut = rows.begin() + static_cast<std::ptrdiff_t>(std::min(kept, rows.size()));
  std::partial_sort(rows.begin(), cut, rows.end(), before);
  rows.erase(cut, rows.end());
  if (order.failed() || rows.size() != kept) return std::nullopt;
  return rows;
}

}  // namespace kavrodb::exec::read
