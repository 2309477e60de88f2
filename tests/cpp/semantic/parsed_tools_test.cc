// RETURN * expansion, FOREACH substitution and printable forms on statements
// parsed from text.
#include <gtest/gtest.h>

#include "cypher/semantic/check.h"
#include "cypher/semantic/expr_tools.h"
#include "cypher/semantic/foreach_substitution.h"
#include "cypher/semantic/printer.h"
#include "cypher/syntax/parser.h"

namespace kavrodb::semantic {
namespace {

using syntax::Statement;

// Runs the semantic passes on trees that come from real query text, so parser and pass are checked
// together. Each test parses a string, then either lets check_scopes rewrite the statement in
// place or takes a copy from foreach::substitute_clause, and compares item names or printed forms
// with fixed text. The printer tests skip both passes and print the tree as parsed. The expected
// strings match character by character, so a change to the printer's layout shows up here too.
Statement parse_ok(std::string_view text) {
  auto parsed = syntax::parser::parse(text);
  // EXPECT_TRUE records the failure and carries on, and error() is read only when parsing failed.
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error().to_string());
  // The fallback is needed because the failed expectation does not leave the function, and
  // dereferencing a result without a value would be undefined.
  return parsed ? std::move(parsed->statement) : Statement{};
}

// Item names: alias, else bare variable, else "*" for the star, else "?".
std::string names(const std::vector<syntax::ReturnItem>& items) {
  // The order of the tests matters: count(*) AS c has an alias and yields "c", while an item made
  // by expanding the star has no alias and is named by its variable. Duplicates are kept, so
  // RETURN *, n gives "n,n".
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ",";
    if (i.alias)
      out += *i.alias;
    else if (is_bare_variable(i.expr))
      out += i.expr.as<syntax::Expr::Prop>().variable;
    else if (is_star_item(i))
      out += "*";
    else
      out += "?";
  }
  return out;
}

// The result points into s, so the statement must be a named object that outlives it; passing a
// temporary and keeping the reference would leave it dangling.
const syntax::Query& query_of(const Statement& s) { return s.as<syntax::Query>(); }

TEST(ReturnStarExpansion, Statements) {
  struct Case {
    const char* text;
    const char* with_items;  // items of the first WITH, or "" when none
    const char* return_items;
  };
  // A star on its own stays a star; next to other items it becomes the names in scope, in byte
  // order. So (b), (a) gives a,b, and Z,_x,a holds because 'Z' sorts before '_' and '_' before
  // 'a'. WITH a AS b leaves only b for the later star. A name also listed explicitly appears
  // twice, as in b,u,u, and the x yielded by CALL p() is not among the expanded names.
  std::vector<Case> cases = {
      {"MATCH (b), (a) RETURN *, 1 AS one", "", "a,b,one"},
      {"MATCH (a), (b) RETURN *, 1 AS one", "", "a,b,one"},
      {"MATCH (n) RETURN *", "", "*"},
      {"MATCH (a)-[r]->(b) WITH *, 1 AS x RETURN *", "a,b,r,x", "*"},
      {"MATCH (a) WITH a AS b UNWIND [1] AS u RETURN *, u", "b", "b,u,u"},
      {"MATCH (n) CALL p() YIELD x RETURN *, 1 AS one", "", "n,one"},
      {"MATCH (n) WITH * RETURN *, n", "*", "n,n"},
      {"UNWIND [1] AS Z UNWIND [2] AS _x UNWIND [3] AS a RETURN *, count(*) AS c", "", "Z,_x,a,c"},
  };
  for (const auto& c : cases) {
    Statement s = parse_ok(c.text);
    // This must run before the items are read, since the expansion is written into s itself.
    check_scopes(s);
    const auto& q = query_of(s);
    // Stays empty when the query has no WITH, which is what "" in the table stands for.
    std::string with;
    for (const auto& cl : q.clauses)
      if (const auto* w = cl.get_if<syntax::Clause::With>()) {
        with = names(w->items);
        break;
      }
    EXPECT_EQ(with, c.with_items) << c.text;
    EXPECT_EQ(names(q.items), c.return_items) << c.text;
  }

  // Each side of a UNION expands from its own scope: the left star gives a and the right one c,
  // and the explicit item then repeats the name.
  Statement u = parse_ok("MATCH (a) RETURN *, a UNION MATCH (c) RETURN *, c");
  check_scopes(u);
  EXPECT_EQ(names(query_of(*u.as<Statement::Union>().left).items), "a,a");
  EXPECT_EQ(names(query_of(*u.as<Statement::Union>().right).items), "c,c");

  // Statements separated by semicolons form a Pipeline, and check_scopes has to reach inside it to
  // expand the first one.
  Statement batch = parse_ok("MATCH (a) RETURN *, 1 AS one; MATCH (c) RETURN c");
  check_scopes(batch);
  EXPECT_EQ(names(query_of(batch.as<Statement::Pipeline>().statements[0]).items), "a,one");

  // The expanded items carry the name as their source text and no alias.
  Statement s = parse_ok("MATCH (a) RETURN *, 1 AS one");
  check_scopes(s);
  EXPECT_EQ(printable(query_of(s).items[0]),
            "ReturnItem { expr: Prop(\"a\", \"\"), alias: None, source_text: Some(\"a\") }");
}

// FOREACH bodies parse as queries; the substituted copies read the loop value
// as a parameter.
TEST(ForeachSubstitution, ParsedBodies) {
  using syntax::Clause;
  // Substitutes the loop's own variable in the first body statement. The result is a separate
  // value, so s can still be inspected afterwards.
  auto body_of = [](const Statement& s) {
    const auto& f = s.as<Statement::Foreach>();
    return foreach::substitute_clause(f.body[0], f.variable);
  };
  {
    Statement s = parse_ok("FOREACH (x IN [1, 2] | CREATE (:N {v: x}))");
    Statement body = body_of(s);
    EXPECT_EQ(
        printable(query_of(body).clauses[0]),
        "Create { patterns: [Pattern { node: NodePattern { variable: None, labels: [\"N\"], properties: "
        "Some({\"v\": Param(\"x\")}) }, rels: [], path_variable: None }] }");
  }
  {
    // The loop value is a map here, so row.id becomes a lookup of the key "id" in the parameter
    // row. The SET target p.name keeps its variable and property, because only its right-hand side
    // reads row.
    Statement s =
        parse_ok("FOREACH (row IN $rows | MERGE (p:Person {id: row.id}) ON CREATE SET p.name = row.name)");
    Statement body = body_of(s);
    const auto& m = query_of(body).clauses[0].as<Clause::Merge>().merges[0];
    EXPECT_EQ(printable(*m.pattern.node.properties),
              "{\"id\": Subscript { expr: Param(\"row\"), index: Literal(Str(\"id\")) }}");
    EXPECT_EQ(
        printable(m.on_create_set[0]),
        "Property { variable: \"p\", property: \"name\", expr: Subscript { expr: Param(\"row\"), index: "
        "Literal(Str(\"name\")) } }");
  }
  {
    Statement s = parse_ok("FOREACH (x IN [1] | MATCH (n) WHERE n.v = x SET n.w = x + 1)");
    Statement body = body_of(s);
    const auto& q = query_of(body);
    // The parsed query holds the same predicate twice, on the MATCH clause and on the query
    // itself. Both copies must be substituted, or one would still refer to x as a variable.
    EXPECT_EQ(printable(*q.clauses[0].as<Clause::Match>().where_clause),
              "Eq(Prop(\"n\", \"v\"), Param(\"x\"))");
    EXPECT_EQ(printable(*q.where_clause), "Eq(Prop(\"n\", \"v\"), Param(\"x\"))");
    EXPECT_EQ(printable(q.clauses[1]),
              "Set { items: [Property { variable: \"n\", property: \"w\", expr: BinaryOp { op: Add, left: "
              "Param(\"x\"), right: Literal(Int(1)) } }] }");
    // The parsed statement is unchanged.
    const auto& original = query_of(s.as<Statement::Foreach>().body[0]);
    // Here x is still a bare variable, printed as a Prop with an empty property name, which shows
    // that substitution worked on a copy.
    EXPECT_EQ(printable(*original.where_clause), "Eq(Prop(\"n\", \"v\"), Prop(\"x\", \"\"))");
  }
}

TEST(Printer, ParsedClauses) {
  // The range *1..3 fills both bounds, and DESC is stored as ascending: false on the query's
  // order_by rather than on a clause.
  Statement s =
      parse_ok("MATCH (n:L)-[:T*1..3]->(m) WHERE n.age = 30 RETURN n.name AS name ORDER BY n.age DESC");
  const auto& q = query_of(s);
  EXPECT_EQ(
      printable(q.clauses[0]),
      "Match { match_clauses: [MatchClause { pattern: Pattern { node: NodePattern { variable: Some(\"n\"), "
      "labels: [\"L\"], properties: None }, rels: [(RelationshipPattern { variable: None, rel_type: "
      "Some(\"T\"), is_incoming: false, is_undirected: false, range: Some(RelRange { min: Some(1), max: "
      "Some(3) }), properties: None }, NodePattern { variable: Some(\"m\"), labels: [], properties: None "
      "})], "
      "path_variable: None } }], where_clause: Some(Eq(Prop(\"n\", \"age\"), Literal(Int(30)))) }");
  EXPECT_EQ(printable(*q.order_by),
            "OrderBy { items: [SortItem { expr: Prop(\"n\", \"age\"), ascending: false }] }");

  // The filter after WITH lands in where_clause, while where_after stays None.
  Statement w = parse_ok("MATCH (n) WITH n.x AS k, count(*) AS c WHERE c > 1 RETURN k");
  EXPECT_EQ(
      printable(query_of(w).clauses[1]),
      "With { items: [ReturnItem { expr: Prop(\"n\", \"x\"), alias: Some(\"k\"), source_text: None }, "
      "ReturnItem { expr: CountStar, alias: Some(\"c\"), source_text: None }], where_clause: "
      "Some(Gt(Prop(\"c\", \"\"), Literal(Int(1)))), where_after: None, order_by: None, skip: None, limit: "
      "None, distinct: false }");

  // Index 1 is the MERGE, after the MATCH. ON MATCH fills only on_match_set, so the create list
  // prints as empty.
  Statement m = parse_ok("MATCH (a) MERGE (a)-[r:R]->(b) ON MATCH SET r.n = 1");
  EXPECT_EQ(
      printable(query_of(m).clauses[1]),
      "Merge { merges: [MergeStatement { pattern: Pattern { node: NodePattern { variable: Some(\"a\"), "
      "labels: "
      "[], properties: None }, rels: [(RelationshipPattern { variable: Some(\"r\"), rel_type: Some(\"R\"), "
      "is_incoming: false, is_undirected: false, range: None, properties: None }, NodePattern { variable: "
      "Some(\"b\"), labels: [], properties: None })], path_variable: None }, on_create_set: [], "
      "on_match_set: "
      "[Property { variable: \"r\", property: \"n\", expr: Literal(Int(1)) }] }] }");
}

}  // namespace
}  // namespace kavrodb::semantic
