// The kind of a declared property index, stored as the one byte of its
// marker in "meta".
#pragma once

#include <cstdint>
#include <string_view>

namespace kavrodb::store::index {

enum class IndexKind : std::uint8_t { Plain = 0, Unique = 1, Required = 2 };

// The byte a marker of `kind` holds.
constexpr std::uint8_t marker_byte(IndexKind kind) { return static_cast<std::uint8_t>(kind); }

// The kind a marker byte declares: any byte other than Unique's and
// Required's reads as Plain.
constexpr IndexKind kind_of_byte(std::uint8_t b) {
  return b == marker_byte(IndexKind::Unique)     ? IndexKind::Unique
         : b == marker_byte(IndexKind::Required) ? IndexKind::Required
                                                 : IndexKind::Plain;
}

// The kind a stored marker value declares: that of its first byte; an empty
// value reads as Plain.
constexpr IndexKind kind_of_marker(std::string_view value) {
  return value.empty() ? IndexKind::Plain : kind_of_byte(static_cast<std::uint8_t>(value[0]));
}

}  // namespace kavrodb::store::index
