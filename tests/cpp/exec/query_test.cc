// Whole read queries through the row pipeline over a small graph:
//   Ann(0) -KNOWS-> Bob(1) -KNOWS-> Cid(2) -KNOWS-> Ann(0), Ann -LIKES-> R2(3).
#include "exec_fixture.h"
#include "../param_text.h"

namespace kavrodb::exec::testing {
namespace {

// Runs whole query texts over one small graph and compares the rendered rows with literal expected
// ones. The fixture writes the graph before each test. The value-parameterised cases share that
// graph and one test body, while paths, parameters and errors have tests of their own that call
// rows or run directly. Rows are compared as ordered lists, so even a query without ORDER BY pins
// the order in which its rows come out.
class QueryTest : public ExecFixture {
 protected:
  void SetUp() override {
    ExecFixture::SetUp();
    // The order of creation is part of the expectations: unordered scans are expected as Ann, Bob,
    // Cid, R2.
    ann = node({"Person"}, R"({"name":"Ann","age":30})");
    bob = node({"Person"}, R"({"name":"Bob","age":25})");
    cid = node({"Person", "Admin"}, R"({"name":"Cid","age":35})");
    // The only node without an age, so it supplies the null in the filter and sort cases. It has
    // no outgoing relationship either, so it is absent from counts grouped by start node.
    r2 = node({"Robot"}, R"({"name":"R2"})");
    ab = edge(ann, bob, "KNOWS", R"({"since":2001})");
    bc = edge(bob, cid, "KNOWS", R"({"since":2002})");
    ca = edge(cid, ann, "KNOWS", R"({"since":2003})");
    // The fourth relationship created, which is why a case below expects it rendered as [3]. It
    // also gives Ann two outgoing relationships where Bob and Cid have one.
    ar = edge(ann, r2, "LIKES");
  }
  std::uint64_t ann = 0, bob = 0, cid = 0, r2 = 0, ab = 0, bc = 0, ca = 0, ar = 0;
};

// One string per expected row, columns joined by a bar. Text values keep their JSON quotes, so the
// string "10" and the number 10 stay distinct. An empty list means the query succeeds with no
// rows.
struct Case {
  const char* text;
  Rows expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it the parameter would be printed as raw bytes, including a pointer value that can
// differ between runs.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.text); }

class QueryCases : public QueryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(QueryCases, ReturnsExpectedRows) {
  EXPECT_EQ(rows(GetParam().text), GetParam().expected) << GetParam().text;
}

// Two filters traced: age > 28 keeps 30 and 35 but not 25, and since >= 2002 keeps the
// relationships of 2002 and 2003, hence Bob to Cid and Cid to Ann.
INSTANTIATE_TEST_SUITE_P(
    Match, QueryCases,
    ::testing::Values(
        Case{"MATCH (n:Person) RETURN n.name", {"\"Ann\"", "\"Bob\"", "\"Cid\""}},
        Case{"MATCH (n) RETURN n.name", {"\"Ann\"", "\"Bob\"", "\"Cid\"", "\"R2\""}},
        Case{"MATCH (n:Person:Admin) RETURN n.name", {"\"Cid\""}},
        Case{"MATCH (n:Person {name: 'Bob'}) RETURN n.age", {"25"}},
        Case{"MATCH (n:Person) WHERE n.age > 28 RETURN n.name", {"\"Ann\"", "\"Cid\""}},
        Case{"MATCH (n:Person) WHERE n.age <> 30 RETURN n.name", {"\"Bob\"", "\"Cid\""}},
        // A missing property is null: neither > nor <> lets the row pass.
        Case{"MATCH (n) WHERE n.age > 0 OR n.age <> 1 RETURN n.name", {"\"Ann\"", "\"Bob\"", "\"Cid\""}},
        Case{"MATCH (n:Nobody) RETURN n", {}},
        Case{"MATCH (a:Person)-[r:KNOWS]->(b) WHERE r.since >= 2002 RETURN a.name, b.name",
             {"\"Bob\"|\"Cid\"", "\"Cid\"|\"Ann\""}}));

INSTANTIATE_TEST_SUITE_P(
    Expansion, QueryCases,
    ::testing::Values(
        Case{"MATCH (a {name: 'Ann'})-[r]->(b) RETURN b.name", {"\"Bob\"", "\"R2\""}},
        Case{"MATCH (a {name: 'Ann'})<-[r]-(b) RETURN b.name", {"\"Cid\""}},
        // Undirected: the outgoing relationships first, then the incoming.
        Case{"MATCH (a {name: 'Ann'})-[r]-(b) RETURN b.name", {"\"Bob\"", "\"R2\"", "\"Cid\""}},
        Case{"MATCH (a {name: 'Ann'})-[r:LIKES|KNOWS]->(b) RETURN b.name", {"\"R2\"", "\"Bob\""}},
        Case{"MATCH (a {name: 'Ann'})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN c.name", {"\"Cid\""}},
        // Variable length on the three-cycle: every relationship at most once.
        Case{"MATCH (a {name: 'Ann'})-[r:KNOWS*]->(b) RETURN b.name, size(r)",
             {"\"Bob\"|1", "\"Cid\"|2", "\"Ann\"|3"}},
        Case{"MATCH (a {name: 'Ann'})-[r:KNOWS*0..1]->(b) RETURN b.name, size(r)",
             {"\"Ann\"|0", "\"Bob\"|1"}},
        Case{"MATCH (a {name: 'Ann'})-[:KNOWS*2..1]->(b) RETURN b.name", {}},
        Case{"MATCH (a {name: 'Ann'})<-[:KNOWS*2]-(b) RETURN b.name", {"\"Bob\""}},
        Case{"MATCH (a {name: 'Ann'})-[:KNOWS*1..2]-(b) RETURN b.name",
             {"\"Bob\"", "\"Cid\"", "\"Cid\"", "\"Bob\""}},
        // The closing relationship of a cycle pattern.
        Case{"MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN a.name, b.name, c.name",
             {"\"Ann\"|\"Bob\"|\"Cid\"", "\"Bob\"|\"Cid\"|\"Ann\"", "\"Cid\"|\"Ann\"|\"Bob\""}}));

// Null sorts as the largest value: last ascending, first descending. DISTINCT treats 1 and 1.0 as
// equal and keeps the first seen, and x % 3 over 1, 2, 3 yields 1, 2, 0 in that order of
// appearance. UNWIND of a plain value gives one row, of an empty list none.
INSTANTIATE_TEST_SUITE_P(
    Projection, QueryCases,
    ::testing::Values(
        Case{"MATCH (n:Person) RETURN n.name ORDER BY n.age DESC", {"\"Cid\"", "\"Ann\"", "\"Bob\""}},
        Case{"MATCH (n:Person) RETURN n.name AS name ORDER BY name SKIP 1 LIMIT 1", {"\"Bob\""}},
        Case{"MATCH (n) RETURN n.age ORDER BY n.age", {"25", "30", "35", "null"}},
        Case{"MATCH (n) RETURN n.age ORDER BY n.age DESC LIMIT 2", {"null", "35"}},
        Case{"MATCH (n) RETURN DISTINCT labels(n)[0] AS l", {"\"Person\"", "\"Robot\""}},
        Case{"UNWIND [1, [2, 3], null, 1.0] AS x RETURN DISTINCT x", {"1", "[2,3]", "null"}},
        Case{"UNWIND [] AS x RETURN x", {}}, Case{"UNWIND 5 AS x RETURN x", {"5"}},
        Case{"MATCH (n:Person) WITH n.age + 1 AS next WHERE next > 30 RETURN next ORDER BY next",
             {"31", "36"}},
        Case{"MATCH (n:Person) WITH n ORDER BY n.name DESC LIMIT 2 RETURN n.name", {"\"Cid\"", "\"Bob\""}},
        Case{"RETURN 1 AS one, 'x' AS s", {"1|\"x\""}},
        Case{"UNWIND range(1, 10) AS x RETURN x SKIP 3 LIMIT 2", {"4", "5"}},
        Case{"UNWIND range(1, 3) AS x RETURN x SKIP 5", {}},
        // LIMIT 0 never pulls its input, so the failing division never runs.
        Case{"UNWIND [1, 0] AS x RETURN 1 / x AS y LIMIT 0", {}},
        // DISTINCT remembers keys across batches.
        Case{"UNWIND range(1, 600) AS x RETURN DISTINCT x % 3 AS m", {"1", "2", "0"}},
        Case{"UNWIND range(1, 600) AS x WITH x ORDER BY x DESC LIMIT 3 RETURN x", {"600", "599", "598"}}));

// With no input rows, an aggregate without grouping columns still gives one row (count 0, sum 0,
// avg null, empty list), but with a grouping column it gives none. Byte order puts 10 between 1
// and 2, and the quoted "10" before both numbers because a quote sorts below the digits. DISTINCT
// over 1, 1.0, 2 counts 2 values with sum 3.
INSTANTIATE_TEST_SUITE_P(
    Aggregation, QueryCases,
    ::testing::Values(
        Case{"MATCH (n) RETURN count(*) AS c", {"4"}},
        // Unaliased items are read back under their default column names.
        Case{"MATCH (n) RETURN count(*)", {"4"}},
        Case{"MATCH (n:Person) RETURN n.name, count(n), sum(n.age) + 1 ORDER BY n.name",
             {"\"Ann\"|1|31", "\"Bob\"|1|26", "\"Cid\"|1|36"}},
        Case{"MATCH (n:Person) RETURN n.age * 2, toUpper(n.name) ORDER BY n.age * 2",
             {"50|\"BOB\"", "60|\"ANN\"", "70|\"CID\""}},
        Case{"MATCH (n:Nobody) RETURN count(*) AS c, sum(n.age) AS s, avg(n.age) AS a, collect(n) AS l",
             {"0|0|null|[]"}},
        Case{"MATCH (n:Nobody) RETURN n.name, count(*) AS c", {}},
        // Groups come out in the byte order of their key texts.
        Case{"UNWIND [2, 10, 1, 10] AS x RETURN x, count(*) AS c", {"1|1", "10|2", "2|1"}},
        Case{"UNWIND ['10', 9, 10] AS x RETURN x, count(*) AS c", {"\"10\"|1", "10|1", "9|1"}},
        Case{"UNWIND [1, 1.0, 2] AS x RETURN count(DISTINCT x) AS c, sum(DISTINCT x) AS s", {"2|3"}},
        // 1.0 and 1 form one group; the first row seen is its representative.
        Case{"UNWIND [1.0, 2, 1] AS x RETURN x, count(*) AS c", {"1.0|2", "2|1"}},
        // A node grouping column still holds the node, so matching goes on from it.
        Case{"MATCH (a)-[r]->(b) WITH a, count(r) AS deg MATCH (a)-[:LIKES]->(t) RETURN t.name, deg",
             {"\"R2\"|2"}},
        Case{"MATCH (a:Person)-[:KNOWS]->(b) RETURN a.name, count(b) AS c ORDER BY a.name",
             {"\"Ann\"|1", "\"Bob\"|1", "\"Cid\"|1"}},
        Case{"MATCH (a)-[r]->(b) WITH a, count(r) AS deg RETURN a.name, deg ORDER BY deg DESC, a.name",
             {"\"Ann\"|2", "\"Bob\"|1", "\"Cid\"|1"}},
        Case{"MATCH (n:Person) RETURN min(n.age) AS lo, max(n.age) AS hi, collect(n.name) AS names",
             {"25|35|[\"Ann\",\"Bob\",\"Cid\"]"}}));

// An optional match that finds nothing keeps the incoming row and fills its new variables with
// null. As the first clause it still yields one row.
INSTANTIATE_TEST_SUITE_P(
    Optional, QueryCases,
    ::testing::Values(
        Case{"OPTIONAL MATCH (n:Nobody) RETURN n", {"null"}},
        Case{"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIKES]->(t) RETURN a.name, t.name ORDER BY a.name",
             {"\"Ann\"|\"R2\"", "\"Bob\"|null", "\"Cid\"|null"}},
        Case{"MATCH (a:Person) OPTIONAL MATCH (a)-[r:LIKES]->(t) RETURN a.name, r ORDER BY a.name",
             {"\"Ann\"|[3]", "\"Bob\"|null", "\"Cid\"|null"}}));

// One fixed hop plus one or two variable hops gives lengths 2 and 3. The longer path ends at Ann
// again: a node may recur in a path, only a relationship may not. Bob, where the two parts meet,
// is listed once.
TEST_F(QueryTest, PathValuesRunFromTheFirstNodeOfThePattern) {
  Rows got = rows("MATCH p = (a {name: 'Ann'})-[:KNOWS]->(b)-[:KNOWS*1..2]->(c) RETURN length(p) AS len, "
                  "[n IN nodes(p) | n.name] AS names");
  EXPECT_EQ(got, (Rows{"2|[\"Ann\",\"Bob\",\"Cid\"]", "3|[\"Ann\",\"Bob\",\"Cid\",\"Ann\"]"}));
}

TEST_F(QueryTest, SingleHopPathHoldsBothNodesAndTheRelationship) {
  Rows got = rows("MATCH p = (a {name: 'Bob'})-[:KNOWS]->(b) RETURN [r IN relationships(p) | r.since] AS s, "
                  "size(nodes(p)) AS n");
  EXPECT_EQ(got, (Rows{"[2002]|2"}));
}

// Both queries get the same map, so each also carries a parameter it does not mention. With min =
// 26, Bob at 25 drops out.
TEST_F(QueryTest, ParametersReachFiltersAndLeaves) {
  eval::Params params;
  params.emplace("name", JsonValue::string("Cid"));
  params.emplace("min", JsonValue::from_i64(26));
  EXPECT_EQ(rows("MATCH (n:Person) WHERE n.name = $name RETURN n.age", params), (Rows{"35"}));
  EXPECT_EQ(rows("MATCH (n:Person) WHERE n.age >= $min RETURN n.name ORDER BY n.name", params),
            (Rows{"\"Ann\"", "\"Cid\""}));
}

TEST_F(QueryTest, ErrorsEndTheRunWithoutRows) {
  QueryRun r = run("MATCH (n:Person) RETURN n.name SKIP 1000000001");
  // ASSERT rather than EXPECT, because the next check dereferences the optional.
  ASSERT_TRUE(r.error.has_value()) << (r.rows.empty() ? "" : r.rows[0]) << r.rows.size();
  EXPECT_EQ(*r.error, "SKIP value too large: 1000000001");
  EXPECT_TRUE(r.rows.empty());

  // Division by zero is an error, not null. Only its presence is checked, not its wording.
  QueryRun bad = run("MATCH (n:Person) RETURN n.age / 0 AS x");
  EXPECT_TRUE(bad.error.has_value()) << bad.rows.size() << " " << (bad.rows.empty() ? "" : bad.rows[0]);
  EXPECT_TRUE(bad.rows.empty());
}

}  // namespace
}  // namespace kavrodb::exec::testing
