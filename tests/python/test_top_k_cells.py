"""ORDER BY ... LIMIT over node properties, which both engines answer from
the cells of the node columns (split over threads for a large label), against
two references: the row pipeline alone (a child process with
KAVRODB_ROW_PIPELINE_ONLY=1) and the same query with every sort key wrapped
in coalesce(), which no engine reads from cells and the row pipeline sorts by
evaluating the key per row. Answers are compared as JSON texts.

The generated columns hold what decides an order: many ties (equal keys
keep match order), nulls and missing properties (last ascending, first
descending), integers and floats in one column (1 and 1.0 tie), -0.0 and
0.0, strings, booleans, lists, a column of mixed kinds, and columns a writer
changed after they were built."""
import json
import os
import random
import re

import pytest

import kavrodb
from pipeline_answers import answers, row_pipeline_answers

# The large label is past twice the rows one thread takes, so the selection
# runs in parts whose winners are merged.
ROWS = 140_000


def evaluated(query):
    """The query with each ORDER BY key `v.p` read through coalesce()."""
    head, order = query.split(" ORDER BY ")
    return head + " ORDER BY " + re.sub(r"\b([a-z])\.([a-z]+)\b", r"coalesce(\1.\2)", order)


def write_people(path, rows, rnd):
    """A CSV of :P rows (an empty cell is a missing property)."""
    with open(path, "w") as f:
        f.write("id,i,f,m,s,k\n")
        for r in range(rows):
            f.write("%d,%s,%s,%s,%s,%d\n" % (
                r,
                rnd.choice(["", str(rnd.randint(-3, 40))]) if rnd.random() < 0.2 else str(rnd.randint(-3, 40)),
                rnd.choice(["", "-0.0", "0.0", "%.2f" % rnd.uniform(-5, 5), "1.5"]),
                rnd.choice(["1", "1.0", "2", "2.5", "-1", ""]),
                rnd.choice(["", "b", "a", "ab", "B", "é", "z10", "z9"]),
                r % 5))


@pytest.fixture(scope="module")
def people(tmp_path_factory):
    tmp = tmp_path_factory.mktemp("topk")
    rnd = random.Random(int(os.environ.get("KAVRODB_DIFF_SEED", "20261218")))
    db = kavrodb.KavroDB(str(tmp / "db"))
    csv = tmp / "p.csv"
    write_people(csv, ROWS, rnd)
    db.query("COPY P FROM '%s'" % csv)
    # Booleans, lists and a column of every kind, on some nodes.
    db.query("MATCH (n:P) WHERE n.k = 1 SET n.b = n.id % 3 = 0")
    db.query("MATCH (n:P) WHERE n.k = 2 SET n.l = [n.id % 4, 'x']")
    db.query("MATCH (n:P) WHERE n.k = 3 SET n.x = CASE n.id % 4 WHEN 0 THEN 'y' WHEN 1 THEN n.id % 7 "
             "WHEN 2 THEN [n.id % 3] ELSE n.id % 5 = 0 END")
    db.query("MATCH (n:P) WHERE n.k = 4 SET n.x = (n.id % 9) * 0.5")
    # One hop to the next row's node, for keys of two variables.
    db.query("CREATE INDEX FOR (n:P) ON (n.id)")
    db.query("MATCH (a:P) WHERE a.k = 0 MATCH (b:P {id: a.id + 1}) CREATE (a)-[:R]->(b)")
    return db, tmp


def queries():
    out = []
    for key in ["i", "f", "m", "s", "b", "l", "x", "missing"]:
        for direction in ["", " DESC"]:
            out.append("MATCH (n:P) RETURN n.id, n.%s ORDER BY n.%s%s LIMIT 12" % (key, key, direction))
    out += [
        "MATCH (n:P) RETURN n.id ORDER BY n.i DESC, n.s LIMIT 25",
        "MATCH (n:P) RETURN n.id, n.m ORDER BY n.m DESC, n.f, n.s DESC LIMIT 40",
        "MATCH (n:P) RETURN n.id ORDER BY n.b, n.f DESC, n.i LIMIT 30",
        "MATCH (n:P) RETURN n.id ORDER BY n.i SKIP 7 LIMIT 9",
        "MATCH (n:P) RETURN n.id ORDER BY n.i DESC SKIP 139990 LIMIT 100",
        "MATCH (n:P) RETURN n.id ORDER BY n.f LIMIT 0",
        "MATCH (n:P) RETURN n.id ORDER BY n.s DESC, n.i SKIP 3 LIMIT 3000",
        "MATCH (n:P) WHERE n.k < 3 RETURN n.id, n.i ORDER BY n.i DESC, n.m LIMIT 15",
        "MATCH (n:P) RETURN DISTINCT n.i, n.k ORDER BY n.i DESC, n.k LIMIT 9",
        "MATCH (a:P)-[:R]->(b) RETURN a.id, b.id ORDER BY b.i DESC, a.f, b.s LIMIT 20",
        "MATCH (a:P)-[:R]->(b) RETURN a.id ORDER BY a.m, b.x DESC SKIP 2 LIMIT 11",
    ]
    return out


def check(db, tmp):
    qs = queries()
    got = answers(db, qs)
    reference = answers(db, [evaluated(q) for q in qs])
    wrong = [(q, g, r) for q, g, r in zip(qs, got, reference) if g != r]
    assert not wrong, "\n".join(map(repr, wrong[:3]))
    piped = row_pipeline_answers(tmp, db, qs)
    wrong = [(q, g, p) for q, g, p in zip(qs, got, piped) if g != p]
    assert not wrong, "\n".join(map(repr, wrong[:3]))


def test_top_k_equals_the_row_pipeline(people):
    db, tmp = people
    check(db, tmp)


def test_top_k_over_columns_a_writer_changed(people, tmp_path):
    """The columns were built by the queries before; a writer then turns an
    integer column mixed, changes strings, deletes nodes and adds nodes: the
    next answers see exactly that commit."""
    db, _ = people
    answers(db, queries())  # columns built
    db.query("MATCH (n:P) WHERE n.k = 1 AND n.i > 35 SET n.i = n.i + 0.5")
    db.query("MATCH (n:P) WHERE n.k = 2 AND n.i < 0 SET n.s = 'zz', n.i = null")
    db.query("MATCH (n:P) WHERE n.k = 0 AND n.i = 40 DETACH DELETE n")
    db.query("UNWIND range(1, 30) AS j CREATE (:P {id: 200000 + j, i: 41 + j % 3, f: j * 0.5, s: 'new', k: j % 5})")
    check(db, tmp_path)


@pytest.fixture(scope="module")
def nans(tmp_path_factory):
    """:Q nodes whose keys hold NaN (0.0/0.0 is stored as such): y among
    floats, x among integers, floats, nulls and lists holding NaN. More rows
    than a batch reads directly, so the cells answer."""
    tmp = tmp_path_factory.mktemp("nan")
    db = kavrodb.KavroDB(str(tmp / "db"))
    db.query("UNWIND range(0, 2999) AS i CREATE (:Q {id: i, y: CASE WHEN i % 7 = 0 THEN 0.0 / 0.0 "
             "WHEN i % 11 = 0 THEN null ELSE (i % 13) * 0.25 END, x: CASE i % 5 WHEN 0 THEN 0.0 / 0.0 "
             "WHEN 1 THEN (i % 17) * 0.5 WHEN 2 THEN i % 9 WHEN 3 THEN null ELSE [0.0 / 0.0, i % 3] END})")
    db.query("MATCH (n:Q) WHERE n.id % 23 = 0 SET n.y = 0.0 / 0.0")
    return db, tmp


def test_nan_keys_order_as_the_row_pipeline(nans):
    """NaN sorts above every number and below null ascending, ties with
    NaN, and both engines agree with the row pipeline alone, with and
    without a LIMIT."""
    db, tmp = nans
    qs = []
    for key in ["x", "y"]:
        for direction in ["", " DESC"]:
            qs.append("MATCH (n:Q) RETURN n.id, n.%s ORDER BY n.%s%s LIMIT 40" % (key, key, direction))
            qs.append("MATCH (n:Q) RETURN n.id ORDER BY n.%s%s" % (key, direction))
    qs += ["MATCH (n:Q) RETURN n.id ORDER BY n.y DESC, n.x LIMIT 500",
           "MATCH (n:Q) RETURN n.id ORDER BY n.x, n.y DESC SKIP 590 LIMIT 30",
           "MATCH (n:Q) WHERE n.id > 5 RETURN n.y, n.id ORDER BY n.y DESC LIMIT 2900"]
    got = answers(db, qs)
    wrong = [(q, g, r) for q, g, r in zip(qs, got, answers(db, [evaluated(q) for q in qs])) if g != r]
    assert not wrong, "\n".join(map(repr, wrong[:3]))
    wrong = [(q, g, p) for q, g, p in zip(qs, got, row_pipeline_answers(tmp, db, qs)) if g != p]
    assert not wrong, "\n".join(map(repr, wrong[:3]))
    ys = [r["values"][0] for r in json.loads(got[-1])["records"]]
    nan = {"__type__": "__NaN__"}
    numbers = [y for y in ys if y not in (None, nan)]
    assert numbers == sorted(numbers, reverse=True) and numbers
    assert ys == [None] * ys.count(None) + [nan] * ys.count(nan) + numbers
    assert ys.count(nan) > 100 and ys.count(None) > 100


def test_extreme_integer_keys_order_as_the_row_pipeline(tmp_path):
    """The worst kept row's key is the smallest or largest 64-bit integer,
    among ties at both ends, zeros and nulls: the rows that may still enter
    are no wider than the order allows, for one key and for two."""
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    db.query("UNWIND range(0, 2999) AS i CREATE (:E {id: i, v: CASE i % 6 WHEN 0 THEN -9223372036854775807 - 1 "
             "WHEN 1 THEN 9223372036854775807 WHEN 2 THEN null WHEN 3 THEN 0 WHEN 4 THEN -1 ELSE 1 END})")
    qs = []
    for direction in ["", " DESC"]:
        for limit in [10, 499, 500, 501, 1500, 2500]:
            qs.append("MATCH (n:E) RETURN n.id, n.v ORDER BY n.v%s LIMIT %d" % (direction, limit))
            qs.append("MATCH (n:E) RETURN n.id ORDER BY n.v%s, n.id DESC LIMIT %d" % (direction, limit))
    got = answers(db, qs)
    wrong = [(q, g, r) for q, g, r in zip(qs, got, answers(db, [evaluated(q) for q in qs])) if g != r]
    assert not wrong, "\n".join(map(repr, wrong[:3]))
    wrong = [(q, g, p) for q, g, p in zip(qs, got, row_pipeline_answers(tmp_path, db, qs)) if g != p]
    assert not wrong, "\n".join(map(repr, wrong[:3]))
