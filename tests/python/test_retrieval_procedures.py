import json

import pytest

PREFIX = "execution error: ProcedureCallFailed: "


def rows(db, cypher):
    return [r["values"] for r in json.loads(db.query(cypher))["records"]]


@pytest.fixture
def graph(db):
    """a0..a3 along one direction with embeddings, a text index, a0 -> a4 (no embedding)."""
    ids = [db.add_node("Doc", json.dumps({"body": b})) for b in ("graph graph", "graph", "vector", "other", "x")]
    db.create_text_index("Doc", "body")
    for i, n in enumerate(ids[:4]):
        db.upsert_vector(n, [1.0, i * 0.5])
    db.add_edge(ids[0], ids[4], "R", "{}")
    return db, ids


def test_vector_rows_nearest_first_then_expanded(graph):
    db, ids = graph
    got = rows(db, "CALL kavrodb.retrieve.vector([1.0, 0.0], {k: 2, hops: 1000}) "
                   "YIELD nodeId, distance RETURN nodeId, distance")
    assert [r[0] for r in got] == [ids[0], ids[1], ids[4]]  # a4 reached by expansion only
    assert got[0][1] == pytest.approx(0.0, abs=1e-6)
    assert got[0][1] <= got[1][1]
    assert got[2][1] is None
    got = rows(db, "CALL kavrodb.retrieve.vector([1.0, 0.0], {k: 1, hops: 0}) YIELD nodeId RETURN nodeId")
    assert got == [[ids[0]]]


def test_hybrid_rows_best_first(graph):
    db, ids = graph
    got = rows(db, "CALL kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', {hops: 0, fusion: 'RrF'}) "
                   "YIELD nodeId, score RETURN nodeId, score")
    assert got[0] == [ids[0], 0.032786883413791656]  # first on both sides
    scores = [r[1] for r in got]
    assert scores == sorted(scores, reverse=True)
    got = rows(db, "CALL kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', "
                   "{hops: 0, fusion: {vectorWeight: 0.5, textWeight: 0.5, rrfK: 3}}) "
                   "YIELD nodeId, score RETURN nodeId, score")
    assert got[0] == [ids[0], 1.0]


@pytest.mark.parametrize("call, message", [
    ("kavrodb.retrieve.vector('x')", "procedure `kavrodb.retrieve.vector` query vector must be a list of numbers"),
    ("kavrodb.retrieve.vector([1, 'x'])",
     "procedure `kavrodb.retrieve.vector` query vector must contain only numbers"),
    ("kavrodb.retrieve.vector([1.0, 0.0], {k: 5.0})",
     "procedure `kavrodb.retrieve.vector` configuration field `k` must be a non-negative integer"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], 5, {fusion: 3})",
     "procedure `kavrodb.retrieve.hybrid` text query argument must be a string"),
    ("kavrodb.retrieve.hybrid(null, null)", "at least one of the text query or the query vector is required"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', {fusion: 'rrf '})",
     "procedure `kavrodb.retrieve.hybrid` fusion must be the string `rrf` or a map"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', {fusion: 1})",
     "procedure `kavrodb.retrieve.hybrid` fusion must be the string `rrf` or a map"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', {fusion: {vectorWeight: 1}})",
     "procedure `kavrodb.retrieve.hybrid` fusion map must have `rrfK` or both `vectorWeight` and `textWeight`"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], 'graph', {fusion: {}})",
     "procedure `kavrodb.retrieve.hybrid` fusion map must have `rrfK` or both `vectorWeight` and `textWeight`"),
    ("kavrodb.retrieve.hybrid([1.0, 0.0], '   ')", "text search error: text query must not be empty"),
])
def test_messages(graph, call, message):
    db, _ = graph
    with pytest.raises(RuntimeError) as e:
        db.query("CALL %s YIELD nodeId RETURN nodeId" % call)
    assert str(e.value) == PREFIX + message


def test_null_vector_reaches_the_vector_search(db):
    with pytest.raises(RuntimeError) as e:
        db.query("CALL kavrodb.retrieve.vector(null) YIELD nodeId RETURN nodeId")
    assert str(e.value) == (PREFIX + "vector index error: vector index is empty: this graph has no stored "
                            "embeddings, upsert vectors before searching")
