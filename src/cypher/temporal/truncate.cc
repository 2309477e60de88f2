/*
 * Cuts a temporal value to a unit and then applies the overrides, treating the date half and the
 * time half separately. The part of the function name before the dot picks the result type, so a
 * value of one type can come out as another. Cutting has to come before overriding, because an
 * override may set a component smaller than the unit. The finished halves go to the map builders,
 * which also resolve the zone.
 */
#include "cypher/temporal/truncate.h"

#include <vector>

#include "cypher/temporal/constructors.h"
#include "value/ascii.h"

namespace kavrodb::temporal {

namespace {

bool is_time_unit(std::string_view u) {
  return u == "hour" || u == "minute" || u == "second" || u == "millisecond" || u == "microsecond" ||
         u == "nanosecond";
}

// None when 1 January of that year is not a date of the calendar; truncate_date then keeps the
// date it was given.
std::optional<Date> first_of_year(std::int64_t year) {
  Date d{year, 1, 1};
  if (!date_exists(d)) return std::nullopt;
  return d;
}

// The date cut to a unit; the date itself when the cut does not exist.
Date truncate_date(const Date& d, std::string_view unit) {
  std::optional<Date> out;
  if (unit == "millennium") {
    // Integer division drops the lower digits: 1984 becomes 1000 here, 1900 for a century and 1980
    // for a decade.
    out = first_of_year(d.year / 1000 * 1000);
  } else if (unit == "century") {
    out = first_of_year(d.year / 100 * 100);
  } else if (unit == "decade") {
    out = first_of_year(d.year / 10 * 10);
  } else if (unit == "year") {
    out = first_of_year(d.year);
  } else if (unit == "weekyear") {
    // The ISO week year can differ from the calendar year: 2021-01-01 belongs to week year 2020,
    // so it is cut to Monday 2019-12-30.
    out = date_from_iso_week(iso_week(d).year, 1, 1);
  } else if (unit == "quarter") {
    // Months map to 1, 4, 7 or 10: for August, (8 - 1) / 3 * 3 + 1 is 7.
    out = Date{d.year, (d.month - 1) / 3 * 3 + 1, 1};
  } else if (unit == "month") {
    out = Date{d.year, d.month, 1};
  } else if (unit == "week") {
    __int128 days = days_from_civil(d);
    // Weekdays count from Monday as 1, so a Thursday (4) goes back three days.
    out = date_from_days(days - (iso_weekday(days) - 1));
  }
  // A day unit, a time unit or an unknown text sets nothing above, so the date comes back
  // unchanged.
  return out.value_or(d);
}

std::optional<std::int64_t> day_of_week_override(const JsonMap& m) { return integer_entry(m, "dayOfWeek"); }

// The time of a value for the result: cut, then set from the overrides.
TimeOfDay result_time(const JsonMap& value, std::string_view unit, const JsonMap* overrides) {
  TimeOfDay t = truncate_time_of_day(time_fields(value), unit);
  // With the unit "hour" and a minute override of 15, 12:31 is cut to 12:00 and then set to 12:15;
  // the other order would lose the override.
  if (overrides) t = time_with_overrides(t, *overrides);
  return t;
}

// An override's zone wins over the value's own; a value without a zone, such as a local one,
// becomes "Z".
std::string zone_text_or_utc(const JsonMap& value, const JsonMap* overrides) {
  if (overrides) {
    if (const std::string* tz = string_entry(*overrides, "timezone")) return *tz;
  }
  if (const std::string* tz = string_entry(value, "timezone")) return *tz;
  return "Z";
}

}  // namespace

TimeOfDay truncate_time_of_day(const TimeOfDay& t, std::string_view unit) {
  if (unit == "hour") return TimeOfDay{t.seconds / 3600 * 3600, 0};
  if (unit == "minute") return TimeOfDay{t.seconds / 60 * 60, 0};
  if (unit == "second") return TimeOfDay{t.seconds, 0};
  if (unit == "nanosecond") return t;
  if (unit == "millisecond" || unit == "microsecond") {
    // A fraction of 123456789 becomes 123000000 for milliseconds and 123456000 for microseconds.
    std::int64_t step = unit == "millisecond" ? 1'000'000 : 1'000;
    TimeOfDay cut{t.seconds, t.fraction / step * step};
    // A fraction of 10^9 or more stands for a leap second, which is valid only in second 59 and
    // below 2 * 10^9. When the cut time breaks that rule, the input is returned uncut.
    if (cut.fraction >= kNanosPerSecond && !(t.seconds % 60 == 59 && cut.fraction < 2 * kNanosPerSecond))
      return t;
    return cut;
  }
  return TimeOfDay{};
}

Result truncate_function(std::string_view name, const JsonValue& unit_value, const JsonValue& value,
                         const JsonValue* overrides_value) {
  if (!unit_value.is_string()) return std::unexpected(std::string(name) + "() unit must be a string");
  const std::string unit = kavrodb::value::ascii_lower(unit_value.as_string());
  std::string_view type = type_of(value);
  const bool time_type = type == "Time" || type == "LocalTime";
  // A value without a date or time of day, a Duration included, is returned as it is; this also
  // ensures that as_map below is called on a temporal map.
  if (!has_date(type) && !time_type) return value;
  const JsonMap& map = value.as_map();
  const JsonMap* overrides =
      overrides_value && overrides_value->is_map() ? &overrides_value->as_map() : nullptr;
  std::string_view fn = name.substr(0, name.find('.'));
  if (time_type) {
    // A time has no date to offer, so any function other than time or localtime keeps the value's
    // own type.
    std::string_view result = fn == "time" ? "Time" : (fn == "localtime" ? "LocalTime" : type);
    TimeOfDay t = result_time(map, unit, overrides);
    if (result == "Time") return time_value(t, zone_text_or_utc(map, overrides), "Time");
    return time_value(t, std::nullopt, "LocalTime");
  }
  auto date = date_fields(map);
  if (!date) return std::unexpected(std::move(date.error()));
  Date d = truncate_date(*date, unit);
  if (unit == "week" && overrides) {
    auto dow = day_of_week_override(*overrides);
    // The date is already the Monday of its week, so dayOfWeek 3 adds two days to reach Wednesday;
    // 1 needs no move, and values outside 1 to 7 are ignored.
    if (dow && *dow >= 2 && *dow <= 7) d = date_from_days(days_from_civil(d) + (*dow - 1)).value_or(d);
  }
  // For time units the date half is left alone, and the overrides reach only the time.
  if (!is_time_unit(unit) && overrides) {
    std::expected<Date, std::string> set = d;
    if (unit == "week") {
      std::vector<JsonMap::Entry> rest;
      for (const auto& [key, v] : *overrides) {
        // dayOfWeek has been applied above, so it is left out here. Copying in iteration order
        // keeps the remaining entries in the order from_sorted relies on.
        if (key != "dayOfWeek") rest.emplace_back(key, v);
      }
      if (!rest.empty()) set = date_with_overrides(d, JsonMap::from_sorted(std::move(rest)));
    } else {
      set = date_with_overrides(d, *overrides);
    }
    if (!set) return std::unexpected(std::move(set.error()));
    d = *set;
  }
  static constexpr std::pair<std::string_view, std::string_view> kResults[] = {
      {"date", "Date"}, {"time", "Time"}, {"localtime", "LocalTime"}, {"datetime", "DateTime"},
      {"localdatetime", "LocalDateTime"}};
  // The value's own type stands when the prefix matches no entry of the table.
  std::string_view result = type;
  for (const auto& [f, r] : kResults) {
    if (fn == f) result = r;
  }
  if (result == "Date") return date_value(d);
  // For a date unit this starts from midnight, so only the overrides can give a time other than
  // 00:00.
  TimeOfDay t = result_time(map, unit, overrides);
  if (result == "Time") return time_value(t, zone_text_or_utc(map, overrides), "Time");
  if (result == "LocalTime") return time_value(t, std::nullopt, "LocalTime");
  if (result == "DateTime")
    return datetime_value(LocalDateTime{d, t}, zone_text_or_utc(map, overrides), "DateTime");
  return datetime_value(LocalDateTime{d, t}, std::nullopt, "LocalDateTime");
}

}  // namespace kavrodb::temporal
