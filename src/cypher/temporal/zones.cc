/*
 * Turns zone texts into UTC offsets and offsets back into text. Zone names come from the tzdata.zi
 * index, read once per process, and their rules are loaded through Abseil on first use. Loaded
 * rules sit in a shared cache behind a mutex, with the last zone of each thread kept in front of
 * it so that repeated lookups take no lock. A name that cannot be resolved falls back to being
 * read as an offset, and an unreadable offset counts as UTC.
 */
#include "cypher/temporal/zones.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "value/thread_state.h"

namespace kavrodb::temporal {

namespace {

// A signed decimal integer: an optional sign, then one or more digits.
std::optional<std::int64_t> signed_integer(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // A magnitude of 2^63 is let through here because it is valid with a minus sign; the range
    // check after the sign is applied rejects it when positive. Stopping at this point also keeps
    // long digit strings from overflowing v.
    if (v > static_cast<__int128>(INT64_MAX) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (!fits_i64(v)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// The parts are not limited to clock ranges, so 1 hour and 90 minutes give 9000 seconds. None when
// the total leaves 64 bits.
std::optional<std::int64_t> checked_offset(std::int64_t h, std::int64_t m, std::int64_t s, bool negate) {
  __int128 total = static_cast<__int128>(h) * 3600 + static_cast<__int128>(m) * 60 + s;
  if (negate) total = -total;
  if (!fits_i64(total)) return std::nullopt;
  return static_cast<std::int64_t>(total);
}

// The zone directory's names: each name with the Zone name whose rules it uses.
struct ZoneNames {
  std::unordered_map<std::string, std::string> target;
};

const ZoneNames& zone_names() {
  // Initialisation of a function-local static runs once even when several threads arrive together,
  // and the set is read-only afterwards. If the index cannot be opened, the set stays empty and no
  // name is known.
  static const ZoneNames names = [] {
    ZoneNames out;
    const char* dir = std::getenv("TZDIR");
    std::string path = (dir && *dir) ? std::string(dir) : std::string("/usr/share/zoneinfo");
    std::ifstream in(path + "/tzdata.zi");
    std::unordered_map<std::string, std::string> links;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string kind, a, b;
      words >> kind >> a;
      if (kind == "Z" && !a.empty()) {
        out.target[a] = a;
      } else if (kind == "L" && (words >> b) && !a.empty()) {
        // A link line gives the target first and the new name second, hence the swapped key and
        // value.
        links[b] = a;
      }
    }
    // Links name a zone or, rarely, another link: follow a few hops.
    for (const auto& [name, first] : links) {
      std::string t = first;
      // The hop limit also ends the walk if links form a cycle; a link that reaches no zone is
      // left out of the set.
      for (int hop = 0; hop < 8 && !out.target.contains(t); ++hop) {
        auto it = links.find(t);
        if (it == links.end()) break;
        t = it->second;
      }
      // The stored value is the final zone, never another link, so one lookup is enough later;
      // emplace leaves an existing entry of the same name untouched.
      if (out.target.contains(t)) out.target.emplace(name, out.target.at(t));
    }
    return out;
  }();
  return names;
}

// The last name a thread asked for and its rules: rows of one column mostly
// share a zone.
struct LastZone {
  std::string name;
  std::optional<absl::TimeZone> zone;
};
LastZone& thread_last_zone() { return value::thread_object<LastZone>(); }
const value::ThreadStateSetup kThreadState([] { (void)thread_last_zone(); });

// The loaded rules of a zone name of the set; none when the zone library
// cannot load them.
std::optional<absl::TimeZone> load_zone(const std::string& name) {
  LastZone& last = thread_last_zone();
  // An empty last.name means that nothing is remembered yet, so an empty request must not match
  // it.
  if (!name.empty() && name == last.name) return last.zone;
  static std::mutex mu;
  static std::unordered_map<std::string, std::optional<absl::TimeZone>> cache;
  const auto& names = zone_names().target;
  auto t = names.find(name);
  if (t == names.end()) return std::nullopt;
  std::optional<absl::TimeZone> loaded;
  {
    std::lock_guard lock(mu);
    // The cache is keyed by the target zone, so all links to one zone share a single load. A
    // failed load is stored as none and not tried again.
    auto it = cache.find(t->second);
    if (it != cache.end()) {
      loaded = it->second;
    } else {
      absl::TimeZone tz;
      if (absl::LoadTimeZone(t->second, &tz)) loaded = tz;
      cache.emplace(t->second, loaded);
    }
  }
  // Reached only for names in the set; an unknown name returns earlier and leaves the thread's
  // last zone in place.
  last.name = name;
  last.zone = loaded;
  return loaded;
}

ZoneResolution from_offset_text(std::string_view text) {
  // The printed form "+hh:mm" of an offset that is not 0 is its own text.
  auto digit = [&text](std::size_t i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1; };
  if (text.size() == 6 && (text[0] == '+' || text[0] == '-') && text[3] == ':') {
    const int h1 = digit(1), h2 = digit(2), m1 = digit(4), m2 = digit(5);
    // The OR of the digits is 0 only for a zero offset, which goes on to the general path and is
    // printed as "Z". Minutes above 59 go there too: "+01:90" parses to 9000 seconds and comes
    // back as "+02:30".
    if (h1 >= 0 && h2 >= 0 && m1 >= 0 && m1 <= 5 && m2 >= 0 && (h1 | h2 | m1 | m2) != 0) {
      const std::int64_t seconds = (h1 * 10 + h2) * 3600 + (m1 * 10 + m2) * 60;
      return ZoneResolution{std::string(text), text[0] == '-' ? -seconds : seconds, std::nullopt, 0};
    }
  }
  std::int64_t off = parse_offset(text).value_or(0);
  return ZoneResolution{offset_text(off), off, std::nullopt, 0};
}

}  // namespace

// Accepts "Z", or a sign followed by hh, hhmm or parts separated by colons. Other texts give none,
// so a caller can tell an unreadable offset from a zero one.
std::optional<std::int64_t> parse_offset(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.size() == 1) return s == "Z" ? std::optional<std::int64_t>(0) : std::nullopt;
  if (s[0] != '+' && s[0] != '-') return std::nullopt;
  const bool negate = s[0] == '-';
  std::string_view r = s.substr(1);
  std::int64_t h = 0, m = 0, sec = 0;
  if (r.find(':') == std::string_view::npos) {
    if (r.size() == 2) {
      auto hv = signed_integer(r);
      if (!hv) return std::nullopt;
      h = *hv;
    } else if (r.size() == 4) {
      auto hv = signed_integer(r.substr(0, 2));
      auto mv = signed_integer(r.substr(2, 2));
      if (!hv || !mv) return std::nullopt;
      h = *hv;
      m = *mv;
    } else {
      return std::nullopt;
    }
  } else {
    // The loop fills hours, minutes and seconds in turn, and missing parts stay 0: "+05:30:15"
    // gives 18000 + 1800 + 15 = 19815.
    std::int64_t* parts[] = {&h, &m, &sec};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t end = r.find(':', start);
      auto v = signed_integer(r.substr(start, end == std::string_view::npos ? end : end - start));
      if (!v) return std::nullopt;
      *parts[i] = *v;
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  // The sign applies to the whole total, so "-05:30" is -19800 and not -5 hours plus 30 minutes.
  return checked_offset(h, m, sec, negate);
}

std::string offset_text(std::int64_t offset) {
  if (offset == 0) return "Z";
  // Negating as unsigned is defined for the smallest 64-bit value too, where signed negation would
  // overflow.
  std::uint64_t a = offset < 0 ? 0 - static_cast<std::uint64_t>(offset) : static_cast<std::uint64_t>(offset);
  // The longest text has 16 hour digits, a sign and ":mm:ss", 23 characters in all, so the buffer
  // has room to spare.
  char buf[40];
  char* p = buf + sizeof buf;  // written backwards
  auto two = [&p](std::uint64_t v) {
    *--p = static_cast<char>('0' + v % 10);
    *--p = static_cast<char>('0' + v / 10);
  };
  // Seconds are printed only when they are not 0: 19800 gives "+05:30" and 19815 gives
  // "+05:30:15".
  if (a % 60 != 0) {
    two(a % 60);
    *--p = ':';
  }
  two((a % 3600) / 60);
  *--p = ':';
  std::uint64_t hours = a / 3600;
  do {
    *--p = static_cast<char>('0' + hours % 10);
    hours /= 10;
  } while (hours != 0);
  // The loop writes at least one hour digit, so a single zero is enough to pad hours below 10.
  if (a / 3600 < 10) *--p = '0';
  *--p = offset < 0 ? '-' : '+';
  return std::string(p, buf + sizeof buf);
}

// Reads the offset in front of a bracketed name, so "+01:00[Europe/Paris]" gives 3600. Nothing is
// reported as an error: a text without a colon gives 0, and so does a part that is not a number.
std::int64_t zone_offset_seconds(std::string_view z) {
  z = z.substr(0, z.find('['));
  if (z == "Z" || z.empty()) return 0;
  const bool negative = z[0] == '-';
  while (!z.empty() && (z[0] == '+' || z[0] == '-')) z.remove_prefix(1);
  std::size_t colon = z.find(':');
  if (colon == std::string_view::npos) return 0;
  std::int64_t h = signed_integer(z.substr(0, colon)).value_or(0);
  std::int64_t m = signed_integer(z.substr(colon + 1)).value_or(0);
  return checked_offset(h, m, 0, negative).value_or(0);
}

bool is_zone_name(std::string_view name) { return zone_names().target.contains(std::string(name)); }

ZoneResolution zone_by_name(const Date& date, std::int64_t seconds_of_day, std::string_view z) {
  std::string_view candidate, fallback;
  std::size_t open = z.find('[');
  // In the form "offset[name]" the name takes precedence and the offset is used only when the name
  // cannot be loaded. A bare name serves as its own fallback, which normally parses as no offset
  // and so ends as UTC.
  if (open != std::string_view::npos && !z.empty() && z.back() == ']') {
    candidate = z.substr(open + 1, z.size() - open - 2);
    fallback = z.substr(0, open);
  } else if (z == "Z" || (!z.empty() && (z[0] == '+' || z[0] == '-'))) {
    return from_offset_text(z);
  } else {
    candidate = fallback = z;
  }
  std::string name(candidate);
  auto tz = load_zone(name);
  if (!tz) return from_offset_text(fallback);
  absl::CivilSecond local(date.year, date.month, date.day, seconds_of_day / 3600, (seconds_of_day / 60) % 60,
                          seconds_of_day % 60);
  // The instant of the offset in force before any transition: the earlier of
  // two instants of a repeated local time, and for a local time inside a gap
  // the instant that lies the gap's length later on the wall clock.
  absl::TimeZone::TimeInfo info = tz->At(local);
  std::int64_t instant = absl::ToUnixSeconds(info.pre);
  std::int64_t local_seconds =
      static_cast<std::int64_t>(days_from_civil(date)) * kSecondsPerDay + seconds_of_day;
  // This is the offset that was used to turn the local time into the instant; inside a gap it
  // differs from the offset in force at that instant.
  std::int64_t before = local_seconds - instant;
  std::int64_t in_force = tz->At(info.pre).offset;
  // The last field is how far the local clock must move, and is 0 outside a gap. In Europe/Paris,
  // 2024-03-31 02:30 does not exist: the earlier offset of 3600 gives the instant 01:30 UTC, where
  // 7200 is in force, so the difference is 3600 and the clock reads 03:30.
  return ZoneResolution{offset_text(in_force), in_force, std::move(name), in_force - before};
}

}  // namespace kavrodb::temporal
