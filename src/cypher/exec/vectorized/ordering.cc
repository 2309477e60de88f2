/*
 * Orders the engine's grouped rows and works out how many of them a limit needs. Rows travel with
 * their key text until sort_keyed_rows has put them in order, and strip_row_keys then drops the
 * keys, so it has to come second. The comparisons, the sort direction and the top-k choice are
 * handed to the shared read and plan helpers. No state is kept between calls.
 */
#include "cypher/exec/vectorized/ordering.h"

#include <algorithm>
#include <limits>

#include "cypher/exec/read_operators.h"
#include "cypher/plan/count_rewrites.h"

namespace kavrodb::exec::vectorized {

void sort_keyed_rows(std::vector<KeyedRow>& rows) {
  if (rows.size() < 2) return;
  // A stable sort leaves rows with equal keys in the order they arrived.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
}

// Takes the rows by value and moves each one out, so a caller that moves its vector in pays for no
// row copies.
std::vector<eval::Row> strip_row_keys(std::vector<KeyedRow> rows) {
  std::vector<eval::Row> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.row));
  return out;
}

eval::Ordering compare_sort_rows(std::span<const syntax::SortItem> items,
                                 std::span<const std::vector<eval::JsonValue>> columns, std::size_t a,
                                 std::size_t b) {
  // Columns are indexed by sort item first and row second: columns[i][x] is the value of item i in
  // row x.
  const auto key_order = [&](std::size_t i, std::size_t x, std::size_t y) {
    return read::compare_sort_keys(columns[i][x], columns[i][y]);
  };
  return compare_sort_rows(items, columns.size(), key_order, a, b);
}

std::optional<bool> sort_direction_of(std::span<const syntax::SortItem> order_by,
                                      std::span<const plan::ProjectItem> projection,
                                      std::string_view variable) {
  return plan::optimize::sort_direction_of(order_by, projection, variable);
}

std::pair<std::uint64_t, std::optional<bool>> count_window_of(std::uint64_t skip, std::uint64_t limit,
                                                              std::span<const syntax::SortItem> order_by,
                                                              std::span<const plan::ProjectItem> projection,
                                                              std::string_view count_column) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  // The bound is skip + limit, held at the maximum where the sum would wrap. Skip 5 and limit 10
  // give 15; with skip 5, a limit above max - 5 gives max. Testing against max - skip cannot
  // overflow itself.
  const std::uint64_t bound = limit > max - skip ? max : skip + limit;
  return {bound, sort_direction_of(order_by, projection, count_column)};
}

std::optional<std::vector<std::size_t>> top_group_indices(std::span<const std::uint64_t> counts,
                                                          std::uint64_t k, bool descending) {
  return read::top_k_indices(counts, k, descending);
}

// The identity choice, every group in its present order: 3 gives 0, 1, 2, and 0 gives an empty
// list.
std::vector<std::size_t> all_group_indices(std::size_t n) {
  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = i;
  return out;
}

}  // namespace kavrodb::exec::vectorized
