/*
 * Applies arithmetic, comparison and AND to operands that are already evaluated. apply_arithmetic
 * walks an ordered ladder of cases (concatenation with lists or NaN, contagious NaN, temporal
 * values, numbers, text), and the first case that fits decides the result, so the order is part of
 * the behaviour. Two integers that fit 64 bits go to checked integer arithmetic; other number
 * pairs are computed as doubles and leave through float_value, which replaces non-finite results
 * by marker maps. Failures travel as finished error texts in EvalResult, while comparisons have no
 * error path and answer Null when there is no verdict.
 */
#include "cypher/eval/operators.h"

#include <cmath>
#include <limits>

#include "cypher/eval/compare.h"
#include "cypher/eval/render.h"
#include "cypher/temporal/temporal_ops.h"
#include "value/float_text.h"
#include "value/tagged_map.h"

namespace kavrodb::eval {

namespace {

using syntax::BinOp;

JsonValue marker(const char* type) {
  JsonMap m;
  m.insert_or_assign(value::kTypeKey, JsonValue::string(type));
  return JsonValue::map(std::move(m));
}

// Quotes both operands, so they must not have been moved from; in apply_arithmetic each move is
// part of a branch that returns.
std::string type_error(const JsonValue& l, const JsonValue& r, char op) {
  return std::string("TypeError: cannot apply '") + op + "' to " + message_json(l) + " and " +
         message_json(r);
}

// The number text of toString: integers in decimal, floats in the Cypher layout.
std::string number_text(const JsonValue& n) {
  if (n.is_float()) return value::format_float_cypher(n.as_float());
  // int_value stores 0 and above in unsigned form, so the unsigned branch also handles ordinary
  // small integers, not just those above INT64_MAX.
  if (n.number_kind() == JsonValue::NumberKind::Signed) return std::to_string(n.as_i64());
  return std::to_string(n.as_u64());
}

EvalResult integer_arithmetic(std::int64_t a, std::int64_t b, char op) {
  std::int64_t r = 0;
  switch (op) {
    case '+':
      // The builtin returns true when the exact sum does not fit, as with INT64_MAX + 1; the
      // wrapped r is then dropped and the message quotes the operands.
      if (__builtin_add_overflow(a, b, &r)) return std::unexpected(overflow_error(a, op, b));
      return int_value(r);
    case '-':
      if (__builtin_sub_overflow(a, b, &r)) return std::unexpected(overflow_error(a, op, b));
      return int_value(r);
    case '*':
      if (__builtin_mul_overflow(a, b, &r)) return std::unexpected(overflow_error(a, op, b));
      return int_value(r);
    case '/':
      if (b == 0)
        return std::unexpected("ArithmeticError: division by zero in " + std::to_string(a) + " / 0");
      // The quotient would be 2^63, one above INT64_MAX, and evaluating it is undefined behaviour
      // in C++, so it is caught before the division.
      if (a == std::numeric_limits<std::int64_t>::min() && b == -1) {
        return std::unexpected(overflow_error(a, op, b));
      }
      // Integer division truncates toward zero: -7 / 2 gives -3.
      return int_value(a / b);
    default:  // '%'
      if (b == 0)
        return std::unexpected("ArithmeticError: division by zero in " + std::to_string(a) + " % 0");
      // The remainder by -1 is 0 for every a. Answering directly keeps INT64_MIN % -1 away from
      // the operator, where it is undefined because the matching quotient overflows.
      if (b == -1) return int_value(0);
      // The result takes the sign of the left operand: -7 % 3 gives -1.
      return int_value(a % b);
  }
}

JsonValue float_arithmetic(double a, double b, char op) {
  switch (op) {
    case '+': return float_value(a + b);
    case '-': return float_value(a - b);
    case '*': return float_value(a * b);
    // A zero divisor is no error here: 1.0 / 0.0 becomes the infinity marker, and 0.0 / 0.0 or a
    // remainder by 0.0 the NaN marker.
    case '/': return float_value(a / b);
    default: return float_value(std::fmod(a, b));
  }
}

}  // namespace

JsonValue float_value(double v) {
  if (std::isnan(v)) return nan_value();
  if (std::isinf(v)) return marker(v > 0 ? value::kInfinityTag : value::kNegativeInfinityTag);
  return JsonValue::from_double(v);
}

JsonValue nan_value() {
  return marker(value::kNaNTag);
}

std::string overflow_error(std::int64_t left, char op, std::int64_t right) {
  return temporal::overflow_error(left, op, right);
}

std::int64_t saturating_i64(double d) { return temporal::saturating_i64(d); }

EvalResult apply_arithmetic(JsonValue l, JsonValue r, char op) {
  bool l_nan = is_nan_marker(l), r_nan = is_nan_marker(r);
  // 1. Concatenation forms of '+'.
  if (op == '+') {
    // Text joined with NaN has to be handled before the contagion step below, which would
    // otherwise turn "x" + NaN into NaN instead of "xNaN".
    if (l.is_string() && r_nan) return JsonValue::string(l.as_string() + "NaN");
    if (l_nan && r.is_string()) return JsonValue::string("NaN" + r.as_string());
    if (l.is_list()) {
      // An appended element sits one level below the list, hence the + 1. Joining two lists adds
      // no nesting and needs no check.
      if (!r.is_list() && value_depth(r) + 1 > kMaxValueDepth) return std::unexpected(depth_error());
      JsonList out = std::move(l.as_list());
      if (r.is_list()) {
        auto& rl = r.as_list();
        out.insert(out.end(), std::make_move_iterator(rl.begin()), std::make_move_iterator(rl.end()));
      } else {
        out.push_back(std::move(r));
      }
      return JsonValue::list(std::move(out));
    }
    // The left operand is not a list here, so it becomes the first element: 1 + [2, 3] gives [1,
    // 2, 3].
    if (r.is_list()) {
      if (value_depth(l) + 1 > kMaxValueDepth) return std::unexpected(depth_error());
      JsonList out;
      out.reserve(r.as_list().size() + 1);
      out.push_back(std::move(l));
      auto& rl = r.as_list();
      out.insert(out.end(), std::make_move_iterator(rl.begin()), std::make_move_iterator(rl.end()));
      return JsonValue::list(std::move(out));
    }
  }
  // 2. NaN is contagious.
  if (l_nan || r_nan) return nan_value();
  // 3-4. Durations scaled by numbers, and arithmetic between temporal values.
  if (auto t = temporal::temporal_arithmetic(l, r, op)) return std::move(*t);
  if (l.is_map() && r.is_map()) return std::unexpected(type_error(l, r, op));
  // 5. Numbers.
  if (l.is_number() && r.is_number()) {
    auto a = fitting_integer(l);
    auto b = fitting_integer(r);
    // One operand without a 64-bit integer form moves both to double, where integers beyond 2^53
    // can lose precision.
    if (a && b) return integer_arithmetic(*a, *b, op);
    return float_arithmetic(l.to_double(), r.to_double(), op);
  }
  // 6. Text concatenation.
  if (op == '+') {
    if (l.is_string() && r.is_string()) return JsonValue::string(std::move(l.as_string()) + r.as_string());
    if (l.is_string() && r.is_number()) return JsonValue::string(l.as_string() + number_text(r));
    if (l.is_number() && r.is_string()) return JsonValue::string(number_text(l) + r.as_string());
  }
  return std::unexpected(type_error(l, r, op));
}

// Works in doubles even for two integers, so 2 ^ 3 gives 8.0. A negative base with a fractional
// exponent yields the NaN marker.
JsonValue power(const JsonValue& l, const JsonValue& r) {
  if (!l.is_number() || !r.is_number()) return JsonValue();
  return float_value(std::pow(l.to_double(), r.to_double()));
}

// Relies on BinOp declaring the comparison operators first, with Ge last among them; an operator
// inserted before Ge would count as a comparison.
bool is_comparison(BinOp op) { return static_cast<std::uint8_t>(op) <= static_cast<std::uint8_t>(BinOp::Ge); }

JsonValue compare_op(const JsonValue& l, const JsonValue& r, BinOp op) {
  if (l.is_null() || r.is_null()) return JsonValue();
  if (op == BinOp::Eq) return truth_value(values_equal(l, r));
  if (op == BinOp::Ne) {
    Truth t = values_equal(l, r);
    // Only a definite verdict is negated. An undecided equality stays Null, so <> is not simply
    // "not equal is true".
    return t == Truth::Null ? JsonValue() : JsonValue::boolean(t == Truth::False);
  }
  bool l_nan = is_nan_marker(l), r_nan = is_nan_marker(r);
  if (l_nan || r_nan) {
    const JsonValue& other = l_nan ? r : l;
    // With NaN on either side, ordering against a number or another NaN is false, and against
    // other types it is Null.
    if (other.is_number() || is_nan_marker(other)) return JsonValue::boolean(false);
    return JsonValue();
  }
  Ordering o = compare_values(l, r);
  if (o == Ordering::Incomparable) return JsonValue();
  switch (op) {
    case BinOp::Lt: return JsonValue::boolean(o == Ordering::Less);
    case BinOp::Gt: return JsonValue::boolean(o == Ordering::Greater);
    // "Not greater" means "less or equal" only because Incomparable has already returned above;
    // the same holds for Ge below.
    case BinOp::Le: return JsonValue::boolean(o != Ordering::Greater);
    default: return JsonValue::boolean(o != Ordering::Less);
  }
}

// Both operand types are checked before any truth value is used, so false AND 1 is an error, not
// false. After that false outweighs Null: Null AND false is false, while Null AND true is Null.
EvalResult and_values(const JsonValue& l, const JsonValue& r) {
  if (!l.is_null() && !l.is_bool()) {
    return std::unexpected("TypeError: AND requires boolean operands, left operand is " + message_json(l));
  }
  if (!r.is_null() && !r.is_bool()) {
    return std::unexpected("TypeError: AND requires boolean operands, right operand is " + message_json(r));
  }
  if ((l.is_bool() && !l.as_bool()) || (r.is_bool() && !r.as_bool())) return JsonValue::boolean(false);
  if (l.is_null() || r.is_null()) return JsonValue();
  return JsonValue::boolean(true);
}

}  // namespace kavrodb::eval
