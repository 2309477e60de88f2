// Arithmetic and ordering of temporal values, for the expression operators.
#pragma once

#include <optional>
#include <string>

#include "cypher/temporal/temporal_maps.h"

namespace kavrodb::temporal {

// +, -, *, / and % where a temporal value takes part: a duration scaled by
// a number, duration ± duration, date-bearing − date-bearing, and an instant
// shifted by a duration. None when the pair is not one of these (the
// caller's type error). Failures: the integer-overflow text for duration
// parts that leave 64 bits, kRangeError for dates that leave the calendar.
std::optional<Result> temporal_arithmetic(const JsonValue& left, const JsonValue& right, char op);

// The "Date" of `d` moved by a duration (sign 1) or back by it (sign -1):
// what date(...) + or - the duration gives for the date's map.
Result shift_date(const Date& d, const DurationParts& p, int sign);

// Two values of one temporal type with sort keys `ka` and `kb`: durations by
// their signed parts (months, then days, then seconds with nanoseconds);
// dates and date-times by the signed year of the key, then the rest of the
// key bytewise; the other types by the keys bytewise. -1, 0 or 1.
int compare_temporal(std::string_view type, const JsonMap& a, const JsonMap& b, const std::string& ka,
                     const std::string& kb);
// Equality under the same rules: durations when their four stored parts are
// equal, other types when their keys are.
bool temporal_equal(std::string_view type, const JsonMap& a, const JsonMap& b, const std::string& ka,
                    const std::string& kb);

}  // namespace kavrodb::temporal
