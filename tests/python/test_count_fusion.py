"""Counting queries answered without a row per match: the stored label and type
counts, and the fused path counts. Every count is checked against a count
computed here from the written graph, and against the row pipeline alone
(KAVRODB_ROW_PIPELINE_ONLY) in a child process."""
import gc
import json
import os
import random
import subprocess
import sys

import pytest

import kavrodb

VALUES = [1, 2, 2.0, 3.5, "two", None, [2], True]


def build(db):
    rnd = random.Random(11)
    nodes = []
    for i in range(24):
        labels = [["A"], ["B"], ["A", "B"], []][i % 4]
        props = {"x": VALUES[i % len(VALUES)], "flag": i % 3 == 0}
        if i % 5 == 0:
            props["s"] = "two"
        if props["x"] is None:
            del props["x"]
        nid = db.add_node(labels, json.dumps(props))
        nodes.append({"id": nid, "labels": set(labels), "props": props})
    edges = []
    for i in range(70):
        s = rnd.choice(nodes)
        t = s if i % 9 == 0 else rnd.choice(nodes)  # some self-loops
        typ = "R" if i % 3 else "S"
        for _ in range(2 if i % 11 == 0 else 1):  # some parallel edges
            eid = db.add_edge(s["id"], t["id"], typ, "{}")
            edges.append((eid, s, t, typ))
    return nodes, edges


def num(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def gt(k, lit):
    return lambda n: num(n["props"].get(k)) and n["props"][k] > lit


def ge_lt(k, lo, hi):
    return lambda n: num(n["props"].get(k)) and lo <= n["props"][k] < hi


def eq(k, lit):
    def test(n):
        v = n["props"].get(k)
        if num(lit):
            return num(v) and v == lit
        return type(v) is type(lit) and v == lit
    return test


def node_ok(n, label, pred):
    return (label is None or label in n["labels"]) and (pred is None or pred(n))


def one_hop(edges, typ=None, la=None, lb=None, pa=None, pb=None):
    return sum(1 for _, s, t, ty in edges
               if (typ is None or ty == typ) and node_ok(s, la, pa) and node_ok(t, lb, pb))


def two_hops(edges, t1=None, t2=None, la=None, lb=None, lc=None, pb=None):
    return sum(1 for e1 in edges for e2 in edges
               if e1[0] != e2[0] and e1[2] is e2[1] and (t1 is None or e1[3] == t1) and (t2 is None or e2[3] == t2)
               and node_ok(e1[1], la, None) and node_ok(e1[2], lb, pb) and node_ok(e2[2], lc, None))


def cases(nodes, edges):
    """(query, expected count, what the optimised plan shows)."""
    return [
        ("MATCH (a:A)-[:R]->(b:B) RETURN count(*)", one_hop(edges, "R", "A", "B"), "PathCount"),
        ("MATCH (a)-[r]->(b) RETURN count(r)", len(edges), "PathCount"),
        ("MATCH (a)-[:R]->(b) RETURN count(*)", one_hop(edges, "R"), "SingleRow"),
        ("MATCH (a)<-[:S]-(b) RETURN count(*)", one_hop(edges, "S"), "SingleRow"),
        ("MATCH (a:A) RETURN count(a)", sum("A" in n["labels"] for n in nodes), "SingleRow"),
        ("MATCH (a:Nope) RETURN count(*)", 0, "Aggregate"),
        ("MATCH (a)-[:NOPE]->(b) RETURN count(*)", 0, "PathCount"),
        ("MATCH (a:Nope)-[:R]->(b) RETURN count(*)", 0, "PathCount"),
        ("MATCH (a:A)-[:R]->(b)-[:S]->(c:B) RETURN count(*)", two_hops(edges, "R", "S", "A", None, "B"), "PathCount"),
        ("MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(*)", two_hops(edges, "R", "R"), "PathCount"),
        ("MATCH (a)-->(b)-->(c) RETURN count(*)", two_hops(edges), "PathCount"),
        ("MATCH (a:A)-[:R]->(b:B) WHERE b.x > 1 RETURN count(*)", one_hop(edges, "R", "A", "B", pb=gt("x", 1)),
         "PathCount"),
        ("MATCH (a)-[:R]->(b:B) WHERE b.x = 2 RETURN count(*)", one_hop(edges, "R", lb="B", pb=eq("x", 2)),
         "PathCount"),
        ("MATCH (a)-->(b:B)-->(c) WHERE 1.5 <= b.x AND b.x < 3 RETURN count(*)",
         two_hops(edges, lb="B", pb=ge_lt("x", 1.5, 3)), "PathCount"),
        ("MATCH (a:A)-->(b) WHERE a.s = 'two' AND a.flag = true RETURN count(*)",
         one_hop(edges, la="A", pa=lambda n: eq("s", "two")(n) and eq("flag", True)(n)), "PathCount"),
        ("MATCH (a)-->(b:B) WHERE b.s < 'u' RETURN count(*)", one_hop(edges, lb="B", pb=eq("s", "two")), "Aggregate"),
        ("MATCH (a)-->(b) WHERE b.x = 2 RETURN count(*)", one_hop(edges, pb=eq("x", 2)), "Aggregate"),
    ]


def count_of(db, q):
    return json.loads(db.query(q))["records"][0]["values"][0]


CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
out = []
for q in json.loads(sys.argv[2]):
    out.append([json.loads(db.query(q))["records"][0]["values"][0], db.explain(q)])
print(json.dumps(out))
"""


def test_fused_counts_match_the_written_graph_and_the_row_pipeline(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    nodes, edges = build(db)
    table = cases(nodes, edges)
    assert len({expected for _, expected, _ in table}) > 5  # the table tells counts apart
    for q, expected, shown in table:
        plan = db.explain(q)
        assert shown in plan, (q, plan)
        assert count_of(db, q) == expected, q
    del db
    gc.collect()

    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps([q for q, _, _ in table])],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    for (q, expected, _), (got, plan) in zip(table, json.loads(child.stdout.splitlines()[-1])):
        assert got == expected, q
        assert "Aggregate" in plan and "PathCount" not in plan and "SingleRow" not in plan, (q, plan)


@pytest.mark.parametrize("switch, fused", [(None, True), ("0", True), ("", True), ("1", False), ("yes", False)])
def test_row_pipeline_switch_decides_the_counting_plan(tmp_path, switch, fused):
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    a, b = db.add_node("P", "{}"), db.add_node("P", "{}")
    db.add_edge(a, b, "K", "{}")
    db.add_edge(a, b, "K", "{}")
    del db
    gc.collect()
    env = dict(os.environ)
    env.pop("KAVRODB_ROW_PIPELINE_ONLY", None)
    if switch is not None:
        env["KAVRODB_ROW_PIPELINE_ONLY"] = switch
    queries = ["MATCH (a:P)-[:K]->(b:P) RETURN count(*)", "MATCH (a:P) RETURN count(*)"]
    child = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path / "db"), json.dumps(queries)],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    (paths, path_plan), (nodes, node_plan) = json.loads(child.stdout.splitlines()[-1])
    assert (paths, nodes) == (2, 2)
    if fused:
        assert path_plan == ("Project [`ret_agg_0 AS count(*)]\n"
                             "  PathCount (v0:P)-[:K]->(v1:P) AS `ret_agg_0\n")
        assert node_plan == "Project [`ret_agg_0 AS count(*)]\n  Project [2 AS `ret_agg_0]\n    SingleRow\n"
    else:
        assert path_plan == ("Project [`ret_agg_0 AS count(*)]\n"
                             "  Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
                             "    Filter b:P\n"
                             "      Expand a-[`rel_0_0:K]->b\n"
                             "        LabelScan a:P\n")
        assert node_plan == ("Project [`ret_agg_0 AS count(*)]\n"
                             "  Aggregate group=[] agg=[count(count(*)) AS `ret_agg_0]\n"
                             "    LabelScan a:P\n")


def test_counts_follow_writes(db):
    a = db.add_node("P", '{"x": 1}')
    b = db.add_node("P", '{"x": 2}')
    db.add_edge(a, b, "K", "{}")
    q = "MATCH (a:P)-[:K]->(b:P) WHERE b.x = 2 RETURN count(*)"
    assert count_of(db, q) == 1
    c = db.add_node("P", '{"x": 2}')
    db.add_edge(a, c, "K", "{}")
    db.add_edge(c, c, "K", "{}")
    assert count_of(db, q) == 3
    db.remove_label(c, "P")
    assert count_of(db, q) == 1
    assert count_of(db, "MATCH (a:P) RETURN count(*)") == 2
    db.add_label(c, "P")
    db.update_node(b, '{"x": 3}')
    assert count_of(db, q) == 2


# Values of A.x compared by the fused leaves' filters (None: no property).
FILTER_VALUES = [1, 2, 2.0, [1, 2], [1.0, 2], {"k": 1}, None, "s", True, False, [1, None], 3.5]

# (query, parameter value, count, what the optimised plan shows); the count is
# what a Filter over the matched rows gives.
FILTER_CASES = [
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", [1, 2], 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", [1.0, 2], 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", {"k": 1.0}, 1, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", [1, None], 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", [], 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", None, 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", 2.0, 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN count(*)", True, 1, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x < $v RETURN count(*)", [1, 3], 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x <= $v RETURN count(*)", [1, 2], 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x > $v RETURN count(*)", [1, 2], 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x >= $v RETURN count(*)", [1], 3, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x < $v RETURN count(*)", {"k": 2}, 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x < $v RETURN count(*)", 3, 3, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x >= $v RETURN count(*)", False, 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x > $v AND a.x < 3 RETURN count(*)", [1, 2], 0, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x > $v AND a.x < 3 RETURN count(*)", 1, 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b)-[:R]->(c) WHERE a.x = $v RETURN count(*)", [1, 2], 2, "PathCount"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN b.name, count(*)", [1, 2], [["b", 2]], "GroupedDegree"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x = $v RETURN b.name, count(*)", {"k": 1}, [["b", 1]], "GroupedDegree"),
    ("MATCH (a:A)-[:R]->(b) WHERE a.x <= $v RETURN b.name, count(*)", [1, 2], [["b", 2]], "GroupedDegree"),
]

FILTER_CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
out = []
for q, v in json.loads(sys.argv[2]):
    try:
        out.append([r["values"] for r in json.loads(db.query(q, json.dumps({"v": v})))["records"]])
    except Exception as e:
        out.append("error: %s" % e)
print(json.dumps(out))
"""


def test_fused_filters_compare_as_the_filter_does(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    b = db.add_node("B", json.dumps({"name": "b"}))
    c = db.add_node("C", "{}")
    db.add_edge(b, c, "R", "{}")
    for x in FILTER_VALUES:
        a = db.add_node("A", json.dumps({} if x is None else {"x": x}))
        db.add_edge(a, b, "R", "{}")

    def answer(got, expected):
        return got if isinstance(expected, list) else got[0][0]

    wrong = []
    for q, v, expected, shown in FILTER_CASES:
        assert shown in db.explain(q), q
        try:
            got = answer([r["values"] for r in json.loads(db.query(q, json.dumps({"v": v})))["records"]], expected)
        except RuntimeError as e:
            got = "error: %s" % e
        if got != expected:
            wrong.append((q, v, got))
    assert not wrong
    del db
    gc.collect()

    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", FILTER_CHILD, path, json.dumps([[q, v] for q, v, _, _ in FILTER_CASES])],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    got = json.loads(child.stdout.splitlines()[-1])
    wrong = [(q, v, g) for (q, v, expected, _), g in zip(FILTER_CASES, got)
             if isinstance(g, str) or answer(g, expected) != expected]
    assert not wrong


# 200 nodes :P {id, g: id % 3}, those with id % 4 = 0 also :L, id % 5 = 0
# also :M; node 0 leads to nodes 1..12, every node to two others, some to
# themselves, and i -> i + 1 -> i + 2 -> i close triangles for i = 0, 4, ...
# 56. More than 64 nodes per listed start, so counts from a start walk out
# from it, also over a current snapshot.
def build_labelled(db):
    labels = [["P"] + (["L"] if i % 4 == 0 else []) + (["M"] if i % 5 == 0 else []) for i in range(200)]
    ids = db.add_nodes([(labels[i], json.dumps({"id": i, "g": i % 3})) for i in range(200)])
    edges = [(ids[0], ids[k]) for k in range(1, 13)]
    edges += [(ids[i], ids[(i * 7 + 3) % 200]) for i in range(200)]
    edges += [(ids[i], ids[(i * 13 + 5) % 200]) for i in range(200)]
    edges += [(ids[i], ids[i]) for i in range(0, 200, 17)]
    edges += [(ids[i + a], ids[i + b]) for i in range(0, 60, 4) for a, b in ((0, 1), (1, 2), (2, 0))]
    db.add_edges([(s, t, "R", "{}") for s, t in edges])
    db.query("CREATE INDEX FOR (n:P) ON (n.id)")
    return ids


# (query, the operator that answers it): labels at the start, the middle and
# the end, walked from a listed start (asked first: after a relationship
# write they read the stored relationships) and over every node.
LABELLED_COUNTS = [
    ("MATCH (a:P {id: 0})-[:R]->(b:L)-[:R]->(c) RETURN count(*)", "PathCount"),
    ("MATCH (a:L {id: 0})-[:R]->(b)-[:R]->(c:M) RETURN count(c)", "PathCount"),
    ("MATCH (a:P {id: 0})-[:R]->(b:P {g: 1})-[:R]->(c:L) RETURN count(*)", "PathCount"),
    ("MATCH (a:P {id: 0})-[:R]->(b:L) RETURN count(*)", "PathCount"),
    ("MATCH (a:P {id: 0})-[:R]->(b:L) RETURN b.g, count(*)", "GroupedDegree"),
    ("MATCH (a:L)-[:R]->(b)-[:R]->(c) RETURN count(*)", "PathCount"),
    ("MATCH (a)-[:R]->(b:L)-[:R]->(c:M) RETURN count(*)", "PathCount"),
    ("MATCH (a:M)-[:R]->(b:L) RETURN count(*)", "PathCount"),
    ("MATCH (a:L)-[:R]->(b:P)-[:R]->(c)-[:R]->(a) RETURN count(*)", "TriangleCount"),
]


def copy_labelled_nodes(db, tmp_path):
    nodes, rels = tmp_path / "nodes.jsonl", tmp_path / "rels.csv"
    nodes.write_text('{"id": 300, "g": 1}\n{"id": 301, "g": 2}\n')
    db.query(f"COPY L FROM '{nodes}'")
    new = [r["values"][0] for r in json.loads(db.query("MATCH (n:L) WHERE n.id >= 300 RETURN id(n)"))["records"]]
    rels.write_text("_from,_to\n" + "".join(f"0,{n}\n{n},{n}\n" for n in new))
    db.query(f"COPY R FROM '{rels}'")


# Each write, by id of the nodes written (ids[i] is :P {id: i}); all but the
# property write change some count.
LABELLED_WRITES = {
    "property SET": lambda db, ids, tmp: db.query("MATCH (n:P {id: 1}) SET n.x = 5"),
    "label added by SET": lambda db, ids, tmp: db.query("MATCH (n:P {id: 1}) SET n:L"),
    "label removed by REMOVE": lambda db, ids, tmp: db.query("MATCH (n:P {id: 4}) REMOVE n:L"),
    "labels set and removed": lambda db, ids, tmp: db.query(
        "MATCH (n:P {id: 2}) SET n:M WITH count(*) AS one MATCH (k:P {id: 8}) REMOVE k:L"),
    "add_label": lambda db, ids, tmp: db.add_label(ids[3], "L"),
    "remove_label": lambda db, ids, tmp: db.remove_label(ids[10], "M"),
    "node created": lambda db, ids, tmp: db.query("MATCH (a:P {id: 0}) CREATE (a)-[:R]->(:P:L:M {id: 500, g: 1})"),
    "add_node": lambda db, ids, tmp: db.add_edge(ids[0], db.add_node(["L", "M"], '{"g": 1}'), "R", "{}"),
    "node deleted": lambda db, ids, tmp: db.query("MATCH (n:P {id: 4}) DETACH DELETE n"),
    "delete_node": lambda db, ids, tmp: db.delete_node(ids[5]),
    "relationship created": lambda db, ids, tmp: db.query(
        "MATCH (a:P {id: 0}), (b:P {id: 20}) CREATE (a)-[:R]->(b)"),
    "relationship deleted": lambda db, ids, tmp: db.query("MATCH (:P {id: 0})-[r:R]->(:P {id: 4}) DELETE r"),
    "relationship and label": lambda db, ids, tmp: db.query(
        "MATCH (a:P {id: 0}), (b:P {id: 8}) CREATE (a)-[:R]->(b) REMOVE b:L"),
    "COPY of nodes": lambda db, ids, tmp: copy_labelled_nodes(db, tmp),
}


def labelled_counts(db):
    return [sorted(r["values"] for r in json.loads(db.query(q))["records"]) for q, _ in LABELLED_COUNTS]


LABELLED_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import kavrodb
import test_count_fusion as t
print(json.dumps(t.labelled_counts(kavrodb.KavroDB(sys.argv[2]))))
"""


@pytest.mark.parametrize("write", LABELLED_WRITES.values(), ids=LABELLED_WRITES.keys())
def test_labelled_counts_after_a_write_answer_as_a_fresh_process(tmp_path, write):
    """Every count asked over a current snapshot before the write (so that
    what it derived from the labels may be kept), then again after it: the
    answers of a fresh process that reads the written database on the row
    pipeline alone."""
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    ids = build_labelled(db)
    for q, shown in LABELLED_COUNTS:
        assert shown in db.explain(q), q
    db.query("CALL kavrodb.degree() YIELD nodeId RETURN count(*)")  # the snapshot current
    before = labelled_counts(db)
    write(db, ids, tmp_path)
    after = labelled_counts(db)
    del db
    gc.collect()
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", LABELLED_CHILD, os.path.dirname(__file__), path],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    assert after == json.loads(child.stdout.splitlines()[-1])
    if write is not LABELLED_WRITES["property SET"]:
        assert after != before, "the write changes some count"
