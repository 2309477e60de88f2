"""Statements the checks refuse before anything runs: an ORDER BY after an
aggregating projection that sorts on an aggregate the projection does not
compute or on a variable it does not group by, an aggregating item or sort
expression that reads a variable through a compound grouping key, a pattern
comprehension beside an aggregate whose pattern names a variable that is not
grouped, and a property read from a path variable. Each is refused on an empty
database, by `query` and by `explain`, so no data decides them."""
import re

import pytest

ORDER_BY_WITH = "parse error: SyntaxError(InvalidAggregation): an aggregation in ORDER BY must also be projected by WITH"
ORDER_BY_RETURN = ("parse error: SyntaxError(InvalidAggregation): "
                   "an aggregation in ORDER BY must also be projected by RETURN")


def path_property(name):
    return ("parse error: SyntaxError(InvalidArgumentType): property access cannot be applied to path variable '"
            + name + "'")


def not_a_key(name):
    return "parse error: SyntaxError(AmbiguousAggregationExpression): variable '" + name + "' is not a grouping key"


def not_grouped(name, clause):
    return ("parse error: SyntaxError: variable '" + name
            + "' referenced in aggregating ORDER BY is not a grouping key in " + clause)


@pytest.mark.parametrize("text, message", [
    ("MATCH (a) WITH a.num2 % 3 AS mod, min(a.num) AS min ORDER BY sum(a.num) RETURN mod, min", ORDER_BY_WITH),
    ("MATCH (a) WITH a.k AS k, count(*) AS c ORDER BY count(DISTINCT a) RETURN k", ORDER_BY_WITH),
    ("MATCH (a) RETURN a.num2 % 3 AS mod, min(a.num) AS min ORDER BY sum(a.num)", ORDER_BY_RETURN),
    ("MATCH (a) RETURN a.k, count(*) ORDER BY max(a.num) + count(*)", ORDER_BY_RETURN),
    # a sort expression that is not, or not only, a grouping expression
    ("MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY toLower(b.name)", not_grouped("b", "RETURN")),
    ("MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY b.name", not_grouped("b", "RETURN")),
    ("MATCH (b) WITH toUpper(b.name) AS x, count(*) AS c ORDER BY toUpper(b.name) + b.age RETURN x",
     not_grouped("b", "WITH")),
    ("MATCH (b) RETURN DISTINCT toUpper(b.name) AS x ORDER BY toLower(b.name)",
     "parse error: SyntaxError(UndefinedVariable): variable 'b' referenced in ORDER BY is not in DISTINCT scope"),
    # a compound grouping key does not cover the accesses it is made of, in an
    # aggregating item or in a sort expression holding an aggregate
    ("MATCH (me:Person)--(you:Person) RETURN me.age + you.age, me.age + you.age + count(*)", not_a_key("me")),
    ("MATCH (me:Person)--(you:Person) WITH me.age + you.age AS grp, me.age + you.age + count(*) AS agg "
     "RETURN grp, agg", not_a_key("me")),
    ("MATCH (me:Person)--(you:Person) RETURN me.age + you.age AS age, count(*) AS cnt "
     "ORDER BY me.age + you.age + count(*)", not_grouped("me", "RETURN")),
    ("MATCH (me:Person)--(you:Person) WITH me.age + you.age AS age, count(*) AS cnt "
     "ORDER BY me.age + you.age + count(*) RETURN age, cnt", not_grouped("me", "WITH")),
    ("MATCH (a)-->(b) RETURN a.x % 2 AS k, (a.x % 2) * 10 + sum(b.x)", not_a_key("a")),
    ("MATCH (a) RETURN (a.x + 1) AS k, a.x + 1 + count(*) AS c", not_a_key("a")),
    ("MATCH (a) RETURN a.x % 2 AS k, size([y IN [1] | y + a.x % 2]) + count(*) AS c", not_a_key("a")),
    ("MATCH (b) RETURN (b.age > 30) AS old, b.age > 30 OR count(*) > 5 AS z", not_a_key("b")),
    ("MATCH (n)-->(b) RETURN size([(n)-[*]->(m) | m]) AS k, size([(n)-[*]->(m) | m]) * 10 + count(*) AS s",
     not_a_key("n")),
    # a pattern comprehension reads its bound names after grouping
    ("MATCH (n:P) RETURN n.name AS k, count(*) + size([(n)-->() | 1])", not_a_key("n")),
    ("MATCH (n:P)-->(m) RETURN n, count(*) + size([(n)-->(m) | 1])", not_a_key("m")),
    ("MATCH (n:P)-->(m) RETURN n, count(*) ORDER BY size([(n)-->(m) | 1])", not_grouped("m", "RETURN")),
    ("MATCH r = (n)-[*]->() WHERE r.name = 'apa' RETURN r", path_property("r")),
    ("MATCH p = (a)-->(b) RETURN p.name", path_property("p")),
    ("MATCH p = (a)-->(b) WITH p RETURN p.since", path_property("p")),
    ("OPTIONAL MATCH p = (a)-->(b) RETURN [x IN [1] | p.name] AS names", path_property("p")),
    ("MATCH p = (a)-->(b) WITH p ORDER BY p.weight RETURN 1 AS one", path_property("p")),
])
def test_checks_refuse_before_running(db, text, message):
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        db.query(text)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        db.explain(text)


@pytest.mark.parametrize("text", [
    # the aggregate sorted on is one the projection computes
    "MATCH (a) WITH a.num2 % 3 AS mod, min(a.num) AS min ORDER BY min(a.num) RETURN mod, min",
    "MATCH (a) RETURN a.k AS k, count(*) ORDER BY count(*) DESC",
    "MATCH (a) RETURN a.k AS k, 1 + count(*) AS c ORDER BY count(*)",
    # an aggregate beside a grouping key that is the access itself
    "MATCH (a)-->(b) RETURN a.x AS k, a.x % 2 * 10 + sum(b.x)",
    "MATCH (a) WITH a.x AS v RETURN v AS k, v + toString(count(*)) AS s",
    "MATCH (me:Person)--(you:Person) RETURN me.age AS age, count(you.age) AS cnt ORDER BY me.age + count(you.age)",
    # a sort expression built from grouping expressions
    "MATCH (b) RETURN toUpper(b.name) AS x, count(*) ORDER BY toUpper(b.name)",
    "MATCH (b) WITH toUpper(b.name) AS x, count(*) AS c ORDER BY toUpper(b.name) + 'x' RETURN x",
    "MATCH (b) RETURN (b.age > 30) AS old, count(*) ORDER BY b.age > 30",
    "MATCH (b) RETURN b.name AS k, b.name + toString(count(*)) AS s ORDER BY b.name + toString(count(*))",
    "MATCH (b) RETURN DISTINCT toUpper(b.name) AS x ORDER BY toUpper(b.name)",
    # a comprehension's own variables are not grouping keys
    "MATCH (n) RETURN n.x AS k, count(*) ORDER BY [x IN [1, 2] | x]",
    "MATCH (n) RETURN DISTINCT n.x AS k ORDER BY reduce(s = 0, x IN [1] | s + x)",
    "MATCH (n) RETURN n, count(*) + size([(n)-->(m) WHERE m.x > 1 | m.y])",
    # a name bound as a path and again as something else is not judged a path
    "MATCH p = (a)-->(b) WITH {name: 'x'} AS p RETURN p.name",
    "MATCH p = (a)-->(b) RETURN [p IN [{name: 1}] | p.name] AS names",
    "MATCH p = (a)-->(b) RETURN nodes(p)[0].name, length(p)",
])
def test_checks_let_sound_queries_through(db, text):
    db.query(text)
