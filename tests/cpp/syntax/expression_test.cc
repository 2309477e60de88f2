// Expression grammar: every form, precedence and the fold rules, as trees.
#include "test_util.h"
#include "../param_text.h"

namespace kavrodb::syntax::testing {
namespace {

// An expression and its tree in prefix form. An underscore stands for a part left out, a trailing
// f marks a float, and quotes mark a string, so 'name' is a literal key and name a variable.
struct Case {
  const char* expr;
  const char* tree;
};

void PrintTo(const Case& c, std::ostream* os) { *os << testing_support::param_text(c.expr); }

class ExpressionTree : public ::testing::TestWithParam<Case> {};

// The tree is compared as text, so a change in how trees print breaks these tables as surely as a
// change in the grammar.
TEST_P(ExpressionTree, ParsesTo) {
  EXPECT_EQ(expr_text(GetParam().expr), GetParam().tree) << GetParam().expr;
}

// 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, so it is kept as a
// marker call until a minus sign in front turns it into the smallest integer. A second minus
// leaves that value unchanged, because its positive twin does not exist. The float zero keeps its
// sign. 0x1F is 16 + 15 = 31 and 0o17 is 8 + 7 = 15.
INSTANTIATE_TEST_SUITE_P(Literals, ExpressionTree,
                         ::testing::Values(Case{"42", "42"},
                                           Case{"9223372036854775807", "9223372036854775807"},
                                           Case{"9223372036854775808", "(call __neg_min_int__)"},
                                           Case{"-9223372036854775808", "-9223372036854775808"},
                                           Case{"- -9223372036854775808", "-9223372036854775808"},
                                           Case{"1.5", "1.5f"}, Case{"-0.0", "-0f"}, Case{"'abc'", "'abc'"},
                                           Case{"TRUE", "true"}, Case{"false", "false"}, Case{"NuLL", "null"},
                                           Case{"$p", "$p"}, Case{"n", "n"}, Case{"count", "count"},
                                           Case{"0x1F", "31"}, Case{"0o17", "15"}));

// Operators of one level group from the left, powers included: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64, not
// 512. IN and the string tests bind tighter than = but looser than +, and IS NULL tighter than IN.
// A minus folds into a number before the power applies, so -2 ^ 2 squares -2; before other
// operands it becomes a subtraction from 0. Brackets around a comparison survive as one
// __grouped__ call, however many there are, which keeps (a < b) < c distinct from the chain a < b
// < c. Other brackets vanish.
INSTANTIATE_TEST_SUITE_P(
    Operators, ExpressionTree,
    ::testing::Values(
        Case{"1 + 2 * 3", "(Add 1 (Mul 2 3))"}, Case{"1 - 2 - 3", "(Sub (Sub 1 2) 3)"},
        Case{"2 ^ 3 ^ 2", "(Pow (Pow 2 3) 2)"}, Case{"10 % 3 * 2", "(Mul (Mod 10 3) 2)"},
        Case{"a < b < c", "(Lt (Lt a b) c)"}, Case{"a <> b", "(Ne a b)"}, Case{"a != b", "(Ne a b)"},
        Case{"a = b IN c", "(Eq a (call __in__ b c))"}, Case{"a + b IN c", "(call __in__ (Add a b) c)"},
        Case{"a NOT IN b", "(not (call __in__ a b))"}, Case{"NOT a IN b", "(not (call __in__ a b))"},
        Case{"a not contains b", "(not (call __contains__ a b))"},
        Case{"a STARTS WITH b ENDS WITH c", "(call __ends_with__ (call __starts_with__ a b) c)"},
        Case{"a NOT STARTS WITH b", "(not (call __starts_with__ a b))"},
        Case{"a NOT ENDS WITH b", "(not (call __ends_with__ a b))"},
        Case{"a =~ b = c", "(Eq (call __regex__ a b) c)"},
        Case{"a OR b XOR c AND d", "(Or a (Xor b (And c d)))"},
        Case{"a AND b OR c AND d", "(Or (And a b) (And c d))"}, Case{"NOT a = b", "(not (Eq a b))"},
        Case{"NOT a AND b", "(And (not a) b)"}, Case{"NOT NOT a", "(not (not a))"},
        Case{"a = b IS NULL", "(Eq a (isnull b))"}, Case{"a IN b IS NULL", "(call __in__ a (isnull b))"},
        Case{"a + b IS NULL", "(isnull (Add a b))"}, Case{"a IS NULL IS NOT NULL", "(isnotnull (isnull a))"},
        Case{"-5", "-5"}, Case{"- -5", "5"}, Case{"-2.5", "-2.5f"}, Case{"-x", "(Sub 0 x)"},
        Case{"-'abc'", "(Sub 0 'abc')"}, Case{"-2 ^ 2", "(Pow -2 2)"}, Case{"-a.b", "(Sub 0 a.b)"},
        Case{"-a + b", "(Add (Sub 0 a) b)"}, Case{"a * -b", "(Mul a (Sub 0 b))"}, Case{"-(5)", "-5"},
        Case{"-a IS NULL", "(isnull (Sub 0 a))"}, Case{"NOT a IS NULL", "(not (isnull a))"},
        Case{"(1 + 2)", "(Add 1 2)"}, Case{"(a < b)", "(call __grouped__ (Lt a b))"},
        Case{"((a < b))", "(call __grouped__ (Lt a b))"},
        Case{"(a < b) < c", "(Lt (call __grouped__ (Lt a b)) c)"}, Case{"(a AND b)", "(And a b)"},
        Case{"(x)", "x"}));

// The first property of a variable prints as n.name; a further step, or one on any other base,
// becomes a subscript with a string key. Several labels turn into label tests joined by And from
// the left. A label after something that is not a plain variable depends on what stands before it:
// after n.x it gets an invalid name, while after a bracketed And it takes the variable of the last
// label test, here b.
INSTANTIATE_TEST_SUITE_P(
    Accessors, ExpressionTree,
    ::testing::Values(Case{"n.name", "n.name"}, Case{"n.address.city", "(sub n.address 'city')"},
                      Case{"n.count", "n.count"}, Case{"f(x).y", "(sub (call f x) 'y')"},
                      Case{"$p.k", "(sub $p 'k')"}, Case{"list[0]", "(sub list 0)"},
                      Case{"list[-1]", "(sub list -1)"}, Case{"list[a..b]", "(slice list a b)"},
                      Case{"list[..b]", "(slice list _ b)"}, Case{"list[a..]", "(slice list a _)"},
                      Case{"list[..]", "(slice list _ _)"}, Case{"a[0][1]", "(sub (sub a 0) 1)"},
                      Case{"a[0].b", "(sub (sub a 0) 'b')"}, Case{"n:Person", "(label n Person)"},
                      Case{"n:A:B:C", "(And (And (label n A) (label n B)) (label n C))"},
                      Case{"n.x:A", "(And n.x (label <invalid> A))"}, Case{"n:A.x", "(sub (label n A) 'x')"},
                      Case{"(a:L AND b:M):C", "(And (And (label a L) (label b M)) (label b C))"},
                      Case{"NOT n:Person", "(not (label n Person))"}, Case{"n.x IS NULL", "(isnull n.x)"}));

// An aggregate name yields an aggregate only when its arguments fit: one for count or sum, two for
// the percentiles. Otherwise it stays a plain call, as with sum(a, b) and even sum(a,), where the
// trailing comma is enough. DISTINCT is a modifier only when an expression follows: alone or
// before a dot it is read as a variable, and in count(distinct - 1) the operand is -1. Names keep
// the case they were written in. The parser accepts an aggregate inside an aggregate.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExpressionTree,
    ::testing::Values(
        Case{"count(*)", "count(*)"}, Case{"COUNT ( * )", "count(*)"},
        Case{"count(*) + 1", "(Add count(*) 1)"}, Case{"count()", "(call count)"},
        Case{"toString(x)", "(call toString x)"}, Case{"timestamp()", "(call timestamp)"},
        Case{"substring(s, 1, 2,)", "(call substring s 1 2)"},
        Case{"duration.between(a, b)", "(call duration.between a b)"},
        Case{"Duration.Between(a, b)", "(call Duration.Between a b)"}, Case{"a.b.c.d(x)", "(call a.b.c.d x)"},
        Case{"n.name(1)", "(call n.name 1)"}, Case{"exists(n.name)", "(call exists n.name)"},
        Case{"true(x)", "(call true x)"},
        Case{"f(g(x), [1, 2], {k: 1})", "(call f (call g x) (call __list__ 1 2) (call __map__ 'k' 1))"},
        Case{"count(x)", "(agg count x)"}, Case{"collect(DISTINCT x)", "(agg collect distinct x)"},
        Case{"stdevp(DISTINCT x)", "(agg stdevp distinct x)"},
        Case{"count(DISTINCT(x))", "(agg count distinct x)"}, Case{"sum(a, b)", "(call sum a b)"},
        Case{"sum(a,)", "(call sum a)"}, Case{"count(DISTINCT)", "(call count DISTINCT)"},
        Case{"count(distinct.name)", "(call count distinct.name)"},
        Case{"count(distinct - 1)", "(agg count distinct -1)"},
        Case{"percentileDisc(x.v, 0.5)", "(agg percentileDisc x.v 0.5f)"},
        Case{"percentileCont(x, $p)", "(agg percentileCont x $p)"},
        Case{"percentileDisc(x)", "(call percentileDisc x)"},
        Case{"count(count(x))", "(agg count (agg count x))"},
        Case{"collect(x)[0]", "(sub (agg collect x) 0)"}));

// Special forms are told from ordinary ones by what follows. [x IN l] is a comprehension, but the
// comma in [a IN b, c] makes it a list holding an IN test. [(a)] is a list and [p = (a)] holds an
// equality, while a bar after a labelled node makes a pattern comprehension. filter and extract
// become list comprehensions, and filter without WHERE stays a call. Map entries keep their order
// and repeated keys, and words such as count, end and where still serve as names.
INSTANTIATE_TEST_SUITE_P(
    KeywordForms, ExpressionTree,
    ::testing::Values(
        Case{"CASE WHEN x THEN 1 END", "(case _ (when x 1) _)"},
        Case{"case when x then 1 end", "(case _ (when x 1) _)"},
        Case{"CASE n WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "(case n (when 1 'a') (when 2 'b') 'c')"},
        Case{"all(x IN l WHERE x > 0)", "(all x l (Gt x 0))"},
        Case{"single(x IN l WHERE x)", "(single x l x)"},
        Case{"none(x IN [1] WHERE x)", "(none x (call __list__ 1) x)"}, Case{"any(x)", "(call any x)"},
        Case{"[x IN l WHERE x > 1 | x * 2]", "(listcomp x l (Gt x 1) (Mul x 2))"},
        Case{"[x IN l]", "(listcomp x l _ _)"},
        Case{"[(a)-->(b) | b.name]", "(patcomp (a)-[]->(b) _ b.name)"},
        Case{"[p = (a:L {k: 1})<-[:R]-(b) WHERE b.x | p]", "(patcomp p=(a:L {k: 1})<-[:R]-(b) b.x p)"},
        Case{"[1, 2,]", "(call __list__ 1 2)"}, Case{"[]", "(call __list__)"},
        Case{"{a: 1, a: 2}", "(call __map__ 'a' 1 'a' 2)"}, Case{"{}", "(call __map__)"},
        Case{"{count: 1, where: {d: 3}}", "(call __map__ 'count' 1 'where' (call __map__ 'd' 3))"},
        Case{"filter(x IN [1, 2, 3] WHERE x > 1)", "(listcomp x (call __list__ 1 2 3) (Gt x 1) _)"},
        Case{"filter(x IN l)", "(call filter (call __in__ x l))"},
        Case{"filter(where IN l WHERE where > 0)", "(listcomp where l (Gt where 0) _)"},
        Case{"extract(x IN l | x * 2)", "(listcomp x l _ (Mul x 2))"},
        Case{"extract(x IN l WHERE x > 0 | x * 2)", "(listcomp x l (Gt x 0) (Mul x 2))"},
        Case{"reduce(s = 0, x IN l | s + x)", "(reduce s 0 x l (Add s x))"},
        Case{"CASE a + 1 WHEN 2 THEN b END", "(case (Add a 1) (when 2 b) _)"},
        Case{"CASE WHEN a THEN CASE WHEN b THEN 1 END END", "(case _ (when a (case _ (when b 1) _)) _)"},
        Case{"ALL(x IN xs WHERE ANY(y IN x WHERE y > 1))", "(all x xs (any y x (Gt y 1)))"},
        Case{"any(x IN xs)", "(call any (call __in__ x xs))"}, Case{"[x]", "(call __list__ x)"},
        Case{"[a IN b, c]", "(call __list__ (call __in__ a b) c)"}, Case{"[(a)]", "(call __list__ a)"},
        Case{"[p = (a)]", "(call __list__ (Eq p a))"}, Case{"[(1 + 2)]", "(call __list__ (Add 1 2))"},
        Case{"[x IN xs | x.name]", "(listcomp x xs _ x.name)"},
        Case{"[where IN xs | where]", "(listcomp where xs _ where)"},
        Case{"[(a:Person:Admin {name: 'x'}) | a]", "(patcomp (a:Person:Admin {name: 'x'}) _ a)"},
        Case{"{Name: n.name, count: 1, end: 2}", "(call __map__ 'Name' n.name 'count' 1 'end' 2)"}));

// Only failure is checked, not the message, so error wording may change freely here. The list
// marks the edges of the grammar: DISTINCT outside an aggregate, a unary plus, a CASE without
// WHEN, a WHERE placed after the bar, and map keys that are not plain names.
TEST(ExpressionText, FailedFormsFallBackOrFail) {
  // The call forms that do not fit fall back to a variable, and the text fails.
  for (const char* e : {"count(DISTINCT *)",
                        "f(,)",
                        "f(a,,b)",
                        "foo(DISTINCT x)",
                        "$f(x)",
                        "()",
                        "(1",
                        "+5",
                        "CASE when WHEN 1 THEN 2 END",
                        "CASE ELSE 1 END",
                        "CASE x END",
                        "CASE WHEN a THEN 1",
                        "CASE WHEN a THEN 1 ELSE END",
                        "CASE WHEN a THEN 1 WHEN b END",
                        "none(1 IN xs WHERE true)",
                        "[x IN xs | x WHERE x > 1]",
                        "[(a:) | a]",
                        "[, 1]",
                        "{'a': 1}",
                        "{$p: 1}",
                        "{a: 1 b: 2}",
                        "{a:}",
                        "{a: 1",
                        "filter(x IN l WHERE)",
                        "filter(x.y IN l WHERE p)"})
    EXPECT_NE(error_of(std::string("RETURN ") + e), "OK") << e;
}

// A keyword has to match a whole word: countx does not start an aggregate, a quoted CASE is just a
// string, and STARTSWITH written together is not the two-word operator.
TEST(ExpressionText, KeywordsNeedExactLength) {
  EXPECT_EQ(expr_text("countx(x)"), "(call countx x)");
  EXPECT_EQ(expr_text("'CASE'"), "'CASE'");
  EXPECT_NE(error_of("RETURN a STARTSWITH b"), "OK");
}

}  // namespace
}  // namespace kavrodb::syntax::testing
