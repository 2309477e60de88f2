// Temporal values as JSON maps. A value of the six temporal types is a map of
// its components (integers; "timezone" and "offset" texts) plus three
// reserved entries: "__type__" (Date, Time, LocalTime, DateTime,
// LocalDateTime, Duration), "__str__" (its ISO 8601 text) and "__sort_key__"
// (an ordering key; see compare_temporal for the order it gives).
//
// Builders make complete maps from calendar values; readers take components
// back out of any map, leniently: a missing component, or one that is not an
// integer in the signed 64-bit range, reads as 0, and a component outside its
// range is invalid (never wrapped).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/temporal/calendar.h"
#include "value/json_value.h"

namespace kavrodb::temporal {

using value::JsonMap;
using value::JsonValue;

using Result = std::expected<JsonValue, std::string>;

// Four signed parts; months and days never mix with each other or the seconds.
struct DurationParts {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
};

// ---- Builders ----

// Adds the three reserved entries (replacing any) to `components`.
JsonValue temporal_map(std::string_view type, JsonMap components, std::string text, std::string sort_key);
// The "Date" map of a calendar date (which must exist).
JsonValue date_value(const Date& d);
// A "Time" (zone text defaults to "Z", normalised when it is an offset) or
// "LocalTime" (no zone) map.
JsonValue time_value(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type);
// A "DateTime" (zone text defaults to "Z" and is resolved at the local
// date-time) or "LocalDateTime" map. Fails with kRangeError when the instant
// or the local date-time leaves the calendar's years.
Result datetime_value(const LocalDateTime& ldt, std::optional<std::string_view> zone, std::string_view type);
// The "Duration" map of four parts; seconds and nanoseconds are normalised
// (0 <= nanoseconds < 10^9) in 128 bits; derived totals saturate.
JsonValue duration_value(const DurationParts& p);

// The "__str__" texts of the maps the builders above would make, without the
// maps: the time text of time_value; the text of datetime_value or its error;
// the text of duration_value. (date_text gives a date's.)
std::string time_value_text(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type);
std::expected<std::string, std::string> datetime_value_text(const LocalDateTime& ldt,
                                                            std::optional<std::string_view> zone,
                                                            std::string_view type);
std::string duration_value_text(const DurationParts& p);

// ---- Readers ----

// An integer entry in the signed 64-bit range.
std::optional<std::int64_t> integer_entry(const JsonMap& m, std::string_view key);
const std::string* string_entry(const JsonMap& m, std::string_view key);
// "__type__" text, or empty.
std::string_view type_of(const JsonValue& v);

DurationParts duration_parts(const JsonMap& m);
// "year", "month" and "day" (0 counts as 1 for month and day); else the error
// "invalid date fields: y-m-d" with the numbers as read.
std::expected<Date, std::string> date_fields(const JsonMap& m);
// "hour", "minute", "second" and the fraction; an invalid time reads as midnight.
TimeOfDay time_fields(const JsonMap& m);
// "year", "month" and "day" as a wide date: month and day valid for the year,
// which may lie beyond the calendar's (the maps date() and localdatetime()
// build of such years); none otherwise.
std::optional<Date> wide_date_fields(const JsonMap& m);
bool is_instant_type(std::string_view type);
bool has_date(std::string_view type);

// ---- Calendar steps ----

// The date (of any year) moved by months, its day clamped to the target
// month; the result may lie beyond the calendar's years. None when its year
// leaves 64 bits.
std::optional<Date> move_months(const Date& d, __int128 months);
// The date (of any year) moved by months (day clamped to the target month),
// then by days. Fails with kRangeError when the result lies outside the
// calendar's years.
std::expected<Date, std::string> add_months_days(const Date& d, __int128 months, __int128 days);
// A local date-time (of any year) moved by signed nanoseconds; kRangeError
// when the result lies outside the calendar's years.
// A leap-second fraction is folded into the next second first.
std::expected<LocalDateTime, std::string> add_nanos(const LocalDateTime& ldt, __int128 nanos);
// A double as a signed 64-bit integer: truncated toward zero, the bounds
// beyond the range, 0 for NaN.
std::int64_t saturating_i64(double d);
// "ArithmeticError: integer overflow in <left> <op> <right>".
std::string overflow_error(std::int64_t left, char op, std::int64_t right);

// ---- Texts ----

// Four digits for 0..9999, else the sign and at least four digits.
std::string year_text(std::int64_t year);
std::string date_text(std::int64_t year, int month, int day);
std::string duration_text(const DurationParts& p);

// Valid time of day (leap second allowed in second 59).
bool time_valid(std::int64_t hour, std::int64_t minute, std::int64_t second, __int128 fraction);

}  // namespace kavrodb::temporal
