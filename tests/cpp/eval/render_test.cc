// Result values, entity texts, float layouts and column names.
#include "cypher/eval/convert.h"
#include "cypher/eval/entity_cache.h"
#include "eval_fixture.h"
#include "value/json_write.h"

namespace kavrodb::eval::testing {
namespace {

// Checks the exact texts that values, entities and expressions turn into, against a small
// in-memory graph rebuilt before each test. Its nodes and edges cover labelled, unlabelled and
// property-less entities, and both edges share type 0, named KNOWS. Whole values go through
// result(), which folds failures into an ERR: string, while the text helpers are called directly.
// Tests that need a list or a path first put entities in the fixture's bindings, then evaluate an
// expression over them and render its outcome.
class RenderTest : public Fixture {
 protected:
  void SetUp() override {
    graph.nodes[1] = {{"Person"}, J(R"({"name": "Ann"})")};
    graph.nodes[2] = {{}, J(R"({"name": "Bo"})")};
    graph.nodes[3] = {{}, J("{}")};
    graph.nodes[4] = {{"Person", "Admin"},
                      J(R"({"q": "it's a \\ b", "a1": 1, "a": 2, "f": 1e16, "g": 2.0})")};
    graph.edges[7] = {1, 2, 0, J(R"({"since": 2020})")};
    graph.edges[8] = {2, 3, 0, J("{}")};
    graph.types[0] = "KNOWS";
  }
  std::string result(const Value& v) {
    auto r = value_to_json(graph, &v);
    if (!r) return "ERR:" + r.error();
    return value::to_json(*r);
  }
};

TEST_F(RenderTest, ResultColumns) {
  EXPECT_EQ(result(Value::node(1)), R"({"name":"Ann"})");
  EXPECT_EQ(result(Value::node(99)), "ERR:node not found: 99");
  EXPECT_EQ(result(Value::edge(7)), R"({"since":2020})");
  EXPECT_EQ(result(Value::edge(99)), "ERR:edge not found: 99");
  // A variable-length pattern's relationships show as tagged maps, not texts.
  EXPECT_EQ(result(Value::edge_list({7, 8})),
            R"([{"__type__":"__Edge__","endNode":2,"id":7,"properties":{"since":2020},"startNode":1},)"
            R"({"__type__":"__Edge__","endNode":3,"id":8,"properties":{},"startNode":2}])");
  EXPECT_EQ(result(Value::edge_list({})), "[]");
  // One missing edge fails the whole list: edge 7 exists, but the error for 99 comes back instead
  // of a partial list.
  EXPECT_EQ(result(Value::edge_list({7, 99})), "ERR:edge not found: 99");
  EXPECT_EQ(value::to_json(*value_to_json(graph, nullptr)), "null");
  // Entities inside lists become texts; relationships a one-element list.
  bindings.insert_or_assign("n", Value::node(1));
  bindings.insert_or_assign("r", Value::edge(7));
  auto inside = run(list({var("n"), var("r")}));
  ASSERT_TRUE(inside);
  EXPECT_EQ(result(Value(*inside)), R"j(["(:Person {name: 'Ann'})",[":KNOWS {since: 2020}"]])j");
}

TEST_F(RenderTest, EntityTexts) {
  EXPECT_EQ(node_text(graph, 2), "({name: 'Bo'})");
  EXPECT_EQ(node_text(graph, 3), "()");
  // A missing node reads the same as node 3, which has neither labels nor properties, so this text
  // can't tell the two apart.
  EXPECT_EQ(node_text(graph, 99), "()");
  // Properties are not in insertion order: q was written first but comes last. That a1 precedes a
  // fits comparing whole "key: value" pieces, where '1' sorts before ':'.
  EXPECT_EQ(node_text(graph, 4), "(:Person:Admin {a1: 1, a: 2, f: 1e+16, g: 2.0, q: 'it\\'s a \\\\ b'})");
  EXPECT_EQ(edge_text(graph, 8), ":KNOWS");
  EXPECT_EQ(edge_text(graph, 99), "");
  EvalCacheScope scope;
  // The pending entry wins over the graph: edge 8 read as :KNOWS just above and is unchanged in
  // graph.edges, yet its type and properties now come from here.
  set_pending_edge(8, 2, 3, "LIKES", J(R"({"w": 1.5})"));
  EXPECT_EQ(edge_text(graph, 8), ":LIKES {w: 1.5}");
}

TEST_F(RenderTest, PathsRenderTheirParts) {
  bindings.insert_or_assign("a", Value::node(1));
  bindings.insert_or_assign("r", Value::edge(7));
  bindings.insert_or_assign("b", Value::node(2));
  auto p = run(call("__path__", {var("a"), var("r"), var("b")}));
  ASSERT_TRUE(p);
  EXPECT_EQ(result(Value(*p)),
            R"j({"__type__":"__Path__","nodes":["(:Person {name: 'Ann'})","({name: 'Bo'})"],)j"
            R"j("relationships":[[":KNOWS {since: 2020}"]]})j");
}

TEST_F(RenderTest, FloatLayouts) {
  struct Row { double v; const char* json; const char* cypher; const char* literal; };
  // The rows sit on both sides of the switch to exponents: 1e15 and 0.00001 are written out, 1e16
  // and 1e-7 are not. JSON and Cypher texts differ just in the plus sign of large exponents, while
  // the literals checked here use no exponent and drop a zero fraction.
  const Row rows[] = {
      {1e16, "1e16", "1e+16", "10000000000000000"},
      {1e15, "1000000000000000.0", "1000000000000000.0", "1000000000000000"},
      {2.0, "2.0", "2.0", "2"},
      {0.5, "0.5", "0.5", "0.5"},
      {1e-7, "1e-7", "1e-7", "0.0000001"},
      {1.5e-7, "1.5e-7", "1.5e-7", "0.00000015"},
      {0.00001, "0.00001", "0.00001", "0.00001"},
      {-0.0, "-0.0", "-0.0", "-0"},
      {1.2345e100, "1.2345e100", "1.2345e+100", nullptr},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(value::to_json(JsonValue::from_double(r.v)), r.json);
    EXPECT_EQ(json_text(JsonValue::from_double(r.v)), r.cypher);
    EXPECT_EQ(*to_string_value(JsonValue::from_double(r.v)), JsonValue::string(r.cypher));
    if (r.literal) {
      EXPECT_EQ(literal_text(syntax::Literal::float_(r.v)), r.literal);
    }
  }
  // Values quoted in error messages use the toString layout.
  EXPECT_EQ(message_json(J("[1e16, \"a\\\"\"]")), R"([1e+16,"a\""])");
}

TEST_F(RenderTest, NonFiniteNumbersStayMarkers) {
  // Dividing by the integer 0 is no error when the dividend is a float: 1.0 gives the infinity
  // marker and 0.0 the NaN marker. They are maps because JSON has no such numbers.
  auto r = run(list({bin(BinOp::Div, litf(1.0), lit(0)), bin(BinOp::Div, litf(0.0), lit(0))}));
  ASSERT_TRUE(r);
  EXPECT_EQ(result(Value(*r)), R"([{"__type__":"__Infinity__"},{"__type__":"__NaN__"}])");
  EXPECT_EQ(json_text(J(R"({"__type__":"__NaN__"})")), "{__type__: '__NaN__'}");
}

TEST_F(RenderTest, ColumnNames) {
  auto agg = [](syntax::AggFunc::Kind k, bool distinct, Expr arg) {
    return Expr(Expr::Agg{syntax::AggFunc{k, distinct, {}}, syntax::Box<Expr>(std::move(arg))});
  };
  Expr::ListComprehension lc{"x", syntax::Box<Expr>(var("l")),
                             syntax::Box<Expr>(bin(BinOp::Gt, var("x"), litf(1.0))), {}};
  Expr::Case cs;
  cs.arms.push_back({syntax::Box<Expr>(var("x")), syntax::Box<Expr>(lit(1))});
  struct Row { Expr e; const char* text; };
  // A column name can lose detail of its expression: sum drops DISTINCT while count keeps it, the
  // grouping around a + b vanishes, and the float 1.0 in the comprehension prints as 1.
  const std::vector<Row> rows = {
      {agg(syntax::AggFunc::Kind::Count, true, var("x")), "count(DISTINCT x)"},
      {agg(syntax::AggFunc::Kind::Sum, true, var("x")), "sum(x)"},
      {bin(BinOp::Mul, call("__grouped__", {bin(BinOp::Add, var("a"), var("b"))}), var("c")), "a + b * c"},
      {call("toint", {var("x")}), "toInteger(x)"},
      {Expr::Subscript{syntax::Box<Expr>(var("m")), syntax::Box<Expr>(str("k"))}, "m.k"},
      {Expr::Subscript{syntax::Box<Expr>(call("f", {var("x")})), syntax::Box<Expr>(str("k"))}, "(f(x)).k"},
      {Expr(cs), "case"},
      {Expr(lc), "[x IN l WHERE x > 1]"},
      {call("__map__", {str("a"), lit(1), str("b"), list({litf(2.5), str("s")})}), "{a: 1, b: [2.5, 's']}"},
      {Expr(Expr::CountStar{}), "count(*)"},
      {prop("n", "name"), "n.name"},
      {param("p"), "$p"},
      {Expr::literal(
           syntax::Literal{syntax::Literal::List{syntax::Literal::integer(1), syntax::Literal::str("a")}}),
       "[1,'a']"},
  };
  for (const auto& r : rows) EXPECT_EQ(expr_text(r.e), r.text);
}

TEST_F(RenderTest, PatternComprehensionIsNamedByItsText) {
  syntax::Pattern p;
  p.path_variable = "p";
  p.node.variable = "a";
  p.node.labels = {"A"};
  syntax::PatternStep step;
  step.rel.variable = "r";
  step.rel.rel_type = "R";
  // A minimum of 1 with no maximum is what a bare * stands for, so neither bound shows in the
  // text.
  step.rel.range = syntax::RelRange{1, std::nullopt};
  step.node.variable = "b";
  p.rels.push_back(step);
  Expr::PatternComprehension pc{syntax::Box<syntax::Pattern>(p),
                                syntax::Box<Expr>(bin(BinOp::Gt, prop("a", "x"), lit(1))),
                                syntax::Box<Expr>(prop("b", "name"))};
  EXPECT_EQ(expr_text(Expr(pc)), "[p = (a:A)-[r:R*]->(b) WHERE a.x > 1 | b.name]");
}

}  // namespace
}  // namespace kavrodb::eval::testing
