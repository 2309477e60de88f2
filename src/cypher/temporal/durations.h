// duration() of a text or a map, and the distances between two temporal
// values: duration.between, duration.inmonths, duration.indays and
// duration.inseconds.
#pragma once

#include <string_view>

#include "cypher/temporal/temporal_maps.h"

namespace kavrodb::temporal {

// A "Duration" map, null for null, or the error text.
Result duration_function(const JsonValue& arg);
// The text (a string value) that toString() gives of duration() of a text,
// or its error; the map itself is never built.
Result duration_text_function(const std::string& text);
// The distance from `a` to `b` by the lower-cased function name (any other
// name measures like duration.between). Never fails: non-maps give PT0S.
JsonValue duration_between_function(const JsonValue& a, const JsonValue& b, std::string_view name);
// Months, days, seconds and nanoseconds from one local date-time to another.
DurationParts calendar_difference(const LocalDateTime& a, const LocalDateTime& b);

}  // namespace kavrodb::temporal
