// Three-valued logic, comparison chains and arithmetic, through the evaluator.
#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

// One table row; the expression is evaluated only when check() reaches it.
struct Case {
  Expr expr;
  std::string expected;  // compact JSON of the result, or "ERR:" + error text
};

// Adds the table runner and a failing operand to the shared fixture.
class OperatorsTest : public Fixture {
 protected:
  // Keeps going after a mismatch and prints the row index and expression, since all rows report
  // from the same place.
  void check(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(show(cases[i].expr), cases[i].expected) << "case " << i << ": " << expr_text(cases[i].expr);
    }
  }
  // An operand whose evaluation is a division by zero error, used to see whether an operator lets
  // a failure on one side through.
  Expr fails() { return bin(BinOp::Div, lit(1), lit(0)); }
};

// A deciding operand wins over null: null AND false is false, while null AND true stays null.
TEST_F(OperatorsTest, ThreeValuedLogic) {
  // A deciding left operand hides an evaluation error on the right, so false AND 1/0 is false, but
  // it does not excuse a right value of the wrong type: false AND 1 is still an error. A wrong
  // left type is reported ahead of a failing right side. XOR has no deciding value, yet null XOR 1
  // is a type error rather than null.
  check({
      {bin(BinOp::And, null_(), litb(false)), "false"},
      {bin(BinOp::And, null_(), litb(true)), "null"},
      {bin(BinOp::Or, litb(false), null_()), "null"},
      {bin(BinOp::Or, litb(true), null_()), "true"},
      {bin(BinOp::And, litb(false), fails()), "false"},
      {bin(BinOp::And, litb(true), fails()), "ERR:ArithmeticError: division by zero in 1 / 0"},
      {bin(BinOp::Or, litb(true), fails()), "true"},
      {bin(BinOp::And, litb(false), lit(1)),
       "ERR:TypeError: AND requires boolean operands, right operand is 1"},
      {bin(BinOp::And, lit(1), fails()), "ERR:TypeError: AND requires boolean operands, left operand is 1"},
      {bin(BinOp::And, str("a"), litb(true)),
       "ERR:TypeError: AND requires boolean operands, left operand is \"a\""},
      {bin(BinOp::Or, litb(true), str("x")),
       "ERR:TypeError: OR requires boolean operands, right operand is \"x\""},
      {bin(BinOp::Xor, null_(), lit(1)), "ERR:TypeError: XOR requires boolean operands, got 1"},
      {bin(BinOp::Xor, litb(true), str("a")),
       "ERR:TypeError: XOR requires boolean operands, got true XOR \"a\""},
      {bin(BinOp::Xor, null_(), null_()), "null"},
      {bin(BinOp::Xor, litb(true), litb(false)), "true"},
      {call("__grouped__", {bin(BinOp::Or, litb(false), litb(false))}), "false"},
      {Expr(Expr::Not{null_()}), "null"},
      {Expr(Expr::Not{lit(1)}), "ERR:TypeError: NOT requires a boolean operand, got 1"},
  });
}

TEST_F(OperatorsTest, ComparisonChains) {
  // Builds the left-nested tree (a o1 b) o2 c, the shape in which a written chain reaches the
  // evaluator.
  auto chain = [](Expr a, BinOp o1, Expr b, BinOp o2, Expr c) { return bin(o2, bin(o1, a, b), c); };
  // A chain means a o1 b AND b o2 c, not a comparison with the first result. So 1 = 1 = true is
  // false, because 1 = true is false, whereas comparing true = true would give true. As with AND,
  // a false link beats a null one. NaN compared with a number is false, but with a string it is
  // null, like other mixed types.
  check({
      {chain(lit(1), BinOp::Lt, lit(2), BinOp::Lt, lit(3)), "true"},
      {chain(lit(3), BinOp::Gt, lit(2), BinOp::Gt, lit(2)), "false"},
      {chain(lit(1), BinOp::Lt, lit(3), BinOp::Lt, lit(2)), "false"},
      {chain(lit(1), BinOp::Lt, null_(), BinOp::Lt, lit(0)), "null"},
      {chain(lit(2), BinOp::Lt, lit(1), BinOp::Lt, null_()), "false"},
      {chain(lit(1), BinOp::Eq, lit(1), BinOp::Eq, litb(true)), "false"},
      {bin(BinOp::Lt, lit(1), str("a")), "null"},
      {bin(BinOp::Eq, null_(), null_()), "null"},
      {bin(BinOp::Ne, null_(), lit(1)), "null"},
      {bin(BinOp::Lt, litb(false), litb(true)), "true"},
      {bin(BinOp::Lt, list({lit(1), lit(2)}), list({lit(1), lit(3)})), "true"},
      {bin(BinOp::Gt, bin(BinOp::Div, litf(0.0), lit(0)), lit(1)), "false"},
      {bin(BinOp::Ge, bin(BinOp::Div, litf(0.0), lit(0)), bin(BinOp::Div, litf(0.0), lit(0))), "false"},
      {bin(BinOp::Lt, bin(BinOp::Div, litf(0.0), lit(0)), str("a")), "null"},
      {bin(BinOp::Eq, lit(1), litf(1.0)), "true"},
      {bin(BinOp::Ne, lit(1), litf(1.5)), "true"},
  });
}

// The middle operand belongs to both comparisons, yet must be evaluated once; otherwise reads and
// any side effects would double.
TEST_F(OperatorsTest, ChainOperandEvaluatedOnce) {
  graph.nodes[1] = {{"A"}, J(R"({"x": 5})")};
  bindings.insert_or_assign("n", Value::node(1));
  auto chain = bin(BinOp::Lt, bin(BinOp::Lt, lit(0), prop("n", "x")), lit(10));
  EXPECT_EQ(show(chain), "true");
  // The property access n.x is the only part of the chain that reads the node, so the counter
  // shows how often it was evaluated.
  EXPECT_EQ(graph.node_reads, 1);
}

TEST_F(OperatorsTest, IntegerArithmetic) {
  // Division cuts toward zero and the remainder takes the sign of the left operand: -7 / 2 is -3
  // and -7 % 3 is -1. Overflow is an error instead of wrapping. INT64_MIN / -1 overflows because
  // 2^63 does not fit, while INT64_MIN % -1 must give 0 without using the C++ operator directly,
  // where it is undefined.
  check({
      {bin(BinOp::Add, lit(1), lit(2)), "3"},
      {bin(BinOp::Add, lit(1), litf(2.0)), "3.0"},
      {bin(BinOp::Div, lit(7), lit(2)), "3"},
      {bin(BinOp::Div, lit(-7), lit(2)), "-3"},
      {bin(BinOp::Mod, lit(-7), lit(3)), "-1"},
      {bin(BinOp::Mod, lit(7), lit(-3)), "1"},
      {bin(BinOp::Add, lit(INT64_MAX), lit(1)),
       "ERR:ArithmeticError: integer overflow in 9223372036854775807 + 1"},
      {bin(BinOp::Sub, lit(INT64_MIN), lit(1)),
       "ERR:ArithmeticError: integer overflow in -9223372036854775808 - 1"},
      {bin(BinOp::Mul, lit(INT64_MAX), lit(2)),
       "ERR:ArithmeticError: integer overflow in 9223372036854775807 * 2"},
      {bin(BinOp::Div, lit(INT64_MIN), lit(-1)),
       "ERR:ArithmeticError: integer overflow in -9223372036854775808 / -1"},
      {bin(BinOp::Mod, lit(INT64_MIN), lit(-1)), "0"},
      {bin(BinOp::Div, lit(5), lit(0)), "ERR:ArithmeticError: division by zero in 5 / 0"},
      {bin(BinOp::Mod, lit(5), lit(0)), "ERR:ArithmeticError: division by zero in 5 % 0"},
      {call("abs", {lit(INT64_MIN)}), "ERR:ArithmeticError: integer overflow in abs(-9223372036854775808)"},
  });
}

TEST_F(OperatorsTest, FloatArithmeticAndMarkers) {
  // One float operand is enough to turn division by zero into infinity or NaN instead of an error,
  // and Pow gives a float even for two integers. An integer above INT64_MAX is added as a float.
  // NaN can be used in further arithmetic, but an infinity marker is refused like a map.
  check({
      {bin(BinOp::Pow, lit(2), lit(3)), "8.0"},
      {bin(BinOp::Pow, lit(2), lit(-1)), "0.5"},
      {bin(BinOp::Pow, lit(0), lit(-1)), R"({"__type__":"__Infinity__"})"},
      {bin(BinOp::Pow, str("a"), lit(2)), "null"},
      {bin(BinOp::Mod, litf(7.5), lit(2)), "1.5"},
      {bin(BinOp::Mod, litf(-7.5), lit(2)), "-1.5"},
      {bin(BinOp::Div, lit(5), litf(0.0)), R"({"__type__":"__Infinity__"})"},
      {bin(BinOp::Div, lit(-5), litf(0.0)), R"({"__type__":"__-Infinity__"})"},
      {bin(BinOp::Div, litf(0.0), lit(0)), R"({"__type__":"__NaN__"})"},
      {bin(BinOp::Mod, lit(5), litf(0.0)), R"({"__type__":"__NaN__"})"},
      {bin(BinOp::Mod, bin(BinOp::Div, litf(0.0), lit(0)), lit(0)), R"({"__type__":"__NaN__"})"},
      {bin(BinOp::Add, val("18446744073709551615"), lit(1)), "1.8446744073709552e+19"},
      {bin(BinOp::Add, bin(BinOp::Div, lit(1), litf(0.0)), lit(1)),
       R"(ERR:TypeError: cannot apply '+' to {"__type__":"__Infinity__"} and 1)"},
  });
}

TEST_F(OperatorsTest, StringAndListConcatenation) {
  // The list rule comes before the string rule, so "a" + [1] is ["a",1]. Joining two lists removes
  // one level only, so [1] + [[2]] keeps the inner list. Null is not appended but makes the whole
  // result null. Numbers joined to text use the same format as toString, while booleans are
  // refused.
  check({
      {bin(BinOp::Add, str("a"), lit(1)), "\"a1\""},
      {bin(BinOp::Add, litf(1.5), str("a")), "\"1.5a\""},
      {bin(BinOp::Add, str("a"), litf(1e16)), "\"a1e+16\""},
      {bin(BinOp::Add, str("a"), bin(BinOp::Div, litf(0.0), lit(0))), "\"aNaN\""},
      {bin(BinOp::Add, str("a"), litb(true)), "ERR:TypeError: cannot apply '+' to \"a\" and true"},
      {bin(BinOp::Add, list({lit(1), lit(2)}), list({lit(3)})), "[1,2,3]"},
      {bin(BinOp::Add, list({lit(1)}), lit(2)), "[1,2]"},
      {bin(BinOp::Add, lit(0), list({lit(1)})), "[0,1]"},
      {bin(BinOp::Add, list({lit(1)}), list({list({lit(2)})})), "[1,[2]]"},
      {bin(BinOp::Add, str("a"), list({lit(1)})), "[\"a\",1]"},
      {bin(BinOp::Add, list({lit(1)}), null_()), "null"},
      {bin(BinOp::Sub, str("a"), lit(1)), "ERR:TypeError: cannot apply '-' to \"a\" and 1"},
      {bin(BinOp::Sub, list({lit(1)}), list({lit(1)})), "ERR:TypeError: cannot apply '-' to [1] and [1]"},
      {bin(BinOp::Add, litb(true), litb(true)), "ERR:TypeError: cannot apply '+' to true and true"},
      {bin(BinOp::Add, val("{}"), val("{}")), "ERR:TypeError: cannot apply '+' to {} and {}"},
  });
}

}  // namespace
}  // namespace kavrodb::eval::testing
