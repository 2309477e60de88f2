// Operators over evaluated values: arithmetic (+ - * / % ^), single
// comparisons with three-valued results, and AND for comparison chains.
// Integer arithmetic never wraps: overflow, INT64_MIN / -1 and division by
// zero are errors with their final texts; float arithmetic never fails and
// turns non-finite results into marker maps.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "cypher/eval/value.h"
#include "cypher/syntax/expr.h"

namespace kavrodb::eval {

using EvalResult = std::expected<JsonValue, std::string>;

// A float as a value: NaN and the infinities become the marker maps
// {"__type__": "__NaN__" | "__Infinity__" | "__-Infinity__"}.
JsonValue float_value(double v);
JsonValue nan_value();
// An integer as a value (unsigned form for 0 and above).
inline JsonValue int_value(std::int64_t v) { return JsonValue::from_i64(v); }

// "ArithmeticError: integer overflow in <left> <op> <right>".
std::string overflow_error(std::int64_t left, char op, std::int64_t right);

// +, -, *, / and % of two non-null values ('+', '-', '*', '/', '%').
EvalResult apply_arithmetic(JsonValue left, JsonValue right, char op);
// ^ of two non-null values: a float for two numbers, Null otherwise.
JsonValue power(const JsonValue& left, const JsonValue& right);

// One comparison operator (Eq..Ge) applied to two values: Bool or Null.
JsonValue compare_op(const JsonValue& left, const JsonValue& right, syntax::BinOp op);
// Three-valued AND of two evaluated values, with the operand type errors.
EvalResult and_values(const JsonValue& left, const JsonValue& right);

bool is_comparison(syntax::BinOp op);

// Saturating conversion of a double to a signed 64-bit integer: truncation
// toward zero, the bounds beyond the range, 0 for NaN.
std::int64_t saturating_i64(double d);

}  // namespace kavrodb::eval
