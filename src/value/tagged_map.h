// Tagged maps: the JSON maps that stand for values JSON has no form of
// (nodes, relationships, paths, temporal values, NaN and the infinities).
// Each carries its kind as a text under one reserved key; temporal maps also
// carry their ISO text and a sort key. The markers are spelled here only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/json_value.h"

namespace kavrodb::value {

// The reserved keys.
inline constexpr char kTypeKey[] = "__type__";
inline constexpr char kStrKey[] = "__str__";
inline constexpr char kSortKeyKey[] = "__sort_key__";

// The tags of graph entities and of the floats JSON cannot write.
inline constexpr char kNodeTag[] = "__Node__";
inline constexpr char kEdgeTag[] = "__Edge__";
inline constexpr char kPathTag[] = "__Path__";
inline constexpr char kNaNTag[] = "__NaN__";
inline constexpr char kInfinityTag[] = "__Infinity__";
inline constexpr char kNegativeInfinityTag[] = "__-Infinity__";

// The tag of `v`: its kTypeKey entry when `v` is a map holding a text there;
// null otherwise. The pointer lives as long as `v` is unchanged.
const std::string* type_tag(const JsonValue& v);

// Whether `v` is a map tagged `tag`.
bool has_tag(const JsonValue& v, std::string_view tag);

// The id of an entity map tagged `tag` (kNodeTag, kEdgeTag) whose "id" is an
// integer within the signed 64-bit range, read as its unsigned bit pattern;
// none for any other value.
std::optional<std::uint64_t> tagged_entity_id(const JsonValue& v, std::string_view tag);

}  // namespace kavrodb::value
