// The proleptic Gregorian calendar with astronomical year numbering: day
// counts, ISO 8601 weeks and the range of years a calendar date may have.
// Pure functions; day counts are 128-bit so that no year, however wide,
// overflows while it is being checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavrodb::temporal {

// The years a calendar date may have.
inline constexpr std::int64_t kMinYear = -262143;
inline constexpr std::int64_t kMaxYear = 262142;
// The error of any computation whose date leaves those years.
inline constexpr const char* kRangeError =
    "date out of range: the result lies outside the years -262143 to 262142";

inline constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::int64_t kSecondsPerDay = 86'400;

// A calendar date. Only `date_exists` dates are calendar dates; the struct
// also carries wide years for the parsers.
struct Date {
  std::int64_t year = 0;
  int month = 1;
  int day = 1;
  friend bool operator==(const Date&, const Date&) = default;
};

// Seconds since midnight (0..86399) and a nanosecond fraction (0..999,999,999;
// up to 1,999,999,999 in second 59 of a minute for a leap second).
struct TimeOfDay {
  std::int64_t seconds = 0;
  std::int64_t fraction = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

struct LocalDateTime {
  Date date;
  TimeOfDay time;
};

constexpr bool is_leap_year(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int month_length(std::int64_t year, int month);
// Whether the date exists: year in range, month 1..12, day within the month.
bool date_exists(const Date& d);
// Month and day valid on the full 64-bit year (no range check).
bool wide_date_valid(std::int64_t year, std::int64_t month, std::int64_t day);

// Days from 1970-01-01 to the date for years of fewer than 41 bits (so that
// nothing overflows); the fields must be valid.
constexpr std::int64_t days_from_civil_narrow(std::int64_t year, int month, int day) {
  std::int64_t y = year - (month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  return era * 146097 + doe - 719468;
}
// Days from 1970-01-01 to the date (any year; the fields must be valid).
__int128 days_from_civil_wide(std::int64_t year, int month, int day);
inline __int128 days_from_civil(std::int64_t year, int month, int day) {
  if (year > -(INT64_C(1) << 40) && year < (INT64_C(1) << 40))
    return days_from_civil_narrow(year, month, day);
  return days_from_civil_wide(year, month, day);
}
inline __int128 days_from_civil(const Date& d) { return days_from_civil(d.year, d.month, d.day); }
// The day counts of the first and the last day of the calendar's years.
inline constexpr std::int64_t kMinDay = days_from_civil_narrow(kMinYear, 1, 1);
inline constexpr std::int64_t kMaxDay = days_from_civil_narrow(kMaxYear, 12, 31);
// The date of a day count, none when it lies outside the calendar's years.
std::optional<Date> date_from_days(__int128 days);
// The date of any 64-bit day count, also beyond the calendar's years (a wide
// date: only its fields, `date_exists` may be false).
Date wide_date_from_days(std::int64_t days);

// ISO weekday of a day count (64 or 128 bits, any value): Monday 1 ..
// Sunday 7.
template <class Days>
constexpr int iso_weekday(Days days) {
  // 1970-01-01 (day 0) was a Thursday; the remainder lies in -6 .. 6.
  return static_cast<int>((days % 7 + 10) % 7) + 1;
}
// Day of the year, 1 for January 1 (the fields must be valid).
inline int day_of_year(const Date& d) {
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return kBefore[d.month - 1] + (d.month > 2 && is_leap_year(d.year) ? 1 : 0) + d.day;
}
// Weeks of an ISO week-year (52 or 53) whose January 1 falls on `jan1_weekday`:
// 53 when it is a Thursday, or a Wednesday in a leap year.
constexpr int iso_weeks_in_year(std::int64_t year, int jan1_weekday) {
  return jan1_weekday == 4 || (jan1_weekday == 3 && is_leap_year(year)) ? 53 : 52;
}

// A week of an ISO week-year (1..53).
struct IsoWeek {
  std::int64_t year;
  int week;
};
// The ISO week of a day of `year` (of the calendar's years) given its
// day_of_year and iso_weekday.
constexpr IsoWeek iso_week(std::int64_t year, int day_of_year, int weekday) {
  // Weekdays of January 1 and of the day are (day_of_year - 1) days apart;
  // 371 = 53 * 7 keeps the remainder's operand positive.
  const int jan1 = (weekday - day_of_year + 371) % 7 + 1;
  const int week = (day_of_year - weekday + 10) / 7;
  if (week < 1) {
    // A year of 365 days begins one weekday before the next year, one of 366 two.
    const int previous_jan1 = (jan1 + (is_leap_year(year - 1) ? 4 : 5)) % 7 + 1;
    return IsoWeek{year - 1, iso_weeks_in_year(year - 1, previous_jan1)};
  }
  if (week > iso_weeks_in_year(year, jan1)) return IsoWeek{year + 1, 1};
  return IsoWeek{year, week};
}
// The ISO week of a calendar date.
inline IsoWeek iso_week(const Date& d) {
  return iso_week(d.year, day_of_year(d), iso_weekday(static_cast<std::int64_t>(days_from_civil(d))));
}
// The date of a weekday (1..7) in an ISO week; none when the week does not
// exist in that week-year, the weekday is outside 1..7 or the date is out of range.
std::optional<Date> date_from_iso_week(std::int64_t year, std::int64_t week, std::int64_t weekday);
// The date of a day of the year (1..365/366); none when it does not exist.
std::optional<Date> date_from_ordinal(std::int64_t year, std::int64_t ordinal);

// Floor division and Euclidean remainder (0 <= r < |b| for b > 0).
inline __int128 floor_div(__int128 a, __int128 b) {
  if (a >= INT64_MIN && a <= INT64_MAX && b >= INT64_MIN && b <= INT64_MAX && b != -1) {
    // 64-bit division where it suffices: 128-bit division is a library call.
    std::int64_t x = static_cast<std::int64_t>(a), y = static_cast<std::int64_t>(b);
    std::int64_t q = x / y;
    if ((x % y != 0) && ((x < 0) != (y < 0))) --q;
    return q;
  }
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline __int128 floor_mod(__int128 a, __int128 b) { return a - floor_div(a, b) * b; }

// Decimal text of a 128-bit integer.
std::string int128_text(__int128 v);
// Clamps to the signed 64-bit range.
std::int64_t saturate_i64(__int128 v);
inline bool fits_i64(__int128 v) { return v >= INT64_MIN && v <= INT64_MAX; }

}  // namespace kavrodb::temporal
