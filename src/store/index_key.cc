#include "store/index_key.h"

#include <cmath>
#include <cstring>

#include "store/bytes.h"

namespace kavrodb::store {
namespace {

constexpr std::uint64_t kSign = 0x8000000000000000ULL;
constexpr double kTwo63 = 9223372036854775808.0;

std::uint64_t order_key(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, 8);
  return (b & kSign) ? ~b : (b | kSign);
}

std::string number_key(double d, std::uint64_t tie) {
  std::string out;
  out.reserve(17);
  out.push_back('\x03');
  append_be64(out, order_key(d));
  append_be64(out, tie);
  return out;
}

// Tie-breaker of an integer x whose double is `d`. Below 2^63 it is x as a
// signed 64-bit value with the sign bit inverted. From 2^63 on (where integers
// no longer fit that form) it is the distance from d, offset by 2^63: within
// one double, integers still sort in integer order and the integer equal to d
// matches the float d.
std::uint64_t integer_tie(__int128 x, double d) {
  if (d < kTwo63) return static_cast<std::uint64_t>(static_cast<std::int64_t>(x)) ^ kSign;
  const __int128 exact_d = static_cast<__int128>(static_cast<unsigned __int128>(d));
  return static_cast<std::uint64_t>(x - exact_d) ^ kSign;
}

std::uint64_t float_tie(double d) {
  if (!std::isfinite(d) || d != std::trunc(d)) return 0;
  if (d >= kTwo63) return kSign;  // distance 0 from itself, as integers there
  if (d < -kTwo63) return 0;
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(d)) ^ kSign;
}

}  // namespace

std::optional<std::string> index::encode_double(double d) {
  if (std::isnan(d)) return std::nullopt;
  if (d == 0) d = 0.0;  // -0.0 and 0 are one value
  return number_key(d, float_tie(d));
}

std::optional<std::string> index::encode_value(const value::JsonValue& v) {
  using value::JsonValue;
  switch (v.kind()) {
    case JsonValue::Kind::Null: return std::string(1, '\x00');
    case JsonValue::Kind::Bool: return std::string(1, v.as_bool() ? '\x02' : '\x01');
    case JsonValue::Kind::Number:
      switch (v.number_kind()) {
        case JsonValue::NumberKind::Float: return encode_double(v.as_float());
        case JsonValue::NumberKind::Unsigned: {
          const double d = static_cast<double>(v.as_u64());
          return number_key(d, integer_tie(static_cast<__int128>(v.as_u64()), d));
        }
        case JsonValue::NumberKind::Signed: {
          const double d = static_cast<double>(v.as_i64());
          return number_key(d, integer_tie(static_cast<__int128>(v.as_i64()), d));
        }
      }
      return std::nullopt;
    case JsonValue::Kind::String: {
      const std::string& s = v.as_string();
      if (s.size() > kMaxIndexedString) return std::nullopt;
      std::string out;
      out.reserve(s.size() + 2);
      out.push_back('\x04');
      out.append(s);
      out.push_back('\x00');
      return out;
    }
    default: return std::nullopt;
  }
}

std::string graph::scoped_entity_key(std::uint32_t scope, PropKeyId prop, std::string_view encoded,
                                     std::uint64_t entity) {
  std::string k;
  k.reserve(encoded.size() + 16);
  append_be32(k, scope);
  append_be32(k, prop);
  k.append(encoded);
  append_be64(k, entity);
  return k;
}

std::string graph::scoped_edge_key(RelTypeId type, PropKeyId prop, std::string_view encoded, EdgeId edge) {
  return scoped_entity_key(type, prop, encoded, edge);
}

std::string graph::scoped_key(std::uint32_t scope, std::uint32_t prop, std::string_view bytes) {
  std::string k;
  k.reserve(bytes.size() + 8);
  append_be32(k, scope);
  append_be32(k, prop);
  k.append(bytes);
  return k;
}

}  // namespace kavrodb::store
