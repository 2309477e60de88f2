"""Row order of single-hop expansions: per source node, the relationships of
each listed type in turn, outgoing ones in relationship-id order, incoming ones
by source node, then relationship id; a self-loop of an undirected hop comes
once. The order is the same whether the adjacency snapshot is current (the
answer comes from it) or stale (small requests read the store instead)."""
import json
import random

import pytest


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
