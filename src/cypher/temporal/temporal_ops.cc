/*
 * Works out operators on temporal maps by switching on the "__type__" texts of the operands,
 * reading their components, computing in 128-bit integers (doubles only for scaling) and handing
 * the result to the map builders. Arithmetic has two ways to give no value: an empty optional
 * means the pair of operands is not handled at all, while an error inside the Result means it is
 * handled but the result is out of range. Comparison and equality read durations from their
 * components, and the other types from the sort keys passed in.
 */
#include "cypher/temporal/temporal_ops.h"

#include <cmath>

namespace kavrodb::temporal {

namespace {

std::optional<double> number(const JsonValue& v) {
  if (!v.is_number()) return std::nullopt;
  return v.to_double();
}

// Fractions are carried downward, from months to days to nanoseconds, with a month counted as
// 30.436875 days (365.2425 / 12). One month times 0.5 gives mf = 0.5, so M = 0; df is 15.2184375,
// so D = 15; the remaining 0.2184375 day becomes about 18873 seconds.
JsonValue scale(const DurationParts& p, double f) {
  double mf = static_cast<double>(p.months) * f;
  double M = std::trunc(mf);
  double df = static_cast<double>(p.days) * f + (mf - M) * 30.436875;
  double D = std::trunc(df);
  double N = std::trunc((static_cast<double>(p.seconds) * 1e9 + static_cast<double>(p.nanos)) * f +
                        (df - D) * 86400.0 * 1e9);
  std::int64_t n = saturating_i64(N);
  // Both divisions truncate, so a negative n gives a negative second and nanosecond part;
  // duration_value normalises them, turning -1 s and -500000000 ns into -2 s and 500000000 ns.
  return duration_value(
      DurationParts{saturating_i64(M), saturating_i64(D), n / kNanosPerSecond, n % kNanosPerSecond});
}

// Months and days are combined separately and must each fit 64 bits, while seconds and nanoseconds
// form one total so that a carry or borrow passes between them.
Result add_durations(const DurationParts& a, const DurationParts& b, char op) {
  const int sign = op == '+' ? 1 : -1;
  auto part = [&](std::int64_t x, std::int64_t y) -> std::optional<std::int64_t> {
    // Widening before the sign is applied matters: negating the smallest 64-bit value would
    // overflow in 64 bits.
    __int128 r = static_cast<__int128>(x) + sign * static_cast<__int128>(y);
    if (!fits_i64(r)) return std::nullopt;
    return static_cast<std::int64_t>(r);
  };
  auto months = part(a.months, b.months);
  if (!months) return std::unexpected(overflow_error(a.months, op, b.months));
  auto days = part(a.days, b.days);
  if (!days) return std::unexpected(overflow_error(a.days, op, b.days));
  __int128 total = static_cast<__int128>(a.seconds) * kNanosPerSecond + a.nanos +
                   sign * (static_cast<__int128>(b.seconds) * kNanosPerSecond + b.nanos);
  // Flooring keeps the nanosecond remainder in 0 to 999999999 for negative totals too: 0 s minus
  // 0.5 s is a total of -500000000, which splits into -1 s and 500000000 ns.
  __int128 secs = floor_div(total, kNanosPerSecond);
  if (!fits_i64(secs)) return std::unexpected(overflow_error(a.seconds, op, b.seconds));
  return duration_value(DurationParts{*months, *days, static_cast<std::int64_t>(secs),
                                      static_cast<std::int64_t>(total - secs * kNanosPerSecond)});
}

// The date of a date operand: its calendar date, or a wide date beyond the
// calendar's years (a result of arithmetic must still lie within them).
std::optional<Date> operand_date(const JsonMap& m) {
  if (auto d = date_fields(m)) return *d;
  return wide_date_fields(m);
}

std::optional<std::string> zone_entry(const JsonMap& m) {
  if (const std::string* tz = string_entry(m, "timezone")) return *tz;
  return std::nullopt;
}

// Gives none when the map's date components form no date, which the caller sees as an unsupported
// pair; a result outside the calendar is an error instead. The sign is 1 to add the duration and
// -1 to subtract it.
std::optional<Result> shift(const JsonMap& instant, std::string_view type, const DurationParts& p, int sign) {
  const __int128 months = sign * static_cast<__int128>(p.months);
  const __int128 days = sign * static_cast<__int128>(p.days);
  const __int128 span = sign * (static_cast<__int128>(p.seconds) * kNanosPerSecond + p.nanos);
  if (type == "Date") {
    auto d = operand_date(instant);
    if (!d) return std::nullopt;
    return shift_date(*d, p, sign);
  }
  if (type == "Time" || type == "LocalTime") {
    TimeOfDay t = time_fields(instant);
    const __int128 day = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
    // Time wraps around midnight in both directions: 23:00 plus two hours is 01:00, and 01:00
    // minus three hours is 22:00. The months and days of the duration have no effect here.
    __int128 total = floor_mod(static_cast<__int128>(t.seconds) * kNanosPerSecond + t.fraction + span, day);
    TimeOfDay out{static_cast<std::int64_t>(total / kNanosPerSecond),
                  static_cast<std::int64_t>(total % kNanosPerSecond)};
    auto zone = zone_entry(instant);
    return Result(time_value(out, zone ? std::optional<std::string_view>(*zone) : std::nullopt, type));
  }
  auto date = operand_date(instant);
  if (!date) return std::nullopt;
  // Months first, then days and time together: only the result must lie
  // within the calendar's years.
  auto by_months = move_months(*date, months);
  if (!by_months) return Result(std::unexpected(kRangeError));
  const __int128 day = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  // With the day clamped by the month step, 2024-01-31 plus one month and one day goes to
  // 2024-02-29 and then to 2024-03-01.
  auto moved = add_nanos(LocalDateTime{*by_months, time_fields(instant)}, days * day + span);
  if (!moved) return Result(std::unexpected(std::move(moved.error())));
  // The shift was made on the local clock, so the zone text is passed on to be resolved again at
  // the new local date-time; a named zone may have another offset there.
  auto zone = zone_entry(instant);
  return datetime_value(*moved, zone ? std::optional<std::string_view>(*zone) : std::nullopt, type);
}

// The signed year at the start of a date or date-time key, and where the rest begins.
std::pair<__int128, std::size_t> key_year(const std::string& key) {
  std::size_t i = 0;
  bool negative = false;
  if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
  __int128 year = 0;
  while (i < key.size() && key[i] >= '0' && key[i] <= '9') {
    // Accumulation stops once the year reaches 2^100, so it cannot overflow 128 bits; the
    // remaining digits are still skipped so that the returned position is right.
    if (year < (static_cast<__int128>(1) << 100)) year = year * 10 + (key[i] - '0');
    ++i;
  }
  return {negative ? -year : year, i};
}

template <class T>
int cmp(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Seconds count only as complete days and nanoseconds are ignored: 90000 seconds move the date by
// one day, 86399 by none.
Result shift_date(const Date& d, const DurationParts& p, int sign) {
  // Whole days of the seconds (division truncates, so the sign may come after it).
  const __int128 whole_days = sign * static_cast<__int128>(p.seconds / kSecondsPerDay);
  auto moved = add_months_days(d, sign * static_cast<__int128>(p.months),
                               sign * static_cast<__int128>(p.days) + whole_days);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return date_value(*moved);
}

std::optional<Result> temporal_arithmetic(const JsonValue& l, const JsonValue& r, char op) {
  std::string_view lt = type_of(l), rt = type_of(r);
  // Scaling comes before the check for empty types because a plain number has no type text and
  // would be turned away there. A number on the left is accepted for '*' only, since dividing a
  // number by a duration has no meaning here.
  if (op == '*' || op == '/') {
    if (lt == "Duration" && r.is_number()) {
      double f = *number(r);
      return Result(scale(duration_parts(l.as_map()), op == '*' ? f : 1.0 / f));
    }
    if (op == '*' && rt == "Duration" && l.is_number())
      return Result(scale(duration_parts(r.as_map()), *number(l)));
  }
  if (lt.empty() || rt.empty()) return std::nullopt;
  if (lt == "Duration" && rt == "Duration") {
    if (op != '+' && op != '-') return std::nullopt;
    return add_durations(duration_parts(l.as_map()), duration_parts(r.as_map()), op);
  }
  // Only the calendar dates are subtracted, so times and zones play no part: 2024-01-02T00:00
  // minus 2024-01-01T23:00 is one day.
  if (op == '-' && has_date(lt) && has_date(rt)) {
    auto a = operand_date(l.as_map());
    auto b = operand_date(r.as_map());
    if (a && b) {
      auto days = saturate_i64(days_from_civil(*a) - days_from_civil(*b));
      return Result(duration_value(DurationParts{0, days, 0, 0}));
    }
  }
  if (op == '+' && is_instant_type(lt) && rt == "Duration")
    return shift(l.as_map(), lt, duration_parts(r.as_map()), 1);
  if (op == '+' && lt == "Duration" && is_instant_type(rt))
    return shift(r.as_map(), rt, duration_parts(l.as_map()), 1);
  // Subtraction is accepted only with the instant on the left; a duration minus an instant falls
  // through to none, as does '%' for any pair.
  if (op == '-' && is_instant_type(lt) && rt == "Duration")
    return shift(l.as_map(), lt, duration_parts(r.as_map()), -1);
  return std::nullopt;
}

int compare_temporal(std::string_view type, const JsonMap& a, const JsonMap& b, const std::string& ka,
                     const std::string& kb) {
  if (type == "Duration") {
    DurationParts x = duration_parts(a), y = duration_parts(b);
    // The first part that differs decides, with no conversion between units: one month sorts after
    // 31 days, and one day after 25 hours held as seconds.
    if (int c = cmp(x.months, y.months)) return c;
    if (int c = cmp(x.days, y.days)) return c;
    return cmp(static_cast<__int128>(x.seconds) * kNanosPerSecond + x.nanos,
               static_cast<__int128>(y.seconds) * kNanosPerSecond + y.nanos);
  }
  if (type == "Date" || type == "DateTime" || type == "LocalDateTime") {
    // The year has to be compared as a number because text order fails for signed years: "-0002"
    // is the earlier year but sorts after "-0001" bytewise.
    auto [ya, ia] = key_year(ka);
    auto [yb, ib] = key_year(kb);
    if (int c = cmp(ya, yb)) return c;
    int c = std::string_view(ka).substr(ia).compare(std::string_view(kb).substr(ib));
    // compare() may return any negative or positive number, so it is reduced to -1, 0 or 1.
    return cmp(c, 0);
  }
  return cmp(ka.compare(kb), 0);
}

bool temporal_equal(std::string_view type, const JsonMap& a, const JsonMap& b, const std::string& ka,
                    const std::string& kb) {
  if (type == "Duration") {
    DurationParts x = duration_parts(a), y = duration_parts(b);
    // Parts are compared without conversion, so one day and 86400 seconds are not equal.
    return x.months == y.months && x.days == y.days && x.seconds == y.seconds && x.nanos == y.nanos;
  }
  return ka == kb;
}

}  // namespace kavrodb::temporal
