/*
 * Builds temporal values from a text or a map, one function per type. A text goes through a parser
 * and then a form: AsMap yields the full map, AsText, reached through constructor_text, the text
 * alone. A map is read as one of three things: a temporal value already tagged with its type, a
 * base value with entries that override its fields, or plain components. date_function,
 * time_argument and datetime_from_map sort these out into plain parts, which are then rendered.
 * Failures travel back as error strings, and a null argument gives null.
 */
#include "cypher/temporal/constructors.h"

#include <cstdio>
#include <vector>

#include "cypher/temporal/parse.h"
#include "cypher/temporal/zones.h"
#include "value/json_write.h"
#include "value/tagged_map.h"

namespace kavrodb::temporal {

namespace {

std::unexpected<std::string> wrong_argument(const char* name, const JsonValue& arg) {
  return std::unexpected(std::string(name) + "() argument must be a string or map, got " +
                         value::to_json(arg, value::JsonFloats::Cypher));
}

bool is_temporal_map(const JsonMap& m) {
  return string_entry(m, value::kTypeKey) != nullptr;
}

// "%02lld": at least two digits, a sign when negative.
std::string two_digits(std::int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

std::string n(std::int64_t v) { return std::to_string(v); }

// The text (and sort key) of a wide date-time: the date, and with the time
// "T" hh:mm:ss and, when the fraction is not 0, "." and nine digits.
std::string wide_text(const WideDateTime& w, bool with_time) {
  std::string text = date_text(w.year, w.month, w.day);
  if (!with_time) return text;
  auto two = [&text](std::int64_t v) {
    text += static_cast<char>('0' + v / 10);
    text += static_cast<char>('0' + v % 10);
  };
  text += 'T';
  two(w.time.seconds / 3600);
  text += ':';
  two((w.time.seconds / 60) % 60);
  text += ':';
  two(w.time.seconds % 60);
  if (w.time.fraction != 0) {
    // The fraction is padded to nine digits: 5,000,000 becomes .005000000. The size test keeps the
    // unsigned subtraction from wrapping when there are ten digits.
    std::string digits = std::to_string(w.time.fraction);
    text += '.' + std::string(digits.size() < 9 ? 9 - digits.size() : 0, '0') + digits;
  }
  return text;
}

// The wide Date map of a year beyond the calendar (its day count fits 64 bits).
JsonValue wide_date_map(const WideDateTime& w, bool with_time) {
  const __int128 e = days_from_civil(w.year, w.month, w.day);
  std::vector<JsonMap::Entry> entries;
  auto put = [&](const char* key, __int128 v) {
    entries.emplace_back(key, JsonValue::from_i64(static_cast<std::int64_t>(v)));
  };
  std::string text = wide_text(w, with_time);
  put("year", w.year);
  put("month", w.month);
  put("day", w.day);
  put("epochDays", e);
  if (with_time) {
    put("hour", w.time.seconds / 3600);
    put("minute", (w.time.seconds / 60) % 60);
    put("second", w.time.seconds % 60);
    put("nanosecond", w.time.fraction);
    std::string key = text;
    return temporal_map("LocalDateTime", JsonMap::from_entries(std::move(entries)), std::move(text),
                        std::move(key));
  }
  int quarter = (w.month - 1) / 3 + 1;
  int weekday = iso_weekday(e);
  __int128 o = e - days_from_civil(w.year, 1, 1) + 1;
  put("quarter", quarter);
  put("dayOfWeek", weekday);
  put("weekDay", weekday);
  put("dayOfYear", o);
  put("ordinalDay", o);
  // 3 * quarter - 2 is the quarter's first month, so May 10 (quarter 2) counts from April 1 and
  // gives 40.
  put("dayOfQuarter", e - days_from_civil(w.year, 3 * quarter - 2, 1) + 1);
  // Weeks here are blocks of seven days from January 1, so day 7 is in week 1 and day 8 in week 2,
  // and weekYear is the year itself.
  put("week", (o + 6) / 7);
  put("weekYear", w.year);
  std::string key = text;
  return temporal_map("Date", JsonMap::from_entries(std::move(entries)), std::move(text), std::move(key));
}

// The two forms a constructor's value of a text takes: the whole map, or
// only its text (what toString() gives of the map), made from the same
// parsed parts without the map.
struct AsMap {
  static Result date(const Date& d) { return date_value(d); }
  static Result wide(const WideDateTime& w, bool with_time) { return wide_date_map(w, with_time); }
  static Result time(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type) {
    return time_value(t, zone, type);
  }
  static Result datetime(const LocalDateTime& l, std::optional<std::string_view> zone,
                         std::string_view type) {
    return datetime_value(l, zone, type);
  }
};

// Must offer the same static functions as AsMap, since the templates below call them through Form.
// Here datetime is the one that passes on an error from producing the text.
struct AsText {
  static Result date(const Date& d) { return JsonValue::string(date_text(d.year, d.month, d.day)); }
  static Result wide(const WideDateTime& w, bool with_time) {
    return JsonValue::string(wide_text(w, with_time));
  }
  static Result time(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type) {
    return JsonValue::string(time_value_text(t, zone, type));
  }
  static Result datetime(const LocalDateTime& l, std::optional<std::string_view> zone,
                         std::string_view type) {
    auto text = datetime_value_text(l, zone, type);
    if (!text) return std::unexpected(std::move(text.error()));
    return JsonValue::string(std::move(*text));
  }
};

// The constructors of a text.
template <class Form>
Result date_of_text(const std::string& s) {
  auto d = parse_date(s);
  if (d) return Form::date(*d);
  // The wide form is tried only after the ordinary parser fails, and if it fails too the first
  // parser's error is the one reported.
  if (auto w = parse_wide_date(s)) return Form::wide(*w, false);
  return std::unexpected(std::move(d.error()));
}

// The zone is split off first, so parse_time_text sees only the time part; localtime_of_text hands
// over the whole text instead.
template <class Form>
Result time_of_text(const std::string& s) {
  TimeAndZone split = split_time_zone(s);
  auto t = parse_time_text(split.time);
  if (!t) return std::unexpected(std::move(t.error()));
  return Form::time(*t, split.zone, "Time");
}

template <class Form>
Result localtime_of_text(const std::string& s) {
  auto t = parse_time_text(s);
  if (!t) return std::unexpected(std::move(t.error()));
  return Form::time(*t, std::nullopt, "LocalTime");
}

template <class Form>
Result datetime_of_text(const std::string& s) {
  auto p = parse_datetime(s);
  if (!p) return std::unexpected(std::move(p.error()));
  return Form::datetime(p->local, p->zone, "DateTime");
}

template <class Form>
Result localdatetime_of_text(const std::string& s) {
  auto p = parse_datetime(s);
  // A zone in the text is accepted but dropped, with the local fields left unshifted.
  if (p) return Form::datetime(p->local, std::nullopt, "LocalDateTime");
  if (auto w = parse_wide_date(s)) return Form::wide(*w, true);
  return std::unexpected(std::move(p.error()));
}

// The zone text of a temporal map in the time forms: "offset" when present
// (none unless a text), else "timezone" when a text.
std::optional<std::string> inner_zone(const JsonMap& m) {
  if (const JsonValue* off = m.find("offset")) {
    if (off->is_string()) return off->as_string();
    return std::nullopt;
  }
  if (const std::string* tz = string_entry(m, "timezone")) return *tz;
  return std::nullopt;
}

// Shifts a time of day and wraps it at midnight, discarding the day change: 23:30 plus 7200 s is
// 91800 s, which wraps to 5400 s, or 01:30. Working on total nanoseconds also turns a leap-second
// fraction into an ordinary time: 23:59:59 with fraction 1,500,000,000 and no shift becomes
// 00:00:00.5.
TimeOfDay wrap_time(const TimeOfDay& t, __int128 delta_seconds) {
  const __int128 day = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  __int128 total = floor_mod(static_cast<__int128>(t.seconds) * kNanosPerSecond + t.fraction +
                                 delta_seconds * kNanosPerSecond,
                             day);
  return TimeOfDay{static_cast<std::int64_t>(total / kNanosPerSecond),
                   static_cast<std::int64_t>(total % kNanosPerSecond)};
}

}  // namespace

// The shapes are tested in a fixed order: a tagged map is read by its own fields and nothing in it
// acts as an override, a map with a date entry is a base plus overrides, and the rest must be
// components.
Result date_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return date_of_text<AsMap>(arg.as_string());
  if (!arg.is_map()) return wrong_argument("date", arg);
  const JsonMap& m = arg.as_map();
  if (is_temporal_map(m)) {
    auto d = date_fields(m);
    if (!d) return std::unexpected(std::move(d.error()));
    return date_value(*d);
  }
  if (const JsonValue* base = m.find("date")) {
    std::expected<Date, std::string> b = std::unexpected(std::string());
    if (base->is_string()) {
      b = parse_date(base->as_string());
    } else if (base->is_map() && is_temporal_map(base->as_map())) {
      b = date_fields(base->as_map());
    } else {
      return std::unexpected("date() 'date' field must be a temporal value");
    }
    if (!b) return std::unexpected(std::move(b.error()));
    auto d = date_with_overrides(*b, m);
    if (!d) return std::unexpected(std::move(d.error()));
    return date_value(*d);
  }
  auto d = date_from_map(m);
  if (!d) return std::unexpected(std::move(d.error()));
  return date_value(*d);
}

// time_argument does the map work for this function and for localtime_function, which ignores the
// zone it returns. A zone conversion has already shifted the time by then, so localtime gives the
// reading in the target zone.
Result time_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return time_of_text<AsMap>(arg.as_string());
  if (!arg.is_map()) return wrong_argument("time", arg);
  auto t = time_argument(arg.as_map());
  if (!t) return std::unexpected(std::move(t.error()));
  return time_value(t->time, t->zone, "Time");
}

Result localtime_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return localtime_of_text<AsMap>(arg.as_string());
  if (!arg.is_map()) return wrong_argument("localtime", arg);
  auto t = time_argument(arg.as_map());
  if (!t) return std::unexpected(std::move(t.error()));
  return time_value(t->time, std::nullopt, "LocalTime");
}

Result datetime_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return datetime_of_text<AsMap>(arg.as_string());
  if (!arg.is_map()) return wrong_argument("datetime", arg);
  auto p = datetime_from_map(arg.as_map());
  if (!p) return std::unexpected(std::move(p.error()));
  return datetime_value(p->local, p->zone, "DateTime");
}

Result localdatetime_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return localdatetime_of_text<AsMap>(arg.as_string());
  if (!arg.is_map()) return wrong_argument("localdatetime", arg);
  auto p = datetime_from_map(arg.as_map());
  if (!p) return std::unexpected(std::move(p.error()));
  return datetime_value(p->local, std::nullopt, "LocalDateTime");
}

// Any name other than the four tested is taken as localdatetime, so the caller must pass a known
// constructor name.
Result constructor_text(std::string_view name, const std::string& text) {
  if (name == "date") return date_of_text<AsText>(text);
  if (name == "time") return time_of_text<AsText>(text);
  if (name == "localtime") return localtime_of_text<AsText>(text);
  if (name == "datetime") return datetime_of_text<AsText>(text);
  return localdatetime_of_text<AsText>(text);
}

// Picks the first complete description in a fixed order: month with day, ordinal day, week,
// quarter, then the year with defaults of 1 for month and day. Once a description is chosen its
// failure is an error and later ones are not tried, so entries of a lower rank are ignored.
std::expected<Date, std::string> date_from_map(const JsonMap& m) {
  auto year = integer_entry(m, "year");
  auto month = integer_entry(m, "month");
  auto day = integer_entry(m, "day");
  if (!year) return std::unexpected("date() map must include at least 'year'");
  const std::int64_t y = *year;
  // Bounds are tested in 64 bits before the casts to int; a month of 2^32 + 1 would otherwise be
  // narrowed to 1 and pass.
  auto exists = [](std::int64_t yy, std::int64_t mm, std::int64_t dd) -> std::optional<Date> {
    if (mm < 1 || mm > 12 || dd < 1 || dd > 31) return std::nullopt;
    Date d{yy, static_cast<int>(mm), static_cast<int>(dd)};
    if (!date_exists(d)) return std::nullopt;
    return d;
  };
  if (month && day) {
    if (auto d = exists(y, *month, *day)) return *d;
    return std::unexpected("invalid calendar date: " + n(y) + "-" + n(*month) + "-" + n(*day));
  }
  auto ordinal = integer_entry(m, "ordinalDay");
  if (!ordinal) ordinal = integer_entry(m, "dayOfYear");
  if (ordinal) {
    if (auto d = date_from_ordinal(y, *ordinal)) return *d;
    return std::unexpected("invalid ordinal date: " + n(y) + "-" + n(*ordinal));
  }
  if (auto week = integer_entry(m, "week")) {
    // Without dayOfWeek the week's Monday is taken: year 2021 with week 1 gives 2021-01-04.
    std::int64_t weekday = integer_entry(m, "dayOfWeek").value_or(1);
    if (weekday < 1 || weekday > 7) return std::unexpected("invalid dayOfWeek: " + n(weekday));
    if (auto d = date_from_iso_week(y, *week, weekday)) return *d;
    return std::unexpected("invalid ISO week date: " + n(y) + "-W" + two_digits(*week) + "-" + n(weekday));
  }
  if (auto quarter = integer_entry(m, "quarter")) {
    if (*quarter < 1 || *quarter > 4 || y < kMinYear || y > kMaxYear) {
      return std::unexpected("invalid quarter: " + n(*quarter));
    }
    __int128 first = days_from_civil(y, static_cast<int>(3 * *quarter - 2), 1);
    // dayOfQuarter is not held to the quarter's length: quarter 1 with day 91 of 2021 lands on
    // April 1. The 128-bit sum cannot overflow, and date_from_days rejects a result outside the
    // calendar's years.
    if (auto doq = integer_entry(m, "dayOfQuarter")) first += static_cast<__int128>(*doq) - 1;
    if (auto d = date_from_days(first)) return *d;
    return std::unexpected(kRangeError);
  }
  std::int64_t mm = month.value_or(1), dd = day.value_or(1);
  if (auto d = exists(y, mm, dd)) return *d;
  return std::unexpected("invalid date from year: " + n(y) + "-" + n(mm) + "-" + n(dd));
}

// Lets entries of m replace parts of the base b, tested in the order week, quarter, ordinalDay,
// then year, month and day. Parts that are not given come from the base, expressed in the same
// system as the chosen entry.
std::expected<Date, std::string> date_with_overrides(const Date& b, const JsonMap& m) {
  if (auto week = integer_entry(m, "week")) {
    // The default is the base's ISO week-year, which can differ from its calendar year: 2021-01-01
    // is a Friday in week 53 of 2020, so overriding week with 1 gives 2020-01-03.
    std::int64_t year = integer_entry(m, "year").value_or(iso_week(b).year);
    std::int64_t weekday = integer_entry(m, "dayOfWeek").value_or(iso_weekday(days_from_civil(b)));
    if (weekday < 1 || weekday > 7) return std::unexpected("invalid dayOfWeek: " + n(weekday));
    if (auto d = date_from_iso_week(year, *week, weekday)) return *d;
    return std::unexpected("invalid ISO week override: " + n(year) + "-W" + n(*week));
  }
  if (auto quarter = integer_entry(m, "quarter")) {
    std::int64_t year = integer_entry(m, "year").value_or(b.year);
    if (*quarter < 1 || *quarter > 4 || year < kMinYear || year > kMaxYear) {
      return std::unexpected("invalid quarter override: " + n(*quarter));
    }
    __int128 offset;
    if (auto doq = integer_entry(m, "dayOfQuarter")) {
      offset = static_cast<__int128>(*doq) - 1;
    } else {
      // Without dayOfQuarter the base's distance from its quarter start is kept: 2021-02-15 lies
      // 45 days in, so quarter 3 gives 2021-08-15.
      int bq = (b.month - 1) / 3 + 1;
      offset = days_from_civil(b) - days_from_civil(b.year, 3 * bq - 2, 1);
    }
    if (auto d = date_from_days(days_from_civil(year, static_cast<int>(3 * *quarter - 2), 1) + offset))
      return *d;
    return std::unexpected(kRangeError);
  }
  if (auto ordinal = integer_entry(m, "ordinalDay")) {
    std::int64_t year = integer_entry(m, "year").value_or(b.year);
    if (auto d = date_from_ordinal(year, *ordinal)) return *d;
    return std::unexpected("invalid ordinalDay override: " + n(*ordinal));
  }
  // The combined date must exist and is not clamped: base January 31 with month 2 is an error.
  std::int64_t y = integer_entry(m, "year").value_or(b.year);
  std::int64_t mm = integer_entry(m, "month").value_or(b.month);
  std::int64_t dd = integer_entry(m, "day").value_or(b.day);
  if (mm >= 1 && mm <= 12 && dd >= 1 && dd <= 31) {
    Date d{y, static_cast<int>(mm), static_cast<int>(dd)};
    if (date_exists(d)) return d;
  }
  return std::unexpected("invalid date override: " + n(y) + "-" + n(mm) + "-" + n(dd));
}

// Prefers timezone to offset, the reverse of inner_zone.
std::optional<std::string> zone_from_map(const JsonMap& m) {
  if (const std::string* tz = string_entry(m, "timezone")) return *tz;
  if (const std::string* off = string_entry(m, "offset")) return *off;
  return std::nullopt;
}

std::expected<TimeOfDay, std::string> time_from_map(const JsonMap& m) {
  auto get = [&](const char* key) { return integer_entry(m, key).value_or(0); };
  std::int64_t h = get("hour"), mi = get("minute"), s = get("second");
  // The three sub-second entries add up, so millisecond 1 with microsecond 500 is 1,500,000 ns.
  // The sum is 128-bit because a 64-bit microsecond value times 1000 can overflow, and it must
  // stay below one second: millisecond 1000 is rejected, not carried.
  __int128 f = static_cast<__int128>(get("nanosecond")) + static_cast<__int128>(get("microsecond")) * 1'000 +
               static_cast<__int128>(get("millisecond")) * 1'000'000;
  if (h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59 && f >= 0 && f < kNanosPerSecond) {
    return TimeOfDay{h * 3600 + mi * 60 + s, static_cast<std::int64_t>(f)};
  }
  return std::unexpected("InvalidArgumentValue: time component out of range: hour " + n(h) + ", minute " +
                         n(mi) + ", second " + n(s) + ", nanosecond " + int128_text(f));
}

TimeOfDay time_with_overrides(const TimeOfDay& base, const JsonMap& m) {
  std::int64_t h = integer_entry(m, "hour").value_or(base.seconds / 3600);
  std::int64_t mi = integer_entry(m, "minute").value_or((base.seconds / 60) % 60);
  std::int64_t s = integer_entry(m, "second").value_or(base.seconds % 60);
  auto ms = integer_entry(m, "millisecond");
  auto us = integer_entry(m, "microsecond");
  auto ns = integer_entry(m, "nanosecond");
  __int128 f = base.fraction;
  // Once one sub-second unit is given, the units left out keep their own digits of the base:
  // fraction 123,456,789 with millisecond 5 becomes 5,456,789.
  if (ms || us || ns) {
    f = static_cast<__int128>(ms.value_or(base.fraction / 1'000'000)) * 1'000'000 +
        static_cast<__int128>(us.value_or((base.fraction / 1'000) % 1'000)) * 1'000 +
        ns.value_or(base.fraction % 1'000);
  }
  // An invalid result yields the base unchanged and no error, so a caller that wants one must
  // check the entries beforehand, as datetime_from_map does.
  if (!time_valid(h, mi, s, f)) return base;
  return TimeOfDay{h * 3600 + mi * 60 + s, static_cast<std::int64_t>(f)};
}

std::optional<std::string> check_component(const JsonMap& m, std::string_view key, std::int64_t limit) {
  auto v = integer_entry(m, key);
  if (v && (*v < 0 || *v >= limit)) {
    return "InvalidArgumentValue: " + std::string(key) + " component out of range: " + n(*v);
  }
  return std::nullopt;
}

std::expected<TimeArgument, std::string> time_argument(const JsonMap& m) {
  // A tagged map is taken as it stands; its hour, zone and other entries are its own fields, not
  // overrides.
  if (m.contains(value::kTypeKey)) return TimeArgument{time_fields(m), inner_zone(m)};
  const JsonValue* base_entry = m.find("time");
  std::optional<TimeOfDay> base;
  std::optional<std::string> base_zone;
  if (base_entry && base_entry->is_string()) {
    TimeAndZone split = split_time_zone(base_entry->as_string());
    auto t = parse_time(split.time);
    if (!t) return std::unexpected("cannot parse time: '" + std::string(split.time) + "'");
    base = *t;
    base_zone = std::move(split.zone);
  } else if (base_entry && base_entry->is_map() && base_entry->as_map().contains(value::kTypeKey)) {
    base = time_fields(base_entry->as_map());
    base_zone = inner_zone(base_entry->as_map());
  }
  TimeOfDay time;
  if (base) {
    time = time_with_overrides(*base, m);
  } else {
    auto t = time_from_map(m);
    if (!t) return std::unexpected(std::move(t.error()));
    time = *t;
    // For plain components offset is looked at first, and timezone only when offset is not a text.
    if (const std::string* off = string_entry(m, "offset")) {
      base_zone = *off;
    } else {
      base_zone = zone_from_map(m);
    }
    // With no time entry the components are already in the map's zone, so the conversion below
    // must not run.
    if (!base_entry) return TimeArgument{time, std::move(base_zone)};
  }
  std::optional<std::string> target = zone_from_map(m);
  if (!target) return TimeArgument{time, std::move(base_zone)};
  // A base without a zone just takes on the target, with the clock reading unchanged. With both,
  // the reading moves by the difference of the offsets: 12:00 at +01:00 asked for at +03:00 shifts
  // by 10800 - 3600 = 7200 s to 14:00.
  if (!base_zone) return TimeArgument{time, std::move(target)};
  __int128 delta = static_cast<__int128>(zone_offset_seconds(*target)) - zone_offset_seconds(*base_zone);
  return TimeArgument{wrap_time(time, delta), std::move(target)};
}

std::expected<DateTimeArgument, std::string> datetime_from_map(const JsonMap& m) {
  if (m.contains(value::kTypeKey)) {
    auto d = date_fields(m);
    if (!d) return std::unexpected(std::move(d.error()));
    std::optional<std::string> zone;
    // Only timezone is read from a tagged map here; its offset entry is not consulted.
    if (const std::string* tz = string_entry(m, "timezone")) zone = *tz;
    return DateTimeArgument{LocalDateTime{*d, time_fields(m)}, std::move(zone)};
  }
  std::optional<Date> base_date;
  std::optional<TimeOfDay> base_time;
  std::optional<std::string> base_zone;
  // The base entries are applied in this order so that the more specific one wins: datetime
  // supplies date, time and zone, then date replaces the date, and time replaces the time.
  if (const JsonValue* dt = m.find("datetime"); dt && dt->is_map()) {
    auto d = date_fields(dt->as_map());
    if (!d) return std::unexpected(std::move(d.error()));
    base_date = *d;
    base_time = time_fields(dt->as_map());
    if (const std::string* tz = string_entry(dt->as_map(), "timezone")) base_zone = *tz;
  }
  if (const JsonValue* de = m.find("date")) {
    if (de->is_string()) {
      auto d = parse_date(de->as_string());
      if (!d) return std::unexpected(std::move(d.error()));
      base_date = *d;
    } else if (de->is_map() && de->as_map().contains(value::kTypeKey)) {
      auto d = date_fields(de->as_map());
      if (!d) return std::unexpected(std::move(d.error()));
      base_date = *d;
    }
  }
  if (const JsonValue* te = m.find("time")) {
    if (te->is_string()) {
      auto t = parse_time_text(te->as_string());
      if (!t) return std::unexpected(std::move(t.error()));
      base_time = *t;
    } else if (te->is_map() && te->as_map().contains(value::kTypeKey)) {
      base_time = time_fields(te->as_map());
      // A tagged time brings its own zone or none, so the one from the datetime entry is cleared.
      // A time given as text leaves that zone in place.
      base_zone.reset();
      if (const std::string* tz = string_entry(te->as_map(), "timezone")) base_zone = *tz;
    }
  }
  std::expected<Date, std::string> date = base_date ? date_with_overrides(*base_date, m) : date_from_map(m);
  if (!date) return std::unexpected(std::move(date.error()));
  TimeOfDay time;
  if (base_time) {
    static constexpr std::pair<const char*, std::int64_t> kLimits[] = {
        {"hour", 24}, {"minute", 60}, {"second", 60}, {"millisecond", 1'000}, {"microsecond", 1'000'000},
        {"nanosecond", 1'000'000'000}};
    // time_with_overrides keeps the base silently when a value is invalid, so each entry is tested
    // first and reported by name.
    for (const auto& [key, limit] : kLimits) {
      if (auto e = check_component(m, key, limit)) return std::unexpected(std::move(*e));
    }
    time = time_with_overrides(*base_time, m);
  } else {
    auto t = time_from_map(m);
    if (!t) return std::unexpected(std::move(t.error()));
    time = *t;
  }
  LocalDateTime local{*date, time};
  std::optional<std::string> target = zone_from_map(m);
  if (!target) return DateTimeArgument{local, std::move(base_zone)};
  if (!base_zone) return DateTimeArgument{local, std::move(target)};
  // A named zone's offset can depend on the date, so zones are resolved against the local date and
  // time, which time_argument lacks.
  ZoneResolution from = zone_by_name(local.date, local.time.seconds, *base_zone);
  ZoneResolution to = zone_by_name(local.date, local.time.seconds, *target);
  __int128 delta = static_cast<__int128>(to.instant_offset()) - from.instant_offset();
  // add_nanos carries into the date, where wrap_time would drop the day: 2021-01-01 00:30 at
  // +02:00 asked for at +00:00 moves by -7200 s to 2020-12-31 22:30.
  auto moved = add_nanos(local, delta * kNanosPerSecond);
  if (!moved) return std::unexpected(std::move(moved.error()));
  return DateTimeArgument{*moved, std::move(target)};
}

}  // namespace kavrodb::temporal
