// Vectors of 32-bit floats that must hold finite numbers only (embeddings and
// the query vectors compared with them): the refusal of one that does not.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace kavrodb::value {

// None when every component is a finite number; otherwise the refusal of the
// first one that is not: "invalid argument: vector component 1 is not a finite
// 32-bit float (inf)", the value shown as nan, inf or -inf. A number past the
// 32-bit range becomes an infinity when it is narrowed, and is refused so.
std::optional<std::string> non_finite_refusal(std::span<const float> vector);

}  // namespace kavrodb::value
