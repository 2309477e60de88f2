// Temporal texts: dates, times with optional zones, date-times, and dates of
// years beyond the calendar's range. Pure functions; no text, however
// malformed, ends in anything but a value or the documented error.
//
// Fixed shapes are matched by `match_pattern`, a matcher for the strftime
// codes %Y %G (one to four digits, or a sign and any number of digits), %m
// %d %V %H %M %S (one or two digits), %j (one to three), %u (one), and %.f
// (an optional "." and digits, those past the ninth ignored); %S accepts 60,
// a leap second. White space may stand before each number; every other
// pattern byte must appear literally; the whole text must be consumed.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/temporal/calendar.h"

namespace kavrodb::temporal {

// The fields a pattern read; the ones its codes did not name stay unset.
struct PatternFields {
  std::optional<std::int64_t> year, month, day, ordinal, week_year, week, weekday;
  std::optional<std::int64_t> hour, minute, second;
  std::int64_t fraction = 0;
};
std::optional<PatternFields> match_pattern(std::string_view pattern, std::string_view text);

// Leading and trailing Unicode White_Space removed.
std::string_view strip_white_space(std::string_view text);

// A date, or "cannot parse date: '<trimmed text>'".
std::expected<Date, std::string> parse_date(std::string_view text);
// A time of day; none when the text is no time.
std::optional<TimeOfDay> parse_time(std::string_view text);

struct TimeAndZone {
  std::string_view time;
  std::optional<std::string> zone;
};
// Splits "10:30+01:00[Europe/Paris]" into the time part and a normalised zone
// text ("Z", "+05:30", "+01:00[Europe/Paris]", a bare name). Never fails.
TimeAndZone split_time_zone(std::string_view text);
// The time of day of a text with an optional zone (dropped), or
// "cannot parse time: '<text>'".
std::expected<TimeOfDay, std::string> parse_time_text(std::string_view text);

struct ParsedDateTime {
  LocalDateTime local;
  std::optional<std::string> zone;
};
// "<date>[T[<time>[<zone>]]]", or "cannot parse datetime: '<text>'".
std::expected<ParsedDateTime, std::string> parse_datetime(std::string_view text);

// A date of any 64-bit year in the shape year-month-day, with an optional
// "T" and time (no zone); none on any failure, and when the year's day
// count does not fit 64 bits.
struct WideDateTime {
  std::int64_t year;
  int month;
  int day;
  TimeOfDay time;
};
std::optional<WideDateTime> parse_wide_date(std::string_view text);

}  // namespace kavrodb::temporal
