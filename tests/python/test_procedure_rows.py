"""Rows of a CALL: a count over them, rows read one value at a time and whole
rows must agree, on graphs with and without edges, after writes the topology
has not been rebuilt for, and when the call fails."""

import json
import random

import pytest


def records(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def count(db, text):
    return records(db, text)[0][0]


def fail_text(db, text):
    with pytest.raises(RuntimeError) as e:
        db.query(text)
    return str(e.value)


# (call, a column it yields)
CALLS = [
    ("kavrodb.degree()", "nodeId"),
    ("kavrodb.degree({direction: 'in'})", "score"),
    ("kavrodb.degree({direction: 'OUT'})", "nodeId"),
    ("kavrodb.pageRank({iterations: 5})", "score"),
    ("kavrodb.wcc()", "componentId"),
    ("kavrodb.scc()", "nodeId"),
    ("kavrodb.labelPropagation()", "communityId"),
    ("kavrodb.harmonic()", "score"),
    ("kavrodb.betweenness()", "nodeId"),
    ("kavrodb.communities({topPerCommunity: 2})", "rank"),
    ("kavrodb.triangleCount()", "count"),
    ("kavrodb.shortestPath(0, 4)", "index"),
    ("kavrodb.dijkstra(0, 4)", "totalWeight"),
]


def random_multigraph(db, n, m, seed):
    """n nodes; m relationships in shuffled order (outgoing runs out of target
    order), with parallel relationships of one and of two types and self-loops.
    Returns the (source, target) pairs."""
    rng = random.Random(seed)
    db.add_nodes([("N", "{}")] * n)
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(m)]
    pairs += [(1, 1), (2, 3), (2, 3), (3, 2)]
    rng.shuffle(pairs)
    db.add_edges([(a, b, rng.choice("RS"), '{"weight": 2}') for a, b in pairs])
    return pairs


def expected_degrees(n, pairs, direction):
    out = [set() for _ in range(n)]
    inc = [set() for _ in range(n)]
    for a, b in pairs:
        out[a].add(b)
        inc[b].add(a)
    return {v: (len(out[v]) if direction != "IN" else 0) + (len(inc[v]) if direction != "OUT" else 0)
            for v in range(n)}


def agree(db, call, column):
    rows = records(db, f"CALL {call}")
    assert count(db, f"CALL {call} YIELD {column} RETURN count(*)") == len(rows)
    assert count(db, f"CALL {call} YIELD {column} AS a, {column} AS b RETURN count(*)") == len(rows)
    assert len(records(db, f"CALL {call} YIELD {column} RETURN {column}")) == len(rows)
    nodes = count(db, "MATCH (n) RETURN count(*)")
    assert count(db, f"MATCH (n) CALL {call} YIELD {column} RETURN count(*)") == nodes * len(rows)
    assert len(records(db, f"MATCH (n) CALL {call} YIELD {column} RETURN n, {column}")) == nodes * len(rows)
    # A count that reads the values, and one behind a filter, go the general way.
    non_null = count(db, f"CALL {call} YIELD {column} RETURN count({column})")
    kept = count(db, f"CALL {call} YIELD {column} WITH {column} WHERE {column} IS NOT NULL RETURN count(*)")
    assert non_null == kept <= len(rows)


@pytest.mark.parametrize("call, column", CALLS)
def test_count_agrees_with_rows(db, call, column):
    agree(db, call, column)  # empty graph
    db.add_nodes([("N", "{}")] * 6)
    agree(db, call, column)  # nodes, no relationships
    db.add_edges([(0, 1, "R", "{}"), (1, 2, "R", "{}"), (2, 0, "R", "{}"), (2, 4, "R", "{}"), (2, 4, "S", "{}"),
                  (3, 3, "R", "{}"), (4, 0, "R", "{}")])
    agree(db, call, column)
    # Writes that the next statement must see without a rebuild in between.
    db.query("CREATE (:N)-[:R]->(:N)")
    db.query("MATCH (a), (b) WHERE id(a) = 4 AND id(b) = 5 CREATE (a)-[:R]->(b)")
    agree(db, call, column)
    db.query("MATCH (n) WHERE id(n) = 3 DETACH DELETE n")
    agree(db, call, column)


@pytest.mark.parametrize(
    "call, message",
    [
        ("kavrodb.degree({direction: 'sideways'})",
         "ProcedureCallFailed: procedure `kavrodb.degree` direction must be `IN`, `OUT`, or `BOTH`"),
        ("kavrodb.degree([1])", "ProcedureCallFailed: procedure `kavrodb.degree` configuration argument must be a map"),
        ("kavrodb.degree({}, {})",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.degree` takes 0 or 1 argument(s) but 2 given"),
        ("kavrodb.shortestPath(0, 'x')",
         "ProcedureCallFailed: procedure `kavrodb.shortestPath` node id must be an integer"),
    ],
)
def test_count_fails_as_rows_fail(db, call, message):
    db.add_nodes([("N", "{}")] * 3)
    for text in [f"CALL {call} YIELD nodeId RETURN count(*)", f"CALL {call} YIELD nodeId RETURN nodeId",
                 f"MATCH (n) CALL {call} YIELD nodeId RETURN count(*)"]:
        assert message in fail_text(db, text)


@pytest.mark.parametrize("direction", ["BOTH", "IN", "OUT"])
def test_degrees_of_a_shuffled_multigraph(db, direction):
    n = 300
    pairs = random_multigraph(db, n, 3000, 7)
    call = f"kavrodb.degree({{direction: '{direction}'}})"
    expected = expected_degrees(n, pairs, direction)
    assert records(db, f"CALL {call} YIELD nodeId, score RETURN nodeId, score") == sorted(
        [v, d] for v, d in expected.items())
    top = records(db, f"CALL {call} YIELD nodeId, score WITH nodeId, score WHERE score > 20 "
                      "RETURN nodeId, score ORDER BY score DESC, nodeId")
    assert top == sorted(([v, d] for v, d in expected.items() if d > 20), key=lambda r: (-r[1], r[0]))
    # Counted again after a write (a new snapshot), the new relationships count.
    db.add_edges([(0, v, "R", "{}") for v in range(n)])
    pairs += [(0, v) for v in range(n)]
    expected = expected_degrees(n, pairs, direction)
    assert dict(records(db, f"CALL {call}")) == expected
    assert count(db, f"CALL {call} YIELD score RETURN count(*)") == n
