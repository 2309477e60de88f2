"""Row order of single-hop expansions: per source node, the relationships of
each listed type in turn, outgoing ones in relationship-id order, incoming ones
by source node, then relationship id; a self-loop of an undirected hop comes
once. The order is the same whether the adjacency snapshot is current (the
answer comes from it) or stale (small requests read the store instead).

Walks from a listed start node after writes (counts, variable-length paths,
chains, comprehensions) read the stored adjacency level by level while the
snapshot is stale; they give the rows, in the order, of the same queries
over the snapshot rebuilt after each write, on either engine."""
import json
import os
import subprocess
import sys

import random

import pytest

import kavrodb


def refresh_snapshot(db):
    """Brings the adjacency snapshot up to date (the algorithms build it)."""
    db.query("CALL kavrodb.degree()")


def make_stale(db):
    """A write after the snapshot: the next small expansion reads the store."""
    a, b = db.add_node("X", "{}"), db.add_node("X", "{}")
    db.add_edge(a, b, "Z", "{}")


@pytest.fixture(params=["stale", "fresh"])
def mixed(db, request):
    ids = [db.add_node("N", json.dumps({"i": i})) for i in range(4)]
    for s, t, ty in [(0, 1, "A"), (0, 2, "B"), (0, 3, "A"), (1, 0, "B"), (0, 0, "B"), (1, 2, "A"), (0, 1, "B")]:
        db.add_edge(ids[s], ids[t], ty, json.dumps({"k": f"{s}{t}{ty}"}))
    refresh_snapshot(db)
    if request.param == "stale":
        make_stale(db)
    return db


@pytest.mark.parametrize("pattern, expected", [
    ("(n:N)-[r:A|B]->(m)",
     [[0, "01A", 1], [0, "03A", 3], [0, "02B", 2], [0, "00B", 0], [0, "01B", 1], [1, "12A", 2], [1, "10B", 0]]),
    ("(n:N)<-[r:B|A]-(m)",
     [[0, "00B", 0], [0, "10B", 1], [1, "01B", 0], [1, "01A", 0], [2, "02B", 0], [2, "12A", 1], [3, "03A", 0]]),
    ("(n:N)-[r]-(m)",
     [[0, "01A", 1], [0, "02B", 2], [0, "03A", 3], [0, "00B", 0], [0, "01B", 1], [0, "10B", 1], [1, "10B", 0],
      [1, "12A", 2], [1, "01A", 0], [1, "01B", 0], [2, "02B", 0], [2, "12A", 1], [3, "03A", 0]]),
    ("(n:N)-[r:B]->(m)", [[0, "02B", 2], [0, "00B", 0], [0, "01B", 1], [1, "10B", 0]]),
])
def test_single_hop_row_order(mixed, pattern, expected):
    got = [r["values"] for r in json.loads(mixed.query(f"MATCH {pattern} RETURN n.i, r.k, m.i"))["records"]]
    assert got == expected


def test_store_and_snapshot_answer_in_one_order(db):
    """Hubs whose relationships were created in an order unlike the store's
    (type id, then neighbour bytes little-endian): over 256 nodes, several
    types, parallel edges and self-loops. Each query answers the same on a
    stale snapshot (at most 64 ids: read from the store) and a fresh one."""
    rng = random.Random(7)
    ids = [db.add_node("N", json.dumps({"i": i})) for i in range(300)]
    hubs = ids[:5]
    for k in range(400):
        s = rng.choice(hubs) if k % 2 else rng.choice(ids)
        t = rng.choice(hubs) if k % 3 == 0 else rng.choice(ids)
        db.add_edge(s, t, rng.choice(["A", "B", "C"]), json.dumps({"k": k}))
    db.query("MATCH (n:N) WHERE n.i < 5 SET n:H")
    queries = [
        "MATCH (n:H)-[r]->(m) RETURN n.i, r.k, m.i",
        "MATCH (n:H)<-[r:A|C]-(m) RETURN n.i, r.k, m.i",
        "MATCH (n:H)-[r]-(m) RETURN n.i, r.k, m.i",
        "MATCH (n:H)-[r:B]-(m) RETURN n.i, collect(r.k)",
        "MATCH (n:H)<-[r]-(m) RETURN n.i, r.k LIMIT 7",
    ]

    def answers():
        return [json.loads(db.query(q))["records"] for q in queries]

    make_stale(db)
    stale = answers()
    refresh_snapshot(db)
    fresh = answers()
    assert all(stale), "every query finds matches"
    assert stale == fresh


# From Person {id: 0}: nine KNOWS out, nine more from each of those (81
# nodes two hops away), whose KNOWS, LIKES and OWES lead back into the fan, so
# that a walk from the one start meets more than 64 nodes at a level.
WALKS = [
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(c)",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person {g: 1}) RETURN count(*)",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b:Person {g: 2}) RETURN count(*)",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b) RETURN b.g, count(*)",
    "MATCH (a:Person {id: 0})<-[:KNOWS]-(b:Person) RETURN b.g, count(a.g) AS c ORDER BY c DESC LIMIT 2",
    "MATCH (a:Person {id: 0})-[:KNOWS*1..3]->(b) RETURN count(*)",
    "MATCH (a:Person {id: 0})-[:KNOWS*1..3]->(b) RETURN b.id",
    "MATCH p = (a:Person {id: 0})-[:KNOWS*2]->(b) RETURN [n IN nodes(p) | n.id]",
    "MATCH (a:Person {id: 0})-[:KNOWS*]->(b) RETURN count(DISTINCT b)",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) RETURN c.id, d.id",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b)-[:KNOWS]->(c)-[:LIKES]->(d) RETURN c.id, d.id",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b)-[:KNOWS]->(c)-[:OWES|LIKES]->(d) RETURN c.g, count(*)",
    "MATCH (a:Person {id: 0})-[:KNOWS]-(b)-[:KNOWS]-(c)-[:KNOWS]-(d) RETURN count(*)",
    "MATCH (a:Person {id: 0})<-[:KNOWS|LIKES*1..3]-(b) RETURN b.id",
    "MATCH (a:Person {id: 0}) RETURN [(a)-[:KNOWS]->()-[:KNOWS]->(c) | c.id]",
]

# Run in order after the fan is built; each followed by WALKS twice, with
# the snapshot stale and rebuilt.
WRITE_STEPS = [
    "MATCH (x:Person {id: 14}), (a:Person {id: 0}) CREATE (x)-[:KNOWS]->(a)",
    "MATCH (a:Person {id: 0}), (b:Person {id: 3}) CREATE (a)-[:KNOWS]->(a), (a)-[:KNOWS]->(b)",
    "MATCH (b:Person {id: 5}) CREATE (b)-[:KNOWS]->(:Person {id: 100, g: 1})-[:LIKES]->(b)",
    "MATCH (:Person {id: 0})-[r:KNOWS]->(:Person {id: 3}) DELETE r",
    "MATCH (b:Person {id: 2}) DETACH DELETE b",
    "MATCH (c:Person) WHERE c.id >= 60 WITH c MATCH (a:Person {id: 0}) CREATE (c)-[:OWES]->(a)",
]


def build_fan(db):
    rng = random.Random(11)
    ids = db.add_nodes([("Person", json.dumps({"id": i, "g": i % 3})) for i in range(91)])
    ring, outer = ids[1:10], ids[10:]
    edges = [(ids[0], r, "KNOWS") for r in ring]
    for i, o in enumerate(outer):
        edges.append((ring[i // 9], o, "KNOWS"))
        edges.append((o, rng.choice(ring + outer), "KNOWS"))
        edges.append((o, o if i % 10 == 0 else rng.choice(outer), rng.choice(["KNOWS", "LIKES", "OWES"])))
    rng.shuffle(edges)  # relationship ids unlike the stored (neighbour) order
    db.add_edges([(s, t, ty, "{}") for s, t, ty in edges])
    db.query("CREATE INDEX FOR (n:Person) ON (n.id)")


def walk_answers(path):
    """[stale answers, rebuilt answers] after each write step."""
    db = kavrodb.KavroDB(path)
    build_fan(db)
    out = []
    for step in WRITE_STEPS:
        refresh_snapshot(db)
        db.query(step)
        stale = [json.loads(db.query(q))["records"] for q in WALKS]
        refresh_snapshot(db)
        out.append([stale, [json.loads(db.query(q))["records"] for q in WALKS]])
    return out


WALK_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import test_expansion_order as t
print(json.dumps(t.walk_answers(sys.argv[2])))
"""


@pytest.mark.parametrize("pipeline_only", [False, True], ids=["any engine", "row pipeline"])
def test_walks_from_a_listed_start_after_writes_answer_as_the_rebuilt_snapshot(tmp_path, pipeline_only):
    path = str(tmp_path / "db")
    if pipeline_only:
        env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
        child = subprocess.run([sys.executable, "-c", WALK_CHILD, os.path.dirname(__file__), path],
                               capture_output=True, text=True, env=env, timeout=600)
        assert child.returncode == 0, child.stderr
        steps = json.loads(child.stdout.splitlines()[-1])
    else:
        db = kavrodb.KavroDB(path)
        build_fan(db)
        plans = [db.explain(q) for q in WALKS[:5]]
        assert all("PathCount" in p for p in plans[:3]) and all("GroupedDegree" in p for p in plans[3:]), plans
        del db
        import gc
        gc.collect()
        steps = walk_answers(str(tmp_path / "walks"))
    wrong = [(n, q) for n, (stale, fresh) in enumerate(steps) for q, s, f in zip(WALKS, stale, fresh) if s != f]
    assert wrong == []
    # Every walk finds something, and the writes change what it finds.
    assert all(steps[0][1]), steps[0][1]
    assert all(len({json.dumps(step[1][i]) for step in steps}) >= 2 for i in range(len(WALKS)))
