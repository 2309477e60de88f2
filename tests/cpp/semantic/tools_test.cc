// Name sets, the known-function table, expression collectors, structural
// equality and RETURN * expansion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "cypher/semantic/expr_tools.h"
#include "cypher/semantic/known_functions.h"
#include "cypher/semantic/name_set.h"
#include "cypher/semantic/star_expansion.h"
#include "cypher/syntax/parser.h"
#include "tree_builders.h"

namespace kavrodb::semantic {
namespace {

using namespace testing;
using syntax::BinOp;

// Reduces each item to one comparable label: the alias if there is one, else the name of a bare
// variable, else "?". An unexpanded star is a call without an alias, so it shows up as "?".
std::vector<std::string> item_names(const std::vector<syntax::ReturnItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) {
    if (i.alias)
      out.push_back(*i.alias);
    else if (is_bare_variable(i.expr))
      out.push_back(i.expr.as<Expr::Prop>().variable);
    else
      out.push_back("?");
  }
  return out;
}

// insert returns whether the name was already there, so the first "n" gives false and the second
// true. This is the reverse of what the standard containers report.
TEST(NameSet, InsertGetRemoveExtend) {
  NameSet s;
  EXPECT_FALSE(s.insert("n"));
  EXPECT_TRUE(s.insert("n"));
  EXPECT_EQ(s.size(), 1u);
  // Lookup is case-sensitive, and a miss is a null pointer, not an empty string.
  EXPECT_EQ(s.get("N"), nullptr);
  ASSERT_NE(s.get("n"), nullptr);
  EXPECT_EQ(*s.get("n"), "n");
  // Removing a name that is not in the set is a no-op.
  s.remove("absent");
  EXPECT_EQ(s.size(), 1u);

  NameSet a{"a", "b"};
  // extend forms a union, so the shared "b" appears once in the result.
  a.extend(NameSet{"b", "c"});
  EXPECT_EQ(a.sorted(), (std::vector<std::string>{"a", "b", "c"}));
  // A copy owns its names: removing "a" from it must leave the source set as it was.
  NameSet copy = a;
  copy.remove("a");
  EXPECT_TRUE(a.contains("a"));
  EXPECT_EQ(NameSet{}.get("x"), nullptr);
}

TEST(KnownFunctions, TableAndCaseFolding) {
  // Pins the size of the table, so adding or dropping a function means changing this number as
  // well.
  EXPECT_EQ(known_function_names().size(), 110u);
  // Lookup folds case over the whole name, dotted names included.
  for (std::string_view n :
       {"toUpper", "TOUPPER", "toupper", "DateTime.Truncate", "kavrodb.similarity.jaccard",
        "localdatetime.transaction", "__NEG_MIN_INT__", "e", "vector_dist"})
    EXPECT_TRUE(is_known_function(n)) << n;
  // Only whole names match: a known name with extra letters, a bare prefix ending in a dot and the
  // empty string all miss. The aggregates count, sum and collect are not in this table either; the
  // tree holds aggregates as nodes of their own, not as calls.
  for (std::string_view n : {"toUppercase", "datetime.truncates", "", "datetime.", "count", "sum", "collect"})
    EXPECT_FALSE(is_known_function(n)) << n;
}

TEST(ExprTools, VariablesSkipLocalNames) {
  // [x IN xs WHERE x > y | x + z] uses xs, y and z.
  Expr lc =
      list_comp("x", var("xs"), bin(BinOp::Gt, var("x"), var("y")), bin(BinOp::Add, var("x"), var("z")));
  // expr_variables adds to the set it is given and does not clear it, so each case starts with a
  // fresh one.
  NameSet used;
  expr_variables(lc, used);
  EXPECT_EQ(used.sorted(), (std::vector<std::string>{"xs", "y", "z"}));

  // reduce(s = 0, x IN xs | s + x + k) uses xs and k.
  Expr red = Expr::Reduce{"s", Box<Expr>(lit(0)), "x", Box<Expr>(var("xs")),
                          Box<Expr>(bin(BinOp::Add, bin(BinOp::Add, var("s"), var("x")), var("k")))};
  // The accumulator s and the element x are both local to the body, while the list xs is read from
  // the surrounding scope.
  NameSet used2;
  expr_variables(red, used2);
  EXPECT_EQ(used2.sorted(), (std::vector<std::string>{"k", "xs"}));

  // [(a)-[r]->(b) WHERE b.age > c | b.name] uses a and c.
  Pattern p = pattern(node("a"), {{rel("r", std::nullopt), node("b")}});
  // The start node a is reported because it counts as a reference to the outer scope. The
  // relationship r and the far node b belong to the comprehension, so neither they nor b.age and
  // b.name are reported.
  Expr pc = Expr::PatternComprehension{Box<Pattern>(p), Box<Expr>(bin(BinOp::Gt, prop("b", "age"), var("c"))),
                                       Box<Expr>(prop("b", "name"))};
  NameSet used3;
  expr_variables(pc, used3);
  EXPECT_EQ(used3.sorted(), (std::vector<std::string>{"a", "c"}));

  // sum(x.v) uses x; count(*) nothing.
  NameSet used4;
  // Both calls write to the same set, which shows that count(*) adds nothing to the x found inside
  // sum.
  expr_variables(agg(syntax::AggFunc::Kind::Sum, prop("x", "v")), used4);
  expr_variables(count_star(), used4);
  EXPECT_EQ(used4.sorted(), (std::vector<std::string>{"x"}));
}

TEST(ExprTools, PropertyRefsInWalkOrder) {
  // n.a + size([x IN n.list | x.b]) -> (n, a), (n, list): x is the
  // comprehension's own
  Expr e = bin(BinOp::Add, prop("n", "a"),
               call("size", {list_comp("x", prop("n", "list"), std::nullopt, prop("x", "b"))}));
  std::vector<PropertyRef> refs;
  // The walk goes left to right and into call arguments, so n.list is found inside size(...) after
  // n.a.
  expr_property_refs(e, refs);
  EXPECT_EQ(refs, (std::vector<PropertyRef>{{"n", "a"}, {"n", "list"}}));
  // The collector appends, so the vector has to be emptied before it is used again.
  refs.clear();
  // Properties inside an aggregate are left out, whereas expr_variables does look into aggregate
  // arguments.
  expr_property_refs(agg(syntax::AggFunc::Kind::Count, prop("n", "a")), refs);
  EXPECT_TRUE(refs.empty());
}

TEST(ExprTools, ProjectionAndGroupingNames) {
  std::vector<syntax::ReturnItem> items;
  items.push_back(item(var("a")));
  items.push_back(item(prop("b", "x"), "y"));
  items.push_back(item(prop("b", "z")));
  // A bare variable passes on its own name and an alias replaces the expression's name. The
  // unaliased b.z yields no name at all.
  EXPECT_EQ(projection_names(items)->sorted(), (std::vector<std::string>{"a", "y"}));
  // A star stands for whatever is in scope, which the items alone cannot tell, so the result
  // becomes empty instead of a partial set.
  items.push_back(star());
  EXPECT_FALSE(projection_names(items).has_value());

  std::vector<syntax::ReturnItem> g;
  g.push_back(item(prop("n", "name")));
  g.push_back(item(count_star(), "c"));
  g.push_back(item(var("m"), "k"));
  // An unaliased property enters as the dotted text "n.name", and m AS k enters under both names.
  // The aggregate item adds nothing, not even its alias c.
  EXPECT_EQ(grouping_names(g).sorted(), (std::vector<std::string>{"k", "m", "n.name"}));
}

TEST(ExprTools, ScopeChecks) {
  NameSet bound{"list"};
  // all(x IN list WHERE x > 0): the quantifier binds x itself, so only list has to come from the
  // scope.
  Expr all = Expr::Quantifier{syntax::QuantifierKind::All, "x", Box<Expr>(var("list")),
                              Box<Expr>(bin(BinOp::Gt, var("x"), lit(0)))};
  EXPECT_EQ(check_expr_scope(all, bound), std::nullopt);
  EXPECT_EQ(check_expr_scope(all, NameSet{}),
            "SyntaxError(UndefinedVariable): variable 'list' is not in scope");
  // Parameters are not variables, so $p passes even with an empty scope.
  EXPECT_EQ(check_expr_scope(bin(BinOp::Add, lit(1), Expr::Param{"p"}), NameSet{}), std::nullopt);
  // A label predicate without a variable is carried as this marker name. It gets a message of its
  // own and is not reported as an undefined variable.
  Expr marker = Expr::HasLabel{std::string(syntax::kInvalidLabelPredicate), "L"};
  EXPECT_EQ(check_expr_scope(marker, bound),
            "SyntaxError: a label predicate (':Label') requires a variable on its left side");

  // A variable-length relationship may reuse a value variable; a single hop may not.
  Pattern var_length = pattern(node("a"), {{rel("r", std::nullopt), node("b")}});
  // Setting a range is what makes the relationship variable-length. In Cypher such a variable
  // names a list of relationships, which is itself a value, so r may already be bound to one.
  var_length.rels[0].rel.range = syntax::RelRange{1, 2};
  EXPECT_EQ(check_pattern_value_conflict(var_length, NameSet{"r"}), std::nullopt);
  Pattern single = pattern(node("a"), {{rel("r", std::nullopt), node("b")}});
  EXPECT_EQ(check_pattern_value_conflict(single, NameSet{"r"}),
            "SyntaxError(VariableTypeConflict): variable 'r' is bound to a value and cannot be used as a "
            "graph element");
}

TEST(ExprTools, ContainsAggregateSkipsPatternComprehensions) {
  EXPECT_TRUE(contains_aggregate(list_comp("x", var("xs"), std::nullopt, count_star())));
  Pattern p = pattern(node("a"));
  // The empty Box means there is no WHERE. The count(*) sits in the projection, yet the search
  // does not enter a pattern comprehension, while it does enter the list comprehension above.
  Expr pc = Expr::PatternComprehension{Box<Pattern>(p), Box<Expr>(), Box<Expr>(count_star())};
  EXPECT_FALSE(contains_aggregate(pc));
}

// The expression of `RETURN text`.
Expr parsed_expr(const std::string& text) {
  auto parsed = syntax::parser::parse("RETURN " + text);
  // The ASSERT macros need a function returning void, so a parse failure is recorded with EXPECT
  // and a null expression is returned for the caller to go on with.
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? parsed->statement.as<syntax::Query>().items.at(0).expr : Expr::null();
}

TEST(ExprTools, ReplaceKeyParts) {
  struct Case {
    std::vector<std::string> keys;
    std::string text;
    std::string expected;  // with key i read as the variable ki
  };
  // Keys match by structure, so parentheses around a key or around the text make no difference. A
  // part is left alone inside an aggregate, or where a local name hides the key's variable: in [b
  // IN l | b.name] the b is the element, not the grouped one. The start value of reduce and the
  // list of any lie outside that scope and are replaced. In the last row n is the outer start
  // node, so n.x becomes k1, but m is bound by the pattern, so m.x stays.
  const std::vector<Case> cases{
      {{"toUpper(b.name)"}, "toUpper(b.name) + 'x'", "k0 + 'x'"},
      {{"b.x", "b.x + 1"}, "b.x + 1", "k1"},  // the outermost part first
      {{"b.age > 30"}, "(b.age > 30) OR b.age > 30", "k0 OR k0"},
      {{"(b.age > 30)"}, "NOT b.age > 30", "NOT k0"},
      {{"b.name"}, "count(b.name) + size(b.name)", "count(b.name) + size(k0)"},
      {{"b.name"}, "[b IN l | b.name] + [c IN l WHERE c > b.name | b.name]",
       "[b IN l | b.name] + [c IN l WHERE c > k0 | k0]"},
      {{"a.x"}, "reduce(s = a.x, a IN l | s + a.x) + any(y IN [a.x] WHERE y = a.x)",
       "reduce(s = k0, a IN l | s + a.x) + any(y IN [k0] WHERE y = k0)"},
      {{"m.x", "n.x"}, "[(n)-->(m) WHERE n.x > 0 | m.x]", "[(n)-->(m) WHERE k1 > 0 | m.x]"},
  };
  for (const Case& c : cases) {
    std::vector<Expr> key_exprs;
    for (const auto& k : c.keys) key_exprs.push_back(parsed_expr(k));
    // The pointers refer into key_exprs, so they are taken only once that vector is complete;
    // growing it later could move its elements.
    std::vector<const Expr*> keys;
    for (const auto& k : key_exprs) keys.push_back(&k);
    Expr e = parsed_expr(c.text);
    // The callback receives the index of the matching key and returns the expression to put in its
    // place.
    replace_key_parts(e, keys, [](std::size_t i) { return Expr::variable("k" + std::to_string(i)); });
    EXPECT_EQ(e, parsed_expr(c.expected)) << c.text;
  }
}

TEST(StructuralEquality, Cases) {
  EXPECT_NE(prop("n", "name"), prop("n", "Name"));
  // Names compare exactly as written here, even though is_known_function folds case.
  EXPECT_NE(call("toUpper", {var("x")}), call("toupper", {var("x")}));
  EXPECT_NE(agg(syntax::AggFunc::Kind::Count, var("x"), true), agg(syntax::AggFunc::Kind::Count, var("x")));
  // An integer and a float literal differ even when their values are equal.
  EXPECT_NE(lit(1), Expr(syntax::Literal::float_(1.0)));
  // Floats compare by value and not by bits: the two zeros are equal, and a NaN is unequal even to
  // itself. Equality must therefore not take a shortcut for identical objects.
  EXPECT_EQ(Expr(syntax::Literal::float_(-0.0)), Expr(syntax::Literal::float_(0.0)));
  Expr nan = syntax::Literal::float_(std::nan(""));
  EXPECT_NE(nan, nan);
  // with_map creates the empty property map that the inserts below write through.
  syntax::NodePattern a = node("n", {}, {}, true), b = node("n", {}, {}, true);
  a.properties->insert("a", lit(1));
  a.properties->insert("b", lit(2));
  b.properties->insert("b", lit(2));
  b.properties->insert("a", lit(1));
  // The order in which properties were inserted does not matter.
  EXPECT_EQ(a, b);
  Expr::Case with_else{Box<Expr>(), {}, Box<Expr>(Expr::null())};
  with_else.arms.push_back({Box<Expr>(var("a")), Box<Expr>(lit(1))});
  Expr::Case without_else = with_else;
  // Leaves no ELSE at all, which must stay distinct from an explicit ELSE NULL even though both
  // evaluate to null.
  without_else.else_expr.reset();
  EXPECT_NE(Expr(with_else), Expr(without_else));
}

TEST(StarExpansion, Table) {
  struct Case {
    std::vector<syntax::ReturnItem> items;
    NameSet scope;
    std::vector<std::string> expected;
  };
  std::vector<Case> cases;
  {
    std::vector<syntax::ReturnItem> items;
    items.push_back(star());
    items.push_back(item(prop("n", "x"), "y"));
    // The star's names come in byte order, capitals before the underscore before small letters,
    // and take the place of the star ahead of y.
    cases.push_back({std::move(items), NameSet{"b", "a", "Z", "_x"}, {"Z", "_x", "a", "b", "y"}});
  }
  {
    std::vector<syntax::ReturnItem> items;
    items.push_back(item(count_star(), "c"));
    items.push_back(star());
    // The names go where the star stood, so the item written before it stays first.
    cases.push_back({std::move(items), NameSet{"n", "m"}, {"c", "m", "n"}});
  }
  {
    std::vector<syntax::ReturnItem> items;
    items.push_back(star());
    cases.push_back({std::move(items), NameSet{"n"}, {"?"}});  // a lone star stays
  }
  {
    std::vector<syntax::ReturnItem> items;
    items.push_back(star());
    items.push_back(item(var("a")));
    cases.push_back({std::move(items), NameSet{"a"}, {"a", "a"}});  // duplicates are kept
  }
  {
    std::vector<syntax::ReturnItem> items;
    items.push_back(star());
    items.push_back(item(lit(1), "one"));
    // With nothing in scope, a star beside other items expands to no items and disappears, unlike
    // the lone star above.
    cases.push_back({std::move(items), NameSet{}, {"one"}});
  }
  for (auto& c : cases) {
    expand_return_star(c.items, c.scope);
    EXPECT_EQ(item_names(c.items), c.expected);
  }
  std::vector<syntax::ReturnItem> items;
  items.push_back(star());
  items.push_back(item(lit(1), "one"));
  expand_return_star(items, NameSet{"ab"});
  ASSERT_EQ(items.size(), 2u);
  // An expanded item carries the variable's name as its source text and has no alias.
  EXPECT_EQ(items[0].source_text, "ab");
  EXPECT_FALSE(items[0].alias.has_value());
}

}  // namespace
}  // namespace kavrodb::semantic
