"""Access paths chosen by the optimiser: join order, expansion direction, id,
index and range seeks, correlated seeks, joins turned into expansions and the
ORDER BY ... LIMIT rewrites.

Each rewrite must give the rows of the plan it replaces. The differential
tables run a query and a reference form that no rewrite takes (`ID(n)` for
`id(n)`, `... OR false` around a comparison, a second ORDER BY key, `WHERE
b:Admin` for a pattern label) and compare the rows as multisets."""
import json
import os
import subprocess
import sys
from collections import Counter

import pytest

import kavrodb


def rows(db, q, params=None):
    out = json.loads(db.query(q, json.dumps(params)) if params is not None else db.query(q))
    return [tuple(json.dumps(v, sort_keys=True) for v in r["values"]) for r in out["records"]]


def same_rows(db, q, ref, params=None):
    got, want = rows(db, q, params), rows(db, ref, params)
    assert Counter(got) == Counter(want), (q, got, want)
    return got


@pytest.fixture
def mixed(db):
    """Nodes of several labels with mixed values, self-loops, parallel
    relationships and two relationship types."""
    db.query("CREATE (:P {v: 1, k: 'a'}), (:P {v: 1.0, k: 'b'}), (:P {v: '1', k: 'c'}), (:P {v: [1, 2], k: 'd'}),"
             " (:P {v: [1.0, 2], k: 'e'}), (:P {k: 'f'}), (:P:Q {v: 2, k: 'g'}), (:P {v: {a: 1}, k: 'h'}),"
             " (:P {v: true, k: 'i'}), (:P {v: 5.5, k: 'j'}), (:Q {v: 3, k: 'k'})")
    db.query("CREATE (:A {ref: 5.0, list: [1, 2], m: {a: 1}, n: 1}), (:A {ref: 5, list: [3], m: {b: 2}, n: '1'}),"
             " (:A {ref: null, n: 1.0})")
    db.query("MATCH (p:P), (q:P) WHERE p.k < q.k AND p.k IN ['a', 'b', 'g'] CREATE (p)-[:R]->(q)")
    db.query("MATCH (p:P {k: 'a'}), (q:P {k: 'g'}) CREATE (p)-[:R]->(q), (p)-[:S]->(q), (p)-[:R]->(p), (q)-[:S]->(q)")
    return db


# ---- Faults mended ----

@pytest.mark.parametrize("q, ref", [
    ("MATCH (n) WHERE id(n) = 5.0 RETURN n.k", "MATCH (n) WHERE ID(n) = 5.0 RETURN n.k"),
    ("MATCH (n:P) WHERE id(n) = $f RETURN n.k", "MATCH (n:P) WHERE ID(n) = $f RETURN n.k"),
    ("MATCH (n) WHERE 0.0 = id(n) RETURN n.k", "MATCH (n) WHERE 0.0 = ID(n) RETURN n.k"),
    ("MATCH (n) WHERE id(n) = 5.5 RETURN n.k", "MATCH (n) WHERE ID(n) = 5.5 RETURN n.k"),
    ("MATCH (a:A), (b) WHERE id(b) = a.ref RETURN a.n, b.k", "MATCH (a:A), (b) WHERE ID(b) = a.ref RETURN a.n, b.k"),
])
def test_an_integral_float_seeks_that_id(mixed, q, ref):
    plan = mixed.explain(q)
    assert "NodeByIdSeek" in plan or "CorrelatedIndexSeek id(" in plan, plan
    got = same_rows(mixed, q, ref, {"f": 2.0})
    if "5.5" not in q:
        assert got


@pytest.mark.parametrize("q, ref, params", [
    ("MATCH (n:P) WHERE n.v = $x RETURN n.k", "MATCH (n:P) WHERE n.v = $x OR false RETURN n.k", {"x": [1, 2]}),
    ("MATCH (n:P) WHERE n.v = $x RETURN n.k", "MATCH (n:P) WHERE n.v = $x OR false RETURN n.k", {"x": [1.0, 2.0]}),
    ("MATCH (n:P) WHERE n.v = $x RETURN n.k", "MATCH (n:P) WHERE n.v = $x OR false RETURN n.k", {"x": {"a": 1}}),
    ("MATCH (n:P) WHERE n.v = $x RETURN n.k", "MATCH (n:P) WHERE n.v = $x OR false RETURN n.k", {"x": [None]}),
    ("MATCH (a:A), (b:P) WHERE b.v = a.list RETURN a.n, b.k",
     "MATCH (a:A), (b:P) WHERE b.v = a.list OR false RETURN a.n, b.k", {}),
    ("MATCH (a:A), (b:P) WHERE b.v = a.m RETURN a.n, b.k",
     "MATCH (a:A), (b:P) WHERE b.v = a.m OR false RETURN a.n, b.k", {}),
])
def test_a_key_the_index_cannot_hold_answers_as_the_filter(mixed, q, ref, params):
    plan = mixed.explain(q)
    assert "NodeIndexScan" in plan or "CorrelatedIndexSeek" in plan, plan
    same_rows(mixed, q, ref, params)


@pytest.mark.parametrize("q", [
    "MATCH (n:P) WHERE n.v >= 1 AND n.v < 1 / 0 RETURN n.k",
    "MATCH (n:P) WHERE n.v = $missing RETURN n.k",
    "MATCH (n:P) WHERE id(n) = $missing RETURN n.k",
])
def test_a_seek_value_that_fails_fails_as_the_filter(mixed, q):
    assert "Seek" in mixed.explain(q) or "Scan n:P." in mixed.explain(q)
    with pytest.raises(RuntimeError) as want:
        rows(mixed, q.replace(" RETURN", " OR false RETURN"))
    with pytest.raises(RuntimeError) as got:
        rows(mixed, q)
    assert str(got.value) == str(want.value)
    # Over no nodes the filter never evaluates it, and neither does the seek.
    assert rows(mixed, q.replace(":P", ":Nope")) == []


def test_a_join_on_a_node_the_other_side_may_leave_null_keeps_testing_it(db):
    db.query("CREATE (:X {v: 1})-[:R]->(:Y {v: 9}), (:X {v: 2})")
    q = "MATCH (x:X) OPTIONAL MATCH (x)-->(b) MATCH (b) RETURN x.v, b.v"
    assert rows(db, q) == [("1", "9")]
    # A relationship under the name is no node either.
    assert rows(db, "MATCH ()-[b]->() WITH b MATCH (b) RETURN b") == []


def test_a_join_with_a_write_part_keeps_its_inputs_in_place(db):
    db.query("UNWIND range(1, 50) AS i CREATE (:Person {id: i})")
    q = "UNWIND [1] AS i CREATE (a:X) WITH a MATCH (b:Person) RETURN count(*)"
    assert rows(db, q) == [("50",)]
    plan = db.explain(q)
    assert plan.index("WritePart") < plan.index("LabelScan b:Person"), plan


# ---- Plans ----

@pytest.fixture(scope="module")
def stats_db(tmp_path_factory):
    """Label sizes and relationship counts the estimates read."""
    db = kavrodb.KavroDB(str(tmp_path_factory.mktemp("stats") / "db"))
    db.query("UNWIND range(1, 1000) AS i CREATE (:Person:Large {id: i, age: i % 90, name: 'p' + toString(i)})")
    db.query("UNWIND range(1, 10) AS i CREATE (:Small {id: i}), (:Small2 {id: i}), (:A {id: i})")
    db.query("UNWIND range(1, 5) AS i CREATE (:Admin {id: i, email: 'e' + toString(i)})")
    db.query("UNWIND range(1, 3) AS i CREATE (:Author {favourite: 'i' + toString(i), bookId: i}),"
             " (:Book {isbn: 'i' + toString(i)})")
    db.query("MATCH (p:Person), (a:Admin) WHERE p.id % 5 = a.id - 1 CREATE (p)-[:KNOWS]->(a)")
    db.query("UNWIND range(1, 50) AS i CREATE (b:B {id: i}) CREATE (b)-[:T]->(:C), (b)-[:T]->(:C)")
    return db


PLANS = [
    # Join order: the larger estimate goes left; equal estimates keep the order.
    ("MATCH (a:Small), (b:Large) RETURN a, b",
     "Project [a, b]\n  HashJoin\n    LabelScan b:Large\n    LabelScan a:Small\n"),
    ("MATCH (a:Small), (b:Small2) RETURN a, b",
     "Project [a, b]\n  HashJoin\n    LabelScan a:Small\n    LabelScan b:Small2\n"),
    # 10 A against 50 B times a fan-out of ceil(100 / 50) from the statistics.
    ("MATCH (a:A), (b:B)-[:T]->(c) RETURN a, c",
     "Project [a, c]\n  HashJoin\n    Expand b-[`rel_1_0:T]->c\n      LabelScan b:B\n    LabelScan a:A\n"),
    # Direction: the smaller far end, unless only the start has an indexed equality.
    ("MATCH (a:Person)-[:KNOWS]->(b:Admin) RETURN a",
     "Project [a]\n  Filter a:Person\n    Expand b<-[`rel_0_0:KNOWS]-a\n      LabelScan b:Admin\n"),
    ("MATCH (a:Person {id: 7})-[:KNOWS]->(b:Admin) RETURN a",
     "Project [a]\n  Filter b:Admin\n    Expand a-[`rel_0_0:KNOWS]->b\n      NodeIndexScan a:Person.id = 7\n"),
    ("MATCH (a:Person)-[:KNOWS]->(b:Admin {email: $e}) RETURN a",
     "Project [a]\n  Filter a:Person\n    Expand b<-[`rel_0_0:KNOWS]-a\n      NodeIndexScan b:Admin.email = $e\n"),
    # (No KNOWS joins two Person nodes: the pattern check cuts that hop.)
    ("MATCH (a:Person)-[r:KNOWS]->(b:Person)-[s:KNOWS]->(c:Admin) RETURN a",
     "Project [a]\n  Filter a:Person\n    Limit skip=0 count=0\n      Expand b<-[r:KNOWS]-a\n        Filter b:Person\n"
     "          Expand c<-[s:KNOWS]-b\n            LabelScan c:Admin\n"),
    ("MATCH (a:Person)-[:KNOWS]-(b:Admin) RETURN a",
     "Project [a]\n  Filter a:Person\n    Expand b-[`rel_0_0:KNOWS]->a\n      LabelScan b:Admin\n"),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE b:Admin RETURN a",
     "Project [a]\n  Filter expr\n    Expand a-[`rel_0_0:KNOWS]->b\n      LabelScan a:Person\n"),
    ("MATCH (a:Person)-[:KNOWS*1..2]->(b:Admin) RETURN a",
     "Project [a]\n  Filter b:Admin\n    Expand a-[`rel_0_0:KNOWS*1..2]->b\n      LabelScan a:Person\n"),
    # Id, index and range seeks.
    ("MATCH (n) WHERE id(n) = 5 RETURN n", "Project [n]\n  NodeByIdSeek n:* id=5\n"),
    ("MATCH (n:Person) WHERE 5.0 = id(n) RETURN n", "Project [n]\n  NodeByIdSeek n:Person id=5\n"),
    ("MATCH (n) WHERE id(n) = $x RETURN n", "Project [n]\n  NodeByIdSeek n:* id=$x\n"),
    ("MATCH (n:Person) WHERE ID(n) = 5 RETURN n", "Project [n]\n  Filter expr = 5\n    LabelScan n:Person\n"),
    ("MATCH (n:Person) WHERE n.name = 'p1' RETURN n", "Project [n]\n  NodeIndexScan n:Person.name = 'p1'\n"),
    ("MATCH (n:Nope) WHERE n.name = 'p1' RETURN n",
     "Project [n]\n  Filter n.name = 'p1'\n    LabelScan n:Nope\n"),
    ("MATCH (n:Person) WHERE n.name = null RETURN n",
     "Project [n]\n  Filter n.name = null\n    LabelScan n:Person\n"),
    ("MATCH (n) WHERE n.name = 'p1' RETURN n", "Project [n]\n  Filter n.name = 'p1'\n    LabelScan n:*\n"),
    ("MATCH (n:Person) WHERE n.age > 30 AND n.age <= 40 RETURN n",
     "Project [n]\n  NodeRangeScan n:Person.age >30 AND <=40\n"),
    ("MATCH (n:Person) WHERE n.age > 30 AND n.age > 35 RETURN n",
     "Project [n]\n  Filter expr\n    NodeRangeScan n:Person.age >30\n"),
    ("MATCH (n:Person) WHERE 30 < n.age RETURN n", "Project [n]\n  NodeRangeScan n:Person.age >30\n"),
    ("MATCH (n:Person) WHERE n.age >= $min RETURN n", "Project [n]\n  NodeRangeScan n:Person.age >=$min\n"),
    ("MATCH (n:Person) WHERE n.age > 30 OR false RETURN n", "Project [n]\n  Filter expr\n    LabelScan n:Person\n"),
    # Seeks per input row.
    ("MATCH (a:Author), (b:Book) WHERE b.isbn = a.favourite RETURN a, b",
     "Project [a, b]\n  CorrelatedIndexSeek b:Book.isbn = a.favourite\n    LabelScan a:Author\n"),
    ("MATCH (a:Author), (b) WHERE id(b) = a.bookId RETURN a, b",
     "Project [a, b]\n  CorrelatedIndexSeek id(b:*) = a.bookId\n    LabelScan a:Author\n"),
    ("MATCH (a:Author), (b:Book) WHERE b.isbn < a.favourite RETURN a, b",
     "Project [a, b]\n  Filter b.isbn < a.favourite\n    HashJoin\n      LabelScan a:Author\n      LabelScan b:Book\n"),
    # Joins turned into expansions.
    ("MATCH (a:Person)-[:KNOWS]->(b) MATCH (b)-[:LIVES_IN]->(c) RETURN c",
     "Project [c]\n  Expand b-[`rel_1_0:LIVES_IN]->c\n    Expand a-[`rel_0_0:KNOWS]->b\n      LabelScan a:Person\n"),
    ("MATCH (a:Person)-[:KNOWS]->(b) MATCH (b:Admin) RETURN b",
     "Project [b]\n  Filter b:Admin\n    Expand a-[`rel_0_0:KNOWS]->b\n      LabelScan a:Person\n"),
    ("MATCH (a:Person)-[:KNOWS]->(b) MATCH (b) RETURN b",
     "Project [b]\n  Expand a-[`rel_0_0:KNOWS]->b\n    LabelScan a:Person\n"),
    ("MATCH (a:Small) OPTIONAL MATCH (a)-[:KNOWS]->(b) MATCH (b) RETURN b",
     "Project [b]\n  HashJoin\n    LabelScan b:*\n    Apply\n      LabelScan a:Small\n"
     "      OptionalMatch null_vars=[b]\n        Expand a-[`rel_1_0:KNOWS]->b\n          Project [a]\n"
     "            SingleRow\n"),
    # ORDER BY ... LIMIT.
    ("MATCH (n:Person) RETURN n.name AS name ORDER BY name DESC, n.id LIMIT 5",
     "Limit skip=0 count=5\n  Sort [name DESC, n.id ASC]\n    Project [n.name AS name]\n      LabelScan n:Person\n"),
    ("MATCH (n:Person)-[:KNOWS]->(m) RETURN n.name AS name, m.id ORDER BY m.id SKIP 2 LIMIT 5",
     "Limit skip=2 count=5\n  Sort [m.id ASC]\n    Project [n.name AS name, m.id]\n"
     "      Expand n-[`rel_0_0:KNOWS]->m\n        LabelScan n:Person\n"),
    ("MATCH (n:Person) RETURN n.name AS name ORDER BY toLower(name) LIMIT 5",
     "Limit skip=0 count=5\n  Sort [expr ASC]\n    Project [n.name AS name]\n      LabelScan n:Person\n"),
]


@pytest.mark.parametrize("q, plan", PLANS)
def test_plan_lines(stats_db, q, plan):
    assert stats_db.explain(q) == plan


# ---- Rows with and without each rewrite ----

@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    """Several labels, mixed values (1, 1.0, "1", lists, maps, null), a
    self-loop, parallel relationships and two relationship types."""
    db = kavrodb.KavroDB(str(tmp_path_factory.mktemp("graph") / "db"))
    db.query("UNWIND range(0, 39) AS i CREATE (:P {k: i, v: CASE i % 8 WHEN 0 THEN 1 WHEN 1 THEN 1.0 WHEN 2 THEN '1'"
             " WHEN 3 THEN [1, 2] WHEN 4 THEN null WHEN 5 THEN i WHEN 6 THEN toFloat(i) / 2 ELSE {a: 1} END})")
    db.query("MATCH (p:P) WHERE p.k % 3 = 0 SET p:Q")
    db.query("MATCH (p:P) WHERE p.k < 4 SET p:Admin")
    db.query("UNWIND range(0, 5) AS i CREATE (:A {n: CASE i % 3 WHEN 0 THEN 1 WHEN 1 THEN 1.0 ELSE '1' END,"
             " ref: CASE i WHEN 0 THEN 3 WHEN 1 THEN 3.0 WHEN 2 THEN -1 WHEN 3 THEN 'x' ELSE null END,"
             " list: [1, 2]})")
    db.query("MATCH (a:P), (b:P) WHERE b.k = (a.k * 7 + 3) % 40 CREATE (a)-[:R]->(b)")
    db.query("MATCH (a:P), (b:P) WHERE b.k = (a.k * 11 + 5) % 40 CREATE (a)-[:S]->(b), (a)-[:S]->(b)")
    db.query("MATCH (a:P {k: 5}) CREATE (a)-[:R]->(a)")
    db.query("MATCH (a:P) WHERE a.k < 8 CREATE (a)-[:R]->(:Leaf {k: a.k})")
    return db


PAIRS = [
    # Index, range and id seeks against the filters they replace.
    ("MATCH (n:P) WHERE n.v = 1 RETURN n.k", "MATCH (n:P) WHERE n.v = 1 OR false RETURN n.k"),
    ("MATCH (n:P) WHERE n.v = 1.0 RETURN n.k", "MATCH (n:P) WHERE n.v = 1.0 OR false RETURN n.k"),
    ("MATCH (n:P) WHERE n.v = '1' RETURN n.k", "MATCH (n:P) WHERE n.v = '1' OR false RETURN n.k"),
    ("MATCH (n:P) WHERE n.v = $x RETURN n.k", "MATCH (n:P) WHERE n.v = $x OR false RETURN n.k"),
    ("MATCH (n:Q) WHERE n.v > 2 RETURN n.k", "MATCH (n:Q) WHERE n.v > 2 OR false RETURN n.k"),
    ("MATCH (n:P) WHERE 3 <= n.v AND n.v < 15.5 RETURN n.k",
     "MATCH (n:P) WHERE (3 <= n.v OR false) AND (n.v < 15.5 OR false) RETURN n.k"),
    ("MATCH (n:P) WHERE n.v < $x RETURN n.k", "MATCH (n:P) WHERE n.v < $x OR false RETURN n.k"),
    ("MATCH (n:P) WHERE n.v >= '0' RETURN n.k", "MATCH (n:P) WHERE n.v >= '0' OR false RETURN n.k"),
    ("MATCH (n:P) WHERE n.v >= $x AND n.v < $x + 10 RETURN n.k",
     "MATCH (n:P) WHERE (n.v >= $x OR false) AND (n.v < $x + 10 OR false) RETURN n.k"),
    ("MATCH (n) WHERE id(n) = $x RETURN n.k", "MATCH (n) WHERE ID(n) = $x RETURN n.k"),
    ("MATCH (n:Q) WHERE id(n) = $x RETURN n.k", "MATCH (n:Q) WHERE ID(n) = $x RETURN n.k"),
    # Seeks per input row.
    ("MATCH (a:A), (b:P) WHERE b.v = a.n RETURN a.ref, b.k", "MATCH (a:A), (b:P) WHERE b.v = a.n OR false RETURN a.ref, b.k"),
    ("MATCH (a:A), (b:P) WHERE b.v = a.list RETURN a.ref, b.k",
     "MATCH (a:A), (b:P) WHERE b.v = a.list OR false RETURN a.ref, b.k"),
    ("MATCH (a:A), (b) WHERE id(b) = a.ref RETURN a.n, b.k", "MATCH (a:A), (b) WHERE ID(b) = a.ref RETURN a.n, b.k"),
    # Direction, with a pattern label against the same label in WHERE.
    ("MATCH (a:P)-[:R]->(b:Admin) RETURN a.k, b.k", "MATCH (a:P)-[:R]->(b) WHERE b:Admin RETURN a.k, b.k"),
    ("MATCH (a:P)-[:R|S]->(b:Admin) RETURN a.k, b.k", "MATCH (a:P)-[:R|S]->(b) WHERE b:Admin RETURN a.k, b.k"),
    ("MATCH (a:P)-[r]-(b:Admin) RETURN a.k, b.k, type(r)", "MATCH (a:P)-[r]-(b) WHERE b:Admin RETURN a.k, b.k, type(r)"),
    ("MATCH (a:P)-[:S]->(b:P)<-[:R]-(c:Admin) RETURN a.k, b.k, c.k",
     "MATCH (a:P)-[:S]->(b:P)<-[:R]-(c) WHERE c:Admin RETURN a.k, b.k, c.k"),
    ("MATCH (a:P)-[:R]->(b:Admin) WITH a, b LIMIT 100 RETURN a.k, b.k",
     "MATCH (a:P)-[:R]->(b) WHERE b:Admin WITH a, b LIMIT 100 RETURN a.k, b.k"),
    # Joins turned into expansions, with a bound node, an optional match and a relationship.
    ("MATCH (a:P)-[:R]->(b) MATCH (b)-[:S]->(c) RETURN a.k, b.k, c.k",
     "MATCH (a:P)-[:R]->(b) MATCH (b2)-[:S]->(c) WHERE b2 = b RETURN a.k, b.k, c.k"),
    ("MATCH (a:Q)-[:R]->(b) MATCH (b:Admin) RETURN a.k, b.k",
     "MATCH (a:Q)-[:R]->(b) MATCH (b2:Admin) WHERE b2 = b RETURN a.k, b.k"),
    ("MATCH (a:Admin) OPTIONAL MATCH (a)-[:S]->(b:Leaf) MATCH (b) RETURN a.k, b.k",
     "MATCH (a:Admin) OPTIONAL MATCH (a)-[:S]->(b:Leaf) MATCH (b2) WHERE b2 = b RETURN a.k, b.k"),
    ("MATCH (a:Admin) OPTIONAL MATCH (a)-[:R]->(b:Leaf) MATCH (b) RETURN a.k, b.k",
     "MATCH (a:Admin) OPTIONAL MATCH (a)-[:R]->(b:Leaf) MATCH (b2) WHERE b2 = b RETURN a.k, b.k"),
    ("MATCH (a:P {k: 5})-[:R]->(b) MATCH (b)-[:R]->(c) RETURN a.k, b.k, c.k",
     "MATCH (a:P {k: 5})-[:R]->(b) MATCH (b2)-[:R]->(c) WHERE b2 = b RETURN a.k, b.k, c.k"),
    # Join order against a form without a pattern join.
    ("MATCH (a:Admin), (b:Q) RETURN a.k, b.k",
     "MATCH (b:Q) WITH collect(b) AS bs MATCH (a:Admin) UNWIND bs AS b RETURN a.k, b.k"),
]


VALUES = [1, 1.0, "1", [1, 2], None, {"a": 1}, 5, 5.0, 20]
CASES = [(q, ref, x) for q, ref in PAIRS for x in (VALUES if "$x" in q else [None])]


@pytest.mark.parametrize("q, ref, x", CASES)
def test_rewrites_keep_the_rows(graph, q, ref, x):
    plan, ref_plan = graph.explain(q), graph.explain(ref)
    assert plan != ref_plan
    same_rows(graph, q, ref, {"x": x})


@pytest.mark.parametrize("q", [
    "MATCH (n:P) RETURN n.k AS k ORDER BY n.v LIMIT 7",
    "MATCH (n:P) RETURN n.k AS k ORDER BY n.v DESC, n.k SKIP 3 LIMIT 7",
    "MATCH (n:P) RETURN n.v AS v, n.k ORDER BY v LIMIT 9",
    "MATCH (n:P)-[r:S]->(m) RETURN m.k AS k, n.v AS v ORDER BY v DESC, k LIMIT 11",
    "MATCH (n:P) RETURN n.v + 1 AS x ORDER BY x LIMIT 3",
    "MATCH (n) RETURN n.k AS k ORDER BY n.k LIMIT 4",
    "MATCH (a:A) OPTIONAL MATCH (a)-->(b) RETURN b.k AS k ORDER BY k LIMIT 2",
])
def test_order_limit_rewrites_keep_the_rows_and_errors(graph, q):
    """The rewritten top-k against the whole sort cut in Python: ties come in
    input order either way."""
    head, limit = q.rsplit(" LIMIT ", 1)
    skip = 0
    if " SKIP " in head:
        head, skip = head.rsplit(" SKIP ", 1)
    try:
        want = rows(graph, head)[int(skip):int(skip) + int(limit)]
    except RuntimeError as e:
        with pytest.raises(RuntimeError) as got:
            rows(graph, q)
        assert str(got.value) == str(e)
        return
    assert rows(graph, q) == want


# A statement run again after a commit is planned again: the lookup that
# scanned an empty label seeks the index once nodes carry the key, and a
# constraint created or dropped in between changes nothing in the rows. Run
# in a child process with the engine switch off and on.
REPLAN_CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
q = "MATCH (p:Q) WHERE p.k = $k RETURN p.name"
out = []
def step(note):
    got = [r["values"] for r in json.loads(db.query(q, json.dumps({"k": 3})))["records"]]
    out.append([note, got, "NodeIndexScan" in db.explain(q)])
step("empty")
step("empty again")
db.query("UNWIND range(0, 9) AS i CREATE (:Q {k: i, name: 'q' + toString(i)})")
step("filled")
db.query("CREATE CONSTRAINT ON (n:Q) ASSERT n.k IS UNIQUE")
step("constrained")
db.query("MATCH (p:Q {k: 3}) SET p.name = 'three'")
step("renamed")
db.query("DROP CONSTRAINT ON (n:Q) ASSERT n.k IS UNIQUE")
step("dropped")
print(json.dumps(out))
"""


@pytest.mark.parametrize("pipeline_only", ["0", "1"])
def test_a_repeated_lookup_follows_commits(tmp_path, pipeline_only):
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": pipeline_only}
    child = subprocess.run([sys.executable, "-c", REPLAN_CHILD, str(tmp_path / "db")], capture_output=True,
                           text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout.splitlines()[-1]) == [
        ["empty", [], False],
        ["empty again", [], False],
        ["filled", [["q3"]], True],
        ["constrained", [["q3"]], True],
        ["renamed", [["three"]], True],
        ["dropped", [["three"]], True],
    ]
