// The option maps of COPY and EXPORT DATABASE (`WITH {name: expression}`).
#pragma once

#include <optional>
#include <string_view>

#include "cypher/eval/value.h"
#include "cypher/syntax/pattern.h"
#include "value/json_value.h"

namespace kavrodb::io::copy {

// The value of the option `name` (matched exactly), its expression evaluated
// with no variables bound and `params`; none when the map is absent, lacks
// the name or the evaluation fails (the failure is dropped).
std::optional<value::JsonValue> option_value(const std::optional<syntax::PropertyMap>& options,
                                             std::string_view name, const eval::Params& params);

}  // namespace kavrodb::io::copy
