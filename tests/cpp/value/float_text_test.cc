/*
 * Checks how doubles turn into digits and text against exact expected results. shortest_digits
 * yields digits, decimal exponent and sign separately; the two formatters return finished text,
 * one in Cypher layout with an exponent for very large or small values, the other in plain digits
 * throughout the rows tested. Each test walks a table and names the failing row in its message.
 */
#include "value/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kavrodb::value {
namespace {

const double kInf = std::numeric_limits<double>::infinity();

TEST(FloatText, ShortestDigits) {
  struct Case {
    double value;
    std::string digits;
    int exponent;
    bool negative;
  };
  // The exponent belongs to the first digit: 123.25 is 1.2325 times 10^2, so digits 12325 and
  // exponent 2. Zero keeps one digit and its sign.
  const Case cases[] = {
      {0.0, "0", 0, false},
      {-0.0, "0", 0, true},
      {1.0, "1", 0, false},
      {0.1, "1", -1, false},
      {123.25, "12325", 2, false},
      {-1e16, "1", 16, true},
      {5e-324, "5", -324, false},
      {1.7976931348623157e308, "17976931348623157", 308, false},
      {0.30000000000000004, "30000000000000004", -1, false},
  };
  for (const Case& c : cases) {
    const FloatDigits d = shortest_digits(c.value);
    EXPECT_EQ(std::string(d.digits, d.count), c.digits) << c.value;
    EXPECT_EQ(d.exponent, c.exponent) << c.value;
    EXPECT_EQ(d.negative, c.negative) << c.value;
  }
}

TEST(FloatText, CypherToStringLayout) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain layout holds for 1e15 and 0.00001, while 1e16 and 0.000001 switch to an exponent, which
  // is signed even when positive.
  const Case cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.2345678901234568e20, "1.2345678901234568e+20"},
      {1.2345e100, "1.2345e+100"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::nan(""), "NaN"},
      {kInf, "Infinity"},
      {-kInf, "-Infinity"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float_cypher(c.value), c.text) << c.text;
}

TEST(FloatText, LiteralLayout) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {1.0, "1"},
      {2.0, "2"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1e16, "10000000000000000"},
      {1.5e17, "150000000000000000"},
      {123.25, "123.25"},
      {0.0, "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_float_literal(c.value), c.text) << c.text;
}

}  // namespace
}  // namespace kavrodb::value
