"""Reads over a few thousand nodes, enough for the executor's paths for large
inputs (label members loaded in one scan, bounded ORDER BY ... LIMIT) to
take over; their answers must match the plain paths'."""
import json

import pytest

N = 6000


def rows(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def props(i):
    p = {"id": i, "grp": i % 7}
    if i % 11 == 0:
        pass  # no age: a null sort key
    elif i % 13 == 0:
        p["age"] = f"s{i % 5}"  # strings mixed with numbers
    elif i % 17 == 0:
        p["age"] = (i % 50) + 0.5
    else:
        p["age"] = i % 50
    return p


@pytest.fixture(scope="module")
def big(tmp_path_factory):
    db = __import__("kavrodb").KavroDB(str(tmp_path_factory.mktemp("large") / "db"))
    labels = ["Person" if i % 3 else "Robot" for i in range(N)]
    ids = db.add_nodes([(labels[i], json.dumps(props(i))) for i in range(N)])
    edges = [(i, (i * 7 + 3) % N) for i in range(N)] + [(i, (i * 13 + 1) % N) for i in range(0, N, 2)]
    db.add_edges([(ids[s], ids[d], "KNOWS", "{}") for s, d in edges])
    expected = sum(1 for s, d in edges if labels[s] == "Person" and labels[d] == "Person")
    return db, expected


def test_count_over_expansion_with_end_label(big):
    db, expected = big
    assert rows(db, "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)") == [[expected]]
    robots = rows(db, "MATCH (a:Person)-[:KNOWS]->(b:Robot) RETURN count(*)")[0][0]
    everyone = rows(db, "MATCH (a:Person)-[:KNOWS]->(b) RETURN count(*)")[0][0]
    assert expected + robots == everyone
    assert rows(db, "MATCH (a:Person)-[:KNOWS]->(b:Nobody) RETURN count(*)") == [[0]]


@pytest.mark.parametrize("order", [
    "p.age DESC, p.id",
    "p.age",
    "p.grp",
    "p.grp DESC",
    "p.age DESC",
])
@pytest.mark.parametrize("skip, limit", [(0, 1), (0, 10), (5, 10), (0, 700)])
def test_order_by_limit_matches_full_sort(big, order, skip, limit):
    db, _ = big
    full = rows(db, f"MATCH (p:Person) RETURN p.id, p.age ORDER BY {order}")
    assert len(full) == 4000
    top = rows(db, f"MATCH (p:Person) RETURN p.id, p.age ORDER BY {order} SKIP {skip} LIMIT {limit}")
    assert top == full[skip:skip + limit]
