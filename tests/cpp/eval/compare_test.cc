// Comparison, equality, ordering, sorting and group keys; rows and schemas.
#include <algorithm>
#include <random>

#include "cypher/eval/compare.h"
#include "eval_fixture.h"

namespace kavrodb::eval::testing {
namespace {

// Turns a result into text so that the tables below can hold the expected outcome as a string and
// a failed check prints a readable word.
const char* name(Ordering o) {
  switch (o) {
    case Ordering::Less: return "Less";
    case Ordering::Equal: return "Equal";
    case Ordering::Greater: return "Greater";
    case Ordering::Incomparable: return "Incomparable";
  }
  // Reached only by a value outside the four enumerators. The switch has no default, so a compiler
  // that warns about unhandled enumerators can point out a new one.
  return "?";
}
// The third truth value is shown as "null", matching how an unknown result looks in a query.
const char* name(Truth t) { return t == Truth::True ? "true" : (t == Truth::False ? "false" : "null"); }

// Dates are maps tagged by "__type__" and ordered by "__sort_key__". kDateTime has the same sort
// key as kDateA on purpose, so only the differing tag can make that pair incomparable.
constexpr const char* kDateA = R"({"__type__":"Date","__sort_key__":"2024-01-01","__str__":"2024-01-01"})";
constexpr const char* kDateB = R"({"__type__":"Date","__sort_key__":"2024-02-01","__str__":"2024-02-01"})";
constexpr const char* kDateTime = R"({"__type__":"DateTime","__sort_key__":"2024-01-01","__str__":"x"})";
// JSON has no literal for NaN, so it travels as a tagged map.
constexpr const char* kNaN = R"({"__type__":"__NaN__"})";

// Comparison gives no order across kinds, for null, or for plain maps, even identical ones. A list
// that is a prefix of another is Less, and a null element leaves the lists incomparable when it is
// reached before any difference. The two values near 2^64 lie above the signed range and come out
// Equal, as they do once rounded to double, whereas 2^53+1 and 2^53 are still told apart.
TEST(CompareValues, AcrossKinds) {
  struct Row { const char* a; const char* b; const char* want; };
  const Row rows[] = {
      {"1", "1.5", "Less"},
      {"2", "2.0", "Equal"},
      {"null", "1", "Incomparable"},
      {"\"a\"", "1", "Incomparable"},
      {"[1,2]", "[1,3]", "Less"},
      {"[1,null]", "[1,2]", "Incomparable"},
      {"[1]", "[1,0]", "Less"},
      {"false", "true", "Less"},
      {"\"ab\"", "\"a\"", "Greater"},
      {kDateA, kDateB, "Less"},
      {kDateA, kDateTime, "Incomparable"},
      {"{\"a\":1}", "{\"a\":1}", "Incomparable"},
      {"18446744073709551615", "18446744073709551614", "Equal"},
      {"-9223372036854775808", "9223372036854775807", "Less"},
      {"9007199254740993", "9007199254740992", "Greater"},  // exact as integers
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(name(compare_values(J(r.a), J(r.b))), r.want) << r.a << " vs " << r.b;
  }
}

// A certain difference outweighs an unknown one: [1,null] against [2,null] is false because 1 and
// 2 already differ, while [1,null] against [1,2] stays null. Plain maps treat 1 and 1.0 as equal,
// but a node whose id is 1.0 does not equal the node with id 1.
TEST(ValuesEqual, ThreeValued) {
  struct Row { const char* a; const char* b; const char* want; };
  const Row rows[] = {
      {"1", "1.0", "true"},
      {"[1]", "[1.0]", "true"},
      {"{\"a\":1}", "{\"a\":1.0}", "true"},
      {"[1,null]", "[1,2]", "null"},
      {"[1,null]", "[2,null]", "false"},
      {"null", "null", "null"},
      {kNaN, kNaN, "false"},
      {"\"1\"", "1", "false"},
      {"{\"a\":null}", "{\"a\":1}", "null"},
      {"{\"a\":1}", "{\"b\":1}", "false"},
      {R"({"__type__":"__Node__","id":1,"properties":{}})",
       R"({"__type__":"__Node__","id":1.0,"properties":{}})", "false"},
      {R"({"__type__":"__Node__","id":1,"properties":{"a":1}})",
       R"({"__type__":"__Node__","id":1,"properties":{"a":1}})", "true"},
      {kDateA, kDateA, "true"},
      {"[]", "[]", "true"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(name(values_equal(J(r.a), J(r.b))), r.want) << r.a << " vs " << r.b;
  }
}

// Unlike compare_values, this order has to place values of any kind for sorting: maps, lists,
// strings, booleans, numbers, NaN, then null. NaN is therefore Equal to itself here, although
// values_equal calls the same pair false.
TEST(OrderValues, RanksKindsAscending) {
  std::vector<JsonValue> v = {J("null"), J("1"),  J("\"text\""), J("true"),
                              J("[1]"),  J("{}"), J(kNaN),       J("2.5")};
  std::vector<bool> desc = {false};
  std::vector<std::vector<JsonValue>> keyed;
  for (auto& x : v) keyed.push_back({x});
  // The explicit reference return type matters: with a plain deduced return the lambda would copy
  // the key vector on every call. desc holds one flag for each key column, here a single ascending
  // one.
  stable_sort_by_keys(std::span(keyed), [](const auto& k) -> const auto& { return k; }, desc);
  std::string out;
  for (const auto& k : keyed) out += message_json(k[0]) + " ";
  EXPECT_EQ(out, R"({} [1] "text" true 1 2.5 {"__type__":"__NaN__"} null )");
  EXPECT_EQ(order_values(J(kNaN), J(kNaN)), Ordering::Equal);
  EXPECT_EQ(order_values(J(kNaN), J("1e300")), Ordering::Greater);
  EXPECT_EQ(order_values(J("[1]"), J("[1,0]")), Ordering::Less);
  EXPECT_EQ(order_values(J(kDateA), J("{\"x\":1}")), Ordering::Equal);
  EXPECT_EQ(order_values(J(kDateB), J(kDateA)), Ordering::Greater);
}

// Plain maps are Equal to every date under order_values while dates order
// among themselves: a sort must still give one consistent, stable answer.
TEST(OrderValues, SortOfMixedMapsIsConsistent) {
  // Because kDateA is below kDateB while both tie with {"p":1}, ties are not transitive, and a
  // plain comparison sort could give results that depend on input order. The numbers add a similar
  // trap: 9007199254740993 has no exact double and rounds to 9007199254740992.0, yet it differs
  // from 9007199254740992 as an integer.
  std::vector<JsonValue> pool = {J(kDateB), J("{\"p\":1}"), J(kDateA), J("{\"p\":2}"), J(kDateTime),
                                 J("9007199254740993"), J("9007199254740992.0"), J("9007199254740992")};
  // The fixed seed repeats the same series of shuffles on each run with a given standard library,
  // so a failing round can be reproduced.
  std::mt19937 rng(7);
  std::string first;
  for (int round = 0; round < 20; ++round) {
    std::shuffle(pool.begin(), pool.end(), rng);
    std::vector<std::vector<JsonValue>> keyed;
    for (auto& x : pool) keyed.push_back({x});
    std::vector<bool> desc = {false};
    stable_sort_by_keys(std::span(keyed), [](const auto& k) -> const auto& { return k; },
                        desc);
    for (std::size_t i = 1; i < keyed.size(); ++i) {
      // Only neighbours are checked, and ties are allowed: no element may sort below the one just
      // before it.
      EXPECT_NE(sort_order(keyed[i][0], keyed[i - 1][0]), Ordering::Less);
    }
    // Dates come out in sort-key order, before the plain maps.
    EXPECT_EQ(message_json(keyed[0][0]), message_json(J(kDateA)));
    EXPECT_EQ(message_json(keyed[1][0]), message_json(J(kDateB)));
  }
}

// The prefix separates the families: N for whole numbers, F for other numbers, J for JSON text.
// Without it the string "1" could clash with the number 1. Negative zero joins zero under N0, and
// map keys are sorted, so the order in which a map was written does not split a group.
TEST(GroupKeys, JsonKeys) {
  struct Row { const char* v; const char* key; };
  const Row rows[] = {
      {"1", "N1"},          {"1.0", "N1"},       {"-0.0", "N0"},   {"0", "N0"},
      {"-3", "N-3"},        {"2.5", "F2.5"},     {"1e-7", "F0.0000001"},
      {"\"1\"", "J\"1\""},  {"null", "Jnull"},   {"true", "Jtrue"},
      {"[1]", "J[1]"},      {"[1.0]", "J[1.0]"}, {"{\"b\":1,\"a\":2}", "J{\"a\":2,\"b\":1}"},
  };
  for (const auto& r : rows) EXPECT_EQ(json_key(J(r.v)), r.key) << r.v;
  // 1e300 is a whole number but far beyond the 64-bit integers, so it gets the F form with all its
  // decimal digits, a 1 followed by 300 zeros.
  EXPECT_EQ(json_key(J("1e300")), "F1" + std::string(300, '0'));
  EXPECT_NE(json_key(J("[1]")), json_key(J("[1.0]")));
}

// An unbound value has a key of its own, "@_", so it does not group with a bound null, "Jnull".
// Nodes and relationships with the same id stay apart through the letters n and e.
TEST(GroupKeys, ValueKeys) {
  EXPECT_EQ(value_key(std::optional<Value>()), "@_");
  EXPECT_EQ(value_key(std::optional<Value>(Value(JsonValue()))), "Jnull");
  EXPECT_EQ(value_key(std::optional<Value>(Value::node(3))), "@n3");
  EXPECT_EQ(value_key(std::optional<Value>(Value::edge(3))), "@e3");
  EXPECT_EQ(value_key(std::optional<Value>(Value::edge_list({3, 7}))), "@el_3_7");
  // Entities key by identity in every form; an empty relationship list is the empty list.
  EXPECT_EQ(value_key(std::optional<Value>(Value::edge_list({}))), "J[]");
  EXPECT_EQ(value_key(std::optional<Value>(Value(J("[]")))), "J[]");
  // A node in its JSON form must give the same key as Value::node(3); otherwise one node could end
  // up in two groups depending on how it was carried.
  EXPECT_EQ(value_key(std::optional<Value>(Value(J(R"({"__type__":"__Node__","id":3,"properties":{}})")))),
            "@n3");
  EXPECT_EQ(value_key(std::optional<Value>(
                Value(J(R"([{"__type__":"__Edge__","id":3},{"__type__":"__Edge__","id":7}])")))),
            "@el_3_7");
  // A list that mixes relationships and nodes is no relationship list, so the whole list falls
  // back to its JSON text.
  EXPECT_EQ(value_key(std::optional<Value>(
                Value(J(R"([{"__type__":"__Edge__","id":3},{"__type__":"__Node__","id":7}])")))),
            R"(J[{"__type__":"__Edge__","id":3},{"__type__":"__Node__","id":7}])");
}

// The id must be an unsigned integer: 7.0 and -1 are turned down even under a node tag, and a path
// tag is turned down even with a valid id.
TEST(EntityRef, RecognisesOnlyUnsignedIds) {
  EXPECT_TRUE(entity_ref(J(R"({"__type__":"__Node__","id":7})")));
  EXPECT_FALSE(entity_ref(J(R"({"__type__":"__Node__","id":7.0})")));
  EXPECT_FALSE(entity_ref(J(R"({"__type__":"__Node__","id":-1})")));
  EXPECT_FALSE(entity_ref(J(R"({"__type__":"__Path__","id":7})")));
  auto e = entity_ref(J(R"({"__type__":"__Edge__","id":9})"));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->is_node);
  EXPECT_EQ(e->id, 9u);
}

TEST(Rows, LookupRules) {
  auto schema = std::make_shared<RowSchema>();
  schema->add_variable("a");
  schema->add_variable("b");
  // Adding a name twice returns its existing slot, here 0, so slot numbers already handed out stay
  // valid.
  EXPECT_EQ(schema->add_variable("a"), 0u);
  Row row(schema);
  EXPECT_EQ(row.get("a"), nullptr);  // Unbound slot reads as not bound
  row.set("a", Value(J("1")));
  row.set("x", Value(J("2")));
  row.set("x", Value(J("3")));
  // The second set of "x" replaces the first entry instead of adding another.
  EXPECT_EQ(row.extra().size(), 1u);
  EXPECT_EQ(row.get("x")->json(), J("3"));
  row.set("a", Value(J("4")));
  EXPECT_EQ(row.extra().size(), 1u);  // schema names never become extra entries
  // A copied row has its own values but shares the schema object, so a change to the copy must not
  // show in the source row.
  Row copy = row;
  copy.set("a", Value(J("5")));
  EXPECT_EQ(row.get("a")->json(), J("4"));
  EXPECT_EQ(copy.schema(), row.schema());
  Bindings b = row.to_bindings();
  // The bindings hold "a" from its slot and "x" from the extras. "b" has a slot but was never set,
  // so it is left out.
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(b.at("x").json(), J("3"));
}

// Writing by slot index must be visible to a lookup by name. A slot that exists in the schema but
// was never filled gives the same error as a name the schema does not know.
TEST(Rows, UnboundSlotFailsLikeUnknownName) {
  auto schema = std::make_shared<RowSchema>();
  schema->add_variable("n");
  Row row(schema);
  row.set_slot(0, Value(J("1")));
  MemoryGraph g;
  Params p;
  auto r = eval_in_row(g, row, var("n"), p);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, J("1"));
  auto r2 = eval_in_row(g, Row(schema), var("n"), p);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "unbound variable: n");
}

TEST(Values, NumbersAndCharacters) {
  // Non-negative integers are stored as unsigned even when they come from a signed source; only
  // negative ones are signed.
  EXPECT_EQ(JsonValue::from_i64(5).number_kind(), JsonValue::NumberKind::Unsigned);
  EXPECT_EQ(JsonValue::from_i64(-5).number_kind(), JsonValue::NumberKind::Signed);
  // The accented letter takes two bytes in UTF-8, so the text has four bytes but three characters,
  // and its first two characters turn back into three bytes.
  std::u32string chars = chars_of("h\xC3\xA9y");
  EXPECT_EQ(chars.size(), 3u);
  EXPECT_EQ(text_from_chars(chars.substr(0, 2)).size(), 3u);
  EXPECT_EQ(char_count("h\xC3\xA9y"), 3u);
}

}  // namespace
}  // namespace kavrodb::eval::testing
