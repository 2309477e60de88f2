import ctypes
import ctypes.util
import json
import math
import random
import re
import struct

import pytest


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.logf.restype = ctypes.c_float
_libm.logf.argtypes = [ctypes.c_float]


def bm25(docs, query_terms, log=lambda x: f32(math.log(x))):
    """Reference BM25 of every document holding a query term. `docs` maps a
    node id to its list of terms (words that stem to themselves)."""
    n = len(docs)
    avg = f32(f32(float(sum(len(t) for t in docs.values()))) / f32(float(n)))
    scores = {}
    weights = {t: query_terms.count(t) for t in set(query_terms)}
    for term, weight in sorted(weights.items()):
        holders = [node for node, terms in docs.items() if term in terms]
        if not holders:
            continue
        df = float(len(holders))
        idf = log(f32(f32(f32(n - df) + 0.5) / f32(df + 0.5)) + 1.0)
        for node in holders:
            tf = float(docs[node].count(term))
            ratio = f32(f32(float(len(docs[node]))) / avg)
            num = f32(f32(f32(1.2) + 1.0) * tf)
            den = f32(f32(f32(f32(ratio * 0.75) + 0.25) * f32(1.2)) + tf)
            s = f32(f32(idf * weight) * f32(num / den))
            scores[node] = f32(scores.get(node, 0.0) + s)
    return scores


def exact_bm25(docs, query_terms):
    """bm25 with the C library's single-precision logarithm, as the engine
    takes it, so scores agree to the bit (terms are added in byte order)."""
    return bm25(docs, query_terms, log=lambda x: _libm.logf(f32(x)))


def heap_top_k(scores, k):
    """The top k by the search's rules: documents in ascending id; once k are
    kept a newcomer enters only above the weakest score and pushes out the
    smallest id among the weakest; best first, equal scores by id."""
    kept, threshold = [], 0.0
    for node in sorted(scores):
        if not scores[node] > threshold:
            continue
        kept.append((scores[node], node))
        if len(kept) > k:
            kept.remove(min(kept))
        if len(kept) == k:
            threshold = min(kept)[0]
    return [(node, score) for score, node in sorted(kept, key=lambda e: (-e[0], e[1]))]


def search(db, query, **kw):
    return json.loads(db.text_search(query, **kw))


def scores_of(db, query, **kw):
    return {h["node"]: h["score"] for h in search(db, query, **kw)}


def assert_scores(db, docs, query):
    want = bm25(docs, query.split())
    got = scores_of(db, query, limit=1000)
    assert got.keys() == want.keys()
    for node, score in want.items():
        assert got[node] == pytest.approx(score, rel=1e-6)


CORPUS = ["cat dog", "cat cat bird", "fish", "dog dog dog fish bird"]
QUERIES = ["cat", "dog", "bird fish", "cat dog fish"]


@pytest.fixture
def corpus(db):
    docs = {}
    for text in CORPUS:
        docs[db.add_node("Doc", json.dumps({"body": text}))] = text.split()
    return docs


def test_one_document_example(db):
    node = db.add_node("Doc", json.dumps({"body": "Run, RUN; run!"}))
    db.create_text_index("Doc", "body")
    assert db.text_search("running") == (
        '[{"label":"Doc","node":%d,"property":"body","score":0.4520719647407532}]' % node)


@pytest.mark.parametrize("index_first", [True, False])
def test_backfill_and_upkeep_agree(db, index_first):
    if index_first:
        db.create_text_index("Doc", "body")
    docs = {db.add_node("Doc", json.dumps({"body": CORPUS[0]})): CORPUS[0].split()}
    nodes = db.add_nodes([("Doc", json.dumps({"body": t})) for t in CORPUS[1:]])
    docs.update({node: text.split() for node, text in zip(nodes, CORPUS[1:])})
    if not index_first:
        db.create_text_index("Doc", "body")
    for q in QUERIES:
        assert_scores(db, docs, q)


def test_build_on_several_threads_stores_the_same_bytes(tmp_path):
    """Texts are counted on the configured threads; what is stored is the same
    byte for byte as on one thread, and the same postings as the upkeep of an
    index declared first."""
    import kavrodb
    rng = random.Random(11)
    words = ["graph", "vector", "Index", "node", "edge", "query", "search", "the", "text", "score", "rank", "über"]
    items = []
    for i in range(3000):
        if i % 97 == 0:
            props = {"body": i}  # not a string
        elif i % 89 == 0:
            props = {"body": "the of and"}  # stop words only
        elif i % 83 == 0:
            props = {"title": "graph"}  # no body
        else:
            props = {"body": " ".join(rng.choice(words) for _ in range(rng.randint(1, 40)))}
        items.append(("Doc" if i % 71 else "Other", json.dumps(props)))

    def build(name, threads, index_first=False):
        db = kavrodb.KavroDB(str(tmp_path / name))
        db.set_thread_count(threads)
        if index_first:
            db.create_text_index("Doc", "body")
        db.add_nodes(items)
        if not index_first:
            db.create_text_index("Doc", "body")
        return db

    backups = []
    for threads in (1, 4):
        db = build(f"t{threads}", threads)
        backups.append((tmp_path / f"t{threads}.bak"))
        db.backup(str(backups[-1]))
    assert backups[0].read_bytes() == backups[1].read_bytes()
    upkept = build("upkeep", 1, index_first=True)
    for q in ["graph", "über vector", "rank score text", "index"]:
        assert db.text_search(q, limit=3000) == upkept.text_search(q, limit=3000)


def test_upkeep_through_node_writes(db, corpus):
    db.create_text_index("Doc", "body")
    a, b, c, d = sorted(corpus)
    # Replacing a text removes the old terms and adds the new ones.
    db.update_node(a, json.dumps({"body": "bird bird"}))
    corpus[a] = ["bird", "bird"]
    for q in QUERIES:
        assert_scores(db, corpus, q)
    # Non-documents leave no trace: a number, a list, stop words only, no body.
    for props in ({"body": 7}, {"body": ["cat"]}, {"body": "the and of"}, {"title": "cat"}):
        db.add_node("Doc", json.dumps(props))
    db.update_node(b, json.dumps({"body": 12}))
    del corpus[b]
    for q in QUERIES:
        assert_scores(db, corpus, q)
    # A label added later indexes the node; removing it unindexes it.
    e = db.add_node("Other", json.dumps({"body": "cat fish"}))
    db.add_label(e, "Doc")
    corpus[e] = ["cat", "fish"]
    assert_scores(db, corpus, "cat fish")
    db.remove_label(c, "Doc")
    del corpus[c]
    assert_scores(db, corpus, "cat fish")
    db.delete_node(d)
    del corpus[d]
    for q in QUERIES:
        assert_scores(db, corpus, q)
    # Drop removes everything; a new index is filled again from the nodes.
    db.drop_text_index("Doc", "body")
    assert not db.has_text_index("Doc", "body")
    with pytest.raises(RuntimeError, match="^no text indexes exist in this graph$"):
        db.text_search("cat")
    db.create_text_index("Doc", "body")
    for q in QUERIES:
        assert_scores(db, corpus, q)


def test_stop_word_query_and_limits(db, corpus):
    db.create_text_index("Doc", "body")
    assert db.text_search("the of") == "[]"
    assert db.text_search("cat", limit=0) == "[]"
    assert len(search(db, "cat dog fish bird", limit=2)) == 2
    hits = search(db, "dog")
    assert [h["score"] for h in hits] == sorted((h["score"] for h in hits), reverse=True)


def test_repeated_query_word_weighs_twice(db, corpus):
    db.create_text_index("Doc", "body")
    once, twice = scores_of(db, "cat"), scores_of(db, "cat CAT")
    assert once and twice == {node: 2 * s for node, s in once.items()}


def test_scores_summed_over_a_labels_indexes(db):
    both = db.add_node("Doc", json.dumps({"body": "cat", "title": "cat dog bird fish"}))
    db.add_node("Doc", json.dumps({"body": "dog fish", "title": "bird"}))
    db.create_text_index("Doc", "body")
    db.create_text_index("Doc", "title")
    body = scores_of(db, "cat", label="Doc", property="body")
    title = scores_of(db, "cat", label="Doc", property="title")
    assert body[both] > title[both]
    hits = search(db, "cat", label="Doc")
    assert hits == [{"label": "Doc", "node": both, "property": "body", "score": f32(body[both] + title[both])}]
    assert search(db, "cat", property="title")[0]["property"] == "title"


@pytest.mark.parametrize("query, kw, message", [
    ("", {}, "text query must not be empty"),
    (" \t\n\u3000", {}, "text query must not be empty"),
    ("cat", {}, "no text indexes exist in this graph"),
    ("cat", {"label": "Doc"}, "no text index found for label Doc"),
    ("cat", {"property": "body"}, "no text index found for property body"),
    ("cat", {"label": "Doc", "property": "body"}, "index not found for label Doc and property body"),
])
def test_search_errors_without_index(db, query, kw, message):
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        db.text_search(query, **kw)


@pytest.mark.parametrize("kw, message", [
    ({"label": "Other"}, "no text index found for label Other"),
    ({"property": "title"}, "no text index found for property title"),
    ({"label": "Doc", "property": "title"}, "index not found for label Doc and property title"),
    ({"label": "Other", "property": "body"}, "index not found for label Other and property body"),
])
def test_search_errors_with_index(db, corpus, kw, message):
    db.create_text_index("Doc", "body")
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        db.text_search("cat", **kw)


def test_languages(db):
    db.create_text_index("Doc", "body", language="GERMAN")
    db.create_text_index("Doc", "title", "French")
    db.create_text_index("Doc", "body", language="spanish")  # exists: keeps German
    assert json.loads(db.list_text_indexes()) == [
        {"label": "Doc", "language": "german", "property": "body"},
        {"label": "Doc", "language": "french", "property": "title"},
    ]
    node = db.add_node("Doc", json.dumps({"body": "die H\u00e4user"}))
    assert [h["node"] for h in search(db, "Haus", property="body")] == [node]


@pytest.mark.parametrize("language, shown", [
    ("deutsch", "deutsch"),
    ("English ", "english "),
    ("\u00c9SPA\u00d1OL", "\u00e9spa\u00f1ol"),
])
def test_unknown_language(db, language, shown):
    message = ("invalid argument: unknown language '" + shown +
               "' (expected one of: english, spanish, french, german, italian, portuguese)")
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        db.create_text_index("Doc", "body", language)
    assert db.list_text_indexes() == "[]"


def test_index_management(db):
    assert db.list_text_indexes() == "[]"
    assert db.has_text_index("Never", "used") is False
    assert db.drop_text_index("Never", "used") is None
    assert db.create_text_index("Doc", "body") is None
    assert db.has_text_index("Doc", "body") is True
    with pytest.raises(TypeError):
        db.list_text_indexes(1)
    with pytest.raises(TypeError):
        db.text_search()
    with pytest.raises(OverflowError):
        db.text_search("cat", limit=-1)
    with pytest.raises(TypeError):
        db.text_search("cat", limit="10")


def test_listing_follows_marker_key_order(db):
    # Label ids 0..10 in order of first use; label id 10 lists before 2.
    for i in range(11):
        db.add_node(f"L{i}", "{}")
    db.create_text_index("L2", "body")
    db.create_text_index("L10", "body")
    assert [e["label"] for e in json.loads(db.list_text_indexes())] == ["L10", "L2"]


def test_index_statements(db, corpus):
    empty = '{"columns":[],"records":[],"statement_count":1}'
    assert db.query("CREATE INDEX FOR (n:Doc) ON (n.body)") == empty
    assert json.loads(db.list_text_indexes()) == [{"label": "Doc", "language": "english", "property": "body"}]
    assert_scores(db, corpus, "cat dog")
    assert db.query("DROP INDEX FOR (n:Doc) ON (n.body)") == empty
    assert db.list_text_indexes() == "[]"
    with pytest.raises(RuntimeError, match="^no text indexes exist in this graph$"):
        db.text_search("cat")


# Words that stem to themselves, drawn with falling weights so that common
# ones fill many blocks of postings and short texts tie often.
WORDS = ["cat", "dog", "bird", "fish", "tree", "lamp", "rock", "moon", "sand", "wolf", "frog", "star"]


def test_top_k_equals_brute_force_bm25_through_writes(db):
    rng = random.Random(19)

    def text():
        return rng.choices(WORDS, weights=[1 / (i + 1) for i in range(len(WORDS))], k=rng.randint(1, 9))

    texts = [text() for _ in range(700)]
    nodes = db.add_nodes([("Doc", json.dumps({"body": " ".join(t)})) for t in texts])
    docs = dict(zip(nodes, texts))
    db.create_text_index("Doc", "body")
    queries = [" ".join(rng.choices(WORDS, k=rng.randint(1, 4))) for _ in range(25)]

    def check():
        for i, q in enumerate(queries):
            scores = exact_bm25(docs, q.split())
            for k in (1, 10, 1000):
                if (i + k) % 2:  # a commit elsewhere: the next search is the commit's first
                    db.add_node("Other", "{}")
                got = [(h["node"], h["score"]) for h in search(db, q, limit=k)]
                assert got == heap_top_k(scores, k), (q, k)

    check()
    # Each write is a new commit: the next search must see it.
    for _ in range(3):
        for node in rng.sample(sorted(docs), 40):
            docs[node] = text()
            db.update_node(node, json.dumps({"body": " ".join(docs[node])}))
        for node in rng.sample(sorted(docs), 20):
            db.delete_node(node)
            del docs[node]
        for _ in range(20):
            t = text()
            docs[db.add_node("Doc", json.dumps({"body": " ".join(t)}))] = t
        check()
