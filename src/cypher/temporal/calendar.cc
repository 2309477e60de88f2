/*
 * Converts between calendar dates and day counts from 1970-01-01, and builds dates from week and
 * ordinal numbers. Both directions use a year that starts in March, so the leap day falls at its
 * end, and eras of 400 years or 146097 days. date_from_iso_week and date_from_ordinal work out a
 * day count first and hand it to date_from_days, which applies the calendar's range.
 */
#include "cypher/temporal/calendar.h"

#include <algorithm>

namespace kavrodb::temporal {

int month_length(std::int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  return kDays[month - 1];
}

bool wide_date_valid(std::int64_t year, std::int64_t month, std::int64_t day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= month_length(year, static_cast<int>(month));
}

bool date_exists(const Date& d) {
  return d.year >= kMinYear && d.year <= kMaxYear && wide_date_valid(d.year, d.month, d.day);
}

__int128 days_from_civil_wide(std::int64_t year, int month, int day) {
  // January and February belong to the previous March-based year. For 1970-01-01 this gives y
  // 1969, era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
  __int128 y = static_cast<__int128>(year) - (month <= 2 ? 1 : 0);
  __int128 era = floor_div(y, 400);
  __int128 yoe = y - era * 400;
  int mp = (month + 9) % 12;
  __int128 doy = (153 * mp + 2) / 5 + day - 1;
  __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

// The date of a day count in `Int` arithmetic (64 bits for the calendar's
// years, 128 for wider ones).
template <class Int>
Date civil_from(Int days) {
  Int z = days + 719468;
  // Division truncates toward zero, so a negative z is lowered by 146096 first to get the floor
  // and keep doe in 0..146096.
  Int era = (z >= 0 ? z : z - 146096) / 146097;
  Int doe = z - era * 146097;
  Int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  Int y = yoe + era * 400;
  Int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  Int mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{static_cast<std::int64_t>(y + (m <= 2 ? 1 : 0)), m, d};
}

}  // namespace

std::optional<Date> date_from_days(__int128 days) {
  if (days < kMinDay || days > kMaxDay) return std::nullopt;
  return civil_from(static_cast<std::int64_t>(days));
}

Date wide_date_from_days(std::int64_t days) {
  if (days >= kMinDay && days <= kMaxDay) return civil_from(days);
  return civil_from(static_cast<__int128>(days));
}

std::optional<Date> date_from_iso_week(std::int64_t year, std::int64_t week, std::int64_t weekday) {
  // One extra year is let through on both sides because an ISO week can reach into the
  // neighbouring calendar year; date_from_days rejects days that still fall outside.
  if (year < kMinYear - 1 || year > kMaxYear + 1) return std::nullopt;
  const std::int64_t jan1 = days_from_civil_narrow(year, 1, 1);
  const int jan1_weekday = iso_weekday(jan1);
  if (weekday < 1 || weekday > 7 || week < 1 || week > iso_weeks_in_year(year, jan1_weekday)) {
    return std::nullopt;
  }
  // Week 1 holds January 4; its Monday is January 1 moved back to a Monday, or on.
  const std::int64_t week_one_monday = jan1 - (jan1_weekday - 1) + (jan1_weekday > 4 ? 7 : 0);
  return date_from_days(week_one_monday + (week - 1) * 7 + (weekday - 1));
}

std::optional<Date> date_from_ordinal(std::int64_t year, std::int64_t ordinal) {
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  if (ordinal < 1 || ordinal > (is_leap_year(year) ? 366 : 365)) return std::nullopt;
  return date_from_days(days_from_civil(year, 1, 1) + ordinal - 1);
}

std::string int128_text(__int128 v) {
  if (v >= INT64_MIN && v <= INT64_MAX) return std::to_string(static_cast<std::int64_t>(v));
  bool neg = v < 0;
  // Negating as unsigned also works for the lowest 128-bit value, which has no positive signed
  // counterpart. Zero has returned above, so the loop writes at least one digit.
  unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  char buf[48];
  int i = sizeof buf;
  while (u != 0) {
    buf[--i] = static_cast<char>('0' + static_cast<int>(u % 10));
    u /= 10;
  }
  if (neg) buf[--i] = '-';
  return std::string(buf + i, sizeof buf - i);
}

std::int64_t saturate_i64(__int128 v) {
  if (v > INT64_MAX) return INT64_MAX;
  if (v < INT64_MIN) return INT64_MIN;
  return static_cast<std::int64_t>(v);
}

}  // namespace kavrodb::temporal
