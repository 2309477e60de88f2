// Type conversion functions: toFloat, toInteger (toInt), toBoolean, toString.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "cypher/eval/compare.h"
#include "cypher/eval/convert.h"
#include "cypher/eval/eval_env.h"
#include "cypher/eval/render.h"
#include "value/ascii.h"
#include "value/float_text.h"
#include "value/tagged_map.h"

namespace kavrodb::eval {

namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

using value::ascii_iequals;

// Length in bytes of the White_Space code point at the start of `s`, or 0.
std::size_t white_space_at(std::string_view s) {
  // Returning 0 for empty text is what ends the trimming loops in trim_white_space.
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // U+0085 and U+00A0, the two-byte white space.
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && s.size() >= 3 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && s.size() >= 3) {
    // Rebuilds the code point from the low six bits of the second and third byte. E2 80 89 gives
    // 0x2000 | 0 | 9 = U+2009, which is in the range below.
    unsigned cp = 0x2000 | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    if ((cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F)
      return 3;
  }
  if (c == 0xE3 && s.size() >= 3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Finds white space at the end by trying the last one, two and three bytes as a start. The length
// must match exactly: for " a" the two-byte try finds a space of length 1, which is not 2, so the
// visible "a" is kept.
std::size_t white_space_before_end(std::string_view s) {
  for (std::size_t len : {1, 2, 3}) {
    if (s.size() >= len && white_space_at(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  // Nothing to trim when the text starts and ends with a visible ASCII
  // character and no white space of two or three bytes can end it.
  const auto plain = [](char c) { return c > 0x20 && c < 0x7f; };
  const std::size_t n = s.size();
  if (n != 0 && plain(s[0]) && plain(s[n - 1]) && (n < 2 || static_cast<unsigned char>(s[n - 2]) < 0x80) &&
      (n < 3 || static_cast<unsigned char>(s[n - 3]) < 0x80))
    return s;
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before_end(s)) s.remove_suffix(n);
  // The result is a view into the caller's text, so it lives only as long as that text. Text made
  // only of white space comes back empty.
  return s;
}

// Splits at '|' and keeps each trimmed name once, in order of first appearance; "A| B||A" gives
// "A", "B". The names are views into `text`, so its storage must outlive the result.
std::vector<std::string_view> type_alternatives(std::string_view text) {
  std::vector<std::string_view> out;
  for (;;) {
    const auto bar = text.find('|');
    // With no bar left, `bar` is npos and substr takes the whole rest, so the last name goes
    // through the same steps as the others.
    const std::string_view name = trim_white_space(text.substr(0, bar));
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    if (bar == std::string_view::npos) return out;
    text.remove_prefix(bar + 1);
  }
}

// Reads a whole text as a double, or gives nullopt when its shape is wrong. White space is not
// accepted here, so to_integer and to_float trim first. "1." and ".5" pass, "." and "1e" do not.
std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  std::string_view s = text;
  // The sign is taken off first because from_chars refuses a leading '+'. It is applied again to
  // the result, and a second sign, as in "+-5", fails the digit check below.
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  double sign = negative ? -1.0 : 1.0;
  if (ascii_iequals(s, "inf") || ascii_iequals(s, "infinity"))
    return sign * std::numeric_limits<double>::infinity();
  // The sign is dropped for NaN, unlike for infinity.
  if (ascii_iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // Validate the decimal shape ourselves; from_chars then converts it.
  std::size_t i = 0, digits = 0, int_digits = 0;
  bool leading_nonzero_seen = false;
  // Counts integral digits without leading zeros, so "000123" counts 3. Only the out-of-range case
  // below uses it.
  std::size_t significant_int_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (s[i] != '0') leading_nonzero_seen = true;
    if (leading_nonzero_seen) ++significant_int_digits;
    ++i, ++digits, ++int_digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed on either side of the point; this turns away empty text, a lone
  // sign and ".e5".
  if (digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg_exp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg_exp = s[i++] == '-';
    std::size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Stops adding digits once the exponent has reached 100000, so it stays at or below 999999
      // and cannot overflow. The remaining digits are still consumed, so a long exponent does not
      // fail the shape check.
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      ++i, ++exp_digits;
    }
    if (exp_digits == 0) return std::nullopt;
    if (neg_exp) exponent = -exponent;
  }
  // Anything left after the number, such as the "x" in "1.5x", makes the text invalid.
  if (i != s.size()) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars leaves `v` unchanged when out of range, so the result is chosen here. "1e400" has 1
  // + 400 > 0 and becomes infinity; "1e-400" has 1 - 400 < 0 and becomes zero.
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow when the integral digits plus the exponent reach past the
    // double range, otherwise underflow to zero.
    bool overflow =
        significant_int_digits > 0 && static_cast<long long>(significant_int_digits) + exponent > 0;
    v = overflow ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return std::nullopt;
  }
  return sign * v;
}

// Text that is no number gives Null, while booleans, lists and maps are errors.
EvalResult to_integer(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null: return JsonValue();
    case JsonValue::Kind::Bool: return fail("TypeError: toInteger() cannot convert boolean");
    case JsonValue::Kind::Number:
      // An integer that fits is returned as it is, since a detour through double could lose low
      // digits.
      if (fitting_integer(v)) return v;
      return int_value(saturating_i64(v.to_double()));
    case JsonValue::Kind::String: {
      std::string_view t = trim_white_space(v.as_string());
      // Text is tried as an exact integer before it is tried as a float. "9007199254740993" keeps
      // its last digit this way, which a double could not hold.
      std::string_view body = t;
      bool negative = false;
      if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
      }
      std::uint64_t magnitude = 0;
      auto res = std::from_chars(body.data(), body.data() + body.size(), magnitude, 10);
      // All of the body must be digits. "1.9" stops at the point and "1e3" at the 'e', so both go
      // on to the float parse.
      if (!body.empty() && res.ec == std::errc() && res.ptr == body.data() + body.size()) {
        if (!negative && magnitude <= 9223372036854775807ULL)
          return int_value(static_cast<std::int64_t>(magnitude));
        // The negative range reaches one further than the positive one. Subtracting in unsigned
        // arithmetic lets "-9223372036854775808" become the smallest signed value without signed
        // overflow.
        if (negative && magnitude <= 9223372036854775808ULL)
          return int_value(static_cast<std::int64_t>(0 - magnitude));
      }
      // Fractions, exponents, infinities and integers too large for the exact parse end up here
      // and go through saturating_i64.
      if (auto d = parse_float_text(t)) return int_value(saturating_i64(*d));
      return JsonValue();
    }
    default: return fail("TypeError: toInteger() cannot convert list or map");
  }
}

// Null stays Null and unreadable text becomes Null; a value that is neither Null, number nor text
// is an error that shows the value.
EvalResult to_float(const JsonValue& v) {
  if (v.is_null()) return JsonValue();
  if (v.is_number()) return float_value(v.to_double());
  if (v.is_string()) {
    if (auto d = parse_float_text(trim_white_space(v.as_string()))) return float_value(*d);
    return JsonValue();
  }
  return fail("TypeError: toFloat() not applicable to " + message_json(v));
}

// Text is compared in any case but not trimmed, so "TRUE" is true while " true" gives Null.
EvalResult to_boolean(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Bool: return v;
    case JsonValue::Kind::Number:
      if (fitting_integer(v)) return JsonValue();
      return fail("TypeError: toBoolean() not applicable to " + message_json(v));
    case JsonValue::Kind::String:
      if (ascii_iequals(v.as_string(), "true")) return JsonValue::boolean(true);
      if (ascii_iequals(v.as_string(), "false")) return JsonValue::boolean(false);
      return JsonValue();
    default: return fail("TypeError: toBoolean() not applicable to " + message_json(v));
  }
}

// Null passes through as Null rather than as text.
EvalResult to_string_value(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
    case JsonValue::Kind::String: return v;
    case JsonValue::Kind::Bool: return JsonValue::string(v.as_bool() ? "true" : "false");
    case JsonValue::Kind::Number: {
      if (v.is_float()) return JsonValue::string(value::format_float_cypher(v.as_float()));
      if (v.number_kind() == JsonValue::NumberKind::Signed)
        return JsonValue::string(std::to_string(v.as_i64()));
      // Unsigned values need their own branch, because those above the signed range would not
      // survive as_i64.
      return JsonValue::string(std::to_string(v.as_u64()));
    }
    case JsonValue::Kind::Map: {
      // The NaN marker is itself a map, so it is tested before the text entry of other maps is
      // looked up.
      if (is_nan_marker(v)) return JsonValue::string("NaN");
      if (const JsonValue* s = v.as_map().find(value::kStrKey)) return *s;
      break;
    }
    default: break;
  }
  return fail("TypeError: toString() cannot convert list or map to string");
}

namespace detail {

namespace {

using Args = std::span<const syntax::Expr>;

// Adapts a plain value function to the table's signature. `holder` must stay alive until F
// returns, since the borrowed pointer may point into it. Reading args[0] relies on the entry
// requiring one argument.
template <EvalResult (*F)(const JsonValue&)>
EvalResult convert(const Env& env, std::string_view, Args args) {
  JsonValue holder;
  auto x = eval_borrowed(env, args[0], holder);
  if (!x) return std::unexpected(std::move(x.error()));
  return F(**x);
}

EvalResult fn_to_string(const Env& env, std::string_view, Args args) {
  JsonValue holder;
  // Points at `holder` from the start, so a value built by constructor_text and one evaluated
  // below share the same ending.
  Fallible<const JsonValue*> x = &holder;
  if (auto made = constructor_text(env, args[0])) {
    // The value's text (made without the value), or the constructor's error.
    if (!*made || (*made)->is_string()) return std::move(*made);
    holder = std::move(**made);
  } else {
    x = eval_borrowed(env, args[0], holder);
    if (!x) return std::unexpected(std::move(x.error()));
  }
  // A temporal map made for this call gives up its text instead of a copy.
  if (*x == &holder && holder.is_map() && !is_nan_marker(holder)) {
    if (JsonValue* text = holder.as_map().find(value::kStrKey)) return std::move(*text);
  }
  return to_string_value(**x);
}

// Each entry gives the lower-case name, the least and greatest argument count, the error text and
// the function.
constexpr FunctionEntry kConversions[] = {
    {"tofloat", 1, 1, "toFloat() requires exactly 1 argument", convert<to_float>},
    {"tointeger", 1, 1, "toInteger() requires exactly 1 argument", convert<to_integer>},
    {"toint", 1, 1, "toInteger() requires exactly 1 argument", convert<to_integer>},
    {"toboolean", 1, 1, "toBoolean() requires exactly 1 argument", convert<to_boolean>},
    {"tostring", 1, 1, "toString() requires exactly 1 argument", fn_to_string},
};

}  // namespace

std::span<const FunctionEntry> conversion_functions() { return kConversions; }

}  // namespace detail

}  // namespace kavrodb::eval
