"""Queries racing writers. The writers keep invariants that hold in every
committed state; each query checks them on its answer, so an answer mixed
from two states (or a read failing because a writer removed something
meanwhile) shows up as a failure. Each run lasts a bounded time."""
import json
import random
import threading
import time
from collections import Counter

import pytest

ANCHORS = 8
COLOURED = 40
RUN_SECONDS = 1.5


def make_member(db, anchors, k):
    """A :P:M node {i, e: 0} and, in one later batch, its two :HAS
    relationships: members have no relationship or both, and lose both at once
    when deleted. The property `e` (updated after the batch) counts them once
    the member is done."""
    m = db.add_node(["P", "M"], json.dumps({"i": k, "e": 0}))
    db.add_edges([(m, anchors[(k + d) % ANCHORS], "HAS", json.dumps({"k": k})) for d in (0, 3)])
    db.update_node(m, json.dumps({"i": k, "e": 2}))
    return m


def members_writer(db, anchors, stop, errors):
    rng = random.Random(1)
    live = {}
    k = 10_000
    try:
        first = db.add_nodes([(["P", "M"], json.dumps({"i": j, "e": 2})) for j in range(80)])
        db.add_edges([(m, anchors[(j + d) % ANCHORS], "HAS", json.dumps({"k": j}))
                      for j, m in enumerate(first) for d in (0, 3)])
        live = dict(enumerate(first))
        ready.set()
        while not stop.is_set():
            k += 1
            live[k] = make_member(db, anchors, k)
            victim = rng.choice(list(live))
            db.delete_node(live.pop(victim))
    except Exception as e:  # pragma: no cover - reported by the test
        errors.append(f"members writer: {e!r}")
        ready.set()


def colour_writer(db, coloured, stop, errors):
    """Moves nodes between :Red and :Blue, adding the new label before
    removing the old one: a node always carries at least one of them."""
    rng = random.Random(2)
    colour = {n: "Red" for n in coloured}
    try:
        while not stop.is_set():
            n = rng.choice(coloured)
            new = "Blue" if colour[n] == "Red" else "Red"
            db.add_label(n, new)
            db.remove_label(n, colour[n])
            colour[n] = new
    except Exception as e:  # pragma: no cover
        errors.append(f"colour writer: {e!r}")


def link_writer(db, coloured, stop, errors):
    """Adds and removes :LINK relationships whose properties name their ends."""
    rng = random.Random(3)
    links = []
    try:
        while not stop.is_set():
            if len(links) < 30 or rng.random() < 0.5:
                a, b = rng.sample(range(len(coloured)), 2)
                links.append(db.add_edge(coloured[a], coloured[b], "LINK", json.dumps({"s": a, "d": b})))
            else:
                db.delete_edge(links.pop(rng.randrange(len(links))))
    except Exception as e:  # pragma: no cover
        errors.append(f"link writer: {e!r}")


def filler_writer(db, stop, errors):
    """Large batches, so the background topology rebuild keeps starting."""
    try:
        for _ in range(40):  # bounded, so the graph stays small
            if stop.is_set():
                break
            db.add_nodes([("F", '{"f": 1}')] * 400)
    except Exception as e:  # pragma: no cover
        errors.append(f"filler writer: {e!r}")


def records(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def check_order_limit(db):
    got = [v[0] for v in records(db, "MATCH (p:P) RETURN p.i ORDER BY p.i DESC LIMIT 3")]
    assert len(got) == 3 and got == sorted(got, reverse=True), got


def check_pairs(db):
    rows = records(db, "MATCH (m:M)-[r:HAS]->(a:A) RETURN m.i AS i, count(r) AS c")
    assert rows and all(c == 2 for _, c in rows), rows


def check_optional(db):
    rows = records(db, "MATCH (m:M) OPTIONAL MATCH (m)-[r:HAS]->(a) RETURN m.i, m.e, count(r) AS c")
    # A done member has both relationships; one in the making none or both.
    assert rows and all(c == e or (e == 0 and c in (0, 2)) for _, e, c in rows), rows


def check_paths(db):
    rows = records(db, "MATCH p = (m:M)-[r:HAS]->(a:A) RETURN m.i, r.k, p")
    per_member = Counter(i for i, _, _ in rows)
    assert all(n == 2 for n in per_member.values()), per_member
    for i, k, path in rows:
        assert k == i and path["nodes"][0].endswith(f", i: {i}}})"), (i, k, path)


def check_counts(db):
    # Fused counts over the adjacency snapshot of the query's own commit.
    for text in ("MATCH (m:M)-[r:HAS]->(a:A) RETURN count(*)", "MATCH ()-[r:HAS]->() RETURN count(r)"):
        (n,), = records(db, text)
        assert n % 2 == 0, (text, n)


def check_colours(db):
    assert records(db, "MATCH (n:N) WHERE NOT n:Red AND NOT n:Blue RETURN count(n)") == [[0]]
    (red, blue), = records(db, "MATCH (r:Red) WITH count(r) AS c OPTIONAL MATCH (b:Blue) RETURN c, count(b)")
    total = red + blue
    # One writer moves one node at a time: at most one carries both labels.
    assert total in (COLOURED, COLOURED + 1), total


def check_links(db):
    rows = records(db, "MATCH (a:N)-[l:LINK]->(b:N) RETURN l.s, a.n, l.d, b.n")
    assert all(s == an and d == bn for s, an, d, bn in rows), rows


CHECKS = [check_order_limit, check_pairs, check_optional, check_paths, check_counts, check_colours, check_links]
ready = threading.Event()


@pytest.mark.parametrize("with_rebuilds", [False, True], ids=["writers", "writers-and-rebuilds"])
def test_queries_see_one_committed_state(db, with_rebuilds):
    ready.clear()
    anchors = db.add_nodes([("A", json.dumps({"a": j})) for j in range(ANCHORS)])
    coloured = db.add_nodes([(["N", "Red"], json.dumps({"n": j})) for j in range(COLOURED)])
    stop = threading.Event()
    errors = []
    writers = [
        threading.Thread(target=members_writer, args=(db, anchors, stop, errors)),
        threading.Thread(target=colour_writer, args=(db, coloured, stop, errors)),
        threading.Thread(target=link_writer, args=(db, coloured, stop, errors)),
    ]
    if with_rebuilds:
        writers.append(threading.Thread(target=filler_writer, args=(db, stop, errors)))
    for t in writers:
        t.start()
    ready.wait()
    rounds = Counter()

    def reader(seed):
        rng = random.Random(seed)
        while not stop.is_set():
            check = rng.choice(CHECKS)
            try:
                check(db)
            except Exception as e:
                errors.append(f"{check.__name__}: {e!r}"[:500])
            rounds[check.__name__] += 1

    readers = [threading.Thread(target=reader, args=(s,)) for s in range(3)]
    for t in readers:
        t.start()
    time.sleep(RUN_SECONDS)
    stop.set()
    for t in readers + writers:
        t.join()
    assert errors == [], (len(errors), sorted(set(e[:70] for e in errors))[:20])
    assert all(rounds[c.__name__] > 0 for c in CHECKS), rounds
