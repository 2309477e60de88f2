/*
 * Scans a vector from the front and words a refusal for the first NaN or infinity it meets; an
 * empty vector passes.
 */
#include "value/finite_vector.h"

#include <cmath>
#include <cstddef>

namespace kavrodb::value {

std::optional<std::string> non_finite_refusal(std::span<const float> vector) {
  for (std::size_t i = 0; i < vector.size(); ++i) {
    const float x = vector[i];
    if (std::isfinite(x)) continue;
    // NaN compares false with 0, so it is tested before the sign.
    const char* shown = std::isnan(x) ? "nan" : x > 0 ? "inf" : "-inf";
    return "invalid argument: vector component " + std::to_string(i) + " is not a finite 32-bit float (" +
           shown + ")";
  }
  return std::nullopt;
}

}  // namespace kavrodb::value
