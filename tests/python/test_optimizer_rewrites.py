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
    return ids


def normal(v):
    if isinstance(v, float) and v.is_integer():
        return int(v)
    if isinstance(v, list):
        return [normal(x) for x in v]
    if isinstance(v, dict):
        return {k: normal(x) for k, x in v.items()}
    return v


def multiset(rows):
    return sorted(json.dumps(normal(r), sort_keys=True) for r in rows)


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
     "  ExpandIntersect (b-[_rel_0_1:K]->c-[_rel_0_2:K]->a)\n"
     "    Expand a-[_rel_0_0:K]->b\n"
     "      LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)<-[:L]-(a) WHERE c.x > 30 RETURN c",
     "Project [c]\n"
     "  Filter c.x > 30\n"
     "    ExpandIntersect (b-[_rel_0_1:K]->c<-[_rel_0_2:L]-a)\n"
     "      Expand a-[_rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]-(c)-[:K]->(a) RETURN a",
     "Project [a]\n"
     "  MultiwayJoin (c->[_rel_0_2:K]->a)\n"
     "    Expand b-[_rel_0_1:K]->c\n"
     "      Expand a-[_rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]-(a) RETURN a",
     "Project [a]\n"
     "  MultiwayJoin (c-[_rel_0_2:K]-a)\n"
     "    Expand b-[_rel_0_1:K]->c\n"
     "      Expand a-[_rel_0_0:K]->b\n"
     "        LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K*1..2]->(a) RETURN a",
     "Project [a]\n"
     "  Expand b-[_rel_0_1:K*1..2]->a\n"
     "    Expand a-[_rel_0_0:K]->b\n"
     "      LabelScan a:*\n"),
    ("MATCH (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) RETURN count(*) AS n",
     "Project [_ret_agg_0 AS n]\n"
     "  TriangleCount (a)-[:K]->(b)-[:K]->(c)-[:K]->(a) AS _ret_agg_0\n"),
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
                    "  MultiwayJoin (c->[_rel_0_2:K]->a)\n"
                    "    Expand b-[_rel_0_1:K]->c\n"
                    "      Expand a-[_rel_0_0:K]->b\n"
                    "        LabelScan a:*\n")
