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
