"""Access paths chosen by the optimiser: join order, expansion direction, id,
index and range seeks, correlated seeks, joins turned into expansions and the
ORDER BY ... LIMIT rewrites.

Each rewrite must give the rows of the plan it replaces. The differential
tables run a query and a reference form that no rewrite takes (`ID(n)` for
`id(n)`, `... OR false` around a comparison, a second ORDER BY key, `WHERE
b:Admin` for a pattern label) and compare the rows as multisets."""
import json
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
