// Numeric and mathematical functions.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "cypher/eval/compare.h"
#include "cypher/eval/eval_env.h"

namespace kavrodb::eval::detail {

namespace {

using syntax::Expr;
using Args = std::span<const Expr>;

// Shared by pi(), degrees() and radians(), so they agree to the last bit.
constexpr double kPi = 3.141592653589793;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// ceil, floor, sqrt, exp, log, log10: Null, numbers, the NaN marker.
template <double (*F)(double)>
EvalResult unary_float(const Env& env, std::string_view name, Args args) {
  // Integers are converted too, so ceil(3) yields the float 3.0. A NaN marker is a map and not a
  // number, hence its own test.
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (x->is_number()) return float_value(F(x->to_double()));
  if (is_nan_marker(*x)) return nan_value();
  // Both spellings report the error under the name "ceil".
  std::string_view shown = name == "ceiling" ? "ceil" : name;
  return fail(std::string(shown) + "() requires a numeric argument");
}

// These wrappers give each function a single double signature; the std functions are overloaded
// and so awkward as template arguments.
double c_ceil(double d) { return std::ceil(d); }
double c_floor(double d) { return std::floor(d); }
double c_sqrt(double d) { return std::sqrt(d); }
double c_exp(double d) { return std::exp(d); }
double c_log(double d) { return std::log(d); }
double c_log10(double d) { return std::log10(d); }

// The table allows any number of arguments here; they are ignored without being evaluated.
EvalResult fn_e(const Env&, std::string_view, Args) { return JsonValue::from_double(2.718281828459045); }
EvalResult fn_pi(const Env&, std::string_view, Args) { return JsonValue::from_double(kPi); }

// Integers stay integers where the result fits, so large ids and counts keep all their digits.
EvalResult fn_abs(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (x->is_number()) {
    switch (x->number_kind()) {
      case JsonValue::NumberKind::Unsigned:
        if (x->as_u64() <= 9223372036854775807ULL) return x;
        // An unsigned value above the signed 64-bit range becomes a float.
        return float_value(std::fabs(x->to_double()));
      // Negating without a sign test relies on Signed holding negative numbers only, with the
      // others arriving as Unsigned.
      case JsonValue::NumberKind::Signed: {
        std::int64_t v = x->as_i64();
        // The smallest signed value has no positive counterpart, so its negation would overflow.
        if (v == INT64_MIN)
          return fail("ArithmeticError: integer overflow in abs(" + std::to_string(v) + ")");
        return int_value(-v);
      }
      case JsonValue::NumberKind::Float: return float_value(std::fabs(x->as_float()));
    }
  }
  if (is_nan_marker(*x)) return nan_value();
  return fail("abs() requires a numeric argument");
}

// The result is a float even for an integer argument. Halves go away from zero: round(-2.5) gives
// -3.0.
EvalResult fn_round(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (is_nan_marker(*x)) return nan_value();
  if (!x->is_number()) return fail("round() requires a numeric argument");
  double d = x->to_double();
  std::int32_t p = 0;
  if (args.size() == 2) {
    auto prec = eval(env, args[1]);
    // A Null precision makes the whole result Null.
    if (!prec || prec->is_null()) return prec;
    if (auto i = as_integer(*prec)) p = static_cast<std::int32_t>(static_cast<std::uint32_t>(*i));
  }
  // Scales, rounds and scales back. With precision 2, 3.14159 becomes 314.159, then 314, then
  // 3.14. A negative precision rounds before the point: 1234.5 with -2 becomes 12.345, then 12,
  // then 1200.
  double f = std::pow(10.0, p);
  return float_value(std::round(d * f) / f);
}

EvalResult fn_sign(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (x->is_number()) {
    double d = x->to_double();
    // Both zeros give 0, since neither comparison holds for -0.0.
    return int_value(d > 0 ? 1 : (d < 0 ? -1 : 0));
  }
  if (is_nan_marker(*x)) return nan_value();
  return fail("sign() requires a numeric argument");
}

EvalResult fn_trig(const Env& env, std::string_view name, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_number()) return fail(std::string(name) + "() requires a numeric argument");
  double d = x->to_double();
  // The last branch takes every name not listed, so a new table entry for this function needs its
  // own branch here or it would compute the arc tangent.
  double r = name == "sin"    ? std::sin(d)
             : name == "cos"  ? std::cos(d)
             : name == "tan"  ? std::tan(d)
             : name == "asin" ? std::asin(d)
             : name == "acos" ? std::acos(d)
                              : std::atan(d);
  return float_value(r);
}

// The first argument is y and the second x. Both are evaluated before the type test, so an error
// in either is reported, while Null or another value that is no number gives Null.
EvalResult fn_atan2(const Env& env, std::string_view, Args args) {
  auto y = eval(env, args[0]);
  if (!y) return y;
  auto x = eval(env, args[1]);
  if (!x) return x;
  if (!y->is_number() || !x->is_number()) return JsonValue();
  return float_value(std::atan2(y->to_double(), x->to_double()));
}

EvalResult fn_degrees(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_number()) return fail("degrees() argument must be a number");
  // Multiplies before dividing, so that degrees(pi()) comes out as 180.
  return float_value((x->to_double() * 180.0) / kPi);
}

EvalResult fn_radians(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_number()) return fail("radians() argument must be a number");
  double r = (x->to_double() * kPi) / 180.0;
  // A very large argument such as 1e308 overflows in the multiplication by pi. The check is needed
  // because the result goes straight to from_double.
  if (!std::isfinite(r)) return fail("radians() result overflow");
  return JsonValue::from_double(r);
}

EvalResult fn_haversin(const Env& env, std::string_view, Args args) {
  auto x = eval(env, args[0]);
  if (!x || x->is_null()) return x;
  if (!x->is_number()) return fail("haversin() argument must be a number");
  // Half of one minus the cosine: 0 for an angle of 0, and 1 for pi.
  return JsonValue::from_double((1.0 - std::cos(x->to_double())) * 0.5);
}

// SipHash-1-3 with a zero key.
std::uint64_t siphash13(const unsigned char* data, std::size_t len) {
  std::uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL, v3 = 0x7465646279746573ULL;
  auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  // One round is run for each block and three at the end, the "1-3" of the name.
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  // Bytes in whole 8-byte blocks. For the 20-byte message of fn_rand this is 16, which leaves 4
  // bytes for the last block.
  std::size_t full = len - len % 8;
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = 0;
    // Builds the word byte by byte, lowest first, so the hash does not depend on the machine's
    // byte order.
    for (int k = 0; k < 8; ++k) m |= static_cast<std::uint64_t>(data[i + k]) << (8 * k);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  // The last block carries the length in its top byte and up to seven leftover bytes below. It is
  // mixed in even when nothing is left over, so the length takes part in the hash.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t k = 0; k < len % 8; ++k) last |= static_cast<std::uint64_t>(data[full + k]) << (8 * k);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// Ids start at 1 because 0 in t_thread_id means that the thread has none yet.
std::atomic<std::uint64_t> g_next_thread_id{1};
thread_local std::uint64_t t_thread_id = 0;
// One counter per thread, so fn_rand needs no lock to advance it.
thread_local std::uint64_t t_rand_counter = 0;

void put_le(unsigned char* p, std::uint64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

// Hashes the clock, the thread id and a call counter. Two calls in the same clock tick differ by
// the counter, and two threads by their id. The numbers are not meant to be repeatable.
EvalResult fn_rand(const Env&, std::string_view, Args) {
  if (t_thread_id == 0) t_thread_id = g_next_thread_id.fetch_add(1);
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Keeps the part below one second, cut to steps of 100 ns: 123456789 becomes 123456700. A clock
  // before the epoch counts as 0.
  std::uint32_t subsec = ns < 0 ? 0 : static_cast<std::uint32_t>((ns % 1000000000) / 100 * 100);
  unsigned char msg[20];
  // The fields fill the message without gaps: 4 + 8 + 8 = 20 bytes. Changing a width means
  // changing the offsets and the array size too.
  put_le(msg, subsec, 4);
  put_le(msg + 4, t_thread_id, 8);
  put_le(msg + 12, t_rand_counter++, 8);
  std::uint64_t h = siphash13(msg, sizeof msg);
  // Scales the 64-bit hash by 2^-64; a hash of 2^63 gives 0.5.
  return JsonValue::from_double(static_cast<double>(h) * 0x1p-64);
}

EvalResult fn_timestamp(const Env&, std::string_view, Args) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch ends in an error, not in a negative timestamp.
  if (since.count() < 0) return fail("second time provided was later than self");
  return int_value(ms);
}

// Compares its arguments with each other and skips Nulls: min(3, null, 1) gives 1. The result is
// Null only when every argument is Null. An error in any argument ends the call.
EvalResult fn_min_max(const Env& env, std::string_view name, Args args) {
  const bool is_min = name == "min";
  std::optional<JsonValue> best;
  for (const auto& a : args) {
    auto v = eval(env, a);
    if (!v) return v;
    if (v->is_null()) continue;
    if (!best) {
      best = std::move(*v);
      continue;
    }
    Ordering o = compare_values(*v, *best);
    // Only a strictly smaller or greater value replaces the best one, so among equal values the
    // first is kept.
    if ((is_min && o == Ordering::Less) || (!is_min && o == Ordering::Greater)) best = std::move(*v);
  }
  return best ? std::move(*best) : JsonValue();
}

// Where the greatest count is -1 there is no upper limit. "ceil" and "ceiling" share one function,
// and the six names served by fn_trig are told apart by the name passed to it.
constexpr FunctionEntry kMath[] = {
    {"e", 0, -1, "", fn_e},
    {"pi", 0, -1, "", fn_pi},
    {"abs", 1, 1, "abs() requires exactly 1 argument", fn_abs},
    {"ceil", 1, 1, "ceil() requires exactly 1 argument", unary_float<c_ceil>},
    {"ceiling", 1, 1, "ceil() requires exactly 1 argument", unary_float<c_ceil>},
    {"floor", 1, 1, "floor() requires exactly 1 argument", unary_float<c_floor>},
    {"round", 1, 2, "round() requires 1 or 2 arguments", fn_round},
    {"sign", 1, 1, "sign() requires exactly 1 argument", fn_sign},
    {"sqrt", 1, 1, "sqrt() requires exactly 1 argument", unary_float<c_sqrt>},
    {"exp", 1, 1, "exp() requires exactly 1 argument", unary_float<c_exp>},
    {"log", 1, 1, "log() requires exactly 1 argument", unary_float<c_log>},
    {"log10", 1, 1, "log10() requires exactly 1 argument", unary_float<c_log10>},
    {"sin", 1, 1, "sin() requires exactly 1 argument", fn_trig},
    {"cos", 1, 1, "cos() requires exactly 1 argument", fn_trig},
    {"tan", 1, 1, "tan() requires exactly 1 argument", fn_trig},
    {"asin", 1, 1, "asin() requires exactly 1 argument", fn_trig},
    {"acos", 1, 1, "acos() requires exactly 1 argument", fn_trig},
    {"atan", 1, 1, "atan() requires exactly 1 argument", fn_trig},
    {"atan2", 2, 2, "atan2() requires exactly 2 arguments", fn_atan2},
    {"degrees", 1, 1, "degrees() requires exactly 1 argument", fn_degrees},
    {"radians", 1, 1, "radians() requires exactly 1 argument", fn_radians},
    {"haversin", 1, 1, "haversin() requires exactly 1 argument", fn_haversin},
    {"rand", 0, -1, "", fn_rand},
    {"timestamp", 0, 0, "timestamp() requires exactly 0 arguments", fn_timestamp},
    {"min", 2, -1, "", fn_min_max},
    {"max", 2, -1, "", fn_min_max},
};

}  // namespace

// The span refers to a constant table with static lifetime, so callers may keep it.
std::span<const FunctionEntry> math_functions() { return kMath; }

}  // namespace kavrodb::eval::detail
