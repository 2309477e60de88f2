#include "cypher/temporal/temporal_maps.h"

#include <array>
#include <cmath>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/temporal/zones.h"
#include "value/tagged_map.h"

// The builders inline everything they call (flatten): a call per entry into
// the string, vector and value code costs as much as the entry. Sanitizer
// builds leave that out; their instrumented inline copies take minutes to
// compile.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KAVRODB_FLATTEN
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KAVRODB_FLATTEN
#endif
#endif
#ifndef KAVRODB_FLATTEN
#define KAVRODB_FLATTEN [[gnu::flatten]]
#endif

namespace kavrodb::temporal {

namespace {

// The keys of the maps the builders make, in the byte order in which the map
// keeps them. Each type has its own entry count, so a map's size tells which
// layout it would have if a builder made it; readers use that to look at the
// one place a key would be before they search.
constexpr std::string_view kDateKeys[] = {
    value::kSortKeyKey, value::kStrKey, value::kTypeKey, "day",      "dayOfQuarter",
    "dayOfWeek",        "dayOfYear",    "epochDays",     "month",    "ordinalDay",
    "quarter",          "week",         "weekDay",       "weekYear", "year"};
constexpr std::string_view kTimeKeys[] = {value::kSortKeyKey, value::kStrKey,  value::kTypeKey, "hour",
                                          "microsecond",      "millisecond",   "minute",        "nanosecond",
                                          "offset",           "offsetMinutes", "offsetSeconds", "second",
                                          "timezone"};
constexpr std::string_view kLocalTimeKeys[] = {
    value::kSortKeyKey, value::kStrKey, value::kTypeKey, "hour",  "microsecond",
    "millisecond",      "minute",       "nanosecond",    "second"};
constexpr std::string_view kDateTimeKeys[] = {
    value::kSortKeyKey, value::kStrKey, value::kTypeKey, "day",      "dayOfQuarter",  "dayOfWeek",
    "dayOfYear",        "epochMillis",  "epochSeconds",  "hour",     "microsecond",   "millisecond",
    "minute",           "month",        "nanosecond",    "offset",   "offsetMinutes", "offsetSeconds",
    "ordinalDay",       "quarter",      "second",        "timezone", "week",          "weekDay",
    "weekYear",         "year"};
constexpr std::string_view kLocalDateTimeKeys[] = {
    value::kSortKeyKey, value::kStrKey, value::kTypeKey, "day",          "dayOfQuarter",
    "dayOfWeek",        "dayOfYear",    "epochMillis",   "epochSeconds", "hour",
    "microsecond",      "millisecond",  "minute",        "month",        "nanosecond",
    "ordinalDay",       "quarter",      "second",        "week",         "weekDay",
    "weekYear",         "year"};
constexpr std::string_view kDurationKeys[] = {value::kSortKeyKey,
                                              value::kStrKey,
                                              value::kTypeKey,
                                              "days",
                                              "daysOfWeek",
                                              "hours",
                                              "hoursOfDay",
                                              "microseconds",
                                              "microsecondsOfSecond",
                                              "milliseconds",
                                              "millisecondsOfSecond",
                                              "minutes",
                                              "minutesOfHour",
                                              "months",
                                              "monthsOfQuarter",
                                              "monthsOfYear",
                                              "nanoseconds",
                                              "nanosecondsOfSecond",
                                              "quarters",
                                              "quartersOfYear",
                                              "seconds",
                                              "secondsOfMinute",
                                              "weeks",
                                              "years"};

constexpr std::span<const std::string_view> kLayouts[] = {kDateKeys, kTimeKeys, kLocalTimeKeys,
                                                          kDateTimeKeys, kLocalDateTimeKeys, kDurationKeys};

// Each key of the layouts has a slot of its own, a hash of its length and
// two of its bytes (the multipliers were picked for that; checked below).
// Any other key of kMinKeyLength bytes or more falls into some slot too;
// comparing it with the entry found there tells it apart.
constexpr std::size_t kSlots = 128;
constexpr std::size_t kMinKeyLength = 3;
constexpr std::size_t key_slot(std::string_view key) {
  auto byte = [key](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(key[i])); };
  return (key.size() + 24 * byte(2) + 54 * byte(key.size() - 2)) % kSlots;
}

// kSlotKey[slot]: the key of the layouts in that slot, or empty.
constexpr auto kSlotKey = [] {
  std::array<std::string_view, kSlots> out{};
  for (auto layout : kLayouts) {
    for (std::string_view key : layout) out[key_slot(key)] = key;
  }
  return out;
}();
static_assert([] {
  for (auto layout : kLayouts) {
    for (std::string_view key : layout) {
      if (key.size() < kMinKeyLength || kSlotKey[key_slot(key)] != key) return false;
    }
  }
  return true;
}(), "every key of the layouts has a slot of its own");

constexpr std::size_t kMaxLayout = 27;
static_assert([] {
  for (std::size_t i = 0; i < std::size(kLayouts); ++i) {
    if (kLayouts[i].size() >= kMaxLayout) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (kLayouts[i].size() == kLayouts[j].size()) return false;
    }
  }
  return true;
}(), "every layout has a size of its own, below kMaxLayout");
// kPosition[slot][size]: where the key of the slot stands in the layout of
// `size` entries, or -1.
constexpr auto kPosition = [] {
  std::array<std::array<std::int8_t, kMaxLayout>, kSlots> out{};
  for (auto& row : out) row.fill(-1);
  for (auto layout : kLayouts) {
    for (std::size_t i = 0; i < layout.size(); ++i) {
      out[key_slot(layout[i])][layout.size()] = static_cast<std::int8_t>(i);
    }
  }
  return out;
}();

// m.find(key), looking first where a builder would have put the key; `slot` is key_slot(key).
inline const JsonValue* find_in_slot(const JsonMap& m, std::size_t slot, std::string_view key) {
  const std::size_t size = m.size();
  if (size < kMaxLayout) {
    const int at = kPosition[slot][size];
    if (at >= 0) {
      const auto& entry = m.entries()[static_cast<std::size_t>(at)];
      if (std::string_view(entry.first) == key) return &entry.second;
    }
  }
  return m.find(key);
}

// m.find(key) for any key.
const JsonValue* find_key(const JsonMap& m, std::string_view key) {
  if (key.size() < kMinKeyLength) return m.find(key);
  return find_in_slot(m, key_slot(key), key);
}

// The slot of a key of the layouts, found when compiling.
consteval std::size_t slot_of(std::string_view key) {
  if (key.size() < kMinKeyLength || kSlotKey[key_slot(key)] != key) throw "not a key of the layouts";
  return key_slot(key);
}

// find_key for the key of slot S.
template <std::size_t S>
const JsonValue* find_slot_key(const JsonMap& m) {
  return find_in_slot(m, S, kSlotKey[S]);
}

// An integer entry in the signed 64-bit range.
std::optional<std::int64_t> integer_of(const JsonValue* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  if (v->number_kind() == JsonValue::NumberKind::Signed) return v->as_i64();
  if (v->as_u64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(v->as_u64());
}

// The integer under the key of slot S, 0 when missing or not a fitting integer.
template <std::size_t S>
std::int64_t read_or_zero(const JsonMap& m) {
  return integer_of(find_slot_key<S>(m)).value_or(0);
}

// A map under construction whose entries are added in key order. The keys
// are literals, so each is copied with a length known when compiling.
class SortedEntries {
 public:
  explicit SortedEntries(std::size_t n) { entries_.reserve(n); }
  template <std::size_t N>
  void add(const char (&key)[N], std::int64_t v) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key, N - 1),
                          std::forward_as_tuple(Integer{v}));
  }
  template <std::size_t N>
  void add(const char (&key)[N], std::string v) {
    entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key, N - 1),
                          std::forward_as_tuple(Text{v}));
  }
  JsonValue take() { return JsonValue::map(JsonMap::from_sorted(std::move(entries_))); }

 private:
  // Values made where the entry holds them (through the conversion), not
  // made aside and moved in.
  struct Integer {
    std::int64_t v;
    operator JsonValue() const { return JsonValue::from_i64(v); }
  };
  struct Text {
    std::string& v;
    operator JsonValue() const { return JsonValue::string(std::move(v)); }
  };
  std::vector<JsonMap::Entry> entries_;
};

// Decimal writers into a character buffer; each returns the end of what it wrote.
char* two(char* p, std::int64_t v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// `v` with at least `width` digits, zero-padded.
char* digits(char* p, std::uint64_t v, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = buf[--n];
  return p;
}

// Four digits for 0..9999, else the sign and at least four digits.
char* year_digits(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) return two(two(p, year / 100), year % 100);
  *p++ = year < 0 ? '-' : '+';
  return digits(p, year < 0 ? 0 - static_cast<std::uint64_t>(year) : static_cast<std::uint64_t>(year), 4);
}

char* date_digits(char* p, const Date& d) {
  p = year_digits(p, d.year);
  *p++ = '-';
  p = two(p, d.month);
  *p++ = '-';
  return two(p, d.day);
}

// Nine fraction digits without trailing zeros.
char* fraction_digits(char* p, std::int64_t f) {
  char buf[9];
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + f % 10);
    f /= 10;
  }
  int n = 9;
  while (n > 0 && buf[n - 1] == '0') --n;
  for (int i = 0; i < n; ++i) *p++ = buf[i];
  return p;
}

// A time of day, a leap second shown as second 60: hh:mm:ss.fffffffff when
// `full`, else hh:mm[:ss[.fraction]] with the seconds only when they or the
// fraction are not 0 and the fraction without trailing zeros.
char* time_digits(char* p, const TimeOfDay& t, bool full) {
  std::int64_t sec = t.seconds % 60, frac = t.fraction;
  if (frac >= kNanosPerSecond) {
    sec += 1;
    frac -= kNanosPerSecond;
  }
  p = two(p, t.seconds / 3600);
  *p++ = ':';
  p = two(p, (t.seconds / 60) % 60);
  if (full) {
    *p++ = ':';
    p = two(p, sec);
    *p++ = '.';
    return digits(p, static_cast<std::uint64_t>(frac), 9);
  }
  if (sec != 0 || frac != 0) {
    *p++ = ':';
    p = two(p, sec);
    if (frac != 0) {
      *p++ = '.';
      p = fraction_digits(p, frac);
    }
  }
  return p;
}

// "<date>T<hh>:<mm>:<ss>.<nine digits>".
std::string local_key(const Date& d, const TimeOfDay& t) {
  char buf[64];
  char* p = date_digits(buf, d);
  *p++ = 'T';
  return std::string(buf, time_digits(p, t, true));
}

// The derived components of a calendar date, from one day count.
struct DateComponents {
  std::int64_t epoch_days;
  int quarter, weekday, day_of_quarter, day_of_year, week;
  std::int64_t week_year;
};

DateComponents date_components(const Date& d) {
  DateComponents c;
  c.epoch_days = static_cast<std::int64_t>(days_from_civil(d));
  c.quarter = (d.month - 1) / 3 + 1;
  c.weekday = iso_weekday(c.epoch_days);
  c.day_of_year = day_of_year(d);
  c.day_of_quarter = c.day_of_year - day_of_year(Date{d.year, 3 * c.quarter - 2, 1}) + 1;
  const IsoWeek w = iso_week(d.year, c.day_of_year, c.weekday);
  c.week = w.week;
  c.week_year = w.year;
  return c;
}

}  // namespace

JsonValue temporal_map(std::string_view type, JsonMap components, std::string text, std::string sort_key) {
  components.insert_or_assign(value::kTypeKey, JsonValue::string(std::string(type)));
  components.insert_or_assign(value::kStrKey, JsonValue::string(std::move(text)));
  components.insert_or_assign(value::kSortKeyKey, JsonValue::string(std::move(sort_key)));
  return JsonValue::map(std::move(components));
}

KAVRODB_FLATTEN JsonValue date_value(const Date& d) {
  const DateComponents c = date_components(d);
  char buf[32];
  std::string text(buf, date_digits(buf, d));
  SortedEntries e(std::size(kDateKeys));
  e.add(value::kSortKeyKey, text);
  e.add(value::kStrKey, std::move(text));
  e.add(value::kTypeKey, std::string("Date"));
  e.add("day", d.day);
  e.add("dayOfQuarter", c.day_of_quarter);
  e.add("dayOfWeek", c.weekday);
  e.add("dayOfYear", c.day_of_year);
  e.add("epochDays", c.epoch_days);
  e.add("month", d.month);
  e.add("ordinalDay", c.day_of_year);
  e.add("quarter", c.quarter);
  e.add("week", c.week);
  e.add("weekDay", c.weekday);
  e.add("weekYear", c.week_year);
  e.add("year", d.year);
  return e.take();
}

namespace {

// The zone text of a "Time": "Z" when there is none, an offset in its
// printed form, anything else as it is.
std::string normalised_zone(std::optional<std::string_view> zone) {
  std::string_view z = zone.value_or("Z");
  if (auto off = parse_offset(z.substr(0, z.find('[')))) return offset_text(*off);
  return std::string(z);
}

}  // namespace

KAVRODB_FLATTEN JsonValue time_value(const TimeOfDay& t, std::optional<std::string_view> zone,
                                      std::string_view type) {
  const bool zoned = type == "Time";
  char buf[40];
  std::string text(buf, time_digits(buf, t, false));
  __int128 nanos = static_cast<__int128>(t.seconds) * kNanosPerSecond + t.fraction;
  std::string normalised;
  std::int64_t offset = 0;
  if (zoned) {
    normalised = normalised_zone(zone);
    offset = zone_offset_seconds(normalised);
    text += normalised;
    nanos = floor_mod(nanos - static_cast<__int128>(offset) * kNanosPerSecond,
                      static_cast<__int128>(kSecondsPerDay) * kNanosPerSecond);
  }
  std::string key(buf, digits(buf, static_cast<std::uint64_t>(nanos), 20));
  SortedEntries e(zoned ? std::size(kTimeKeys) : std::size(kLocalTimeKeys));
  e.add(value::kSortKeyKey, std::move(key));
  e.add(value::kStrKey, std::move(text));
  e.add(value::kTypeKey, std::string(type));
  e.add("hour", t.seconds / 3600);
  e.add("microsecond", t.fraction / 1'000);
  e.add("millisecond", t.fraction / 1'000'000);
  e.add("minute", (t.seconds / 60) % 60);
  e.add("nanosecond", t.fraction);
  if (zoned) {
    e.add("offset", normalised);
    e.add("offsetMinutes", offset / 60);
    e.add("offsetSeconds", offset);
  }
  e.add("second", t.seconds % 60);
  if (zoned) e.add("timezone", std::move(normalised));
  return e.take();
}

std::string time_value_text(const TimeOfDay& t, std::optional<std::string_view> zone, std::string_view type) {
  char buf[40];
  std::string text(buf, time_digits(buf, t, false));
  if (type == "Time") text += normalised_zone(zone);
  return text;
}

namespace {

// "<date>T<time of day>", then for a "DateTime" (`r` its resolved zone) the
// offset text and "[<name>]" when the zone has a name.
std::string datetime_text(const LocalDateTime& local, const ZoneResolution* r) {
  char buf[64];
  char* p = date_digits(buf, local.date);
  *p++ = 'T';
  p = time_digits(p, local.time, false);
  if (!r) return std::string(buf, p);
  if (!r->name && r->offset_text.size() <= static_cast<std::size_t>(buf + sizeof buf - p)) {
    p = std::copy(r->offset_text.begin(), r->offset_text.end(), p);
    return std::string(buf, p);
  }
  const std::size_t head = static_cast<std::size_t>(p - buf);
  std::string text;
  text.reserve(head + r->offset_text.size() + (r->name ? r->name->size() + 2 : 0));
  text.append(buf, head);
  text += r->offset_text;
  if (r->name) {
    text += '[';
    text += *r->name;
    text += ']';
  }
  return text;
}

// A local date-time in its zone: the local date-time (moved out of a
// daylight-saving gap), its instant as a UTC day count (within the
// calendar's years) and time of day, and the nanoseconds since
// 1970-01-01T00:00:00 UTC.
struct ResolvedDateTime {
  LocalDateTime local;
  std::int64_t utc_days;
  TimeOfDay utc_time;
  __int128 epoch_nanos;
};

// Resolves the zone text of a "DateTime" into `r` (a "LocalDateTime" is
// taken as UTC); kRangeError when the moved local date-time or the instant
// leaves the calendar's years.
std::expected<ResolvedDateTime, std::string> resolve_datetime(const LocalDateTime& ldt,
                                                              std::optional<std::string_view> zone,
                                                              bool zoned, ZoneResolution& r) {
  LocalDateTime local = ldt;
  std::int64_t offset = 0;
  if (zoned) {
    r = zone_by_name(local.date, local.time.seconds, zone.value_or("Z"));
    if (r.shift != 0) {
      auto moved = add_nanos(local, static_cast<__int128>(r.shift) * kNanosPerSecond);
      if (!moved) return std::unexpected(std::move(moved.error()));
      local = *moved;
    }
    offset = r.offset;
  }
  __int128 utc_seconds =
      days_from_civil(local.date) * kSecondsPerDay + local.time.seconds - static_cast<__int128>(offset);
  __int128 utc_days = floor_div(utc_seconds, kSecondsPerDay);
  if (utc_days < kMinDay || utc_days > kMaxDay) return std::unexpected(kRangeError);
  TimeOfDay utc_time{static_cast<std::int64_t>(utc_seconds - utc_days * kSecondsPerDay), local.time.fraction};
  return ResolvedDateTime{local, static_cast<std::int64_t>(utc_days), utc_time,
                          utc_seconds * kNanosPerSecond + local.time.fraction};
}

// The map of a local date-time and its instant; `r` is the resolved zone of
// a "DateTime" (its name or offset text is moved into the map), null for a
// "LocalDateTime".
KAVRODB_FLATTEN JsonValue datetime_map(const LocalDateTime& local, const Date& utc_date,
                                       const TimeOfDay& utc_time, __int128 epoch_nanos, ZoneResolution* r,
                                       std::string_view type) {
  const bool zoned = r != nullptr;
  const std::int64_t offset = zoned ? r->offset : 0;
  std::string text = datetime_text(local, r);
  const DateComponents c = date_components(local.date);
  const TimeOfDay& t = local.time;
  SortedEntries e(zoned ? std::size(kDateTimeKeys) : std::size(kLocalDateTimeKeys));
  e.add(value::kSortKeyKey, local_key(utc_date, utc_time));
  e.add(value::kStrKey, std::move(text));
  e.add(value::kTypeKey, std::string(type));
  e.add("day", local.date.day);
  e.add("dayOfQuarter", c.day_of_quarter);
  e.add("dayOfWeek", c.weekday);
  e.add("dayOfYear", c.day_of_year);
  // Truncating quotients, in 64 bits where the nanoseconds fit (years 1678 to 2262).
  auto epoch = [&epoch_nanos](std::int64_t unit) {
    if (fits_i64(epoch_nanos)) return static_cast<std::int64_t>(epoch_nanos) / unit;
    return saturate_i64(epoch_nanos / unit);
  };
  e.add("epochMillis", epoch(1'000'000));
  e.add("epochSeconds", epoch(kNanosPerSecond));
  e.add("hour", t.seconds / 3600);
  e.add("microsecond", t.fraction / 1'000);
  e.add("millisecond", t.fraction / 1'000'000);
  e.add("minute", (t.seconds / 60) % 60);
  e.add("month", local.date.month);
  e.add("nanosecond", t.fraction);
  if (zoned) {
    e.add("offset", r->offset_text);
    e.add("offsetMinutes", offset / 60);
    e.add("offsetSeconds", offset);
  }
  e.add("ordinalDay", c.day_of_year);
  e.add("quarter", c.quarter);
  e.add("second", t.seconds % 60);
  if (zoned) e.add("timezone", r->name ? std::move(*r->name) : std::move(r->offset_text));
  e.add("week", c.week);
  e.add("weekDay", c.weekday);
  e.add("weekYear", c.week_year);
  e.add("year", local.date.year);
  return e.take();
}

}  // namespace

Result datetime_value(const LocalDateTime& ldt, std::optional<std::string_view> zone, std::string_view type) {
  const bool zoned = type == "DateTime";
  ZoneResolution r;
  auto v = resolve_datetime(ldt, zone, zoned, r);
  if (!v) return std::unexpected(std::move(v.error()));
  return datetime_map(v->local, *date_from_days(v->utc_days), v->utc_time, v->epoch_nanos,
                      zoned ? &r : nullptr, type);
}

std::expected<std::string, std::string> datetime_value_text(const LocalDateTime& ldt,
                                                            std::optional<std::string_view> zone,
                                                            std::string_view type) {
  const bool zoned = type == "DateTime";
  ZoneResolution r;
  auto v = resolve_datetime(ldt, zone, zoned, r);
  if (!v) return std::unexpected(std::move(v.error()));
  return datetime_text(v->local, zoned ? &r : nullptr);
}

namespace {

// Seconds and nanoseconds as 128-bit whole seconds s and a fraction n with
// 0 <= n < 10^9.
struct NormalisedSeconds {
  __int128 total;
  __int128 s;
  std::int64_t n;
};

NormalisedSeconds normalise(const DurationParts& p) {
  const __int128 billion = kNanosPerSecond;
  __int128 total = static_cast<__int128>(p.seconds) * billion + p.nanos;
  __int128 s = floor_div(total, billion);
  return NormalisedSeconds{total, s, static_cast<std::int64_t>(total - s * billion)};
}

std::string normalised_duration_text(const DurationParts& p, const NormalisedSeconds& ns) {
  return duration_text(DurationParts{p.months, p.days, saturate_i64(ns.s), ns.n});
}

}  // namespace

std::string duration_value_text(const DurationParts& p) { return normalised_duration_text(p, normalise(p)); }

KAVRODB_FLATTEN JsonValue duration_value(const DurationParts& p) {
  const __int128 billion = kNanosPerSecond;
  const NormalisedSeconds ns = normalise(p);
  const __int128 total = ns.total, s = ns.s;
  const std::int64_t n = ns.n;
  const std::int64_t M = p.months, D = p.days;
  std::string text = normalised_duration_text(p, ns);
  // The key holds magnitudes only; durations are ordered by their parts.
  unsigned __int128 abs_total = total < 0 ? -static_cast<unsigned __int128>(total) : total;
  auto mag = [](std::int64_t v) {
    return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  };
  // Whole seconds of the magnitude (below 2^64 * 10^9 / 10^9, so they fit 64 bits).
  const std::uint64_t abs_seconds = static_cast<std::uint64_t>(abs_total / billion);
  char buf[128];
  char* k = buf;
  *k++ = 'P';
  k = digits(k, mag(M / 12), 20);
  *k++ = 'Y';
  k = digits(k, mag(M % 12), 2);
  *k++ = 'M';
  k = digits(k, mag(D), 20);
  *k++ = 'D';
  *k++ = 'T';
  k = digits(k, abs_seconds / 3600, 20);
  *k++ = 'H';
  k = digits(k, (abs_seconds % 3600) / 60, 2);
  *k++ = 'M';
  k = digits(k, abs_seconds % 60, 2);
  *k++ = '.';
  k = digits(k, static_cast<std::uint64_t>(abs_total - static_cast<unsigned __int128>(abs_seconds) * billion),
             9);
  *k++ = 'S';

  SortedEntries e(std::size(kDurationKeys));
  e.add(value::kSortKeyKey, std::string(buf, k));
  e.add(value::kStrKey, std::move(text));
  e.add(value::kTypeKey, std::string("Duration"));
  // Quotients of the seconds in 64 bits where they fit (128-bit division is a library call).
  auto quotient = [&s](std::int64_t d) -> __int128 {
    return fits_i64(s) ? static_cast<__int128>(static_cast<std::int64_t>(s) / d) : s / d;
  };
  auto remainder = [&s](std::int64_t d) -> __int128 {
    return fits_i64(s) ? static_cast<__int128>(static_cast<std::int64_t>(s) % d) : s % d;
  };
  e.add("days", D);
  e.add("daysOfWeek", D % 7);
  e.add("hours", saturate_i64(quotient(3600)));
  e.add("hoursOfDay", saturate_i64(quotient(3600) - quotient(86400) * 24));
  e.add("microseconds", saturate_i64(s * 1'000'000 + n / 1'000));
  e.add("microsecondsOfSecond", n / 1'000);
  e.add("milliseconds", saturate_i64(s * 1000 + n / 1'000'000));
  e.add("millisecondsOfSecond", n / 1'000'000);
  e.add("minutes", saturate_i64(quotient(60)));
  e.add("minutesOfHour", saturate_i64(remainder(3600) / 60));
  e.add("months", M);
  e.add("monthsOfQuarter", (M % 12) % 3);
  e.add("monthsOfYear", M % 12);
  e.add("nanoseconds", saturate_i64(s * billion + n));
  e.add("nanosecondsOfSecond", n);
  e.add("quarters", M / 3);
  e.add("quartersOfYear", (M % 12) / 3);
  e.add("seconds", saturate_i64(s));
  e.add("secondsOfMinute", saturate_i64(remainder(60)));
  e.add("weeks", D / 7);
  e.add("years", M / 12);
  return e.take();
}

std::string duration_text(const DurationParts& p) {
  char buf[160];
  char* o = buf;
  *o++ = 'P';
  auto number = [&o](std::int64_t v, char unit) {
    if (v < 0) *o++ = '-';
    o = digits(o, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), 1);
    *o++ = unit;
  };
  if (p.months / 12 != 0) number(p.months / 12, 'Y');
  if (p.months % 12 != 0) number(p.months % 12, 'M');
  if (p.days != 0) number(p.days, 'D');
  __int128 total = static_cast<__int128>(p.seconds) * kNanosPerSecond + p.nanos;
  const bool negative = total < 0;
  unsigned __int128 a = negative ? -static_cast<unsigned __int128>(total) : total;
  // |total| / 10^9 is below 2^64 for any 64-bit seconds and nanoseconds.
  const std::uint64_t secs = static_cast<std::uint64_t>(a / kNanosPerSecond);
  const std::uint64_t H = secs / 3600, I = (secs % 3600) / 60, C = secs % 60;
  const auto F = static_cast<std::int64_t>(a - static_cast<unsigned __int128>(secs) * kNanosPerSecond);
  auto part = [&](std::uint64_t v, char unit) {
    if (negative) *o++ = '-';
    o = digits(o, v, 1);
    *o++ = unit;
  };
  if (H != 0 || I != 0 || C != 0 || F != 0) {
    *o++ = 'T';
    if (H != 0) part(H, 'H');
    if (I != 0) part(I, 'M');
    if (F != 0) {
      if (negative) *o++ = '-';
      o = digits(o, C, 1);
      *o++ = '.';
      o = fraction_digits(o, F);
      *o++ = 'S';
    } else if (C != 0) {
      part(C, 'S');
    }
  }
  if (o == buf + 1) return "PT0S";
  return std::string(buf, o);
}

std::optional<std::int64_t> integer_entry(const JsonMap& m, std::string_view key) {
  return integer_of(find_key(m, key));
}

const std::string* string_entry(const JsonMap& m, std::string_view key) {
  const JsonValue* v = find_key(m, key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

std::string_view type_of(const JsonValue& v) {
  if (!v.is_map()) return {};
  const JsonValue* t = find_slot_key<slot_of(value::kTypeKey)>(v.as_map());
  return t && t->is_string() ? std::string_view(t->as_string()) : std::string_view();
}

DurationParts duration_parts(const JsonMap& m) {
  return DurationParts{read_or_zero<slot_of("months")>(m), read_or_zero<slot_of("days")>(m),
                       read_or_zero<slot_of("seconds")>(m), read_or_zero<slot_of("nanosecondsOfSecond")>(m)};
}

std::expected<Date, std::string> date_fields(const JsonMap& m) {
  const std::int64_t y = read_or_zero<slot_of("year")>(m), mo = read_or_zero<slot_of("month")>(m),
                     d = read_or_zero<slot_of("day")>(m);
  Date out{y, static_cast<int>(mo == 0 ? 1 : (mo >= 1 && mo <= 12 ? mo : 0)),
           static_cast<int>(d == 0 ? 1 : (d >= 1 && d <= 31 ? d : 0))};
  if (out.month != 0 && out.day != 0 && date_exists(out)) return out;
  return std::unexpected("invalid date fields: " + std::to_string(y) + "-" + std::to_string(mo) + "-" +
                         std::to_string(d));
}

std::optional<Date> wide_date_fields(const JsonMap& m) {
  const std::int64_t y = read_or_zero<slot_of("year")>(m), mo = read_or_zero<slot_of("month")>(m),
                     d = read_or_zero<slot_of("day")>(m);
  if (!wide_date_valid(y, mo, d)) return std::nullopt;
  return Date{y, static_cast<int>(mo), static_cast<int>(d)};
}

bool time_valid(std::int64_t hour, std::int64_t minute, std::int64_t second, __int128 fraction) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || fraction < 0)
    return false;
  return fraction < kNanosPerSecond || (second == 59 && fraction < 2 * kNanosPerSecond);
}

TimeOfDay time_fields(const JsonMap& m) {
  const std::int64_t h = read_or_zero<slot_of("hour")>(m), mi = read_or_zero<slot_of("minute")>(m),
                     s = read_or_zero<slot_of("second")>(m);
  __int128 f = read_or_zero<slot_of("nanosecond")>(m);
  if (find_slot_key<slot_of(value::kTypeKey)>(m) == nullptr) {
    f += static_cast<__int128>(integer_entry(m, "microsecond").value_or(0)) * 1'000 +
         static_cast<__int128>(integer_entry(m, "millisecond").value_or(0)) * 1'000'000;
  }
  if (!time_valid(h, mi, s, f)) return TimeOfDay{};
  return TimeOfDay{h * 3600 + mi * 60 + s, static_cast<std::int64_t>(f)};
}

bool is_instant_type(std::string_view t) {
  return t == "Date" || t == "Time" || t == "LocalTime" || t == "DateTime" || t == "LocalDateTime";
}

bool has_date(std::string_view t) { return t == "Date" || t == "DateTime" || t == "LocalDateTime"; }

std::optional<Date> move_months(const Date& d, __int128 months) {
  __int128 c = static_cast<__int128>(d.year) * 12 + (d.month - 1) + months;
  __int128 year = floor_div(c, 12);
  int month = static_cast<int>(c - year * 12) + 1;
  if (!fits_i64(year)) return std::nullopt;
  std::int64_t y = static_cast<std::int64_t>(year);
  return Date{y, month, std::min(d.day, month_length(y, month))};
}

std::expected<Date, std::string> add_months_days(const Date& d, __int128 months, __int128 days) {
  auto moved = move_months(d, months);
  auto out = moved ? date_from_days(days_from_civil(*moved) + days) : std::nullopt;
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
  return "ArithmeticError: integer overflow in " + std::to_string(left) + " " + op + " " +
         std::to_string(right);
}

std::string year_text(std::int64_t year) {
  char buf[32];
  return std::string(buf, year_digits(buf, year));
}

std::string date_text(std::int64_t year, int month, int day) {
  char buf[40];
  return std::string(buf, date_digits(buf, Date{year, month, day}));
}

}  // namespace kavrodb::temporal
