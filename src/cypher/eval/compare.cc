/*
 * Decides how values compare and turns them into text keys that stand for their group. For
 * operators, compare_values walks two lists, asks values_equal for the first pair that differs and
 * then compares just that pair. For sorting, order_values and sort_order share order_impl, which
 * ranks unlike kinds first and looks inside values only when the ranks match. Maps that carry a
 * type and a sort key are handed to the temporal functions. Key building tries entity identity
 * first and falls back to number or JSON text. Nothing here keeps state between calls, so they may
 * come in any order.
 */
#include "cypher/eval/compare.h"

#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/temporal/temporal_ops.h"
#include "value/float_text.h"
#include "value/json_write.h"
#include "value/tagged_map.h"

namespace kavrodb::eval {

namespace {

// Largest unsigned value that can be cast to std::int64_t unchanged.
constexpr std::uint64_t kMaxSigned = 9223372036854775807ULL;

// std::string_view::compare promises just a sign, so a result such as -7 has to be folded to Less
// before it is an Ordering.
Ordering from_int(int c) { return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal); }

// Needs operator< alone. A NaN operand would come out as Equal because both tests fail, so doubles
// must be known to be free of NaN first.
template <class T>
Ordering cmp3(T a, T b) {
  return a < b ? Ordering::Less : (b < a ? Ordering::Greater : Ordering::Equal);
}

// Numbers: exactly as signed integers when both fit, else as doubles. NaN
// cannot occur (floats are finite), so the double comparison is total.
Ordering compare_numbers(const JsonValue& a, const JsonValue& b) {
  auto ia = fitting_integer(a);
  auto ib = fitting_integer(b);
  // Two integers skip the doubles, which would merge neighbours such as 9007199254740992 and
  // 9007199254740993. For 1 against 1.0 the float yields no integer, so both are compared as 1.0
  // and tie.
  if (ia && ib) return cmp3(*ia, *ib);
  double x = a.to_double(), y = b.to_double();
  if (std::isnan(x) || std::isnan(y)) return Ordering::Incomparable;
  return cmp3(x, y);
}

Ordering compare_text(std::string_view a, std::string_view b) { return from_int(a.compare(b)); }

// Null covers both a missing key and a value of another kind, so one check handles both. The
// pointer looks into the map and must not outlive the entry.
const std::string* string_entry(const JsonMap& m, std::string_view key) {
  const JsonValue* v = m.find(key);
  return v && v->is_string() ? &v->as_string() : nullptr;
}

// Two maps of one temporal type, by sort key; otherwise Incomparable.
Ordering compare_temporal(const JsonMap& a, const JsonMap& b) {
  const std::string* ta = string_entry(a, value::kTypeKey);
  const std::string* tb = string_entry(b, value::kTypeKey);
  // Differing types stop here, so temporal::compare_temporal gets one type name that holds for
  // both maps.
  if (!ta || !tb || *ta != *tb) return Ordering::Incomparable;
  const std::string* ka = string_entry(a, value::kSortKeyKey);
  const std::string* kb = string_entry(b, value::kSortKeyKey);
  if (!ka || !kb) return Ordering::Incomparable;
  return from_int(temporal::compare_temporal(*ta, a, b, *ka, *kb));
}

bool structurally_equal(const JsonValue& a, const JsonValue& b) { return a == b; }

// Exact comparison of two Numbers as mathematical values (integers of any
// representation against floats), a total order for sorting.
Ordering compare_numbers_exact(const JsonValue& a, const JsonValue& b) {
  using NK = JsonValue::NumberKind;
  if (a.is_float() && b.is_float()) return cmp3(a.as_float(), b.as_float());
  // With the float on the left, the operands are swapped and the answer is turned round. The
  // recursion ends after one step, since the integer is then on the left.
  if (a.is_float()) {
    Ordering o = compare_numbers_exact(b, a);
    return o == Ordering::Less ? Ordering::Greater : (o == Ordering::Greater ? Ordering::Less : o);
  }
  if (b.is_integer()) {
    if (a.number_kind() == NK::Signed && b.number_kind() == NK::Signed) return cmp3(a.as_i64(), b.as_i64());
    if (a.number_kind() == NK::Unsigned && b.number_kind() == NK::Unsigned)
      return cmp3(a.as_u64(), b.as_u64());
    // Mixed kinds are ranked without reading the values, which relies on Signed numbers being
    // negative: -1 comes before 0. The d >= 0 test below rests on the same rule.
    return a.number_kind() == NK::Signed ? Ordering::Less : Ordering::Greater;
  }
  double d = b.as_float();
  double t = std::trunc(d);
  if (a.number_kind() == NK::Unsigned) {
    // Both range tests must come before the cast, because converting a double that the target type
    // cannot hold is undefined behaviour. The upper bound is 2^64 itself, as a double cannot hold
    // 2^64 - 1.
    if (d < 0) return Ordering::Greater;
    if (d >= 18446744073709551616.0) return Ordering::Less;
    Ordering o = cmp3(a.as_u64(), static_cast<std::uint64_t>(t));
    if (o != Ordering::Equal) return o;
    // Truncation moved d down, so a fraction makes d the larger one: 2 against 2.5 ties at 2, then
    // gives Less.
    return d > t ? Ordering::Less : Ordering::Equal;
  }
  if (d >= 0) return Ordering::Less;
  // -2^63 itself fits and may be cast, so only smaller doubles are caught here.
  if (d < -9223372036854775808.0) return Ordering::Greater;
  Ordering o = cmp3(a.as_i64(), static_cast<std::int64_t>(t));
  if (o != Ordering::Equal) return o;
  // Below zero truncation moves up, so the test is reversed: -2 against -2.5 ties at -2, then
  // gives Greater.
  return d < t ? Ordering::Greater : Ordering::Equal;
}

// Lower ranks sort first. A NaN marker is stored as a map but takes the rank of numbers, which
// keeps it apart from ordinary maps.
int order_rank(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Map: return is_nan_marker(v) ? 4 : 0;
    case JsonValue::Kind::List: return 1;
    case JsonValue::Kind::String: return 2;
    case JsonValue::Kind::Bool: return 3;
    case JsonValue::Kind::Number: return 4;
    case JsonValue::Kind::Null: return 5;
  }
  return 5;
}

// Shared body of order_values (strict = false) and sort_order (strict = true).
Ordering order_impl(const JsonValue& a, const JsonValue& b, bool strict) {
  // A marker shares rank 4 with numbers while the switch below goes by kind, so these pairs are
  // settled before it. Against other kinds the rank is enough: a marker follows a string and
  // precedes null.
  bool na = is_nan_marker(a), nb = is_nan_marker(b);
  if (na) {
    if (nb) return Ordering::Equal;
    if (b.is_number()) return Ordering::Greater;
  } else if (nb && a.is_number()) {
    return Ordering::Less;
  }
  int ra = order_rank(a), rb = order_rank(b);
  if (ra != rb) return ra < rb ? Ordering::Less : Ordering::Greater;
  switch (a.kind()) {
    case JsonValue::Kind::Null: return Ordering::Equal;
    case JsonValue::Kind::Bool: return cmp3(a.as_bool(), b.as_bool());
    case JsonValue::Kind::Number: {
      // Through doubles 9007199254740993 ties with 9007199254740992.0, which also ties with
      // 9007199254740992, though the two integers differ. Ties that do not carry over would break
      // a sort, so strict mode compares exactly.
      if (strict) return compare_numbers_exact(a, b);
      Ordering o = compare_numbers(a, b);
      return o == Ordering::Incomparable ? Ordering::Equal : o;
    }
    case JsonValue::Kind::String: return compare_text(a.as_string(), b.as_string());
    case JsonValue::Kind::List: {
      const auto& la = a.as_list();
      const auto& lb = b.as_list();
      std::size_t n = std::min(la.size(), lb.size());
      // The first pair that is not Equal decides, and length matters only when there is none: [1,
      // 2] precedes [1, 2, 0], and [1, 3] follows both.
      for (std::size_t i = 0; i < n; ++i) {
        Ordering o = order_impl(la[i], lb[i], strict);
        if (o != Ordering::Equal) return o;
      }
      return cmp3(la.size(), lb.size());
    }
    case JsonValue::Kind::Map: {
      if (!b.is_map()) return Ordering::Equal;  // NaN marker against a NaN marker handled above
      const auto& ma = a.as_map();
      const auto& mb = b.as_map();
      // Maps that cannot be compared count as Equal here, so two dates may differ while both tie
      // with a plain map.
      if (!strict) {
        Ordering o = compare_temporal(ma, mb);
        return o == Ordering::Incomparable ? Ordering::Equal : o;
      }
      // Refinement: values with a type and a sort key first, by type name then
      // sort key; all other maps tie.
      const std::string* ta = string_entry(ma, value::kTypeKey);
      const std::string* tb = string_entry(mb, value::kTypeKey);
      // A sort key counts only next to a string type, so a non-null ka also proves that ta may be
      // dereferenced below.
      const std::string* ka = ta ? string_entry(ma, value::kSortKeyKey) : nullptr;
      const std::string* kb = tb ? string_entry(mb, value::kSortKeyKey) : nullptr;
      if (ka && !kb) return Ordering::Less;
      if (!ka && kb) return Ordering::Greater;
      if (!ka) return Ordering::Equal;
      Ordering o = compare_text(*ta, *tb);
      return o != Ordering::Equal ? o : from_int(temporal::compare_temporal(*ta, ma, mb, *ka, *kb));
    }
  }
  return Ordering::Equal;
}

}  // namespace

// Floats give nullopt even when whole, such as 1.0, and so do unsigned values above kMaxSigned.
// compare_numbers and values_equal then fall back to doubles.
std::optional<std::int64_t> fitting_integer(const JsonValue& v) {
  if (!v.is_integer()) return std::nullopt;
  if (v.number_kind() == JsonValue::NumberKind::Signed) return v.as_i64();
  if (v.as_u64() <= kMaxSigned) return static_cast<std::int64_t>(v.as_u64());
  return std::nullopt;
}

Ordering compare_values(const JsonValue& a, const JsonValue& b) {
  if (a.is_null() || b.is_null()) return Ordering::Incomparable;
  if (a.kind() != b.kind()) return Ordering::Incomparable;
  switch (a.kind()) {
    case JsonValue::Kind::Bool: return cmp3(a.as_bool(), b.as_bool());
    case JsonValue::Kind::Number: return compare_numbers(a, b);
    case JsonValue::Kind::String: return compare_text(a.as_string(), b.as_string());
    case JsonValue::Kind::List: {
      const auto& la = a.as_list();
      const auto& lb = b.as_list();
      // The lengths are checked before each element, so [1] against [1, null] is Less without
      // reaching the null, while [1, null] against [1, 2] is Incomparable.
      for (std::size_t i = 0;; ++i) {
        if (i == la.size()) return lb.size() > i ? Ordering::Less : Ordering::Equal;
        if (i == lb.size()) return Ordering::Greater;
        Truth e = values_equal(la[i], lb[i]);
        if (e == Truth::True) continue;
        if (e == Truth::Null) return Ordering::Incomparable;
        return compare_values(la[i], lb[i]);
      }
    }
    case JsonValue::Kind::Map: return compare_temporal(a.as_map(), b.as_map());
    default: return Ordering::Incomparable;
  }
}

Truth values_equal(const JsonValue& a, const JsonValue& b) {
  // Tested before everything else, so null against null is Null rather than True, and null against
  // a NaN marker is Null too.
  if (a.is_null() || b.is_null()) return Truth::Null;
  // A NaN marker is unequal even to itself. This must precede the map branch, where two markers
  // could match as maps.
  if (is_nan_marker(a) || is_nan_marker(b)) return Truth::False;
  if (a.is_list() && b.is_list()) {
    const auto& la = a.as_list();
    const auto& lb = b.as_list();
    if (la.size() != lb.size()) return Truth::False;
    bool saw_null = false;
    for (std::size_t i = 0; i < la.size(); ++i) {
      Truth t = values_equal(la[i], lb[i]);
      if (t == Truth::False) return Truth::False;
      // A null is only remembered, because a later False outweighs it: [null, 1] against [null, 2]
      // is False, but against [null, 1] it is Null.
      if (t == Truth::Null) saw_null = true;
    }
    return saw_null ? Truth::Null : Truth::True;
  }
  if (a.is_map() && b.is_map()) {
    const auto& ma = a.as_map();
    const auto& mb = b.as_map();
    // A type key on either side is enough to leave the three-valued map comparison. From here the
    // answer is True or False, even when the maps hold nulls.
    if (ma.contains(value::kTypeKey) || mb.contains(value::kTypeKey)) {
      const std::string* ta = string_entry(ma, value::kTypeKey);
      const std::string* tb = string_entry(mb, value::kTypeKey);
      bool same_type = (!ta && !tb) || (ta && tb && *ta == *tb);
      const std::string* ka = string_entry(ma, value::kSortKeyKey);
      const std::string* kb = string_entry(mb, value::kSortKeyKey);
      if (same_type && ka && kb) {
        if (!ta) return *ka == *kb ? Truth::True : Truth::False;
        return temporal::temporal_equal(*ta, ma, mb, *ka, *kb) ? Truth::True : Truth::False;
      }
      return structurally_equal(a, b) ? Truth::True : Truth::False;
    }
    // With equal sizes, finding each key of ma in mb proves that the key sets match, so mb needs
    // no walk of its own.
    if (ma.size() != mb.size()) return Truth::False;
    bool saw_null = false;
    for (const auto& [key, va] : ma) {
      const JsonValue* vb = mb.find(key);
      if (!vb) return Truth::False;
      Truth t = values_equal(va, *vb);
      if (t == Truth::False) return Truth::False;
      if (t == Truth::Null) saw_null = true;
    }
    return saw_null ? Truth::Null : Truth::True;
  }
  if (a.is_number() && b.is_number()) {
    auto ia = fitting_integer(a);
    auto ib = fitting_integer(b);
    if (ia && ib) return *ia == *ib ? Truth::True : Truth::False;
    return a.to_double() == b.to_double() ? Truth::True : Truth::False;
  }
  return structurally_equal(a, b) ? Truth::True : Truth::False;
}

JsonValue truth_value(Truth t) {
  if (t == Truth::Null) return JsonValue();
  return JsonValue::boolean(t == Truth::True);
}

Ordering order_values(const JsonValue& a, const JsonValue& b) { return order_impl(a, b, false); }
Ordering sort_order(const JsonValue& a, const JsonValue& b) { return order_impl(a, b, true); }

bool is_nan_marker(const JsonValue& v) {
  if (!v.is_map()) return false;
  const std::string* t = string_entry(v.as_map(), value::kTypeKey);
  return t && *t == value::kNaNTag;
}

std::optional<EntityRef> entity_ref(const JsonValue& v) {
  if (!v.is_map()) return std::nullopt;
  const std::string* t = string_entry(v.as_map(), value::kTypeKey);
  if (!t || (*t != value::kNodeTag && *t != value::kEdgeTag)) return std::nullopt;
  const JsonValue* id = v.as_map().find("id");
  // Signed and floating ids are refused, so a map whose id is 1.0 is not taken for an entity.
  if (!id || !id->is_number() || id->number_kind() != JsonValue::NumberKind::Unsigned) return std::nullopt;
  return EntityRef{*t == value::kNodeTag, id->as_u64()};
}

// The leading letter keeps the families apart: the number 1 gives N1, while the text N1 is written
// as JSON behind a J.
void append_json_key(std::string& out, const JsonValue& v) {
  if (v.is_number()) {
    if (v.is_integer()) {
      out += 'N';
      out += v.number_kind() == JsonValue::NumberKind::Signed ? std::to_string(v.as_i64())
                                                               : std::to_string(v.as_u64());
      return;
    }
    double d = v.as_float();
    // Negative zero also compares equal to 0.0, so it shares N0 with the integer 0.
    if (d == 0.0) {
      out += "N0";
      return;
    }
    // The range test guards the cast, and its upper bound is exclusive because 2^63 does not fit.
    // 3.0 becomes N3, while 2.5 goes on to the F form.
    if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
      out += 'N';
      out += std::to_string(static_cast<std::int64_t>(d));
      return;
    }
    out += 'F';
    value::append_float_literal(d, out);
    return;
  }
  out += 'J';
  value::write_json(v, out);
}

std::string json_key(const JsonValue& v) {
  std::string out;
  append_json_key(out, v);
  return out;
}

namespace {

// The underscore keeps lists apart that share digits: ids 1 and 23 give @el_1_23, ids 12 and 3
// give @el_12_3.
void append_edge_list_key(std::string& out, std::span<const EdgeId> ids) {
  if (ids.empty()) {
    out += "J[]";  // as the empty list of any other form
    return;
  }
  out += "@el";
  for (EdgeId id : ids) out += "_" + std::to_string(id);
}

}  // namespace

// One element that is not a relationship rejects the whole list. An empty list skips the loop and
// gives an empty vector, not nullopt, which append_value_key turns into J[].
std::optional<std::vector<EdgeId>> relationship_ids(const JsonValue& v) {
  if (!v.is_list()) return std::nullopt;
  std::vector<EdgeId> ids;
  ids.reserve(v.as_list().size());
  for (const JsonValue& e : v.as_list()) {
    auto ref = entity_ref(e);
    if (!ref || ref->is_node) return std::nullopt;
    ids.push_back(ref->id);
  }
  return ids;
}

void append_value_key(std::string& out, const Value* v) {
  if (!v) {
    out += "@_";
    return;
  }
  switch (v->kind()) {
    case Value::Kind::Node: out += "@n" + std::to_string(v->node_id()); return;
    case Value::Kind::Edge: out += "@e" + std::to_string(v->edge_id()); return;
    case Value::Kind::EdgeList: append_edge_list_key(out, v->edge_ids()); return;
    case Value::Kind::Json: {
      // Entities in their map forms key by identity, as the values above.
      const JsonValue& j = v->json();
      if (auto ref = entity_ref(j)) {
        out += (ref->is_node ? "@n" : "@e") + std::to_string(ref->id);
      } else if (auto ids = relationship_ids(j)) {
        append_edge_list_key(out, *ids);
      } else {
        append_json_key(out, j);
      }
      return;
    }
  }
}

std::string value_key(const Value* v) {
  std::string out;
  append_value_key(out, v);
  return out;
}

std::string value_key(const std::optional<Value>& v) { return value_key(v ? &*v : nullptr); }

}  // namespace kavrodb::eval
