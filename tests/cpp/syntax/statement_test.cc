// Statement grammar: every statement kind and clause, the order of the
// alternatives and the UNION chain, as printed trees.
#include "test_util.h"
#include "../param_text.h"

namespace kavrodb::syntax::testing {
namespace {

// tree is the exact output of parse_text, spacing included, so a change to the printer's format
// breaks these cases as much as a change to the grammar.
struct Case {
  const char* query;
  const char* tree;
};

// Only the query is shown for a case; the expected tree appears in the failure message of
// EXPECT_EQ anyway.
void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.query); }

// The table cases run under prefixed names such as Kinds/StatementTree, so the filter
// StatementTree.* selects only the plain tests further down.
class StatementTree : public ::testing::TestWithParam<Case> {};

TEST_P(StatementTree, ParsesTo) {
  EXPECT_EQ(parse_text(GetParam().query), GetParam().tree) << GetParam().query;
}

// A returned item without an alias prints its source text in quotes after the tree. REMOVE n:A:B
// becomes one item per label, while SET b:L:M stays a single item. Index forms do not compare
// variable names, so (n:L) with m.p is accepted. UNION nests to the right, and ALL belongs to the
// node whose keyword carried it. Empty statements between semicolons vanish, a single statement
// gets no Pipeline around it, and empty text is a Pipeline with no members.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatementTree,
    ::testing::Values(
        Case{"MATCH (n:Person) WHERE n.age > 30 RETURN n.name ORDER BY n.name LIMIT 10",
             "(Query {MATCH [(n:Person)] where=(Gt n.age 30)} RETURN [n.name 'n.name'] order=[n.name] "
             "limit=10)"},
        Case{"CREATE (a)", "(CreatePattern [(a)])"},
        Case{"CREATE (a:Person {name: 'x'}) RETURN a",
             "(CreatePatternReturn [(a:Person {name: 'x'})] RETURN [a 'a'])"},
        Case{
            "create (a), (b) return distinct a, b order by a.x desc skip 1 limit 2",
            "(CreatePatternReturn [(a) (b)] RETURN DISTINCT [a 'a', b 'b'] order=[a.x DESC] skip=1 limit=2)"},
        Case{"MATCH (n) SET n.x = 1", "(MatchThenSet [(n)] [n.x=1])"},
        Case{"MATCH (a) MATCH (b) SET a.x = b.x, b:L:M", "(MatchThenSet [(a) (b)] [a.x=b.x b:L:M])"},
        Case{"MATCH (n) WHERE n.age > 30 SET n.flag = true RETURN n",
             "(MatchThenSetReturn [(n)] where=(Gt n.age 30) [n.flag=true] RETURN [n 'n'])"},
        Case{"match (n) detach delete n", "(MatchThenDelete [(n)] DETACH [n])"},
        Case{"MATCH (a), (b) WHERE a.id = b.id DELETE a, b",
             "(MatchThenDelete [(a) (b)] where=(Eq a.id b.id) [a b])"},
        Case{"MATCH (n) DETACH DELETE n RETURN count(*)",
             "(MatchThenDeleteReturn [(n)] DETACH [n] RETURN [count(*) 'count(*)'])"},
        Case{"MATCH (n) WHERE n.age > 30 REMOVE n:Person, n.age",
             "(Remove [(n)] where=(Gt n.age 30) [n:Person n.age])"},
        Case{"MATCH (n) REMOVE n:A:B, n.p RETURN n", "(RemoveReturn [(n)] [n:A n:B n.p] RETURN [n 'n'])"},
        Case{"MERGE (a:L {k: 1}) ON CREATE SET a.c = 1", "(Merge (merge (a:L {k: 1}) create=[a.c=1]))"},
        Case{"MERGE (a:L {k: 1}) ON CREATE SET a.c = 1 ON MATCH SET a.m = 1 RETURN a",
             "(MergeReturn (merge (a:L {k: 1}) create=[a.c=1] match=[a.m=1]) RETURN [a 'a'])"},
        Case{"create index for (n:L) on (n.p)", "(CreateIndex L p)"},
        Case{"CREATE INDEX FOR ()-[r:T]-() ON (r.w)", "(CreateIndex T w rel)"},
        Case{"DROP INDEX FOR (n:L) ON (m.p)", "(DropIndex L p)"},
        Case{"CREATE CONSTRAINT ON (n:L) ASSERT n.p IS UNIQUE", "(CreateConstraint L p unique)"},
        Case{"CREATE CONSTRAINT ON ()-[r:T]-() ASSERT EXISTS(r.p)", "(CreateConstraint T p exists rel)"},
        Case{"CREATE CONSTRAINT ON (n:L) ASSERT exists.p IS UNIQUE", "(CreateConstraint L p unique)"},
        Case{"DROP CONSTRAINT ON (n:L) ASSERT EXISTS(n.p)", "(DropConstraint L p exists)"},
        Case{"FOREACH (x IN [1, 2, 3] | CREATE (:N {v: x}))",
             "(Foreach x (call __list__ 1 2 3) (Query {CREATE [(:N {v: x})]}))"},
        Case{"foreach (set in range(1, 3) | merge (n {v: set}) set n.seen = true)",
             "(Foreach set (call range 1 3) (Query {MERGE (merge (n {v: set}))} {SET [n.seen=true]}))"},
        Case{"COPY nodes FROM 'nodes.jsonl' WITH {format: 'jsonl'}",
             "(Copy nodes 'nodes.jsonl' {format: 'jsonl'})"},
        Case{"COPY edges FROM 'e.csv'", "(Copy edges 'e.csv')"},
        Case{"EXPORT DATABASE 'backup' WITH {format: 'parquet'}",
             "(ExportDatabase 'backup' {format: 'parquet'})"},
        Case{"IMPORT DATABASE ''", "(ImportDatabase '')"},
        Case{"MATCH (n) RETURN n UNION MATCH (m) RETURN m UNION ALL MATCH (k) RETURN k",
             "(Union (Query {MATCH [(n)]} RETURN [n 'n']) (Union ALL (Query {MATCH [(m)]} RETURN [m 'm']) "
             "(Query {MATCH [(k)]} RETURN [k 'k'])))"},
        Case{"CREATE (a) RETURN a UNION MATCH (b) RETURN b",
             "(Union (CreatePatternReturn [(a)] RETURN [a 'a']) (Query {MATCH [(b)]} RETURN [b 'b']))"},
        Case{"CREATE (a); CREATE (b)", "(Pipeline (CreatePattern [(a)]) (CreatePattern [(b)]))"},
        Case{"CREATE (a);;; CREATE (b);;", "(Pipeline (CreatePattern [(a)]) (CreatePattern [(b)]))"},
        Case{"RETURN 1;", "(Query RETURN [1 '1'])"}, Case{"", "(Pipeline)"},
        Case{"/* c */ RETURN 1", "(Query RETURN [1 '1'])"}));

// Which MATCH shape a write form takes differs by form. SET takes repeated MATCH clauses with one
// pattern each, so "MATCH (a), (b) SET" becomes a Query. Plain DELETE is the reverse: it takes the
// comma list, and two MATCH clauses become a Query. DELETE with RETURN does not take the comma
// list either. In MERGE, a comma gives one clause with two elements, while a repeated MERGE
// without it gives two clauses.
INSTANTIATE_TEST_SUITE_P(
    AlternativeOrder, StatementTree,
    ::testing::Values(
        // The write forms need the whole text; longer sequences become queries.
        Case{"CREATE (a) WITH a RETURN a", "(Query {CREATE [(a)]} {WITH [a]} RETURN [a 'a'])"},
        Case{"MATCH (n) SET n.x = 1 WITH n RETURN n",
             "(Query {MATCH [(n)]} {SET [n.x=1]} {WITH [n]} RETURN [n 'n'])"},
        Case{"MATCH (a), (b) SET a.x = 1 RETURN a", "(Query {MATCH [(a) (b)]} {SET [a.x=1]} RETURN [a 'a'])"},
        Case{"MATCH (a) MATCH (b) DELETE a", "(Query {MATCH [(a)]} {MATCH [(b)]} {DELETE [a]})"},
        Case{"MATCH (a), (b) DELETE a RETURN b", "(Query {MATCH [(a) (b)]} {DELETE [a]} RETURN [b 'b'])"},
        Case{"MERGE (a), MERGE (b)", "(Query {MERGE (merge (a)) (merge (b))})"},
        Case{"MERGE (a) MERGE (b)", "(Query {MERGE (merge (a))} {MERGE (merge (b))})"},
        Case{"MERGE (a) ON CREATE SET a.x = 1, MERGE (b)",
             "(Query {MERGE (merge (a) create=[a.x=1]) (merge (b))})"},
        Case{"MATCH (n) CREATE (m)", "(Query {MATCH [(n)]} {CREATE [(m)]})"}));

INSTANTIATE_TEST_SUITE_P(
    Clauses, StatementTree,
    ::testing::Values(
        Case{"OPTIONAL MATCH (n) RETURN n", "(Query {OPTIONAL MATCH [(n)]} RETURN [n 'n'])"},
        Case{"RETURN 1", "(Query RETURN [1 '1'])"}, Case{"MATCH (n) SKIP 2", "(Query {MATCH [(n)]} skip=2)"},
        Case{"MATCH (n) SET n.x = 1 WITH n SET n.y = 2",
             "(Query {MATCH [(n)]} {SET [n.x=1]} {WITH [n]} {SET [n.y=2]})"},
        Case{"CALL kavrodb.degree", "(Query {CALL kavrodb.degree})"},
        Case{"CALL kavrodb.pageRank()", "(Query {CALL kavrodb.pageRank[]})"},
        Case{"CALL kavrodb.pageRank() YIELD *", "(Query {CALL kavrodb.pageRank[] YIELD *})"},
        Case{"CALL kavrodb.pageRank() YIELD a, b AS c", "(Query {CALL kavrodb.pageRank[] YIELD a b>c})"},
        Case{"CALL p(1, 2) YIELD x RETURN x", "(Query {CALL p[1 2] YIELD x} RETURN [x 'x'])"},
        Case{"WITH * RETURN 1", "(Query {WITH [(call __star__)]} RETURN [1 '1'])"},
        Case{"WITH *, n.x AS y RETURN y", "(Query {WITH [(call __star__), n.x AS y]} RETURN [y 'y'])"},
        Case{"WITH DISTINCT n RETURN n", "(Query {WITH DISTINCT [n]} RETURN [n 'n'])"},
        Case{"WITH n WHERE n.a = 1 ORDER BY n.a LIMIT 1 WHERE n.b = 2 RETURN n",
             "(Query {WITH [n] where=(Eq n.a 1) order=[n.a] limit=1 after where=(Eq n.b 2)} RETURN [n 'n'])"},
        Case{"WITH n LIMIT 1 WHERE n.b = 2 RETURN n",
             "(Query {WITH [n] limit=1 after where=(Eq n.b 2)} RETURN [n 'n'])"},
        Case{"UNWIND [1, 2] AS x RETURN x", "(Query {UNWIND (call __list__ 1 2) AS x} RETURN [x 'x'])"},
        Case{"MATCH (n) DETACH DELETE n, m RETURN 1",
             "(MatchThenDeleteReturn [(n)] DETACH [n m] RETURN [1 '1'])"},
        Case{"MATCH (n) WITH n DETACH DELETE n, m", "(Query {MATCH [(n)]} {WITH [n]} {DETACH DELETE [n m]})"},
        Case{"MATCH (n) WITH n REMOVE n.x, n:A:B", "(Query {MATCH [(n)]} {WITH [n]} {REMOVE [n.x n:A n:B]})"},
        Case{"RETURN *", "(Query RETURN [(call __star__)])"},
        Case{"RETURN n.name AS name, count(*)", "(Query RETURN [n.name AS name, count(*) 'count(*)'])"},
        Case{"RETURN a  +  b, a /* why */ + b",
             "(Query RETURN [(Add a b) 'a  +  b', (Add a b) 'a /* why */ + b'])"},
        Case{"RETURN n.x, m", "(Query RETURN [n.x 'n.x', m 'm'])"},
        Case{"RETURN n AS match", "(Query RETURN [n AS match])"},
        Case{"MATCH p = (a:L)-[:T*2]->(b) RETURN p",
             "(Query {MATCH [p=(a:L)-[:T*2..2]->(b)]} RETURN [p 'p'])"}));

// Hop ranges are normalised but not checked for order: *1 becomes 1..1, *..3 becomes 1..3, a bare
// * becomes 1.. with no upper bound, and *5..2 stays as written. Arrows at both ends print as no
// direction. Repeated labels are kept, whereas a repeated property key keeps its last value, so
// {k: 1, k: 2} gives {k: 2}. An empty map is distinct from no map, and a trailing comma is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Patterns, StatementTree,
    ::testing::Values(
        Case{"MATCH (match:Return {a: 1})<-[]-(b) RETURN 1",
             "(Query {MATCH [(match:Return {a: 1})<-[]-(b)]} RETURN [1 '1'])"},
        Case{"MATCH (a)-[r:A|B*1]-(b)<-[:C|:D|E*..3]-(c)-->(d)<--(e)--(f)<-[*]->(g) RETURN 1",
             "(Query {MATCH [(a)-[r:A|B*1..1]-(b)<-[:C|D|E*1..3]-(c)-[]->(d)<-[]-(e)-[]-(f)-[*1..]-(g)]} "
             "RETURN [1 '1'])"},
        Case{"MATCH (a)-[*5..2]->(b), (c)-[*..]->(d), (e)-[*3..]->(f) RETURN 1",
             "(Query {MATCH [(a)-[*5..2]->(b) (c)-[*1..]->(d) (e)-[*3..]->(f)]} RETURN [1 '1'])"},
        Case{"MATCH (n:A:A {k: 1, k: 2}) RETURN 1", "(Query {MATCH [(n:A:A {k: 2})]} RETURN [1 '1'])"},
        Case{"MATCH (n {}) RETURN 1", "(Query {MATCH [(n {})]} RETURN [1 '1'])"},
        Case{"MATCH (n {a: 1,}) RETURN 1", "(Query {MATCH [(n {a: 1})]} RETURN [1 '1'])"}));

// Only the failure itself is checked here, not its message, so error wording can change freely.
// Several entries sit one step from an accepted form: {,} against the valid {a: 1,}, SKIP after
// LIMIT, and "<-(b)" against "<-[]-(b)". The hop count 4294967296 is 2^32, one above the largest
// unsigned 32-bit value, and must fail rather than wrap to 0.
TEST(StatementTree, RejectedForms) {
  for (const char* q :
       {"MATCH (n) RETURN n RETURN m", "FOREACH (x IN l | FOREACH (y IN x | CREATE (n)))",
        "FOREACH (x IN l CREATE (n))", "CREATE INDEX FOR (:L) ON (n.p)",
        "CREATE INDEX FOR ()-[r:T]->() ON (r.p)", "CREATE INDEX FOR (n:A:B) ON (n.p)",
        "CREATE CONSTRAINT ON (n:L) ASSERT n.p IS NOT NULL", "EXPORT 'backup'",
        "IMPORT DATABASE 'b' WITH {format: 'csv'}", "CREATE (a) RETURN a LIMIT 1 SKIP 2",
        "MATCH (n) RETURN n UNION", "MATCH (a)-[:R*4294967296]->(b) RETURN a", "MATCH (n {'a': 1}) RETURN n",
        "MATCH (n {,}) RETURN n", "COPY 'nodes' FROM 'x'", "COPY nodes FROM data", "SET n = {a: 1}",
        "MATCH (n) SET n += {a: 1}", "RETURN a IS 5", "RETURN a +",
        // A MERGE element list needs MERGE before every element.
        "MERGE (a), (b) RETURN a", "MATCH (match:Return {a: 1})<-(b) RETURN 1"})
    EXPECT_NE(error_of(q), "OK") << q;
}

TEST(StatementTree, StarAndKeywordsOfAnyCase) {
  // Only the keywords differ in case. The variables are spelled alike on both sides because item
  // text is copied from the source and would show any difference.
  EXPECT_EQ(parse_text("match (n) return n union all match (m) return m"),
            parse_text("MATCH (n) RETURN n UNION ALL MATCH (m) RETURN m"));
  // A keyword has to match a whole word: UNIONS must not be read as UNION followed by something
  // else.
  EXPECT_NE(error_of("MATCH (n) RETURN n UNIONS MATCH (m) RETURN m"), "OK");
}

// UNION operands and FOREACH bodies are whatever statement the grammar reads
// there; consumers must not assume a Query.
TEST(StatementTree, UnionOperandsNeedNotBeQueries) {
  EXPECT_EQ(
      parse_text("CREATE (a) RETURN a UNION ALL MERGE (b) RETURN b"),
      "(Union ALL (CreatePatternReturn [(a)] RETURN [a 'a']) (MergeReturn (merge (b)) RETURN [b 'b']))");
  // Both operands keep the short CreatePattern form, since one ends at UNION and the other at the
  // end of the text.
  EXPECT_EQ(parse_text("CREATE (a) UNION CREATE (b)"), "(Union (CreatePattern [(a)]) (CreatePattern [(b)]))");
  // The body takes in the whole UNION. Its left operand ends at UNION and stays a CreatePattern,
  // but the right one ends at ")", where the write form does not apply, so the same kind of text
  // becomes a Query with a CREATE clause.
  EXPECT_EQ(parse_text("FOREACH (x IN l | CREATE (a) UNION CREATE (b))"),
            "(Foreach x l (Union (CreatePattern [(a)]) (Query {CREATE [(b)]})))");
}

// patterns and where_clause repeat what the first MATCH holds, and the clause list still contains
// that MATCH. Code that walks both would therefore see the first MATCH twice.
TEST(StatementTree, QueryCopiesFirstMatch) {
  auto r = parser::parse("MATCH (a) WHERE a.x = 1 MATCH (b) RETURN a");
  ASSERT_TRUE(r);
  const auto& q = r->statement.as<Query>();
  ASSERT_EQ(q.patterns.size(), 1u);
  EXPECT_EQ(print(q.patterns[0]), "(a)");
  ASSERT_TRUE(q.where_clause);
  EXPECT_EQ(q.where_clause->kind, WhereClause::Kind::Eq);
  // The two are the MATCH clauses; RETURN is not counted among them.
  EXPECT_EQ(q.clauses.size(), 2u);

  auto w = parser::parse("WITH 1 AS x MATCH (n) RETURN n");
  ASSERT_TRUE(w);
  // The copy is made only when the query starts with MATCH. Here WITH comes first, so patterns
  // stays empty although a MATCH follows.
  EXPECT_TRUE(w->statement.as<Query>().patterns.empty());
}

// A predicate that is one comparison gets that comparison's own kind, with its two sides as
// operands; anything else is wrapped whole as Expr. The expected strings start with a space
// because print_where returns text meant to follow other output.
TEST(StatementTree, WhereRule) {
  auto where_of = [](const char* pred) {
    auto r = parser::parse(std::string("MATCH (n) WHERE ") + pred + " RETURN n");
    return print_where(r->statement.as<Query>().where_clause);
  };
  EXPECT_EQ(where_of("n.a = 1 AND n.b = 2"), " where=(Expr (And (Eq n.a 1) (Eq n.b 2)))");
  // The sides keep their written order: the constant stays on the left and is not swapped over to
  // the property.
  EXPECT_EQ(where_of("1 = n.a"), " where=(Eq 1 n.a)");
  // The parentheses make the inner comparison a single operand, marked by __grouped__, so the
  // outer one still counts as a lone comparison.
  EXPECT_EQ(where_of("n.a = (n.b = 1)"), " where=(Eq n.a (call __grouped__ (Eq n.b 1)))");
  // Without parentheses the chain groups to the left, as (n.a = 1) = true, and is no longer a
  // single comparison, so it falls back to Expr.
  EXPECT_EQ(where_of("n.a = 1 = true"), " where=(Expr (Eq (Eq n.a 1) true))");
  EXPECT_EQ(where_of("n.flag"), " where=(Expr n.flag)");
  // Addition binds tighter than the comparison, so the sum becomes the left operand and the kind
  // is still Gt.
  EXPECT_EQ(where_of("n.age + 1 > 30"), " where=(Gt (Add n.age 1) 30)");
}

TEST(StatementTree, PropertyMapsKeepInsertionOrder) {
  auto r = parser::parse("CREATE (n {z: 1, a: 2, m: 3, a: 4})");
  ASSERT_TRUE(r);
  // This reference points into the statement owned by r, so r has to outlive every use of props.
  const auto& props = *r->statement.as<Statement::CreatePattern>().patterns[0].node.properties;
  std::vector<std::string> keys;
  for (const auto& [k, v] : props) keys.push_back(k);
  // The second a overwrites the value in place: the key keeps its position between z and m, and
  // find returns 4 rather than 2. A sorted map would give a, m, z instead.
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(print(*props.find("a")), "4");
}

}  // namespace
}  // namespace kavrodb::syntax::testing
