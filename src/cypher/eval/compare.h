// The four relations over values and the canonical key texts.
//
//  - compare_values: partial order of the ordering operators (<, <=, ...);
//    incomparable pairs are reported, never guessed.
//  - values_equal: three-valued equality of =, <>, IN and list equality.
//  - order_values: total order of ORDER BY, min and max: maps, lists, texts,
//    booleans, numbers (NaN above them), null last.
//  - json_key / value_key: texts that are equal exactly when two values fall
//    into one group (1 and 1.0 share a key; [1] and [1.0] do not).
// None of them fails or allocates, except the key builders.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cypher/eval/value.h"

namespace kavrodb::eval {

enum class Ordering : std::int8_t { Less = -1, Equal = 0, Greater = 1, Incomparable = 2 };

Ordering compare_values(const JsonValue& a, const JsonValue& b);

// Three-valued answer: JSON null, true or false.
enum class Truth : std::uint8_t { False, True, Null };
Truth values_equal(const JsonValue& a, const JsonValue& b);
JsonValue truth_value(Truth t);

// Never answers Incomparable.
Ordering order_values(const JsonValue& a, const JsonValue& b);

// A strict weak ordering that refines order_values: where order_values calls
// two maps Equal although it ranks them apart from a third (plain maps against
// temporal values), maps are ranked temporal-first by type name and sort key.
// Use it as the comparator of sorts; equal under it implies equal under
// order_values.
Ordering sort_order(const JsonValue& a, const JsonValue& b);

// The ascending ORDER BY order of two floats: NaN above every number and
// equal to NaN, as sort_order ranks a NaN value; a total order, so a
// comparator built on it is a strict weak ordering whatever the cells hold.
inline Ordering order_floats(double a, double b) {
  const bool na = a != a, nb = b != b;  // NaN
  if (na || nb) return na == nb ? Ordering::Equal : na ? Ordering::Greater : Ordering::Less;
  return a < b ? Ordering::Less : b < a ? Ordering::Greater : Ordering::Equal;
}

// Stable sort of `items` by their keys `key(item)` (an indexable sequence of
// JsonValue, e.g. a vector), compared with sort_order key by key; key i is
// descending when `descending[i]` is true (any indexable sequence of bool with
// size()). Well defined for any input.
template <class T, class KeyFn, class Directions>
void stable_sort_by_keys(std::span<T> items, KeyFn key, const Directions& descending);

bool is_nan_marker(const JsonValue& v);

struct EntityRef {
  bool is_node;
  std::uint64_t id;
};
// A "__Node__" or "__Edge__" map whose "id" is an unsigned integer Number.
std::optional<EntityRef> entity_ref(const JsonValue& v);
// The ids of a list whose elements are all relationship maps (entity_ref), in
// order; the empty list gives none of them. Nothing for any other value.
std::optional<std::vector<EdgeId>> relationship_ids(const JsonValue& v);

// Group key of a value: "N<int>" for integral numbers (1 and 1.0 alike), "F<digits>"
// for other floats, "J<compact JSON>" for anything else.
std::string json_key(const JsonValue& v);
void append_json_key(std::string& out, const JsonValue& v);
// "@_" for Unbound, "@n<id>", "@e<id>", "@el_<id>_<id>..." for entities,
// json_key otherwise. Entities key by identity whatever their form: a node or
// relationship map as the node or relationship, a list of relationship maps
// as the relationship list, and an empty relationship list as the empty list.
std::string value_key(const std::optional<Value>& v);
std::string value_key(const Value* v);
void append_value_key(std::string& out, const Value* v);

// Whether a Number is an integer in the signed 64-bit range, and its value.
std::optional<std::int64_t> fitting_integer(const JsonValue& v);

}  // namespace kavrodb::eval

#include "cypher/eval/compare_sort.h"
