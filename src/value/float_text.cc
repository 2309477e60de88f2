/*
 * Turns doubles into decimal text in several layouts. shortest_digits splits the scientific output
 * of std::to_chars into digits, exponent and sign, and the Cypher and literal printers lay these
 * out after append_non_finite has dealt with NaN and the infinities. The compact and tree printers
 * work on to_chars text directly. All the printers append to the caller's string and leave its
 * earlier content alone.
 */
#include "value/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace kavrodb::value {

FloatDigits shortest_digits(double v) {
  // The scientific form of to_chars without a precision is the shortest
  // round-trip form: "-d.ddde+XX" or "de-XXX".
  char buf[32];
  // 1500.0 comes out as "1.5e+03", which is parsed into the digits "15", count 2 and exponent 3.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  FloatDigits d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  d.digits[d.count++] = *p++;
  if (*p == '.') {
    ++p;
    while (*p != 'e') d.digits[d.count++] = *p++;
  }
  ++p;  // 'e'
  // The scientific form has a sign after the 'e' even for positive exponents, so one character is
  // always skipped.
  const bool negative_exponent = *p == '-';
  ++p;  // sign
  int e = 0;
  for (; p < res.ptr; ++p) e = e * 10 + (*p - '0');
  d.exponent = negative_exponent ? -e : e;
  return d;
}

namespace {

// Positional layout of the digits; `fraction_for_integral` adds ".0" when no
// digit falls after the point.
void append_positional(const FloatDigits& d, bool fraction_for_integral, std::string& out) {
  if (d.negative) out += '-';
  // Digits "15" with exponent -4 give "0.", three zeros and "15": 0.00015.
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
    return;
  }
  // Number of digits before the point. Digits "15" with exponent 3 need 4, so two zeros are
  // padded; "125" with exponent 1 splits after 2 into 12.5.
  const int integral = d.exponent + 1;
  if (d.count <= integral) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(integral - d.count), '0');
    if (fraction_for_integral) out += ".0";
    return;
  }
  out.append(d.digits, static_cast<std::size_t>(integral));
  out += '.';
  out.append(d.digits + integral, static_cast<std::size_t>(d.count - integral));
}

bool append_non_finite(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-Infinity" : "Infinity";
    return true;
  }
  return false;
}

}  // namespace

void append_float_digits(const FloatDigits& d, bool plus_in_exponent, std::string& out) {
  if (d.exponent >= -5 && d.exponent <= 15) {
    append_positional(d, true, out);
    return;
  }
  if (d.negative) out += '-';
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  if (d.exponent < 0) {
    out += '-';
  } else if (plus_in_exponent) {
    out += '+';
  }
  char buf[8];
  const auto res = std::to_chars(buf, buf + sizeof buf, d.exponent < 0 ? -d.exponent : d.exponent);
  out.append(buf, res.ptr);
}

void append_float_cypher(double v, std::string& out) {
  // Must come first: shortest_digits would take the letters of "inf" or "nan" for digits.
  if (append_non_finite(v, out)) return;
  append_float_digits(shortest_digits(v), true, out);
}

std::string format_float_cypher(double v) {
  std::string out;
  append_float_cypher(v, out);
  return out;
}

void append_float_compact(double v, std::string& out) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void append_float_literal(double v, std::string& out) {
  if (append_non_finite(v, out)) return;
  // There is no exponent limit here, so 1e300 is written as a 1 followed by 300 zeros.
  append_positional(shortest_digits(v), false, out);
}

std::string format_float_literal(double v) {
  std::string out;
  append_float_literal(v, out);
  return out;
}

void append_float_tree_text(double v, std::string& out) {
  if (std::isnan(v)) {
    out += "NaN";
    return;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const double magnitude = std::fabs(v);
  // Zero is excluded explicitly, since its magnitude is below 1e-4 and it would otherwise get an
  // exponent.
  if (v != 0 && (magnitude >= 1e16 || magnitude < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = s.find('e');
    out += s.substr(0, e);
    out += 'e';
    std::string_view exp = s.substr(e + 1);
    if (!exp.empty() && exp[0] == '-') out += '-';
    // to_chars pads the exponent to two digits: "-05" has its minus written above, then loses sign
    // and zero, giving 1.5e-5; "+16" becomes 16.
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    while (exp.size() > 1 && exp[0] == '0') exp.remove_prefix(1);
    out += exp;
    return;
  }
  // The bounds above keep the fixed form short enough for buf.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  out += s;
  if (s.find('.') == std::string_view::npos) out += ".0";
}

}  // namespace kavrodb::value
