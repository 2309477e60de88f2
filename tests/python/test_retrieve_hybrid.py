import json

import pytest

import kavrodb

NO_QUERY = "at least one of the text query or the query vector is required"
EMPTY = ("vector index error: vector index is empty: this graph has no stored embeddings, "
         "upsert vectors before searching")


def retrieve(db, *args, **kwargs):
    return json.loads(db.retrieve_hybrid(*args, **kwargs))


@pytest.fixture
def chain(db):
    """Eleven nodes a0..a10 with embeddings along one direction and a0 -> a1 -> ... edges."""
    ids = [db.add_node("Doc", "{}") for _ in range(11)]
    for i, n in enumerate(ids):
        db.upsert_vector(n, [1.0, i * 0.1])
    edges = [db.add_edge(a, b, "NEXT", "{}") for a, b in zip(ids, ids[1:])]
    return db, ids, edges


@pytest.mark.parametrize("kwargs", [{}, {"vector": []}, {"text_query": ""}, {"vector": [1.0], "vector_k": 0},
                                    {"vector": None, "text_query": None}])
def test_no_query(db, kwargs):
    with pytest.raises(ValueError) as e:
        db.retrieve_hybrid(**kwargs)
    assert str(e.value) == NO_QUERY


@pytest.mark.parametrize("name", ["sum", "SUM", "Rrf2"])
def test_invalid_fusion_comes_before_the_retrieval(db, name):
    with pytest.raises(ValueError) as e:
        db.retrieve_hybrid(fusion_strategy=name)
    assert str(e.value) == "invalid fusion strategy: " + name.lower()


@pytest.mark.parametrize("kwargs, param", [
    ({"hops": 256}, "hops"),
    ({"hops": -1}, "hops"),
    ({"rrf_k": 2 ** 32}, "rrf_k"),
    ({"rrf_k": 2 ** 32, "fusion_strategy": "weighted"}, "rrf_k"),
])
def test_out_of_range_integers(db, kwargs, param):
    with pytest.raises(OverflowError) as e:
        db.retrieve_hybrid(vector=[1.0], **kwargs)
    assert str(e.value) == "out of range integral type conversion attempted"
    assert e.value.__notes__ == ["while processing '%s'" % param]


@pytest.mark.parametrize("kwargs, exc, param", [
    ({"vector": "abc"}, TypeError, "vector"),
    ({"vector_k": None}, TypeError, "vector_k"),
    ({"hops": None}, TypeError, "hops"),
    ({"vector_weight": None}, TypeError, "vector_weight"),
    ({"text_weight": "x"}, TypeError, "text_weight"),
    ({"max_nodes": -1}, OverflowError, "max_nodes"),
    ({"fusion_strategy": None}, TypeError, "fusion_strategy"),
])
def test_argument_conversions(db, kwargs, exc, param):
    with pytest.raises(exc) as e:
        db.retrieve_hybrid(**kwargs)
    assert e.value.__notes__ == ["while processing '%s'" % param]


def test_vector_on_empty_database(db):
    with pytest.raises(RuntimeError) as e:
        db.retrieve_hybrid(vector=[1.0, 0.0])
    assert str(e.value) == EMPTY


def test_rrf_scores_and_json_shape(chain):
    db, ids, edges = chain
    r = db.retrieve_hybrid(vector=[1.0, 0.0], vector_k=1, hops=0)
    assert r == '{"edges":[],"nodes":[%d],"scores":{"%d":0.016393441706895828},"truncated":false}' % (ids[0], ids[0])
    r = retrieve(db, [1.0, 0.0], fusion_strategy="RRF", rrf_k=0, vector_k=1, hops=0)
    assert r["scores"] == {str(ids[0]): 1.0}
    r = retrieve(db, [1.0, 0.0], fusion_strategy="Weighted", vector_k=2, hops=0)
    assert sorted(r["scores"].values()) == [0.25, 0.5]


def test_scores_keys_in_byte_order(chain):
    db, ids, _ = chain
    text = db.retrieve_hybrid(vector=[1.0, 0.0], vector_k=11, hops=0)
    keys = list(json.loads(text)["scores"])
    assert keys == sorted(str(i) for i in ids)  # "10" before "9"
    assert text.index('"10":') < text.index('"9":')


def test_hops_budget_and_edges(chain):
    db, ids, edges = chain
    r = retrieve(db, [1.0, 0.0], vector_k=1, hops=0)
    assert r["nodes"] == [ids[0]] and r["edges"] == []
    r = retrieve(db, [1.0, 0.0], vector_k=1, hops=3)
    assert sorted(r["nodes"]) == ids[:4]
    assert sorted(r["edges"]) == edges[:3]
    assert list(r["scores"]) == [str(ids[0])]
    r = retrieve(db, [1.0, 0.0], vector_k=3, hops=5, max_nodes=2)
    assert r["truncated"] is True
    assert sorted(r["nodes"]) == ids[:2]
    assert sorted(r["edges"]) == edges[:1]
    r = retrieve(db, [1.0, 0.0], vector_k=3, hops=1000 % 256, max_nodes=None)
    assert r["truncated"] is False


def test_max_distance(chain):
    db, ids, _ = chain
    db.configure_vector_index("l2", reindex=True)
    # squared distances from (1, 0): 0, 0.01, 0.04 ... (in float32)
    r = retrieve(db, [1.0, 0.0], vector_k=11, hops=0, max_distance=0.0)
    assert r["nodes"] == [ids[0]]
    r = retrieve(db, [1.0, 0.0], vector_k=11, hops=0, max_distance=None)
    assert len(r["nodes"]) == 11
    r = retrieve(db, [1.0, 0.0], vector_k=11, hops=0, max_distance=-1.0)
    assert r == {"edges": [], "nodes": [], "scores": {}, "truncated": False}


def test_nan_weights_sort_without_fault(chain):
    db, ids, _ = chain
    r = retrieve(db, [1.0, 0.0], fusion_strategy="weighted", vector_weight=float("nan"), vector_k=11,
                 hops=0, max_nodes=3)
    assert sorted(r["nodes"]) == ids[:3]  # every score NaN: the smallest ids
    assert set(r["scores"].values()) == {None}


@pytest.fixture
def texts(db):
    """Nodes with a text index: t0 'graph graph graph', t1 'graph', t2 'vector'."""
    db.create_text_index("Doc", "body")
    ids = [db.add_node("Doc", json.dumps({"body": b})) for b in ("graph graph graph", "graph", "vector")]
    return db, ids


def test_blank_text_fails_the_whole_call(texts):
    db, ids = texts
    db.upsert_vector(ids[0], [1.0, 0.0])
    with pytest.raises(RuntimeError) as e:
        db.retrieve_hybrid(vector=[1.0, 0.0], text_query="   ")
    assert str(e.value) == "text search error: text query must not be empty"


def test_vector_side_on_empty_index_fails_even_with_text(texts):
    db, _ = texts
    with pytest.raises(RuntimeError) as e:
        db.retrieve_hybrid(vector=[1.0, 0.0], text_query="graph")
    assert str(e.value) == EMPTY
    r = retrieve(db, vector=[1.0, 0.0], text_query="graph", vector_k=0, hops=0)  # text side alone
    assert len(r["nodes"]) == 2


def test_weighted_sum_of_both_sides(texts):
    db, ids = texts
    db.upsert_vector(ids[1], [1.0, 0.0])  # vector rank 0, text rank 1
    db.upsert_vector(ids[0], [0.0, 1.0])  # vector rank 1, text rank 0
    r = retrieve(db, vector=[1.0, 0.0], text_query="graph", fusion_strategy="weighted", hops=0)
    assert r["scores"][str(ids[1])] == 0.949999988079071
    assert r["scores"][str(ids[0])] == 0.949999988079071
    r = retrieve(db, vector=[1.0, 0.0], text_query="graph", hops=0, max_nodes=1)
    # Both score 1/61 + 1/62: the smaller id is the seed.
    assert r["nodes"] == [min(ids[0], ids[1])] and r["truncated"] is True
    assert list(r["scores"]) == [str(min(ids[0], ids[1]))]
