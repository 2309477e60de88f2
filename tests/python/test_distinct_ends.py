"""Variable-length patterns of which only the distinct end nodes are used
(count(DISTINCT d), collect(DISTINCT d), RETURN DISTINCT d) visit each
reachable node once instead of enumerating every path to it; where the end
node is used by nothing but the filters on it (RETURN DISTINCT a over
(a)-[*]->(:X)), the walk stops at the first end that passes them.

That gives the ends path enumeration gives with at most 1 hop at least: with
two or more, a node may be reachable only by a path that repeats a
relationship. An upper bound k keeps the walk within k steps, for a shortest
walk repeats no relationship, except where the start's own place depends on
more: an undirected path of one or more hops back to its start may not reuse
the relationship it left by, so the start is an end only through a self-loop
or a cycle through it, and such a cycle within k hops is not told by
distances; those bounded patterns are enumerated.
Each query is compared, on seeded random graphs with cycles,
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
# (start labels, types, direction, (min hops, max hops or None), end filter, shape).
TAKEN = [
    ("MATCH (a:A)-[:R*]->(d) RETURN a.n, count(DISTINCT d)",
     "MATCH (a:A)-[r:R*]->(d) WHERE size(r) > 0 RETURN a.n, count(DISTINCT d)",
     ("A", {"R"}, "out", (1, None), None, "count")),
    ("MATCH (a)<-[:R|S*]-(d) RETURN DISTINCT a.n, d.n",
     "MATCH (a)<-[r:R|S*]-(d) WHERE size(r) > 0 RETURN DISTINCT a.n, d.n",
     (None, {"R", "S"}, "in", (1, None), None, "pairs")),
    ("MATCH (a)-[*0..]->(d) RETURN a.n, collect(DISTINCT d.n)",
     "MATCH (a)-[r*0..]->(d) WHERE size(r) >= 0 RETURN a.n, collect(DISTINCT d.n)",
     (None, None, "out", (0, None), None, "collect")),
    ("MATCH (a:B)-[*0..]-(d) RETURN a.n, count(DISTINCT d)",
     "MATCH (a:B)-[r*0..]-(d) WHERE size(r) >= 0 RETURN a.n, count(DISTINCT d)",
     ("B", None, "both", (0, None), None, "count")),
    ("MATCH (a)-[:R|S*]->(d:B) WHERE d.x > 3 RETURN a.n, count(DISTINCT d)",
     "MATCH (a)-[r:R|S*]->(d:B) WHERE d.x > 3 AND size(r) > 0 RETURN a.n, count(DISTINCT d)",
     (None, {"R", "S"}, "out", (1, None), lambda node: "B" in node[0] and node[1].get("x", -1) > 3, "count")),
    ("MATCH (a:A)-[*]->(d) WITH DISTINCT a, d RETURN a.n, d.n",
     "MATCH (a:A)-[r*]->(d) WHERE size(r) > 0 WITH DISTINCT a, d RETURN a.n, d.n",
     ("A", None, "out", (1, None), None, "pairs")),
    # The paths may not walk the relationship of the first hop.
    ("MATCH (a:A)-[e]->(b)-[*]->(d) RETURN a.n, id(e), count(DISTINCT d)",
     "MATCH (a:A)-[e]->(b)-[r*]->(d) WHERE size(r) > 0 RETURN a.n, id(e), count(DISTINCT d)",
     None),
    ("MATCH (a:A) MATCH (a)-[:R*]->(d) RETURN count(DISTINCT d.n), count(DISTINCT a)",
     "MATCH (a:A) MATCH (a)-[r:R*]->(d) WHERE size(r) > 0 RETURN count(DISTINCT d.n), count(DISTINCT a)",
     None),
    # The ends of every start counted together, without their rows.
    ("MATCH (a:A)-[:R*]->(d) RETURN count(DISTINCT d)",
     "MATCH (a:A)-[r:R*]->(d) WHERE size(r) > 0 RETURN count(DISTINCT d)",
     ("A", {"R"}, "out", (1, None), None, "union")),
    ("MATCH (a:B)<-[:S|R*0..]-(d) RETURN count(DISTINCT d)",
     "MATCH (a:B)<-[r:S|R*0..]-(d) WHERE size(r) >= 0 RETURN count(DISTINCT d)",
     ("B", {"R", "S"}, "in", (0, None), None, "union")),
    ("MATCH (a:A)-[*]-(d) RETURN count(DISTINCT d), count(DISTINCT d) AS again",
     "MATCH (a:A)-[r*]-(d) WHERE size(r) > 0 RETURN count(DISTINCT d), count(DISTINCT d) AS again",
     None),
    ("MATCH (a:A)-[e]->(b)-[*]->(d) RETURN count(DISTINCT d)",
     "MATCH (a:A)-[e]->(b)-[r*]->(d) WHERE size(r) > 0 RETURN count(DISTINCT d)",
     None),
    # Undirected with at least one hop: the start is an end only by a cycle
    # through it or a self-loop on it.
    ("MATCH (a:A)-[*]-(d) RETURN a.n, count(DISTINCT d)",
     "MATCH (a:A)-[r*]-(d) WHERE size(r) > 0 RETURN a.n, count(DISTINCT d)",
     ("A", None, "both", (1, None), None, "count")),
    ("MATCH (a)-[:S|R*1..]-(d) RETURN DISTINCT a.n, d.n",
     "MATCH (a)-[r:S|R*1..]-(d) WHERE size(r) > 0 RETURN DISTINCT a.n, d.n",
     (None, {"R", "S"}, "both", (1, None), None, "pairs")),
    ("MATCH (a)-[:S*]-(d) RETURN a.n, collect(DISTINCT d.n)",
     "MATCH (a)-[r:S*]-(d) WHERE size(r) > 0 RETURN a.n, collect(DISTINCT d.n)",
     (None, {"S"}, "both", (1, None), None, "collect")),
    ("MATCH (a:B)-[e:R]-(b)-[*]-(d) RETURN a.n, id(e), count(DISTINCT d)",
     "MATCH (a:B)-[e:R]-(b)-[r*]-(d) WHERE size(r) > 0 RETURN a.n, id(e), count(DISTINCT d)",
     None),
    # Only whether some end passes the filters on it counts.
    ("MATCH (a)-[:R*]->(:B) RETURN DISTINCT a.n",
     "MATCH (a)-[r:R*]->(:B) WHERE size(r) > 0 RETURN DISTINCT a.n",
     (None, {"R"}, "out", (1, None), lambda node: "B" in node[0], "starts")),
    ("MATCH (a)-[*]-(d) WHERE d.x > 5 AND d.n <> a.n RETURN DISTINCT a.n",
     "MATCH (a)-[r*]-(d) WHERE d.x > 5 AND d.n <> a.n AND size(r) > 0 RETURN DISTINCT a.n",
     None),
    ("MATCH (a)<-[:R|S*0..]-(d) WHERE d.x = 1 WITH DISTINCT a RETURN a.n",
     "MATCH (a)<-[r:R|S*0..]-(d) WHERE d.x = 1 AND size(r) >= 0 WITH DISTINCT a RETURN a.n",
     (None, {"R", "S"}, "in", (0, None), lambda node: node[1].get("x") == 1, "starts")),
    ("MATCH (a:A)-[:S*]-(:A) RETURN count(DISTINCT a), collect(DISTINCT a.n)",
     "MATCH (a:A)-[r:S*]-(:A) WHERE size(r) > 0 RETURN count(DISTINCT a), collect(DISTINCT a.n)",
     None),
    ("MATCH (a:A)-[*]->(d) RETURN DISTINCT a.n",
     "MATCH (a:A)-[r*]->(d) WHERE size(r) > 0 RETURN DISTINCT a.n",
     ("A", None, "out", (1, None), None, "starts")),
]

# The queries of TAKEN whose walk stops at the first end that passes.
ANY_ONE = {q for q, _, _ in TAKEN[16:]}

# With an upper bound too, and relationships the walk may not take.
TAKEN += [
    ("MATCH (a:A)-[e]->(b)-[*1..2]->(d) RETURN a.n, id(e), count(DISTINCT d)",
     "MATCH (a:A)-[e]->(b)-[r*1..2]->(d) WHERE size(r) > 0 RETURN a.n, id(e), count(DISTINCT d)",
     None),
    ("MATCH (a:B)-[e:R]-(b)-[*0..2]-(d) RETURN a.n, id(e), count(DISTINCT d)",
     "MATCH (a:B)-[e:R]-(b)-[r*0..2]-(d) WHERE size(r) >= 0 RETURN a.n, id(e), count(DISTINCT d)",
     None),
]


def is_b(node):
    return "B" in node[0]


def x_above_3(node):
    return node[1].get("x", -1) > 3


def bounded_cases():
    """Bounded patterns in each direction, from 0 and from 1 hop, up to 1, 2, 3
    and 5 hops, with no test on the end, a label or a property filter; their
    ends counted per start, over all starts, and (the walk stopping at the
    first end that passes) as the starts that have one. Each with its
    reference that reads the relationship list."""
    arrows = [("-", "->", "", None, "out"), ("<-", "-", ":R|S", {"R", "S"}, "in"), ("-", "-", ":R", {"R"}, "both")]
    ends = [("(d)", "", None), ("(d:B)", "", is_b), ("(d)", "d.x > 3", x_above_3)]
    shapes = [("count", "a.n, count(DISTINCT d)", ends), ("union", "count(DISTINCT d)", ends[:1]),
              ("starts", "DISTINCT a.n", ends[1:2])]
    cases = []
    for left, right, type_text, types, direction in arrows:
        for low in (0, 1):
            for k in (1, 2, 3, 5):
                for shape, returned, shape_ends in shapes:
                    for end, where, end_filter in shape_ends:
                        q = (f"MATCH (a){left}[{type_text}*{low}..{k}]{right}{end}"
                             f"{' WHERE ' + where if where else ''} RETURN {returned}")
                        ref = (f"MATCH (a){left}[r{type_text}*{low}..{k}]{right}{end} "
                               f"WHERE {where + ' AND ' if where else ''}size(r) >= 0 RETURN {returned}")
                        cases.append((q, ref, (None, types, direction, (low, k), end_filter, shape)))
    return cases


BOUNDED = bounded_cases()

# Shapes where reachability could differ from paths, or where multiplicity
# or the relationships are used: enumerated as before.
NOT_TAKEN = [
    "MATCH (a:A)-[*2..]->(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*2..3]->(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*2..]-(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*1..4]-(d) RETURN a.n, count(DISTINCT d)",
    "MATCH (a:A)-[*..3]-(d) RETURN count(DISTINCT d)",
    "MATCH p = (a:A)-[*0..3]->(d) RETURN count(DISTINCT d)",
    "MATCH (a:A)-[r*..3]->(d) RETURN DISTINCT d.n, size(r)",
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


def trail_ends(edges, start, types, direction, hops):
    """The ends of every path from `start` without a repeated relationship, of
    a length within `hops` (min, max or None)."""
    min_hops, max_hops = hops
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
        if max_hops is not None and len(used) == max_hops:
            return
        for j, m in steps[node]:
            if j not in used:
                walk(m, used | {j})

    walk(start, frozenset())
    return ends


def oracle(nodes, edges, question):
    start_label, types, direction, hops, end_filter, shape = question
    rows, reached = [], set()
    for i, (labels, props) in enumerate(nodes):
        if start_label and start_label not in labels:
            continue
        ends = [e for e in trail_ends(edges, i, types, direction, hops)
                if end_filter is None or end_filter(nodes[e])]
        if shape == "count":
            if ends:
                rows.append([i, len(ends)])
        elif shape == "collect":
            rows += [[i, sorted(ends)]] if ends else []
        elif shape == "starts":
            rows += [[i]] if ends else []
        elif shape == "union":
            reached.update(ends)
        else:
            rows += [[i, e] for e in ends]
    return normal([[len(reached)]] if shape == "union" else rows)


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


def answers(db, queries):
    return [[r["values"] for r in json.loads(db.query(q))["records"]] for q in queries]


def row_pipeline_answers(path, queries):
    """The answers of a child on the row pipeline alone (the database at
    `path` must be closed here)."""
    child = subprocess.run([sys.executable, "-c", CHILD, path], input=json.dumps(queries), capture_output=True,
                           text=True, env={**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}, timeout=300)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout)


@pytest.fixture(scope="module", params=SEEDS)
def graph(request, tmp_path_factory):
    nodes, edges = random_graph(request.param)
    path = str(tmp_path_factory.mktemp("ends") / "db")
    db = kavrodb.KavroDB(path)
    ids = db.add_nodes([(labels, json.dumps(props)) for labels, props in nodes])
    assert ids == list(range(N))
    db.add_edges([(ids[s], ids[t], type_, "{}") for s, t, type_ in edges])
    queries = [q for q, ref, _ in TAKEN + BOUNDED] + [ref for q, ref, _ in TAKEN + BOUNDED]
    # So few nodes are read from the store; after a fused count, which makes
    # the adjacency snapshot of this commit, the walks read that instead.
    here = dict(zip(queries, answers(db, queries)))
    assert "PathCount" in db.explain(PUBLISHES_SNAPSHOT)
    db.query(PUBLISHES_SNAPSHOT)
    over_snapshot = answers(db, queries)
    plans = {q: db.explain(q) for q in [q for q, _, _ in TAKEN + BOUNDED] + NOT_TAKEN}
    del db
    gc.collect()
    return (nodes, edges, here, dict(zip(queries, row_pipeline_answers(path, queries))), plans, path,
            dict(zip(queries, over_snapshot)))


PUBLISHES_SNAPSHOT = "MATCH (a)-[:R]->(b)-[:R]->(c) RETURN count(*)"


@pytest.mark.parametrize("q, ref, question", TAKEN)
def test_distinct_ends_are_those_of_path_enumeration(graph, q, ref, question):
    nodes, edges, here, row_pipeline, plans, _, over_snapshot = graph
    assert "distinct ends" in plans[q], plans[q]
    assert (", any one" in plans[q]) == (q in ANY_ONE), plans[q]
    want = normal(here[ref])
    assert normal(here[q]) == want
    # The same rows in the same order, whichever adjacency the walk reads.
    assert over_snapshot[q] == here[q]
    assert normal(row_pipeline[q]) == want
    assert normal(row_pipeline[ref]) == want
    if question is not None:
        assert want == oracle(nodes, edges, question)


@pytest.mark.parametrize("q, ref, question", BOUNDED)
def test_bounded_distinct_ends_are_those_of_path_enumeration(graph, q, ref, question):
    """Within k hops along one direction, or from 0 hops, the walk cut at k
    steps answers; undirected from 1 hop the paths are enumerated."""
    nodes, edges, here, row_pipeline, plans, _, over_snapshot = graph
    _, _, direction, (low, _), _, shape = question
    walked = low == 0 or direction != "both"
    assert ("distinct ends" in plans[q]) == walked, plans[q]
    assert (", any one" in plans[q]) == (walked and shape == "starts"), plans[q]
    want = normal(here[ref])
    assert want == oracle(nodes, edges, question)
    assert normal(here[q]) == want
    assert over_snapshot[q] == here[q]
    assert normal(row_pipeline[q]) == want
    assert normal(row_pipeline[ref]) == want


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


# A cycle 0 -> 1 -> 2 -> 0 with a tail 2 -> 3: from one hop along one
# direction, the start is an end of its own only within a bound that goes
# round the cycle. Each pattern with its ends from n 0 (or the n given).
CYCLE_CASES = [
    ("(a:P {n: 0})-[*1..2]->(d)", [1, 2]),
    ("(a:P {n: 0})-[*1..3]->(d)", [0, 1, 2, 3]),
    ("(a:P {n: 0})-[*0..1]->(d)", [0, 1]),
    ("(a:P {n: 0})<-[*1..1]-(d)", [2]),
    ("(a:P {n: 0})<-[*1..2]-(d)", [1, 2]),
    ("(a:P {n: 3})<-[*1..3]-(d)", [0, 1, 2]),
    ("(a:P {n: 3})<-[*1..4]-(d)", [0, 1, 2]),
    ("(a:P {n: 0})-[*0..2]-(d)", [0, 1, 2, 3]),
    ("(a:P {n: 3})-[*0..1]-(d)", [2, 3]),
    ("(a:P {n: 0})-[*0..0]->(d)", [0]),
    ("(a:P {n: 0})-[*1..0]->(d)", []),
]


@pytest.mark.parametrize("pattern, want", CYCLE_CASES)
def test_bounded_ends_round_a_cycle(db, pattern, want):
    ids = db.add_nodes([("P", json.dumps({"n": i})) for i in range(4)])
    db.add_edges([(ids[s], ids[t], "R", "{}") for s, t in [(0, 1), (1, 2), (2, 0), (2, 3)]])
    q = f"MATCH {pattern} RETURN collect(DISTINCT d.n)"
    assert "distinct ends" in db.explain(q)
    ref = f"MATCH {pattern.replace('[*', '[r*')} WHERE size(r) >= 0 RETURN collect(DISTINCT d.n)"
    for text in (q, ref):
        assert sorted(json.loads(db.query(text))["records"][0]["values"][0]) == want, text


# Undirected, at least one hop: whether the start (n 0) is an end of its own.
# Each graph as (relationship list over nodes 0.., the ends from node 0).
START_CASES = [
    ([(0, 1)], [1]),                      # one relationship does not lead back
    ([(0, 1), (1, 0)], [0, 1]),           # two parallel ones do, either way round
    ([(0, 1), (0, 1)], [0, 1]),
    ([(0, 0)], [0]),                      # a self-loop
    ([(0, 1), (1, 1)], [1]),              # a self-loop further on does not
    ([(0, 1), (1, 2), (2, 0)], [0, 1, 2]),  # a cycle through the start
    ([(0, 1), (1, 2), (2, 3), (3, 1)], [1, 2, 3]),  # a cycle past it does not
    ([(0, 1), (1, 2), (2, 1)], [1, 2]),
    ([(0, 1), (0, 2), (1, 3), (2, 3)], [0, 1, 2, 3]),  # two ways to one node
    ([(1, 0), (2, 0), (1, 2)], [0, 1, 2]),
]


@pytest.mark.parametrize("rels, want", START_CASES)
def test_undirected_start_is_an_end_only_by_a_cycle_through_it(tmp_path, rels, want):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    ids = db.add_nodes([("P", json.dumps({"n": i})) for i in range(1 + max(max(r) for r in rels))])
    db.add_edges([(ids[s], ids[t], "R", "{}") for s, t in rels])
    queries = ["MATCH (a:P {n: 0})-[*]-(d) RETURN collect(DISTINCT d.n)",
               "MATCH (a:P {n: 0})-[r*]-(d) WHERE size(r) > 0 RETURN collect(DISTINCT d.n)",
               "MATCH (a:P {n: 0})-[*]-(d:P {n: 0}) RETURN DISTINCT a.n"]
    assert "distinct ends" in db.explain(queries[0])
    got = answers(db, queries)
    del db
    gc.collect()
    for rows in (got, row_pipeline_answers(path, queries)):
        assert sorted(rows[0][0][0]) == want
        assert sorted(rows[1][0][0]) == want
        assert rows[2] == ([[0]] if 0 in want else [])


def test_a_walk_that_stops_at_the_first_end_checks_runs_of_ends(tmp_path):
    """A chain 0 -> 1 -> ... -> 599: ends are checked in runs, the one that
    passes may come in any run or in none, and every source finds it."""
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    ids = db.add_nodes([("P", json.dumps({"n": i})) for i in range(600)])
    db.add_edges([(ids[i], ids[i + 1], "R", "{}") for i in range(599)])
    cases = {
        "MATCH (a:P {n: 0})-[*]->(d) WHERE d.n = 599 RETURN DISTINCT a.n": [[0]],
        "MATCH (a:P {n: 0})-[*]->(d) WHERE d.n % 300 = 299 RETURN DISTINCT a.n": [[0]],
        "MATCH (a:P {n: 0})-[*]->(d) WHERE d.n = 600 RETURN DISTINCT a.n": [],
        "MATCH (a:P)-[*]->(d) WHERE d.n = 599 RETURN count(DISTINCT a)": [[599]],
        "MATCH (a:P)-[*]-(d) WHERE d.n = 0 RETURN count(DISTINCT a)": [[599]],
        "MATCH (a:P)-[*0..]-(d) WHERE d.n = 0 RETURN count(DISTINCT a)": [[600]],
    }
    queries = list(cases)
    assert all(", any one" in db.explain(q) for q in queries)
    got = answers(db, queries)
    del db
    gc.collect()
    assert dict(zip(queries, got)) == cases
    assert dict(zip(queries, row_pipeline_answers(path, queries))) == cases


def test_nodes_and_relationships_alike_in_properties_stay_apart(tmp_path):
    """Two nodes and two relationships with equal properties are two values
    each however they reach DISTINCT: bound, out of a list, or in a map."""
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    a, b, c = db.add_nodes([("P", '{"v": 1}'), ("P", '{"v": 1}'), ("Q", "{}")])
    db.add_edges([(a, c, "R", '{"w": 1}'), (b, c, "R", '{"w": 1}')])
    nodes = "MATCH (n:P) WITH collect(n) AS l UNWIND l AS x "
    rels = "MATCH ()-[r:R]->() WITH collect(r) AS l UNWIND l AS x "
    maps = "MATCH (n:P) WITH collect({k: n}) AS l UNWIND l AS m "
    cases = {
        nodes + "RETURN count(DISTINCT x)": [[2]],
        nodes + "RETURN size(collect(DISTINCT x))": [[2]],
        nodes + "WITH DISTINCT x RETURN count(*)": [[2]],
        nodes + "RETURN count(DISTINCT [x]), count(DISTINCT {k: x})": [[2, 2]],
        nodes + "WITH collect(x) + [{v: 1}] AS y UNWIND y AS z RETURN count(DISTINCT z)": [[3]],
        rels + "RETURN count(DISTINCT x)": [[2]],
        rels + "RETURN size(collect(DISTINCT x))": [[2]],
        rels + "WITH DISTINCT x RETURN count(*)": [[2]],
        maps + "RETURN count(DISTINCT m), count(DISTINCT m.k)": [[2, 2]],
        maps + "WITH DISTINCT m RETURN count(*)": [[2]],
        maps + "RETURN size(collect(DISTINCT m.k))": [[2]],
    }
    queries = list(cases)
    got = answers(db, queries)
    del db
    gc.collect()
    assert dict(zip(queries, got)) == cases
    assert dict(zip(queries, row_pipeline_answers(path, queries))) == cases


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
