/*
 * Reads dates, times, zones and date-times from text. Common fixed shapes are tried first by
 * direct digit reads; other texts go to a small pattern matcher that collects fields, which are
 * then turned into a date or time only if they name one that exists. A date-time is split at its
 * first 'T', the zone is cut from the end of the time, and each piece goes to its own reader.
 * Failures come back as an empty optional from the inner readers and as an error text quoting the
 * input from the outer ones.
 */
#include "cypher/temporal/parse.h"

namespace kavrodb::temporal {

namespace {

// Length of the Unicode White_Space character at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D)) ? 1 : 0;
  // A text shorter than the sequence simply compares unequal, so truncated characters at the end
  // are harmless here.
  auto is = [&](std::string_view seq) { return s.substr(0, seq.size()) == seq; };
  if (is("\xC2\x85") || is("\xC2\xA0")) return 2;
  if (is("\xE1\x9A\x80") || is("\xE2\x80\xA8") || is("\xE2\x80\xA9") || is("\xE2\x80\xAF") ||
      is("\xE2\x81\x9F") || is("\xE3\x80\x80")) {
    return 3;
  }
  if (s.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(s[1]) == 0x80) {
    unsigned char d = static_cast<unsigned char>(s[2]);
    if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
  }
  return 0;
}

// The last White_Space character ending `s`: its length, or 0.
std::size_t white_space_before_end(std::string_view s) {
  // A last byte below 0x80 is a whole character by itself, which settles most texts without trying
  // longer sequences.
  if (!s.empty() && static_cast<unsigned char>(s.back()) < 0x80)
    return white_space_at(s.substr(s.size() - 1));
  for (std::size_t len : {1u, 2u, 3u}) {
    // The recognised length must equal the length tried, so the match reaches exactly to the end
    // of the text.
    if (s.size() >= len && white_space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer of the given signedness: optional sign ("+" only when unsigned),
// then digits, within the bounds.
std::optional<std::int64_t> bounded_integer(std::string_view s, bool allow_minus, __int128 lo, __int128 hi) {
  // An empty text or a lone sign gives none. Without allow_minus a '-' is refused as a character
  // that is no digit.
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || (allow_minus && s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  __int128 v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
    // Stops long digit runs before the 128-bit value can overflow. The limit is wide enough for
    // the magnitude of either bound: for 32 bits it is 4294967296, so "-2147483648" gets through
    // and is checked exactly after the sign is applied.
    if (v > hi + 1 - lo) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> i32(std::string_view s) { return bounded_integer(s, true, INT32_MIN, INT32_MAX); }
std::optional<std::int64_t> u32(std::string_view s) { return bounded_integer(s, false, 0, UINT32_MAX); }

// The ranges are checked before month and day are narrowed to int; date_exists then refuses days
// such as February 30.
std::optional<Date> existing(std::int64_t y, std::int64_t m, std::int64_t d) {
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  Date out{y, static_cast<int>(m), static_cast<int>(d)};
  if (!date_exists(out)) return std::nullopt;
  return out;
}

// The date a pattern's fields name, when they name one that exists.
std::optional<Date> date_of(const PatternFields& f) {
  // The week form needs all three of its fields, and a pattern that sets none of the complete
  // groups gives no date.
  if (f.week_year && f.week && f.weekday) return date_from_iso_week(*f.week_year, *f.week, *f.weekday);
  if (f.year && f.ordinal) return date_from_ordinal(*f.year, *f.ordinal);
  if (f.year && f.month && f.day) return existing(*f.year, *f.month, *f.day);
  return std::nullopt;
}

std::optional<Date> match_date(std::string_view pattern, std::string_view s) {
  auto f = match_pattern(pattern, s);
  if (!f) return std::nullopt;
  return date_of(*f);
}

}  // namespace

std::string_view strip_white_space(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before_end(s)) s.remove_suffix(n);
  return s;
}

std::optional<PatternFields> match_pattern(std::string_view pattern, std::string_view text) {
  // Walks pattern and text together. White space is skipped before a numeric field but not before
  // a literal or a fraction, so "12: 30" matches "%H:%M" and "12 :30" does not.
  PatternFields f;
  std::size_t pos = 0;
  // Takes as many digits as it can up to max_len and moves `pos` past them; none when there is no
  // digit or the value exceeds 64 bits.
  auto digits = [&](std::size_t max_len) -> std::optional<std::int64_t> {
    std::size_t start = pos;
    __int128 v = 0;
    while (pos < text.size() && pos - start < max_len && is_digit(text[pos])) {
      v = v * 10 + (text[pos] - '0');
      if (v > INT64_MAX) return std::nullopt;
      ++pos;
    }
    if (pos == start) return std::nullopt;
    return static_cast<std::int64_t>(v);
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p != '%') {
      if (pos >= text.size() || text[pos] != p) return std::nullopt;
      ++pos;
      continue;
    }
    // Every '%' in a pattern must be followed by a code, since the next character is read without
    // a bounds check.
    char code = pattern[++i];
    if (code == '.') {  // %.f
      ++i;
      // The fraction is optional: without a dot nothing is consumed, but a dot must have at least
      // one digit after it.
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t frac = 0;
        while (pos < text.size() && is_digit(text[pos])) {
          // Digits past the ninth are consumed but dropped, as they are finer than a nanosecond.
          if (pos - start < 9) frac = frac * 10 + (text[pos] - '0');
          ++pos;
        }
        if (pos == start) return std::nullopt;
        // Scales to nanoseconds: ".5" is gathered as 5 and becomes 500000000.
        for (std::size_t k = pos - start; k < 9; ++k) frac *= 10;
        f.fraction = frac;
      }
      continue;
    }
    while (std::size_t n = white_space_at(text.substr(pos))) pos += n;
    std::optional<std::int64_t> v;
    if (code == 'Y' || code == 'G') {
      // A signed year may have any number of digits, an unsigned one at most four. "+12345-01-01"
      // therefore matches "%Y-%m-%d", while "12345-01-01" stops at the fifth digit. The limit is
      // also what lets "%Y%m%d" find where the year ends.
      if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bool neg = text[pos] == '-';
        ++pos;
        v = digits(SIZE_MAX);
        if (v && neg) v = -*v;
      } else {
        v = digits(4);
      }
    } else {
      std::size_t width = code == 'j' ? 3 : (code == 'u' ? 1 : 2);
      v = digits(width);
    }
    if (!v) return std::nullopt;
    auto within = [&](std::int64_t lo, std::int64_t hi) { return *v >= lo && *v <= hi; };
    switch (code) {
      case 'Y': f.year = v; break;
      case 'G': f.week_year = v; break;
      case 'm': if (!within(1, 12)) return std::nullopt; f.month = v; break;
      case 'd': if (!within(1, 31)) return std::nullopt; f.day = v; break;
      case 'j': if (!within(1, 366)) return std::nullopt; f.ordinal = v; break;
      case 'V': if (!within(1, 53)) return std::nullopt; f.week = v; break;
      case 'u': if (!within(1, 7)) return std::nullopt; f.weekday = v; break;
      case 'H': if (!within(0, 23)) return std::nullopt; f.hour = v; break;
      case 'M': if (!within(0, 59)) return std::nullopt; f.minute = v; break;
      // Second 60 is let through for leap seconds and rewritten after the loop.
      case 'S': if (!within(0, 60)) return std::nullopt; f.second = v; break;
      default: return std::nullopt;
    }
  }
  // Text left over after the pattern ends is a mismatch.
  if (pos != text.size()) return std::nullopt;
  // A leap second is kept as second 59 with an extra second in the fraction: "23:59:60.5" gives 59
  // and 1500000000. Users of the fraction must therefore expect values of a full second or more.
  if (f.second && *f.second == 60) {
    f.second = 59;
    f.fraction += kNanosPerSecond;
  }
  return f;
}

namespace {

// Two ASCII digits at p, or -1.
int two_digits_at(std::string_view s, std::size_t p) {
  // The caller must make sure that p + 1 lies inside the text.
  if (!is_digit(s[p]) || !is_digit(s[p + 1])) return -1;
  return (s[p] - '0') * 10 + (s[p + 1] - '0');
}

// The common shape YYYY-MM-DD of an existing date, read directly; none for
// any other text, which the general rules then read.
std::optional<Date> plain_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const int hi = two_digits_at(s, 0), lo = two_digits_at(s, 2), m = two_digits_at(s, 5),
            d = two_digits_at(s, 8);
  if (hi < 0 || lo < 0 || m < 0 || d < 0) return std::nullopt;
  return existing(hi * 100 + lo, m, d);
}

// The common shapes hh:mm and hh:mm:ss of a time of day, read directly; none
// for any other text (a fraction, a leap second, no colons), which the
// general rules then read.
std::optional<TimeOfDay> plain_time(std::string_view s) {
  // The size test comes first, so the fixed positions read below exist.
  if ((s.size() != 5 && s.size() != 8) || s[2] != ':') return std::nullopt;
  const int h = two_digits_at(s, 0), m = two_digits_at(s, 3);
  int sec = 0;
  if (s.size() == 8) {
    if (s[5] != ':') return std::nullopt;
    sec = two_digits_at(s, 6);
  }
  // A pair that is not two digits arrives as -1 and is refused by the same range checks.
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 59) return std::nullopt;
  return TimeOfDay{h * 3600 + m * 60 + sec, 0};
}

}  // namespace

std::expected<Date, std::string> parse_date(std::string_view text) {
  // Text with surrounding white space misses this shortcut and is stripped below.
  if (auto d = plain_date(text)) return *d;
  const std::string_view s = strip_white_space(text);
  const std::size_t n = s.size();
  auto error = [&] { return std::unexpected("cannot parse date: '" + std::string(s) + "'"); };
  const std::size_t w = s.find_first_of("Ww");
  const bool has_w = w != std::string_view::npos;
  auto week_monday = [](std::int64_t y, std::int64_t week) { return date_from_iso_week(y, week, 1); };
  // The length of the stripped text selects the short forms, which fill in what is missing: the
  // first month, the first day or the Monday. If the fields are numbers but name no date, most
  // branches fail at once; if they are not numbers, the general patterns get a try.
  if (n == 4) {
    if (auto y = i32(s)) {
      if (auto d = existing(*y, 1, 1)) return *d;
    }
  } else if (n == 6) {
    // "202403" is 2024-03-01.
    auto y = i32(s.substr(0, 4));
    auto m = u32(s.substr(4, 2));
    if (y && m) {
      auto d = existing(*y, *m, 1);
      if (!d) return error();
      return *d;
    }
  } else if (n == 7 && has_w) {
    // A W at the very end leaves no week digits. "2024W05" is the Monday of ISO week 5,
    // 2024-01-29.
    if (w != n - 1) {
      auto y = i32(s.substr(0, w));
      auto wk = u32(s.substr(w + 1));
      if (y && wk) {
        auto d = week_monday(*y, *wk);
        if (!d) return error();
        return *d;
      }
    }
  } else if (n == 7) {
    std::size_t dash = s.find('-');
    if (dash != std::string_view::npos) {
      auto y = i32(s.substr(0, dash));
      auto m = u32(s.substr(dash + 1));
      if (y && m) {
        auto d = existing(*y, *m, 1);
        if (!d) return error();
        return *d;
      }
    }
  } else if (n == 8 && has_w && s[4] == '-') {
    auto y = i32(s.substr(0, 4));
    auto wk = u32(s.substr(6, 2));
    if (y && wk) {
      auto d = week_monday(*y, *wk);
      if (!d) return error();
      return *d;
    }
  } else if (n == 8) {
    // Eight characters hold three forms: "2024W051" with a weekday, "2024-060" as day 60 of the
    // year (February 29) and "20240301". A miss falls through, because "2024-3-1" also has eight
    // characters and is read by the pattern below.
    const char* pattern = has_w ? "%GW%V%u" : (s[4] == '-' ? "%Y-%j" : "%Y%m%d");
    if (auto d = match_date(pattern, s)) return *d;
  }
  if (auto d = match_date("%Y-%m-%d", s)) return *d;
  if (auto d = match_date("%G-W%V-%u", s)) return *d;
  // Nine characters still unread here can be a five-digit year with a week, such as "12024-W05".
  // The year is cut one character before the W to leave out the dash.
  if (n == 9) {
    if (!is_digit(s[0])) return error();
    std::size_t p = s.find('W');
    if (p == std::string_view::npos) p = s.find('w');
    if (p == std::string_view::npos || p < 2) return error();
    auto y = i32(s.substr(0, p - 1));
    auto wk = u32(s.substr(p + 1));
    if (!y || !wk) return error();
    auto d = week_monday(*y, *wk);
    if (!d) return error();
    return *d;
  }
  // Seven digits are a year and a day of the year: "2024060" is 2024-02-29.
  if (n == 7 && s.find_first_of("-Ww") == std::string_view::npos) {
    if (auto d = match_date("%Y%j", s)) return *d;
  }
  return error();
}

std::optional<TimeOfDay> parse_time(std::string_view text) {
  if (auto t = plain_time(text)) return *t;
  static constexpr const char* kPatterns[] = {"%H:%M:%S%.f", "%H:%M:%S", "%H:%M",
                                              "%H%M%S%.f",   "%H%M%S",   "%H%M"};
  // The first pattern that fits the whole text wins. "1430" fails the patterns with seconds for
  // want of digits and is read by "%H%M".
  for (const char* pattern : kPatterns) {
    auto f = match_pattern(pattern, text);
    if (!f) continue;
    std::int64_t s = f->second.value_or(0);
    // Hour and minute are dereferenced without a check, so each pattern in the list must contain
    // both.
    return TimeOfDay{*f->hour * 3600 + *f->minute * 60 + s, f->fraction};
  }
  // An hour alone: "14" is 14:00, and a plus with one digit, "+5", is 05:00.
  if (text.size() == 2) {
    if (text[0] == '+' && is_digit(text[1])) return TimeOfDay{(text[1] - '0') * 3600, 0};
    if (is_digit(text[0]) && is_digit(text[1])) {
      int h = (text[0] - '0') * 10 + (text[1] - '0');
      if (h <= 23) return TimeOfDay{h * 3600, 0};
    }
  }
  return std::nullopt;
}

namespace {

// The common ending "+hh:mm" or "-hh:mm" (hours at most 18) of a time
// without a zone name: whether the text ends so (other texts the general
// rules read), and whether the offset is 0. The scan from the end that those
// rules make finds this sign first: the five bytes after it hold no sign.
bool plain_offset(std::string_view text, bool& zero) {
  const std::size_t n = text.size();
  // At least one character must stand before the sign, so an offset is not taken from a text that
  // has no time.
  if (n < 7 || (text[n - 6] != '+' && text[n - 6] != '-') || text[n - 3] != ':') return false;
  const int h = two_digits_at(text, n - 5), m = two_digits_at(text, n - 2);
  if (h < 0 || h > 18 || m < 0 || m > 59) return false;
  zero = h == 0 && m == 0;
  return true;
}

}  // namespace

TimeAndZone split_time_zone(std::string_view text) {
  // An offset of zero is written "Z" whichever sign it had. The time in the result is a view into
  // `text`, which must stay alive while it is used; the zone is a string of its own.
  if (bool zero = false; plain_offset(text, zero)) {
    TimeAndZone out{text.substr(0, text.size() - 6), std::nullopt};
    out.zone.emplace(zero ? std::string_view("Z") : text.substr(text.size() - 6));
    return out;
  }
  std::optional<std::string_view> name;
  std::string_view base = text;
  // "12:00+02:00[Europe/Paris]" gives the time "12:00" and the zone "+02:00[Europe/Paris]": the
  // bracketed name is set aside, the offset is read from what is left, and the name is put back
  // after it.
  std::size_t open = text.find('[');
  if (open != std::string_view::npos && !text.empty() && text.back() == ']') {
    name = text.substr(open + 1, text.size() - open - 2);
    base = text.substr(0, open);
  }
  auto with_name = [&](std::string zone) {
    if (name) zone += "[" + std::string(*name) + "]";
    return zone;
  };
  if (!base.empty() && base.back() == 'Z')
    return TimeAndZone{base.substr(0, base.size() - 1), with_name("Z")};
  // Goes from the end toward the start and never looks at index 0, so the leading plus of "+5"
  // stays part of the time.
  for (std::size_t i = base.size(); i-- > 1;) {
    char sign = base[i];
    if (sign != '+' && sign != '-') continue;
    std::string_view r = base.substr(i + 1);
    std::optional<std::int64_t> h, m;
    std::size_t colon = r.find(':');
    if (colon != std::string_view::npos) {
      // Accepts "+2:00", "+02" and "+0200", which are all written back as "+02:00".
      h = u32(r.substr(0, colon));
      m = u32(r.substr(colon + 1));
    } else if (r.size() == 2) {
      h = u32(r);
      m = 0;
    } else if (r.size() == 4) {
      h = u32(r.substr(0, 2));
      m = u32(r.substr(2, 2));
    }
    // A sign that starts no usable offset is passed over and the search goes on to its left.
    if (!h || !m || *h > 18 || *m > 59) continue;
    std::string zone;
    if (*h == 0 && *m == 0) {
      zone = "Z";
    } else {
      zone += sign;
      // The limits of 18 and 59 checked above guarantee that two digits are enough.
      zone += static_cast<char>('0' + *h / 10);
      zone += static_cast<char>('0' + *h % 10);
      zone += ':';
      zone += static_cast<char>('0' + *m / 10);
      zone += static_cast<char>('0' + *m % 10);
    }
    return TimeAndZone{base.substr(0, i), with_name(std::move(zone))};
  }
  if (name) return TimeAndZone{base, std::string(*name)};
  return TimeAndZone{base, std::nullopt};
}

// The zone is split off and dropped without being checked; the error quotes the full text with it.
std::expected<TimeOfDay, std::string> parse_time_text(std::string_view text) {
  if (auto t = parse_time(split_time_zone(text).time)) return *t;
  return std::unexpected("cannot parse time: '" + std::string(text) + "'");
}

std::expected<ParsedDateTime, std::string> parse_datetime(std::string_view text) {
  auto error = [&] { return std::unexpected("cannot parse datetime: '" + std::string(text) + "'"); };
  // Without a 'T' the whole text must be a date, which gets the default time and no zone.
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) {
    auto d = parse_date(text);
    if (!d) return error();
    return ParsedDateTime{LocalDateTime{*d, TimeOfDay{}}, std::nullopt};
  }
  auto d = parse_date(text.substr(0, t));
  if (!d) return error();
  TimeAndZone split = split_time_zone(text.substr(t + 1));
  TimeOfDay time;
  // An empty time is accepted, so "2024-03-01TZ" keeps the default time together with the zone
  // "Z".
  if (!split.time.empty()) {
    auto parsed = parse_time(split.time);
    if (!parsed) return error();
    time = *parsed;
  }
  return ParsedDateTime{LocalDateTime{*d, time}, std::move(split.zone)};
}

// Reads only the year-month-day form, but with years far beyond four digits. White space around
// the text is dropped.
std::optional<WideDateTime> parse_wide_date(std::string_view text) {
  std::string_view s = strip_white_space(text);
  std::size_t t = s.find('T');
  std::string_view date = s.substr(0, t);
  if (date.empty()) return std::nullopt;
  bool negative = false;
  // The sign is removed first so that the dashes still left are separators, of which there must be
  // exactly two.
  if (date[0] == '+' || date[0] == '-') {
    negative = date[0] == '-';
    date.remove_prefix(1);
  }
  std::size_t d1 = date.find('-');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::size_t d2 = date.find('-', d1 + 1);
  if (d2 == std::string_view::npos || date.find('-', d2 + 1) != std::string_view::npos) return std::nullopt;
  // Capping the magnitude at INT64_MAX means that negating it cannot overflow.
  auto year = bounded_integer(date.substr(0, d1), false, 0, INT64_MAX);
  auto month = u32(date.substr(d1 + 1, d2 - d1 - 1));
  auto day = u32(date.substr(d2 + 1));
  if (!year || !month || !day) return std::nullopt;
  std::int64_t y = negative ? -*year : *year;
  // Runs before month and day are narrowed to int, since each may be as large as UINT32_MAX here.
  if (!wide_date_valid(y, *month, *day)) return std::nullopt;
  // A year that fits 64 bits can still have a day count about 365 times larger that does not, and
  // such dates are refused.
  if (!fits_i64(days_from_civil(y, static_cast<int>(*month), static_cast<int>(*day)))) return std::nullopt;
  TimeOfDay time;
  if (t != std::string_view::npos) {
    // No zone is split off, so "12:00Z" after the 'T' fails, and so does an empty time, which
    // parse_datetime accepts.
    auto parsed = parse_time(s.substr(t + 1));
    if (!parsed) return std::nullopt;
    time = *parsed;
  }
  return WideDateTime{y, static_cast<int>(*month), static_cast<int>(*day), time};
}

}  // namespace kavrodb::temporal
