// Template body of stable_sort_by_keys (declared in compare.h).
#pragma once

#include <algorithm>
#include <span>

namespace kavrodb::eval {

// Keys are fetched anew for each comparison, so key should be cheap and must give the same answer
// throughout the sort.
template <class T, class KeyFn, class Directions>
void stable_sort_by_keys(std::span<T> items, KeyFn key, const Directions& descending) {
  std::stable_sort(items.begin(), items.end(), [&](const T& x, const T& y) {
    const auto& kx = key(x);
    const auto& ky = key(y);
    for (std::size_t i = 0; i < descending.size() && i < kx.size() && i < ky.size(); ++i) {
      Ordering o = sort_order(kx[i], ky[i]);
      if (o == Ordering::Equal) continue;
      // Descending tests for Greater instead of negating Less, so ties stay false and keep their
      // input order.
      return descending[i] ? o == Ordering::Greater : o == Ordering::Less;
    }
    return false;
  });
}

}  // namespace kavrodb::eval
