"""Variable-length patterns of which only the distinct end nodes are used
(count(DISTINCT d), collect(DISTINCT d), RETURN DISTINCT d) visit each
reachable node once instead of enumerating every path to it.

That gives the ends path enumeration gives only with no upper bound and at
least 0 hops, or at least 1 hop along one direction: an undirected path of
one or more hops back to its start may not reuse the relationship it left
by, and with bounds a node may be reachable only by a path that repeats a
relationship. Each query is compared, on seeded random graphs with cycles,
self-loops and parallel relationships, with a form that reads the
relationship list (so it enumerates paths) and with a plain-Python
enumeration of paths without repeated relationships; here and in a child on
the row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1)."""
import collections
import gc
import json
import os
import random
import subprocess
import sys

import pytest

import kavrodb

N = 8
SEEDS = [5, 17, 23]

# (query, reference that enumerates paths, oracle question): the oracle question is
# (start labels, types, direction, min hops, end filter, shape).
TAKEN = [
    ("MATCH (a:A)-[:R*]->(d) RETURN a.n, count(DISTINCT d)",
     "MATCH (a:A)-[r:R*]->(d) WHERE size(r) > 0 RETURN a.n, count(DISTINCT d)",
     ("A", {"R"}, "out", 1, None, "count")),
    ("MATCH (a)<-[:R|S*]-(d) RETURN DISTINCT a.n, d.n",
     "MATCH (a)<-[r:R|S*]-(d) WHERE size(r) > 0 RETURN DISTINCT a.n, d.n",
     (None, {"R", "S"}, "in", 1, None, "pairs")),
    ("MATCH (a)-[*0..]->(d) RETURN a.n, collect(DISTINCT d.n)",
     "MATCH (a)-[r*0..]->(d) WHERE size(r) >= 0 RETURN a.n, collect(DISTINCT d.n)",
     (None, None, "out", 0, None, "collect")),
    ("MATCH (a:B)-[*0..]-(d) RETURN a.n, count(DISTINCT d)",
     "MATCH (a:B)-[r*0..]-(d) WHERE size(r) >= 0 RETURN a.n, count(DISTINCT d)",
     ("B", None, "both", 0, None, "count")),
    ("MATCH (a)-[:R|S*]->(d:B) WHERE d.x > 3 RETURN a.n, count(DISTINCT d)",
     "MATCH (a)-[r:R|S*]->(d:B) WHERE d.x > 3 AND size(r) > 0 RETURN a.n, count(DISTINCT d)",
     (None, {"R", "S"}, "out", 1, lambda node: "B" in node[0] and node[1].get("x", -1) > 3, "count")),
    ("MATCH (a:A)-[*]->(d) WITH DISTINCT a, d RETURN a.n, d.n",
     "MATCH (a:A)-[r*]->(d) WHERE size(r) > 0 WITH DISTINCT a, d RETURN a.n, d.n",
     ("A", None, "out", 1, None, "pairs")),
    # The paths may not walk the relationship of the first hop.
    ("MATCH (a:A)-[e]->(b)-[*]->(d) RETURN a.n, id(e), count(DISTINCT d)",
     "MATCH (a:A)-[e]->(b)-[r*]->(d) WHERE size(r) > 0 RETURN a.n, id(e), count(DISTINCT d)",
     None),
    ("MATCH (a:A) MATCH (a)-[:R*]->(d) RETURN count(DISTINCT d.n), count(DISTINCT a)",
     "MATCH (a:A) MATCH (a)-[r:R*]->(d) WHERE size(r) > 0 RETURN count(DISTINCT d.n), count(DISTINCT a)",
     None),
]

# Shapes where reachability could differ from paths, or where multiplicity
# or the relationships are used: enumerated as before.
NOT_TAKEN = [
    "MATCH (a:A)-[*2..]->(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*..3]->(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*0..2]->(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*]-(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*]->(d) RETURN a.n, count(d)",
    "MATCH (a:A)-[*]->(d) RETURN a.n, count(DISTINCT d), count(*)",
    "MATCH (a:A)-[r*]->(d) RETURN DISTINCT d.n, size(r)",
    "MATCH (a:A)-[r*]->(d) RETURN a.n, count(DISTINCT d), collect(DISTINCT r)",
    "MATCH p = (a:A)-[*]->(d) RETURN count(DISTINCT d)",
    "MATCH (a:A)-[*]->(d) WITH d LIMIT 5 RETURN count(DISTINCT d)",
    "MATCH (a:A)-[*]->(d) RETURN a.n, d.n",
    # The join drops rows whose list holds e, so the list is needed.
    "MATCH (a:A)-[e]->(b), (b)-[*]->(d) RETURN a.n, id(e), count(DISTINCT d)",
]

# Kept small enough for path enumeration: 8 nodes, 9 relationships, two
# self-loops and two parallel copies.


def random_graph(seed):
    rnd = random.Random(seed)
    nodes = [(rnd.choice([[], ["A"], ["B"], ["A", "B"]]),
              {"n": i, **({"x": rnd.randrange(8)} if rnd.random() < 0.8 else {})}) for i in range(N)]
    edges = [(rnd.randrange(N), rnd.randrange(N), rnd.choice("RRS")) for _ in range(9)]
    edges += [(i, i, rnd.choice("RS")) for i in rnd.sample(range(N), 2)]
    edges += [(s, t, type_) for s, t, type_ in rnd.sample(edges, 2)]
    return nodes, edges


def trail_ends(edges, start, types, direction, min_hops):
    """The ends of every path from `start` without a repeated relationship."""
    steps = collections.defaultdict(list)
    for j, (s, t, type_) in enumerate(edges):
        if types is not None and type_ not in types:
            continue
        if direction in ("out", "both"):
            steps[s].append((j, t))
        if direction == "in" or (direction == "both" and s != t):
            steps[t].append((j, s))
    ends = set()

    def walk(node, used):
        if len(used) >= min_hops:
            ends.add(node)
        for j, m in steps[node]:
            if j not in used:
                walk(m, used | {j})

    walk(start, frozenset())
    return ends


def oracle(nodes, edges, question):
    start_label, types, direction, min_hops, end_filter, shape = question
    rows = []
    for i, (labels, props) in enumerate(nodes):
        if start_label and start_label not in labels:
            continue
        ends = [e for e in trail_ends(edges, i, types, direction, min_hops)
                if end_filter is None or end_filter(nodes[e])]
        if shape == "count":
            if ends:
                rows.append([i, len(ends)])
        elif shape == "collect":
            rows.append([i, sorted(ends)])
        else:
            rows += [[i, e] for e in ends]
    return normal(rows)


def normal(rows):
    """Rows as a multiset, lists sorted (collect has no order)."""
    def norm(v):
        return sorted(v) if isinstance(v, list) else v
    return collections.Counter(json.dumps([norm(v) for v in r]) for r in rows)


CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
print(json.dumps([[r["values"] for r in json.loads(db.query(q))["records"]] for q in json.load(sys.stdin)]))
"""


@pytest.fixture(scope="module", params=SEEDS)
def graph(request, tmp_path_factory):
    nodes, edges = random_graph(request.param)
    path = str(tmp_path_factory.mktemp("ends") / "db")
    db = kavrodb.KavroDB(path)
    ids = db.add_nodes([(labels, json.dumps(props)) for labels, props in nodes])
    assert ids == list(range(N))
    db.add_edges([(ids[s], ids[t], type_, "{}") for s, t, type_ in edges])
    queries = [q for q, ref, _ in TAKEN] + [ref for q, ref, _ in TAKEN]
    here = {q: [r["values"] for r in json.loads(db.query(q))["records"]] for q in queries}
    plans = {q: db.explain(q) for q in [q for q, _, _ in TAKEN] + NOT_TAKEN}
    del db
    gc.collect()
    child = subprocess.run([sys.executable, "-c", CHILD, path], input=json.dumps(queries), capture_output=True,
                           text=True, env={**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}, timeout=300)
    assert child.returncode == 0, child.stderr
    return nodes, edges, here, dict(zip(queries, json.loads(child.stdout))), plans, path


@pytest.mark.parametrize("q, ref, question", TAKEN)
def test_distinct_ends_are_those_of_path_enumeration(graph, q, ref, question):
    nodes, edges, here, row_pipeline, plans, _ = graph
    assert "distinct ends" in plans[q], plans[q]
    want = normal(here[ref])
    assert normal(here[q]) == want
    assert normal(row_pipeline[q]) == want
    assert normal(row_pipeline[ref]) == want
    if question is not None:
        assert want == oracle(nodes, edges, question)


@pytest.mark.parametrize("q, ref, question", TAKEN)
def test_each_query_finds_ends_on_some_graph(q, ref, question, tmp_path):
    """Else the comparison above tests little."""
    found = 0
    for seed in SEEDS:
        nodes, edges = random_graph(seed)
        db = kavrodb.KavroDB(str(tmp_path / str(seed)))
        ids = db.add_nodes([(labels, json.dumps(props)) for labels, props in nodes])
        db.add_edges([(ids[s], ids[t], type_, "{}") for s, t, type_ in edges])
        found += len(json.loads(db.query(q))["records"])
    assert found


@pytest.mark.parametrize("q", NOT_TAKEN)
def test_paths_are_enumerated_where_reachability_could_differ(graph, q):
    assert "distinct ends" not in graph[4][q], graph[4][q]


def test_bounds_where_reachability_differs_from_paths(db):
    """a-b-c in a line plus a self-loop on c: c is two hops from a, and a
    node reached twice: with `*3..3` the loop makes a path of three, and
    undirected `*2..` returns from b to a only over a second relationship."""
    a, b, c = db.add_nodes([("P", '{"n": 0}'), ("P", '{"n": 1}'), ("P", '{"n": 2}')])
    db.add_edges([(a, b, "R", "{}"), (b, c, "R", "{}"), (c, c, "R", "{}")])
    cases = {
        "MATCH (a:P {n: 0})-[*3..3]->(d) RETURN collect(DISTINCT d.n)": [2],
        "MATCH (a:P {n: 0})-[*]-(d) RETURN collect(DISTINCT d.n)": [1, 2],
        "MATCH (a:P {n: 2})-[*]-(d) RETURN collect(DISTINCT d.n)": [0, 1, 2],
        "MATCH (a:P {n: 1})-[*]-(d) RETURN collect(DISTINCT d.n)": [0, 2],
        "MATCH (a:P {n: 0})-[*2..]-(d) RETURN collect(DISTINCT d.n)": [2],
    }
    for q, want in cases.items():
        got = json.loads(db.query(q))["records"][0]["values"][0]
        assert sorted(got) == want, q


@pytest.mark.parametrize("q, ref", [
    ("MATCH (a)-[:R]->(b) RETURN a.n, count(DISTINCT b)", "MATCH (a)-[:R]->(b) RETURN a.n, count(DISTINCT id(b))"),
    # Nodes fed as bound nodes and as maps out of a list are one value each.
    ("MATCH (a)-->(b) WITH collect(a) AS l, collect(DISTINCT b) AS m UNWIND l + m AS x "
     "RETURN count(DISTINCT x)",
     "MATCH (a)-->(b) WITH collect(a) AS l, collect(DISTINCT b) AS m UNWIND l + m AS x "
     "RETURN count(DISTINCT id(x))"),
    ("MATCH (a)-->(b) WITH a, collect(b) AS l UNWIND l AS x WITH a, x RETURN count(DISTINCT x), "
     "count(DISTINCT a)",
     "MATCH (a)-->(b) WITH a, collect(b) AS l UNWIND l AS x WITH a, x RETURN count(DISTINCT id(x)), "
     "count(DISTINCT id(a))"),
])
def test_distinct_nodes_count_once_however_fed(graph, q, ref):
    db = kavrodb.KavroDB(graph[5])
    got, want = (json.loads(db.query(t))["records"] for t in (q, ref))
    assert normal(r["values"] for r in got) == normal(r["values"] for r in want)
    assert want
