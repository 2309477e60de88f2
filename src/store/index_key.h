// Order-preserving byte encoding of property values for the property indexes,
// and the builders of scoped index keys. Under LMDB's byte order the keys of
// one (scope, property) sort by value and then by entity id: null < false <
// true < every number (numerically) < every string (by bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/ids.h"
#include "value/json_value.h"

namespace kavrodb::store {

namespace index {

// Longest string (UTF-8 bytes) that has an encoding.
inline constexpr std::size_t kMaxIndexedString = 480;

// The encoding of `v`: null 00; false 01; true 02; a number 03 + 8-byte order
// key + 8-byte tie-breaker (17 bytes); a string of at most 480 bytes 04 +
// bytes + 00. None for longer strings, lists and maps, and for NaN (equal to
// nothing, so it matches no seek and no range). -0.0 encodes as 0; an integer
// and a float of the same value encode alike; distinct integers always differ.
std::optional<std::string> encode_value(const value::JsonValue& v);
// The number encoding of a double (none for NaN), for probes that are not
// JsonValues (±infinity are numbers and encode above / below all others).
std::optional<std::string> encode_double(double d);

}  // namespace index

namespace graph {

// u32 scope (label id), u32 property key id, encoded value, u64 node id.
std::string scoped_entity_key(std::uint32_t scope, PropKeyId prop, std::string_view encoded,
                              std::uint64_t entity);
// The same layout for edges: u32 type id, u32 property key id, value, u64 edge id.
std::string scoped_edge_key(RelTypeId type, PropKeyId prop, std::string_view encoded, EdgeId edge);
// u32 scope, u32 property key id, then `bytes` (full-text posting keys).
std::string scoped_key(std::uint32_t scope, std::uint32_t prop, std::string_view bytes);

}  // namespace graph

}  // namespace kavrodb::store
