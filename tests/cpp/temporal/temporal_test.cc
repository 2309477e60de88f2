// The pattern matcher, the text parsers, offsets and zones, and the calendar
// steps, as tables of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cypher/temporal/clock.h"
#include "cypher/temporal/durations.h"
#include "cypher/temporal/parse.h"
#include "cypher/temporal/temporal_maps.h"
#include "cypher/temporal/zones.h"

namespace kavrodb::temporal {
namespace {

// Brings both outcomes into one text, so a table can hold expected dates and expected error
// messages in the same column.
std::string date_string(const std::expected<Date, std::string>& d) {
  return d ? date_text(d->year, d->month, d->day) : d.error();
}

// The table covers three families of patterns through the same three columns. Numbers take as many
// digits as are there up to their width, so "103" under %H%M is hour 10 and minute 3.
TEST(PatternMatcher, Codes) {
  const struct {
    const char* pattern;
    const char* text;
    bool matches;
    std::int64_t a, b, c;  // year|week-year|hour, month|week|minute, day|weekday|second
  } cases[] = {
      {"%Y-%m-%d", "2024-02-29", true, 2024, 2, 29},
      {"%Y-%m-%d", "+12345-1-5", true, 12345, 1, 5},
      {"%Y-%m-%d", "-0044-03-15", true, -44, 3, 15},
      {"%Y-%m-%d", "12345-01-01", false, 0, 0, 0},  // four digits without a sign
      {"%Y-%m-%d", " 2024- 2- 9", true, 2024, 2, 9},  // white space before numbers
      {"%Y-%m-%d", "2024-13-01", false, 0, 0, 0},
      {"%Y-%m-%d", "2024-02-29 ", false, 0, 0, 0},  // the whole text must be consumed
      {"%G-W%V-%u", "2024-W09-4", true, 2024, 9, 4},
      {"%G-W%V-%u", "2024-w09-4", false, 0, 0, 0},  // literals match case
      {"%G-W%V-%u", "2024-W54-1", false, 0, 0, 0},
      {"%G-W%V-%u", "2024-W09-8", false, 0, 0, 0},
      {"%H:%M:%S", "23:59:60", true, 23, 59, 59},  // leap second
      {"%H:%M:%S", "24:00:00", false, 0, 0, 0},
      {"%H:%M:%S", "10:60:00", false, 0, 0, 0},
      {"%H:%M:%S", "10:30:61", false, 0, 0, 0},
      {"%H%M", "1030", true, 10, 30, 0},
      {"%H%M", "103", true, 10, 3, 0},
      {"%Y-%m-%d", "2024-0\xC3\xA9-01", false, 0, 0, 0},
      {"%Y-%m-%d", "+99999999999999999999-01-01", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto f = match_pattern(c.pattern, c.text);
    // An assertion, because a wrong match result would make the field checks below meaningless.
    // Cases that rightly fail to match skip the rest.
    ASSERT_EQ(f.has_value(), c.matches) << c.pattern << " " << c.text;
    if (!f) continue;
    // A pattern fills only its own fields, so the first one present tells which family is read:
    // year, then week-year, then hour. A missing hour or minute shows up as -1, while a missing
    // second counts as 0, because %H%M reads none.
    std::int64_t a = f->year ? *f->year : (f->week_year ? *f->week_year : f->hour.value_or(-1));
    std::int64_t b = f->month ? *f->month : (f->week ? *f->week : f->minute.value_or(-1));
    std::int64_t d = f->day ? *f->day : (f->weekday ? *f->weekday : f->second.value_or(0));
    EXPECT_EQ(a, c.a) << c.text;
    EXPECT_EQ(b, c.b) << c.text;
    EXPECT_EQ(d, c.c) << c.text;
  }
}

// The fraction is in nanoseconds and is 0 when the text has none. Second 60 is stored as second 59
// with a billion added to the fraction, so 10:30:60.25 gives 1,000,000,000 + 250,000,000. A point
// must be followed by at least one digit.
TEST(PatternMatcher, Fractions) {
  const struct {
    const char* text;
    std::optional<std::int64_t> fraction;
  } cases[] = {
      {"10:30:00", 0},
      {"10:30:00.5", 500'000'000},
      {"10:30:00.000000001", 1},
      {"10:30:00.1234567891", 123'456'789},  // digits past the ninth are ignored
      {"10:30:60.25", 1'250'000'000},
      {"10:30:00.", std::nullopt},
      {"10:30:00.x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = match_pattern("%H:%M:%S%.f", c.text);
    ASSERT_EQ(f.has_value(), c.fraction.has_value()) << c.text;
    if (f) {
      EXPECT_EQ(f->fraction, *c.fraction) << c.text;
    }
  }
}

// Seven digits are a year and a day of the year: day 123 of 2024 is 121 days through April plus 2,
// so May 2. Six digits are a year and a month. A week without a weekday means its Monday, and week
// 53 is accepted in 2020 but not in 2021.
TEST(Parsing, Dates) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {" 2024-02-29 ", "2024-02-29"},
      {"+2024-02-29", "2024-02-29"},
      {"2024-1-5", "2024-01-05"},
      {"2024123", "2024-05-02"},
      {"2024-W09-4", "2024-02-29"},
      {"1-1-1", "0001-01-01"},
      {"2024", "2024-01-01"},
      {"-001", "-0001-01-01"},
      {"202402", "2024-02-01"},
      {"2021W53", "cannot parse date: '2021W53'"},
      {"2020W53", "2020-12-28"},
      {"2024-02-30", "cannot parse date: '2024-02-30'"},
      {"\xC2\xA0"
       "202413 ",
       "cannot parse date: '202413'"},
      {"12345-W01", "+12345-01-01"},
      {"2024-W009", "2024-02-26"},
      {"262143-01-01", "cannot parse date: '262143-01-01'"},
      {"-262143-01-01", "-262143-01-01"},
      {"\xE2\x80\x83", "cannot parse date: ''"},
      {"2024-\xC3\xA9\xC3\xA9", "cannot parse date: '2024-\xC3\xA9\xC3\xA9'"},
  };
  // Errors quote the text after surrounding white space is stripped, Unicode spaces included, so a
  // text of one wide space is reported as ''. Years above 9999 come back with a plus sign.
  for (const auto& c : cases) EXPECT_EQ(date_string(parse_date(c.text)), c.expected) << c.text;
}

// The first table checks the split between time and zone. A lone offset is rewritten in full form,
// so +0530 becomes +05:30 and +00:00 becomes Z. Where no zone is recognised, as in 10:30+19:00 or
// an unclosed bracket, the whole text stays in the time part.
TEST(Parsing, TimesAndZones) {
  const struct {
    const char* text;
    const char* time;
    std::optional<const char*> zone;
  } splits[] = {
      {"10:30", "10:30", std::nullopt},
      {"10:30Z", "10:30", "Z"},
      {"10:30-05:00", "10:30", "-05:00"},
      {"10:30+00:00", "10:30", "Z"},
      {"10:30+0530", "10:30", "+05:30"},
      {"10:30+5:30", "10:30", "+05:30"},
      {"10:30[Europe/Paris]", "10:30", "Europe/Paris"},
      {"10:30+01:00[Europe/Paris]", "10:30", "+01:00[Europe/Paris]"},
      {"10:30Z[Europe/Paris]", "10:30", "Z[Europe/Paris]"},
      {"10:30+19:00", "10:30+19:00", std::nullopt},
      {"[Europe/Paris]", "", "Europe/Paris"},
      {"10:30[Europe/Paris", "10:30[Europe/Paris", std::nullopt},
  };
  for (const auto& c : splits) {
    TimeAndZone s = split_time_zone(c.text);
    EXPECT_EQ(s.time, c.time) << c.text;
    EXPECT_EQ(s.zone.has_value(), c.zone.has_value()) << c.text;
    // The line above has already reported a zone that is present on one side only, so the texts
    // are compared only where both exist.
    if (s.zone && c.zone) {
      EXPECT_EQ(*s.zone, *c.zone) << c.text;
    }
  }
  // A TimeOfDay is the second of the day and the nanoseconds: 10:30:45.5 is 10·3600 + 30·60 + 45 =
  // 37845 and 500,000,000. The leap second 10:30:60 stays on second 37859 with a full billion
  // nanoseconds.
  const struct {
    const char* text;
    std::optional<TimeOfDay> time;
  } times[] = {
      {"10:30", TimeOfDay{37800, 0}},       {"1030", TimeOfDay{37800, 0}},
      {"10:30:45.5", TimeOfDay{37845, 500'000'000}}, {"103045.5", TimeOfDay{37845, 500'000'000}},
      {"07", TimeOfDay{25200, 0}},          {"+7", TimeOfDay{25200, 0}},
      {"25", std::nullopt},                 {"7", std::nullopt},
      {"24:00", std::nullopt},              {"10:30:60", TimeOfDay{37859, 1'000'000'000}},
  };
  for (const auto& c : times) {
    auto t = parse_time(c.text);
    // Stops at a wrong outcome before either optional is read.
    ASSERT_EQ(t.has_value(), c.time.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(*t, *c.time) << c.text;
    }
  }
}

// Wide dates may have years outside the calendar, but the month lengths still hold: -300000 is
// divisible by 400 and has a February 29, while 300100 is divisible by 100 only and has none.
TEST(Parsing, WideDates) {
  auto a = parse_wide_date("-300000-02-29");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->year, -300000);
  EXPECT_FALSE(parse_wide_date("300100-02-29").has_value());
  // The whole text has to be a date, so one with a time behind it is refused.
  EXPECT_FALSE(parse_wide_date("2024-01-05T10:30Z").has_value());
  EXPECT_TRUE(parse_wide_date("2024-1-5").has_value());
  // A year whose day count does not fit 64 bits is no date.
  EXPECT_FALSE(parse_wide_date("9223372036854775807-01-01").has_value());
  // Here the year itself, with 20 digits, does not fit 64 bits.
  EXPECT_FALSE(parse_wide_date("99999999999999999999-01-01").has_value());
  // Years are padded to four digits and get a plus sign only above 9999. INT64_MIN is included
  // because its magnitude has no positive counterpart in 64 bits.
  EXPECT_EQ(year_text(-1), "-0001");
  EXPECT_EQ(year_text(10000), "+10000");
  EXPECT_EQ(year_text(0), "0000");
  EXPECT_EQ(year_text(INT64_MIN), "-9223372036854775808");
}

// An offset needs a sign unless it is Z. Minutes and seconds are optional and digits may be
// single, so +5:3 is 5·3600 + 3·60 = 18180. Anything left over, as in +0530x, makes the text
// invalid.
TEST(Offsets, ParseAndPrint) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } parsed[] = {
      {"+05:30", 19800}, {"-0800", -28800}, {"+05", 18000}, {"+05:30:15", 19815}, {"+5:3", 18180},
      {"+0530x", std::nullopt}, {"05:30", std::nullopt}, {"+", std::nullopt}, {"Z", 0}, {"", std::nullopt},
      {"+2562047788015216:00", std::nullopt},  // hours·3600 does not fit
      {"+2562047788015215:00", INT64_C(9223372036854774000)},
      {"-9223372036854775808", std::nullopt},
  };
  // The two longest hour counts stand on either side of the limit: 2562047788015215 hours are
  // 9223372036854774000 seconds, which still fits, and one hour more does not.
  for (const auto& c : parsed) EXPECT_EQ(parse_offset(c.text), c.seconds) << c.text;
  // Zero prints as Z, seconds appear only when they are not zero, and hours may take more than two
  // digits: 360000 / 3600 = 100.
  EXPECT_EQ(offset_text(0), "Z");
  EXPECT_EQ(offset_text(-19800), "-05:30");
  EXPECT_EQ(offset_text(45), "+00:00:45");
  EXPECT_EQ(offset_text(360000), "+100:00");
  // The magnitude 9223372036854775808 is 2562047788015215 hours with 1808 seconds left, which is
  // 30:08. It has to be formed without negating the value in 64 bits.
  EXPECT_EQ(offset_text(INT64_MIN), "-2562047788015215:30:08");
  const struct {
    const char* zone;
    std::int64_t seconds;
  } zones[] = {
      {"+05:30[Asia/Kolkata]", 19800}, {"-01:00", -3600}, {"+05:30:15", 18000}, {"+0530", 0},
      {"Europe/Paris", 0}, {"", 0}, {"+9999999999999999:00", 0}, {"--01:00", -3600},
  };
  // This reader has no failure result: a region name, an empty text, +0530 or an hour count too
  // large all give 0. It also differs from parse_offset on +05:30:15, where only the five hours
  // count.
  for (const auto& c : zones) EXPECT_EQ(zone_offset_seconds(c.zone), c.seconds) << c.zone;
}

// When both an offset and a known region are given, the region decides: +05:00[Europe/Paris] in
// January gives +01:00. With an unknown region the offset is used and no name is kept. A text that
// is neither gives Z without a name.
TEST(Zones, Resolution) {
  const struct {
    Date date;
    std::int64_t seconds;
    const char* zone;
    const char* offset;
    std::optional<const char*> name;
    std::int64_t shift;
  } cases[] = {
      {{2024, 7, 1}, 43200, "Europe/Paris", "+02:00", "Europe/Paris", 0},
      {{2024, 1, 15}, 43200, "Europe/Paris", "+01:00", "Europe/Paris", 0},
      {{2024, 10, 27}, 9000, "Europe/Paris", "+02:00", "Europe/Paris", 0},  // repeated: the earlier
      {{2024, 3, 31}, 9000, "Europe/Paris", "+02:00", "Europe/Paris", 3600},  // gap: moved forward
      {{2040, 7, 1}, 43200, "Europe/Paris", "+02:00", "Europe/Paris", 0},
      {{2024, 11, 3}, 5400, "America/New_York", "-04:00", "America/New_York", 0},
      {{2024, 3, 10}, 9000, "America/New_York", "-04:00", "America/New_York", 3600},
      {{2024, 7, 1}, 0, "US/Pacific", "-07:00", "US/Pacific", 0},
      {{2024, 7, 1}, 0, "Asia/Calcutta", "+05:30", "Asia/Calcutta", 0},
      {{2024, 7, 1}, 0, "Etc/GMT-14", "+14:00", "Etc/GMT-14", 0},
      {{2024, 7, 1}, 0, "Etc/GMT+12", "-12:00", "Etc/GMT+12", 0},
      {{2024, 7, 1}, 0, "UTC", "Z", "UTC", 0},
      {{2024, 7, 1}, 0, "Z", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "-05:00", "-05:00", std::nullopt, 0},
      {{2024, 1, 15}, 0, "+05:00[Europe/Paris]", "+01:00", "Europe/Paris", 0},
      {{2024, 7, 1}, 0, "+01:00[Mars/Olympus]", "+01:00", std::nullopt, 0},
      {{2024, 7, 1}, 0, "[Europe/Paris]", "+02:00", "Europe/Paris", 0},
      {{2024, 7, 1}, 0, "+99:00", "+99:00", std::nullopt, 0},
      // Texts that are no zone names never reach the zone library.
      {{2024, 7, 1}, 0, "europe/paris", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "localtime", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "posixrules", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "posix/Europe/Paris", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "../zoneinfo/Europe/Paris", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "/usr/share/zoneinfo/Europe/Paris", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "file:Europe/Paris", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "Fixed/UTC+01:00", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "/dev/zero", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "utc", "Z", std::nullopt, 0},
      {{2024, 7, 1}, 0, "", "Z", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // shift is how many seconds the local time moves forward to leave a gap. On 2024-03-31 in
    // Paris, 02:30 (second 9000) does not exist, so it becomes 03:30 at +02:00 with a shift of
    // 3600. A repeated time takes the earlier instant, still on summer time, with no shift.
    ZoneResolution r = zone_by_name(c.date, c.seconds, c.zone);
    EXPECT_EQ(r.offset_text, c.offset) << c.zone;
    EXPECT_EQ(r.name.has_value(), c.name.has_value()) << c.zone;
    if (r.name && c.name) {
      EXPECT_EQ(*r.name, *c.name) << c.zone;
    }
    EXPECT_EQ(r.shift, c.shift) << c.zone;
  }
  // Aliases such as US/Pacific count as names, while file names such as localtime, which may lie
  // beside the zone data, do not.
  EXPECT_TRUE(is_zone_name("Europe/Paris"));
  EXPECT_TRUE(is_zone_name("US/Pacific"));
  EXPECT_FALSE(is_zone_name("localtime"));
}

// Months are added first, with the day cut back to the month's length, and days afterwards:
// January 31 plus one month is February 29, and one more day gives March 1. The reverse order
// would give a different date.
TEST(Calendar, MonthAndDaySteps) {
  const struct {
    Date from;
    // 128 bits let the table hold steps as large as INT64_MIN and INT64_MAX without the sum of
    // year and months overflowing.
    __int128 months, days;
    const char* expected;
  } cases[] = {
      {{2024, 1, 31}, 1, 0, "2024-02-29"},
      {{2024, 2, 29}, 12, 0, "2025-02-28"},
      {{2024, 1, 31}, 1, 1, "2024-03-01"},
      {{0, 3, 1}, -3, 0, "-0001-12-01"},  // floor division of negative month counts
      {{0, 1, 31}, -1, 0, "-0001-12-31"},
      {{-1, 12, 1}, 3, 0, "0000-03-01"},
      {{2024, 1, 1}, 3'600'000, 0, kRangeError},
      {{2024, 1, 1}, INT64_MAX, 0, kRangeError},
      {{2024, 1, 1}, 0, INT64_MIN, kRangeError},
      {{262142, 12, 31}, 0, 1, kRangeError},
      {{-262143, 1, 1}, 0, -1, kRangeError},
      // wide starts, and steps beyond the calendar that the days bring back
      {{999999999, 12, 31}, -11'999'999'988, 0, "0000-12-31"},
      {{-999999999, 1, 31}, 11'999'999'989, 0, "0000-02-29"},
      {{262143, 1, 1}, 0, -1, "+262142-12-31"},
      {{262142, 12, 31}, 12, -366, "+262142-12-30"},
      {{INT64_MAX, 12, 1}, 1, -31, kRangeError},
  };
  // One month before 0000-01 is month index -1, which must be floored to year -1, December. Only
  // the final date has to lie in the calendar: 262142-12-31 plus 12 months is outside, but 366
  // days back lead to 262142-12-30.
  for (const auto& c : cases) {
    EXPECT_EQ(date_string(add_months_days(c.from, c.months, c.days)), c.expected) << c.expected;
  }
}

// Day counts of wide years lead back to their dates; the calendar's own
// dates are the same either way.
TEST(Calendar, WideDayCountsRoundTrip) {
  // The dates take in both ends of the calendar and the days just outside, a February 29 in a wide
  // leap year, and years of 25·10^15, whose day counts of about 9.13·10^18 come close to the
  // 64-bit limit.
  const Date dates[] = {
      {kMinYear, 1, 1}, {kMaxYear, 12, 31}, {kMaxYear + 1, 1, 1}, {kMinYear - 1, 12, 31},
      {999'999'999, 12, 31}, {-999'999'999, 1, 1}, {999'999'996, 2, 29}, {25'000'000'000'000'000, 3, 1},
      {-25'000'000'000'000'000, 2, 28},
  };
  for (const Date& d : dates) {
    const __int128 days = days_from_civil(d);
    // Must hold before the cast on the next line, which would otherwise cut the 128-bit count.
    ASSERT_TRUE(fits_i64(days)) << d.year;
    EXPECT_EQ(wide_date_from_days(static_cast<std::int64_t>(days)), d) << d.year;
    // date_from_days is checked only for dates within the calendar, whereas wide_date_from_days
    // has to return them all.
    if (date_exists(d)) {
      EXPECT_EQ(date_from_days(days), d) << d.year;
    }
  }
}

// Calendar differences whose anchors (the start moved by the months) lie at
// or beyond the ends of the calendar.
TEST(Calendar, DifferencesAcrossTheWholeRange) {
  // In the fourth case, whole months run to January 31 at 10:00, because another month, cut back
  // to February 28 at 10:00, would pass the end at 09:00. That leaves 27 days and 23 hours, or
  // 82,800 seconds.
  const struct {
    Date a, b;
    std::int64_t a_seconds, b_seconds, months, days, seconds;
  } cases[] = {
      {{-999'999'999, 1, 1}, {999'999'999, 12, 31}, 0, 0, 23'999'999'987, 30, 0},
      {{999'999'999, 12, 31}, {-999'999'999, 1, 1}, 0, 0, -23'999'999'987, -30, 0},
      {{kMinYear, 1, 1}, {kMaxYear, 12, 31}, 0, 86'399, 6'291'431, 30, 86'399},
      {{kMinYear, 1, 31}, {kMaxYear, 2, 28}, 36'000, 32'400, 6'291'420, 27, 82'800},
      {{2000, 1, 1}, {kMaxYear + 1, 1, 1}, 0, 46'800, 3'121'716, 0, 46'800},
  };
  for (const auto& c : cases) {
    // Nanoseconds are zero on both sides, so only months, days and seconds are compared. Swapping
    // the two dates turns the sign of every part, as the first two cases show.
    const DurationParts p = calendar_difference(LocalDateTime{c.a, TimeOfDay{c.a_seconds, 0}},
                                                LocalDateTime{c.b, TimeOfDay{c.b_seconds, 0}});
    EXPECT_EQ(p.months, c.months) << c.a.year << " " << c.b.year;
    EXPECT_EQ(p.days, c.days) << c.a.year << " " << c.b.year;
    EXPECT_EQ(p.seconds, c.seconds) << c.a.year << " " << c.b.year;
  }
}

// The first argument is seconds since 1970 and the second is nanoseconds. A billion or more
// nanoseconds is accepted only when the second of the minute is 59, where it stands for a leap
// second.
TEST(Epoch, Conversions) {
  EXPECT_TRUE(datetime_from_epoch(59, 1'500'000'000).has_value());  // leap second
  EXPECT_FALSE(datetime_from_epoch(58, 1'500'000'000).has_value());
  EXPECT_FALSE(datetime_from_epoch(0, 4'294'967'301).has_value());  // no low-32-bit wrap to 5
  EXPECT_FALSE(datetime_from_epoch(0, -1).has_value());
  // Both extremes fit 64 bits but lie far outside the calendar, so they give no value.
  EXPECT_FALSE(datetime_from_epoch(INT64_MAX, 0).has_value());
  EXPECT_FALSE(datetime_from_epoch(INT64_MIN, 0).has_value());
  // The nanoseconds count forward from the second, so this is half a second before 1970. Second -1
  // must be floored to day -1 and second 86399, as truncation toward zero would land on January 1.
  auto e = datetime_from_epoch(-1, 500'000'000);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(date_text(e->date.year, e->date.month, e->date.day), "1969-12-31");
  EXPECT_EQ(e->time.seconds, 86399);
}

TEST(Values, TimeKeyOfAbsurdOffsetsEnds) {
  // An offset of a billion hours is brought into one day by a modulo.
  JsonValue t = time_value(TimeOfDay{0, 0}, "+999999999:00", "Time");
  const std::string* key = string_entry(t.as_map(), "__sort_key__");
  ASSERT_NE(key, nullptr);
  // The key keeps its fixed width however large the offset is, while the printed text below keeps
  // the offset as it was given.
  EXPECT_EQ(key->size(), 20u);
  EXPECT_EQ(*string_entry(t.as_map(), "__str__"), "00:00+999999999:00");
  // A datetime has a date that the offset would carry along: 99,999,999,999 hours are more than
  // eleven million years, so the result is a range error.
  auto dt = datetime_value(LocalDateTime{Date{2024, 1, 1}, TimeOfDay{}}, "+99999999999:00", "DateTime");
  ASSERT_FALSE(dt.has_value());
  EXPECT_EQ(dt.error(), kRangeError);
}

}  // namespace
}  // namespace kavrodb::temporal

namespace kavrodb::temporal {
namespace {

// Builds a map from a braced list. The values are copied, because the elements of an
// initializer_list are const and cannot be moved from.
JsonMap map_of(std::initializer_list<std::pair<const char*, JsonValue>> entries) {
  std::vector<JsonMap::Entry> e;
  for (const auto& [k, v] : entries) e.emplace_back(k, v);
  return JsonMap::from_entries(std::move(e));
}

JsonValue i(std::int64_t v) { return JsonValue::from_i64(v); }

// Dates and times treat bad fields differently: date_fields reports an error naming the fields,
// whereas time_fields has no error result and falls back to midnight.
TEST(Readers, TakeWholeValues) {
  EXPECT_EQ(date_string(date_fields(map_of({{"year", i(2023)}, {"month", i(2)}, {"day", i(29)}}))),
            "invalid date fields: 2023-2-29");
  // A missing month or day counts as 1 and a missing year as 0, so the empty map below is
  // 0000-01-01.
  EXPECT_EQ(date_string(date_fields(map_of({{"year", i(2024)}}))), "2024-01-01");
  EXPECT_EQ(date_string(date_fields(map_of({}))), "0000-01-01");
  // A field beyond 32 bits is invalid, never wrapped into range.
  EXPECT_EQ(date_string(date_fields(map_of({{"year", i(4294967296 + 2024)}}))),
            "invalid date fields: 4294969320-0-0");
  // The message shows 0 for the fields after the one that failed. Cut to 32 bits, 4294967297 would
  // be 1 and pass for January.
  EXPECT_EQ(date_string(date_fields(map_of({{"year", i(2024)}, {"month", i(4294967297)}}))),
            "invalid date fields: 2024-4294967297-0");
  // An unsigned value above INT64_MAX is not read as an integer at all, so the year counts as
  // missing and takes its default.
  EXPECT_EQ(date_string(date_fields(map_of({{"year", JsonValue::from_u64(UINT64_MAX)}}))), "0000-01-01");
  EXPECT_EQ(time_fields(map_of({{"hour", i(24)}})), (TimeOfDay{0, 0}));
  EXPECT_EQ(time_fields(map_of({{"hour", i(4294967297)}})), (TimeOfDay{0, 0}));
  // Separate sub-second fields add up: 5 ms are 5,000,000 ns and 7 µs are 7,000, which makes
  // 5,007,000.
  EXPECT_EQ(time_fields(map_of({{"hour", i(1)}, {"millisecond", i(5)}, {"microsecond", i(7)}})),
            (TimeOfDay{3600, 5'007'000}));
  // In a map marked with __type__ the nanosecond entry alone gives the sub-second part, so the 5
  // milliseconds are not added to the 9.
  EXPECT_EQ(time_fields(map_of(
                {{"__type__", JsonValue::string("Time")}, {"millisecond", i(5)}, {"nanosecond", i(9)}})),
            (TimeOfDay{0, 9}));
  // Nanoseconds past a billion are kept on second 59, where they mean a leap second.
  EXPECT_EQ(time_fields(map_of({{"second", i(59)}, {"nanosecond", i(1'999'999'999)}})),
            (TimeOfDay{59, 1'999'999'999}));
  // Turned into nanoseconds, this count exceeds 64 bits. It has to end as midnight and not as a
  // wrapped number.
  EXPECT_EQ(time_fields(map_of({{"millisecond", i(INT64_MAX)}})), (TimeOfDay{0, 0}));
}

// The parts are months, days, seconds and nanoseconds. Months split into years and months (14 is
// 1Y2M) and seconds into hours, minutes and seconds, but 129600 seconds stay PT36H and never
// become days. Each printed component carries its own minus sign.
TEST(Values, DurationTextsAndKeys) {
  const struct {
    DurationParts parts;
    const char* text;
  } cases[] = {
      {{0, 0, 0, 0}, "PT0S"},
      {{14, 0, 0, 0}, "P1Y2M"},
      {{0, 10, 0, 0}, "P10D"},
      {{0, 0, 90, 0}, "PT1M30S"},
      {{0, 0, -90, 0}, "PT-1M-30S"},
      {{0, 0, 0, -500'000'000}, "PT-0.5S"},
      {{1, 0, 129600, 0}, "P1MT36H"},
      {{-14, 0, 0, 0}, "P-1Y-2M"},
      {{0, 0, 1, -1}, "PT0.999999999S"},
      {{0, 0, INT64_MAX, 999'999'999}, "PT2562047788015215H30M7.999999999S"},
      {{INT64_MIN, INT64_MIN, INT64_MIN, 0},
       "P-768614336404564650Y-8M-9223372036854775808DT-2562047788015215H-30M-8S"},
  };
  for (const auto& c : cases) {
    // Seconds and nanoseconds are combined before printing, so 1 second and -1 nanosecond give
    // PT0.999999999S.
    JsonValue d = duration_value(c.parts);
    EXPECT_EQ(*string_entry(d.as_map(), "__str__"), c.text);
  }
  // The key holds magnitudes; order and equality come from the signed parts.
  JsonValue a = duration_value({0, 0, 1, 0}), b = duration_value({0, 0, -1, 0});
  EXPECT_EQ(*string_entry(a.as_map(), "__sort_key__"), *string_entry(b.as_map(), "__sort_key__"));
  JsonValue big = duration_value({0, 0, INT64_MAX, 999'999'999});
  // The total in nanoseconds would be about a billion times INT64_MAX, so it stops at the limit,
  // while the seconds entry remains exact.
  EXPECT_EQ(integer_entry(big.as_map(), "nanoseconds"), INT64_MAX);  // saturates
  EXPECT_EQ(integer_entry(big.as_map(), "seconds"), INT64_MAX);
}

}  // namespace
}  // namespace kavrodb::temporal

namespace kavrodb::temporal {
namespace {

// The components of a date map agree with the calendar's own week and day
// counts on every day of two centuries and at both ends of the range.
TEST(Values, DateComponentsAgreeWithTheCalendar) {
  // A failed assertion inside the lambda leaves only this call, so the loops below go on to the
  // next day.
  auto check = [](__int128 days) {
    auto d = date_from_days(days);
    ASSERT_TRUE(d.has_value());
    // A copy of the map, because the value returned by date_value is gone at the end of the
    // statement.
    const JsonMap m = date_value(*d).as_map();
    const IsoWeek w = iso_week(*d);
    // May gives (5 - 1) / 3 + 1 = 2, and that quarter starts in month 3·2 - 2 = 4. The day of the
    // quarter counts from 1, so April 1 is 1.
    const int quarter = (d->month - 1) / 3 + 1;
    const auto quarter_start = days_from_civil(d->year, 3 * quarter - 2, 1);
    EXPECT_EQ(integer_entry(m, "week"), w.week) << date_text(d->year, d->month, d->day);
    EXPECT_EQ(integer_entry(m, "weekYear"), w.year) << date_text(d->year, d->month, d->day);
    EXPECT_EQ(integer_entry(m, "dayOfYear"), day_of_year(*d));
    EXPECT_EQ(integer_entry(m, "dayOfWeek"), iso_weekday(days));
    EXPECT_EQ(integer_entry(m, "dayOfQuarter"), static_cast<std::int64_t>(days - quarter_start) + 1);
    EXPECT_EQ(integer_entry(m, "epochDays"), static_cast<std::int64_t>(days));
  };
  for (__int128 days = days_from_civil(1890, 1, 1); days <= days_from_civil(2110, 12, 31); ++days)
    check(days);
  const __int128 first = days_from_civil(kMinYear, 1, 1), last = days_from_civil(kMaxYear, 12, 31);
  // 800 days reach past two year ends from either limit. The third walk runs from 400 days before
  // the start of year 0 to 399 days after it, where the sign of the year changes.
  for (int k = 0; k < 800; ++k) {
    check(first + k);
    check(last - k);
    check(days_from_civil(0, 1, 1) - 400 + k);
  }
}

// Readers look where a builder would have put a key, and find it anywhere
// else too: maps of a builder's size with other keys, and with the key moved.
TEST(Readers, FindKeysWhereverTheyStand) {
  JsonMap date_sized;  // 15 entries, as a Date map, "year" not last
  for (int k = 0; k < 12; ++k) date_sized.insert_or_assign("a" + std::to_string(k), JsonValue::from_i64(k));
  date_sized.insert_or_assign("year", JsonValue::from_i64(1999));
  date_sized.insert_or_assign("month", JsonValue::from_i64(7));
  date_sized.insert_or_assign("zz", JsonValue::from_i64(0));
  ASSERT_EQ(date_sized.size(), 15u);
  // The map has no day, so it reads as 1. A reader that trusted the position of an entry because
  // the size matches would miss the year here.
  EXPECT_EQ(date_string(date_fields(date_sized)), "1999-07-01");

  JsonMap duration_sized;  // 24 entries, as a Duration map, "months" elsewhere
  for (int k = 0; k < 22; ++k)
    duration_sized.insert_or_assign("b" + std::to_string(k), JsonValue::from_i64(k));
  duration_sized.insert_or_assign("months", JsonValue::from_i64(-3));
  duration_sized.insert_or_assign("days", JsonValue::from_i64(4));
  ASSERT_EQ(duration_sized.size(), 24u);
  DurationParts p = duration_parts(duration_sized);
  EXPECT_EQ(p.months, -3);
  EXPECT_EQ(p.days, 4);
  // There is no entry for seconds, and a missing part reads as 0.
  EXPECT_EQ(p.seconds, 0);

  // A built map read back, and the same map with an entry replaced by another key.
  JsonValue dt = *datetime_value(LocalDateTime{Date{2024, 2, 29}, TimeOfDay{45296, 7}}, "+01:00", "DateTime");
  EXPECT_EQ(type_of(dt), "DateTime");
  EXPECT_EQ(date_string(date_fields(dt.as_map())), "2024-02-29");
  EXPECT_EQ(time_fields(dt.as_map()), (TimeOfDay{45296, 7}));
  // The size stays that of a built DateTime although "year" is gone, so the size alone cannot show
  // that the key is missing. The year then takes its default of 0.
  JsonMap changed = dt.as_map();
  changed.erase("year");
  changed.insert_or_assign("zzz", JsonValue::from_i64(1));
  ASSERT_EQ(changed.size(), dt.as_map().size());
  EXPECT_EQ(date_string(date_fields(changed)), "0000-02-29");
}

// The plain shapes read directly give what the general rules give.
TEST(Parsing, PlainShapes) {
  const char* dates[] = {"2024-02-29", "0000-01-01", "9999-12-31", "2023-02-29", "2024-13-01", "2024-00-10",
                         "2024-1a-01", "2024/01/01"};
  for (const char* t : dates) {
    // The leading space takes the text out of the plain shape but is stripped before parsing, so
    // both calls must agree, on the error text too, which quotes the stripped form.
    EXPECT_EQ(date_string(parse_date(t)), date_string(parse_date(std::string(" ") + t))) << t;
  }
  const struct {
    const char* text;
    std::optional<TimeOfDay> time;
  } times[] = {
      {"00:00", TimeOfDay{0, 0}},
      {"23:59:59", TimeOfDay{86399, 0}},
      {"23:59:60", TimeOfDay{86399, 1'000'000'000}},
      {"24:00:00", std::nullopt},
      {"12:60", std::nullopt},
      {"1a:00", std::nullopt},
      {"12:30:0x", std::nullopt},
      {"12-30-00", std::nullopt},
  };
  // Texts of the plain length with a letter or a wrong separator in place must be refused as well,
  // and second 60 keeps its billion nanoseconds on second 86399.
  for (const auto& c : times) {
    auto t = parse_time(c.text);
    ASSERT_EQ(t.has_value(), c.time.has_value()) << c.text;
    if (t) {
      EXPECT_EQ(*t, *c.time) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavrodb::temporal

namespace kavrodb::temporal {
namespace {

// The ISO week of a day count by its definition: the week-year is the year
// of the week's Thursday, the week counts Thursdays from that year's first.
IsoWeek week_by_thursday(__int128 days, std::int64_t year, int weekday) {
  // Weekdays run from 1 for Monday, so subtracting weekday - 1 gives the Monday, and 3 more the
  // Thursday.
  const __int128 thursday = days - (weekday - 1) + 3;
  std::int64_t wy = year;
  // Sunday 2021-01-03 has its Thursday on 2020-12-31, so its week-year is 2020. That is day 365
  // counted from 0, and 365 / 7 + 1 is week 53. Monday 2024-12-30 goes the other way, into week 1
  // of 2025.
  if (thursday < days_from_civil(year, 1, 1)) wy = year - 1;
  if (thursday > days_from_civil(year, 12, 31)) wy = year + 1;
  return IsoWeek{wy, static_cast<int>((thursday - days_from_civil(wy, 1, 1)) / 7) + 1};
}

// Weekday, day of the year and ISO week, from the calendar and in date maps,
// against counters stepped day by day and the week's Thursday, over a whole
// 400-year cycle of negative years, two modern centuries and both ends of
// the range; each week also leads back to its day.
TEST(Calendar, FieldsFollowTheirDefinitions) {
  // Weekday and ordinal are carried from day to day by counting, so they do not rest on the
  // functions under test. The starting weekday takes the modulo twice because day counts before
  // 1970 are negative; day 0 gives 3 + 1 = 4, a Thursday.
  auto walk = [](__int128 first, __int128 last) {
    // 1970-01-01 was a Thursday.
    int weekday = static_cast<int>(((first + 3) % 7 + 7) % 7) + 1;
    int ordinal = 0;
    for (__int128 days = first; days <= last; ++days, weekday = weekday % 7 + 1) {
      const Date d = *date_from_days(days);
      if (days == first) {  // the walk may begin mid-year
        ordinal = static_cast<int>(days - days_from_civil(d.year, 1, 1)) + 1;
      } else {
        // Restarting at January 1 makes the counter follow leap years without a rule of its own.
        ordinal = (d.month == 1 && d.day == 1) ? 1 : ordinal + 1;
      }
      const std::string text = date_text(d.year, d.month, d.day);
      const IsoWeek want = week_by_thursday(days, d.year, weekday);
      // Assertions end this walk at the first wrong day, so one fault does not produce a message
      // for each of many thousands of days. The later walks still run.
      ASSERT_EQ(iso_weekday(static_cast<std::int64_t>(days)), weekday) << text;
      ASSERT_EQ(day_of_year(d), ordinal) << text;
      const IsoWeek got = iso_week(d);
      ASSERT_EQ(got.year, want.year) << text;
      ASSERT_EQ(got.week, want.week) << text;
      // The way back has to start from the week-year, which near January 1 can differ from the
      // calendar year.
      ASSERT_EQ(date_from_iso_week(want.year, want.week, weekday), d) << text;
      const JsonMap m = date_value(d).as_map();
      for (const char* key : {"dayOfWeek", "weekDay"}) ASSERT_EQ(integer_entry(m, key), weekday) << text;
      for (const char* key : {"dayOfYear", "ordinalDay"}) ASSERT_EQ(integer_entry(m, key), ordinal) << text;
      ASSERT_EQ(integer_entry(m, "week"), want.week) << text;
      ASSERT_EQ(integer_entry(m, "weekYear"), want.year) << text;
    }
  };
  walk(days_from_civil(-400, 1, 1), days_from_civil(0, 12, 31));
  walk(days_from_civil(1890, 1, 1), days_from_civil(2110, 12, 31));
  walk(days_from_civil(kMinYear, 1, 1), days_from_civil(kMinYear, 1, 1) + 800);
  walk(days_from_civil(kMaxYear, 12, 31) - 800, days_from_civil(kMaxYear, 12, 31));
  // Weeks beyond a week-year's last, and weekdays outside 1..7, lead nowhere.
  EXPECT_EQ(date_from_iso_week(2020, 53, 7), (Date{2021, 1, 3}));
  // The Monday after week 52 of 2021 is 2022-01-03, which already belongs to week 1 of 2022, so
  // there is no week 53.
  EXPECT_EQ(date_from_iso_week(2021, 53, 1), std::nullopt);
  EXPECT_EQ(date_from_iso_week(2021, 1, 0), std::nullopt);
  EXPECT_EQ(date_from_iso_week(2021, 0, 1), std::nullopt);
  EXPECT_EQ(date_from_iso_week(kMinYear - 2, 1, 1), std::nullopt);
}

// Every key of every built map, and keys that are not there (other case,
// too short, too long, unknown), read as a plain search of the map reads
// them: from built maps, from a built map with an entry replaced by another
// key, and from maps of a built map's size whose entries stand elsewhere.
TEST(Readers, EveryKeyReadsAsTheMapHoldsIt) {
  // One value of each kind, with the datetimes covering a region, an offset and no zone. The
  // datetime results are dereferenced at once, so all three must succeed.
  std::vector<JsonValue> built = {
      date_value(Date{2024, 2, 29}),
      time_value(TimeOfDay{45296, 7}, "+01:30", "Time"),
      time_value(TimeOfDay{45296, 7}, std::nullopt, "LocalTime"),
      *datetime_value(LocalDateTime{Date{2024, 3, 31}, TimeOfDay{7200, 5}}, "Europe/Paris", "DateTime"),
      *datetime_value(LocalDateTime{Date{-44, 3, 15}, TimeOfDay{1, 0}}, "-05:00", "DateTime"),
      *datetime_value(LocalDateTime{Date{1999, 12, 31}, TimeOfDay{86399, 999'999'999}}, std::nullopt,
                      "LocalDateTime"),
      duration_value(DurationParts{14, -3, 3723, 45}),
  };
  // Near misses of real keys: wrong case in the first or last letter, a trailing space, a cut end,
  // and lengths from zero to 300. The real keys of all built maps are added below, so each map is
  // also asked for keys that only other kinds have.
  std::vector<std::string> keys = {"",
                                   "y",
                                   "da",
                                   "Year",
                                   "YEAR",
                                   "yeaR",
                                   "years ",
                                   "weekyear",
                                   "Week",
                                   "__TYPE__",
                                   "__str_",
                                   "dayofweek",
                                   "zz",
                                   "nanosecondsOfSecondsOfNothing",
                                   std::string(300, 'a')};
  for (const JsonValue& v : built) {
    for (const auto& entry : v.as_map()) keys.push_back(entry.first);
  }
  std::vector<JsonMap> maps;
  for (const JsonValue& v : built) {
    maps.push_back(v.as_map());
    // One entry replaced by a key of another kind or case, size kept.
    for (std::size_t i = 0; i < v.as_map().size(); i += 4) {
      JsonMap changed = v.as_map();
      // The key is copied because the erase that follows removes the entry it comes from.
      const std::string key = changed.entries()[i].first;
      changed.erase(key);
      std::string other = key;
      // Flipping bit 0x20 changes the case of an ASCII letter, so "year" becomes "Year", while a
      // leading underscore becomes "~". The new key keeps the length of the old one.
      other[0] = static_cast<char>(other[0] == '_' ? '~' : other[0] ^ 0x20);
      changed.insert_or_assign(other, JsonValue::string("moved"));
      maps.push_back(std::move(changed));
    }
    // The same size: the built keys shifted one place on by a key before them all.
    JsonMap shifted = v.as_map();
    // Dropping the last key and adding one at the front keeps the size, but every remaining key
    // now stands one place later than in the built map.
    shifted.erase(shifted.entries().back().first);
    shifted.insert_or_assign("A", JsonValue::from_i64(-1));
    maps.push_back(std::move(shifted));
  }
  for (const JsonMap& m : maps) {
    for (const std::string& key : keys) {
      // The map's own search is the reference that both readers are held to.
      const JsonValue* v = m.find(key);
      std::optional<std::int64_t> want_integer;
      if (v && v->is_integer()) {
        // An unsigned number counts as an integer only up to INT64_MAX. A larger one, a value of
        // another type and a missing key are all expected to read as nothing.
        if (v->number_kind() == JsonValue::NumberKind::Signed) {
          want_integer = v->as_i64();
        } else if (v->as_u64() <= static_cast<std::uint64_t>(INT64_MAX)) {
          want_integer = static_cast<std::int64_t>(v->as_u64());
        }
      }
      EXPECT_EQ(integer_entry(m, key), want_integer) << key << " of a map of " << m.size();
      // Addresses are compared, not texts: string_entry must point at the string inside the map
      // itself, and give null for a missing key or a value that is no string.
      EXPECT_EQ(string_entry(m, key), v && v->is_string() ? &v->as_string() : nullptr)
          << key << " of a map of " << m.size();
    }
  }
}

}  // namespace
}  // namespace kavrodb::temporal
