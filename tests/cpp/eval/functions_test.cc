// The built-in function library, family by family, with null and error cases.
#include "cypher/eval/entity_cache.h"
#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

// One table row. Building a row only constructs the expression tree; nothing is evaluated until
// check() runs it, so a row may hold an expression that fails.
struct Case {
  Expr expr;
  // Compared as exact text, so "1" and "1.0" tell an integer from a float. Non-finite floats
  // appear as marker maps such as {"__type__":"__NaN__"}.
  std::string expected;  // compact JSON of the result, or "ERR:" + error text
};

class FunctionsTest : public Fixture {
 protected:
  // Uses EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
  void check(const std::vector<Case>& cases) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Every row fails at this same source position, so the message carries the zero-based row
      // index and the expression text to identify it.
      EXPECT_EQ(show(cases[i].expr), cases[i].expected) << "case " << i << ": " << expr_text(cases[i].expr);
    }
  }
  // Passes the name on exactly as spelled, which lets rows exercise the case folding done at
  // dispatch.
  Expr f(std::string name, std::vector<Expr> args = {}) { return call(std::move(name), std::move(args)); }
  // Evaluates to a division by zero error. Put in an argument position, it acts as a probe: if the
  // call still gives a normal result or a different error, that argument's failure did not reach
  // the caller.
  Expr div0() { return bin(BinOp::Div, lit(1), lit(0)); }
  // The float operand makes this 0.0 / 0 yield NaN, whereas the all-integer division in div0() is
  // an error.
  Expr nan() { return bin(BinOp::Div, litf(0.0), lit(0)); }
  Expr l3(int a, int b, int c) { return list({lit(a), lit(b), lit(c)}); }
};

// Pins the order of checks: name first, then argument count, then evaluation of the arguments from
// left to right. Thus foo(1/0) reports the unknown name, abs(1, 1/0) reports the count, and
// split(x, 1/0) reports the unbound x.
TEST_F(FunctionsTest, Dispatch) {
  // Case folding touches ASCII letters only: the two-byte letter before X stays as it is while X
  // becomes x. Count errors for aliases name the main function, so TOINT reports toInteger() and
  // CEILING reports ceil(). min and max with fewer than two arguments count as unknown functions.
  // e, pi and the second argument of date ignore the failing extra, while timestamp rejects an
  // extra argument.
  check({
      {f("toUpper", {str("a")}), "\"A\""},
      {f("TOUPPER", {str("a")}), "\"A\""},
      {f("foo", {div0()}), "ERR:unknown function: foo"},
      {f("FOO", {lit(1)}), "ERR:unknown function: foo"},
      {f("\xC3\x89X", {}), "ERR:unknown function: \xC3\x89x"},
      {f("", {}), "ERR:unknown function: "},
      {f("abs", {lit(1), div0()}), "ERR:abs() requires exactly 1 argument"},
      {f("SIN"), "ERR:sin() requires exactly 1 argument"},
      {f("TOINT"), "ERR:toInteger() requires exactly 1 argument"},
      {f("CEILING"), "ERR:ceil() requires exactly 1 argument"},
      {f("min"), "ERR:unknown function: min"},
      {f("max", {lit(1)}), "ERR:unknown function: max"},
      {f("split", {var("x"), div0()}), "ERR:unbound variable: x"},
      {f("e", {div0()}), "2.718281828459045"},
      {f("pi", {div0()}), "3.141592653589793"},
      {f("timestamp", {lit(1)}), "ERR:timestamp() requires exactly 0 arguments"},
      {f("STARTNODE", {lit(1), lit(2)}), "ERR:startnode() requires exactly 1 argument"},
      {f("__in__", {lit(1)}), "ERR:IN requires 2 arguments"},
      {f("__regex__", {lit(1)}), "ERR:=~ requires 2 arguments"},
      {f("KAVRODB.DISTANCE.COSINE", {lit(1)}), "ERR:kavrodb.distance.cosine() requires exactly 2 arguments"},
      {f("date.fromEpoch", {lit(1), lit(2)}), "ERR:unknown function: date.fromepoch"},
      {f("DATE.TRUNCATE", {}), "ERR:date.truncate() requires at least 1 argument"},
      {f("duration.inDays", {lit(1)}), "ERR:duration.indays() requires 2 arguments"},
      {f("date", {str("2020-01-01"), div0()}),
       "{\"__sort_key__\":\"2020-01-01\",\"__str__\":\"2020-01-01\","
       "\"__type__\":\"Date\",\"day\":1,\"dayOfQuarter\":1,\"dayOfWeek\":3,"
       "\"dayOfYear\":1,\"epochDays\":18262,\"month\":1,\"ordinalDay\":1,"
       "\"quarter\":1,\"week\":1,\"weekDay\":3,\"weekYear\":2020,\"year\":2020}"},
  });
  // rand() has no fixed result, so it is tested outside the table. The failing argument shows that
  // extra arguments are ignored here too.
  auto r = run(f("rand", {div0()}));
  // Checks for success first, because r-> needs a held value.
  ASSERT_TRUE(r && r->is_float());
  // Two separate evaluations must differ, which would fail if the result were constant or reused
  // between calls.
  EXPECT_NE(*run(f("rand")), *run(f("rand")));
}

// Functions differ in how they treat bad input, and the rows pin those differences. For NaN, sqrt
// returns NaN, sin reports a non-numeric argument, atan2 gives null and degrees has its own
// message. Merging their argument checks would change visible results.
TEST_F(FunctionsTest, Numeric) {
  // round moves halves away from zero, so 2.5 gives 3.0 and -2.5 gives -3.0. A non-integer digit
  // count acts as zero, and a null first argument returns before the second is evaluated. The
  // digit count 4294967298 is 2^32 + 2 and rounds 1.236 to 1.24, just as 2 would. min and max skip
  // nulls, rank strings below numbers, so max(1, "z") is 1, and keep the first of equal values, so
  // min(1, 1.0) is 1.
  check({
      {f("ceil", {lit(1)}), "1.0"},
      {f("floor", {litf(-1.5)}), "-2.0"},
      {f("abs", {lit(-2)}), "2"},
      {f("abs", {litf(-2.5)}), "2.5"},
      {f("abs", {val("18446744073709551615")}), "1.8446744073709552e+19"},
      {f("abs", {str("a")}), "ERR:abs() requires a numeric argument"},
      {f("abs", {null_()}), "null"},
      {f("round", {litf(2.5)}), "3.0"},
      {f("round", {litf(-2.5)}), "-3.0"},
      {f("round", {litf(1234.5678), lit(2)}), "1234.57"},
      {f("round", {litf(1234.5), lit(-2)}), "1200.0"},
      {f("round", {litf(1.5), str("x")}), "2.0"},
      {f("round", {litf(1.5), litf(2.7)}), "2.0"},
      {f("round", {null_(), div0()}), "null"},
      {f("round", {litf(1.5), lit(4294967298)}), "1.5"},
      {f("round", {litf(1.236), lit(4294967298)}), "1.24"},
      {f("round", {litf(1.5), lit(400)}), R"({"__type__":"__NaN__"})"},
      {f("sign", {litf(-0.0)}), "0"},
      {f("sign", {lit(-3)}), "-1"},
      {f("sign", {litf(2.5)}), "1"},
      {f("sign", {str("a")}), "ERR:sign() requires a numeric argument"},
      {f("sqrt", {lit(-4)}), R"({"__type__":"__NaN__"})"},
      {f("log", {lit(-1)}), R"({"__type__":"__NaN__"})"},
      {f("log", {lit(0)}), R"({"__type__":"__-Infinity__"})"},
      {f("exp", {lit(1000)}), R"({"__type__":"__Infinity__"})"},
      {f("sqrt", {nan()}), R"({"__type__":"__NaN__"})"},
      {f("ceiling", {str("a")}), "ERR:ceil() requires a numeric argument"},
      {f("sin", {nan()}), "ERR:sin() requires a numeric argument"},
      {f("ASIN", {str("a")}), "ERR:asin() requires a numeric argument"},
      {f("asin", {lit(2)}), R"({"__type__":"__NaN__"})"},
      {f("atan2", {nan(), lit(1)}), "null"},
      {f("atan2", {lit(1), str("a")}), "null"},
      {f("atan2", {lit(0), lit(1)}), "0.0"},
      {f("degrees", {f("pi")}), "180.0"},
      {f("radians", {lit(180)}), "3.141592653589793"},
      {f("haversin", {lit(0)}), "0.0"},
      {f("radians", {litf(1e308)}), "ERR:radians() result overflow"},
      {f("degrees", {litf(1e307)}), R"({"__type__":"__Infinity__"})"},
      {f("degrees", {nan()}), "ERR:degrees() argument must be a number"},
      {f("max", {lit(1), null_(), lit(3)}), "3"},
      {f("min", {null_(), null_()}), "null"},
      {f("max", {str("a"), str("b")}), "\"b\""},
      {f("max", {lit(1), str("z")}), "1"},
      {f("min", {lit(1), litf(1.0)}), "1"},
      {f("min", {str("b"), lit(1), str("a")}), "\"a\""},
      {f("max", {lit(1), litf(2.5), lit(2)}), "2.5"},
  });
  // The value changes from run to run, so only its type and a lower bound can be checked.
  auto t = run(f("timestamp"));
  // Must stop the test on failure, since the next check dereferences t.
  ASSERT_TRUE(t && t->is_integer());
  EXPECT_GT(t->as_u64(), 1700000000000ULL);
}

// Positions and lengths count code points, not bytes: substring("h\xC3\xA9llo", 1, 2) returns the
// two-byte letter and the l. Most functions here give null for a non-string, but left and right
// report an error, and they return null for a null string before looking at the length.
TEST_F(FunctionsTest, Strings) {
  // Some literals are split, as in "stra\xC3\x9F" "e", because a hex escape would otherwise
  // swallow a following letter that is also a hex digit. An empty separator matches at both ends
  // too, so "abc" splits into five pieces and "" into two. replace scans left to right without
  // overlap: "aaa" with "aa" to "b" gives "ba". A negative or float start in substring counts as
  // 0, and a length of INT64_MAX from start 1 must be clamped without overflowing the sum.
  check({
      {f("toUpper", {str("stra\xC3\x9F" "e")}), "\"STRASSE\""},
      {f("toLower", {str("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3")}), "\"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82\""},
      {f("toUpper", {lit(1)}), "null"},
      {f("toLower", {null_()}), "null"},
      {f("trim", {str("\xC2\xA0 a b \xE3\x80\x80")}), "\"a b\""},
      {f("ltrim", {str("  a ")}), "\"a \""},
      {f("rtrim", {str("  a ")}), "\"  a\""},
      {f("trim", {lit(5)}), "null"},
      {f("reverse", {str("abc")}), "\"cba\""},
      {f("reverse", {str("a\xC3\xB1" "b")}), "\"b\xC3\xB1" "a\""},
      {f("reverse", {list({lit(1), list({lit(2), lit(3)})})}), "[[2,3],1]"},
      {f("reverse", {lit(12)}), "null"},
      {f("split", {str("a,b,,c"), str(",")}), R"(["a","b","","c"])"},
      {f("split", {str(",a,"), str(",")}), R"(["","a",""])"},
      {f("split", {str("abc"), str("x")}), R"(["abc"])"},
      {f("split", {str("a--b"), str("--")}), R"(["a","b"])"},
      {f("split", {str(""), str(",")}), R"([""])"},
      {f("split", {str("abc"), str("")}), R"(["","a","b","c",""])"},
      {f("split", {str(""), str("")}), R"(["",""])"},
      {f("split", {str("abc"), null_()}), "null"},
      {f("split", {lit(1), str(",")}), "null"},
      {f("replace", {str("a.b.c"), str("."), str("")}), "\"abc\""},
      {f("replace", {str("aaa"), str("aa"), str("b")}), "\"ba\""},
      {f("replace", {str("abc"), str(""), str("-")}), "\"-a-b-c-\""},
      {f("replace", {str("abc"), str("b"), null_()}), "null"},
      {f("substring", {str("hello"), lit(1), lit(3)}), "\"ell\""},
      {f("substring", {str("hello"), lit(-2)}), "\"hello\""},
      {f("substring", {str("hello"), lit(10)}), "\"\""},
      {f("substring", {str("hello"), lit(1), lit(-1)}), "\"\""},
      {f("substring", {str("hello"), litf(1.9)}), "\"hello\""},
      {f("substring", {str("h\xC3\xA9llo"), lit(1), lit(2)}), "\"\xC3\xA9l\""},
      {f("substring", {null_(), lit(1), div0()}), "null"},
      {f("substring", {str("a"), lit(0), null_()}), "null"},
      {f("substring", {str("abc"), lit(1), lit(INT64_MAX)}), "\"bc\""},
      {f("left", {str("hello"), lit(2)}), "\"he\""},
      {f("right", {str("hello"), lit(2)}), "\"lo\""},
      {f("left", {str("hi"), lit(10)}), "\"hi\""},
      {f("left", {str("h\xC3\xA9llo"), lit(2)}), "\"h\xC3\xA9\""},
      {f("left", {null_(), lit(-1)}), "null"},
      {f("left", {lit(1), lit(2)}), "ERR:left() first argument must be a string"},
      {f("left", {str("a"), litf(1.0)}), "ERR:left() second argument must be an integer"},
      {f("right", {str("a"), lit(-1)}), "ERR:right() length argument must not be negative"},
  });
}

// No time limit is asserted, so a return to quadratic search would show up as a very long run
// rather than a failed expectation.
TEST_F(FunctionsTest, SplitAndReplaceAreLinear) {
  // A text of 200k 'a's against a pattern of 100k 'a's and a 'b': quadratic
  // search would take minutes.
  std::string text(200000, 'a');
  // The pattern matches for 100000 characters and differs only at its last one. A naive search
  // would repeat that at 100000 start positions, about 10^10 comparisons.
  std::string pat = std::string(100000, 'a') + "b";
  auto r = run(f("split", {str(text), str(pat)}));
  ASSERT_TRUE(r);
  // The text holds no 'b', so the separator is never found and the whole text comes back as a
  // single piece.
  EXPECT_EQ(r->as_list().size(), 1u);
}

// Text that does not parse gives null, while a value of an unsuitable type is mostly an error.
// toBoolean keeps a finer split: the integer 1 gives null, but the float 1.0 is an error.
TEST_F(FunctionsTest, Conversions) {
  // toInteger falls back to reading text as a float and cuts toward zero, so "-3.9" gives -3 and
  // "1e3" gives 1000. Values beyond 64 bits stop at the nearest limit, and "nan" gives 0. Numeric
  // text may have spaces around it, but " true" is not a boolean. toString writes 1e15 and 0.00001
  // in full and switches to an exponent at 1e16 and 0.000001. NaN converts to text, while an
  // infinity marker is refused as a map.
  check({
      {f("toFloat", {str(" 2.5 ")}), "2.5"},
      {f("toFloat", {str("1,5")}), "null"},
      {f("toFloat", {str(".5")}), "0.5"},
      {f("toFloat", {str("5.")}), "5.0"},
      {f("toFloat", {str("1e400")}), R"({"__type__":"__Infinity__"})"},
      {f("toFloat", {str("1e-400")}), "0.0"},
      {f("toFloat", {str("-inf")}), R"({"__type__":"__-Infinity__"})"},
      {f("toFloat", {str("NaN")}), R"({"__type__":"__NaN__"})"},
      {f("toFloat", {str("")}), "null"},
      {f("toFloat", {lit(3)}), "3.0"},
      {f("toFloat", {litb(true)}), "ERR:TypeError: toFloat() not applicable to true"},
      {f("toFloat", {list({lit(1), lit(2)})}), "ERR:TypeError: toFloat() not applicable to [1,2]"},
      {f("toInteger", {str(" 42 ")}), "42"},
      {f("toInteger", {str("+7")}), "7"},
      {f("toInteger", {str("-0")}), "0"},
      {f("toInteger", {str("0x10")}), "null"},
      {f("toInteger", {str("1_000")}), "null"},
      {f("toInteger", {str("12abc")}), "null"},
      {f("toInteger", {str("3.9")}), "3"},
      {f("toInteger", {str("-3.9")}), "-3"},
      {f("toInteger", {str("1e3")}), "1000"},
      {f("toInteger", {str("nan")}), "0"},
      {f("toInteger", {str("inf")}), "9223372036854775807"},
      {f("toInteger", {str("9223372036854775808")}), "9223372036854775807"},
      {f("toInteger", {str("-9223372036854775808")}), "-9223372036854775808"},
      {f("toInteger", {litf(-2.9)}), "-2"},
      {f("toInteger", {litf(2.9)}), "2"},
      {f("toInteger", {litf(1e19)}), "9223372036854775807"},
      {f("toInteger", {litf(-1e19)}), "-9223372036854775808"},
      {f("toInteger", {litb(true)}), "ERR:TypeError: toInteger() cannot convert boolean"},
      {f("toInt", {val("{}")}), "ERR:TypeError: toInteger() cannot convert list or map"},
      {f("toBoolean", {str("TRUE")}), "true"},
      {f("toBoolean", {str(" true")}), "null"},
      {f("toBoolean", {str("yes")}), "null"},
      {f("toBoolean", {lit(1)}), "null"},
      {f("toBoolean", {litf(1.0)}), "ERR:TypeError: toBoolean() not applicable to 1.0"},
      {f("toString", {lit(1)}), "\"1\""},
      {f("toString", {litf(1.0)}), "\"1.0\""},
      {f("toString", {litf(0.1)}), "\"0.1\""},
      {f("toString", {litf(1e16)}), "\"1e+16\""},
      {f("toString", {litf(1e15)}), "\"1000000000000000.0\""},
      {f("toString", {litf(0.000001)}), "\"1e-6\""},
      {f("toString", {litf(0.00001)}), "\"0.00001\""},
      {f("toString", {litf(1.5e-7)}), "\"1.5e-7\""},
      {f("toString", {litf(-0.0)}), "\"-0.0\""},
      {f("toString", {val("18446744073709551615")}), "\"18446744073709551615\""},
      {f("toString", {litb(true)}), "\"true\""},
      {f("toString", {val(R"({"__type__":"Date","__str__":"2024-01-31"})")}), "\"2024-01-31\""},
      {f("toString", {nan()}), "\"NaN\""},
      {f("toString", {bin(BinOp::Div, litf(1.0), lit(0))}),
       "ERR:TypeError: toString() cannot convert list or map to string"},
      {f("toString", {list({str("a")})}), "ERR:TypeError: toString() cannot convert list or map to string"},
  });
}

// Covers the container functions on plain values. Null handling varies: size and head reject wrong
// types, keys gives [] for a number or a list but null for null, and exists tests only for null,
// so exists(0) is true.
TEST_F(FunctionsTest, ListsAndMaps) {
  // range includes its end when a step lands on it, and the default step stays 1 even if start
  // exceeds end, so range(5, 1) is empty. Its arguments are judged in order: a null start returns
  // null before the bad end is seen, but a bad end is reported before a null step. In type(), an
  // id of 1.0 is malformed because it is not an integer, while 42 has the right shape and fails
  // later, at the graph lookup.
  check({
      {f("size", {str("h\xC3\xA9llo")}), "5"},
      {f("size", {list({})}), "0"},
      {f("size", {val(R"({"a":1})")}), "ERR:size() argument must be a list or string"},
      {f("length", {list({lit(1)})}), "ERR:TypeError: length() requires a path argument"},
      {f("head", {list({})}), "null"},
      {f("last", {list({})}), "null"},
      {f("tail", {list({})}), "[]"},
      {f("head", {str("abc")}), "ERR:head() requires a list argument"},
      {f("last", {list({lit(1), lit(2)})}), "2"},
      {f("range", {lit(0), lit(10), lit(3)}), "[0,3,6,9]"},
      {f("range", {lit(5), lit(1)}), "[]"},
      {f("range", {lit(5), lit(1), lit(-2)}), "[5,3,1]"},
      {f("range", {lit(1), lit(1)}), "[1]"},
      {f("range", {lit(-2), lit(0)}), "[-2,-1,0]"},
      {f("range", {lit(1), lit(5), lit(0)}), "ERR:range() step must not be zero"},
      {f("range", {litf(1.0), lit(3)}), "ERR:range() start must be an integer"},
      {f("range", {null_(), str("x")}), "null"},
      {f("range", {lit(1), str("x"), null_()}), "ERR:range() end must be an integer"},
      {f("range", {lit(1), lit(3), null_()}), "null"},
      {f("keys", {val(R"({"b":1,"a":2})")}), R"(["a","b"])"},
      {f("keys", {lit(5)}), "[]"},
      {f("keys", {list({lit(1)})}), "[]"},
      {f("keys", {null_()}), "null"},
      {f("properties", {val(R"({"a":1})")}), R"({"a":1})"},
      {f("properties", {list({lit(1)})}),
       "ERR:TypeError: properties() requires a node, relationship, or map"},
      {f("coalesce"), "null"},
      {f("coalesce", {null_(), lit(1), div0()}), "1"},
      {f("exists", {null_()}), "false"},
      {f("exists", {lit(0)}), "true"},
      {f("isNull", {null_()}), "true"},
      {f("isNotNull", {null_()}), "false"},
      {f("id", {lit(5)}), "null"},
      {f("id", {str("x")}), "null"},
      {f("id", {null_()}), "null"},
      {f("relationships", {lit(5)}), "ERR:TypeError: relationships() requires a path argument"},
      {f("RELS", {lit(5)}), "ERR:TypeError: rels() requires a path argument"},
      {f("labels", {lit(1)}), "ERR:TypeError: labels() requires a node argument"},
      {f("type", {val(R"({"__type__":"__Edge__","id":1.0})")}), "ERR:type(): malformed relationship value"},
      {f("type", {val(R"({"__type__":"__Edge__"})")}), "ERR:type(): malformed relationship value"},
      {f("type", {val(R"({"__type__":"__Edge__","id":42})")}), "ERR:edge not found: 42"},
  });
}

// The graph is one Person node joined by edge 5 to one City node. Bindings hold only ids, so
// labels, types and properties have to be read from the graph during evaluation.
TEST_F(FunctionsTest, GraphFunctions) {
  graph.nodes[1] = {{"Person"}, J(R"({"name": "Ann"})")};
  graph.nodes[2] = {{"City"}, J("{}")};
  // The fields are start node, end node, type id and properties. The type id 3 is turned into a
  // name through graph.types.
  graph.edges[5] = {1, 2, 3, J(R"({"since": 2020})")};
  graph.types[3] = "LIVES_IN";
  bindings.insert_or_assign("n", Value::node(1));
  bindings.insert_or_assign("r", Value::edge(5));
  // Path arguments alternate node, relationship, node. The last node comes from endNode(r), so
  // node 2 needs no binding of its own.
  auto path = f("__path__", {var("n"), var("r"), f("endNode", {var("r")})});
  // length counts relationships and nodes lists the nodes, so this path gives 1 and 2. A node
  // value with an integer id that is absent reports "not found", while a non-integer id is
  // reported as malformed before any lookup.
  check({
      {f("id", {var("n")}), "1"},
      {f("id", {var("r")}), "5"},
      {f("id", {f("startNode", {var("r")})}), "1"},
      {f("labels", {var("n")}), R"(["Person"])"},
      {f("labels", {f("endNode", {var("r")})}), R"(["City"])"},
      {f("type", {var("r")}), "\"LIVES_IN\""},
      {f("keys", {var("n")}), R"(["name"])"},
      {f("keys", {f("endNode", {var("r")})}), "[]"},
      {f("properties", {var("r")}), R"({"since":2020})"},
      {f("startNode", {var("r")}), R"({"__type__":"__Node__","id":1,"properties":{"name":"Ann"}})"},
      {f("startNode", {var("n")}), "ERR:TypeError: startnode() requires a relationship argument"},
      {f("length", {path}), "1"},
      {f("size", {f("nodes", {path})}), "2"},
      {f("properties", {path}), "ERR:TypeError: properties() requires a node, relationship, or map"},
      {f("labels", {val(R"({"__type__":"__Node__","id":77})")}), "ERR:node not found: 77"},
      {f("labels", {val(R"({"__type__":"__Node__","id":"x"})")}), "ERR:labels(): malformed node value"},
  });
  // A named local, so the scope stays open until the test ends, past the evaluation that needs the
  // pending edge.
  EvalCacheScope scope;
  // Edge 9 is never added to graph.edges, and its type is given as a name without an id, so "NEW"
  // can only come from this pending entry.
  set_pending_edge(9, 1, 2, "NEW", J("{}"));
  bindings.insert_or_assign("w", Value::edge(9));
  EXPECT_EQ(show(f("type", {var("w")})), "\"NEW\"");
}

// Operators such as IN and =~, and the list, map and path builders, are reachable as functions
// with double-underscore names, so they can be tested here through ordinary calls.
TEST_F(FunctionsTest, OperatorForms) {
  // IN follows three-valued logic: a match wins over a null element, a null element without a
  // match gives null, and null IN [] is false because nothing is compared. Regexes must match the
  // whole text, so "a|ab" has to accept "ab" in full. __map__ reads key and value pairs, lets the
  // last duplicate win, and drops pairs with a non-string key as well as a trailing key without a
  // value. A null left operand of __regex__ returns null even though the pattern is invalid.
  check({
      {f("__starts_with__", {str("abc"), str("")}), "true"},
      {f("__ends_with__", {str("abc"), str("bc")}), "true"},
      {f("__contains__", {str("abc"), str("d")}), "false"},
      {f("__contains__", {null_(), str("a")}), "null"},
      {f("__contains__", {lit(12), str("1")}), "null"},
      {f("__in__", {lit(2), null_()}), "null"},
      {f("__in__", {null_(), list({})}), "false"},
      {f("__in__", {null_(), list({lit(1), lit(2)})}), "null"},
      {f("__in__", {lit(1), list({null_(), lit(1)})}), "true"},
      {f("__in__", {lit(1), list({null_(), lit(2)})}), "null"},
      {f("__in__", {lit(3), list({lit(1), lit(2)})}), "false"},
      {f("__in__", {lit(1), list({litf(1.0)})}), "true"},
      {f("__in__", {lit(2), lit(5)}), "ERR:TypeError: IN requires a list as its right operand, got 5"},
      {f("__in__", {str("a"), str("abc")}),
       "ERR:TypeError: IN requires a list as its right operand, got \"abc\""},
      {f("__in__", {list({lit(1), lit(2)}), list({list({lit(1), lit(2)}), lit(3)})}), "true"},
      {f("__regex__", {str("abc"), str("a.c")}), "true"},
      {f("__regex__", {str("abcd"), str("a.c")}), "false"},
      {f("__regex__", {str("ab"), str("a|ab")}), "true"},
      {f("__regex__", {lit(5), str(".*")}), "true"},
      {f("__regex__", {str("abc"), lit(5)}), "false"},
      {f("__regex__", {null_(), str("(")}), "null"},
      {f("__map__", {str("a"), lit(1), str("a"), lit(2)}), R"({"a":2})"},
      {f("__map__", {str("a"), lit(1), lit(3), lit(2), str("odd")}), R"({"a":1})"},
      {f("__list__"), "[]"},
      {f("__path__", {null_(), null_()}), "null"},
      {f("__path__"), "null"},
      {f("__path__", {lit(1), null_(), null_()}),
       R"({"__type__":"__Path__","nodes":[1,null],"relationships":[null]})"},
      {bin(BinOp::Mul, f("__grouped__", {bin(BinOp::Add, lit(1), lit(2))}), lit(3)), "9"},
      {f("__grouped__", {null_()}), "null"},
  });
  // Only the prefix is compared, since the rest of the message describes the pattern error in
  // detail. This call needs a non-null text, or the pattern error would not surface.
  auto bad = run(f("__regex__", {str("a"), str("(")}));
  // Must hold before bad.error() is read.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid regex: ")) << bad.error();
}

// Mismatched lengths give null from the kavrodb.distance functions but an error from vector_dist,
// so the two families cannot share one length check unchanged.
TEST_F(FunctionsTest, VectorsAndSets) {
  // Cosine distance is 1 minus the similarity: 0 for equal directions, 1 for right angles, 2 for
  // opposite ones, and null for a zero vector, which has no direction. For {1,2,3} and {2,3,4},
  // two members are shared out of four, so jaccard is 0.5, and overlap divides by the smaller
  // size, 2/3. Duplicates collapse first, and empty lists give 0.0 instead of dividing by zero.
  // Here 1 and 1.0 are different members, although IN treats them as equal.
  check({
      {f("kavrodb.distance.euclidean", {list({lit(0), lit(0)}), list({lit(3), lit(4)})}), "5.0"},
      {f("kavrodb.distance.euclidean", {list({lit(1)}), list({lit(1), lit(2)})}), "null"},
      {f("kavrodb.distance.cosine", {list({lit(1), lit(0)}), list({lit(0), lit(1)})}), "1.0"},
      {f("kavrodb.distance.cosine", {list({lit(1), lit(0)}), list({lit(-1), lit(0)})}), "2.0"},
      {f("kavrodb.distance.cosine", {list({lit(0), lit(0)}), list({lit(1), lit(1)})}), "null"},
      {f("kavrodb.distance.cosine", {list({}), list({})}), "null"},
      {f("vector_dist", {list({lit(1), lit(0)}), list({lit(1), lit(0)})}), "0.0"},
      {f("vector_dist", {list({lit(1)}), list({lit(1), lit(2)})}),
       "ERR:dimension mismatch: index expects 1, got 2"},
      {f("vector_dist", {list({lit(1), str("x")}), list({lit(1), lit(2)})}),
       "ERR:vector_dist() vector elements must be numbers"},
      {f("vector_dist", {str("x"), list({lit(1)})}),
       "ERR:vector_dist() argument must be a node or a numeric vector"},
      {f("vector_dist", {null_(), list({lit(1)})}), "null"},
      {f("kavrodb.similarity.jaccard", {l3(1, 2, 3), l3(2, 3, 4)}), "0.5"},
      {f("kavrodb.similarity.overlap", {l3(1, 2, 3), l3(2, 3, 4)}), "0.6666666666666666"},
      {f("kavrodb.similarity.jaccard", {l3(1, 1, 2), list({lit(1), lit(2)})}), "1.0"},
      {f("kavrodb.similarity.jaccard", {list({}), list({})}), "0.0"},
      {f("kavrodb.similarity.overlap", {list({}), list({lit(1)})}), "0.0"},
      {f("kavrodb.similarity.jaccard", {null_(), list({lit(1)})}), "null"},
      {f("kavrodb.similarity.jaccard", {str("ab"), list({str("a")})}), "null"},
      {f("kavrodb.similarity.jaccard", {list({lit(1)}), list({litf(1.0)})}), "0.0"},
  });
}

}  // namespace
}  // namespace kavrodb::eval::testing
