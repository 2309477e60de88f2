// Variables, properties, parameters, CASE, label tests, subscripts, slices,
// comprehensions, quantifiers, reduce, and the evaluator's resource limits.
#include <algorithm>

#include "cypher/eval/entity_cache.h"
#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

using syntax::QuantifierKind;

Expr subscript(Expr c, Expr i) {
  return Expr::Subscript{syntax::Box<Expr>(std::move(c)), syntax::Box<Expr>(std::move(i))};
}
// A missing bound leaves its box empty, which means an open end. That differs from passing a null
// literal, which makes the whole slice null.
Expr slice(Expr c, std::optional<Expr> s, std::optional<Expr> e) {
  Expr::Slice sl{syntax::Box<Expr>(std::move(c)), {}, {}};
  if (s) sl.start = syntax::Box<Expr>(std::move(*s));
  if (e) sl.end = syntax::Box<Expr>(std::move(*e));
  return sl;
}
// Without a predicate every element is kept, and without a transform the elements themselves form
// the result.
Expr comprehension(std::string v, Expr l, std::optional<Expr> pred, std::optional<Expr> transform) {
  Expr::ListComprehension c{std::move(v), syntax::Box<Expr>(std::move(l)), {}, {}};
  if (pred) c.predicate = syntax::Box<Expr>(std::move(*pred));
  if (transform) c.transform = syntax::Box<Expr>(std::move(*transform));
  return c;
}
// The loop variable is fixed as "x", so the predicate has to use that name.
Expr quantifier(QuantifierKind k, Expr l, Expr pred) {
  return Expr::Quantifier{k, "x", syntax::Box<Expr>(std::move(l)), syntax::Box<Expr>(std::move(pred))};
}
// The accumulator is fixed as "s" and the element as "x"; the bodies in the tests below rely on
// both.
Expr reduce(Expr init, Expr l, Expr body) {
  return Expr::Reduce{"s", syntax::Box<Expr>(std::move(init)), "x", syntax::Box<Expr>(std::move(l)),
                      syntax::Box<Expr>(std::move(body))};
}
// With a subject each arm's first expression is compared with it; without one that expression is
// itself the condition.
Expr case_of(std::optional<Expr> subject, std::vector<std::pair<Expr, Expr>> arms,
             std::optional<Expr> other) {
  Expr::Case c;
  if (subject) c.subject = syntax::Box<Expr>(std::move(*subject));
  for (auto& [w, t] : arms)
    c.arms.push_back({syntax::Box<Expr>(std::move(w)), syntax::Box<Expr>(std::move(t))});
  if (other) c.else_expr = syntax::Box<Expr>(std::move(*other));
  return c;
}
Expr has_label(std::string v, std::string l) { return Expr::HasLabel{std::move(v), std::move(l)}; }

// Node 1 has two labels and two properties, node 2 has neither, and relationship 5 runs from 1 to
// 2. "gone" is bound to node 99, which the graph does not hold, to reach the failure path of a
// read.
class EvaluatorTest : public Fixture {
 protected:
  // Runs before each test on a new fixture object, so a test may add nodes or rebind names without
  // affecting the others.
  void SetUp() override {
    graph.nodes[1] = {{"Person", "Admin"}, J(R"({"name": "Ann", "age": 30})")};
    graph.nodes[2] = {{}, J("{}")};
    graph.edges[5] = {1, 2, 0, J(R"({"since": 2020})")};
    graph.types[0] = "KNOWS";
    bindings.insert_or_assign("n", Value::node(1));
    bindings.insert_or_assign("m", Value::node(2));
    bindings.insert_or_assign("r", Value::edge(5));
    bindings.insert_or_assign("rs", Value::edge_list({5}));
    bindings.insert_or_assign("gone", Value::node(99));
  }
  Expr l123() { return list({lit(1), lit(2), lit(3)}); }
};

TEST_F(EvaluatorTest, VariablesAndProperties) {
  EXPECT_EQ(show(var("x")), "ERR:unbound variable: x");
  // An unbound name of this backtick form reads as null, and so does a property of it, while an
  // ordinary unbound name is an error.
  EXPECT_EQ(show(var("`path_3")), "null");
  EXPECT_EQ(show(prop("`path_3", "x")), "null");
  EXPECT_EQ(show(prop("n", "name")), "\"Ann\"");
  EXPECT_EQ(show(prop("n", "nope")), "null");
  // A node that cannot be found is an error, unlike a property missing from an existing node,
  // which is null.
  EXPECT_EQ(show(prop("gone", "x")), "ERR:node not found: 99");
  EXPECT_EQ(show(var("n")), R"({"__type__":"__Node__","id":1,"properties":{"age":30,"name":"Ann"}})");
  EXPECT_EQ(show(var("r")),
            R"({"__type__":"__Edge__","endNode":2,"id":5,"properties":{"since":2020},"startNode":1})");
  EXPECT_EQ(show(prop("r", "since")), "2020");
  EXPECT_EQ(show(var("rs")),
            R"([{"__type__":"__Edge__","endNode":2,"id":5,"properties":{"since":2020},"startNode":1}])");
  EXPECT_EQ(show(prop("rs", "weight")), "ERR:TypeError: property access 'weight' on a list of relationships");
  bindings.insert_or_assign("x", Value(J("5")));
  bindings.insert_or_assign("s", Value(J("\"abc\"")));
  bindings.insert_or_assign("z", Value(J("null")));
  bindings.insert_or_assign("mp", Value(J(R"({"a": {"b": 1}})")));
  bindings.insert_or_assign("tagged", Value(J(R"({"__type__": "__Node__", "id": 1, "properties": {}})")));
  bindings.insert_or_assign("tagged_f", Value(J(R"({"__type__": "__Node__", "id": 1.0})")));
  // Property access fails on a number or a string but passes null through.
  EXPECT_EQ(show(prop("x", "a")), "ERR:TypeError: property access 'a' on non-map value 5");
  EXPECT_EQ(show(prop("s", "a")), "ERR:TypeError: property access 'a' on non-map value \"abc\"");
  EXPECT_EQ(show(prop("z", "a")), "null");
  EXPECT_EQ(show(prop("mp", "a")), R"({"b":1})");
  EXPECT_EQ(show(prop("tagged", "name")), "\"Ann\"");  // reads node 1, not the map
  // With the id written as 1.0 the map is no node reference, so it is read as a plain map, which
  // has no "name" key.
  EXPECT_EQ(show(prop("tagged_f", "name")), "null");
  EXPECT_EQ(show(param("p")), "ERR:missing parameter: p");
}

// Node 7 exists only as a pending write, so its property and labels can come from nowhere else.
// Node 1 exists in both places, and "Bea" shows that the pending properties hide the stored ones.
TEST_F(EvaluatorTest, WrittenEntitiesWinOverTheStore) {
  EvalCacheScope scope;
  set_pending_node(1, {"Person"}, J(R"({"name": "Bea"})"));
  set_pending_node(7, {"New"}, J(R"({"k": 1})"));
  bindings.insert_or_assign("w", Value::node(7));
  EXPECT_EQ(show(prop("n", "name")), "\"Bea\"");
  EXPECT_EQ(show(prop("w", "k")), "1");
  EXPECT_EQ(show(call("labels", {var("w")})), "[\"New\"]");
}

TEST_F(EvaluatorTest, ReadCacheReadsEachNodeOnce) {
  {
    // The guard lives only in this block. Its end removes the cache, which the reads after the
    // block depend on.
    EntityCacheGuard guard;
    EXPECT_EQ(show(var("n")), show(var("n")));
    EXPECT_EQ(graph.node_reads, 1);
  }
  // Without an installed cache every access reads the store.
  show(var("n"));
  show(var("n"));
  // One read came from the cached block and one from each of the two calls after it.
  EXPECT_EQ(graph.node_reads, 3);
}

TEST_F(EvaluatorTest, CaseAndNullTests) {
  // The condition 1 is not the boolean true, so the arm is passed over and the else value is used.
  EXPECT_EQ(show(case_of(std::nullopt, {{lit(1), str("a")}}, str("b"))), "\"b\"");
  // A null subject does not match a null arm, because comparing null with null is unknown; with no
  // else the result is null.
  EXPECT_EQ(show(case_of(null_(), {{null_(), lit(1)}}, std::nullopt)), "null");
  EXPECT_EQ(show(case_of(lit(2), {{litf(2.0), str("x")}}, std::nullopt)), "\"x\"");
  EXPECT_EQ(show(case_of(std::nullopt, {{litb(false), lit(1)}, {litb(true), lit(2)}}, std::nullopt)), "2");
  // Dividing 0.0 by 0 gives a value that is not null, whereas dividing integers by zero is an
  // error.
  EXPECT_EQ(show(Expr(Expr::IsNull{bin(BinOp::Div, litf(0.0), lit(0))})), "false");
  EXPECT_EQ(show(Expr(Expr::IsNotNull{null_()})), "false");
  EXPECT_EQ(show(Expr(Expr::CountStar{})), "null");
  // Evaluated as a plain expression, an aggregate yields its argument, while the count-star form
  // above yields null.
  EXPECT_EQ(show(Expr(Expr::Agg{syntax::AggFunc{}, syntax::Box<Expr>(lit(4))})), "4");
}

TEST_F(EvaluatorTest, LabelTests) {
  EXPECT_EQ(show(has_label("n", "Admin")), "true");
  EXPECT_EQ(show(has_label("n", "admin")), "false");
  // A label test on an unbound name gives null and not the unbound variable error that reading the
  // name would give.
  EXPECT_EQ(show(has_label("unbound", "X")), "null");
  // The relationship's type is KNOWS, but a type is not a label, so the test is false.
  EXPECT_EQ(show(has_label("r", "KNOWS")), "false");
  bindings.insert_or_assign("nm", Value(J(R"({"__type__": "__Node__", "id": 1})")));
  EXPECT_EQ(show(has_label("nm", "Person")), "true");
}

// v:L1:...:Lk, as the parser joins it: one test that reads the node's labels
// once, whatever k, with the answer of the conjunction of its labels.
TEST_F(EvaluatorTest, LabelChainsReadTheLabelsOnce) {
  // Forty labels, in forward and reversed order, check that neither the length of the chain nor
  // its order changes the answer or adds a read.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) many.push_back("L" + std::to_string(i));
  graph.nodes[3] = {many, J("{}")};
  bindings.insert_or_assign("big", Value::node(3));
  bindings.insert_or_assign("nothing", Value(J("null")));
  bindings.insert_or_assign("number", Value(J("1")));
  // Builds a left-leaning tree: labels A, B, C become (v:A AND v:B) AND v:C. At least one label is
  // needed, because the first is taken without a check.
  const auto chain = [](std::string v, std::vector<std::string> labels) {
    Expr e = has_label(v, labels[0]);
    for (std::size_t i = 1; i < labels.size(); ++i)
      e = bin(BinOp::And, std::move(e), has_label(v, labels[i]));
    return e;
  };
  std::vector<std::string> reversed(many.rbegin(), many.rend());
  std::vector<std::string> one_missing = many;
  // The label the node lacks sits in the middle, so a check of only the first or last label would
  // not notice it.
  one_missing.insert(one_missing.begin() + 20, "L40");
  // Each case pairs the expected answer with the number of label reads. Values that are not nodes
  // need no read: an unbound name or null gives null, while a number or a relationship gives
  // false.
  const struct {
    Expr e;
    const char* shown;
    int reads;
  } cases[] = {
      {chain("n", {"Person", "Admin"}), "true", 1},
      {chain("n", {"Admin", "Person", "Admin"}), "true", 1},
      {chain("n", {"Person", "Nope"}), "false", 1},
      {chain("m", {"Person", "Admin"}), "false", 1},
      {chain("big", many), "true", 1},
      {chain("big", reversed), "true", 1},
      {chain("big", one_missing), "false", 1},
      {chain("unbound", {"A", "B"}), "null", 0},
      {chain("nothing", {"A", "B"}), "null", 0},
      {chain("number", {"A", "B"}), "false", 0},
      {chain("r", {"KNOWS", "KNOWS"}), "false", 0},
      // another variable, or another operand, is no chain: each test alone
      {bin(BinOp::And, has_label("n", "Person"), has_label("big", "L1")), "true", 2},
      {bin(BinOp::And, chain("n", {"Person", "Admin"}), litb(true)), "true", 1},
  };
  for (const auto& c : cases) {
    // The counter lives in the shared graph, so it must start from zero for each case.
    graph.label_reads = 0;
    EXPECT_EQ(show(c.e), c.shown) << expr_text(c.e);
    EXPECT_EQ(graph.label_reads, c.reads) << expr_text(c.e);
  }
}

TEST_F(EvaluatorTest, Subscripts) {
  // A negative index counts from the end: -1 becomes 3 - 1 = 2, the last element. -4 becomes -1,
  // which is still outside the list and gives null, as does index 3.
  EXPECT_EQ(show(subscript(l123(), lit(-1))), "3");
  EXPECT_EQ(show(subscript(l123(), lit(3))), "null");
  EXPECT_EQ(show(subscript(l123(), lit(-4))), "null");
  // A float is refused as an index even when it is whole; nothing is converted silently.
  EXPECT_EQ(show(subscript(l123(), litf(1.0))),
            "ERR:TypeError: list index must be an integer, got Float(1.0)");
  EXPECT_EQ(show(subscript(l123(), str("a"))), "ERR:TypeError: list index must be an integer, got String(a)");
  EXPECT_EQ(show(subscript(l123(), litb(true))),
            "ERR:TypeError: list index must be an integer, got Boolean(true)");
  EXPECT_EQ(show(subscript(l123(), l123())), "ERR:TypeError: list index must be an integer, got List");
  EXPECT_EQ(show(subscript(val(R"({"a": 1})"), str("a"))), "1");
  EXPECT_EQ(show(subscript(val(R"({"a": 1})"), lit(0))),
            "ERR:TypeError: cannot index into value with an integer");
  EXPECT_EQ(show(subscript(str("abc"), lit(0))), "ERR:TypeError: cannot index into String with an integer");
  // The index is evaluated even though the container is null, so its error surfaces. With a valid
  // index the result is null.
  EXPECT_EQ(show(subscript(null_(), bin(BinOp::Div, lit(1), lit(0)))),
            "ERR:ArithmeticError: division by zero in 1 / 0");
  EXPECT_EQ(show(subscript(null_(), lit(1))), "null");
  // A node can be indexed by a string, which reads the property of that name.
  EXPECT_EQ(show(subscript(var("n"), str("name"))), "\"Ann\"");
}

TEST_F(EvaluatorTest, Slices) {
  auto l4 = list({lit(1), lit(2), lit(3), lit(4)});
  // The start is included and the end is not, so 1 to 3 picks positions 1 and 2.
  EXPECT_EQ(show(slice(l4, lit(1), lit(3))), "[2,3]");
  // A negative bound counts from the end: -1 becomes 4 - 1 = 3, so the last element is left out.
  EXPECT_EQ(show(slice(l4, std::nullopt, lit(-1))), "[1,2,3]");
  EXPECT_EQ(show(slice(l4, lit(-2), std::nullopt)), "[3,4]");
  EXPECT_EQ(show(slice(l4, lit(2), lit(1))), "[]");
  EXPECT_EQ(show(slice(l4, lit(1), null_())), "null");
  // A start of 1.5 acts like an absent bound. Truncating it to 1 would give [2,3] instead.
  EXPECT_EQ(show(slice(l4, litf(1.5), lit(3))), "[1,2,3]");
  // Positions count characters, not bytes; cutting by bytes would split the two-byte accented
  // letter.
  EXPECT_EQ(show(slice(str("h\xC3\xA9llo"), lit(1), lit(3))), "\"\xC3\xA9l\"");
}

TEST_F(EvaluatorTest, ComprehensionsQuantifiersReduce) {
  EXPECT_EQ(
      show(comprehension("x", l123(), bin(BinOp::Gt, var("x"), lit(1)), bin(BinOp::Mul, var("x"), lit(10)))),
      "[20,30]");
  // Comparing null with 0 gives null, and the predicate keeps only elements for which it is true.
  EXPECT_EQ(show(comprehension("x", list({lit(1), null_()}), bin(BinOp::Gt, var("x"), lit(0)), std::nullopt)),
            "[1]");
  EXPECT_EQ(show(comprehension("x", null_(), std::nullopt, std::nullopt)), "null");
  EXPECT_EQ(show(comprehension("x", lit(5), std::nullopt, std::nullopt)),
            "ERR:list comprehension requires a list");
  auto gt0 = bin(BinOp::Gt, var("x"), lit(0));
  // The empty list fixes the starting answers: All and None hold, Any and Single do not.
  EXPECT_EQ(show(quantifier(QuantifierKind::All, list({}), gt0)), "true");
  EXPECT_EQ(show(quantifier(QuantifierKind::Any, list({}), gt0)), "false");
  EXPECT_EQ(show(quantifier(QuantifierKind::None, list({}), gt0)), "true");
  EXPECT_EQ(show(quantifier(QuantifierKind::Single, list({}), gt0)), "false");
  // The null element leaves the answer open because it might have failed. In the next check the
  // later -1 certainly fails, and that settles the answer as false.
  EXPECT_EQ(show(quantifier(QuantifierKind::All, list({lit(1), null_()}), gt0)), "null");
  EXPECT_EQ(show(quantifier(QuantifierKind::All, list({lit(1), null_(), lit(-1)}), gt0)), "false");
  // A predicate value of 1 is not true, so the element counts as failing.
  EXPECT_EQ(show(quantifier(QuantifierKind::All, list({lit(1)}), lit(1))), "false");
  EXPECT_EQ(show(quantifier(QuantifierKind::Single, list({lit(1), lit(2)}), gt0)), "false");
  // One element matches and the null might be a second match, so the result is unknown. Two
  // certain matches, as in the check above, give false.
  EXPECT_EQ(show(quantifier(QuantifierKind::Single, list({lit(1), null_()}), gt0)), "null");
  EXPECT_EQ(show(quantifier(QuantifierKind::Any, lit(1), gt0)), "ERR:quantifier requires a list");
  // Elements after the deciding one are not evaluated.
  EXPECT_EQ(show(quantifier(QuantifierKind::Any, list({lit(1), lit(0)}),
                            bin(BinOp::Gt, bin(BinOp::Div, lit(1), var("x")), lit(0)))),
            "true");
  auto add = bin(BinOp::Add, var("s"), var("x"));
  EXPECT_EQ(show(reduce(lit(0), l123(), add)), "6");
  EXPECT_EQ(show(reduce(lit(0), null_(), add)), "null");
  // With no elements the initial value is returned unchanged.
  EXPECT_EQ(show(reduce(lit(0), list({}), add)), "0");
  EXPECT_EQ(show(reduce(lit(0), lit(3), add)), "ERR:reduce() requires a list");
}

// The list grows by one element per step. Copying the accumulator each time would cost about
// 200000 * 200000 / 2 = 20 billion element copies, so a lost append path shows up as a very slow
// test. The checks after it make sure that strings, null and type errors keep the ordinary meaning
// of '+'.
TEST_F(EvaluatorTest, ReduceAppendsInLinearTime) {
  auto big =
      reduce(list({}), call("range", {lit(1), lit(200000)}), bin(BinOp::Add, var("s"), list({var("x")})));
  auto r = run(call("size", {big}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, J("200000"));
  EXPECT_EQ(show(reduce(str(""), l123(), bin(BinOp::Add, var("s"), var("x")))), "\"123\"");
  // Once the sum has become null it stays null, so the final 2 does not restart it.
  EXPECT_EQ(show(reduce(lit(0), list({lit(1), null_(), lit(2)}), bin(BinOp::Add, var("s"), var("x")))),
            "null");
  EXPECT_EQ(show(reduce(litb(true), l123(), bin(BinOp::Add, var("s"), var("x")))),
            "ERR:TypeError: cannot apply '+' to true and 1");
}

// The outer x sits in a schema slot and the loop reuses its name. The body must see 5, and the
// second list item, evaluated after the loop has ended, must see 100 again.
TEST_F(EvaluatorTest, LoopVariableHidesOuterNameOnlyInsideTheBody) {
  auto schema = std::make_shared<RowSchema>();
  schema->add_variable("x");
  Row row(schema);
  row.set("x", Value(J("100")));
  auto e = list({comprehension("x", list({lit(5)}), std::nullopt, var("x")), var("x")});
  auto r = eval_in_row(graph, row, e, params);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(message_json(*r), "[[5],100]");
}

// The pattern matcher receives the row's names plus the loop variables in
// scope, and its answer is the comprehension's value.
TEST_F(EvaluatorTest, PatternComprehensionSeesLoopVariables) {
  // Stands in for a real matcher: it records the names it is given and returns a fixed list, so
  // the test depends only on what the evaluator passes in and hands back.
  struct Matcher : MemoryGraph {
    std::vector<std::string> seen;
    Fallible<JsonValue> eval_pattern_comprehension(const Bindings& context, const syntax::Pattern&,
                                                   const Expr*, const Expr&, const Params&) override {
      for (const auto& [name, v] : context) seen.push_back(name);
      // Sorting makes the later comparison independent of the order in which the bindings are
      // walked.
      std::sort(seen.begin(), seen.end());
      return J("[42]");
    }
  } matcher;
  syntax::Pattern p;
  p.node.variable = "a";
  Expr pc = Expr::PatternComprehension{syntax::Box<syntax::Pattern>(p), {}, syntax::Box<Expr>(var("a"))};
  Bindings b;
  b.insert_or_assign("a", Value::node(1));
  // The loop list has a single element, so the matcher is called once. A second element would
  // append its names to "seen" again and break the check below.
  auto r = eval_in_bindings(matcher, b, comprehension("x", list({lit(1)}), std::nullopt, pc), params);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(message_json(*r), "[[42]]");
  EXPECT_EQ(matcher.seen, (std::vector<std::string>{"a", "x"}));
  // Without a matcher (the default reader) the form is an error, not a crash.
  EXPECT_TRUE(show(pc).starts_with("ERR:"));
}

TEST_F(EvaluatorTest, DeepValuesEndWithAnError) {
  // reduce(s = [], x IN range(1, 5000) | [s]) nests one level per element.
  auto e = reduce(list({}), call("range", {lit(1), lit(5000)}), list({var("s")}));
  EXPECT_EQ(show(e), "ERR:value nested more than 1000 levels deep");
  // 500 levels stay under the limit of 1000, so the value is rendered; three opening brackets are
  // enough to show that nesting took place.
  auto shallow = reduce(list({}), call("range", {lit(1), lit(500)}), list({var("s")}));
  EXPECT_EQ(show(shallow).substr(0, 3), "[[[");
}

// The range would hold 2^63 elements, a count that does not itself fit a signed 64-bit integer. It
// has to end as an ordinary error result, and only the start of the message is compared.
TEST_F(EvaluatorTest, HugeRangeIsAnErrorNotACrash) {
  auto r = run(call("range", {lit(0), lit(INT64_MAX)}));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("out of memory")) << r.error();
  // A range ending at the largest integer does not overflow.
  EXPECT_EQ(show(call("range", {lit(INT64_MAX - 1), lit(INT64_MAX)})),
            "[9223372036854775806,9223372036854775807]");
}

}  // namespace
}  // namespace kavrodb::eval::testing
