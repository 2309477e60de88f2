// The one value type for stored properties, query parameters, expression
// results and query results: null, boolean, number (unsigned, signed or float),
// string, list, and map with unique keys kept in byte order of the key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kavrodb::value {

class JsonValue;

// Ordered list of values.
using JsonList = std::vector<JsonValue>;

// Map entries sorted by the bytes of the key, one entry per key. Every walk over
// a map (rendering, comparison, JSON output) visits entries in that order.
class JsonMap {
 public:
  using Entry = std::pair<std::string, JsonValue>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  JsonMap() = default;

  // Builds from entries in any order; of two entries with one key the later wins.
  static JsonMap from_entries(std::vector<Entry> entries);
  // Builds from entries already sorted by key with unique keys (not checked).
  static JsonMap from_sorted(std::vector<Entry> entries);

  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts or replaces, keeping the order.
  void insert_or_assign(std::string key, JsonValue value);
  // Removes the entry; says whether there was one.
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  void reserve(std::size_t n);

  friend bool operator==(const JsonMap& a, const JsonMap& b);

 private:
  std::vector<Entry> entries_;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, List, Map };
  enum class NumberKind : std::uint8_t { Unsigned, Signed, Float };

  JsonValue() = default;  // null

  static JsonValue null() { return JsonValue(); }
  static JsonValue boolean(bool b) { return JsonValue(Storage(std::in_place_index<1>, b)); }
  static JsonValue from_u64(std::uint64_t v) { return JsonValue(Storage(std::in_place_index<2>, v)); }
  // A value of 0 or more takes the unsigned form; only negatives stay signed.
  static JsonValue from_i64(std::int64_t v) {
    if (v >= 0) return from_u64(static_cast<std::uint64_t>(v));
    return JsonValue(Storage(std::in_place_index<3>, v));
  }
  // Floats are finite; a NaN or an infinity becomes null, as JSON has no form for it.
  static JsonValue from_double(double v);
  static JsonValue string(std::string s) { return JsonValue(Storage(std::in_place_index<5>, std::move(s))); }
  static JsonValue list(JsonList l) { return JsonValue(Storage(std::in_place_index<6>, std::move(l))); }
  static JsonValue map(JsonMap m) { return JsonValue(Storage(std::in_place_index<7>, std::move(m))); }

  Kind kind() const;
  bool is_null() const { return data_.index() == 0; }
  bool is_bool() const { return data_.index() == 1; }
  bool is_number() const { return data_.index() >= 2 && data_.index() <= 4; }
  bool is_integer() const { return data_.index() == 2 || data_.index() == 3; }
  bool is_float() const { return data_.index() == 4; }
  bool is_string() const { return data_.index() == 5; }
  bool is_list() const { return data_.index() == 6; }
  bool is_map() const { return data_.index() == 7; }
  // Only for numbers.
  NumberKind number_kind() const { return static_cast<NumberKind>(data_.index() - 2); }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<1>(data_); }
  std::uint64_t as_u64() const { return std::get<2>(data_); }
  std::int64_t as_i64() const { return std::get<3>(data_); }
  double as_float() const { return std::get<4>(data_); }
  // Any number as a double (integers rounded to the nearest double).
  double to_double() const;
  const std::string& as_string() const { return std::get<5>(data_); }
  std::string& as_string() { return std::get<5>(data_); }
  const JsonList& as_list() const { return std::get<6>(data_); }
  JsonList& as_list() { return std::get<6>(data_); }
  const JsonMap& as_map() const { return std::get<7>(data_); }
  JsonMap& as_map() { return std::get<7>(data_); }

  // Structural equality: same kind, same number representation, same contents.
  friend bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, JsonList, JsonMap>;
  explicit JsonValue(Storage s) : data_(std::move(s)) {}
  Storage data_;
};

// Defined once JsonValue is complete: these need the size of an entry.
inline std::size_t JsonMap::size() const { return entries_.size(); }
inline bool JsonMap::empty() const { return entries_.empty(); }
inline void JsonMap::reserve(std::size_t n) { entries_.reserve(n); }

// About the bytes `v` holds on the heap beyond its own object, each block
// with the allocator's overhead: for counting working memory, not exact.
std::size_t heap_bytes(const JsonValue& v);
// The same for a text (whose short forms live inside the object) and for
// a list: its block and what its values hold.
std::size_t heap_bytes(const std::string& s);
std::size_t heap_bytes(const JsonList& list);

}  // namespace kavrodb::value
