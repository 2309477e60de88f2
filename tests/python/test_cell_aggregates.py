"""Whole-label aggregates (count, sum, avg, min, max, grouped counts) taken
by the column-batch engine straight over column cells, against the row
pipeline (a child process with KAVRODB_ROW_PIPELINE_ONLY=1). The answers
are compared as JSON texts, so every float must agree to the last bit.

The generated columns hold what changes an aggregate's arithmetic: integer
cells whose sum overflows the signed range, floats whose sum depends on the
order of adding them, a column of integers and floats mixed, strings,
nulls, missing properties, deleted nodes, and columns a writer changed after
they were built. The large label is past the size at which the engine
splits the rows over threads."""
import json
import os
import random
import threading

import pytest

import kavrodb
from pipeline_answers import answers, row_pipeline_answers

AGGREGATES = [
    "count(*)", "count(n.{p})", "sum(n.{p})", "avg(n.{p})", "min(n.{p})", "max(n.{p})",
    "sum(n.{p}), min(n.{p}), max(n.{p}), avg(n.{p}), count(n.{p})",
]
PROPERTIES = ["small", "big", "wide", "f", "tiny", "mixed", "s", "missing", "sparse"]


def write_people(path, rows, rnd):
    """A CSV of `rows` :P people (COPY reads integer and float texts as
    numbers, an empty cell as missing)."""
    with open(path, "w") as f:
        f.write("small,big,wide,f,tiny,s,sparse,k\n")
        for i in range(rows):
            f.write("%d,%d,%d,%r,%r,%s,%s,%d\n" % (
                rnd.randint(18, 89),
                rnd.choice([2**62, 2**62 + 1, -(2**61), 7]),  # partial sums past 2^63 in some orders
                rnd.randint(-(2**40), 2**40),  # magnitudes past 2^53 in sum: the average rounds by order
                rnd.uniform(-1e6, 1e6) * rnd.choice([1, 1e-9, 1e9]),
                rnd.choice([0.1, 0.2, 0.3, -0.0, 0.0]),
                rnd.choice(["x", "y", "10", ""]),
                str(rnd.randint(0, 5)) if rnd.random() < 0.1 else "",
                i % 5))


def queries(label, groups=True):
    out = []
    for agg in AGGREGATES:
        for p in PROPERTIES if "{p}" in agg else [None]:
            body = agg.format(p=p)
            out.append("MATCH (n:%s) RETURN %s" % (label, body))
            if groups:
                out.append("MATCH (n:%s) RETURN n.k, %s ORDER BY n.k" % (label, body))
                out.append("MATCH (n:%s) WHERE n.small > 50 RETURN n.tiny AS t, %s" % (label, body))
    out += [
        "MATCH (n:%s) RETURN n.small, count(*) AS c ORDER BY c DESC, n.small LIMIT 3" % label,
        "MATCH (n:%s) WHERE n.small > 50 RETURN n.small, count(*) AS c ORDER BY n.small LIMIT 3" % label,
        "MATCH (n:%s) WHERE n.small > 50 RETURN count(*)" % label,
        "MATCH (n:%s) WHERE n.small >= 20 AND n.small < 80 RETURN count(*), sum(n.small)" % label,
        "MATCH (n:%s) RETURN n.s, n.k, count(*) AS c, max(n.f) AS m" % label,
        "MATCH (n:%s) RETURN n.mixed, count(*) AS c" % label,
        "MATCH (n:%s) RETURN count(DISTINCT n.small), sum(DISTINCT n.k)" % label,
    ]
    return out


@pytest.fixture(scope="module")
def people(tmp_path_factory):
    """:P with 300k generated rows (split over threads), :Q with 3000, both
    with a column of integers and floats mixed on a few nodes and some
    nodes deleted."""
    tmp = tmp_path_factory.mktemp("cells")
    rnd = random.Random(int(os.environ.get("KAVRODB_DIFF_SEED", "20261217")))
    path = str(tmp / "db")
    db = kavrodb.KavroDB(path)
    for label, rows in (("P", 300_000), ("Q", 3000)):
        csv = tmp / ("%s.csv" % label)
        write_people(csv, rows, rnd)
        db.query("COPY %s FROM '%s'" % (label, csv))
    db.query("CREATE INDEX FOR (n:P) ON (n.small)")
    db.query("CREATE INDEX FOR (n:Q) ON (n.small)")
    for label in ("P", "Q"):
        db.query("MATCH (n:%s) WHERE n.k = 3 AND n.small < 30 SET n.mixed = n.small + 0.5" % label)
        db.query("MATCH (n:%s) WHERE n.k = 2 AND n.small < 30 SET n.mixed = n.small" % label)
        db.query("MATCH (n:%s) WHERE n.k = 1 AND n.small > 85 DELETE n" % label)
    return db, path, tmp


@pytest.mark.parametrize("label", ["P", "Q"])
def test_aggregates_equal_the_row_pipeline(people, label):
    db, path, tmp = people
    qs = queries(label)
    assert answers(db, qs) == row_pipeline_answers(tmp, db, qs)


def test_a_column_a_writer_changed_since_it_was_built(people, tmp_path):
    """The columns were built by the queries before; a writer then turns an
    integer column into a mixed one, adds a float to an integer sum, deletes
    nodes and adds nodes: the next aggregates see exactly that commit."""
    db, path, _ = people
    qs = queries("Q", groups=False)
    answers(db, qs)  # columns built
    db.query("MATCH (n:Q) WHERE n.k = 4 AND n.small < 25 SET n.small = n.small + 0.25")
    db.query("MATCH (n:Q) WHERE n.k = 0 AND n.small > 80 DELETE n")
    db.query("UNWIND range(1, 40) AS i CREATE (:Q {small: i, k: i % 5, f: i * 0.1, s: 'new'})")
    assert answers(db, qs) == row_pipeline_answers(tmp_path, db, qs)


@pytest.mark.parametrize("create, query, expected", [
    # Floats are added in row order (creation order here), not exactly
    # rounded: 1e16 + 1.0 rounds back to 1e16 before -1e16 comes.
    ("UNWIND [1e16, 1.0, -1e16] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v), avg(n.v)", [0.0, 0.0]),
    ("UNWIND [0.1, 0.2, 0.3] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v)", [0.6000000000000001]),
    # An integer sum past the signed range goes on as a float from there.
    ("UNWIND [9223372036854775807, 1, -1] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v)",
     [9.223372036854776e18]),
    ("UNWIND [3, -5, 4] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v), avg(n.v), min(n.v), max(n.v)",
     [2, 2 / 3, -5, 4]),
    # Ties keep the first value met.
    ("UNWIND [-0.0, 0.0] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN min(n.v), max(n.v), sum(n.v)",
     [-0.0, -0.0, 0.0]),
    ("UNWIND [null, null] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v), avg(n.v), min(n.v), count(n.v)",
     [0, None, None, 0]),
    ("UNWIND [] AS v CREATE (:S {v: v})", "MATCH (n:S) RETURN sum(n.v), avg(n.v), count(*)", [0, None, 1100]),
])
def test_small_aggregates(tmp_path, create, query, expected):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    # Nodes without the property first: the label is past the size at which
    # a batch read builds the columns.
    db.query("UNWIND range(1, 1100) AS i CREATE (:S {pad: i})")
    db.query(create)
    got = answers(db, [query])
    assert got == row_pipeline_answers(tmp_path, db, [query])
    values = json.loads(got[0])["records"][0]["values"]
    assert [repr(v) for v in values] == [repr(v) for v in expected]


LABEL_QUERIES = [
    "MATCH (n:{l}) RETURN count(*), sum(n.v), avg(n.f), min(n.v), max(n.v)",
    "MATCH (n:{l}) RETURN n.k, count(*) AS c, sum(n.v) AS s ORDER BY n.k",
    "MATCH (n:{l}) WHERE n.v > 10 RETURN count(*)",
    "MATCH (n:{l}) WHERE n.v > 10 RETURN n.v, count(*) AS c ORDER BY n.v LIMIT 3",
    "MATCH (n:{l}) RETURN n.v, count(*) AS c ORDER BY c DESC, n.v LIMIT 3",
    "MATCH (n:{l}:P) RETURN count(*), sum(n.v)",
    "MATCH (n:{l}) RETURN n.v, n.k ORDER BY n.v DESC, n.k LIMIT 4",
]


def test_label_scans_follow_every_write(tmp_path):
    """A label scan reads the label's nodes kept with the columns: after each
    write (nodes created and deleted, labels set and removed, a label new to
    the database, a label every node left) the answers over every label
    equal the row pipeline's."""
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    db.query("UNWIND range(0, 2999) AS i CREATE (:P {v: i % 97, k: i % 5, f: i * 0.25})")
    db.query("UNWIND range(0, 1999) AS i CREATE (:Q {v: i % 89, k: i % 3, f: i * 0.5})")
    db.query("CREATE INDEX FOR (n:P) ON (n.v)")
    steps = [
        None,  # the first queries build the columns
        "UNWIND range(1, 50) AS i CREATE (:P {v: i, k: 9, f: 0.1})",
        "MATCH (n:P) WHERE n.k = 1 AND n.v < 40 DELETE n",
        "MATCH (n:P) WHERE n.k = 2 SET n:R",
        "MATCH (n:P) WHERE n.k = 3 REMOVE n:P",
        "MATCH (n:Q) WHERE n.k = 0 SET n:P, n.v = n.v + 1000",
        "MATCH (n:R) REMOVE n:R",
        "CREATE (:R {v: 5, k: 1, f: 2.5})",
    ]
    qs = [q.format(l=label) for label in ("P", "Q", "R", "Nowhere") for q in LABEL_QUERIES]
    for step in steps:
        if step:
            db.query(step)
        assert answers(db, qs) == row_pipeline_answers(tmp_path, db, qs), step


# Range scans come before the groupings on the same property: those then find
# the property's value bounds already at hand.
ROW_ORDER_QUERIES = [
    "MATCH (n:{l}) WHERE n.v > 40 RETURN count(*)",
    "MATCH (n:{l}) WHERE n.v > 40 RETURN n.v, count(*) AS c ORDER BY n.v LIMIT 3",
    "MATCH (n:{l}) WHERE n.v >= 10 AND n.v <= 60 RETURN n.k, count(*) AS c, sum(n.w) AS s",
    "MATCH (n:{l}) WHERE n.v > 9223372036854775807 RETURN count(*)",
    "MATCH (n:{l}) WHERE n.v < -9223372036854775808 RETURN n.k, count(*)",
    "MATCH (n:{l}) RETURN count(*), count(n.v), sum(n.v), avg(n.v), min(n.v), max(n.v)",
    "MATCH (n:{l}) RETURN n.v, count(*) AS c ORDER BY c DESC, n.v LIMIT 3",
    "MATCH (n:{l}) RETURN n.k, count(*), count(n), sum(n.v), min(n.w), max(n.w), avg(n.w)",
    "MATCH (n:{l}) RETURN n.w AS w, count(*) AS c, max(n.v) AS m",
    "MATCH (n:{l}) RETURN n.wide, count(*) AS c ORDER BY c DESC, n.wide LIMIT 2",
]


def test_labels_whose_nodes_lie_anywhere_among_the_rows(tmp_path):
    """Labels whose nodes take consecutive column rows (:In), every other row
    (:Odd) or rows far apart (:Late, set on old nodes afterwards), with
    integer keys that are null or negative or span too many values for a
    table: the answers equal the row pipeline's, also after writers moved
    values past the bounds known before, added a node and removed values."""
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    props = "{i: i, v: i % 97, k: CASE WHEN i % 7 = 0 THEN null ELSE i % 5 END, w: -1000 - i % 13, wide: i * 100}"
    db.query("UNWIND range(0, 2999) AS i CREATE (:In %s)" % props)
    db.query("UNWIND range(0, 5999) AS i CREATE (n:Mix %s)" % props)
    db.query("MATCH (n:Mix) WHERE n.i % 2 = 1 SET n:Odd")
    db.query("MATCH (n:Mix) WHERE n.i % 3 = 0 AND n.i < 4500 SET n:Late")
    for label in ("In", "Odd", "Late"):
        db.query("CREATE INDEX FOR (n:%s) ON (n.v)" % label)
    qs = [q.format(l=label) for label in ("In", "Odd", "Late") for q in ROW_ORDER_QUERIES]
    steps = [
        None,
        "MATCH (n) WHERE n.i % 11 = 0 SET n.v = n.v + 500, n.w = n.w * 3",
        "CREATE (:In:Odd:Late {i: -1, v: -7, k: 2, w: 5, wide: 0})",
        "MATCH (n) WHERE n.i % 13 = 0 REMOVE n.v, n.k",
    ]
    for step in steps:
        if step:
            db.query(step)
        assert answers(db, qs) == row_pipeline_answers(tmp_path, db, qs), step


def test_whole_label_sums_beside_a_writer(tmp_path):
    """A writer adds 1 to every node's value, commit after commit, while
    aggregates over the label run: each answer is that of one commit (the
    columns serve a statement only when they hold its commit)."""
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    db.query("UNWIND range(1, 3000) AS i CREATE (:W {v: i})")
    base = 3000 * 3001 // 2
    db.set_thread_count(4)
    errors = []

    def writer():
        try:
            for _ in range(25):
                db.query("MATCH (n:W) SET n.v = n.v + 1")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(repr(e))

    t = threading.Thread(target=writer)
    t.start()
    seen = set()
    while t.is_alive() or not seen:
        got = json.loads(db.query("MATCH (n:W) RETURN count(*), sum(n.v), min(n.v), max(n.v)"))
        count, total, low, high = got["records"][0]["values"]
        step, rest = divmod(total - base, 3000)
        assert (count, rest, low, high) == (3000, 0, 1 + step, 3000 + step), got
        seen.add(step)
    t.join()
    assert not errors
    assert json.loads(db.query("MATCH (n:W) RETURN sum(n.v)"))["records"][0]["values"] == [base + 25 * 3000]
