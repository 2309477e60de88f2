import json
import math
import random
import re
import struct
import subprocess
import threading
from collections.abc import Sequence

import pytest

import kavrodb

EMPTY = ("vector index is empty: this graph has no stored embeddings, "
         "upsert vectors before searching")


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def cosine32(a, b):
    dot = na = nb = 0.0
    for x, y in zip(a, b):
        x, y = f32(x), f32(y)
        dot = f32(dot + f32(x * y))
        na = f32(na + f32(x * x))
        nb = f32(nb + f32(y * y))
    if not (na > 0 and nb > 0):
        return 1.0
    d = f32(1.0 - f32(dot / f32(f32(math.sqrt(nb)) * f32(math.sqrt(na)))))
    return d if d > 0 else 0.0


def search(db, *args, **kwargs):
    return json.loads(db.vector_search(*args, **kwargs))


def near(node, distance=0.0):
    """A hit whose native distance may carry a rounding residue."""
    return {"distance": pytest.approx(distance, abs=1e-6), "node": node}


def nodes(db, n, label="Doc", props=lambda i: {}):
    return [db.add_node(label, json.dumps(props(i))) for i in range(n)]


# --- argument conversions and texts -----------------------------------------

class MySeq(Sequence):
    def __getitem__(self, i):
        return [1.0, 2.5][i]

    def __len__(self):
        return 2


@pytest.mark.parametrize("vector, stored", [
    ((1, 2.5), [1.0, 2.5]),
    ([1, 2.5], [1.0, 2.5]),
    (MySeq(), [1.0, 2.5]),
])
def test_upsert_accepts_sequences(db, vector, stored):
    (n,) = nodes(db, 1)
    db.upsert_vector(n, vector)
    assert search(db, stored, 1) == [near(n)]


@pytest.mark.parametrize("vector", ["abc", 5, None, {1: 2.0}])
def test_upsert_refuses_non_sequences(db, vector):
    with pytest.raises(TypeError) as e:
        db.upsert_vector(0, vector)
    assert "while processing 'vector'" in e.value.__notes__


def test_upsert_refuses_non_numbers(db):
    with pytest.raises(TypeError) as e:
        db.upsert_vector(0, [1.0, "x"])
    assert e.value.__notes__ == ["while processing 'vector'"]


def test_empty_embedding_is_refused_and_nothing_stored(db):
    with pytest.raises(RuntimeError, match=r"^usearch library fault: embedding must not be empty$"):
        db.upsert_vector(0, [])
    with pytest.raises(RuntimeError) as e:
        db.vector_search([1.0], 1)
    assert str(e.value) == EMPTY


def test_search_on_empty_and_emptied_index(db):
    with pytest.raises(RuntimeError) as e:
        db.vector_search([1.0, 2.0], 3)
    assert str(e.value) == EMPTY
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0, 2.0])
    db.remove_vector(n)
    with pytest.raises(RuntimeError) as e:
        db.vector_search([1.0, 2.0, 3.0], 3)  # emptiness is tested before the length
    assert str(e.value) == EMPTY


def test_dimension_mismatches(db):
    a, b = nodes(db, 2)
    db.upsert_vector(a, [1.0, 2.0, 3.0])
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: index expects 3, got 4$"):
        db.upsert_vector(b, [1.0, 2.0, 3.0, 4.0])
    with pytest.raises(RuntimeError, match=r"^dimension mismatch: index expects 3, got 2$"):
        db.vector_search([1.0, 2.0], 1)
    assert [h["node"] for h in search(db, [1.0, 2.0, 3.0], 5)] == [a]


def test_upsert_twice_keeps_one_entry_with_the_second_vector(db):
    a, b = nodes(db, 2)
    db.upsert_vector(a, [1.0, 0.0])
    db.upsert_vector(b, [0.0, 1.0])
    db.upsert_vector(a, [0.0, 1.0])
    hits = search(db, [0.0, 1.0], 5)
    assert sorted(h["node"] for h in hits) == [a, b]
    assert all(h["distance"] == pytest.approx(0.0, abs=1e-6) for h in hits)


def test_vectors_survive_reopen(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [0.25, 0.5])
    del db
    db = kavrodb.KavroDB(path)
    assert search(db, [0.25, 0.5], 1) == [near(n)]


def test_id_without_node_is_never_a_hit(db):
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0, 0.0])
    db.upsert_vector(999, [1.0, 0.0])
    assert [h["node"] for h in search(db, [1.0, 0.0], 5)] == [n]
    assert [h["node"] for h in search(db, [1.0, 0.0], 5, label="Doc")] == [n]


def test_remove_vector(db, tmp_path):
    db.remove_vector(12345)  # nothing stored: no error
    a, b = nodes(db, 2)
    db.upsert_vector(a, [1.0, 0.0])
    db.upsert_vector(b, [0.0, 1.0])
    db.remove_vector(a)
    assert [h["node"] for h in search(db, [1.0, 0.0], 5)] == [b]


def test_remove_vector_on_fresh_handle_reaches_the_store(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    a, b = nodes(db, 2)
    db.upsert_vector(a, [1.0, 0.0])
    db.upsert_vector(b, [0.0, 1.0])
    del db
    db = kavrodb.KavroDB(path)
    db.remove_vector(a)  # no index built yet
    assert [h["node"] for h in search(db, [1.0, 0.0], 5)] == [b]


def test_search_json_shape(db):
    ids = nodes(db, 8)
    db.upsert_vector(ids[7], [1.0, 0.0])
    db.upsert_vector(ids[0], [0.6, 0.8])
    text = db.vector_search([3.0, 4.0], 1, rescore_factor=2)  # re-scored: exact distances
    assert text == '[{"distance":0.0,"node":%d}]' % ids[0]
    assert db.vector_search([1.0, 0.0], 2, rescore_factor=2) == (
        '[{"distance":0.0,"node":%d},{"distance":0.3999999761581421,"node":%d}]' % (ids[7], ids[0]))
    assert db.vector_search([1.0, 0.0], 0) == "[]"


def test_properties_must_be_an_object(db):
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0])
    with pytest.raises(ValueError, match=r"^properties must be a JSON object: "):
        db.vector_search([1.0], 1, properties="[1]")
    with pytest.raises(ValueError, match=r"^properties must be a JSON object: "):
        db.vector_search([1.0], 1, properties="{")
    assert search(db, [1.0], 1, label=None, properties="{}") == [near(n)]


def test_filters_compare_numbers_by_kind(db):
    a = db.add_node("Paper", '{"year": 2020}')
    b = db.add_node("Paper", '{"year": 2020.0}')
    c = db.add_node("Note", '{"year": 2020}')
    for n in (a, b, c):
        db.upsert_vector(n, [1.0, float(n)])
    hit_ids = lambda **kw: sorted(h["node"] for h in search(db, [1.0, 0.0], 10, **kw))
    assert hit_ids(properties='{"year": 2020}') == [a, c]
    assert hit_ids(properties='{"year": 2020.0}') == [b]
    assert hit_ids(label="Paper", properties='{"year": 2020}') == [a]
    assert hit_ids(label="Paper") == [a, b]
    assert hit_ids(label="NoSuchLabel") == []


def test_widening_past_deleted_nodes(db):
    ids = nodes(db, 40)
    for i, n in enumerate(ids):
        db.upsert_vector(n, [1.0, i / 100.0])
    for n in ids[:10]:  # the nearest ten go; the index keeps their keys
        db.delete_node(n)
    hits = search(db, [1.0, 0.0], 3)
    assert [h["node"] for h in hits] == ids[10:13]


@pytest.mark.parametrize("quantization, factor, rescored", [
    ("float32", None, False),
    ("int8", None, True),
    ("float16", None, True),
    ("int8", 1, False),
    ("int8", 0, False),
    ("float32", 3, True),
])
def test_rescoring_per_quantization_and_factor(db, quantization, factor, rescored):
    db.configure_vector_index("cosine", quantization)
    ids = nodes(db, 30)
    vecs = {}
    for i, n in enumerate(ids):
        vecs[n] = [math.cos(i * 0.05), math.sin(i * 0.05), 0.3]
        db.upsert_vector(n, vecs[n])
    q = [1.0, 0.1, 0.3]
    hits = search(db, q, 5, rescore_factor=factor)
    assert len(hits) == 5
    if rescored:
        assert [h["distance"] for h in hits] == [cosine32(q, vecs[h["node"]]) for h in hits]
        assert [h["distance"] for h in hits] == sorted(h["distance"] for h in hits)


def test_capacity_growth_keeps_every_vector(db):
    ids = nodes(db, 200)
    for i, n in enumerate(ids):
        db.upsert_vector(n, [1.0, i * 0.01, 0.5])
    hits = search(db, [1.0, 0.0, 0.5], 200)
    assert sorted(h["node"] for h in hits) == ids


# --- configuration -------------------------------------------------------------

def test_configure_metric_names(db):
    db.configure_vector_index("IP")  # selects dot; nothing stored yet, so allowed
    with pytest.raises(ValueError) as e:
        db.configure_vector_index("l2 ")
    assert str(e.value) == ("invalid vector configuration: unknown metric 'l2 ' "
                            "(expected 'cosine', 'l2', or 'dot')")
    with pytest.raises(ValueError) as e:
        db.configure_vector_index("Euclid", "int4")
    assert str(e.value) == ("invalid vector configuration: unknown metric 'euclid' "
                            "(expected 'cosine', 'l2', or 'dot')")
    with pytest.raises(ValueError) as e:
        db.configure_vector_index("cosine", "INT4")
    assert str(e.value) == ("invalid vector configuration: unknown quantization 'int4' "
                            "(expected 'float32', 'float16', or 'int8')")


@pytest.mark.parametrize("value", [1, None, "yes"])
def test_reindex_must_be_a_bool(db, value):
    with pytest.raises(TypeError) as e:
        db.configure_vector_index("cosine", reindex=value)
    assert e.value.__notes__ == ["while processing 'reindex'"]


def test_quantization_none_is_refused(db):
    with pytest.raises(TypeError):
        db.configure_vector_index("cosine", None)


def test_reindex_takes_numpy_bools(db):
    np = pytest.importorskip("numpy")
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0, 0.0])
    db.configure_vector_index("l2", reindex=np.bool_(True))
    assert search(db, [3.0, 0.0], 1) == [near(n, 4.0)]


def test_already_configured_names_both_options(db):
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0, 0.0])
    db.configure_vector_index("cosine", "float32")  # same as the default: nothing happens
    with pytest.raises(RuntimeError) as e:
        db.configure_vector_index("dot")
    assert str(e.value) == (
        "vector index already configured (VectorIndexOptions { metric: Cosine, quantization: Float32 }); "
        "cannot change to VectorIndexOptions { metric: Dot, quantization: Float32 } while vectors exist, "
        "use configure_vector_index with reindex=True to rebuild under the new configuration")


def test_already_configured_advises_a_method_that_rebuilds(db):
    (n,) = nodes(db, 1)
    db.upsert_vector(n, [1.0, 0.0])
    with pytest.raises(RuntimeError) as e:
        db.configure_vector_index("l2")
    advised = re.search(r"use (\w+) with reindex=True to rebuild", str(e.value))
    assert advised is not None, str(e.value)
    getattr(db, advised.group(1))("l2", reindex=True)  # following the advice works
    assert search(db, [0.0, 0.0], 1) == [near(n, 1.0)]


def test_reindex_rebuilds_under_new_options(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    a, b = nodes(db, 2)
    db.upsert_vector(a, [1.0, 0.0])
    db.upsert_vector(b, [3.0, 4.0])
    db.configure_vector_index("l2", "float32", reindex=True)
    assert search(db, [0.0, 0.0], 2) == [near(a, 1.0), near(b, 25.0)]
    db.configure_vector_index("l2", "float32", reindex=True)  # rebuilds even when nothing changes
    del db
    db = kavrodb.KavroDB(path)  # the options were stored
    assert search(db, [0.0, 0.0], 1) == [near(a, 1.0)]
    with pytest.raises(RuntimeError, match=r"^vector index already configured \(VectorIndexOptions \{ metric: L2"):
        db.configure_vector_index("cosine")


@pytest.mark.parametrize("metric, expected", [
    ("cosine", 0.0),
    ("l2", 25.0),
    ("dot", -24.0),
])
def test_vector_dist_in_queries_follows_the_metric(db, metric, expected):
    db.configure_vector_index(metric)
    a = db.add_node("P", "{}")
    other = db.add_node("P", "{}")
    db.upsert_vector(a, [3.0, 4.0])
    left, right = {"cosine": ([1, 0], [1, 0]), "l2": ([0, 0], [3, 4]), "dot": ([1, 0], [25, 0])}[metric]
    r = json.loads(db.query("RETURN vector_dist(%s, %s) AS d" % (left, right)))
    assert r["records"][0]["values"] == [expected]
    r = json.loads(db.query("MATCH (n) WHERE id(n) = $a RETURN vector_dist(n, [3.0, 4.0]) AS d",
                            json.dumps({"a": a})))
    assert r["records"][0]["values"] == [{"cosine": 0.0, "l2": 0.0, "dot": -24.0}[metric]]
    r = json.loads(db.query("MATCH (n) WHERE id(n) = $a RETURN vector_dist(n, [1.0]) AS d",
                            json.dumps({"a": other})))
    assert r["records"][0]["values"] == [None]
    with pytest.raises(RuntimeError, match=r"dimension mismatch: index expects 2, got 1"):
        db.query("MATCH (n) WHERE id(n) = $a RETURN vector_dist(n, [1.0]) AS d", json.dumps({"a": a}))


# --- concurrency and faults ----------------------------------------------------

def test_many_threads_search_and_upsert_at_once(db):
    import os
    import random
    db.configure_vector_index("cosine", "int8")  # searches use the library's per-context buffers
    rng = random.Random(5)
    ids = nodes(db, 150)
    for n in ids:
        db.upsert_vector(n, [rng.random() for _ in range(256)])
    errors = []

    def work(t):
        try:
            local = random.Random(t)
            for j in range(20):
                if j % 5 == 0:
                    db.upsert_vector(ids[(t * 7 + j) % len(ids)], [local.random() for _ in range(256)])
                hits = search(db, [local.random() for _ in range(256)], 100, rescore_factor=1)
                assert len(hits) == 100
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4 * (os.cpu_count() or 1))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_concurrent_configure_upsert_remove_keep_index_and_store_agreeing(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    ids = nodes(db, 40)
    stop = threading.Event()
    errors = []

    def writer(part):
        try:
            for round_ in range(20):
                for n in ids[part::4]:
                    if (n + round_) % 3 == 0:
                        db.remove_vector(n)
                    else:
                        db.upsert_vector(n, [1.0, float(n), float(round_)])
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    def reconfigure():
        metrics = ["l2", "cosine", "dot"]
        i = 0
        while not stop.is_set():
            db.configure_vector_index(metrics[i % 3], reindex=True)
            i += 1

    workers = [threading.Thread(target=writer, args=(p,)) for p in range(4)]
    config = threading.Thread(target=reconfigure)
    config.start()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    stop.set()
    config.join()
    assert errors == []
    db.configure_vector_index("l2", reindex=True)  # settle on a known metric
    in_memory = {h["node"] for h in search(db, [1.0, 0.0, 0.0], 1000)}
    del db
    db = kavrodb.KavroDB(path)  # a fresh handle builds from the store
    from_store = {h["node"] for h in search(db, [1.0, 0.0, 0.0], 1000)}
    assert in_memory == from_store


# --- components and distances that are not finite numbers -----------------------

def f32_bytes(vector):
    """The components as stored: 32-bit floats, numbers past the range infinite."""
    return b"".join(struct.pack("<f", x if not math.isfinite(x) or abs(x) < 3.5e38 else math.copysign(math.inf, x))
                    for x in vector)


def refusal(position, shown):
    return f"invalid argument: vector component {position} is not a finite 32-bit float ({shown})"


# A NaN, an infinity of either sign, and a finite number past the 32-bit range.
NON_FINITE = [
    ([math.nan, 1.0], 0, "nan"),
    ([1.0, math.inf], 1, "inf"),
    ([1.0, -math.inf], 1, "-inf"),
    ([1e39, 1.0], 0, "inf"),
]


@pytest.mark.parametrize("vector, position, shown", NON_FINITE)
def test_vectors_with_non_finite_components_are_refused(db, tmp_path, vector, position, shown):
    a, b = nodes(db, 2)
    db.upsert_vector(a, [0.125, 0.75])
    message = "^" + re.escape(refusal(position, shown)) + "$"
    calls = [
        lambda: db.upsert_vector(b, vector),
        lambda: db.upsert_vector(a, vector),  # a replacement keeps the old vector
        lambda: db.vector_search(vector, 2),
        lambda: db.vector_search(vector, 2, label="Doc", rescore_factor=2),
        lambda: db.retrieve_hybrid(vector=vector),
        lambda: db.retrieve_hybrid(vector=vector, text_query="word"),
    ]
    for call in calls:
        with pytest.raises(ValueError, match=message):
            call()
    assert search(db, [0.125, 0.75], 5) == [near(a)]
    stored = (tmp_path / "db" / "data.mdb").read_bytes()
    assert f32_bytes([0.125, 0.75]) in stored
    assert f32_bytes(vector) not in stored


@pytest.mark.parametrize("cypher, params, message", [
    ("RETURN vector_dist([1e39, 1.0], [1.0, 0.0]) AS d", None, refusal(0, "inf")),
    ("RETURN vector_dist([1.0, 0.0], [1.0, -1e39]) AS d", None, refusal(1, "-inf")),
    ("MATCH (n:Doc) RETURN vector_dist(n, $q)", [1e39, 1.0], refusal(0, "inf")),
    ("MATCH (n:Doc) RETURN id(n) ORDER BY vector_dist(n, $q) LIMIT 1", [1.0, 1e39], refusal(1, "inf")),
    ("CALL kavrodb.retrieve.vector($q) YIELD nodeId RETURN nodeId", [1e39, 1.0],
     "ProcedureCallFailed: " + refusal(0, "inf")),
    ("CALL kavrodb.retrieve.hybrid($q, 'word') YIELD nodeId RETURN nodeId", [1e39, 1.0],
     "ProcedureCallFailed: " + refusal(0, "inf")),
])
def test_query_vectors_with_non_finite_components_are_refused(db, cypher, params, message):
    (a,) = nodes(db, 1)
    db.upsert_vector(a, [1.0, 0.0])
    with pytest.raises(RuntimeError) as e:
        db.query(cypher, None if params is None else json.dumps({"q": params}))
    assert str(e.value) == "execution error: " + message


# Rows whose distance to the query passes the 32-bit range: 1e30 squared, and
# 1e30 times 1e10, are infinite in single precision.
@pytest.mark.parametrize("metric, query, order", [
    ("dot", [1e10, 1e10], [0, 1]),  # 1 - 2e10, 1 - 1e10; the huge row 1 - inf
    ("l2", [0.0, 0.0], [1, 0]),     # 4, 1; the huge row inf
])
@pytest.mark.parametrize("quantization", ["float32", "int8"])  # native, then exact distances
def test_rows_whose_distance_is_not_finite_never_rank_ahead(db, metric, query, order, quantization):
    db.configure_vector_index(metric, quantization)
    ids = nodes(db, 3)
    for n, v in zip(ids, [[2.0, 0.0], [0.0, 1.0], [1e30, 1e30]]):
        db.upsert_vector(n, v)
    ranked = [ids[i] for i in order]
    for label in (None, "Doc"):
        hits = search(db, query, 3, label=label)
        assert [h["node"] for h in hits] == ranked
        assert all(h["distance"] is not None for h in hits)
        assert [h["node"] for h in search(db, query, 1, label=label)] == ranked[:1]
    params = json.dumps({"q": query})
    cypher = "MATCH (n:Doc) RETURN id(n) AS id, vector_dist(n, $q) AS d ORDER BY d"
    assert [(r["values"][0], r["values"][1] is None)
            for r in json.loads(db.query(cypher, params))["records"]] == [
        (ranked[0], False), (ranked[1], False), (ids[2], True)]
    assert json.loads(db.query("MATCH (n:Doc) RETURN id(n) ORDER BY vector_dist(n, $q) LIMIT 3",
                               params))["records"] == [{"values": [n]} for n in ranked]
    seeds = json.loads(db.query("CALL kavrodb.retrieve.vector($q, {hops: 0}) YIELD nodeId RETURN nodeId",
                                params))["records"]
    assert seeds == [{"values": [n]} for n in ranked]
    hybrid = json.loads(db.retrieve_hybrid(vector=query, hops=0))
    assert sorted(hybrid["scores"], key=lambda n: -hybrid["scores"][n]) == [str(n) for n in ranked]


# --- every stored vector can be found -------------------------------------------

def gaussian(n, dim, seed):
    rng = random.Random(seed)
    return [[rng.gauss(0.0, 1.0) for _ in range(dim)] for _ in range(n)]


def assert_every_member_found(db, ids, vectors):
    """k reaching the member count returns every member, filtered or not, in
    distance order; and each member's own vector finds it first."""
    for label in (None, "Doc"):
        hits = search(db, vectors[0], len(ids), label=label)
        assert sorted(h["node"] for h in hits) == sorted(ids)
        assert [h["distance"] for h in hits] == sorted(h["distance"] for h in hits)
        assert len(search(db, vectors[0], len(ids) + 5, label=label)) == len(ids)
    lost = [i for i, v in zip(ids, vectors) if search(db, v, 1)[0]["node"] != i]
    lost_filtered = [i for i, v in zip(ids, vectors) if search(db, v, 1, label="Doc")[0]["node"] != i]
    assert (lost, lost_filtered) == ([], [])


# 726 vectors of 64 dimensions under l2 which, added one at a time in id
# order, left members that no link of the graph led to: one (seed 12) or
# three (seed 10), never returned, not even for their own vectors.
@pytest.mark.parametrize("seed", [12, 10])
def test_every_stored_vector_is_found_after_inserts_builds_and_reopen(tmp_path, seed):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    db.set_thread_count(1)  # builds add in id order, as the upserts do
    db.configure_vector_index("l2")
    ids = db.add_nodes([("Doc", "{}")] * 726)
    vectors = gaussian(726, 64, seed)
    for i, v in zip(ids, vectors):
        db.upsert_vector(i, v)
    assert_every_member_found(db, ids, vectors)
    db.configure_vector_index("l2", reindex=True)
    assert_every_member_found(db, ids, vectors)
    del db
    db = kavrodb.KavroDB(path)
    db.set_thread_count(1)
    assert_every_member_found(db, ids, vectors)


def test_replacements_and_readditions_are_found(db):
    db.configure_vector_index("l2")
    ids = db.add_nodes([("Doc", "{}")] * 726)
    vectors = gaussian(726, 64, 12)
    for i, v in zip(ids, vectors):
        db.upsert_vector(i, v)
    rng = random.Random(5)
    removed = set(rng.sample(ids, 60))
    for i in sorted(removed):
        db.remove_vector(i)
    # Each add takes over the slot of a removed member, with the links that
    # led to the old one.
    missed = []
    for j in rng.sample(range(len(ids)), 120):
        vectors[j] = [x + rng.gauss(0.0, 0.5) for x in vectors[j]]
        db.upsert_vector(ids[j], vectors[j])
        removed.discard(ids[j])
        if search(db, vectors[j], 1)[0]["node"] != ids[j]:
            missed.append(ids[j])
    assert missed == []
    kept = [(i, v) for i, v in zip(ids, vectors) if i not in removed]
    hits = search(db, kept[0][1], len(ids))
    assert sorted(h["node"] for h in hits) == sorted(i for i, _ in kept)


@pytest.mark.parametrize("threads", [1, 4])
def test_builds_on_several_threads_find_every_member(tmp_path, threads):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    ids = db.add_nodes([("Doc", "{}")] * 2000)
    vectors = gaussian(2000, 16, 3)
    for i, v in zip(ids, vectors):
        db.upsert_vector(i, v)
    del db
    db = kavrodb.KavroDB(path)
    db.set_thread_count(threads)
    for reindex in (False, True):
        if reindex:
            db.configure_vector_index("cosine", reindex=True)
        hits = search(db, vectors[7], 2000)
        assert sorted(h["node"] for h in hits) == sorted(ids)
        assert hits[0] == near(ids[7])


# --- the module exports nothing of its libraries --------------------------------

def test_module_exports_only_its_init_function():
    out = subprocess.run(["nm", "-D", "--defined-only", kavrodb.__file__],
                         capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert not [n for n in names if n.startswith("nk_") or "usearch" in n or "numkong" in n.lower()]
    functions = [line.split()[-1] for line in out.splitlines() if line.split()[1] in ("T", "W", "i")]
    assert functions == ["PyInit_kavrodb"]


@pytest.mark.parametrize("method, signature", [
    ("upsert_vector", "($self, id, vector)"),
    ("vector_search", "($self, vector, k, label=None, properties=None, rescore_factor=None)"),
    ("configure_vector_index", '($self, metric, quantization="float32", reindex=False)'),
    ("remove_vector", "($self, id)"),
    ("retrieve_hybrid", '($self, vector=None, text_query=None, vector_k=10, text_k=10, text_label=None, '
                        'text_property=None, vector_label=None, hops=2, max_distance=None, max_nodes=None, '
                        'fusion_strategy="rrf", rrf_k=60, vector_weight=0.5, text_weight=0.5)'),
])
def test_method_signatures(method, signature):
    assert getattr(kavrodb.KavroDB, method).__text_signature__ == signature
