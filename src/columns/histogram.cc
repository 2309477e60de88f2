/*
 * Summarises a list of values as up to ten buckets of neighbouring values and up to eight most
 * frequent ones, then estimates from that which share of the values a range or an equality
 * selects. Building sorts by an exact total order over kinds and numbers, so equal values end up
 * side by side and can be counted by comparing neighbours. The estimates use the looser
 * compare_values, where values of different kinds are unordered and so match nothing. Both
 * estimates divide by the total, which is above zero in any histogram build returns.
 */
#include "columns/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kavrodb::columns::histogram {

using value::JsonValue;

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

bool in_i64(const JsonValue& v) {
  return v.number_kind() == JsonValue::NumberKind::Signed ||
         (v.number_kind() == JsonValue::NumberKind::Unsigned && v.as_u64() <= kI64Max);
}
// Needs in_i64 to hold; a larger unsigned value would turn negative in the cast.
std::int64_t as_i64(const JsonValue& v) {
  return v.number_kind() == JsonValue::NumberKind::Signed ? v.as_i64()
                                                          : static_cast<std::int64_t>(v.as_u64());
}
// 128 bits hold both the signed and the unsigned 64-bit range, so mixed integers compare without
// wrapping.
__int128 as_i128(const JsonValue& v) {
  return v.number_kind() == JsonValue::NumberKind::Signed ? __int128(v.as_i64()) : __int128(v.as_u64());
}

// Outside the signed 64-bit range, or with a float involved, both sides are rounded to double:
// 9007199254740993 and 9007199254740992.0 compare equal here, while sort_order puts the float
// first.
std::partial_ordering compare_numbers(const JsonValue& a, const JsonValue& b) {
  if (a.is_integer() && b.is_integer() && in_i64(a) && in_i64(b)) return as_i64(a) <=> as_i64(b);
  return a.to_double() <=> b.to_double();
}

// Exact comparison of an integer with a finite double.
std::weak_ordering int_vs_double(__int128 x, double d) {
  // These bounds are 2^64 and -2^63, the ends of what x can be. They settle far-off doubles first,
  // so the cast below stays in range.
  if (d >= 18446744073709551616.0) return std::weak_ordering::less;
  if (d < -9223372036854775808.0) return std::weak_ordering::greater;
  const double t = std::trunc(d);
  const auto ti = static_cast<__int128>(t);
  if (x != ti) return x < ti ? std::weak_ordering::less : std::weak_ordering::greater;
  // The whole parts are equal, so the fraction decides: 2 is less than 2.5, and -2 is greater than
  // -2.5.
  if (d > t) return std::weak_ordering::less;
  if (d < t) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// A strict weak order that refines compare_values: kinds that have no order
// with each other are kept apart by kind, numbers compare by exact value.
// std::sort needs such an order; compare_values alone is not transitive over
// mixed integer and float values.
std::weak_ordering sort_order(const JsonValue& a, const JsonValue& b) {
  auto ka = static_cast<int>(a.kind()), kb = static_cast<int>(b.kind());
  if (ka != kb) return ka <=> kb;
  switch (a.kind()) {
    case JsonValue::Kind::Bool: return a.as_bool() <=> b.as_bool();
    case JsonValue::Kind::String: return a.as_string().compare(b.as_string()) <=> 0;
    case JsonValue::Kind::Number: {
      if (a.is_integer() && b.is_integer()) return as_i128(a) <=> as_i128(b);
      if (a.is_float() && b.is_float()) {
        auto o = a.as_float() <=> b.as_float();
        return o == std::partial_ordering::less      ? std::weak_ordering::less
               : o == std::partial_ordering::greater ? std::weak_ordering::greater
                                                     : std::weak_ordering::equivalent;
      }
      if (a.is_integer()) return int_vs_double(as_i128(a), b.as_float());
      // The arguments are swapped, and comparing 0 with the result turns the order back round.
      return 0 <=> int_vs_double(as_i128(b), a.as_float());
    }
    default: return std::weak_ordering::equivalent;
  }
}

}  // namespace

std::partial_ordering compare_values(const JsonValue& a, const JsonValue& b) {
  if (a.is_string() && b.is_string()) {
    // std::string compares with char_traits<char>, which orders bytes as unsigned.
    int c = a.as_string().compare(b.as_string());
    return c <=> 0;
  }
  if (a.is_bool() && b.is_bool()) return a.as_bool() <=> b.as_bool();
  if (a.is_number() && b.is_number()) return compare_numbers(a, b);
  return std::partial_ordering::unordered;
}

void sort_values(std::vector<JsonValue>& values) {
  std::sort(values.begin(), values.end(),
            [](const JsonValue& a, const JsonValue& b) { return sort_order(a, b) < 0; });
}

std::optional<Histogram> build(std::vector<JsonValue> values) {
  const std::size_t n = values.size();
  if (n == 0) return std::nullopt;
  sort_values(values);
  Histogram h;
  // With 25 values there are 10 buckets and s is 2: the first nine hold 2 values each and the last
  // takes positions 18 to 24, the remaining 7. Fewer than 10 values get one bucket each.
  const std::size_t k = std::min<std::size_t>(n, 10);
  const std::size_t s = n / k;
  h.buckets.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t first = i * s;
    const std::size_t last = i + 1 == k ? n - 1 : (i + 1) * s - 1;
    HistogramBucket b{values[first], values[last], 1, last - first + 1};
    // Counts changes between neighbours, starting from 1 for the first value. A value that crosses
    // a bucket boundary counts as distinct in both buckets.
    for (std::size_t p = first + 1; p <= last; ++p)
      if (!(values[p] == values[p - 1])) ++b.distinct;
    h.buckets.push_back(std::move(b));
  }
  h.total = n;

  std::vector<std::pair<std::size_t, std::uint64_t>> runs;  // (first position, length)
  for (std::size_t p = 0; p < n; ++p) {
    if (p > 0 && values[p] == values[p - 1]) {
      ++runs.back().second;
    } else {
      runs.emplace_back(p, 1);
    }
  }
  // Stability keeps equally frequent values in ascending order, so which of them survive the cut
  // to eight does not depend on the sort.
  std::stable_sort(runs.begin(), runs.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (runs.size() > 8) runs.resize(8);
  h.most_common.reserve(runs.size());
  for (const auto& [pos, count] : runs) h.most_common.emplace_back(values[pos], count);
  h.min = values.front();
  h.max = values.back();
  return h;
}

// Both bounds are inclusive and a null pointer leaves that side open. Buckets inside the range
// count in full, those outside not at all, and those cut by a bound in part.
double range_fraction(const Histogram& h, const JsonValue* low, const JsonValue* high) {
  using PO = std::partial_ordering;
  double sum = 0.0;
  for (const HistogramBucket& b : h.buckets) {
    if (low) {
      PO c = compare_values(*low, b.upper);
      if (c == PO::greater || c == PO::unordered) continue;
    }
    if (high) {
      PO c = compare_values(*high, b.lower);
      if (c == PO::less || c == PO::unordered) continue;
    }
    double f;
    const bool low_covers = !low || compare_values(*low, b.lower) <= 0;
    const bool high_covers = !high || compare_values(*high, b.upper) >= 0;
    if (low_covers && high_covers) {
      f = 1.0;
    } else if (b.lower.is_number() && b.upper.is_number()) {
      const double lo = b.lower.to_double(), up = b.upper.to_double();
      const double w = up - lo;
      // Different large integers can round to the same double, such as 2^60 and 2^60 + 1. The
      // width is then 0 and must not be divided by.
      if (w <= 0) {
        f = 1.0;
      } else {
        // Assumes values spread evenly over the bucket: for 10 to 20 with a low bound of 15 the
        // part is (20 - 15) / 10 = 0.5. If low lies above high within one bucket, a exceeds e and
        // the part is 0.
        const double a = std::max(lo, low && low->is_number() ? low->to_double() : lo);
        const double e = std::min(up, high && high->is_number() ? high->to_double() : up);
        f = a > e ? 0.0 : (e - a) / w;
      }
    } else {
      // Strings and booleans have no width to measure, so a partly covered bucket counts as half.
      f = 0.5;
    }
    sum += static_cast<double>(b.count) * f;
  }
  return sum / static_cast<double>(h.total);
}

double equality_fraction(const Histogram& h, const JsonValue& v) {
  const double total = static_cast<double>(h.total);
  for (const auto& [value, count] : h.most_common)
    if (value == v) return static_cast<double>(count) / total;
  for (const HistogramBucket& b : h.buckets) {
    // Assumes the bucket's distinct values are equally frequent: 7 values, 3 of them distinct, in
    // a total of 25 give 7 / 3 / 25, about 0.093. A value within the bounds gets this share even
    // if it did not occur; one that lies between two buckets gets 0.
    if (compare_values(v, b.lower) >= 0 && compare_values(v, b.upper) <= 0)
      return static_cast<double>(b.count) / static_cast<double>(b.distinct) / total;
  }
  return 0.0;
}

}  // namespace kavrodb::columns::histogram
