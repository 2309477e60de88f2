"""Read queries that once gave wrong rows, a wrong count or an error: optional
matches (leading, chained, reading earlier variables), WITH ... WHERE and
WITH ... ORDER BY over renamed names, grouping keys reused by aggregating
items, candidate ids across a renaming WITH, fused counts over type
alternatives and closed hops, relationship uniqueness across the patterns of
one MATCH, property maps on variable-length relationships, entities taken out
of lists, pattern comprehensions beside aggregates, comprehensions in a sort
after grouping, variable-length patterns over a bound relationship list, and
the explain text of count(DISTINCT ...); and label tests of several labels,
which read a node's labels once per test.

Every case runs twice: in this process, and in a child process with the row
pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1), where no fused operator is used."""
import gc
import json
import os
import subprocess
import sys

import pytest

import kavrodb

# name -> (nodes as (labels, properties), edges as (source, target, type, properties))
GRAPHS = {
    # Fused counts over type alternatives.
    "alternatives": (
        [(["A"], {"n": "x1"}), (["A"], {"n": "x2"}), (["B"], {"n": "y"}), ([], {"n": "z"})],
        [(0, 2, "R", {}), (1, 2, "Q", {}), (0, 2, "S", {}), (3, 2, "R", {})],
    ),
    # One self-loop among three relationships of one type.
    "loop": (
        [(["P"], {}), (["P"], {}), (["P"], {})],
        [(0, 0, "R", {}), (0, 1, "R", {}), (1, 2, "R", {})],
    ),
    "optional": (
        [(["A"], {"n": "a", "x": 1}), (["B"], {"n": "b", "x": 1}), ([], {"n": "c"}), (["B"], {"n": "d", "x": 2}),
         (["A"], {"n": "e", "x": 5})],
        [(0, 1, "R", {}), (1, 2, "R", {}), (2, 3, "R", {})],
    ),
    "numbers": (
        [(["N"], {"x": 1, "y": "c"}), (["N"], {"x": 3, "y": "a"}), (["N"], {"x": 2, "y": "b"})],
        [(0, 2, "R", {}), (2, 0, "R", {})],
    ),
    "rename": (
        [(["B"], {"name": "b1"}), (["A"], {"name": "m"}), (["B"], {"name": "b2"}), ([], {"name": "o"})],
        [(0, 1, "R", {}), (2, 3, "R", {})],
    ),
    "groups": (
        [(["A"], {"x": 1}), (["A"], {"x": 1}), (["A"], {"x": 2})],
        [],
    ),
    "one_rel": (
        [([], {"n": "a"}), ([], {"n": "b"})],
        [(0, 1, "R", {})],
    ),
    "two_rels": (
        [([], {"n": "a"}), ([], {"n": "b"}), ([], {"n": "c"})],
        [(0, 1, "R", {}), (1, 2, "R", {})],
    ),
    "weights": (
        [([], {"n": "a"}), ([], {"n": "b"}), ([], {"n": "c"}), ([], {"n": "d"})],
        [(0, 1, "R", {"w": 1}), (1, 2, "R", {"w": 1}), (2, 3, "R", {"w": 2}), (0, 3, "S", {"w": 1})],
    ),
    "entities": (
        [(["A"], {"n": "a"}), (["B"], {"n": "b"})],
        [(0, 1, "R", {"k": 7})],
    ),
    "names": (
        [(["P"], {"name": "bob", "age": 40}), (["P"], {"name": "al", "age": 20}), (["P"], {"name": "cy", "age": 35}),
         (["P"], {"name": "Al", "age": 50})],
        [],
    ),
    "keyed": (
        [(["A"], {"x": 1, "num": 5, "num2": 1}), (["A"], {"x": 2, "num": 3, "num2": 2}),
         (["A"], {"x": 3, "num": 9, "num2": 4}), (["A"], {"x": 4, "num": 1, "num2": 5}),
         (["B"], {"x": 10}), (["B"], {"x": 20}), (["B"], {"x": 30})],
        [(0, 4, "R", {}), (0, 5, "R", {}), (1, 6, "R", {}), (2, 4, "R", {}), (3, 5, "R", {}), (3, 6, "R", {})],
    ),
    # Label tests of several labels, one node with many.
    "labels": (
        [(["A", "B", "C"], {"n": "abc"}), (["A", "B"], {"n": "ab"}), ([], {"n": "none"}),
         (["L%d" % i for i in range(300)], {"n": "many"})],
        [(1, 0, "R", {}), (2, 3, "R", {})],
    ),
}

# x:L0:L1:...:L299, every label of the node "many".
MANY = "x:" + ":".join("L%d" % i for i in range(300))

# (graph, query, parameters, expected rows, whether the row order is part of the answer)
CASES = [
    # Type alternatives in counts: each alternative once.
    ("alternatives", "MATCH (x:A)-[:R|Q]->(y) RETURN count(*)", None, [[2]], True),
    ("alternatives", "MATCH (x:A)-[:R|Q]->(y:B) RETURN count(*)", None, [[2]], True),
    ("alternatives", "MATCH (x:A)-[:R|Q]->(y {n: 'y'}) RETURN count(*)", None, [[2]], True),
    ("alternatives", "MATCH ()-[r:R|Q]->() RETURN count(r)", None, [[3]], True),
    ("alternatives", "MATCH (x)-[:R|Q|R]->(y) RETURN count(*)", None, [[3]], True),
    ("alternatives", "MATCH (x:A)-[:R|S]->(y)-[:R|Q]->(z) RETURN count(*)", None, [[0]], True),
    # A closed hop is not the count of its type.
    ("loop", "MATCH (x)-[:R]->(x) RETURN count(*)", None, [[1]], True),
    ("loop", "MATCH (x:P)-[:R]->(x) RETURN count(*)", None, [[1]], True),
    ("loop", "MATCH (x)-[r:R]->(x) RETURN count(r)", None, [[1]], True),
    # A leading OPTIONAL MATCH is the optional side of what follows it.
    ("optional", "OPTIONAL MATCH (x:A) MATCH (x)-->(y) RETURN x.n, y.n", None, [["a", "b"]], False),
    ("optional", "OPTIONAL MATCH (x:Z) MATCH (x)-->(y) RETURN x.n, y.n", None, [], False),
    ("optional", "OPTIONAL MATCH (p:Person {name: 'Zed'}) OPTIONAL MATCH (p)-->(f) RETURN p.name, f.name",
     None, [[None, None]], False),
    ("optional", "OPTIONAL MATCH (x:A {n: 'a'}) OPTIONAL MATCH (x)-->(f) RETURN x.n, f.n", None, [["a", "b"]], False),
    ("optional", "OPTIONAL MATCH (x:Z) RETURN x", None, [[None]], False),
    # An OPTIONAL MATCH reading earlier variables runs per earlier row.
    ("optional", "UNWIND [1, 3] AS k OPTIONAL MATCH (b:B {x: k}) RETURN k, b.n", None,
     [[1, "b"], [3, None]], False),
    ("optional", "UNWIND [1.0, [1], null] AS k OPTIONAL MATCH (b:B {x: k}) RETURN k, b.n", None,
     [[1.0, "b"], [[1], None], [None, None]], False),
    ("optional", "UNWIND [1, 3] AS k OPTIONAL MATCH (b:B) WHERE b.x = k RETURN k, b.n", None,
     [[1, "b"], [3, None]], False),
    ("optional", "UNWIND $ids AS id OPTIONAL MATCH (n:B {x: id})-[:R]->(m) RETURN id, count(m)",
     {"ids": [1, 2, 9]}, [[1, 1], [2, 0], [9, 0]], False),
    ("optional", "MATCH (a:A) OPTIONAL MATCH (a)-->(b) RETURN a.n, b.n", None, [["a", "b"], ["e", None]], False),
    ("optional", "MATCH (a:A) OPTIONAL MATCH (a)-->(b)-->(c) RETURN a.n, b.n, c.n", None,
     [["a", "b", "c"], ["e", None, None]], False),
    ("optional", "MATCH (a:A) OPTIONAL MATCH (b)-->(a) RETURN a.n, b.n", None, [["a", None], ["e", None]], False),
    ("optional", "MATCH (a:A) OPTIONAL MATCH (a)-->(b) WHERE b.x > a.x RETURN a.n, b.n", None,
     [["a", None], ["e", None]], False),
    ("optional", "MATCH (a:A) OPTIONAL MATCH (a)-->(b:B) OPTIONAL MATCH (b)-->(c) RETURN a.n, b.n, c.n", None,
     [["a", "b", "c"], ["e", None, None]], False),
    ("optional", "MATCH (y {n: 'c'}) OPTIONAL MATCH (x)-->(y) RETURN x.n", None, [["b"]], False),
    ("optional", "MATCH (a {n: 'a'}) OPTIONAL MATCH (a)-->(b), (b)-->(c:B) RETURN b.n, c.n", None,
     [[None, None]], False),
    # The names given to unnamed pattern parts and internal columns never
    # meet (or hide) a name the query wrote.
    ("optional", "MATCH (a:A)-->(_target_1_1) OPTIONAL MATCH (a)-->(x)-->() RETURN a.n, x.n", None,
     [["a", "b"]], False),
    ("optional", "MATCH (a:A)-->(_target_0_0) RETURN *", None, [[{"n": "b", "x": 1}, {"n": "a", "x": 1}]], False),
    ("optional", "UNWIND [1] AS _ret_agg_0 UNWIND [2] AS _path_x RETURN *", None, [[2, 1]], False),
    ("optional", "MATCH (a:A {n: 'a'}) WITH a, 1 AS __pc_rel_1 RETURN [(a)-->(b) | __pc_rel_1] AS l", None,
     [[[1]]], False),
    # WITH ... WHERE reads the names the WITH binds.
    ("numbers", "MATCH (n:N) WITH n.x AS n WHERE n > 1 RETURN n", None, [[2], [3]], False),
    ("numbers", "MATCH (n:N) WITH count(*) AS n WHERE n > 0 RETURN n", None, [[3]], False),
    ("numbers", "MATCH (n:N) WITH count(*) AS c WHERE false RETURN c", None, [], False),
    ("numbers", "MATCH (n:N) WITH n.y AS y, count(*) AS c WHERE c = 1 AND y <> 'a' RETURN y", None,
     [["b"], ["c"]], False),
    ("numbers", "MATCH (a)-->(b) WITH b AS a WHERE a.x = 1 RETURN a.x", None, [[1]], False),
    ("numbers", "MATCH (a)-->(b) WITH a AS b, b AS a WHERE b.x = 1 RETURN b.x, a.x", None, [[1, 2]], False),
    ("numbers", "UNWIND [1, 2] AS x UNWIND [x + 10] AS x MATCH (n:N {x: 1}) WHERE x > 11 RETURN x", None,
     [[12]], False),
    # Candidate ids stop at a renaming WITH.
    ("rename", "MATCH (n:B)-->(m) WITH m AS n MATCH (n:A) RETURN n.name", None, [["m"]], False),
    ("rename", "MATCH (n:B) WITH n AS m MATCH (m)-->(n) RETURN n.name", None, [["m"], ["o"]], False),
    # WITH ... ORDER BY a name it does not project.
    ("numbers", "MATCH (n:N) WITH n.y AS k ORDER BY n.x DESC RETURN k", None, [["a"], ["b"], ["c"]], True),
    ("numbers", "MATCH (n:N) WITH n.y AS x ORDER BY n.x RETURN x", None, [["c"], ["b"], ["a"]], True),
    ("numbers", "MATCH (n:N) WITH n.y AS k ORDER BY n.x DESC LIMIT 2 RETURN k", None, [["a"], ["b"]], True),
    ("numbers", "MATCH (n:N) WITH n.y AS k ORDER BY n.x SKIP 1 LIMIT 1 RETURN k", None, [["b"]], True),
    ("numbers", "MATCH (n:N) WITH n.y AS n ORDER BY n DESC RETURN n", None, [["c"], ["b"], ["a"]], True),
    # An aggregating item reusing a grouping expression.
    ("groups", "MATCH (n:A) RETURN n.x AS k, n.x + count(*) AS s", None, [[1, 3], [2, 3]], False),
    ("groups", "MATCH (n:A) RETURN n.x, n.x * count(*) AS s", None, [[1, 2], [2, 2]], False),
    ("groups", "MATCH (n:A) WITH n.x AS k, n.x * 10 + count(*) AS s RETURN k, s", None, [[1, 12], [2, 21]],
     False),
    ("keyed", "MATCH (a:A)-->(b:B) RETURN a.x AS k, a.x % 2 * 10 + sum(b.x) AS v", None,
     [[1, 40], [2, 30], [3, 20], [4, 50]], False),
    ("keyed", "MATCH (a:A)-->(b:B) WITH a.x AS k, (a.x % 2) * 10 + sum(b.x) AS v RETURN k, v ORDER BY v DESC",
     None, [[4, 50], [1, 40], [2, 30], [3, 20]], True),
    # ORDER BY an aggregate the projection computes.
    ("keyed", "MATCH (a:A) WITH a.num2 % 3 AS mod, min(a.num) AS min ORDER BY min(a.num) RETURN mod, min", None,
     [[2, 1], [1, 5]], True),
    ("keyed", "MATCH (a:A) RETURN a.num2 % 3 AS mod, 1 + min(a.num) AS m ORDER BY min(a.num) DESC", None,
     [[1, 6], [2, 2]], True),
    # ORDER BY after grouping reads a grouping expression from its column,
    # also inside a larger expression and with parentheses around either side.
    ("names", "MATCH (b:P) RETURN toUpper(b.name) AS x, count(*) AS c ORDER BY toUpper(b.name)", None,
     [["AL", 2], ["BOB", 1], ["CY", 1]], True),
    ("names", "MATCH (b:P) RETURN toUpper(b.name), count(*) ORDER BY toUpper(b.name) DESC", None,
     [["CY", 1], ["BOB", 1], ["AL", 2]], True),
    ("names", "MATCH (b:P) RETURN toUpper(b.name) AS x, count(*) AS c ORDER BY size(toUpper(b.name)) DESC, "
     "toUpper(b.name) + 'x'", None, [["BOB", 1], ["AL", 2], ["CY", 1]], True),
    ("names", "MATCH (b:P) WITH toUpper(b.name) AS x, count(*) AS c ORDER BY toUpper(b.name) DESC LIMIT 2 "
     "RETURN x, c", None, [["CY", 1], ["BOB", 1]], True),
    ("names", "MATCH (b:P) WITH toUpper(b.name) AS x, count(*) AS c ORDER BY c DESC, toUpper(b.name) + 'x' DESC "
     "RETURN x", None, [["AL"], ["CY"], ["BOB"]], True),
    ("names", "MATCH (b:P) RETURN b.age > 30 AS old, count(*) AS c ORDER BY (b.age > 30) DESC", None,
     [[True, 3], [False, 1]], True),
    ("names", "MATCH (b:P) WITH (b.age > 30) AS old, count(*) AS c ORDER BY b.age > 30 RETURN old, c", None,
     [[False, 1], [True, 3]], True),
    ("names", "MATCH (b:P) RETURN DISTINCT toUpper(b.name) AS x ORDER BY toUpper(b.name) DESC", None,
     [["CY"], ["BOB"], ["AL"]], True),
    # An aggregating item reads a key from its column, but not where a local
    # name shadows the key's variable.
    ("names", "MATCH (b:P) RETURN b.name AS k, [b IN [{name: 'z'}] | b.name][0] + toString(count(*)) AS z", None,
     [["bob", "z1"], ["al", "z1"], ["cy", "z1"], ["Al", "z1"]], False),
    # A name bound as a path, then as a map.
    ("keyed", "MATCH p = (a:A {x: 1})-->(b:B {x: 10}) WITH {name: 'x'} AS p RETURN p.name", None, [["x"]], False),
    # A relationship is used at most once per MATCH clause.
    ("one_rel", "MATCH (x)-[r1]-(y), (y)-[r2]-(z) RETURN count(*)", None, [[0]], True),
    ("one_rel", "MATCH (x)-[r1]-(y)-[r2]-(z) RETURN count(*)", None, [[0]], True),
    ("one_rel", "MATCH (x)-[r1]->(y), (z)-[r2]->(w) RETURN count(*)", None, [[0]], True),
    ("one_rel", "MATCH (x)-[r1]->(y) MATCH (z)-[r2]->(w) RETURN count(*)", None, [[1]], True),
    ("two_rels", "MATCH (x)-[r1]-(y), (y)-[r2]-(z) RETURN x.n, z.n", None, [["a", "c"], ["c", "a"]], False),
    ("two_rels", "MATCH (x)-[r1]->(y), (z)-[r2]->(w) RETURN count(*)", None, [[2]], True),
    ("two_rels", "MATCH (x)-[*1..2]->(y), (z)-[r]->(w) RETURN count(*)", None, [[2]], True),
    # A property map on a variable-length relationship holds for each of them.
    ("weights", "MATCH (x)-[r:R*1..3 {w: 1}]->(y) RETURN x.n, y.n", None,
     [["a", "b"], ["a", "c"], ["b", "c"]], False),
    ("weights", "MATCH (x)-[r*1..3 {w: 1}]->(y) RETURN count(*)", None, [[4]], True),
    ("weights", "MATCH (x {n: 'a'})-[*2 {w: 1}]->(y) RETURN y.n", None, [["c"]], False),
    ("weights", "WITH 1 AS _each_r MATCH (x)-[r:R*1..3 {w: _each_r}]->(y) RETURN x.n, y.n", None,
     [["a", "b"], ["a", "c"], ["b", "c"]], False),
    # An entity taken out of a list binds as that entity.
    ("entities", "MATCH (a:A) WITH head(collect(a)) AS x MATCH (x)-->(y) RETURN y.n", None, [["b"]], False),
    ("entities", "MATCH (a:A) WITH last(collect(a)) AS x MATCH (x)-->(y) RETURN y.n", None, [["b"]], False),
    ("entities", "MATCH (a:A) WITH coalesce(null, a) AS x MATCH (x)-->(y) RETURN y.n", None, [["b"]], False),
    ("entities", "MATCH (a:A) WITH head(collect(a)) AS x MATCH (x)-[r]->(y) RETURN y.n, r.k", None, [["b", 7]],
     False),
    ("entities", "MATCH ()-[r]->() WITH head(collect(r)) AS e MATCH ()-[e]->(y) RETURN y.n", None, [["b"]],
     False),
    # A relationship bound before is a check in an optional expansion.
    ("two_rels", "MATCH ()-[r]->(m {n: 'b'}) OPTIONAL MATCH (x)-[r]->(y) RETURN x.n, y.n", None, [["a", "b"]],
     False),
    ("two_rels", "MATCH (c {n: 'c'}) OPTIONAL MATCH p = (a)-->(b)-->(c) RETURN a.n, length(p)", None, [["a", 2]],
     False),
    # A pattern comprehension beside an aggregate is a grouping key: its value
    # is the one computed per input row, also where it is read again.
    ("two_rels", "MATCH (n)-->(b) WITH [p = (n)-->() | p] AS ps, count(b) AS c "
     "RETURN [q IN ps | [x IN nodes(q) | x.n]] AS ns, c", None, [[[["a", "b"]], 1], [[["b", "c"]], 1]], False),
    ("two_rels", "MATCH (n)-->(b) WITH [p = (n)-[*]->() | length(p)] AS ls, count(b) AS c RETURN ls, c", None,
     [[[1, 2], 1], [[1], 1]], False),
    ("two_rels", "MATCH (n)-->(b) RETURN n.n AS k, [(n)-->(m) | m.n] AS ms, count(b) AS c", None,
     [["a", ["b"], 1], ["b", ["c"], 1]], False),
    ("two_rels", "MATCH (n)-->(b) RETURN [(n)-->(m) | m.n], count(*)", None, [[["b"], 1], [["c"], 1]], False),
    ("two_rels", "MATCH (n)-->(b) RETURN sum(size([(n)-[*]->(m) | m])) AS s", None, [[3]], True),
    ("two_rels", "MATCH (n)-->(b) RETURN n.n AS k, collect([(n)-->(m) | m.n]) AS l", None,
     [["a", [["b"]]], ["b", [["c"]]]], False),
    ("two_rels", "MATCH (n)-->(b) RETURN [(n)-->(m) | m.n] AS ms, count(*) AS c ORDER BY ms DESC", None,
     [[["c"], 1], [["b"], 1]], True),
    ("two_rels", "MATCH (n)-->(b) WITH [(n)-[*]->(m) | m.n] AS ms, count(*) AS c WHERE size(ms) > 1 RETURN ms, c",
     None, [[["b", "c"], 1]], False),
    ("two_rels", "MATCH (n)-->(b) WITH DISTINCT [(n)-[*]->(m) | m.n] AS ms, count(*) AS c ORDER BY c, ms RETURN ms",
     None, [[["b", "c"]], [["c"]]], True),
    # A pattern comprehension in an aggregating item starts from the grouped
    # node, a renamed key is read from its column, and the variables of
    # comprehensions are their own in a sort after grouping.
    ("two_rels", "MATCH (n) WITH n, count(*) + size([(n)-->() | 1]) AS s RETURN n.n, s", None,
     [["a", 2], ["b", 2], ["c", 1]], False),
    ("two_rels", "MATCH (n)-->(m) WITH n, m, count(*) + size([(n)-->(m) | 1]) AS s RETURN n.n, m.n, s", None,
     [["a", "b", 2], ["b", "c", 2]], False),
    ("two_rels", "MATCH (n) WITH n.n AS v RETURN v AS k, v + toString(count(*)) AS s", None,
     [["a", "a1"], ["b", "b1"], ["c", "c1"]], False),
    ("two_rels", "MATCH (n) RETURN n.n AS k, count(*) AS c ORDER BY [x IN [2, 1] | x], k DESC", None,
     [["c", 1], ["b", 1], ["a", 1]], True),
    ("two_rels", "MATCH (n) WITH n.n AS k, count(*) AS c ORDER BY reduce(s = 0, x IN [1] | s + x), k RETURN k",
     None, [["a"], ["b"], ["c"]], True),
    ("two_rels", "MATCH (n) RETURN DISTINCT n.n AS k ORDER BY size([x IN [k] WHERE x > 'a' | x]), k", None,
     [["a"], ["b"], ["c"]], True),
    # A label test of several labels holds when the node carries each of them.
    ("labels", "MATCH (x) WHERE x:A:B:C RETURN x.n", None, [["abc"]], False),
    ("labels", "MATCH (x) WHERE x:B:A RETURN x.n", None, [["abc"], ["ab"]], False),
    ("labels", "MATCH (x) WHERE x:B:A RETURN count(*)", None, [[2]], False),
    ("labels", "MATCH (x) RETURN x.n, x:A:B:C AS t", None,
     [["abc", True], ["ab", False], ["none", False], ["many", False]], False),
    ("labels", "MATCH (x) WHERE NOT x:A:B AND x.n <> 'many' RETURN x.n", None, [["none"]], False),
    ("labels", "MATCH (x) WHERE x:A AND x:B AND x.n = 'ab' RETURN x.n", None, [["ab"]], False),
    ("labels", "MATCH (y)-->(x) WHERE x:A:B:C RETURN y.n", None, [["ab"]], False),
    ("labels", "MATCH (y)-->(x) WHERE " + MANY + " RETURN y.n", None, [["none"]], False),
    ("labels", "MATCH (x) WHERE " + MANY + ":A RETURN x.n", None, [], False),
    ("labels", "MATCH (x) RETURN x.n, " + MANY + " AS t ORDER BY x.n", None,
     [["ab", False], ["abc", False], ["many", True], ["none", False]], True),
    ("labels", "OPTIONAL MATCH (x:Z) RETURN x:A:B AS t", None, [[None]], False),
    # A bound relationship list is followed exactly, in order, by a variable
    # length pattern; a list that is no walk of the pattern matches nothing.
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs LIMIT 1 MATCH (first)-[rs*]->(second) "
     "RETURN first.n, second.n", None, [["a", "c"]], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1] AS rs MATCH (first)-[rs*]->(second) RETURN first.n, second.n",
     None, [["a", "b"]], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r2, r1] AS rs MATCH (first)-[rs*]->(second) RETURN first.n",
     None, [], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r2, r1] AS rs MATCH (first)-[rs*]-(second) "
     "RETURN first.n, second.n", None, [["c", "a"]], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r2, r1] AS rs MATCH (first)<-[rs*]-(second) "
     "RETURN first.n, second.n", None, [["c", "a"]], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs MATCH (first)-[rs:S*]->(second) RETURN first.n",
     None, [], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs MATCH (first)-[rs*..1]->(second) RETURN first.n",
     None, [], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r1] AS rs MATCH (first)-[rs*]-(second) RETURN first.n",
     None, [], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs MATCH p = (first)-[rs*]->(second) "
     "RETURN [x IN nodes(p) | x.n]", None, [[["a", "b", "c"]]], False),
    ("two_rels", "MATCH (a)-[r1]->()-[r2]->() WITH a, [r1, r2] AS rs MATCH (a)-[rs*]->(second) "
     "RETURN a.n, second.n", None, [["a", "c"]], False),
    ("two_rels", "MATCH (a)-[r1]->()-[r2]->() WITH a, [r1, r2] AS rs OPTIONAL MATCH (a)-[rs*]->(second) "
     "RETURN a.n, second.n", None, [["a", "c"]], False),
    ("two_rels", "MATCH (a)-[r1]->()-[r2]->() WITH a, [r2] AS rs OPTIONAL MATCH (a)-[rs*]-(second) "
     "RETURN a.n, second.n", None, [["a", None]], False),
    ("two_rels", "MATCH ()-[r1]->()-[r2]->() WITH [r1, r2] AS rs MATCH (a {n: 'a'}) RETURN [(a)-[rs*]->(x) | x.n]",
     None, [[["c"]]], False),
    ("two_rels", "MATCH ()-[r*2]->() WITH r AS rs MATCH (x)-[rs*]->(y) RETURN x.n, y.n", None, [["a", "c"]],
     False),
    ("two_rels", "MATCH (a)-[r1]->()-[r2]->() WITH a, [r1] AS rs OPTIONAL MATCH (a)-[rs*1]->(second) "
     "RETURN a.n, second.n", None, [["a", "b"]], False),
    ("two_rels", "MATCH (a)-[r1]->()-[r2]->() WITH a, [r1, r2] AS rs OPTIONAL MATCH (a)-[rs*1]->(second) "
     "RETURN a.n, second.n", None, [["a", None]], False),
    ("two_rels", "WITH [] AS rs MATCH (x {n: 'a'})-[rs*0..]->(y) RETURN y.n", None, [["a"]], False),
    ("two_rels", "MATCH (x {n: 'a'}) WITH x, [] AS rs OPTIONAL MATCH (x)-[rs*]->(y) RETURN y.n", None, [[None]],
     False),
]


def build(path, name):
    db = kavrodb.KavroDB(path)
    nodes, edges = GRAPHS[name]
    ids = [db.add_node(labels, json.dumps(props)) for labels, props in nodes]
    for s, t, typ, props in edges:
        db.add_edge(ids[s], ids[t], typ, json.dumps(props))
    return db


def normal(rows, ordered):
    return rows if ordered else sorted(rows, key=json.dumps)


def rows_of(db, q, params):
    return [r["values"] for r in json.loads(db.query(q, json.dumps(params) if params else None))["records"]]


CHILD = """
import json, sys
import kavrodb
out = []
dbs = {}
for path, q, params in json.loads(sys.argv[1]):
    if path not in dbs:
        dbs[path] = kavrodb.KavroDB(path)
    db = dbs[path]
    try:
        got = [r["values"] for r in json.loads(db.query(q, json.dumps(params) if params else None))["records"]]
    except Exception as e:
        got = "error: %s" % e
    out.append(got)
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def graphs(tmp_path_factory):
    root = tmp_path_factory.mktemp("mends")
    dbs = {name: build(str(root / name), name) for name in GRAPHS}
    yield dbs
    dbs.clear()
    gc.collect()


@pytest.mark.parametrize("graph, q, params, expected, ordered", CASES, ids=[c[1] for c in CASES])
def test_read_answers(graphs, graph, q, params, expected, ordered):
    assert normal(rows_of(graphs[graph], q, params), ordered) == normal(expected, ordered)


def test_read_answers_on_the_row_pipeline_alone(tmp_path):
    paths = {name: str(tmp_path / name) for name in GRAPHS}
    for name, path in paths.items():
        build(path, name)
    gc.collect()
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    work = [(paths[g], q, p) for g, q, p, _, _ in CASES]
    child = subprocess.run([sys.executable, "-c", CHILD, json.dumps(work)], capture_output=True, text=True,
                           env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout.splitlines()[-1])
    wrong = [(q, g, expected) for (_, q, _, expected, ordered), g in zip(CASES, got)
             if isinstance(g, str) or normal(g, ordered) != normal(expected, ordered)]
    assert not wrong


def test_optional_match_plans_from_the_bound_names(db):
    plan = db.explain("MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN a, b")
    assert "Apply" in plan and plan.count("LabelScan") == 1, plan
    plan = db.explain("UNWIND $ids AS id OPTIONAL MATCH (n:Person {id: id})-[:KNOWS]->(m) RETURN id, count(m)")
    assert "CorrelatedIndexSeek n:Person.id = id" in plan and "LabelScan" not in plan, plan


def test_explain_prints_count_distinct_balanced(db):
    plan = db.explain("MATCH (n) RETURN count(DISTINCT n) AS c")
    assert "count(DISTINCT(n)) AS `ret_agg_0" in plan, plan
    assert plan.count("(") == plan.count(")"), plan


def test_correlated_seek_compares_keys_the_index_cannot_hold(tmp_path):
    import kavrodb
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    db.add_node("B", json.dumps({"x": [1]}))
    db.add_node("B", json.dumps({"x": 1}))
    text = "UNWIND [[1], [2], 1, {a: 1}] AS k OPTIONAL MATCH (b:B {x: k}) RETURN k, b.x"
    assert "CorrelatedIndexSeek" in db.explain(text)
    rows = [r["values"] for r in json.loads(db.query(text))["records"]]
    assert rows == [[[1], [1]], [[2], None], [1, 1], [{"a": 1}, None]]
