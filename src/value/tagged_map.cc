/*
 * Reads the type tag of a map, compares it with an expected one and, for a match, takes out the
 * entity id.
 */
#include "value/tagged_map.h"

#include <limits>

namespace kavrodb::value {

const std::string* type_tag(const JsonValue& v) {
  if (!v.is_map()) return nullptr;
  const JsonValue* t = v.as_map().find(kTypeKey);
  return t && t->is_string() ? &t->as_string() : nullptr;
}

bool has_tag(const JsonValue& v, std::string_view tag) {
  const std::string* t = type_tag(v);
  return t && *t == tag;
}

std::optional<std::uint64_t> tagged_entity_id(const JsonValue& v, std::string_view tag) {
  if (!has_tag(v, tag)) return std::nullopt;
  const JsonValue* id = v.as_map().find("id");
  if (id == nullptr || !id->is_integer()) return std::nullopt;
  // A negative id keeps its bits, so -1 gives 18446744073709551615; unsigned values above the
  // signed maximum are refused below and cannot collide with it.
  if (id->number_kind() == JsonValue::NumberKind::Signed) return static_cast<std::uint64_t>(id->as_i64());
  if (id->as_u64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return id->as_u64();
}

}  // namespace kavrodb::value
