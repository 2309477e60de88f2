// Zone texts: numeric offsets ("Z", "+05:30"), names of the IANA time-zone
// database ("Europe/Paris") or both ("+01:00[Europe/Paris]").
//
// Zone names are the Zone and Link names listed in tzdata.zi of the zone
// directory the zone library reads (TZDIR when set, else /usr/share/zoneinfo),
// read once per process. Only names of that set are ever handed to the zone
// library, which maps a name to a file path: a text such as "../x", "/etc/x",
// "file:x" or "localtime" is simply no zone. A link loads its target's rules
// and keeps its own name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cypher/temporal/calendar.h"

namespace kavrodb::temporal {

// An offset text read as seconds east of UTC: "Z", or a sign followed by
// "hh", "hhmm" or pieces separated by ":" (hours, minutes, seconds). None for
// anything else and for an offset that does not fit 64 bits.
std::optional<std::int64_t> parse_offset(std::string_view text);
// "Z" for 0, else sign, hours (at least two digits), ":" minutes and, when
// not 0, ":" seconds.
std::string offset_text(std::int64_t offset);
// The offset of "hh:mm" before any "[" (signs stripped, the first one counts);
// 0 for "Z", names, texts without ":" and offsets that do not fit. Never fails.
std::int64_t zone_offset_seconds(std::string_view zone);

// A zone text resolved at a local date-time.
struct ZoneResolution {
  std::string offset_text;
  std::int64_t offset = 0;          // in force at the resolved instant
  std::optional<std::string> name;  // the zone name, when the text named one
  // Seconds the local time moves forward to exist: the length of a
  // daylight-saving gap that the local time falls into, else 0.
  std::int64_t shift = 0;
  // The offset that turns the unmoved local time into the instant.
  std::int64_t instant_offset() const { return offset - shift; }
};

// Resolves a zone text at a local date and time of day. A name of the set
// gets the offset in force then: the earlier offset for a local time that
// occurs twice, and for a local time inside a gap the offset after it, with
// `shift` the gap's length. Anything else falls back to its offset, or to
// "Z" without a name. Never fails.
ZoneResolution zone_by_name(const Date& date, std::int64_t seconds_of_day, std::string_view zone);

// Whether the text is exactly a zone or link name of the set.
bool is_zone_name(std::string_view name);

}  // namespace kavrodb::temporal
