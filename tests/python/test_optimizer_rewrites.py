"""The optimiser's join and counting rewrites against the plans without them.

Every query of the differential table runs twice: here, where the rewrites
apply (its plan shows the rewritten operator), and in a child process on the
row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1), where none of the fused
operators is used. Both give the same rows as a multiset. Grouped rows are
compared by row key, with 1 and 1.0 one key."""
import gc
import json
import os
import subprocess
import sys

import pytest

import kavrodb
from row_keys import by_row_key

CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
out = []
for q in json.loads(sys.argv[2]):
    try:
        out.append([[r["values"] for r in json.loads(db.query(q))["records"]], db.explain(q)])
    except Exception as e:
        out.append(["error: %s" % e, ""])
print(json.dumps(out))
"""

# Property values of every kind the comparisons tell apart.
VALUES = [1, 1.0, "1", [1], None, 2, 2.5, "b", True]


def build(db):
    """People with mixed values, several labels, self-loops, parallel
    relationships and two relationship types."""
    ids = []
    for i in range(18):
        labels = [["Person"], ["Person", "Admin"], ["Robot"]][i % 3]
        props = {"id": i, "v": VALUES[i % len(VALUES)], "g": i % 4}
        if props["v"] is None:
            del props["v"]
        ids.append(db.add_node(labels, json.dumps(props)))
    for i in range(18):
        a, b, c = ids[i], ids[(i * 7 + 3) % 18], ids[(i * 5 + 1) % 18]
        db.add_edge(a, b, "KNOWS", "{}")
        db.add_edge(b, c, "KNOWS" if i % 2 else "LIKES", "{}")
        db.add_edge(c, a, "KNOWS", "{}")
        if i % 5 == 0:
            db.add_edge(a, a, "KNOWS", "{}")  # self-loop
        if i % 4 == 0:
            db.add_edge(a, b, "KNOWS", "{}")  # parallel
        if i % 3 == 1:
            db.add_edge(a, ids[(i + 1) % 18], "OWNS", "{}")  # Person to Robot only
    return ids


def multiset(rows):
    return sorted(json.dumps(by_row_key(r), sort_keys=True) for r in rows)


def rows_of(db, q):
    return [r["values"] for r in json.loads(db.query(q))["records"]]


def run_row_pipeline_only(path, queries):
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps(queries)],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


# (query, what the rewritten plan shows, what the row-pipeline plan must not show)
TABLE = [
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN count(*)", "TriangleCount", "MultiwayJoin ("),
    ("MATCH (a:Person)-[:KNOWS]->(b)-[:KNOWS]->(c:Admin)-[:KNOWS]->(a) RETURN count(a)", "TriangleCount", None),
    ("MATCH (a)-[:KNOWS]->(b)-[:LIKES]->(c)-[:KNOWS]->(a) RETURN count(*)", "TriangleCount", None),
    ("MATCH (a)-[:KNOWS|LIKES]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN count(*)", "ExpandIntersect", None),
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS|LIKES]->(a) RETURN count(*)", "ExpandIntersect", None),
    ("MATCH (a)-[x:KNOWS]->(b)-[y]->(c)-[z:KNOWS]->(a) RETURN a.id, b.id, c.id, id(x), id(y), id(z)",
     "ExpandIntersect", None),
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)<-[:KNOWS]-(a) WHERE c.g > 1 RETURN a.id, b.id, c.id",
     "ExpandIntersect", None),
    ("MATCH (a)-[:KNOWS]->(b)<-[:LIKES]-(c)-[:KNOWS]->(a) RETURN a.id, c.v", "ExpandIntersect", None),
    ("MATCH (a)-[r]-(b) MATCH (a)-[s]-(b) RETURN id(r), id(s)", "HashJoin", None),
    ("MATCH (a)-[r:KNOWS]->(a) RETURN a.id, id(r)", "MultiwayJoin (a->[r:KNOWS]->a)", None),
    ("MATCH (a)-[r:KNOWS]-(a) RETURN a.id, id(r)", "MultiwayJoin (a-[r:KNOWS]-a)", None),
    ("MATCH (a)-[r]-(b)-[s]-(a) RETURN a.id, b.id, id(r), id(s)", "MultiwayJoin (b-[s:*]-a)", None),
    ("MATCH (a:Robot) OPTIONAL MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN a.id, b.id, c.id",
     "Apply", None),
    ("MATCH (a:Admin)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN a.id, b.id, c.id", "Expand", None),
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(b) RETURN a.id, b.id, c.id", "ExpandIntersect", None),
    # Expansions cut by the pattern statistics.
    ("MATCH (a:Robot)-[:OWNS]->(b:Person) RETURN a.id, b.id", "Limit skip=0 count=0", None),
    ("MATCH (a:Person)-[:OWNS]->(b:Robot) RETURN a.id, b.id", "Expand", None),
    ("MATCH (a:Robot)-[:OWNS]-(b:Person) RETURN a.id, b.id", "Expand", None),
    ("MATCH (a:Robot) OPTIONAL MATCH (a)-[:OWNS]->(b:Person) RETURN a.id, b.id", "OptionalMatch", None),
    ("MATCH (a:Admin)-[:OWNS]->(b:Admin) RETURN count(a.id) + 1", "Limit skip=0 count=0", None),
    # Grouped degrees: mixed group values, both directions, labels, filters.
    ("MATCH (a)-[:KNOWS]->(b) RETURN b.v, count(*) AS c", "GroupedDegree", "Aggregate"),
    ("MATCH (a:Admin)<-[:KNOWS]-(b:Person) RETURN b.v, b.g, count(a) AS c", "GroupedDegree", None),
    ("MATCH (a:Person)-[:KNOWS]->(b) RETURN b.g, count(a.v) AS c", "GroupedDegree", None),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE a.g >= 2 AND a.id < 15 RETURN b.v, count(*) AS c",
     "filter(c)", None),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id > 1000 RETURN b.v, count(*) AS c", "filter(c)", None),
    ("MATCH (a:Person)-[:KNOWS]->(b) WHERE a.v = 1 RETURN b.v, count(*) AS c", "filter(c)", None),
    ("MATCH (a)-[:KNOWS]->(b:Person) RETURN b.id, count(*) AS c ORDER BY c DESC, b.id LIMIT 3",
     "top=3 DESC", None),
    ("MATCH (a)-[:LIKES]->(b) RETURN b.v, count(*) AS c ORDER BY c SKIP 1 LIMIT 2", "top=3 ASC", None),
    ("MATCH (a)-[:KNOWS|LIKES]->(b) RETURN b.g, count(*) AS c", "Aggregate", None),
    ("MATCH (a)-[:NOPE]->(b) RETURN b.g, count(*) AS c", "GroupedDegree", None),
    ("MATCH (a:Robot)-[:KNOWS]->(b:Robot) RETURN b.v, count(*) AS c", "GroupedDegree", None),
]


def test_rewrites_give_the_rows_of_the_plans_without_them(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    build(db)
    here = []
    for q, shown, _ in TABLE:
        assert shown in db.explain(q), (q, db.explain(q))
        here.append(rows_of(db, q))
    # The table is not trivial: most queries give rows, and answers differ.
    assert sum(1 for rows in here if rows) > len(TABLE) * 2 // 3
    del db
    gc.collect()
    for (q, _, hidden), got, (rows, plan) in zip(TABLE, here, run_row_pipeline_only(path, [t[0] for t in TABLE])):
        assert not isinstance(rows, str), (q, rows)
        assert multiset(got) == multiset(rows), q
        for fused in ("TriangleCount", "PathCount", "GroupedDegree", "ExpandIntersect"):
            assert fused not in plan, (q, plan)
        if hidden:
            assert hidden in plan, (q, plan)


# One-hop counts from the nodes an indexed vertex filter admits: mixed
# values (1 and 1.0 are one), labels on either end, self-loops, parallel
# relationships, a start of another label, a type the catalog lacks.
ONE_HOP_COUNTS = [
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b) RETURN count(b)",
    "MATCH (a:Person {id: 4})-[:KNOWS]->(b:Person) RETURN count(*)",
    "MATCH (a:Person {id: 7})-[:KNOWS]->(b:Admin) RETURN count(*)",
    "MATCH (a:Person {v: 1})-[:KNOWS]->(b) RETURN count(*)",
    "MATCH (a:Person {id: 0})-[:KNOWS]->(b:Person {g: 3}) RETURN count(*)",
    "MATCH (a:Person {id: 4})-[:OWNS]->(b:Robot) RETURN count(*)",
    "MATCH (a:Person {id: 2})-[:KNOWS]->(b) RETURN count(*)",
    "MATCH (a:Robot {id: 2})-[:KNOWS]->(b) RETURN count(*)",
    "MATCH (a:Person {id: 0})-[:NOPE]->(b) RETURN count(*)",
]

# Run in order on a database of `build`: writes that add and remove
# relationships of the counted starts, each followed by the counts; at first
# the counts read the store, after the two-hop count the snapshot it made.
COUNT_STEPS = [
    ONE_HOP_COUNTS,
    ["MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(*)"] + ONE_HOP_COUNTS,
    ["MATCH (a {id: 0}), (b {id: 1}) CREATE (a)-[:KNOWS]->(b), (a)-[:KNOWS]->(a)"] + ONE_HOP_COUNTS,
    ["MATCH (a {id: 4}), (b {id: 7}) CREATE (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(a)"] + ONE_HOP_COUNTS,
    ["MATCH (a {id: 0})-[r:KNOWS]->(b {id: 0}) DELETE r", "MATCH (a {id: 4})-[r:OWNS]->() DELETE r"]
    + ONE_HOP_COUNTS,
]

CHILD_STEPS = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
print(json.dumps([[[r["values"] for r in json.loads(db.query(q))["records"]] for q in step]
                  for step in json.load(sys.stdin)]))
"""


def test_one_hop_counts_from_few_starts_between_writes_give_the_rows_of_the_pipeline(tmp_path):
    """The fused counts read the starts' relationships from the store while
    the adjacency snapshot is of an older commit; the row pipeline, in a
    child on a database built alike, gives the same counts after each step."""
    here_path, child_path = str(tmp_path / "here"), str(tmp_path / "child")
    db = kavrodb.KavroDB(here_path)
    build(db)
    assert all("PathCount" in db.explain(q) for q in ONE_HOP_COUNTS)
    here = [[rows_of(db, q) for q in step] for step in COUNT_STEPS]
    del db
    gc.collect()
    other = kavrodb.KavroDB(child_path)
    build(other)
    del other
    gc.collect()
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD_STEPS, child_path], input=json.dumps(COUNT_STEPS),
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    assert here == json.loads(child.stdout)
    # The counts change with the writes and differ between the queries.
    counts = [[rows[0][0] for rows in step[-len(ONE_HOP_COUNTS):]] for step in here]
    assert len({tuple(c) for c in counts}) >= 3 and len(set(counts[0])) >= 4, counts


def test_grouped_degree_with_type_alternatives_counts_every_alternative(db):
    a, b = db.add_node("P", '{"k": 1}'), db.add_node("P", '{"k": 2}')
    db.add_edge(a, b, "R", "{}")
    db.add_edge(a, b, "S", "{}")
    db.add_edge(b, b, "S", "{}")
    q = "MATCH (x)-[:R|S]->(y) RETURN y.k, count(*) AS n ORDER BY y.k"
    assert rows_of(db, q) == [[2, 3]]
    assert "GroupedDegree" not in db.explain(q)


def test_a_triangle_with_type_alternatives_counts_every_alternative(db):
    a, b, c = (db.add_node("P", "{}") for _ in range(3))
    db.add_edge(a, b, "R", "{}")
    db.add_edge(b, c, "S", "{}")
    db.add_edge(c, a, "R", "{}")
    q = "MATCH (a)-[:R|S]->(b)-[:R|S]->(c)-[:R]->(a) RETURN count(*) AS n"
    # a->b->c->a and b->c->a->b; c->a->b->c would close over S.
    assert rows_of(db, q) == [[2]]
    assert "TriangleCount" not in db.explain(q)


EXPLAIN = [
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN a, b, c",
     "Project [a, b, c]\n"
     "  ExpandIntersect (b-[`rel_0_1:K]->c-[`rel_0_2:K]->a)\n"
     "    Expand a-[`rel_0_0:K]->b\n"
     "      LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)<-[:L]-(a) WHERE c.x > 30 RETURN c",
     "Project [c]\n"
     "  Filter c.x > 30\n"
     "    ExpandIntersect (b-[`rel_0_1:K]->c<-[`rel_0_2:L]-a)\n"
     "      Expand a-[`rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]-(c)-[:K]->(a) RETURN a",
     "Project [a]\n"
     "  MultiwayJoin (c->[`rel_0_2:K]->a)\n"
     "    Expand b-[`rel_0_1:K]->c\n"
     "      Expand a-[`rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]-(a) RETURN a",
     "Project [a]\n"
     "  MultiwayJoin (c-[`rel_0_2:K]-a)\n"
     "    Expand b-[`rel_0_1:K]->c\n"
     "      Expand a-[`rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K*1..2]->(a) RETURN a",
     "Project [a]\n"
     "  Expand b-[`rel_0_1:K*1..2]->a\n"
     "    Expand a-[`rel_0_0:K]->b\n"
     "      LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN count(*) AS n",
     "Project [`ret_agg_0 AS n]\n"
     "  TriangleCount (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) AS `ret_agg_0\n"),
    ("MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id, count(*) AS c ORDER BY c DESC, b.id LIMIT 10",
     "Limit skip=0 count=10\n"
     "  Sort [c DESC, b.id ASC]\n"
     "    Project [b.id, `ret_agg_0 AS c]\n"
     "      GroupedDegree (c:Person)-[:KNOWS]->(b:Person) group=[b.id] count(*) AS `ret_agg_0 top=10 DESC\n"),
    ("MATCH (a:P)<-[:R]-(b) WHERE a.x > 1 RETURN b.name, b.k, count(a.y) AS n ORDER BY n SKIP 5 LIMIT 10",
     "Limit skip=5 count=10\n"
     "  Sort [n ASC]\n"
     "    Project [b.name, b.k, `ret_agg_0 AS n]\n"
     "      GroupedDegree (b)-[:R]->(c:P) group=[b.name, b.k] count(c.y) AS `ret_agg_0 filter(c)x1 top=15 ASC\n"),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(*) AS n ORDER BY b.name LIMIT 3",
     "Limit skip=0 count=3\n"
     "  Sort [b.name ASC]\n"
     "    Project [b.name, `ret_agg_0 AS n]\n"
     "      GroupedDegree (c)-[:R]->(b) group=[b.name] count(*) AS `ret_agg_0\n"),
    ("MATCH (a)-[:R]->(b) WHERE b.x = 1 RETURN b.name, count(*) AS n",
     "Project [b.name, `ret_agg_0 AS n]\n"
     "  Aggregate group=[b.name] agg=[count(count(*)) AS `ret_agg_0]\n"
     "    Filter b.x = 1\n"
     "      Expand a-[`rel_0_0:R]->b\n"
     "        LabelScan a:*\n"),
]


@pytest.mark.parametrize("query, plan", EXPLAIN)
def test_explain_shows_joins_that_close_cycles(db, query, plan):
    assert db.explain(query) == plan


def test_row_pipeline_keeps_the_multiway_join(tmp_path):
    path = str(tmp_path / "db")
    kavrodb.KavroDB(path)
    gc.collect()
    q = "MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN a, b, c"
    [(rows, plan)] = run_row_pipeline_only(path, [q])
    assert plan == ("Project [a, b, c]\n"
                    "  MultiwayJoin (c->[`rel_0_2:K]->a)\n"
                    "    Expand b-[`rel_0_1:K]->c\n"
                    "      Expand a-[`rel_0_0:K]->b\n"
                    "        LabelScan a:*\n")


# (fused query, the same count in a form no rewrite takes: a filter that
# cannot become a vertex condition)
FOLLOW = [
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) RETURN count(*)",
     "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(a) WHERE a.id <> -1 RETURN count(*)"),
    ("MATCH (a:Person)-[:KNOWS]->(b) RETURN b.v, count(*) AS c",
     "MATCH (a:Person)-[:KNOWS]->(b) WHERE a.id <> -1 RETURN b.v, count(*) AS c"),
    ("MATCH (a:Admin)-[:KNOWS]->(b) WHERE a.g = 1 RETURN b.g, count(a.v) AS c",
     "MATCH (a:Admin)-[:KNOWS]->(b) WHERE a.g = 1 AND a.id <> -1 RETURN b.g, count(a.v) AS c"),
    ("MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN b.id, c.id",
     "MATCH (a)-[:KNOWS]->(b)-[:KNOWS]->(c) WHERE a.id <> -1 RETURN b.id, c.id"),
]


def test_counts_and_degrees_follow_writes(db):
    build(db)
    writes = [
        "MATCH (a {id: 1}), (b {id: 2}) CREATE (a)-[:KNOWS]->(b), (b)-[:KNOWS]->(a)",
        "MATCH (a {id: 2}) CREATE (a)-[:KNOWS]->(:Person {id: 100, v: 1.0, g: 1})-[:KNOWS]->(a)",
        "MATCH (a {id: 3}) SET a:Admin",
        "MATCH (a {id: 4}) SET a.v = 1.0, a.g = 1",
        "MATCH (a {id: 5}) REMOVE a.v, a:Person",
        "MATCH (a {id: 1})-[r:KNOWS]->() WITH r LIMIT 1 DELETE r",
        "MATCH (a {id: 6}) DETACH DELETE a",
    ]
    for (fused, plain), shown in zip(FOLLOW, ["TriangleCount", "GroupedDegree", "GroupedDegree"]):
        assert shown in db.explain(fused) and shown not in db.explain(plain)
    for w in [None] + writes:
        if w:
            db.query(w)
        for fused, plain in FOLLOW:
            assert multiset(rows_of(db, fused)) == multiset(rows_of(db, plain)), (w, fused)


@pytest.mark.parametrize("query, fused", [
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(*)", True),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(a)", True),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(a.age)", True),
    ("MATCH (a)-[:R]->(b) RETURN b.name, b.k, count(*)", True),
    ("MATCH (a)<-[:R]-(b) RETURN b.name, count(*)", True),
    ("MATCH (a)-[:R]->(b:B) RETURN b.name, count(*)", True),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x > 1 RETURN b.name, count(*)", True),
    ("MATCH (a)-[]->(b) RETURN b.name, count(*)", True),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(DISTINCT a)", False),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(b)", False),
    ("MATCH (a)-[r:R]->(b) RETURN b.name, count(r)", False),
    ("MATCH (a)-[:R]->(b) RETURN b.name, count(*), count(a)", False),
    ("MATCH (a)-[:R]->(b) RETURN b, count(*)", False),
    ("MATCH (a)-[:R]->(b) RETURN a.name, count(*)", False),
    ("MATCH (a)-[:R]->(b) RETURN b.name, b.k + 1, count(*)", False),
    ("MATCH (a)-[:R]-(b) RETURN b.name, count(*)", False),
    ("MATCH (a)-[:R*2..2]->(b) RETURN b.name, count(*)", False),
    ("MATCH (a)-[:R]->(b) WHERE b.x = 1 RETURN b.name, count(*)", False),
    ("MATCH (a)-[:R]->(b) WHERE a.x = 1 RETURN b.name, count(*)", False),
    ("MATCH (a:A)-[:R]->(b) WHERE a:B RETURN b.name, count(*)", False),
    ("MATCH (a)-[:R|S]->(b) RETURN b.name, count(*)", False),
])
def test_which_grouped_counts_become_grouped_degrees(db, query, fused):
    assert ("GroupedDegree" in db.explain(query)) == fused


CUT = "Limit skip=0 count=0"


def test_an_empty_pattern_is_cut_until_a_write_fills_it(db):
    a, b, c = db.add_node("A", "{}"), db.add_node("B", "{}"), db.add_node("C", "{}")
    db.add_edge(a, c, "T", "{}")
    db.add_edge(c, b, "T", "{}")
    q = "MATCH (x:A)-[:T]->(y:B) RETURN x, y"
    assert db.explain(q) == ("Project [x, y]\n"
                             "  Filter y:B\n"
                             "    Limit skip=0 count=0\n"
                             "      Expand x-[`rel_0_0:T]->y\n"
                             "        LabelScan x:A\n")
    assert rows_of(db, q) == []
    e = db.add_edge(a, b, "T", "{}")
    assert CUT not in db.explain(q)
    assert len(rows_of(db, q)) == 1
    db.delete_edge(e)
    assert CUT in db.explain(q) and rows_of(db, q) == []
    # A label added to a node is a write too.
    db.query("MATCH (n:C) SET n:B")
    assert CUT not in db.explain(q)
    assert len(rows_of(db, q)) == 1


@pytest.mark.parametrize("query, cut", [
    ("MATCH (x:A)-[:T]->(y:B) RETURN y.k", True),
    ("MATCH (x:A)<-[:T]-(y:C) RETURN y", True),
    ("MATCH (x:C)<-[:T]-(y:A) RETURN y", False),
    ("MATCH (x:A)-[:T]-(y:C) RETURN y", False),
    ("MATCH (x:C)-[:T]-(y:B) RETURN y", False),
    ("MATCH (x:A)-[:T]-(y:B) RETURN y", True),
    ("MATCH (x:B)-[:T]-(y:A) RETURN y", True),
    ("MATCH (x:A:C)-[:T]->(y:C) RETURN y", True),   # (A, T, C) exists, (C, T, C) does not
    ("MATCH (x:A)-[:T]->(y:Nope) RETURN y", False),  # a label the catalog does not hold
    ("MATCH (x:A)-[:Nope]->(y:B) RETURN y", False),
    ("MATCH (x:A)-[:T|U]->(y:B) RETURN y", False),
    ("MATCH (x:A)-[]->(y:B) RETURN y", False),
    ("MATCH (x:A)-[:T*1..2]->(y:B) RETURN y", False),
    ("MATCH (x:A)-[:T]->(y) RETURN y", False),
    ("MATCH (y:B) OPTIONAL MATCH (x)-[:T]->(y) WHERE x:A RETURN y", False),
    ("MATCH (x:A) WITH x MATCH (x)-[:T]->(y:B) RETURN y", False),  # labels stop at the barrier
    ("MATCH (x:A)-[:T]->(y:B) CREATE (z:Z) RETURN y", False),
])
def test_which_expansions_are_cut(db, query, cut):
    a, b, c = db.add_node("A", "{}"), db.add_node("B", "{}"), db.add_node("C", "{}")
    db.add_edge(a, c, "T", "{}")
    db.add_edge(c, b, "T", "{}")
    db.add_edge(db.add_node("U", "{}"), a, "U", "{}")
    assert (CUT in db.explain(query)) == cut


# ---- Nearest neighbours ----

Y = [1, 1.0, "1", [1], [1.0], None, 2]


@pytest.fixture
def docs(db):
    """Docs with embeddings and mixed values of y; nodes of another label
    have embeddings, some nodes have none."""
    rnd = __import__("random").Random(5)
    for i in range(60):
        props = {"id": i, "lang": ["en", "fr", "de"][i % 3]}
        if Y[i % len(Y)] is not None:
            props["y"] = Y[i % len(Y)]
        n = db.add_node(["Doc"] if i % 4 else ["Other"], json.dumps(props))
        if i % 11 != 10 or i % 4 == 0:
            db.upsert_vector(n, [rnd.random(), rnd.random(), rnd.random()])
    return db


def ids(db, q, params):
    return [r[0] for r in rows_of_params(db, q, params)]


def rows_of_params(db, q, params):
    return [r["values"] for r in json.loads(db.query(q, json.dumps(params)))["records"]]


@pytest.mark.parametrize("where, params, tail", [
    ("", {}, "LIMIT 5"),
    ("WHERE d.y = $y", {"y": 1}, "LIMIT 6"),
    ("WHERE d.y = $y", {"y": 1.0}, "LIMIT 6"),
    ("WHERE $y = d.y", {"y": "1"}, "LIMIT 6"),
    ("WHERE d.y = $y", {"y": [1]}, "LIMIT 6"),
    ("WHERE d.y = $y AND d.lang = 'en'", {"y": 1}, "LIMIT 4"),
    ("WHERE d.y = 2", {}, "SKIP 1 LIMIT 3"),
    ("WHERE d.lang = 'fr'", {}, "SKIP 4"),
    ("WHERE d.lang = 'fr'", {}, "LIMIT 1000"),
])
def test_nearest_neighbours_are_those_of_the_sorted_plan(docs, where, params, tail):
    q = "MATCH (d:Doc) %s RETURN d.id ORDER BY vector_dist(d, [0.3, 0.6, 0.2]) %s" % (where, tail)
    reference = "MATCH (d:Doc) %s RETURN d.id ORDER BY vector_dist(d, [0.3, 0.6, 0.2]), d.id %s" % (where, tail)
    assert "VectorTopK" in docs.explain(q) and "VectorTopK" not in docs.explain(reference)
    expected = [i for i in ids(docs, reference, params) if i % 11 != 10]  # nodes without embedding sort last
    got = ids(docs, q, params)
    assert got == expected[:len(got)] and len(got) == len(expected)
    assert got


def test_a_null_filter_value_finds_nothing(docs):
    for q in ["MATCH (d:Doc) WHERE d.y = $y RETURN d ORDER BY vector_dist(d, [1, 0, 0]) LIMIT 3",
              "MATCH (d:Doc) WHERE d.y = null RETURN d ORDER BY vector_dist(d, [1, 0, 0]) LIMIT 3"]:
        assert "VectorTopK" in docs.explain(q)
        assert rows_of_params(docs, q, {"y": None}) == []


@pytest.mark.parametrize("query, error", [
    ("RETURN 1", None),
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, null) LIMIT 2", None),
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, 'x') LIMIT 2", "vector query must be a numeric vector"),
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, [1, 'x']) LIMIT 2", "vector query elements must be numbers"),
])
def test_vector_query_values(docs, query, error):
    if error is None:
        rows_of(docs, query)
        return
    with pytest.raises(RuntimeError, match=error):
        docs.query(query)


def test_no_embeddings_give_no_rows(db):
    db.add_node("Doc", "{}")
    q = "MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, [1, 0]) LIMIT 2"
    assert "VectorTopK" in db.explain(q)
    assert rows_of(db, q) == []


@pytest.mark.parametrize("query, plan", [
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, $q) LIMIT 5",
     "Limit skip=0 count=5\n  Project [d]\n    VectorTopK d:Doc order=vector_dist(d, $q) k=5\n"),
    ("MATCH (d:Doc) RETURN d ORDER BY VECTOR_DIST($q, d) SKIP 3 LIMIT 5",
     "Limit skip=3 count=5\n  Project [d]\n    VectorTopK d:Doc order=vector_dist(d, $q) k=8\n"),
    ("MATCH (d) WHERE d.lang = 'en' AND $year = d.year RETURN d ORDER BY vector_dist(d, [1, 2.5]) LIMIT 2",
     "Limit skip=0 count=2\n  Project [d]\n"
     "    VectorTopK d:* {d.year = $year, d.lang = 'en'} order=vector_dist(d, expr) k=2\n"),
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, $q) DESC LIMIT 5", None),
    ("MATCH (d:Doc) RETURN d ORDER BY vector_dist(d, $q)", None),
    ("MATCH (d:Doc) WHERE d.year > 2000 RETURN d ORDER BY vector_dist(d, $q) LIMIT 5", None),
    ("MATCH (d:Doc), (m:Doc) RETURN d ORDER BY vector_dist(d, m) LIMIT 5", None),
])
def test_explain_shows_the_vector_top_k(db, query, plan):
    text = db.explain(query)
    if plan is None:
        assert "VectorTopK" not in text
    else:
        assert text == plan


def test_a_writing_nearest_neighbour_query_and_concurrent_upserts_finish(tmp_path):
    """The first search of a fresh handle builds the vector index; a write
    statement must do that before taking the write lock, or an upsert holding
    the embedding lock and waiting for the write lock would block it forever."""
    import threading
    for attempt in range(4):
        path = str(tmp_path / ("db%d" % attempt))
        db = kavrodb.KavroDB(path)
        nodes = [db.add_node("Doc", "{}") for _ in range(40)]
        for n in nodes[:20]:
            db.upsert_vector(n, [float(n), 1.0])
        del db
        gc.collect()
        db = kavrodb.KavroDB(path)  # nothing built yet
        errors = []

        def writer():
            try:
                db.query("MATCH (d:Doc) WITH d ORDER BY vector_dist(d, [1, 1]) LIMIT 3 SET d.near = true")
            except Exception as e:  # pragma: no cover - reported below
                errors.append(e)

        def upserter():
            for n in nodes[20:]:
                db.upsert_vector(n, [1.0, float(n)])

        threads = [threading.Thread(target=writer, daemon=True), threading.Thread(target=upserter, daemon=True)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
            assert not t.is_alive(), "deadlock"
        assert not errors
        assert rows_of(db, "MATCH (d:Doc) WHERE d.near RETURN count(*)") == [[3]]
        del db
        gc.collect()


def test_two_hop_counts_from_a_few_start_nodes(db):
    """Few start nodes among many: the count walks out from them."""
    rnd = __import__("random").Random(9)
    ids = [db.add_node(["N"] if i % 3 else ["N", "M"], json.dumps({"id": i, "k": i % 7})) for i in range(300)]
    for i in range(900):
        s = rnd.choice(ids[:20])
        t = s if i % 13 == 0 else rnd.choice(ids)
        db.add_edge(s, t, "R" if i % 4 else "S", "{}")
        if i % 17 == 0:
            db.add_edge(t, s, "R", "{}")
    for start in (0, 3, 7, 12, 19, 250):
        for pattern in ["(a:N)-[:R]->(b)-[:R]->(c)", "(a:N)-[:R]->(b:M)-[:S]->(c)", "(a:N)-[]->(b)-[]->(c:N)"]:
            fused = "MATCH %s WHERE a.id = %d RETURN count(*)" % (pattern, start)
            plain = "MATCH %s WHERE a.id = %d AND a.id <> -1 RETURN count(*)" % (pattern, start)
            assert "PathCount" in db.explain(fused) and "PathCount" not in db.explain(plain)
            assert rows_of(db, fused) == rows_of(db, plain), fused
    k = "MATCH (a:N)-[:R]->(b)-[:R]->(c) WHERE a.k = 3 RETURN count(*)"
    assert rows_of(db, k) == rows_of(db, k.replace("RETURN", "AND a.id <> -1 RETURN"))
