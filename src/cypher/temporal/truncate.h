// date.truncate, time.truncate, datetime.truncate, localtime.truncate and
// localdatetime.truncate: a temporal value cut down to a unit, then set from
// an optional map of overrides.
#pragma once

#include <string>
#include <string_view>

#include "cypher/temporal/temporal_maps.h"

namespace kavrodb::temporal {

// `name` is the lower-cased function name; `overrides` may be null.
Result truncate_function(std::string_view name, const JsonValue& unit, const JsonValue& value,
                         const JsonValue* overrides);
// The time of day cut to a lower-cased unit; midnight for date units and
// unknown texts.
TimeOfDay truncate_time_of_day(const TimeOfDay& t, std::string_view unit);

}  // namespace kavrodb::temporal
