#include "cypher/exec/cell_top_k.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <shared_mutex>
#include <type_traits>

#include "columns/column_cache.h"
#include "columns/property_lookup.h"
#include "cypher/eval/compare.h"
#include "cypher/eval/entity_cache.h"
#include "cypher/exec/read_operators.h"
#include "topology/parallel_parts.h"

namespace kavrodb::exec::read {
namespace {

using columns::PropertyColumn;
using eval::JsonValue;
using eval::Ordering;

// Rows per part at least before the rows are split over threads. A thread
// of a part costs about as much to start as a million number cells take to
// screen in place; the general comparison is several times slower per row.
constexpr std::size_t kRowsPerPart = std::size_t{1} << 16;
constexpr std::size_t kNumberRowsPerPart = std::size_t{1} << 22;

// What select_part's screens answer for a row whose node has no column row.
constexpr std::size_t kNoColumnRow = SIZE_MAX;

template <class T>
Ordering order_of(const T& a, const T& b) {
  if constexpr (std::is_floating_point_v<T>) {
    return eval::order_floats(a, b);
  } else {
    return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
  }
}

// Null cells last, as compare_sort_keys ranks null against any value.
Ordering nulls_last(bool a_null, bool b_null) {
  return a_null == b_null ? Ordering::Equal : a_null ? Ordering::Greater : Ordering::Less;
}

Ordering reversed(Ordering o) {
  return o == Ordering::Less ? Ordering::Greater : o == Ordering::Greater ? Ordering::Less : o;
}

// The column rows of rows 0 .. n-1: `first` + r when the rows' nodes fill
// consecutive column rows in order, else looked up per id.
class ColumnRows {
 public:
  ColumnRows(const columns::ColumnStore& store, std::span<const std::uint64_t> ids,
             std::optional<std::uint32_t> first)
      : store_(store), ids_(ids), first_(first) {}
  std::optional<std::uint32_t> operator()(std::size_t r) const {
    if (first_) return static_cast<std::uint32_t>(*first_ + r);
    return store_.row_of(ids_[r]);
  }
  const columns::ColumnStore& store() const { return store_; }
  std::span<const std::uint64_t> ids() const { return ids_; }
  std::optional<std::uint32_t> first() const { return first_; }

 private:
  const columns::ColumnStore& store_;
  std::span<const std::uint64_t> ids_;
  std::optional<std::uint32_t> first_;
};

// One key's cells: its column (none: no node has the property) and rows.
class KeyCells {
 public:
  KeyCells(const columns::ColumnStore& store, const CellSortKey& key, std::optional<std::uint32_t> first)
      : column_(store.column(key.name)), rows_(store, key.ids, first), ascending_(key.ascending) {}

  bool ascending() const { return ascending_; }
  const PropertyColumn* column() const { return column_; }
  const ColumnRows& rows() const { return rows_; }

  // The column row of row `r`'s node; none when it has none.
  std::optional<std::uint32_t> row(std::size_t r) const { return rows_(r); }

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
      case PropertyColumn::Kind::Mixed: break;
    }
    static const JsonValue null;
    const auto& x = (*column_->mixed())[a];
    const auto& y = (*column_->mixed())[b];
    return compare_sort_keys(x ? *x : null, y ? *y : null);
  }

 private:
  const PropertyColumn* column_;
  ColumnRows rows_;
  bool ascending_;
};

// The ORDER BY order of rows over every key, ties by row number.
class RowOrder {
 public:
  RowOrder(const columns::ColumnStore& store, std::span<const CellSortKey> keys,
           std::optional<std::uint32_t> first) {
    keys_.reserve(keys.size());
    for (const CellSortKey& key : keys) keys_.emplace_back(store, key, first);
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

  static Ordering directed(const KeyCells& key, Ordering o) { return key.ascending() ? o : reversed(o); }

 private:
  std::vector<KeyCells> keys_;
  mutable std::atomic<bool> failed_{false};
};

// Whether a row whose first key is in order `o` (ORDER BY direction)
// against the worst kept row's can still enter: it comes first, or ties
// while later keys may decide.
bool may_enter(Ordering o, bool single_key) {
  return o == Ordering::Less || (o == Ordering::Equal && !single_key);
}

// The first key of a row against that of the worst kept row, for rows of
// any column: through the cells' general comparison.
class CellScreen {
 public:
  CellScreen(const KeyCells& key, bool single_key) : key_(key), single_key_(single_key) {}
  // The first row of [r, end) the first key lets in; `end` when none,
  // kNoColumnRow when a node without a column row comes first.
  std::size_t next(std::size_t r, std::size_t end) const {
    for (; r < end; ++r) {
      const auto row = key_.row(r);
      if (!row) return kNoColumnRow;
      if (may_enter(RowOrder::directed(key_, key_.compare(*row, worst_)), single_key_)) return r;
    }
    return end;
  }
  void remember_worst(std::size_t r) { worst_ = *key_.row(r); }

 private:
  const KeyCells& key_;
  bool single_key_;
  std::uint32_t worst_ = 0;
};

// The same over integer or float cells, compared in place (the common key)
// from the plain value and presence arrays; with kConsecutive the rows are
// read without an id lookup.
template <class T, bool kConsecutive>
class NumberScreen {
 public:
  NumberScreen(const KeyCells& key, const columns::NumberCells<T>& cells, bool single_key)
      : rows_(key.rows()),
        values_(cells.values.data()),
        present_(cells.present.data()),
        ascending_(key.ascending()),
        single_key_(single_key) {}

  std::size_t next(std::size_t r, std::size_t end) const {
    // Locals, so that the loop keeps them in registers.
    const T* const values = values_;
    const std::uint8_t* const present = present_;
    const T worst = worst_;
    const bool worst_present = worst_present_;
    const std::uint64_t* const ids = rows_.ids().data();
    const columns::ColumnStore& store = rows_.store();
    const std::size_t first = kConsecutive ? *rows_.first() : 0;
    // Orderings as -1, 0, 1 (nulls_last is the difference of the null
    // flags), turned to ORDER BY direction by a sign; a row may enter at
    // -1, or at 0 when later keys decide.
    const int sign = ascending_ ? 1 : -1;
    const int enters_at = single_key_ ? -1 : 0;
    const int worst_null = worst_present ? 0 : 1;
    // Integers: the values that may enter are one range [low, low + span]
    // (none unless values_enter), and null cells enter all or none.
    using U = std::make_unsigned_t<std::conditional_t<std::is_integral_v<T>, T, std::int64_t>>;
    U low = 0, span = 0;
    unsigned values_enter = 1, null_enters = 0;
    if constexpr (std::is_integral_v<T>) {
      constexpr T kMin = std::numeric_limits<T>::min(), kMax = std::numeric_limits<T>::max();
      null_enters = sign * (1 - worst_null) <= enters_at ? 1 : 0;
      T from = kMin, to = kMax;
      if (!worst_present) {
        values_enter = ascending_ ? 1 : 0;
      } else if (ascending_) {
        values_enter = !single_key_ || worst != kMin ? 1 : 0;
        to = single_key_ && values_enter ? T(worst - 1) : worst;
      } else {
        values_enter = !single_key_ || worst != kMax ? 1 : 0;
        from = single_key_ && values_enter ? T(worst + 1) : worst;
      }
      low = static_cast<U>(from);
      span = static_cast<U>(to) - static_cast<U>(from);
    }
    for (; r < end; ++r) {
      std::size_t row = first + r;
      if constexpr (!kConsecutive) {
        const auto found = store.row_of(ids[r]);
        if (!found) return kNoColumnRow;
        row = *found;
      }
      // No branch on the cell.
      if constexpr (std::is_integral_v<T>) {
        const unsigned has = present[row];
        const unsigned in = static_cast<U>(values[row]) - low <= span ? values_enter : 0;
        if ((has & in) | (~has & null_enters)) return r;
      } else {
        const bool has = present[row] != 0;
        const int by_value = static_cast<int>(order_of(values[row], worst));
        const int o = has & worst_present ? by_value : static_cast<int>(!has) - worst_null;
        if (sign * o <= enters_at) return r;
      }
    }
    return end;
  }
  void remember_worst(std::size_t r) {
    const std::uint32_t row = *rows_(r);
    worst_ = values_[row];
    worst_present_ = present_[row] != 0;
  }

 private:
  const ColumnRows& rows_;
  const T* values_;
  const std::uint8_t* present_;
  bool ascending_;
  bool single_key_;
  T worst_{};
  bool worst_present_ = false;
};

// The best `k` rows of [begin, end) in `order`, unordered: a heap whose
// front is the worst kept row. Rows come in ascending number, so a row that
// ties with the worst kept one on every key comes after it. `screen` passes
// over the rows that come after the worst kept one on the first key alone.
template <class Screen>
void select_part(const RowOrder& order, Screen screen, std::size_t k, std::size_t begin, std::size_t end,
                 std::vector<std::size_t>& heap) {
  const auto worse = [&](std::size_t a, std::size_t b) { return order.before(a, b); };
  heap.reserve(std::min(k, end - begin));
  std::size_t r = begin;
  for (; r < end && heap.size() < k; ++r) {
    heap.push_back(r);
    std::push_heap(heap.begin(), heap.end(), worse);
  }
  if (heap.size() < k) return;
  screen.remember_worst(heap.front());
  for (; r < end; ++r) {
    r = screen.next(r, end);
    if (r == kNoColumnRow) return order.fail();
    if (r == end) break;
    if (!order.before(r, heap.front())) continue;
    std::pop_heap(heap.begin(), heap.end(), worse);
    heap.back() = r;
    std::push_heap(heap.begin(), heap.end(), worse);
    screen.remember_worst(heap.front());
  }
}

template <class T>
void select_numbers(const RowOrder& order, const columns::NumberCells<T>& cells, std::size_t k,
                    std::size_t begin, std::size_t end, std::vector<std::size_t>& heap) {
  const KeyCells& key = order.first();
  if (key.rows().first()) {
    select_part(order, NumberScreen<T, true>(key, cells, order.single_key()), k, begin, end, heap);
  } else {
    select_part(order, NumberScreen<T, false>(key, cells, order.single_key()), k, begin, end, heap);
  }
}

// The first `k` rows in ORDER BY order over the cells of `store`, which the
// caller holds for the statement's commit; `first` as ColumnRows takes it.
// None when a node has no column row.
std::optional<std::vector<std::size_t>> select_rows(const PullContext& ctx, const columns::ColumnStore& store,
                                                    std::span<const CellSortKey> keys, std::uint64_t k,
                                                    std::optional<std::uint32_t> first) {
  const std::size_t n = keys.front().ids.size();
  const RowOrder order(store, keys, first);
  const std::size_t kept = static_cast<std::size_t>(std::min<std::uint64_t>(k, n));
  const PropertyColumn* column = order.first().column();
  const bool numbers = column && (column->ints() || column->floats());
  const std::size_t parts =
      topology::parts_for(n, numbers ? kNumberRowsPerPart : kRowsPerPart, ctx.read.thread_count());
  value::MemoryCharge held;
  held.add(std::min<std::uint64_t>(n, std::uint64_t{kept} * parts) * sizeof(std::size_t));
  std::vector<std::vector<std::size_t>> heaps(parts);
  const std::size_t chunk = (n + parts - 1) / parts;
  topology::for_each_part(parts, [&](std::size_t part) {
    const std::size_t begin = std::min(n, part * chunk);
    const std::size_t stop = std::min(n, begin + chunk);
    if (column && column->ints()) {
      select_numbers(order, *column->ints(), kept, begin, stop, heaps[part]);
    } else if (column && column->floats()) {
      select_numbers(order, *column->floats(), kept, begin, stop, heaps[part]);
    } else {
      select_part(order, CellScreen(order.first(), order.single_key()), kept, begin, stop, heaps[part]);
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

// Whether the node columns exist (before them, small scans read directly).
bool columns_present(columns::ColumnCache& cache) {
  std::shared_lock peek(cache.lock);
  return cache.store != nullptr;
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
  // Too few rows to build the columns for: the caller's own reads count them.
  if (n <= columns::kDirectBatchLimit && !columns_present(cache)) return std::nullopt;
  auto hold = columns::hold_for_lookup(*ctx.graph.store, cache, columns::Entity::Node, ctx.read.txn(), n);
  if (!hold || !*hold) return std::nullopt;
  return select_rows(ctx, *cache.store, keys, k, std::nullopt);
}

std::optional<std::vector<std::uint64_t>> top_label_nodes_by_cells(const PullContext& ctx,
                                                                   std::string_view label,
                                                                   std::span<const CellSortName> keys,
                                                                   std::uint64_t k) {
  columns::ColumnCache& cache = *ctx.graph.node_columns;
  // Nodes the statement wrote are not in the columns yet; before the
  // columns are built the caller's scan builds them.
  if (keys.empty() || eval::any_pending_nodes() || !columns_present(cache)) return std::nullopt;
  auto members = columns::label_rows(*ctx.graph.store, cache, ctx.read.txn(), label);
  if (!members || !*members) return std::nullopt;
  const std::span<const std::uint64_t> ids = (*members)->ids;
  if (k == 0 || ids.empty()) return std::vector<std::uint64_t>();
  std::vector<CellSortKey> cell_keys;
  cell_keys.reserve(keys.size());
  for (const CellSortName& key : keys) cell_keys.push_back({ids, key.name, key.ascending});
  const columns::ColumnStore& store = *(*members)->store;
  auto rows = select_rows(ctx, store, cell_keys, k, (*members)->first_row);
  if (!rows) return std::nullopt;
  std::vector<std::uint64_t> out;
  out.reserve(rows->size());
  for (const std::size_t r : *rows) out.push_back(ids[r]);
  return out;
}

}  // namespace kavrodb::exec::read
