/*
 * Turns a duration text or map into months, days, seconds and nanoseconds, and measures the
 * distance between two temporal maps. A text is read either by its unit letters, summed in doubles
 * so that fractions carry into smaller units, or as a date-like form read field by field; the
 * Finish function handed down decides whether a map or a text comes out. A distance first
 * classifies both values, then picks one of three paths: raw date fields, times of day, or full
 * date-times moved to a common offset. The calendar paths share one routine that counts whole
 * months before days.
 */
#include "cypher/temporal/durations.h"

#include <cmath>
#include <cstdlib>

#include "cypher/temporal/parse.h"
#include "cypher/temporal/zones.h"
#include "value/json_write.h"

namespace kavrodb::temporal {

namespace {

// Mean Gregorian month, 365.2425 / 12 days. It is used only for the fractional part of a month
// count; whole months stay months.
constexpr double kDaysPerMonth = 30.436875;

// A decimal floating-point text ("1", "-2.5", ".5"); none otherwise.
std::optional<double> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // Up to 15 plain digits are an integer that a double holds exactly.
  if (s.size() <= 15) {
    std::int64_t v = 0;
    bool plain = true;
    for (char c : s) {
      if (c < '0' || c > '9') {
        plain = false;
        break;
      }
      v = v * 10 + (c - '0');
    }
    if (plain) return static_cast<double>(v);
  }
  std::string copy(s);
  for (char c : copy) {
    // strtod alone would also take leading spaces, hexadecimal, "inf" and "nan", so other
    // characters are refused first. An exponent passes, which means a text such as "1e999" can
    // still come back as infinity.
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return std::nullopt;
  }
  char* end = nullptr;
  double v = std::strtod(copy.c_str(), &end);
  // The number must reach the end of the text, so "1.2.3" or "1-2" gives none.
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return v;
}

struct Totals {
  // Kept as doubles until the whole text is read, because the fraction of a larger unit is carried
  // down only once its total is known.
  double months = 0, days = 0, seconds = 0;
};

// Digits, '-' and '.' gather into a number, and the next other character closes it and names its
// unit. Units may come in any order and repeats add up: "1Y6M" gives 12 + 6 = 18 months. A number
// that is missing or unreadable counts as 0, and an unknown letter adds nothing.
void scan_designators(std::string_view part, bool time_part, Totals& t) {
  std::size_t start = 0;  // where the gathered number text begins
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') continue;
    double v = decimal(part.substr(start, i - start)).value_or(0.0);
    start = i + 1;
    // The letter M is months before the 'T' and minutes after it, so the caller must say which
    // part this is.
    if (!time_part) {
      if (c == 'Y') t.months += 12 * v;
      else if (c == 'M') t.months += v;
      else if (c == 'W') t.days += 7 * v;
      else if (c == 'D') t.days += v;
    } else {
      if (c == 'H') t.seconds += 3600 * v;
      else if (c == 'M') t.seconds += 60 * v;
      else if (c == 'S') t.seconds += v;
    }
  }
}

bool has_ascii_letter(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// A whole 64-bit integer with an optional sign; none for an empty text, a lone sign, any other
// character or a value that does not fit.
std::optional<std::int64_t> signed_field(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise reject a good number.
  errno = 0;
  std::string copy(s);
  long long v = std::strtoll(copy.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

// Gives one piece more than there are separators, empty pieces included, so callers can check the
// shape by the count alone. The pieces are views into `s`.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    out.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A duration's value from its four parts: its map, or only its text.
using Finish = JsonValue (*)(const DurationParts&);

JsonValue duration_text_only(const DurationParts& p) { return JsonValue::string(duration_value_text(p)); }

// Reads "year-month-day" and "hours:minutes:seconds", either of which may be absent.
// "P2012-02-02T14:37:21.5" gives 2012 * 12 + 2 = 24146 months, 2 days, 52641 seconds and 500000000
// nanoseconds.
Result alternative_form(std::string_view date_part, std::optional<std::string_view> time_part,
                        Finish finish) {
  // Each field may be near the 64-bit limit, so multiplying by 12 or 3600 needs the wider type;
  // saturation waits until the parts are built.
  __int128 months = 0, days = 0, seconds = 0;
  std::int64_t nanos = 0;
  if (!date_part.empty()) {
    // The dash is the separator here, so a minus sign in the date segment makes a fourth piece and
    // ends in the segment error.
    auto pieces = split(date_part, '-');
    if (pieces.size() != 3)
      return std::unexpected("invalid duration date segment: '" + std::string(date_part) + "'");
    std::int64_t v[3];
    for (int i = 0; i < 3; ++i) {
      auto f = signed_field(pieces[i]);
      if (!f) return std::unexpected("invalid duration field: '" + std::string(pieces[i]) + "'");
      v[i] = *f;
    }
    months = static_cast<__int128>(v[0]) * 12 + v[1];
    days = v[2];
  }
  if (time_part) {
    auto pieces = split(*time_part, ':');
    if (pieces.size() != 3)
      return std::unexpected("invalid duration time segment: '" + std::string(*time_part) + "'");
    std::int64_t v[2];
    for (int i = 0; i < 2; ++i) {
      auto f = signed_field(pieces[i]);
      if (!f) return std::unexpected("invalid duration field: '" + std::string(pieces[i]) + "'");
      v[i] = *f;
    }
    auto s = decimal(pieces[2]);
    // The check for a finite value matters because an exponent can push the seconds to infinity.
    if (!s || !std::isfinite(*s)) {
      return std::unexpected("invalid duration seconds field: '" + std::string(pieces[2]) + "'");
    }
    // Truncating toward zero leaves the remainder with the sign of the number: -1.5 becomes -1
    // second and -500000000 nanoseconds.
    double whole = std::trunc(*s);
    seconds = static_cast<__int128>(v[0]) * 3600 + static_cast<__int128>(v[1]) * 60 + saturating_i64(whole);
    nanos = saturating_i64(std::round((*s - whole) * 1e9));
  }
  return finish(DurationParts{saturate_i64(months), saturate_i64(days), saturate_i64(seconds), nanos});
}

// Requires a capital P once surrounding white space is gone, and splits at the first 'T'. The
// designator form accepts empty parts, so "P" alone is a zero duration.
Result duration_of_text(const std::string& text, Finish finish) {
  std::string_view s = strip_white_space(text);
  if (s.empty() || s[0] != 'P') return std::unexpected("invalid duration string: '" + std::string(s) + "'");
  std::string_view rest = s.substr(1);
  std::size_t t = rest.find('T');
  std::string_view date_part = rest.substr(0, t);
  std::optional<std::string_view> time_part;
  if (t != std::string_view::npos) time_part = rest.substr(t + 1);
  // A date part with digits but no letter can only be the date-like form. In the other cases a
  // colon in the time part decides, so "PT1:30:00" is date-like while "PT1H30M" goes by its
  // letters.
  bool alternative;
  if (has_ascii_letter(date_part)) {
    alternative = time_part && time_part->find(':') != std::string_view::npos;
  } else if (date_part.empty()) {
    alternative = time_part && time_part->find(':') != std::string_view::npos;
  } else {
    alternative = true;
  }
  if (alternative) return alternative_form(date_part, time_part, finish);
  Totals totals;
  scan_designators(date_part, false, totals);
  if (time_part) scan_designators(*time_part, true, totals);
  std::int64_t months = saturating_i64(totals.months);
  // Fractions cascade downward: "P1.5M" keeps 1 month, its half becomes 15.2184375 days, and the
  // 0.2184375 day left over becomes 18873 seconds.
  double d = totals.days + (totals.months - std::trunc(totals.months)) * kDaysPerMonth;
  std::int64_t days = saturating_i64(d);
  double secs = totals.seconds + (d - std::trunc(d)) * 86400;
  double whole = std::trunc(secs);
  return finish(
      DurationParts{months, days, saturating_i64(whole), saturating_i64(std::round((secs - whole) * 1e9))});
}

// Missing entries and entries that are not numbers count as 0. Fractions of months and days
// cascade as they do for a text.
Result duration_of_map(const JsonMap& m) {
  auto get = [&](const char* key) {
    const JsonValue* v = m.find(key);
    return v && v->is_number() ? v->to_double() : 0.0;
  };
  double mo = get("years") * 12 + get("months");
  std::int64_t months = saturating_i64(mo);
  double d = (mo - std::trunc(mo)) * kDaysPerMonth + get("weeks") * 7 + get("days");
  std::int64_t days = saturating_i64(d);
  // The larger units are rounded to nanoseconds in one step, while the sub-second entries below
  // are converted on their own and added as integers, which keeps a large nanosecond count out of
  // the floating-point sum.
  double r = std::round(
      ((d - std::trunc(d)) * 86400 + get("minutes") * 60 + get("hours") * 3600 + get("seconds")) * 1e9);
  __int128 total = static_cast<__int128>(saturating_i64(get("milliseconds") * 1e6)) +
                   static_cast<__int128>(saturating_i64(get("microseconds") * 1e3)) +
                   static_cast<__int128>(saturating_i64(get("nanoseconds"))) + saturating_i64(r);
  // Sub-second entries may exceed a second: 1 second and 1500 milliseconds total 2500000000 ns,
  // giving 2 seconds and 500000000 ns. Division and remainder both truncate toward zero, so the
  // two parts never differ in sign.
  return duration_value(DurationParts{months, days, static_cast<std::int64_t>(total / kNanosPerSecond),
                                      static_cast<std::int64_t>(total % kNanosPerSecond)});
}

// ---- distances ----

struct Classed {
  // Borrowed from the classified value, which must outlive this struct.
  const JsonMap* map;
  std::string_view type;
  // `time` marks a bare time of day and stays false for date-times; `zoned` marks the types that
  // carry their own offset.
  bool date, time, zoned;
};

// The value must already be known to be a map.
Classed classify(const JsonValue& v) {
  std::string_view t = type_of(v);
  return Classed{&v.as_map(), t, has_date(t), t == "Time" || t == "LocalTime",
                 t == "DateTime" || t == "Time"};
}

std::string zone_text(const Classed& c) {
  const std::string* tz = string_entry(*c.map, "timezone");
  return tz ? *tz : std::string("Z");
}

std::int64_t own_offset(const Classed& c) { return integer_entry(*c.map, "offsetSeconds").value_or(0); }

__int128 time_nanos(const TimeOfDay& t) {
  return static_cast<__int128>(t.seconds) * kNanosPerSecond + t.fraction;
}

__int128 local_nanos(const LocalDateTime& l) {
  return (days_from_civil(l.date) * kSecondsPerDay + l.time.seconds) * kNanosPerSecond + l.time.fraction;
}

JsonValue only_days(__int128 days) { return duration_value(DurationParts{0, saturate_i64(days), 0, 0}); }
JsonValue only_months(__int128 m) { return duration_value(DurationParts{saturate_i64(m), 0, 0, 0}); }
JsonValue from_nanos(__int128 ns) {
  return duration_value(DurationParts{0, 0, saturate_i64(ns / kNanosPerSecond),
                                      static_cast<std::int64_t>(ns % kNanosPerSecond)});
}

// The earlier-to-later calendar difference on raw or checked fields.
DurationParts difference(std::int64_t ay, std::int64_t am, std::int64_t ad, __int128 a_days, __int128 a_time,
                         std::int64_t by, std::int64_t bm, std::int64_t bd, __int128 b_days,
                         __int128 b_time) {
  // The count runs from the earlier to the later moment and the sign is put back at the end, so a
  // backward distance has the same figures negated. Equal moments count as forward.
  bool forward = !(b_days < a_days || (b_days == a_days && b_time < a_time));
  std::int64_t sy = ay, ey = by, sm = am, sd = ad, em = bm, ed = bd;
  __int128 s_days = a_days, e_days = b_days, s_time = a_time, e_time = b_time;
  if (!forward) {
    std::swap(sy, ey);
    std::swap(sm, em);
    std::swap(sd, ed);
    std::swap(s_days, e_days);
    std::swap(s_time, e_time);
  }
  __int128 months = (static_cast<__int128>(ey) * 12 + em) - (static_cast<__int128>(sy) * 12 + sm);
  // A start day that the end month lacks is clamped to its last day, so Jan 31 to Feb 28, 2023 is
  // one whole month. Raw fields may hold a month outside 1..12, which has no length to clamp to.
  std::int64_t c =
      (em >= 1 && em <= 12) ? std::min<std::int64_t>(sd, month_length(ey, static_cast<int>(em))) : sd;
  // The last month is not complete: Jan 31 to Feb 27 is 0 months and 27 days.
  if (ed < c) --months;
  // The start moved by `mcount` months, its day clamped to the target month;
  // day counts hold any year, so the anchor exists wherever the end does.
  auto anchor = [&](__int128 mcount) -> __int128 {
    __int128 count = static_cast<__int128>(sy) * 12 + (static_cast<__int128>(sm) - 1) + mcount;
    // Floor division keeps the month in 1..12 for negative counts too: -1 is month 12 of year -1.
    __int128 y = floor_div(count, 12);
    int m = static_cast<int>(count - y * 12) + 1;
    // A start whose fields name no month or day cannot be moved by months, so its own day number
    // serves as the anchor.
    if (!fits_i64(y) || sm < 1 || sm > 12 || sd < 1) return s_days;
    auto yy = static_cast<std::int64_t>(y);
    return days_from_civil(yy, m, static_cast<int>(std::min<std::int64_t>(sd, month_length(yy, m))));
  };
  __int128 days = e_days - anchor(months);
  const __int128 day_nanos = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  // The end's time of day is earlier, so a day is borrowed. With no day left, a month is given
  // back first: Jan 15 12:00 to Feb 15 06:00 goes from 1 month to 31 days, then to 30 days and 18
  // hours. Without that step the day count would turn negative.
  if (e_time < s_time) {
    if (days == 0) {
      --months;
      days = e_days - anchor(months);
    }
    --days;
    e_time += day_nanos;
  }
  __int128 diff = e_time - s_time;
  int sign = forward ? 1 : -1;
  return DurationParts{saturate_i64(sign * months), saturate_i64(sign * days),
                       saturate_i64(sign * (diff / kNanosPerSecond)),
                       static_cast<std::int64_t>(sign * (diff % kNanosPerSecond))};
}

struct RawFields {
  std::int64_t year, month, day;
};

RawFields raw_date_fields(const JsonMap& m) {
  auto get = [&](const char* key) { return integer_entry(m, key).value_or(0); };
  return RawFields{get("year"), get("month"), get("day")};
}

// Day count of raw fields, a day past the month running on into the next.
__int128 raw_day_number(const RawFields& r) {
  // Months are counted from zero so that values outside 1..12 carry into the year: month 13 is
  // January of the next year. The day is then added to the first of the month, so 2023-02-30 lands
  // on March 2.
  __int128 c = static_cast<__int128>(r.year) * 12 + (static_cast<__int128>(r.month) - 1);
  __int128 y = floor_div(c, 12);
  int m = static_cast<int>(c - y * 12) + 1;
  return days_from_civil(saturate_i64(y), m, 1) + (static_cast<__int128>(r.day) - 1);
}

bool has_invalid_date_fields(const Classed& c) { return c.date && !date_fields(*c.map); }

Date date_or_epoch(const Classed& c) {
  if (c.date) {
    if (auto d = date_fields(*c.map)) return *d;
  }
  return Date{1970, 1, 1};
}

}  // namespace

DurationParts calendar_difference(const LocalDateTime& a, const LocalDateTime& b) {
  return difference(a.date.year, a.date.month, a.date.day, days_from_civil(a.date), time_nanos(a.time),
                    b.date.year, b.date.month, b.date.day, days_from_civil(b.date), time_nanos(b.time));
}

Result duration_function(const JsonValue& arg) {
  if (arg.is_null()) return JsonValue();
  if (arg.is_string()) return duration_of_text(arg.as_string(), duration_value);
  if (arg.is_map()) return duration_of_map(arg.as_map());
  return std::unexpected("duration() argument must be a string or map, got " +
                         value::to_json(arg, value::JsonFloats::Cypher));
}

// Uses the same reading as duration() itself, so both accept the same texts and give the same
// errors.
Result duration_text_function(const std::string& text) { return duration_of_text(text, duration_text_only); }

JsonValue duration_between_function(const JsonValue& av, const JsonValue& bv, std::string_view name) {
  if (!av.is_map() || !bv.is_map()) return duration_value(DurationParts{});
  Classed a = classify(av), b = classify(bv);
  const __int128 day_nanos = static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond;
  // This path works on the stored numbers and applies no offsets. It has to come first, because
  // the paths below would replace unreadable date fields by 1970-01-01.
  if (a.date && b.date && (has_invalid_date_fields(a) || has_invalid_date_fields(b))) {
    RawFields ra = raw_date_fields(*a.map), rb = raw_date_fields(*b.map);
    __int128 da = raw_day_number(ra), db = raw_day_number(rb);
    __int128 ta = time_nanos(time_fields(*a.map)), tb = time_nanos(time_fields(*b.map));
    // The same measures as the date-time path below, on the raw fields.
    __int128 distance = (db - da) * day_nanos + (tb - ta);
    // Truncates toward zero: 36 hours is 1 day, and 36 hours backward is -1 day.
    if (name == "duration.indays") return only_days(distance / day_nanos);
    if (name == "duration.inseconds") return from_nanos(distance);
    DurationParts p = difference(ra.year, ra.month, ra.day, da, ta, rb.year, rb.month, rb.day, db, tb);
    if (name == "duration.inmonths") return only_months(p.months);
    return duration_value(p);
  }
  // Once one side is a bare time, only the times of day are compared and any date on the other
  // side adds no days. Months and days are therefore zero.
  if (a.time || b.time) {
    if (name == "duration.indays" || name == "duration.inmonths") return duration_value(DurationParts{});
    // Used only to look up a named zone's offset, which can depend on the date.
    Date ref = a.date ? date_or_epoch(a) : (b.date ? date_or_epoch(b) : Date{1970, 1, 1});
    TimeOfDay at = time_fields(*a.map), bt = time_fields(*b.map);
    auto offset_of = [&](const Classed& self, const Classed& other,
                         const TimeOfDay& t) -> std::optional<std::int64_t> {
      // A value without an offset is read as if it were in the other value's zone; if neither has
      // one, both count as offset 0.
      if (self.zoned) return own_offset(self);
      if (other.zoned) return zone_by_name(ref, t.seconds, zone_text(other)).instant_offset();
      return std::nullopt;
    };
    auto oa = offset_of(a, b, at);
    std::int64_t ob = offset_of(b, a, bt).value_or(0);
    // Local time minus offset puts both on one clock: from 12:00+02:00 to 11:00Z is 10:00 to
    // 11:00, or 3600 seconds.
    __int128 distance = (time_nanos(bt) - static_cast<__int128>(ob) * kNanosPerSecond) -
                        (time_nanos(at) - static_cast<__int128>(oa.value_or(0)) * kNanosPerSecond);
    return from_nanos(distance);
  }
  LocalDateTime la{date_or_epoch(a), time_fields(*a.map)};
  LocalDateTime lb{date_or_epoch(b), time_fields(*b.map)};
  auto offset_of = [&](const Classed& self, const Classed& other, const LocalDateTime& l) -> std::int64_t {
    if (self.zoned) return own_offset(self);
    if (other.zoned) return zone_by_name(l.date, l.time.seconds, zone_text(other)).instant_offset();
    return 0;
  };
  std::int64_t oa = offset_of(a, b, la), ob = offset_of(b, a, lb);
  // Moves B onto A's local clock: with A at +02:00 and B at 10:00Z the shift is 7200 seconds and B
  // reads 12:00. Months and days are then counted on A's calendar.
  __int128 shift = (static_cast<__int128>(oa) - ob) * kNanosPerSecond;
  __int128 a_ns = local_nanos(la);
  __int128 b_ns = local_nanos(lb) + shift;
  if (name == "duration.indays") return only_days((b_ns - a_ns) / day_nanos);
  if (name == "duration.inseconds") return from_nanos(b_ns - a_ns);
  // B moved into A's offset, as a local date-time (the move may leave the
  // calendar's years).
  __int128 b_days = floor_div(b_ns, day_nanos);
  // Since the day count was floored, this stays within 0 and one day even for moments before day
  // zero; -1 ns is the last nanosecond of day -1.
  __int128 b_time = b_ns - b_days * day_nanos;
  Date moved = wide_date_from_days(static_cast<std::int64_t>(b_days));
  DurationParts p = difference(la.date.year, la.date.month, la.date.day, days_from_civil(la.date),
                               time_nanos(la.time), moved.year, moved.month, moved.day, b_days, b_time);
  if (name == "duration.inmonths") return only_months(p.months);
  return duration_value(p);
}

}  // namespace kavrodb::temporal
