"""Fused hop chains and the column-batch engine's stage filters against the
row pipeline alone: each query runs in this process (the engine takes the
shapes it accepts, the row pipeline the rest) and in a child process with
KAVRODB_ROW_PIPELINE_ONLY=1. The result JSON texts (or error texts) must be
equal. In this process every query runs twice, then again after a write that
leaves the node columns and the adjacency snapshot behind the last commit.

The chains: runs of two and three directed hops from unbound and bound ends,
cycles back to the first node, self-loops and parallel relationships (each
relationship used once per path), relationships of earlier patterns of the
same MATCH (single and lists), and optional chains. The filters: constants
and parameters on scanned properties, inside and outside the values' bounds,
on either side of the comparison, null, of other types, missing parameters,
over labels with and without nodes, and after a hop."""
import gc
import json
import os
import subprocess
import sys

import pytest

import kavrodb

# Node i: (labels, properties).
NODES = [
    (["P"], {"n": "p0", "x": 1, "k": 5}),
    (["P"], {"n": "p1", "x": 2, "k": 6}),
    (["P"], {"n": "p2", "x": 3.5}),
    (["P", "Q"], {"n": "p3", "x": -4, "k": 9}),
    (["P"], {"n": "p4"}),
    (["P"], {"n": "p5", "y": "s"}),
    (["Q"], {"n": "q0", "x": 2}),
    (["Q"], {"n": "q1", "x": 7}),
    ([], {"n": "o0", "x": 0}),
]
# (source, target, type)
EDGES = [
    (0, 1, "R"), (1, 2, "R"), (2, 0, "R"), (0, 0, "R"), (0, 1, "R"), (1, 3, "R"), (3, 6, "R"), (6, 7, "R"),
    (7, 6, "R"), (4, 4, "R"), (4, 5, "S"), (5, 8, "R"), (8, 0, "R"), (1, 6, "S"), (6, 2, "S"), (3, 3, "S"),
]
PARAMS = {"lo": 1, "big": 1000, "null": None, "list": [1, 2], "s": "p1"}

QUERIES = [
    # Chains.
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) RETURN a.n, b.n, c.n",
    "MATCH (a:P)-[r:R]->(b)-[s:R]->(c)-[t:R]->(d) RETURN a.n, b.n, c.n, d.n, id(r), id(s), id(t)",
    "MATCH (a)-[:R]->(b)-[:R]->(a) RETURN a.n, b.n",
    "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN a.n, b.n, c.n",
    "MATCH (a)-[r:R]->(b)-[s:R]->(c) WHERE a = b RETURN a.n, c.n",
    "MATCH (a)-[r:R]->(b)-[s:R]->(c) WHERE a = b RETURN a.n, c.n, id(r), id(s)",
    "MATCH (a)<-[:R]-(b)<-[:R]-(c) RETURN a.n, b.n, c.n",
    "MATCH (a)-[:R]->(b)-[:S]->(c)-[:R|S]->(d) RETURN a.n, b.n, c.n, d.n",
    "MATCH (x:Q)-[q:R]->(y), (a:P)-[:R]->(b)-[:R]->(c) RETURN x.n, y.n, a.n, b.n, c.n",
    "MATCH (x:Q)-[qs:R*2]->(y), (a:P)-[:R]->(b)-[:R]->(c) RETURN x.n, y.n, a.n, b.n, c.n",
    "MATCH ()-[e:R]->(:Q) WITH e MATCH (a)-[e]->(b)-[:R]->(c) RETURN a.n, b.n, c.n",
    "MATCH (a:P), (c:Q) MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a.n, b.n, c.n",
    "MATCH (a:P) OPTIONAL MATCH (a)-[:R]->(b)-[:S]->(c) RETURN a.n, b.n, c.n",
    "MATCH (a:P) OPTIONAL MATCH (a)-[:R]->()-[:R]->(c:Q) RETURN a.n, c.n",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE c.x > 1 RETURN a.n, c.n",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) WHERE a.n = $s RETURN b.n, c.n",
    "MATCH (a:P)-[:R]->(b)-[:R]->(c) RETURN a.n, count(*) AS k ORDER BY k DESC, a.n",
    # Stage filters over the scan of every node (a label scan would become a
    # range or index scan): x runs from -4 to 7 among the nodes that have it,
    # the integers k from 5 to 9.
    "MATCH (n) WHERE n.x > 100 RETURN n.n",
    "MATCH (n) WHERE n.x > $big RETURN n.n",
    "MATCH (n) WHERE 100 < n.x RETURN n.n",
    "MATCH (n) WHERE -100 > n.x RETURN n.n",
    "MATCH (n) WHERE n.x < -4 RETURN n.n",
    "MATCH (n) WHERE n.x <= -4 RETURN n.n",
    "MATCH (n) WHERE n.x > 7 RETURN n.n",
    "MATCH (n) WHERE 7 <= n.x RETURN n.n",
    "MATCH (n) WHERE n.x = 8 RETURN n.n",
    "MATCH (n) WHERE n.x = 7 RETURN n.n",
    "MATCH (n) WHERE n.x = null RETURN n.n",
    "MATCH (n) WHERE n.x < $null RETURN n.n",
    "MATCH (n) WHERE n.x >= $lo AND n.x <= 3 RETURN n.n",
    "MATCH (n) WHERE n.x < $missing RETURN n.n",
    "MATCH (n:Nobody) WHERE n.x < $missing RETURN n.n",
    "MATCH (n) WHERE n:Nobody AND n.x < $missing RETURN n.n",
    "MATCH (n) WHERE n.x > 100 AND n.x < $missing RETURN n.n",
    "MATCH (n) WHERE n.x < $missing AND n.x > 100 RETURN n.n",
    "MATCH (n) WHERE n.x <> 2 RETURN n.n",
    "MATCH (n) WHERE n.x = 2.0 RETURN n.n",
    "MATCH (n) WHERE n.x > 'a' RETURN n.n",
    "MATCH (n) WHERE n.y > 'a' RETURN n.n",
    "MATCH (n) WHERE n.y < 1 RETURN n.n",
    "MATCH (n) WHERE n.k > 9 RETURN n.n",
    "MATCH (n) WHERE n.k >= 9 RETURN n.n",
    "MATCH (n) WHERE 5 > n.k RETURN n.n",
    "MATCH (n) WHERE n.k = 6 RETURN n.n",
    "MATCH (n) WHERE n.k < $lo RETURN n.n",
    "MATCH (n) WHERE n.k <> $lo RETURN n.n",
    "MATCH (n) WHERE n.k < 9.5 RETURN n.n",
    "MATCH (n) WHERE n.x = $list RETURN n.n",
    "MATCH (n) WHERE n.missing > 1 RETURN n.n",
    "MATCH (n) WHERE id(n) = 0 AND n.x > 100 RETURN n.n",
    "MATCH (n:P) WHERE n.x > 0 AND n.x <> $lo RETURN n.n",
    "MATCH (n) WHERE n.x > 0 RETURN n.n ORDER BY n.x DESC LIMIT 2",
    "MATCH (n) WHERE n.x > 0 RETURN count(*) AS k, sum(n.x) AS s",
    "MATCH (a)-[:R]->(b) WHERE a.x > 100 RETURN a.n, b.n",
    "MATCH (a)-[:R]->(b) WHERE b.x > $lo RETURN a.n, b.n, b.x",
    "MATCH (a)-[:R]->(b) WHERE a.x < 100 AND b.x >= $lo RETURN a.n, b.n",
    "MATCH (a)-[:R]->(b)-[:R]->(c) WHERE c.x < $big AND a.x > 1 RETURN a.n, count(*) AS k",
    "MATCH (a)-[:R]->(b) WHERE b.x > 100 RETURN a.n, count(*) AS k",
]

CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
params = sys.argv[2]
out = []
for q in json.load(open(sys.argv[3])):
    try:
        out.append(db.query(q, params))
    except Exception as e:
        out.append("error: %s: %s" % (type(e).__name__, e))
print(json.dumps(out))
"""


def answer(db, q, params):
    try:
        return db.query(q, params)
    except Exception as e:  # the error text must agree too
        return "error: %s: %s" % (type(e).__name__, e)


def rows(text):
    return [r["values"] for r in json.loads(text)["records"]]


@pytest.fixture(scope="module")
def pipeline_answers(tmp_path_factory):
    """The database's path and each query's answer on the row pipeline alone."""
    root = tmp_path_factory.mktemp("chains")
    path = str(root / "db")
    db = kavrodb.KavroDB(path)
    ids = [db.add_node(labels, json.dumps(props)) for labels, props in NODES]
    for s, t, type_ in EDGES:
        db.add_edge(ids[s], ids[t], type_, "{}")
    # Enough nodes that a scan's property fetch builds the node columns
    # (which hold the values' bounds); they have neither x nor n.
    db.add_nodes([("F", json.dumps({"f": i})) for i in range(2000)])
    del db
    gc.collect()
    qfile = root / "queries.json"
    qfile.write_text(json.dumps(QUERIES))
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps(PARAMS), str(qfile)],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    return path, ids, json.loads(child.stdout.splitlines()[-1])


def test_engine_and_row_pipeline_agree(pipeline_answers):
    path, ids, expected = pipeline_answers
    db = kavrodb.KavroDB(path)
    params = json.dumps(PARAMS)
    runs = [[answer(db, q, params) for q in QUERIES] for _ in range(2)]
    db.update_node(ids[8], db.get_node(ids[8]))  # nothing visible changes; columns and snapshot fall behind
    runs.append([answer(db, q, params) for q in QUERIES])
    wrong = [(q, run[i], expected[i]) for run in runs for i, q in enumerate(QUERIES) if run[i] != expected[i]]
    assert not wrong, "%d differ; first:\n%s" % (len(wrong), "\n".join(repr(w) for w in wrong[:3]))


@pytest.mark.parametrize("q, want", [
    # q0 <-> q1 is the only cycle of two; p0's self-loop is one relationship.
    ("MATCH (a)-[:R]->(b)-[:R]->(a) RETURN a.n, b.n", {("q0", "q1"), ("q1", "q0")}),
    # p0's loop, then either of its two relationships to p1 (never the loop again).
    ("MATCH (a)-[r:R]->(b)-[s:R]->(c) WHERE a = b RETURN a.n, c.n", {("p0", "p1")}),
    ("MATCH (n) WHERE n.x > 100 RETURN n.n", set()),
    ("MATCH (n) WHERE n.x >= $lo AND n.x <= 3 RETURN n.n", {("p0",), ("p1",), ("q0",)}),
    ("MATCH (n) WHERE -100 > n.x RETURN n.n", set()),
    ("MATCH (n) WHERE n.x < -4 RETURN n.n", set()),
    ("MATCH (n) WHERE n.x <= -4 RETURN n.n", {("p3",)}),
    ("MATCH (n) WHERE 7 <= n.x RETURN n.n", {("q1",)}),
    ("MATCH (n) WHERE n.k >= 9 RETURN n.n", {("p3",)}),
    ("MATCH (n) WHERE 5 > n.k RETURN n.n", set()),
    ("MATCH (n) WHERE n.k < 9.5 RETURN n.n", {("p0",), ("p1",), ("p3",)}),
])
def test_answers(pipeline_answers, q, want):
    _, _, expected = pipeline_answers
    got = expected[QUERIES.index(q)]
    assert not got.startswith("error"), got
    assert {tuple(r) for r in rows(got)} == want


def test_missing_parameters_fail_only_where_nodes_are_filtered(pipeline_answers):
    _, _, expected = pipeline_answers
    at = {q: a for q, a in zip(QUERIES, expected)}
    assert at["MATCH (n) WHERE n.x < $missing RETURN n.n"].startswith("error")
    assert rows(at["MATCH (n:Nobody) WHERE n.x < $missing RETURN n.n"]) == []
