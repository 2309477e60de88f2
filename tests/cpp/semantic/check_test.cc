// The semantic checks over parsed statements: one row per rule with its exact
// message ("" = the statement passes).
#include <gtest/gtest.h>

#include "cypher/semantic/check.h"
#include "cypher/syntax/parser.h"

namespace kavrodb::semantic {
namespace {

// Both fields point at string literals, which live as long as the program, so a row owns nothing
// and can be copied freely. A message built at run time would have to outlive the table that holds
// it.
struct Row {
  const char* text;
  const char* message;
};

// Reduces parsing and checking to one string that a table can compare. A statement the parser
// rejects comes back with the prefix "PARSE FAILED: ", which no row expects, so a typo in a test
// statement fails its row and cannot pass for a semantic error or for success.
std::string check_text(std::string_view text) {
  auto parsed = syntax::parser::parse(text);
  // Must return before the check: parsed->statement exists only when parsing succeeded.
  if (!parsed) return "PARSE FAILED: " + parsed.error().to_string();
  auto checked = check_statement(parsed->statement);
  return checked ? "" : checked.error();
}

// EXPECT_EQ lets the remaining rows run after a mismatch. All rows fail at the same source line,
// so the statement text is added to the failure to tell them apart. The left side is a
// std::string, so the comparison is by content and a row has to spell out the whole message, error
// class included.
void run_table(const std::vector<Row>& rows) {
  for (const auto& row : rows) EXPECT_EQ(check_text(row.text), row.message) << row.text;
}

// Fits only rows whose unbound name is m. It can't serve for MERGE ... ON MATCH SET m.x, where the
// expected wording is "variable 'm' not defined".
const char* kNotInScope_m = "SyntaxError(UndefinedVariable): variable 'm' is not in scope";

// Scope grows from left to right and is cut at a projection. A property map may read b only if b's
// pattern part came earlier, so (b), (a {x: b.y}) passes and the reverse order fails. WITH a AS x
// drops a, while WITH * keeps it. The WHERE attached to a WITH still sees the old names: a.y > 1
// passes after WITH a.x AS k, yet a following RETURN a fails. Each UNION branch starts with its
// own scope.
TEST(SemanticCheck, ScopeRules) {
  // The unbound m stands in turn as a REMOVE target, a SET target, a SET value, a label target and
  // a SKIP count, because each position has to be looked up. In FOREACH the list is resolved
  // before the loop variable exists, so x IN [x] fails although the body may use x.
  run_table({
      {"MATCH (n) RETURN m", kNotInScope_m},
      {"MATCH (a {x: b.y}), (b) RETURN a", "SyntaxError(UndefinedVariable): variable 'b' is not in scope"},
      {"MATCH (b), (a {x: b.y}) RETURN a", ""},
      {"MATCH (a) WITH a AS x RETURN a", "SyntaxError(UndefinedVariable): variable 'a' is not in scope"},
      {"MATCH (a) WITH * RETURN a", ""},
      {"MATCH (a) WITH a.x AS k WHERE a.y > 1 RETURN k", ""},
      {"MATCH (a) WITH a.x AS k WHERE a.y > 1 RETURN a",
       "SyntaxError(UndefinedVariable): variable 'a' is not in scope"},
      {"MATCH (n) RETURN n.x AS k ORDER BY k, n.y", ""},
      {"UNWIND [1, 2] AS x RETURN x", ""},
      {"RETURN x", "SyntaxError(UndefinedVariable): variable 'x' is not in scope"},
      {"CALL p() YIELD a AS b RETURN b", ""},
      {"CALL p() YIELD a AS b RETURN a", "SyntaxError(UndefinedVariable): variable 'a' is not in scope"},
      {"FOREACH (x IN [1, 2] | CREATE (n {v: x}))", ""},
      {"FOREACH (x IN [x] | CREATE (n {v: x}))",
       "SyntaxError(UndefinedVariable): variable 'x' is not in scope"},
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN a",
       "SyntaxError(UndefinedVariable): variable 'a' is not in scope"},
      {"MATCH (n) REMOVE m:L", kNotInScope_m},
      {"MATCH (n) SET m.x = 1", kNotInScope_m},
      {"MATCH (n) SET n.x = m", kNotInScope_m},
      {"MATCH (n) SET m:L", kNotInScope_m},
      {"MATCH (n) SET n:L", ""},
      {"MATCH (n) DELETE m.x = 1", kNotInScope_m},  // scope runs before the DELETE rule
      {"MATCH (n) RETURN n SKIP m", kNotInScope_m},
      {"MATCH (n) RETURN n.x:Person",
       "SyntaxError: a label predicate (':Label') requires a variable on its left side"},
      // In a batch the statement-wide passes see every member before any scope pass.
      {"MATCH (n) RETURN m; CREATE (a)-[r]->(b)",
       "SyntaxError(NoSingleRelationshipType): a created relationship must have a single type"},
      {"MATCH (n) RETURN m; MATCH (a) RETURN a", kNotInScope_m},
  });
}

// A name carries a kind: node, relationship, path or plain value. WITH a AS b passes the node kind
// on, so b can be matched again, whereas WITH a.name AS b makes b a value and MATCH (b) fails.
// Expressions that may still yield a node, such as null or head(collect(a)), are let through. A
// name that WITH drops loses its kind: after WITH a, the former relationship r can be used as a
// node.
TEST(SemanticCheck, BindingRules) {
  // Repetition is judged per MATCH clause for relationships and paths. Using r twice in one MATCH
  // is an error, but using it again in a second MATCH passes, and the same holds for p = ... in
  // one or two clauses. A path name still can't become a node or relationship, nor a node name a
  // path. In CREATE, a bound node may return as a bare endpoint, but repeating it with a label
  // declares it again.
  run_table({
      {"MATCH (a)-[r]->(b) DELETE a.name = 'x'",
       "SyntaxError(InvalidArgumentType): DELETE expects a node, relationship, or path"},
      {"MATCH (n) DELETE n:Person",
       "SyntaxError(InvalidDelete): cannot delete a label; use REMOVE to remove labels"},
      {"MATCH (a), (b) DELETE [a, b]", ""},
      {"MATCH (a) DELETE a", ""},
      {"UNWIND [1, 2] AS x MATCH (x) RETURN x",
       "SyntaxError(VariableTypeConflict): variable 'x' is bound to a value and cannot be used as a graph "
       "element"},
      {"MATCH (a) WITH a AS b MATCH (b)-->(c) RETURN c", ""},
      {"MATCH (a) WITH a.name AS b MATCH (b) RETURN b",
       "SyntaxError(VariableTypeConflict): variable 'b' is bound to a value and cannot be used as a graph "
       "element"},
      {"WITH null AS b MATCH (b) RETURN b", ""},
      {"MATCH (a) WITH head(collect(a)) AS b MATCH (b) RETURN b", ""},
      {"UNWIND [1] AS r MATCH (a)-[r*1..2]->(b) RETURN a", ""},
      {"MATCH (a)-[a]->(b) RETURN b",
       "SyntaxError(VariableTypeConflict): variable 'a' is used as both a node and a relationship"},
      {"MATCH p = (a)-->(b) MATCH (p) RETURN p",
       "SyntaxError(VariableAlreadyBound): variable 'p' is already bound as a path"},
      {"MATCH (p) MATCH p = (a)-->(b) RETURN p",
       "SyntaxError(VariableAlreadyBound): variable 'p' is already bound"},
      {"MATCH (a)-[r]->(b)-[r]->(c) RETURN a",
       "SyntaxError(VariableAlreadyBound): relationship variable 'r' is already bound in this MATCH clause"},
      {"MATCH (a)-[r]->(b) MATCH (c)-[r]->(d) RETURN a", ""},
      {"MATCH p = (a)-->(b) MATCH ()-[p]->() RETURN p",
       "SyntaxError(VariableAlreadyBound): variable 'p' is already bound as a path"},
      {"MATCH (r) MATCH ()-[r]->() RETURN r",
       "SyntaxError(VariableTypeConflict): variable 'r' is used as both a node and a relationship"},
      {"MATCH p = (a)-->(b), p = (c)-->(d) RETURN p",
       "SyntaxError(VariableAlreadyBound): variable 'p' is already bound"},
      {"MATCH p = (a)-->(b) MATCH p = (c)-->(d) RETURN p", ""},
      {"MATCH (a)-[r]->(b) WITH a MATCH (r) RETURN r", ""},
      {"MATCH (a)-[r]->(b)-[r]->(c) SET a.x = 1",
       "SyntaxError(VariableAlreadyBound): relationship variable 'r' is already bound in this MATCH clause"},
      {"FOREACH (x IN [1] | CREATE (x))", ""},  // the loop variable is not bound for the CREATE rules
      {"CREATE (a:L) CREATE (a)-[:R]->(b)", ""},
      {"CREATE (a:L) CREATE (a:L)", "SyntaxError(VariableAlreadyBound): variable 'a' is already bound"},
  });
}

// Duplicate columns count only for names that are written as such: a, a conflicts, and so does *,
// a because the star already supplies a, but a.x, a.x passes. WITH demands an alias for anything
// beyond a bare variable or the star. In a UNION the first branch's conflict is the one reported.
TEST(SemanticCheck, ProjectionAndOrderingRules) {
  // What ORDER BY may read depends on the projection. A plain one over MATCH variables also allows
  // unprojected accesses, so WITH n.x AS k ORDER BY n.y passes. With DISTINCT, or once the
  // projection aggregates, n.y is rejected because it can't be derived from the columns. A sort
  // aggregate must match a projected one: count(*) is found inside 1 + count(*), but
  // count(DISTINCT n) does not match count(n). Names from CALL ... YIELD are stricter: an
  // unprojected one is out of scope even in a plain projection.
  run_table({
      {"MATCH (a) RETURN a, a", "SyntaxError(ColumnNameConflict): multiple result columns with the name 'a'"},
      {"MATCH (a), (b) RETURN a AS x, b AS x",
       "SyntaxError(ColumnNameConflict): multiple result columns with the name 'x'"},
      {"MATCH (a) RETURN a.x, a.x", ""},
      {"MATCH (a) RETURN *, a", "SyntaxError(ColumnNameConflict): multiple result columns with the name 'a'"},
      {"MATCH (a) RETURN a AS x, a AS x UNION MATCH (b) RETURN b AS y, b AS y",
       "SyntaxError(ColumnNameConflict): multiple result columns with the name 'x'"},
      {"MATCH (a) WITH a, a.x RETURN a",
       "SyntaxError(NoExpressionAlias): expression in WITH must be aliased"},
      {"MATCH (a) WITH a, a.x AS x RETURN a", ""},
      {"MATCH (n) WITH n.x AS k, count(*) AS c ORDER BY c RETURN k", ""},
      {"MATCH (n) WITH n.x AS k, count(*) AS c ORDER BY count(*) DESC RETURN k", ""},
      {"MATCH (n) WITH n.x AS k, min(n.y) AS m ORDER BY sum(n.y) RETURN k",
       "SyntaxError(InvalidAggregation): an aggregation in ORDER BY must also be projected by WITH"},
      {"MATCH (n) RETURN n.x AS k, 1 + count(*) ORDER BY count(*)", ""},
      {"MATCH (n) RETURN n.x AS k, count(n) ORDER BY count(DISTINCT n)",
       "SyntaxError(InvalidAggregation): an aggregation in ORDER BY must also be projected by RETURN"},
      {"MATCH (n) WITH n.x AS k, count(*) AS c ORDER BY n.x RETURN k", ""},
      {"MATCH (n) WITH n.x AS k, count(*) AS c ORDER BY n.y RETURN k",
       "SyntaxError: variable 'n' referenced in aggregating ORDER BY is not a grouping key in WITH"},
      {"MATCH (n) WITH n ORDER BY count(*) RETURN n",
       "SyntaxError: aggregation in ORDER BY is not allowed when WITH has no aggregation"},
      {"MATCH (n) RETURN n, count(*) ORDER BY n.name", ""},
      {"MATCH (n) RETURN n.x ORDER BY count(*)",
       "SyntaxError: aggregation in ORDER BY is not allowed when RETURN has no aggregation"},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY n.y",
       "SyntaxError: variable 'n' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      // a part written as a projected expression is read from its column
      {"MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY toUpper(b.name)", ""},
      {"MATCH (b) WITH toUpper(b.name) AS x, count(*) AS c ORDER BY toUpper(b.name) + 'x' RETURN x", ""},
      {"MATCH (b) RETURN (b.x > 1) AS k, count(*) ORDER BY NOT b.x > 1", ""},
      {"MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY toUpper(b.name) + b.y",
       "SyntaxError: variable 'b' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      // ... but a sort expression holding an aggregate is judged as an
      // aggregating item is: a compound key does not cover its accesses
      {"MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY toUpper(b.name) + toString(count(*))",
       "SyntaxError: variable 'b' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      {"MATCH (b) WITH b.x + b.y AS s, count(*) AS c ORDER BY b.x + b.y + count(*) RETURN s",
       "SyntaxError: variable 'b' referenced in aggregating ORDER BY is not a grouping key in WITH"},
      {"MATCH (b) RETURN b.x AS k, count(*) ORDER BY b.x + count(*)", ""},
      {"MATCH (b) RETURN DISTINCT toUpper(b.name) AS x ORDER BY toUpper(b.name)", ""},
      {"MATCH (b) RETURN DISTINCT toUpper(b.name) AS x ORDER BY toLower(b.name)",
       "SyntaxError(UndefinedVariable): variable 'b' referenced in ORDER BY is not in DISTINCT scope"},
      {"MATCH (n) RETURN DISTINCT n.x ORDER BY n.x", ""},
      {"MATCH (n) RETURN DISTINCT n.x ORDER BY n.y",
       "SyntaxError(UndefinedVariable): variable 'n' referenced in ORDER BY is not in DISTINCT scope"},
      {"MATCH (n) WITH n.x AS k ORDER BY n.y RETURN k", ""},
      {"CALL p() YIELD a WITH a AS b ORDER BY a RETURN b",
       "SyntaxError(UndefinedVariable): variable 'a' referenced in ORDER BY is not in scope"},
      {"CALL p() YIELD a, b RETURN a ORDER BY b",
       "SyntaxError(UndefinedVariable): variable 'b' referenced in ORDER BY is not in scope"},
      {"CALL p() YIELD a RETURN *",
       "SyntaxError(NoVariablesInScope): RETURN * without variables in scope is not allowed"},
      {"MATCH (n) RETURN *", ""},
      {"MATCH (n) WITH * ORDER BY n.x RETURN n", ""},
      // the variables a comprehension, quantifier or reduce binds are its own
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY [x IN [1, 2] | x]", ""},
      {"MATCH (n) WITH n.x AS k, count(*) AS c ORDER BY [x IN [1, 2] | x] RETURN k", ""},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY [x IN [1, 2] | x]", ""},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY size([x IN [1] WHERE x > 0 | x + k])", ""},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY any(x IN [1] WHERE x > 0)", ""},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY reduce(s = 0, x IN [1] | s + x)", ""},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY [n IN [1] | n]", ""},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY [x IN [1] | x + n.y]",
       "SyntaxError: variable 'n' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      {"MATCH (n) RETURN n.x AS k, count(*) ORDER BY [x IN [n.y] | x]",
       "SyntaxError: variable 'n' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      {"MATCH (n) RETURN DISTINCT n.x AS k ORDER BY [x IN [1] | x + n.y]",
       "SyntaxError(UndefinedVariable): variable 'n' referenced in ORDER BY is not in DISTINCT scope"},
      // ... and a pattern comprehension's names bound outside are not
      {"MATCH (n)-->(m) RETURN n, count(*) ORDER BY size([(n)-->(m) | 1])",
       "SyntaxError: variable 'm' referenced in aggregating ORDER BY is not a grouping key in RETURN"},
      {"MATCH (n)-->(m) WITH n, count(*) AS c ORDER BY size([(n)-->(m) | 1]) RETURN c",
       "SyntaxError: variable 'm' referenced in aggregating ORDER BY is not a grouping key in WITH"},
      {"MATCH (n)-->(m) RETURN n, count(*) ORDER BY size([(n)-->(x) | x])", ""},
  });
}

// Items without an aggregate are the grouping keys, and whatever an aggregating item reads outside
// its aggregate call must be covered by one of them. With key n.x, the item n.x + 1 + count(*)
// passes. Key n does not cover n.age, and key m.x does not cover m. ORDER BY is looser on the
// first point: RETURN n, count(*) ORDER BY n.name passes in the projection table above.
TEST(SemanticCheck, AggregationRules) {
  // Serves only the rows where n is the uncovered name; rows about m, r or list spell out their
  // own message.
  const char* not_key_n = "SyntaxError(AmbiguousAggregationExpression): variable 'n' is not a grouping key";
  // Local names need no key, but outer names beside them do. In size([n IN [] | n.x + m.y]) +
  // count(*), n belongs to the comprehension and m does not, so the message names m. The list a
  // comprehension walks is read from outside too, which is why list fails until it is returned as
  // a key. An aggregate may not hold rand() at any depth or in any letter case, while rand() next
  // to count(*) is accepted.
  run_table({
      {"MATCH (n) RETURN n, count(*)", ""},
      {"MATCH (n) RETURN n.name, count(*)", ""},
      {"MATCH (n) RETURN n.name AS k, n.name + count(*)", ""},
      {"MATCH (n) RETURN n, n.age + count(*)", not_key_n},
      {"MATCH (n) RETURN n.age + count(*)", not_key_n},
      // only a property access or a variable covers itself: a compound key
      // does not cover the accesses it is made of, however it is written
      {"MATCH (n) RETURN n.x + 1 AS k, (n.x + 1) * count(*)", not_key_n},
      {"MATCH (n) RETURN (n.x % 2) AS k, n.x % 2 * 10 + count(*)", not_key_n},
      {"MATCH (n) RETURN n.x + 1 AS k, n.x * count(*)", not_key_n},
      {"MATCH (n) RETURN toUpper(n.x), toUpper(n.x) + count(*)", not_key_n},
      {"MATCH (n) RETURN (n.x > 1) AS k, n.x > 1 OR count(*) > 5", not_key_n},
      {"MATCH (n) WITH n.x % 2 AS k, n.x % 2 + count(*) AS c RETURN k, c", not_key_n},
      {"MATCH (n) RETURN n.x + 1 AS k, size([n IN [] | n.x + 1]) + count(*)", ""},
      {"MATCH (n) RETURN n.x AS k, n.x + 1 + count(*)", ""},
      {"MATCH (n) WITH n.x AS v RETURN v AS k, v + toString(count(*))", ""},
      {"MATCH (n), (m) RETURN n.x + m.y AS k, size([n IN [] | n.x + m.y]) + count(*)",
       "SyntaxError(AmbiguousAggregationExpression): variable 'm' is not a grouping key"},
      {"MATCH (m) RETURN m AS k, m + count(*)", ""},
      {"MATCH (m) RETURN m.x AS k, m + count(*)",
       "SyntaxError(AmbiguousAggregationExpression): variable 'm' is not a grouping key"},
      {"UNWIND [1] AS list MATCH (n) RETURN count(n) + size([x IN list | x * 2])",
       "SyntaxError(AmbiguousAggregationExpression): variable 'list' is not a grouping key"},
      {"UNWIND [1] AS list MATCH (n) RETURN list, count(n) + size([x IN list | x * 2])", ""},
      {"MATCH (n) RETURN n:Person AS p, count(*)", ""},
      {"MATCH (n) RETURN n:Person OR count(*) > 1", not_key_n},
      {"MATCH (n) RETURN sum(count(n))",
       "SyntaxError(NestedAggregation): an aggregate may not contain another aggregate"},
      {"UNWIND [1] AS xs RETURN sum([x IN xs | count(x)])",
       "TypeError: list comprehension cannot contain aggregation functions"},
      {"RETURN count(rand())",
       "SyntaxError(NonConstantExpression): an aggregate may not contain a non-deterministic function"},
      {"RETURN max(toInteger(Rand() * 10))",
       "SyntaxError(NonConstantExpression): an aggregate may not contain a non-deterministic function"},
      {"RETURN rand(), count(*)", ""},
      {"MATCH (n) WITH n.name RETURN 1",
       "SyntaxError(NoExpressionAlias): expression in WITH must be aliased"},
      {"MATCH (n) WITH n RETURN n", ""},
      {"WITH * RETURN 1", ""},
      {"MATCH (n) WHERE count(n) > 1 RETURN n",
       "SyntaxError(InvalidAggregation): aggregation is not allowed in WHERE"},
      {"UNWIND [1] AS xs MATCH (n) WHERE any(x IN xs WHERE count(*) > 0) RETURN n", ""},
      {"MATCH (n) RETURN n, n.a + count(*) AS c UNION MATCH (n) RETURN sum(count(n)) AS c", not_key_n},
      // A pattern comprehension's pattern names a variable bound outside it
      // as such: it must be a grouping key by name. Only the names its
      // pattern introduces are its own.
      {"MATCH (n) RETURN n.name AS k, count(*) + size([(n)-->() | 1])", not_key_n},
      {"MATCH (n) RETURN n AS k, count(*) + size([(n)-->() | 1])", not_key_n},
      {"MATCH (n) RETURN n, count(*) + size([(n)-->() | 1])", ""},
      {"MATCH (n) RETURN n, count(*) + size([(n)-->(m) WHERE m.x > 1 | m.y])", ""},
      {"MATCH (n) RETURN n, count(*) + size([(n)-->(m) WHERE m.x > n.x | 1])", not_key_n},
      {"MATCH (n)-->(m) RETURN n, count(*) + size([(n)-->(m) | 1])",
       "SyntaxError(AmbiguousAggregationExpression): variable 'm' is not a grouping key"},
      {"MATCH (n)-[r]->(m) RETURN n, count(*) + size([p = (n)-[r]->() | p])",
       "SyntaxError(AmbiguousAggregationExpression): variable 'r' is not a grouping key"},
      {"MATCH (n)-->(m) RETURN n, count(*) + size([(n)-->({x: m.x}) | 1])",
       "SyntaxError(AmbiguousAggregationExpression): variable 'm' is not a grouping key"},
      {"MATCH (n)-->(m) RETURN n, m, count(*) + size([(n)-->(m) | 1])", ""},
      {"MATCH (n)-->(m) WITH n, count(*) + size([(n)-->(m) | 1]) AS c RETURN c",
       "SyntaxError(AmbiguousAggregationExpression): variable 'm' is not a grouping key"},
      {"MATCH (n) WITH n AS m MATCH (n) RETURN m, count(*) + size([(m)-->(n) | 1])",
       "SyntaxError(AmbiguousAggregationExpression): variable 'n' is not a grouping key"},
      {"MATCH (n) WITH n AS m RETURN m, count(*) + size([(m)-->(n) | n])", ""},
      {"MATCH (n) RETURN n, count(*) + size([x IN [n] | size([(x)-->() | 1])])", ""},
  });
}

// Function names are matched without regard to case, dotted ones included, and the error repeats
// the name as the query spelled it. Arguments are searched as well, so foo is found inside
// size(foo(1)). In contrast, foo(x) in the WHERE of any() passes.
TEST(SemanticCheck, FunctionCallRules) {
  // 9223372036854775808 is 2^63, one more than the largest signed 64-bit integer. With a minus
  // sign it is the smallest such integer and must pass, so the sign has to be taken into account
  // before the range is judged. Kind checks follow the binding and not the spelling: once WITH {x:
  // 1} AS p or all(p IN ...) rebinds p, p.x is allowed again. A comprehension may aggregate in its
  // source list but not in its body; reduce() may do neither.
  run_table({
      {"RETURN toUppercase(1)", "SyntaxError(UnknownFunction): unknown function: toUppercase"},
      {"RETURN toUpper('a'), TOUPPER('a'), toupper('a')", ""},
      {"RETURN datetime.truncates('day', null)",
       "SyntaxError(UnknownFunction): unknown function: datetime.truncates"},
      {"RETURN DateTime.Truncate('day', null)", ""},
      {"RETURN size(foo(1))", "SyntaxError(UnknownFunction): unknown function: foo"},
      {"UNWIND [1] AS list RETURN any(x IN list WHERE foo(x))", ""},
      {"RETURN -9223372036854775808", ""},
      {"RETURN 9223372036854775808", "SyntaxError(IntegerOverflow): integer literal out of range"},
      {"RETURN __NEG_MIN_INT__()", ""},
      {"MATCH p = (a)-->(b) RETURN size(p)", "TypeError: size() cannot be applied to path variable 'p'"},
      {"MATCH p = (a)-->(b) RETURN length(p)", ""},
      {"MATCH p = (a)-->(b) WHERE p.x = 1 RETURN a",
       "SyntaxError(InvalidArgumentType): property access cannot be applied to path variable 'p'"},
      {"MATCH p = (a)-->(b) WITH {x: 1} AS p RETURN p.x", ""},
      {"MATCH p = (a)-->(b) RETURN all(p IN [{x: 1}] WHERE p.x = 1)", ""},
      {"MATCH (n) RETURN length(n)",
       "SyntaxError(InvalidArgumentType): length() cannot be applied to node or relationship variable 'n'"},
      {"MATCH (n) RETURN type(n)",
       "SyntaxError(InvalidArgumentType): type() requires a relationship, but 'n' is not"},
      {"MATCH (n) RETURN labels(n)", ""},
      {"MATCH ()-[r]->() RETURN labels(r)",
       "SyntaxError(InvalidArgumentType): labels() requires a node, but 'r' is not"},
      {"MATCH ()-[r]->() RETURN length(r)",
       "SyntaxError(InvalidArgumentType): length() cannot be applied to node or relationship variable 'r'"},
      {"MATCH ()-[r]->() RETURN type(r)", ""},
      {"MATCH (n) RETURN size(n.list)", ""},
      {"UNWIND [1] AS x RETURN type(x)", ""},
      {"UNWIND [1] AS xs RETURN [x IN xs | count(x)]",
       "TypeError: list comprehension cannot contain aggregation functions"},
      {"MATCH (n) RETURN [x IN collect(n) | x.name]", ""},
      {"MATCH (n) RETURN reduce(s = 0, x IN collect(n) | s + x)",
       "TypeError: reduce() cannot contain aggregation functions"},
  });
}

// An already bound node can take part in CREATE only as a bare endpoint of a relationship. MATCH
// (a) CREATE (a) fails because it has nothing to create, and adding a label or a property map to a
// bound node counts as a new declaration. Within one CREATE a bare repeat is accepted: (a:L), (a)
// passes but (a:L), (a:M) does not. A bound relationship variable can never be created again.
TEST(SemanticCheck, CreateAndMergePatternRules) {
  const char* bound_a = "SyntaxError(VariableAlreadyBound): variable 'a' is already bound";
  // Covers both ways of not having exactly one type: none at all, as in [r], and several, as in
  // [:A|B], with or without a variable.
  const char* created_type =
      "SyntaxError(NoSingleRelationshipType): a created relationship must have a single type";
  // Applies to a literal null on a node or a relationship. The check receives only the statement,
  // so the value of $p is unknown here and MERGE (a {name: $p}) passes.
  const char* merge_null = "SyntaxError(InvalidArgumentValue): cannot merge on a null property value";
  // MERGE shares the single-type and fixed-length rules with CREATE but words them as "merge", so
  // the messages are not interchangeable. It differs on direction: (a)-[:R]-(b) is rejected by
  // CREATE and accepted by MERGE.
  run_table({
      {"MATCH (a) CREATE (a)-[:R]->(b)", ""},
      {"MATCH (a) CREATE (a)", bound_a},
      {"MATCH (a) CREATE (a:Person)-[:R]->(b)", bound_a},
      {"CREATE (a:L)-[:R]->(a)", ""},
      {"CREATE (a:L), (a:M)", bound_a},
      {"CREATE (a:L), (a)", ""},
      {"MATCH (b) CREATE (a)-[:R]->(b {x: 1})",
       "SyntaxError(VariableAlreadyBound): variable 'b' is already bound"},
      {"MATCH (b) CREATE (a)-[:R]->(b)", ""},
      {"CREATE ()-[:R]->()", ""},
      {"CREATE (a)-[r]->(b)", created_type},
      {"CREATE (a)-[:A|B]->(b)", created_type},
      {"CREATE (a)-[r:A|B]->(b)", created_type},
      {"CREATE (a)-[:R]-(b)",
       "SyntaxError(RequiresDirectedRelationship): a created relationship must be directed"},
      {"CREATE (a)-[:R*2]->(b)",
       "SyntaxError(CreatingVarLength): cannot create a variable-length relationship"},
      {"MATCH ()-[r]->() CREATE (a)-[r:R]->(b)",
       "SyntaxError(VariableAlreadyBound): relationship variable 'r' is already bound"},
      {"CREATE (a)-[r]->(b) RETURN a", created_type},
      {"MERGE (a {name: null})", merge_null},
      {"MERGE (a {name: $p})", ""},
      {"MERGE (a)-[:R {w: null}]->(b)", merge_null},
      {"MERGE (a)-[:R]-(b)", ""},
      {"MERGE (a)-[:R*]->(b)", "SyntaxError(CreatingVarLength): cannot merge a variable-length relationship"},
      {"MERGE (a)-[:A|B]->(b)",
       "SyntaxError(NoSingleRelationshipType): a merged relationship must have a single type"},
      {"MERGE (n:L) ON CREATE SET n.x = 1", ""},
      {"MERGE (n:L) ON MATCH SET m.x = 1", "SyntaxError(UndefinedVariable): variable 'm' not defined"},
      {"MATCH (x) MERGE (a:L)-[r:R]->(b) WITH a, r, b RETURN a, r, b", ""},
      {"MATCH (x) MERGE (a:L)-[r:R]->(b) MERGE (c)-[r:R]->(d)",
       "SyntaxError(VariableAlreadyBound): relationship variable 'r' is already bound"},
  });
}

// Overflow placeholders, label-predicate markers and unknown functions are
// reported wherever they stand, not only where the ordered passes look.
TEST(SemanticCheck, MarkersAnywhere) {
  // Expected wherever the literal stands: in property maps, in SKIP and LIMIT, and inside the
  // filter of a quantifier or list comprehension.
  const char* overflow = "SyntaxError(IntegerOverflow): integer literal out of range";
  // In [1][0]:L the left side is an index expression, not a variable, so there is nothing the
  // label could be tested on.
  const char* label = "SyntaxError: a label predicate (':Label') requires a variable on its left side";
  // Each statement holds a single fault, so the expected message doesn't depend on which pass runs
  // first.
  run_table({
      {"CREATE (n {v: 9223372036854775808})", overflow},
      {"UNWIND [1] AS l RETURN any(x IN l WHERE x = 9223372036854775808)", overflow},
      {"MATCH (n) RETURN n SKIP 9223372036854775808", overflow},
      {"CREATE (n) RETURN n LIMIT 9223372036854775808", overflow},
      {"MERGE (n {v: 9223372036854775808})", overflow},
      {"MERGE (m {v: [1][0]:L})", label},
      {"CREATE (n {v: foo()})", "SyntaxError(UnknownFunction): unknown function: foo"},
      {"FOREACH (x IN [foo()] | CREATE (n))", "SyntaxError(UnknownFunction): unknown function: foo"},
      {"CALL p(foo())", "SyntaxError(UnknownFunction): unknown function: foo"},
      {"MATCH (n) SET n.x = [x IN [1] WHERE x = 9223372036854775808]", overflow},
  });
}

}  // namespace
}  // namespace kavrodb::semantic

namespace kavrodb::semantic {
namespace {

// The longest chains and deepest nestings the parser lets through are checked
// on an ordinary thread stack.
TEST(SemanticCheck, LongChainsAndNestings) {
  // The first "+ l" and the 3000 appended ones make 3001 additions in one expression. A check that
  // recurses once per operator goes that deep. The only item aggregates, so l has no grouping key,
  // and expecting that exact error also shows that the parser accepted the chain.
  std::string chain = "UNWIND [1] AS l RETURN count(*) + l";
  for (int i = 0; i < 3000; ++i) chain += " + l";
  EXPECT_EQ(check_text(chain),
            "SyntaxError(AmbiguousAggregationExpression): variable 'l' is not a grouping key");

  // Builds size([x IN l | [x IN l | ... x ...]]) with 400 levels. Every level rebinds x, so the
  // innermost x is local, but every level also reads the outer l, which is no grouping key. The
  // error therefore depends on keeping local and outer names apart through the whole nesting.
  std::string nested = "UNWIND [1] AS l RETURN count(*) + size(";
  for (int i = 0; i < 400; ++i) nested += "[x IN l | ";
  nested += "x";
  // Has to run as often as the opening loop; unbalanced brackets would end in a parse failure and
  // never reach the semantic check.
  for (int i = 0; i < 400; ++i) nested += "]";
  nested += ")";
  EXPECT_EQ(check_text(nested),
            "SyntaxError(AmbiguousAggregationExpression): variable 'l' is not a grouping key");
}

}  // namespace
}  // namespace kavrodb::semantic
