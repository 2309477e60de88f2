"""The shapes nodes, relationships and paths take in query results, the same
from every form that makes them: a column holding one node or relationship
shows its property map; inside lists and maps a node shows as its text and a
relationship as a one-element list holding its text; a path keeps its tag with
texts inside. A variable-length relationship variable, returned or passed on
as it was bound, shows as a list of tagged relationship maps (id, ends and
properties); a list an expression builds of its relationships (collect, a
list literal, a comprehension, a grouping value) holds their texts. Both
engines, and write statements with RETURN, answer alike."""
import json
import os
import subprocess
import sys

import pytest

GRAPH = "CREATE (:A)-[:R {w: 1}]->(:B)-[:R]->(:C)"
REL = [[":R {w: 1}"], [":R"]]
NODES = ["(:A)", "(:B)", "(:C)"]
PATH = {"__type__": "__Path__", "nodes": NODES, "relationships": REL}
EDGES = [{"__type__": "__Edge__", "id": 0, "startNode": 0, "endNode": 1, "properties": {"w": 1}},
         {"__type__": "__Edge__", "id": 1, "startNode": 1, "endNode": 2, "properties": {}}]

READS = [
    # a variable-length relationship variable as it was bound
    ("MATCH ()-[r*2]->() RETURN r", [[EDGES]]),
    ("MATCH (a)-[r:R*1]->(b:B) RETURN r", [[EDGES[:1]]]),
    ("MATCH ()-[r*2..2]->() WITH r RETURN r", [[EDGES]]),
    ("MATCH (a)-[r*2]->() WITH a, r AS s RETURN s", [[EDGES]]),
    ("MATCH ()-[r*2]->() RETURN DISTINCT r", [[EDGES]]),
    ("MATCH (:A)-[r*]->() RETURN r ORDER BY size(r)", [[EDGES[:1]], [EDGES]]),
    ("MATCH (:A)-[r*0..0]->() RETURN r", [[[]]]),
    ("MATCH (:C) OPTIONAL MATCH (:C)-[r*]->() RETURN r", [[None]]),
    # relationship lists an expression builds
    ("MATCH (:A)-[r*2]->() RETURN r, count(*) AS c", [[REL, 1]]),
    ("MATCH ()-[r1]->()-[r2]->() RETURN [r1, r2]", [[REL]]),
    ("MATCH ()-[r]->() WITH r ORDER BY id(r) RETURN collect(r)", [[REL]]),
    ("MATCH p = ()-[*2]->() RETURN relationships(p)", [[REL]]),
    ("MATCH ()-[r*2]->() RETURN [x IN r | x]", [[REL]]),
    ("MATCH ()-[r*2]->() RETURN [r], {k: r}", [[[REL], {"k": REL}]]),
    ("MATCH ()-[r*2]->() WITH collect(r) AS c RETURN c", [[[REL]]]),
    ("MATCH (a:A) RETURN [(a)-[r*2]->() | r]", [[[REL]]]),
    # nodes and relationships inside lists and maps, and paths
    ("MATCH p = ()-[*2]->() RETURN nodes(p), p, [p]", [[NODES, PATH, [PATH]]]),
    ("MATCH (a:A)-->(b)-->(c) RETURN [a, b, c], {n: a, l: [b]}", [[NODES, {"n": "(:A)", "l": ["(:B)"]}]]),
    ("MATCH (a:A)-[r]->() RETURN {a: a, r: r}, [r]", [[{"a": "(:A)", "r": REL[0]}, REL[:1]]]),
    # one node or relationship in a column, whatever form made it
    ("MATCH (a:A)-[r]->() RETURN a, r, startNode(r), coalesce(r)", [[{}, {"w": 1}, {}, {"w": 1}]]),
    ("MATCH (:A)-[r*2]->() RETURN r[0], last(r)", [[{"w": 1}, {}]]),
    ("MATCH (:A)-[r*2]->() UNWIND r AS x RETURN x", [[{"w": 1}], [{}]]),
    ("MATCH (a:A)-[r]->() RETURN min(a), max(r)", [[{}, {"w": 1}]]),
    ("MATCH (a:A)-[r]->() WITH min(a) AS m, collect(r)[0] AS f RETURN m, f", [[{}, {"w": 1}]]),
    ("MATCH (:A)-[r]->() RETURN startNode(r) AS s, count(*) AS c", [[{}, 1]]),
    ("MATCH (:A)-[r]->() WITH endNode(r) AS e, count(*) AS c RETURN e, c", [[{}, 1]]),
]


def run(db, text):
    return json.loads(db.query(text))


def rows(db, text):
    return [r["values"] for r in run(db, text)["records"]]


@pytest.fixture
def chain(db):
    run(db, GRAPH)
    return db


@pytest.mark.parametrize("text, expected", READS)
def test_result_shapes(chain, text, expected):
    assert rows(chain, text) == expected


CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
print(json.dumps([[r["values"] for r in json.loads(db.query(q))["records"]] for q in json.loads(sys.argv[2])]))
"""


def test_result_shapes_on_the_row_pipeline_alone(tmp_path):
    import kavrodb
    path = str(tmp_path / "db")
    run(kavrodb.KavroDB(path), GRAPH)
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps([t for t, _ in READS])],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr
    for (text, expected), got in zip(READS, json.loads(child.stdout.splitlines()[-1])):
        assert got == expected, text


WRITE_ITEMS = "r, relationships(p), [x IN r | x], {k: r}, [r], r[0]"
WRITE_SHAPE = [[EDGES, REL, REL, {"k": REL}, [REL], {"w": 1}]]


@pytest.mark.parametrize("text, expected", [
    (f"MATCH p = (a:A)-[r*2]->() SET a.seen = 1 RETURN {WRITE_ITEMS}", WRITE_SHAPE),
    (f"MATCH p = (a:A)-[r*2]->() REMOVE a.gone RETURN {WRITE_ITEMS}", WRITE_SHAPE),
    (f"MATCH p = (a:A)-[r*2]->() CREATE (a)-[:S]->(:Z) RETURN {WRITE_ITEMS}", WRITE_SHAPE),
    (f"MATCH p = (a:A)-[r*2]->() MERGE (a)-[:S]->(:Z) RETURN {WRITE_ITEMS}", WRITE_SHAPE),
    # r is a grouping value here
    (f"MATCH p = (a:A)-[r*2]->() WITH * SET a.seen = 1 RETURN {WRITE_ITEMS}, min(a)",
     [[REL] + WRITE_SHAPE[0][1:] + [{"seen": 1}]]),
    ("CREATE p = (:X)-[:R {w: 1}]->(:Y)-[:R]->(:Z) RETURN relationships(p), [x IN relationships(p) | x]",
     [[REL, REL]]),
    ("CREATE (x:X)-[r:R {w: 1}]->(y:Y) RETURN x, r, [x, r], max(r)", [[{}, {"w": 1}, ["(:X)", REL[0]], {"w": 1}]]),
])
def test_write_statements_return_the_same_shapes(chain, text, expected):
    assert rows(chain, text) == expected
