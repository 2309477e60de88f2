// The statement clock: one UTC instant per thread, fixed while a statement
// runs, so that every current-time function of the statement sees the same
// "now". The query entry sets it with a `StatementClock` around each
// statement; outside statements the system clock is read on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "cypher/temporal/temporal_maps.h"

namespace kavrodb::temporal {

// Nanoseconds since 1970-01-01T00:00:00 UTC.
struct Instant {
  __int128 nanos = 0;
};

// The calling thread's statement clock, when a statement runs on it.
std::optional<Instant> statement_clock();

// Sets the calling thread's clock to the current UTC time for its lifetime
// and puts the previous value back when it ends, on every path (scopes nest).
class StatementClock {
 public:
  StatementClock();
  ~StatementClock();
  StatementClock(const StatementClock&) = delete;
  StatementClock& operator=(const StatementClock&) = delete;

 private:
  std::optional<Instant> previous_;
};

// The current value of the type named by the part of `name` before its first
// "." (date, time, datetime, localtime, localdatetime; zone "Z" where there
// is one), null for any other name. Never fails.
JsonValue now_value(std::string_view name);

// The UTC date-time of epoch seconds and a nanosecond count; none when the
// date is outside the calendar's years or the nanoseconds are not below
// 10^9 (below 2·10^9 in second 59, a leap second).
std::optional<LocalDateTime> datetime_from_epoch(std::int64_t seconds, std::int64_t nanos);

}  // namespace kavrodb::temporal
