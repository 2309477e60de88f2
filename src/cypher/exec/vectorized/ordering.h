// Ordering and grouping services of the column-batch engine, following the
// same rules as the row pipeline: row comparison over key columns, the descending flag of an ORDER
// BY for a variable, the ORDER BY ... LIMIT window of grouped counts, and
// keyed-row ordering. None of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/compare.h"
#include "cypher/eval/value.h"
#include "cypher/plan/plan_items.h"
#include "cypher/syntax/statement.h"

namespace kavrodb::exec::vectorized {

// A row with its canonical group-key text.
struct KeyedRow {
  std::string key;
  eval::Row row;
};

// Stable sort by key bytes (a proper prefix first).
void sort_keyed_rows(std::vector<KeyedRow>& rows);
// The rows in the same order, keys dropped.
std::vector<eval::Row> strip_row_keys(std::vector<KeyedRow> rows);

// The ascending ORDER BY order of two floats: NaN above every number and
// equal to NaN, as the row pipeline orders a NaN value; a total order, so a
// comparator built on it is a strict weak ordering whatever the cells hold.
inline eval::Ordering order_floats(double a, double b) {
  const bool na = a != a, nb = b != b;  // NaN
  if (na || nb) return na == nb ? eval::Ordering::Equal : na ? eval::Ordering::Greater : eval::Ordering::Less;
  return a < b ? eval::Ordering::Less : b < a ? eval::Ordering::Greater : eval::Ordering::Equal;
}

// ORDER BY comparison of rows `a` and `b` of a batch over its first `keys`
// sort items: `key_order(i, a, b)` is the ascending order of key i of the two
// rows (never Incomparable), reversed for a descending item. Equal keys order
// by row index, so no two rows compare equal.
template <class KeyOrder>
eval::Ordering compare_sort_rows(std::span<const syntax::SortItem> items, std::size_t keys,
                                 const KeyOrder& key_order, std::size_t a, std::size_t b) {
  for (std::size_t i = 0; i < items.size() && i < keys; ++i) {
    eval::Ordering o = key_order(i, a, b);
    if (o == eval::Ordering::Equal) continue;
    if (!items[i].ascending) o = o == eval::Ordering::Less ? eval::Ordering::Greater : eval::Ordering::Less;
    return o;
  }
  return a < b ? eval::Ordering::Less : a > b ? eval::Ordering::Greater : eval::Ordering::Equal;
}

// The same where `columns[i]` holds the key values of sort item i, compared
// as the row pipeline's ORDER BY compares them.
eval::Ordering compare_sort_rows(std::span<const syntax::SortItem> items,
                                 std::span<const std::vector<eval::JsonValue>> columns, std::size_t a,
                                 std::size_t b);

// Whether the first ORDER BY item sorts `variable` descending, directly or
// through a projection alias of the bare variable; none when it cannot tell.
std::optional<bool> sort_direction_of(std::span<const syntax::SortItem> order_by,
                                      std::span<const plan::ProjectItem> projection,
                                      std::string_view variable);

// The bound (skip + limit, saturating) and the direction of the count column.
std::pair<std::uint64_t, std::optional<bool>> count_window_of(std::uint64_t skip, std::uint64_t limit,
                                                              std::span<const syntax::SortItem> order_by,
                                                              std::span<const plan::ProjectItem> projection,
                                                              std::string_view count_column);

// The groups at least as good as the k-th best count (ties included); none
// when every group would be kept. `all_group_indices` gives 0..n-1.
std::optional<std::vector<std::size_t>> top_group_indices(std::span<const std::uint64_t> counts,
                                                          std::uint64_t k, bool descending);
std::vector<std::size_t> all_group_indices(std::size_t n);

// Position of the first entry named `name`.
template <class Named>
std::optional<std::size_t> position_by_name(std::span<const Named> entries, std::string_view name) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first == name) return i;
  }
  return std::nullopt;
}

}  // namespace kavrodb::exec::vectorized
