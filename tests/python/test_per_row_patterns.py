"""Comma-separated patterns tied to the rows of earlier clauses.

`UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst})` must
find each part per input row (a seek, or a scan filtered by the row's value)
exactly as the same patterns written as two MATCH clauses do, and not pair
every node with every node first. The comma form also keeps a clause's
relationships pairwise different, which the two-clause form written here
states with an explicit WHERE. Every query runs here and in a child process
on the row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1)."""
import collections
import gc
import json
import os
import subprocess
import sys

import pytest

import kavrodb

ROWS = [{"src": "p%d" % i, "dst": "p%d" % ((i * 7 + 3) % 12)} for i in range(12)]
ROWS += [{"src": "p1", "dst": "p1"}, {"src": "p1", "dst": "nobody"}, {"src": None, "dst": "p2"},
         {"src": "twin", "dst": "p3"}, {"src": "p4", "dst": "twin"}, {"dst": "p5"}, {"src": "p1", "dst": "p2"}]

# (comma form, the two-clause form it must equal in rows and in plan).
SAME_PLAN = [
    ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) RETURN r.src, r.dst, a.n, b.n",
     "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) RETURN r.src, r.dst, a.n, b.n"),
    # No label: no index serves the property, each part is a filtered scan.
    ("UNWIND $rows AS r MATCH (a {name: r.src}), (b {name: r.dst}) RETURN r.src, a.n, b.n",
     "UNWIND $rows AS r MATCH (a {name: r.src}) MATCH (b {name: r.dst}) RETURN r.src, a.n, b.n"),
    ("UNWIND $rows AS r MATCH (a:Pkg), (b:Pkg) WHERE a.name = r.src AND b.name = r.dst RETURN a.n, b.n",
     "UNWIND $rows AS r MATCH (a:Pkg) WHERE a.name = r.src MATCH (b:Pkg) WHERE b.name = r.dst RETURN a.n, b.n"),
    ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}), (c:Pkg {name: r.src}) "
     "RETURN a.n, b.n, c.n",
     "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) MATCH (c:Pkg {name: r.src}) "
     "RETURN a.n, b.n, c.n"),
    ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) RETURN count(*)",
     "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) RETURN count(*)"),
]

# (comma form, an equivalent form): rows only.
SAME_ROWS = [
    # Relationships of one clause differ from each other.
    ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src})-[e]->(x), (b:Pkg {name: r.dst})-[f]->(y) "
     "RETURN a.n, id(e), b.n, id(f)",
     "UNWIND $rows AS r MATCH (a:Pkg {name: r.src})-[e]->(x) MATCH (b:Pkg {name: r.dst})-[f]->(y) "
     "WHERE id(e) <> id(f) RETURN a.n, id(e), b.n, id(f)"),
    # One part tied by a variable of the earlier clause, one by a value.
    ("MATCH (a:Pkg) WHERE a.n < 4 WITH a, a.n + 1 AS k MATCH (a)-[e:DEP]->(x), (b:Pkg {n: k}) "
     "RETURN a.n, x.n, b.n",
     "MATCH (a:Pkg) WHERE a.n < 4 WITH a, a.n + 1 AS k MATCH (a)-[e:DEP]->(x) MATCH (b:Pkg {n: k}) "
     "RETURN a.n, x.n, b.n"),
    ("WITH 3 AS k MATCH (a:Pkg {n: k}), (b:Pkg {n: k + 1}) RETURN a.n, b.n",
     "MATCH (a:Pkg {n: 3}), (b:Pkg {n: 4}) RETURN a.n, b.n"),
]

# Texts that fail: the comma form fails as the two-clause form does.
ERRORS = [
    ("UNWIND [1, 2] AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) RETURN a.n",
     "UNWIND [1, 2] AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) RETURN a.n"),
    ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) RETURN a.n / 0 + b.n.x",
     "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) RETURN a.n / 0 + b.n.x"),
]

LOAD = "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) CREATE (a)-[:DEPENDS_ON]->(b)"
LOAD_TWO_CLAUSES = ("UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) "
                    "CREATE (a)-[:DEPENDS_ON]->(b)")
EDGES = "MATCH (a)-[:DEPENDS_ON]->(b) RETURN a.n, b.n"

CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
params = json.dumps({"rows": json.loads(sys.argv[3])})
out = []
for q in json.loads(sys.argv[2]):
    try:
        out.append([r["values"] for r in json.loads(db.query(q, params))["records"]])
    except Exception as e:
        out.append("error: %s" % e)
print(json.dumps(out))
"""


def build(db):
    """Twelve packages with unique names, two nodes named 'twin', an
    unlabelled node sharing a package's name, and a few dependencies with a
    self-loop and a parallel pair."""
    ids = db.add_nodes([("Pkg", json.dumps({"name": "p%d" % i, "n": i})) for i in range(12)])
    ids += db.add_nodes([("Pkg", json.dumps({"name": "twin", "n": 20})), ("Pkg", json.dumps({"name": "twin", "n": 21})),
                         ([], json.dumps({"name": "p3", "n": 30}))])
    for s, t in [(0, 1), (1, 2), (2, 0), (3, 3), (1, 2), (4, 12), (12, 5), (14, 1)]:
        db.add_edge(ids[s], ids[t], "DEP", "{}")
    return ids


def answer(db, q):
    try:
        return [r["values"] for r in json.loads(db.query(q, json.dumps({"rows": ROWS})))["records"]]
    except Exception as e:
        return "error: %s" % e


def multiset(answer):
    if isinstance(answer, str):
        return answer
    return collections.Counter(json.dumps(r) for r in answer)


@pytest.fixture(scope="module")
def answers(tmp_path_factory):
    """Each query's answer here and in a child on the row pipeline alone,
    and the plans here."""
    path = str(tmp_path_factory.mktemp("per_row") / "db")
    db = kavrodb.KavroDB(path)
    build(db)
    queries = [q for pair in SAME_PLAN + SAME_ROWS + ERRORS for q in pair]
    here = {q: answer(db, q) for q in queries}
    plans = {q: db.explain(q) for pair in SAME_PLAN for q in pair}
    del db
    gc.collect()
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps(queries), json.dumps(ROWS)],
                           capture_output=True, text=True, timeout=300,
                           env={**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"})
    assert child.returncode == 0, child.stderr
    return here, dict(zip(queries, json.loads(child.stdout))), plans


@pytest.mark.parametrize("comma, clauses", SAME_PLAN + SAME_ROWS)
def test_comma_patterns_give_the_rows_of_separate_clauses(answers, comma, clauses):
    here, row_pipeline, _ = answers
    want = multiset(here[clauses])
    assert not isinstance(want, str) and want, clauses
    assert multiset(here[comma]) == want
    assert multiset(row_pipeline[comma]) == want
    assert multiset(row_pipeline[clauses]) == want


@pytest.mark.parametrize("comma, clauses", SAME_PLAN)
def test_comma_patterns_tied_to_the_row_are_planned_per_row(answers, comma, clauses):
    plans = answers[2]
    assert plans[comma] == plans[clauses], plans[comma]


@pytest.mark.parametrize("comma, clauses", ERRORS)
def test_comma_patterns_fail_as_separate_clauses_do(answers, comma, clauses):
    here, row_pipeline, _ = answers
    assert isinstance(here[clauses], str), here[clauses]
    assert here[comma] == here[clauses]
    assert row_pipeline[comma] == here[clauses]


def test_the_loading_idiom_creates_what_separate_clauses_create(tmp_path):
    made = []
    for k, text in enumerate([LOAD, LOAD_TWO_CLAUSES]):
        db = kavrodb.KavroDB(str(tmp_path / ("db%d" % k)))
        build(db)
        db.query(text, json.dumps({"rows": ROWS}))
        made.append(multiset(answer(db, EDGES)))
    assert made[0] == made[1]
    assert sum(made[0].values()) == 18  # the twins twice each, none for missing names
