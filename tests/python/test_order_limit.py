"""ORDER BY ... LIMIT over a projection: a bounded sort may order the rows
before they are projected and project only the rows it keeps. Every answer
must equal the first rows of the same query sorted in full (no LIMIT), in
the same order: ties keep arrival order, nulls and mixed kinds sort as in a
full sort, and projections that could fail or read their own aliases are
handled as before."""
import json

import pytest

# Sort-key values in turn: mixed kinds, ties (1 and 1.0 compare equal), and
# None for a node without the property.
KEYS = [3, 1, "b", None, 2.5, 1.0, True, [1, 2], "a", 1, 3, None, -4, "b", False, 2.5, [0]]
# More than one batch of key reads over a whole label.
N = 2100


def rows(db, text, params=None):
    return [r["values"] for r in json.loads(db.query(text, params))["records"]]


def node_props(i):
    p = {"i": i, "w": i % 5, "name": f"n{i}"}
    if i % 4:
        p["n"] = (i * 37) % 11 - 5  # integers only, some nodes without
    if KEYS[i % len(KEYS)] is not None:
        p["v"] = KEYS[i % len(KEYS)]
    return p


@pytest.fixture(scope="module")
def graph(tmp_path_factory):
    db = __import__("kavrodb").KavroDB(str(tmp_path_factory.mktemp("order") / "db"))
    ids = db.add_nodes([("P", json.dumps(node_props(i))) for i in range(N)])
    # Every third node has one R edge; the others have none (null under
    # OPTIONAL MATCH).
    db.add_edges([(ids[i], ids[(i * 7 + 1) % N], "R", json.dumps({"w": i % 4})) for i in range(0, N, 3)])
    return db


@pytest.mark.parametrize("query", [
    # Items and keys that are plain properties of the scanned node.
    "MATCH (p:P) RETURN p.i ORDER BY p.v",
    "MATCH (p:P) RETURN p.i ORDER BY p.v DESC",
    "MATCH (p:P) RETURN p.name ORDER BY p.v DESC, p.i",
    "MATCH (p:P) RETURN p.i, p.v ORDER BY p.w, p.v DESC",
    "MATCH (p:P) RETURN p.i ORDER BY p.w DESC",
    "MATCH (p:P) RETURN p.v ORDER BY p.v",
    "MATCH (p:P) RETURN p.i ORDER BY p.missing, p.w",
    "MATCH (p:P) RETURN p.i ORDER BY p.n DESC, p.v",
    "MATCH (p:P) RETURN p.i, p.n ORDER BY p.n, p.w DESC",
    "MATCH (p:P) RETURN p, p.i ORDER BY p.v, p.w DESC",
    # Keys naming an alias: the aliased item's value.
    "MATCH (p:P) RETURN p.i AS v ORDER BY v DESC",
    "MATCH (p:P) RETURN p.v AS i, p.i AS k ORDER BY i, k DESC",
    "MATCH (p:P) RETURN p.v AS p ORDER BY p",
    "MATCH (p:P) RETURN p.w AS x, p.i ORDER BY x, p.v",
    # An alias hiding the variable a key reads: the key sees the alias.
    "MATCH (p:P) RETURN p.i AS p ORDER BY p.v",
    # Keys that are expressions, or read an alias inside an expression.
    "MATCH (p:P) RETURN p.i ORDER BY p.v IS NULL, p.i % 7 DESC",
    "MATCH (p:P) RETURN p.w AS x, p.i ORDER BY x * -1, p.v",
    # Items that are expressions.
    "MATCH (p:P) RETURN p.i + 1 AS j ORDER BY p.v DESC",
    "MATCH (p:P) RETURN toString(p.w) + p.name AS s, p.i ORDER BY s DESC",
    # Rows that are not a bare label scan.
    "MATCH (p:P) WHERE p.i % 4 <> 1 RETURN p.i ORDER BY p.v DESC, p.w",
    "MATCH (p:P)-[r:R]->(q) RETURN p.i, r.w, q.i ORDER BY r.w DESC, q.v",
    "MATCH (p:P) OPTIONAL MATCH (p)-[:R]->(q) RETURN p.i, q.i ORDER BY q.v, p.w DESC",
    "MATCH (p:P) WITH p, p.w AS w RETURN p.i, w ORDER BY w, p.v",
    "UNWIND [{a: 2}, {a: 1}, null, {a: 1}, {b: 0}] AS m RETURN m.a ORDER BY m.a DESC",
    # A key whose variable holds no entity reads the column the projection
    # wrote under its text.
    "MATCH (q:P) WITH q, q.i AS p RETURN q.v AS `p.v`, q.i ORDER BY p.v",
])
def test_order_by_limit_matches_full_sort(graph, query):
    full = rows(graph, query)
    for skip, limit in [(0, 1), (0, 3), (2, 5), (0, 40), (0, 0), (10, 0), (0, 5000), (N - 10, 20)]:
        assert rows(graph, f"{query} SKIP {skip} LIMIT {limit}") == full[skip:skip + limit], (skip, limit)


def test_limit_as_parameter(graph):
    full = rows(graph, "MATCH (p:P) RETURN p.i ORDER BY p.v DESC, p.w")
    assert rows(graph, "MATCH (p:P) RETURN p.i ORDER BY p.v DESC, p.w SKIP $s LIMIT $n",
                json.dumps({"s": 3, "n": 7})) == full[3:10]
    assert rows(graph, "MATCH (p:P) RETURN p.i ORDER BY p.v DESC, p.w LIMIT $n", json.dumps({"n": 0})) == []


def test_ties_keep_arrival_order_and_kinds_sort_in_order(db):
    ids = db.add_nodes([("T", json.dumps({"k": k, "i": i} if k is not None else {"i": i}))
                        for i, k in enumerate([2, "x", None, 1.0, 1, 2, None, "x", True, 1])])
    del ids
    # Ascending: strings, booleans, numbers (1 and 1.0 tie), then nulls.
    assert rows(db, "MATCH (t:T) RETURN t.i ORDER BY t.k LIMIT 20") == \
        [[1], [7], [8], [3], [4], [9], [0], [5], [2], [6]]
    # Descending reverses the kinds and values; ties still keep arrival order.
    assert rows(db, "MATCH (t:T) RETURN t.i ORDER BY t.k DESC LIMIT 6") == [[2], [6], [0], [5], [3], [4]]
    assert rows(db, "MATCH (t:T) RETURN t.i AS k ORDER BY k DESC LIMIT 2") == [[9], [8]]


def test_projection_errors_still_raised(db):
    # The failing row is never among the kept ones; the projection of every
    # row still runs.
    with pytest.raises(RuntimeError):
        db.query("UNWIND [{a: 1}, 5, {a: 2}] AS m RETURN m.a ORDER BY 0 LIMIT 1")

