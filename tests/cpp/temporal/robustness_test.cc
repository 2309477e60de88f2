// Random texts and maps, extreme numbers among them, through every temporal
// entry point: each ends in a value or an error text (run under the
// sanitizers, any overflow or out-of-bounds read fails the build's tests).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cypher/temporal/constructors.h"
#include "cypher/temporal/durations.h"
#include "cypher/temporal/temporal_ops.h"
#include "cypher/temporal/truncate.h"

namespace kavrodb::temporal {
namespace {

// Draws repeatable inputs from one seeded generator. Every choice goes through pick, so an extra
// draw anywhere changes all the inputs after it.
class Inputs {
 public:
  explicit Inputs(std::uint64_t seed) : rng_(seed) {}

  // Mixes ordinary values with the ends of the 64-bit ranges and doubles far beyond them. 262143
  // and -262144 lie one year outside the calendar at either end. A string and an empty JsonValue
  // are included, so a field may also hold the wrong type.
  JsonValue number() {
    static const JsonValue kNumbers[] = {
        JsonValue::from_i64(0), JsonValue::from_i64(-1), JsonValue::from_i64(59), JsonValue::from_i64(60),
        JsonValue::from_i64(366), JsonValue::from_i64(262143), JsonValue::from_i64(-262144),
        JsonValue::from_i64(INT64_MAX), JsonValue::from_i64(INT64_MIN), JsonValue::from_u64(UINT64_MAX),
        JsonValue::from_double(1.5), JsonValue::from_double(-1e300), JsonValue::from_double(1e18),
        JsonValue::string("x"), JsonValue()};
    return kNumbers[pick(std::size(kNumbers))];
  }
  // Joins zero to nine pieces, so the text may be empty. The lone "\xC3" is a UTF-8 sequence cut
  // short, and the 20-digit piece does not fit 64 bits.
  std::string text() {
    static const std::string kPieces[] = {"0", "9", "12", "2024", "+", "-", ":", "T", "W", "w", "Z", ".", "[",
                                          "]", "/", " ", "P", "Y", "M", "D", "H", "S", "\xC2\xA0", "\xC3",
                                          "Europe/Paris", "99999999999999999999", "+99999999999:00", "60"};
    std::string out;
    for (std::size_t n = pick(10); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }
  JsonValue map() {
    static const char* kKeys[] = {"year", "month", "day", "week", "dayOfWeek", "quarter", "dayOfQuarter",
                                  "ordinalDay", "hour", "minute", "second", "millisecond", "microsecond",
                                  "nanosecond", "timezone", "offset", "months", "days", "seconds",
                                  "nanosecondsOfSecond", "years", "weeks", "time", "date", "datetime"};
    static const char* kTypes[] = {"Date", "Time", "LocalTime", "DateTime", "LocalDateTime", "Duration"};
    std::vector<JsonMap::Entry> entries;
    // Up to five entries with freely drawn keys, so the same key can be passed to from_entries
    // more than once.
    for (std::size_t n = pick(6); n > 0; --n) {
      std::string key = kKeys[pick(std::size(kKeys))];
      // These keys get a text two times in three and otherwise a number. The remaining keys always
      // draw from number().
      bool textual = key == "timezone" || key == "offset" || key == "time" || key == "date";
      entries.emplace_back(key, textual && pick(3) != 0 ? JsonValue::string(text()) : number());
    }
    // Half the maps claim to be a built value, with a type name and a sort key that need not agree
    // with the other entries.
    if (pick(2) == 0) {
      entries.emplace_back("__type__", JsonValue::string(kTypes[pick(std::size(kTypes))]));
      entries.emplace_back("__sort_key__", JsonValue::string(text()));
    }
    return JsonValue::map(JsonMap::from_entries(std::move(entries)));
  }
  JsonValue any() { return pick(2) == 0 ? JsonValue::string(text()) : map(); }
  // The bounds are inclusive, hence n - 1. n must be at least 1, as zero would wrap to the largest
  // size_t.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937_64 rng_;
};

TEST(Robustness, RandomInputsEndInValuesOrErrors) {
  Inputs in(20241217);
  using Ctor = Result (*)(const JsonValue&);
  const Ctor ctors[] = {date_function, time_function, localtime_function, datetime_function,
                        localdatetime_function, duration_function};
  const char* units[] = {"week", "month", "millennium", "weekyear", "millisecond", "hour", "day"};
  const char* fns[] = {"date.truncate", "time.truncate", "datetime.truncate", "localtime.truncate",
                       "localdatetime.truncate"};
  const char* measures[] = {"duration.between", "duration.inmonths", "duration.indays", "duration.inseconds"};
  const char ops[] = {'+', '-', '*', '/'};
  int values = 0;
  for (int i = 0; i < 20000; ++i) {
    JsonValue arg = in.any();
    Result a = ctors[in.pick(std::size(ctors))](arg);
    Result b = ctors[in.pick(std::size(ctors))](in.any());
    // When a constructor returned an error, a random map takes the operand's place, so the calls
    // below run in every round.
    JsonValue left = a ? *a : in.map();
    JsonValue right = b ? *b : in.map();
    values += a.has_value();
    JsonValue overrides = in.map();
    (void)truncate_function(fns[in.pick(std::size(fns))], JsonValue::string(units[in.pick(std::size(units))]),
                            left, &overrides);
    (void)duration_between_function(left, right, measures[in.pick(std::size(measures))]);
    (void)temporal_arithmetic(left, right, ops[in.pick(std::size(ops))]);
    (void)temporal_arithmetic(left, in.number(), ops[in.pick(std::size(ops))]);
    if (left.is_map() && right.is_map()) {
      const std::string* ka = string_entry(left.as_map(), "__sort_key__");
      const std::string* kb = string_entry(right.as_map(), "__sort_key__");
      // The comparison needs both sort keys, and it is given the left side's type even where the
      // right side is of another type.
      if (ka && kb) (void)compare_temporal(type_of(left), left.as_map(), right.as_map(), *ka, *kb);
    }
  }
  // Guards against a run that exercises only error paths: of 20000 first constructor calls, more
  // than 1000 must give a value. The other results are dropped, as the calls only have to return.
  EXPECT_GT(values, 1000);
}

}  // namespace
}  // namespace kavrodb::temporal
