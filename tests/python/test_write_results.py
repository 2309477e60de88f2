"""What write statements write and what they answer: writes cover every row
their clause receives whatever SKIP and LIMIT return; CREATE and MERGE bind
their path variables; every write form returns the shapes MATCH returns; UNION
tells nodes, relationships and paths apart by identity, not by their shown
properties; UNION sides may be any statement that returns rows, all in one
write statement."""
import json
import os
import subprocess
import sys

import pytest


def run(db, text, params=None):
    return json.loads(db.query(text, None if params is None else json.dumps(params)))


def rows(db, text, params=None):
    return [r["values"] for r in run(db, text, params)["records"]]


def one(db, text):
    got = rows(db, text)
    assert len(got) == 1 and len(got[0]) == 1, got
    return got[0][0]


def canonical(records):
    """Records in a fixed order, for answers whose row order is not defined."""
    return sorted(records, key=lambda r: json.dumps(r, sort_keys=True))


# ---------------------------------------------------------------- writes under SKIP and LIMIT

SEED = "CREATE (:N {num: 1})-[:R {num: 1}]->(:M), (:N {num: 1})-[:R {num: 1}]->(:M), (:N {num: 1})"
NUMS = "MATCH (n:N) RETURN n.num ORDER BY n.num"
REL_NUMS = "MATCH ()-[r:R]->() RETURN r.num"


@pytest.mark.parametrize("text, returned, check, expected", [
    ("MATCH (n:N) SET n.num = 43 RETURN n LIMIT 0", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 RETURN n LIMIT 1", 1, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 RETURN n SKIP 5", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 RETURN n SKIP 2 LIMIT 5", 1, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 RETURN n ORDER BY n.num LIMIT 0", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) WITH n SET n.num = 43 RETURN n LIMIT 0", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 WITH n LIMIT 0 RETURN n", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) SET n.num = 43 WITH n SKIP 9 SET n.other = 1 RETURN n", 0, NUMS, [[43]] * 3),
    ("MATCH (n:N) REMOVE n.num RETURN n LIMIT 0", 0, NUMS, [[None]] * 3),
    ("MATCH (n:N) SET n:L RETURN n LIMIT 0", 0, "MATCH (n:L) RETURN count(n)", [[3]]),
    ("MATCH (n:N) REMOVE n:N RETURN n LIMIT 0", 0, "MATCH (n:N) RETURN count(n)", [[0]]),
    ("MATCH ()-[r:R]->() SET r.num = 43 RETURN r LIMIT 0", 0, REL_NUMS, [[43]] * 2),
    ("MATCH ()-[r:R]->() REMOVE r.num RETURN r LIMIT 0", 0, REL_NUMS, [[None]] * 2),
    ("MATCH (n:N) CREATE (n)-[:C]->(:X) RETURN n LIMIT 0", 0, "MATCH (:N)-[:C]->(x:X) RETURN count(x)", [[3]]),
    ("UNWIND [1, 2, 3] AS i MERGE (:X {i: i}) RETURN i LIMIT 0", 0, "MATCH (x:X) RETURN count(x)", [[3]]),
    ("MERGE (x:X {i: 1}) RETURN x LIMIT 0", 0, "MATCH (x:X) RETURN count(x)", [[1]]),
    ("CREATE (x:X) RETURN x LIMIT 0", 0, "MATCH (x:X) RETURN count(x)", [[1]]),
    ("MATCH (n:N) DETACH DELETE n RETURN n LIMIT 0", 0, "MATCH (n:N) RETURN count(n)", [[0]]),
    ("MATCH (n:N) WITH n DETACH DELETE n RETURN n LIMIT 0", 0, "MATCH (n:N) RETURN count(n)", [[0]]),
    ("MATCH (n:N) WITH n DETACH DELETE n RETURN n SKIP 3", 0, "MATCH (n:N) RETURN count(n)", [[0]]),
])
def test_writes_cover_every_row_whatever_is_returned(db, text, returned, check, expected):
    run(db, SEED)
    assert len(rows(db, text)) == returned
    assert rows(db, check) == expected


# ---------------------------------------------------------------- path variables of CREATE and MERGE

def test_create_and_merge_bind_their_paths(db):
    assert rows(db, "MERGE p = (a {num: 1}) RETURN p") == rows(db, "MATCH p = (a {num: 1}) RETURN p")
    # found the second time, the same path
    assert rows(db, "MERGE p = (a {num: 1}) RETURN p, length(p)") == \
        rows(db, "MATCH p = (a {num: 1}) RETURN p, length(p)")
    assert rows(db, "MERGE p = (a)-[:R]->(b) RETURN length(p)") == [[1]]
    made = rows(db, "CREATE p = (a:P {v: 1})-[:R {w: 2}]->(b:P)<-[:S]-(c:Q) "
                    "RETURN p, length(p), size(nodes(p)), size(relationships(p))")
    assert made == rows(db, "MATCH p = (a:P {v: 1})-[:R]->(b:P)<-[:S]-(c:Q) "
                            "RETURN p, length(p), size(nodes(p)), size(relationships(p))")
    assert made[0][1:] == [2, 3, 2]
    # reused nodes are on the path; each row of a write part has its own path
    assert rows(db, "MATCH (a:P {v: 1}) CREATE p = (a)-[:T]->(:Z) RETURN length(p), nodes(p)[0] = a") \
        == [[1, True]]
    assert rows(db, "UNWIND [1, 2] AS i CREATE p = (:U {i: i})-[:R]->() RETURN [n IN nodes(p) | n.i]") \
        == [[[1, None]], [[2, None]]]
    # matched by a MERGE that follows a relationship, and seen by ON CREATE SET
    assert rows(db, "MATCH (a:P {v: 1}) MERGE p = (a)-[:T]->(z:Z) RETURN length(p), z IS NULL") == [[1, False]]
    assert rows(db, "MERGE p = (a:W)-[:R]->(:W) ON CREATE SET a.len = length(p) RETURN a.len") == [[1]]
    assert rows(db, "MERGE p = (a:W)-[:R]->(:W) ON MATCH SET a.len = length(p) + 1 RETURN a.len") == [[2]]


# ---------------------------------------------------------------- result shapes of write forms

ITEMS = "n, [n], r, [r], {k: n, l: [r]}, [m, r], p, [p]"
GRAPH = "(n:Q {v: 1})-[r:R {w: 2}]->(m:Q)"
MATCHED = "MATCH p = (n:Q {v: 1})-[r:R]->(m)"


@pytest.mark.parametrize("seed, text", [
    (None, f"CREATE p = {GRAPH} RETURN {ITEMS}"),
    (None, f"MERGE p = {GRAPH} RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"MERGE p = {GRAPH} RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"{MATCHED} SET n.v = 1 RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"{MATCHED} SET n:Q RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"{MATCHED} REMOVE n.gone RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"{MATCHED} CREATE (:Z) RETURN {ITEMS}"),
    (f"CREATE {GRAPH}", f"{MATCHED} WITH * SET m.x = null RETURN {ITEMS}"),
])
def test_write_forms_return_what_match_returns(db, seed, text):
    if seed:
        run(db, seed)
    written = run(db, text)
    assert written == run(db, f"{MATCHED} RETURN {ITEMS}")
    node, listed = written["records"][0]["values"][:2]
    assert node == {"v": 1} and listed == ["(:Q {v: 1})"]


def test_create_return_aggregates_as_match_does(db):
    items = "count(r) AS c, collect(labels(b)) AS l, count(DISTINCT a) AS d"
    assert run(db, f"CREATE (a:P)-[r:R]->(b:P) RETURN {items}") == run(db, f"MATCH (a:P)-[r:R]->(b:P) RETURN {items}")
    assert rows(db, "CREATE (a:P) RETURN *") == [[{}]]


def test_delete_returns_what_match_returned(db):
    run(db, f"CREATE {GRAPH}")
    before = run(db, f"{MATCHED} RETURN {ITEMS}")
    assert run(db, f"{MATCHED} DELETE r RETURN {ITEMS}") == before
    assert one(db, "MATCH ()-[r:R]->() RETURN count(r)") == 0


# ---------------------------------------------------------------- UNION by identity

IDENTITY_GRAPH = ("CREATE (:A), (b:B), (a1:A {x: 1}), (a2:A {x: 1}), "
                  "(a1)-[:R {w: 1}]->(b), (a2)-[:R {w: 1}]->(b)")
UNION_CASES = [
    ("MATCH (a:A) RETURN a AS a UNION MATCH (b:B) RETURN b AS a", 4),
    ("MATCH (a:A) RETURN a AS a UNION ALL MATCH (b:B) RETURN b AS a", 4),
    ("MATCH (a:A) RETURN a AS a UNION MATCH (b:A) RETURN b AS a", 3),
    ("MATCH (a:A) RETURN a.x AS a UNION MATCH (b:A) RETURN b.x AS a", 2),
    ("MATCH ()-[r:R]->() RETURN r AS r UNION MATCH ()-[r:R]->() RETURN r AS r", 2),
    ("MATCH ()-[r*]->() RETURN r AS r UNION MATCH ()-[r*]->() RETURN r AS r", 2),
    ("MATCH p = (:A)-[:R]->() RETURN p AS p UNION MATCH p = (:A)-[:R]->() RETURN p AS p", 2),
    ("MATCH (a:A) RETURN [a] AS l UNION MATCH (a:A) RETURN [a] AS l", 3),
    ("MATCH (a:A) RETURN {n: a} AS m UNION MATCH (a:A) RETURN {n: a} AS m", 3),
    ("MATCH (a:A {x: 1}) RETURN [a] AS l UNION RETURN ['(:A {x: 1})'] AS l", 3),
    ("MATCH (a:A) RETURN a AS a, 1 AS k UNION MATCH (b:A) RETURN b AS a, 1.0 AS k", 3),
    ("MATCH (a:A) RETURN DISTINCT a AS a UNION RETURN null AS a", 4),
    ("MATCH (a:A) RETURN * UNION MATCH (a:A) RETURN *", 3),
]


@pytest.fixture
def identity_db(db):
    run(db, IDENTITY_GRAPH)
    return db


@pytest.mark.parametrize("text, count", UNION_CASES)
def test_union_tells_entities_apart_by_identity(identity_db, text, count):
    assert len(rows(identity_db, text)) == count


CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
print(json.dumps([json.loads(db.query(q)) for q in json.loads(sys.argv[2])]))
"""


def test_union_by_identity_on_the_row_pipeline_alone(tmp_path):
    import kavrodb
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    run(db, IDENTITY_GRAPH)
    here = [run(db, text) for text, _ in UNION_CASES]
    del db
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps([t for t, _ in UNION_CASES])],
                           capture_output=True, text=True, env=env, timeout=120)
    assert child.returncode == 0, child.stderr
    there = json.loads(child.stdout.splitlines()[-1])
    for (text, count), a, b in zip(UNION_CASES, here, there):
        assert canonical(a["records"]) == canonical(b["records"]), text
        assert len(b["records"]) == count, text


# ---------------------------------------------------------------- UNION sides that write

@pytest.mark.parametrize("text, expected, check, count", [
    ("CREATE (a:U) RETURN 1 AS x UNION CREATE (b:U) RETURN 1 AS x", [[1]], "MATCH (n:U) RETURN count(n)", 2),
    ("CREATE (a:U) RETURN 1 AS x UNION ALL CREATE (b:U) RETURN 1 AS x", [[1], [1]],
     "MATCH (n:U) RETURN count(n)", 2),
    ("CREATE (a:U {k: 1}) RETURN a AS x UNION MATCH (n:S) RETURN n AS x", [[{"k": 1}], [{"s": 1}]],
     "MATCH (n:U) RETURN count(n)", 1),
    ("MERGE (a:U {k: 1}) RETURN a.k AS x UNION ALL MERGE (b:U {k: 1}) RETURN b.k AS x", [[1], [1]],
     "MATCH (n:U) RETURN count(n)", 1),
    ("MATCH (n:S) SET n.s = n.s + 1 RETURN n.s AS x UNION ALL MATCH (n:S) SET n.s = n.s + 1 RETURN n.s AS x",
     [[2], [3]], "MATCH (n:S) RETURN n.s", 3),
    ("MATCH (n:S) REMOVE n.s RETURN n AS x UNION MATCH (n:S) RETURN n AS x", [[{}]],
     "MATCH (n:S) RETURN n.s", None),
    ("MATCH (n:S) DETACH DELETE n RETURN n.s AS x UNION ALL RETURN 2 AS x", [[1], [2]],
     "MATCH (n) RETURN count(n)", 0),
    ("UNWIND [1, 2] AS i CREATE (:U {i: i}) RETURN i AS x UNION MERGE (n:U {i: 3}) RETURN n.i AS x",
     [[1], [2], [3]], "MATCH (n:U) RETURN count(n)", 3),
    ("RETURN 0 AS x UNION ALL MATCH (n:S) SET n.s = 5 RETURN n.s AS x UNION ALL MATCH (n:S) RETURN n.s AS x",
     [[0], [5], [5]], "MATCH (n:S) RETURN n.s", 5),
    ("CALL kavrodb.pageRank() YIELD nodeId RETURN nodeId AS x UNION CREATE (n:U) RETURN 9 AS x", [[0], [9]],
     "MATCH (n:U) RETURN count(n)", 1),
])
def test_union_sides_may_write(db, text, expected, check, count):
    run(db, "CREATE (:S {s: 1})")
    assert rows(db, text) == expected
    assert one(db, check) == count


@pytest.mark.parametrize("text, message", [
    ("CREATE (a:U) RETURN 1 AS x UNION CREATE (b:U) RETURN 1 AS y",
     'SyntaxError: UNION column mismatch \u2014 left ["x"], right ["y"]'),
    ("CREATE (a:U) RETURN 1 AS x UNION MATCH (n:S) RETURN 1 / 0 AS x", "division by zero in 1 / 0"),
    ("MATCH (n:S) SET n.s = 2 RETURN 1 AS x UNION MERGE (u:U {k: toInteger('x')}) RETURN 1 AS x",
     "cannot merge using null property value for 'k'"),
    ("CREATE (a:U) RETURN 1 AS x UNION CREATE (:U)", "UNION operand must be a query, got CreatePattern"),
])
def test_a_failing_writing_union_leaves_nothing(db, text, message):
    run(db, "CREATE (:S {s: 1})")
    with pytest.raises(RuntimeError) as info:
        db.query(text)
    assert str(info.value).endswith(message)
    assert rows(db, "MATCH (n) RETURN labels(n), n.s") == [[["S"], 1]]


def test_a_query_in_a_foreach_body_sees_the_earlier_iterations(db):
    run(db, "FOREACH (x IN [1, 2] | MERGE (n:M {k: 1}) SET n.v = n.k + x)")
    assert rows(db, "MATCH (n:M) RETURN n.k, n.v") == [[1, 3]]


def test_union_mismatch_escapes_combining_marks(db):
    with pytest.raises(RuntimeError) as info:
        db.query("RETURN 1 AS `e\u0301\u200b` UNION RETURN 1 AS b")
    assert str(info.value) == ('execution error: SyntaxError: UNION column mismatch \u2014 '
                               'left ["e\\u{301}\\u{200b}"], right ["b"]')
