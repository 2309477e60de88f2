#include "cypher/temporal/temporal_maps.h"

#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "cypher/temporal/zones.h"

namespace kavrodb::temporal {

namespace {

// The entries of one temporal map, kept in the byte order of their keys
// (the order of `Key`), so the map is built without sorting.
enum class Key : int {
  sort_key, str, type, day, dayOfQuarter, dayOfWeek, dayOfYear, days, daysOfWeek, epochDays, epochMillis, epochSeconds, hour, hours, hoursOfDay, microsecond, microseconds, microsecondsOfSecond, millisecond, milliseconds, millisecondsOfSecond, minute, minutes, minutesOfHour, month, months, monthsOfQuarter, monthsOfYear, nanosecond, nanoseconds, nanosecondsOfSecond, offset, offsetMinutes, offsetSeconds, ordinalDay, quarter, quarters, quartersOfYear, second, seconds, secondsOfMinute, timezone, week, weekDay, weekYear, weeks, year, years
};
constexpr std::string_view kKeyNames[] = {
    "__sort_key__", "__str__", "__type__", "day", "dayOfQuarter", "dayOfWeek", "dayOfYear", "days", "daysOfWeek", "epochDays", "epochMillis", "epochSeconds", "hour", "hours", "hoursOfDay", "microsecond", "microseconds", "microsecondsOfSecond", "millisecond", "milliseconds", "millisecondsOfSecond", "minute", "minutes", "minutesOfHour", "month", "months", "monthsOfQuarter", "monthsOfYear", "nanosecond", "nanoseconds", "nanosecondsOfSecond", "offset", "offsetMinutes", "offsetSeconds", "ordinalDay", "quarter", "quarters", "quartersOfYear", "second", "seconds", "secondsOfMinute", "timezone", "week", "weekDay", "weekYear", "weeks", "year", "years"};

class Entries {
 public:
  void set(Key k, std::int64_t v) {
    ints_[static_cast<int>(k)] = v;
    present_ |= std::uint64_t{1} << static_cast<int>(k);
  }
  void set_text(Key k, std::string v) {
    texts_[text_slot(k)] = std::move(v);
    present_ |= std::uint64_t{1} << static_cast<int>(k);
  }
  JsonMap take() {
    std::vector<JsonMap::Entry> out;
    out.reserve(static_cast<std::size_t>(__builtin_popcountll(present_)));
    for (std::uint64_t bits = present_; bits != 0; bits &= bits - 1) {
      int i = __builtin_ctzll(bits);
      Key k = static_cast<Key>(i);
      int t = text_slot(k);
      out.emplace_back(std::string(kKeyNames[i]),
                       t >= 0 ? JsonValue::string(std::move(texts_[t])) : JsonValue::from_i64(ints_[i]));
    }
    return JsonMap::from_sorted(std::move(out));
  }

 private:
  static int text_slot(Key k) {
    switch (k) {
      case Key::sort_key: return 0;
      case Key::str: return 1;
      case Key::type: return 2;
      case Key::offset: return 3;
      case Key::timezone: return 4;
      default: return -1;
    }
  }
  std::array<std::int64_t, std::size(kKeyNames)> ints_;
  std::array<std::string, 5> texts_;
  std::uint64_t present_ = 0;
};

void put(Entries& e, Key k, std::int64_t v) { e.set(k, v); }

void pad(std::string& out, unsigned __int128 v, int width) {
  char buf[48];
  int i = sizeof buf;
  if (v <= UINT64_MAX) {
    for (std::uint64_t u = static_cast<std::uint64_t>(v); u != 0; u /= 10) buf[--i] = static_cast<char>('0' + u % 10);
  } else {
    for (; v != 0; v /= 10) buf[--i] = static_cast<char>('0' + static_cast<int>(v % 10));
  }
  int len = static_cast<int>(sizeof buf) - i;
  if (len < width) out.append(width - len, '0');
  out.append(buf + i, len);
}

void two(std::string& out, std::int64_t v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

// Nine fraction digits without trailing zeros.
void fraction_digits(std::string& out, std::int64_t f) {
  char buf[9];
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  int n = 9;
  while (n > 0 && buf[n - 1] == '0') --n;
  out.append(buf, n);
}

void date_components(Entries& e, const Date& d) {
  __int128 days = days_from_civil(d);
  int quarter = (d.month - 1) / 3 + 1;
  int weekday = iso_weekday(days);
  IsoWeek w = iso_week(d);
  put(e, Key::year, d.year);
  put(e, Key::month, d.month);
  put(e, Key::day, d.day);
  put(e, Key::quarter, quarter);
  put(e, Key::dayOfWeek, weekday);
  put(e, Key::weekDay, weekday);
  put(e, Key::dayOfQuarter,
      static_cast<std::int64_t>(days - days_from_civil(d.year, 3 * (quarter - 1) + 1, 1)) + 1);
  int doy = day_of_year(d);
  put(e, Key::dayOfYear, doy);
  put(e, Key::ordinalDay, doy);
  put(e, Key::week, w.week);
  put(e, Key::weekYear, w.year);
}

void time_components(Entries& e, const TimeOfDay& t) {
  put(e, Key::hour, t.seconds / 3600);
  put(e, Key::minute, (t.seconds / 60) % 60);
  put(e, Key::second, t.seconds % 60);
  put(e, Key::millisecond, t.fraction / 1'000'000);
  put(e, Key::microsecond, t.fraction / 1'000);
  put(e, Key::nanosecond, t.fraction);
}

void zone_components(Entries& e, std::string timezone, std::string offset, std::int64_t seconds) {
  e.set_text(Key::timezone, std::move(timezone));
  e.set_text(Key::offset, std::move(offset));
  put(e, Key::offsetMinutes, seconds / 60);
  put(e, Key::offsetSeconds, seconds);
}

// "<date>T<hh>:<mm>:<ss>.<nine digits>", a leap second as second 60.
std::string local_key(const Date& d, const TimeOfDay& t) {
  std::string out = date_text(d.year, d.month, d.day);
  std::int64_t sec = t.seconds % 60, frac = t.fraction;
  if (frac >= kNanosPerSecond) {
    sec += 1;
    frac -= kNanosPerSecond;
  }
  out += 'T';
  two(out, t.seconds / 3600);
  out += ':';
  two(out, (t.seconds / 60) % 60);
  out += ':';
  two(out, sec);
  out += '.';
  pad(out, static_cast<unsigned __int128>(frac), 9);
  return out;
}

std::int64_t read_or_zero(const JsonMap& m, std::string_view key) { return integer_entry(m, key).value_or(0); }

}  // namespace

JsonValue temporal_map(std::string_view type, JsonMap components, std::string text, std::string sort_key) {
  components.insert_or_assign("__type__", JsonValue::string(std::string(type)));
  components.insert_or_assign("__str__", JsonValue::string(std::move(text)));
  components.insert_or_assign("__sort_key__", JsonValue::string(std::move(sort_key)));
  return JsonValue::map(std::move(components));
}

namespace {

JsonValue finish(std::string_view type, Entries& e, std::string text, std::string key) {
  e.set_text(Key::type, std::string(type));
  e.set_text(Key::str, std::move(text));
  e.set_text(Key::sort_key, std::move(key));
  return JsonValue::map(e.take());
}

}  // namespace

JsonValue date_value(const Date& d) {
  Entries e;
  date_components(e, d);
  put(e, Key::epochDays, static_cast<std::int64_t>(days_from_civil(d)));
  std::string text = date_text(d.year, d.month, d.day);
  std::string key = text;
  return finish("Date", e, std::move(text), std::move(key));
}

JsonValue time_value(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type) {
  Entries e;
  time_components(e, t);
  std::string text = time_of_day_text(t);
  __int128 nanos = static_cast<__int128>(t.seconds) * kNanosPerSecond + t.fraction;
  if (type == "Time") {
    std::string_view z = zone.value_or("Z");
    std::string normalised;
    if (auto off = parse_offset(z.substr(0, z.find('[')))) {
      normalised = offset_text(*off);
    } else {
      normalised = std::string(z);
    }
    std::int64_t offset = zone_offset_seconds(normalised);
    text += normalised;
    nanos = floor_mod(nanos - static_cast<__int128>(offset) * kNanosPerSecond,
                      static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond);
    zone_components(e, normalised, normalised, offset);
  }
  std::string key;
  pad(key, static_cast<unsigned __int128>(nanos), 20);
  return finish(type, e, std::move(text), std::move(key));
}

Result datetime_value(const LocalDateTime& ldt, std::optional<std::string_view> zone, std::string_view type) {
  Entries e;
  LocalDateTime local = ldt;
  std::int64_t offset = 0;
  std::string text;
  if (type == "DateTime") {
    ZoneResolution r = zone_by_name(local.date, local.time.seconds, zone.value_or("Z"));
    if (r.shift != 0) {
      auto moved = add_nanos(local, static_cast<__int128>(r.shift) * kNanosPerSecond);
      if (!moved) return std::unexpected(std::move(moved.error()));
      local = *moved;
    }
    offset = r.offset;
    std::string tz = r.name ? *r.name : r.offset_text;
    text = r.offset_text;
    if (r.name) text += "[" + *r.name + "]";
    zone_components(e, std::move(tz), std::move(r.offset_text), offset);
  }
  // The instant (the local date-time as UTC for a local value).
  __int128 utc_seconds =
      days_from_civil(local.date) * kSecondsPerDay + local.time.seconds - static_cast<__int128>(offset);
  __int128 utc_days = floor_div(utc_seconds, kSecondsPerDay);
  auto utc_date = date_from_days(utc_days);
  if (!utc_date) return std::unexpected(kRangeError);
  TimeOfDay utc_time{static_cast<std::int64_t>(utc_seconds - utc_days * kSecondsPerDay), local.time.fraction};
  __int128 epoch_nanos = utc_seconds * kNanosPerSecond + local.time.fraction;
  date_components(e, local.date);
  time_components(e, local.time);
  put(e, Key::epochSeconds, saturate_i64(epoch_nanos / kNanosPerSecond));
  put(e, Key::epochMillis, saturate_i64(epoch_nanos / 1'000'000));
  std::string full = date_text(local.date.year, local.date.month, local.date.day) + "T" +
                     time_of_day_text(local.time) + text;
  return finish(type, e, std::move(full), local_key(*utc_date, utc_time));
}

JsonValue duration_value(const DurationParts& p) {
  const __int128 billion = kNanosPerSecond;
  __int128 total = static_cast<__int128>(p.seconds) * billion + p.nanos;
  __int128 s = floor_div(total, billion);
  std::int64_t n = static_cast<std::int64_t>(total - s * billion);
  const std::int64_t M = p.months, D = p.days;
  Entries e;
  put(e, Key::years, M / 12);
  put(e, Key::quarters, M / 3);
  put(e, Key::months, M);
  put(e, Key::weeks, D / 7);
  put(e, Key::days, D);
  put(e, Key::hours, saturate_i64(s / 3600));
  put(e, Key::minutes, saturate_i64(s / 60));
  put(e, Key::seconds, saturate_i64(s));
  put(e, Key::milliseconds, saturate_i64(s * 1000 + n / 1'000'000));
  put(e, Key::microseconds, saturate_i64(s * 1'000'000 + n / 1'000));
  put(e, Key::nanoseconds, saturate_i64(s * billion + n));
  put(e, Key::quartersOfYear, (M % 12) / 3);
  put(e, Key::monthsOfYear, M % 12);
  put(e, Key::monthsOfQuarter, (M % 12) % 3);
  put(e, Key::daysOfWeek, D % 7);
  put(e, Key::hoursOfDay, saturate_i64(s / 3600 - (s / 86400) * 24));
  put(e, Key::minutesOfHour, saturate_i64((s % 3600) / 60));
  put(e, Key::secondsOfMinute, saturate_i64(s % 60));
  put(e, Key::millisecondsOfSecond, n / 1'000'000);
  put(e, Key::microsecondsOfSecond, n / 1'000);
  put(e, Key::nanosecondsOfSecond, n);
  DurationParts normal{M, D, saturate_i64(s), n};
  std::string text = duration_text(normal);
  // The key holds magnitudes only; durations are ordered by their parts.
  unsigned __int128 abs_total = total < 0 ? -static_cast<unsigned __int128>(total) : total;
  auto mag = [](std::int64_t v) {
    return v < 0 ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  };
  std::string key = "P";
  pad(key, mag(M / 12), 20);
  key += 'Y';
  pad(key, mag(M % 12), 2);
  key += 'M';
  pad(key, mag(D), 20);
  key += "DT";
  pad(key, abs_total / 3'600'000'000'000ULL, 20);
  key += 'H';
  pad(key, (abs_total / billion % 3600) / 60, 2);
  key += 'M';
  pad(key, abs_total / billion % 60, 2);
  key += '.';
  pad(key, abs_total % billion, 9);
  key += 'S';
  return finish("Duration", e, std::move(text), std::move(key));
}

std::string duration_text(const DurationParts& p) {
  std::string out = "P";
  if (p.months / 12 != 0) out += std::to_string(p.months / 12) + "Y";
  if (p.months % 12 != 0) out += std::to_string(p.months % 12) + "M";
  if (p.days != 0) out += std::to_string(p.days) + "D";
  __int128 total = static_cast<__int128>(p.seconds) * kNanosPerSecond + p.nanos;
  bool negative = total < 0;
  unsigned __int128 a = negative ? -static_cast<unsigned __int128>(total) : total;
  unsigned __int128 H = a / 3'600'000'000'000ULL;
  unsigned __int128 I = (a / kNanosPerSecond % 3600) / 60;
  unsigned __int128 C = a / kNanosPerSecond % 60;
  std::int64_t F = static_cast<std::int64_t>(a % kNanosPerSecond);
  const char* sign = negative ? "-" : "";
  if (H != 0 || I != 0 || C != 0 || F != 0) {
    out += 'T';
    if (H != 0) out += sign + int128_text(H) + "H";
    if (I != 0) out += sign + int128_text(I) + "M";
    if (F != 0) {
      out += sign + int128_text(C) + ".";
      fraction_digits(out, F);
      out += 'S';
    } else if (C != 0) {
      out += sign + int128_text(C) + "S";
    }
  }
  if (out == "P") return "PT0S";
  return out;
}

std::optional<std::int64_t> integer_entry(const JsonMap& m, std::string_view key) {
  const JsonValue* v = m.find(key);
  if (!v || !v->is_integer()) return std::nullopt;
  if (v->number_kind() == JsonValue::NumberKind::Signed) return v->as_i64();
  if (v->as_u64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v->as_u64());
}

const std::string* string_entry(const JsonMap& m, std::string_view key) {
  const JsonValue* v = m.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string_view type_of(const JsonValue& v) {
  if (!v.is_map()) return {};
  const std::string* t = string_entry(v.as_map(), "__type__");
  return t ? std::string_view(*t) : std::string_view();
}

DurationParts duration_parts(const JsonMap& m) {
  return DurationParts{read_or_zero(m, "months"), read_or_zero(m, "days"), read_or_zero(m, "seconds"),
                       read_or_zero(m, "nanosecondsOfSecond")};
}

std::expected<Date, std::string> date_fields(const JsonMap& m) {
  std::int64_t y = read_or_zero(m, "year"), mo = read_or_zero(m, "month"), d = read_or_zero(m, "day");
  Date out{y, static_cast<int>(mo == 0 ? 1 : (mo >= 1 && mo <= 12 ? mo : 0)),
           static_cast<int>(d == 0 ? 1 : (d >= 1 && d <= 31 ? d : 0))};
  if (out.month != 0 && out.day != 0 && date_exists(out)) return out;
  return std::unexpected("invalid date fields: " + std::to_string(y) + "-" + std::to_string(mo) + "-" +
                         std::to_string(d));
}

bool time_valid(std::int64_t hour, std::int64_t minute, std::int64_t second, __int128 fraction) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fraction < 0) return false;
  return fraction < kNanosPerSecond || (second == 59 && fraction < 2 * kNanosPerSecond);
}

TimeOfDay time_fields(const JsonMap& m) {
  std::int64_t h = read_or_zero(m, "hour"), mi = read_or_zero(m, "minute"), s = read_or_zero(m, "second");
  __int128 f = read_or_zero(m, "nanosecond");
  if (!m.contains("__type__")) {
    f += static_cast<__int128>(read_or_zero(m, "microsecond")) * 1'000 +
         static_cast<__int128>(read_or_zero(m, "millisecond")) * 1'000'000;
  }
  if (!time_valid(h, mi, s, f)) return TimeOfDay{};
  return TimeOfDay{h * 3600 + mi * 60 + s, static_cast<std::int64_t>(f)};
}

std::expected<LocalDateTime, std::string> datetime_fields(const JsonMap& m) {
  auto d = date_fields(m);
  if (!d) return std::unexpected(std::move(d.error()));
  return LocalDateTime{*d, time_fields(m)};
}

bool is_instant_type(std::string_view t) {
  return t == "Date" || t == "Time" || t == "LocalTime" || t == "DateTime" || t == "LocalDateTime";
}

bool has_date(std::string_view t) { return t == "Date" || t == "DateTime" || t == "LocalDateTime"; }

std::expected<Date, std::string> add_months_days(const Date& d, __int128 months, __int128 days) {
  __int128 c = static_cast<__int128>(d.year) * 12 + (d.month - 1) + months;
  __int128 year = floor_div(c, 12);
  int month = static_cast<int>(c - year * 12) + 1;
  if (year < kMinYear || year > kMaxYear) return std::unexpected(kRangeError);
  std::int64_t y = static_cast<std::int64_t>(year);
  Date moved{y, month, std::min(d.day, month_length(y, month))};
  auto out = date_from_days(days_from_civil(moved) + days);
  if (!out) return std::unexpected(kRangeError);
  return *out;
}

std::expected<LocalDateTime, std::string> add_nanos(const LocalDateTime& ldt, __int128 nanos) {
  __int128 total = (days_from_civil(ldt.date) * kSecondsPerDay + ldt.time.seconds) * kNanosPerSecond +
                   ldt.time.fraction + nanos;
  const __int128 day_nanos = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  __int128 days = floor_div(total, day_nanos);
  __int128 rest = total - days * day_nanos;
  auto date = date_from_days(days);
  if (!date) return std::unexpected(kRangeError);
  return LocalDateTime{*date, TimeOfDay{static_cast<std::int64_t>(rest / kNanosPerSecond),
                                        static_cast<std::int64_t>(rest % kNanosPerSecond)}};
}

std::int64_t saturating_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  if (d < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(d);
}

std::string overflow_error(std::int64_t left, char op, std::int64_t right) {
  return "ArithmeticError: integer overflow in " + std::to_string(left) + " " + op + " " + std::to_string(right);
}

std::string year_text(std::int64_t year) {
  std::string out;
  if (year >= 0 && year <= 9999) {
    pad(out, static_cast<unsigned __int128>(year), 4);
    return out;
  }
  out += year < 0 ? '-' : '+';
  pad(out, year < 0 ? 0 - static_cast<unsigned __int128>(static_cast<__int128>(year)) : year, 4);
  return out;
}

std::string date_text(std::int64_t year, int month, int day) {
  std::string out = year_text(year);
  out += '-';
  two(out, month);
  out += '-';
  two(out, day);
  return out;
}

std::string time_of_day_text(const TimeOfDay& t) {
  std::string out;
  std::int64_t sec = t.seconds % 60, frac = t.fraction;
  if (frac >= kNanosPerSecond) {
    sec += 1;
    frac -= kNanosPerSecond;
  }
  two(out, t.seconds / 3600);
  out += ':';
  two(out, (t.seconds / 60) % 60);
  if (sec != 0 || frac != 0) {
    out += ':';
    two(out, sec);
    if (frac != 0) {
      out += '.';
      fraction_digits(out, frac);
    }
  }
  return out;
}

}  // namespace kavrodb::temporal
