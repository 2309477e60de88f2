// The value of a node index lookup and the entries of index listings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "value/json_value.h"

namespace kavrodb::store {

// A probe for the node property index: a boolean, a signed integer, a float
// or a string. The query layer makes no lookup for null, lists or maps.
class IndexValue {
 public:
  static IndexValue boolean(bool b) { return IndexValue(b); }
  static IndexValue integer(std::int64_t i) { return IndexValue(i); }
  static IndexValue real(double d) { return IndexValue(d); }
  static IndexValue str(std::string s) { return IndexValue(std::move(s)); }
  // The probe for a JSON scalar (unsigned integers above 2^63 - 1 become the
  // nearest float); none for null, lists and maps.
  static std::optional<IndexValue> from_json(const value::JsonValue& v);

  bool is_bool() const { return v_.index() == 0; }
  bool is_int() const { return v_.index() == 1; }
  bool is_float() const { return v_.index() == 2; }
  bool is_str() const { return v_.index() == 3; }
  bool as_bool() const { return std::get<0>(v_); }
  std::int64_t as_int() const { return std::get<1>(v_); }
  double as_float() const { return std::get<2>(v_); }
  const std::string& as_str() const { return std::get<3>(v_); }

  // The JSON value: integers 0 or more unsigned, negatives signed; a
  // non-finite float becomes null.
  value::JsonValue to_json() const;
  // The index encoding of the probe; none for NaN (which equals nothing) and
  // for strings over 480 bytes. -0.0 encodes as 0, ±infinity as numbers.
  std::optional<std::string> encode() const;

 private:
  template <class T>
  explicit IndexValue(T v) : v_(std::move(v)) {}
  std::variant<bool, std::int64_t, double, std::string> v_;
};

// A range bound of a lookup.
struct IndexBound {
  IndexValue value;
  bool inclusive = true;
};

// One declared index: label or type name, property name and the marker's kind
// byte (0 when the marker is empty).
struct IndexListing {
  std::string name;
  std::string property;
  std::uint8_t tag = 0;
  friend bool operator==(const IndexListing&, const IndexListing&) = default;
};

}  // namespace kavrodb::store
