"""Reads later in a writing statement see the statement's earlier writes.

Each case runs `writes WITH count(*) AS two read` as one statement and compares it
with the same writes committed on their own in a second database followed by
`read` as a statement of its own. The later MATCH joins the earlier clauses'
single row, so its scan, seek, filter and ordering must all run after the
writes. Every case runs without an index and with one on W(v), and again in a
child process on the row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1)."""
import json
import os
import subprocess
import sys

import pytest

import kavrodb

# Nodes :W {id: i, v: 10 * i} for i in 0..29 (node 5 has no v), each the end
# of an R from the :H node {h: i % 3}.
GRAPH = ("UNWIND range(0, 29) AS i CREATE (n:W {id: i}) WITH n, i WHERE i <> 5 SET n.v = 10 * i",
         "MATCH (n:W) WITH n, n.id % 3 AS h MERGE (x:H {h: h}) CREATE (x)-[:R]->(n)")

WRITES = {
    "set": "MATCH (n:W {id: 7}) SET n.v = 400",
    "set lower": "MATCH (n:W {id: 28}) SET n.v = 0",
    "set to null": "MATCH (n:W {id: 28}) SET n.v = null",
    "set new": "MATCH (n:W {id: 5}) SET n.v = 275",
    "set twice": "MATCH (n:W {id: 27}) SET n.v = 1000, n.v = n.v + 5",
    "remove": "MATCH (n:W) WHERE n.id IN [26, 29] REMOVE n.v",
    "merge on match": "MERGE (n:W {id: 7}) ON MATCH SET n.v = 400",
    "create then set": "CREATE (:Other {v: 999}) WITH 1 AS one MATCH (n:W {id: 7}) SET n.v = 400",
    "label": "MATCH (n:W {id: 3}) SET n:Hot",
    "remove label": "MATCH (n:W {id: 28}) SET n:Hot WITH n REMOVE n:Hot SET n.v = 1",
}

READS = [
    "MATCH (n:W) WHERE n.v > 250 RETURN n.id ORDER BY n.id",
    "MATCH (n:W) WHERE n.v >= 270 AND n.v < 1000 RETURN n.id ORDER BY n.id",
    "MATCH (n:W) WHERE n.v = 400 RETURN n.id",
    "MATCH (n:W {v: 0}) RETURN n.id ORDER BY n.id",
    "MATCH (n:W) RETURN n.id ORDER BY n.v DESC, n.id LIMIT 4",
    "MATCH (n:W) RETURN n.id ORDER BY n.v, n.id LIMIT 3",
    "MATCH (n:W) WITH n ORDER BY n.v DESC LIMIT 2 RETURN n.id",
    "MATCH (n:W) WHERE n.v IS NULL RETURN n.id ORDER BY n.id",
    "MATCH (n:W) WHERE 'Hot' IN labels(n) RETURN n.id",
    "MATCH (n:W) RETURN count(n.v), sum(n.v), max(n.v)",
    "MATCH (x:H)-[:R]->(n:W) WHERE n.v > 250 RETURN x.h, n.id ORDER BY n.id",
    "MATCH (x:H)-[:R]->(n:W) RETURN x.h, count(n.v) ORDER BY x.h",
]

CASES = [(w, r) for w in WRITES.values() for r in READS]
IDS = [f"{w}-{i}" for w in WRITES for i in range(len(READS))]


def records(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def answers(path, index):
    """Each case's answer in one statement and as a read after the commit."""
    together, apart = [], []
    for n, (w, r) in enumerate(CASES):
        for target, statements in ((together, [f"{w} WITH count(*) AS two {r}"]), (apart, [w, r])):
            db = kavrodb.KavroDB(os.path.join(path, f"{n}-{len(statements)}"))
            for g in GRAPH:
                db.query(g)
            if index:
                db.query("CREATE INDEX FOR (n:W) ON (n.v)")
            for s in statements:
                got = records(db, s)
            target.append(got)
            del db
    return together, apart


CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import test_reads_after_writes as t
print(json.dumps(t.answers(sys.argv[2], sys.argv[3] == "1")))
"""


@pytest.mark.parametrize("index", [False, True], ids=["no index", "index on v"])
@pytest.mark.parametrize("pipeline_only", [False, True], ids=["any engine", "row pipeline"])
def test_later_clauses_see_earlier_writes(tmp_path, index, pipeline_only):
    if pipeline_only:
        env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
        child = subprocess.run([sys.executable, "-c", CHILD, os.path.dirname(__file__), str(tmp_path),
                                "1" if index else "0"], capture_output=True, text=True, env=env, timeout=600)
        assert child.returncode == 0, child.stderr
        together, apart = json.loads(child.stdout.splitlines()[-1])
    else:
        together, apart = answers(str(tmp_path), index)
    wrong = [(name, t, a) for name, t, a in zip(IDS, together, apart) if t != a]
    assert wrong == []


# Checked by hand, so that the comparison above does not rest on the
# separate statements alone. The node the first statement creates is not
# among the nodes its later MATCH scans, which are the committed ones.
@pytest.mark.parametrize("text, expected", [
    ("CREATE (:W {id: -1, v: 500}) WITH 1 AS one MATCH (n:W {id: 7}) SET n.v = 400 "
     "WITH 1 AS two MATCH (n:W) WHERE n.v > 300 RETURN n.id", [[7]]),
    (f"{WRITES['set']} WITH count(*) AS two MATCH (n:W) WHERE n.v > 250 RETURN n.id ORDER BY n.id",
     [[7], [26], [27], [28], [29]]),
    (f"{WRITES['set lower']} WITH count(*) AS two MATCH (n:W) RETURN n.id ORDER BY n.v, n.id LIMIT 3",
     [[0], [28], [1]]),
])
def test_hand_computed_answers(tmp_path, text, expected):
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    for g in GRAPH:
        db.query(g)
    assert records(db, text) == expected


# A MATCH tied to each row of a writing clause by b.i = <value of the row> is
# a per-row seek of :P by i. It must answer as the statement sees the graph:
# the values its writes left (read from what the statement wrote), on the
# label's nodes as committed before the statement. Nodes :P {k: 0..11,
# i: k % 7} (node 11 has no i), a chain of :R between consecutive k, and two
# :Q nodes.
SEEK_GRAPH = ("UNWIND range(0, 11) AS k CREATE (:P {k: k, i: k % 7})",
              "MATCH (n:P {k: 11}) REMOVE n.i",
              "MATCH (a:P), (b:P) WHERE b.k = a.k + 1 CREATE (a)-[:R]->(b)",
              "CREATE (:Q {k: 20, i: 3}), (:Q {k: 21, i: 8})")
SEEK_READ = "MATCH (b:P) WHERE b.i = a.i + 1 RETURN a.k, b.k, b.i"
# The same match with an equality the optimiser leaves to a filter over one
# scan of the label.
FILTER_READ = "MATCH (b:P) WHERE coalesce(b.i = a.i + 1, false) RETURN a.k, b.k, b.i"
SEEK_READ_REL = "MATCH (b:P) WHERE b.i = a.i + 1 MATCH (b)-[:R]->(c) RETURN a.k, b.k, c.k, c.i"
FILTER_READ_REL = ("MATCH (b:P) WHERE coalesce(b.i = a.i + 1, false) MATCH (b)-[:R]->(c) "
                   "RETURN a.k, b.k, c.k, c.i")
FIRST_FOUR = "MATCH (a:P) WHERE a.k < 4"

# (writes binding a, a pick of the same nodes in a later statement): the
# writes change only property values, so the answer equals that of the writes
# committed first and the read run on its own.
SEEK_AFTER_VALUE_WRITES = {
    "set unrelated": ("MATCH (a:P) SET a.t = true", "MATCH (a:P)"),
    "values moved": ("MATCH (a:P) SET a.i = (a.i + 3) % 7", "MATCH (a:P)"),
    "some raised": ("MATCH (a:P) WHERE a.k < 4 SET a.i = a.i + 10", "MATCH (a:P) WHERE a.k < 4"),
    "some removed": ("MATCH (x:P) WHERE x.k % 3 = 0 REMOVE x.i WITH count(*) AS one " + FIRST_FOUR, FIRST_FOUR),
    "newly matching": ("MATCH (x:P) WHERE x.k >= 8 SET x.i = x.k - 7 WITH count(*) AS one " + FIRST_FOUR,
                       FIRST_FOUR),
    "no longer matching": ("MATCH (x:P) WHERE x.i = 2 SET x.i = 20 WITH count(*) AS one " + FIRST_FOUR,
                           FIRST_FOUR),
    "float and text values": ("MATCH (x:P) WHERE x.k IN [3, 9] SET x.i = 3.0 WITH count(*) AS one "
                              "MATCH (y:P {k: 4}) SET y.i = '4' WITH count(*) AS two " + FIRST_FOUR, FIRST_FOUR),
    "set to null": ("MATCH (x:P) WHERE x.k IN [2, 10] SET x.i = null WITH count(*) AS one " + FIRST_FOUR,
                    FIRST_FOUR),
    "set twice": ("MATCH (x:P {k: 8}) SET x.i = 100, x.i = 3 WITH count(*) AS one " + FIRST_FOUR, FIRST_FOUR),
    "merge on match": ("MERGE (x:P {k: 9}) ON MATCH SET x.i = 4 WITH count(*) AS one " + FIRST_FOUR, FIRST_FOUR),
    "rows written as they go": ("MATCH (a:P) WHERE a.k < 6 SET a.i = 6 - a.k", "MATCH (a:P) WHERE a.k < 6"),
}

# (writes binding a): the label's nodes are those committed before the
# statement, so labels added and removed, nodes created and nodes deleted do
# not change which nodes the match tries (see README); the answer equals the
# filter over one scan of the label.
SEEK_AFTER_LABEL_WRITES = {
    "label removed": "MATCH (x:P) WHERE x.k IN [2, 3] REMOVE x:P SET x.i = 4 WITH count(*) AS one " + FIRST_FOUR,
    "label added": "MATCH (x:Q) SET x:P, x.i = 2 WITH count(*) AS one " + FIRST_FOUR,
    "node created": "CREATE (:P {k: 30, i: 2}) WITH count(*) AS one " + FIRST_FOUR,
    "created, then set": "CREATE (x:P {k: 30}) SET x.i = 3 WITH count(*) AS one " + FIRST_FOUR,
    "deleted": "MATCH (x:P) WHERE x.k IN [3, 4] DETACH DELETE x WITH count(*) AS one " + FIRST_FOUR,
    "set, then deleted": ("MATCH (x:P) WHERE x.k IN [4, 9] SET x.i = 1 WITH x DETACH DELETE x "
                          "WITH count(*) AS one " + FIRST_FOUR),
    "set on the rows, then deleted": "MATCH (a:P) WHERE a.k < 5 SET a.i = a.k + 1 WITH a DETACH DELETE a",
}

# (writes binding a): a later pattern with a relationship from the node found.
SEEK_AFTER_EDGE_WRITES = {
    "relationship created": ("MATCH (x:P {k: 1}), (y:P {k: 9}) CREATE (x)-[:R]->(y) SET y.i = 5 "
                             "WITH count(*) AS one " + FIRST_FOUR),
    "relationship deleted": "MATCH (:P {k: 2})-[r:R]->() DELETE r WITH count(*) AS one " + FIRST_FOUR,
    "end node changed": "MATCH (x:P {k: 3})-[:R]->(y) SET y.i = 9 WITH count(*) AS one " + FIRST_FOUR,
}


def seek_db(path, index):
    db = kavrodb.KavroDB(path)
    for g in SEEK_GRAPH:
        db.query(g)
    if index:
        db.query("CREATE INDEX FOR (n:P) ON (n.i)")
    return db


def seek_case(tmp_path, index, statements):
    """The answers of `statements` run one after the other in a fresh
    database, and the plan of the last."""
    db = seek_db(str(tmp_path / f"db{len(list(tmp_path.iterdir()))}"), index)
    for s in statements:
        got = records(db, s)
    return got, db.explain(statements[-1])


def sorted_rows(rows):
    return sorted(rows, key=json.dumps)


@pytest.mark.parametrize("index", [False, True], ids=["no index", "index on i"])
@pytest.mark.parametrize("writes, pick", SEEK_AFTER_VALUE_WRITES.values(), ids=SEEK_AFTER_VALUE_WRITES)
def test_per_row_seek_after_value_writes(tmp_path, index, writes, pick):
    together, plan = seek_case(tmp_path, index, [f"{writes} WITH a {SEEK_READ}"])
    apart, _ = seek_case(tmp_path, index, [writes, f"{pick} WITH a {SEEK_READ}"])
    filtered, filter_plan = seek_case(tmp_path, index, [f"{writes} WITH a {FILTER_READ}"])
    assert "CorrelatedIndexSeek b:P.i" in plan and "CorrelatedIndexSeek" not in filter_plan
    assert apart, "the case finds no rows"
    assert together == filtered
    assert sorted_rows(together) == sorted_rows(apart)


@pytest.mark.parametrize("index", [False, True], ids=["no index", "index on i"])
@pytest.mark.parametrize("writes", SEEK_AFTER_LABEL_WRITES.values(), ids=SEEK_AFTER_LABEL_WRITES)
def test_per_row_seek_after_label_and_node_writes(tmp_path, index, writes):
    together, plan = seek_case(tmp_path, index, [f"{writes} WITH a {SEEK_READ}"])
    filtered, filter_plan = seek_case(tmp_path, index, [f"{writes} WITH a {FILTER_READ}"])
    assert "CorrelatedIndexSeek b:P.i" in plan and "CorrelatedIndexSeek" not in filter_plan
    assert filtered, "the case finds no rows"
    assert together == filtered


@pytest.mark.parametrize("writes", SEEK_AFTER_EDGE_WRITES.values(), ids=SEEK_AFTER_EDGE_WRITES)
def test_per_row_seek_then_relationship_after_writes(tmp_path, writes):
    together, plan = seek_case(tmp_path, False, [f"{writes} WITH a {SEEK_READ_REL}"])
    filtered, filter_plan = seek_case(tmp_path, False, [f"{writes} WITH a {FILTER_READ_REL}"])
    assert "CorrelatedIndexSeek b:P.i" in plan and "CorrelatedIndexSeek" not in filter_plan
    assert filtered, "the case finds no rows"
    assert together == filtered


# Checked by hand. First: node 9 made to match, node 2 (committed i = 2) made
# not to; last: the keys 0, 1, 2 find the unwritten nodes 7, 8, 9, not 0, 1, 2.
@pytest.mark.parametrize("text, expected", [
    ("MATCH (x:P {k: 9}) SET x.i = 2 WITH count(*) AS one MATCH (y:P {k: 2}) SET y.i = 7 "
     "WITH count(*) AS two MATCH (a:P {k: 1}) WITH a " + SEEK_READ, [[1, 9, 2]]),
    ("MATCH (a:P) SET a.i = a.i * 2 WITH a " + SEEK_READ + " ORDER BY a.k, b.k", []),
    ("MATCH (a:P) WHERE a.k < 3 SET a.i = a.k + 10 WITH a MATCH (b:P) WHERE b.i = a.i - 10 "
     "RETURN a.k, b.k ORDER BY a.k, b.k", [[0, 7], [1, 8], [2, 9]]),
])
def test_per_row_seek_hand_computed(tmp_path, text, expected):
    db = seek_db(str(tmp_path / "db"), False)
    assert records(db, text) == expected
