/*
 * Holds one instant per thread in tl_clock, which a StatementClock saves, replaces and restores.
 * now_value reads that instant, or the system time when none is set, splits it into seconds and
 * nanoseconds and lets datetime_from_epoch make the UTC date-time that is rendered as the named
 * type.
 */
#include "cypher/temporal/clock.h"

#include <chrono>

namespace kavrodb::temporal {

namespace {

thread_local std::optional<Instant> tl_clock;

Instant system_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return Instant{std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()};
}

}  // namespace

std::optional<Instant> statement_clock() { return tl_clock; }

// previous_ copies the outer clock before the body overwrites it; nested scopes depend on that
// order.
StatementClock::StatementClock() : previous_(tl_clock) { tl_clock = system_now(); }

StatementClock::~StatementClock() { tl_clock = previous_; }

JsonValue now_value(std::string_view name) {
  std::string_view part = name.substr(0, name.find('.'));
  Instant now = tl_clock.value_or(system_now());
  // Flooring keeps the remainder non-negative before 1970: -1 ns becomes second -1 and 999,999,999
  // ns.
  __int128 secs = floor_div(now.nanos, kNanosPerSecond);
  auto local = datetime_from_epoch(static_cast<std::int64_t>(secs),
                                   static_cast<std::int64_t>(now.nanos - secs * kNanosPerSecond));
  if (!local) return JsonValue();
  if (part == "date") return date_value(local->date);
  if (part == "time") return time_value(local->time, "Z", "Time");
  if (part == "localtime") return time_value(local->time, std::nullopt, "LocalTime");
  if (part == "datetime") return datetime_value(*local, "Z", "DateTime").value_or(JsonValue());
  if (part == "localdatetime")
    return datetime_value(*local, std::nullopt, "LocalDateTime").value_or(JsonValue());
  return JsonValue();
}

std::optional<LocalDateTime> datetime_from_epoch(std::int64_t seconds, std::int64_t nanos) {
  __int128 days = floor_div(seconds, kSecondsPerDay);
  // Flooring the days likewise keeps sod in 0..86399.
  std::int64_t sod = static_cast<std::int64_t>(seconds - days * kSecondsPerDay);
  auto date = date_from_days(days);
  if (!date) return std::nullopt;
  if (nanos < 0 || nanos >= 2 * kNanosPerSecond) return std::nullopt;
  if (nanos >= kNanosPerSecond && sod % 60 != 59) return std::nullopt;
  return LocalDateTime{*date, TimeOfDay{sod, nanos}};
}

}  // namespace kavrodb::temporal
