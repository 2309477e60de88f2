"""Row order of single-hop expansions: per source node, the relationships of
each listed type in turn; a self-loop of an undirected hop comes once."""
import json

import pytest


@pytest.fixture
def mixed(db):
    ids = [db.add_node("N", json.dumps({"i": i})) for i in range(4)]
    for s, t, ty in [(0, 1, "A"), (0, 2, "B"), (0, 3, "A"), (1, 0, "B"), (0, 0, "B"), (1, 2, "A"), (0, 1, "B")]:
        db.add_edge(ids[s], ids[t], ty, json.dumps({"k": f"{s}{t}{ty}"}))
    return db


@pytest.mark.parametrize("pattern, expected", [
    ("(n:N)-[r:A|B]->(m)",
     [[0, "01A", 1], [0, "03A", 3], [0, "00B", 0], [0, "01B", 1], [0, "02B", 2], [1, "12A", 2], [1, "10B", 0]]),
    ("(n:N)<-[r:B|A]-(m)",
     [[0, "00B", 0], [0, "10B", 1], [1, "01B", 0], [1, "01A", 0], [2, "02B", 0], [2, "12A", 1], [3, "03A", 0]]),
    ("(n:N)-[r]-(m)",
     [[0, "01A", 1], [0, "03A", 3], [0, "00B", 0], [0, "01B", 1], [0, "02B", 2], [0, "10B", 1], [1, "12A", 2],
      [1, "10B", 0], [1, "01A", 0], [1, "01B", 0], [2, "12A", 1], [2, "02B", 0], [3, "03A", 0]]),
    ("(n:N)-[r:B]->(m)", [[0, "00B", 0], [0, "01B", 1], [0, "02B", 2], [1, "10B", 0]]),
])
def test_single_hop_row_order(mixed, pattern, expected):
    got = [r["values"] for r in json.loads(mixed.query(f"MATCH {pattern} RETURN n.i, r.k, m.i"))["records"]]
    assert got == expected
