// Decimal texts of doubles. One generator finds the shortest digits that read
// back as the same double; small printers lay those digits out for each place
// a float is shown: JSON output, Cypher's toString and Cypher literal texts.
// One more layout (`append_float_compact`) comes straight from std::to_chars.
#pragma once

#include <string>

namespace kavrodb::value {

// The shortest decimal digits of a finite double that parse back to it:
// |v| = d.ddd × 10^exponent with `digits[0]` the leading digit.
// Zero has the single digit '0' and exponent 0.
struct FloatDigits {
  char digits[17];
  int count = 0;     // 1..17
  int exponent = 0;  // decimal exponent of the leading digit
  bool negative = false;  // also set for -0.0
};

// Requires a finite value.
FloatDigits shortest_digits(double v);

// Writes the digits positionally when -5 <= exponent <= 15, always with at
// least one digit after the point (1.0, 0.5, 0.00001, 1000000000000000.0);
// otherwise as the leading digit, "." and the other digits if there are any,
// "e", the sign ("-" for negative exponents; "+" for positive ones only when
// `plus_in_exponent`) and the exponent without leading zeros (1e16 / 1e+16,
// 1.5e-7). A negative value, -0.0 included, starts with "-".
void append_float_digits(const FloatDigits& d, bool plus_in_exponent, std::string& out);

// Cypher's toString text of a float: the layout above with "e+" for positive
// exponents (1e+16, 1.5e-7, 0.00001, -0.0); NaN as "NaN", the infinities as
// "Infinity" and "-Infinity".
void append_float_cypher(double v, std::string& out);
std::string format_float_cypher(double v);

// The shorter of the positional and the exponent form, as std::to_chars
// writes a double without a format (ties go to positional): "0.5", "1e+16",
// "1e-05", "1e+05" for 100000.0, "123456"; ".0" is added when the text has
// neither a point nor an exponent ("3.0", "123456.0"). Requires a finite
// value. Used where store values are shown in messages.
void append_float_compact(double v, std::string& out);

// Cypher literal text of a float, as used in column names: the shortest digits
// written positionally, never with an exponent, with no fraction when the value
// is integral (1.0 gives 1, 0.5 gives 0.5, 1e-7 gives 0.0000001). Non-finite
// values as "NaN", "Infinity", "-Infinity".
void append_float_literal(double v, std::string& out);
std::string format_float_literal(double v);

// The text of a float in printed parse trees and token texts: std::to_chars's
// shortest digits, positional with at least one digit after the point for 0
// and magnitudes in [1e-4, 1e16) (0.0, 0.0001, 1.5), otherwise the mantissa,
// "e", "-" for a negative exponent and the exponent without leading zeros
// (1e16, 1.5e-5). NaN as "NaN", the infinities as "inf" and "-inf".
void append_float_tree_text(double v, std::string& out);

}  // namespace kavrodb::value
