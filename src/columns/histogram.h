// Per-property equal-depth histograms of the node columns and the value order
// they are built with. A histogram is cached in its ColumnStore until the store
// changes; the planner reads selectivities and the batch executor value bounds.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "value/json_value.h"

namespace kavrodb::columns {

struct HistogramBucket {
  value::JsonValue lower;  // first value of the bucket's slice of the sorted values
  value::JsonValue upper;  // last value of the slice
  std::uint64_t distinct = 0;  // 1 + neighbouring pairs in the slice that differ
  std::uint64_t count = 0;     // values in the slice
};

struct Histogram {
  std::vector<HistogramBucket> buckets;  // at most 10, ascending
  std::uint64_t total = 0;               // non-null values; the sum of the bucket counts
  // At most 8 distinct values with their counts, highest count first; equal
  // counts in ascending value order.
  std::vector<std::pair<value::JsonValue, std::uint64_t>> most_common;
  value::JsonValue min;
  value::JsonValue max;
};

namespace histogram {

// The order of histogram values: strings byte-wise (unsigned bytes, a prefix
// first), false before true, numbers by value (exactly as signed integers when
// both are integers in the signed 64-bit range, else as doubles). Every other
// pair, null, lists, maps and mixed kinds included, and NaN, have no order
// (std::partial_ordering::unordered).
std::partial_ordering compare_values(const value::JsonValue& a, const value::JsonValue& b);

// Sorts ascending by compare_values; unordered pairs count as equal. Not stable.
void sort_values(std::vector<value::JsonValue>& values);

// Builds the histogram of the given non-null cell values (any order; they are
// consumed). None when `values` is empty.
std::optional<Histogram> build(std::vector<value::JsonValue> values);

// Fraction of the histogram's values within [low, high]; bounds are optional
// and inclusive on bucket edges.
double range_fraction(const Histogram& h, const value::JsonValue* low, const value::JsonValue* high);
// Fraction of the histogram's values equal to `v`.
double equality_fraction(const Histogram& h, const value::JsonValue& v);

}  // namespace histogram
}  // namespace kavrodb::columns
