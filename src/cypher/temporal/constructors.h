// The constructors date(), time(), localtime(), datetime() and
// localdatetime() of one evaluated argument (a text, a map of components or
// another temporal value), and the readings of dates, times and zones from
// maps that they and truncation share. Null gives null; every failure is an
// error text for the expression.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "cypher/temporal/temporal_maps.h"

namespace kavrodb::temporal {

Result date_function(const JsonValue& arg);
Result time_function(const JsonValue& arg);
Result localtime_function(const JsonValue& arg);
Result datetime_function(const JsonValue& arg);
Result localdatetime_function(const JsonValue& arg);
// The text (a string value) that toString() gives of the value the
// constructor `name` ("date", "time", "localtime", "datetime" or
// "localdatetime") builds of a text, or that constructor's error; the map
// itself is never built.
Result constructor_text(std::string_view name, const std::string& text);

// A date from calendar, ordinal, ISO week, quarter or year components.
std::expected<Date, std::string> date_from_map(const JsonMap& m);
// The base date with the map's week, quarter, ordinal or calendar components set.
std::expected<Date, std::string> date_with_overrides(const Date& base, const JsonMap& m);

// "timezone" when it is a text, else "offset" when it is a text.
std::optional<std::string> zone_from_map(const JsonMap& m);
// A time from "hour" ... "nanosecond", or the time-component error.
std::expected<TimeOfDay, std::string> time_from_map(const JsonMap& m);
// The base time with the map's components set; the base when the result
// would be no valid time. Never fails.
TimeOfDay time_with_overrides(const TimeOfDay& base, const JsonMap& m);
// "InvalidArgumentValue: <key> component out of range: <v>" when the integer
// entry under key lies outside 0 .. limit-1.
std::optional<std::string> check_component(const JsonMap& m, std::string_view key, std::int64_t limit);

struct TimeArgument {
  TimeOfDay time;
  std::optional<std::string> zone;
};
std::expected<TimeArgument, std::string> time_argument(const JsonMap& m);

struct DateTimeArgument {
  LocalDateTime local;
  std::optional<std::string> zone;
};
std::expected<DateTimeArgument, std::string> datetime_from_map(const JsonMap& m);

}  // namespace kavrodb::temporal
