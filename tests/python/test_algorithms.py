"""The graph-algorithm procedures: each algorithm's edge cases, the mended
faults, and values against networkx on seeded random graphs."""

import json
import random
import struct
import threading
import time

import networkx as nx
import pytest


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def rows(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def by_node(db, text):
    return {r[0]: r[1] for r in rows(db, text)}


def build(db, n, edges, props=None):
    """n nodes (ids 0 .. n-1 in a fresh database) and the edges in order;
    `props` optionally gives each edge's property object."""
    ids = db.add_nodes([("N", "{}")] * n) if n else []
    assert ids == list(range(n))
    items = [(s, t, typ, json.dumps(props[i] if props else {})) for i, (s, t, *rest) in enumerate(edges)
             for typ in [rest[0] if rest else "R"]]
    if items:
        db.add_edges(items)
    return db


# --- Edge cases of each algorithm

def test_empty_graph(db):
    for name in ["pageRank", "betweenness", "harmonic", "degree", "labelPropagation", "communities", "wcc", "scc"]:
        assert rows(db, f"CALL kavrodb.{name}()") == [], name
    assert rows(db, "CALL kavrodb.triangleCount()") == [[0]]
    assert rows(db, "CALL kavrodb.shortestPath(0, 1)") == []


def test_pagerank_single_precision_values(db):
    build(db, 1, [])
    assert by_node(db, "CALL kavrodb.pageRank({iterations: 0})") == {0: 1.0}
    assert by_node(db, "CALL kavrodb.pageRank()") == {0: f32(1 - f32(0.85))}
    db.add_node("N", "{}")
    db.add_edge(0, 1, "R", "{}")  # 0 -> 1; the call rebuilds after the writes
    one = by_node(db, "CALL kavrodb.pageRank({iterations: 1})")
    assert one == {0: f32(0.074999988), 1: 0.5}
    assert by_node(db, "CALL kavrodb.pageRank({iterations: 2})")[1] == f32(0.13874999)
    # A damping above 1 gives a negative teleport, used as given.
    assert by_node(db, "CALL kavrodb.pageRank({iterations: 1, damping: 2})")[0] < 0
    # A damping too large for single precision makes scores non-finite: null.
    assert set(by_node(db, "CALL kavrodb.pageRank({damping: 1e39})").values()) == {None}


def test_pagerank_parallel_edges_and_order(db):
    build(db, 3, [(0, 1), (0, 1), (0, 2)])
    s = by_node(db, "CALL kavrodb.pageRank({iterations: 1, damping: 1})")
    assert s[1] == pytest.approx(2 * s[2]) and s[2] == pytest.approx(1 / 9)
    assert [r[0] for r in rows(db, "CALL kavrodb.pageRank()")] == [0, 1, 2]


def test_components_shapes(db):
    # 0 -> 1 <- 2, then the cycle 3 -> 4 -> 5 -> 3, isolated 6, chain 7 -> 8 -> 9.
    build(db, 10, [(0, 1), (2, 1), (3, 4), (4, 5), (5, 3), (5, 5), (3, 4), (7, 8), (8, 9)])
    weak = by_node(db, "CALL kavrodb.wcc()")
    assert weak == {0: 0, 1: 0, 2: 0, 3: 3, 4: 3, 5: 3, 6: 6, 7: 7, 8: 7, 9: 7}
    assert by_node(db, "CALL kavrodb.connectedComponents()") == weak
    strong = by_node(db, "CALL kavrodb.stronglyConnectedComponents()")
    assert by_node(db, "CALL kavrodb.scc()") == strong
    # Completion order: 1, 0, 2, the cycle, 6, then 9, 8, 7.
    assert strong == {1: 0, 0: 1, 2: 2, 3: 3, 4: 3, 5: 3, 6: 4, 9: 5, 8: 6, 7: 7}


def test_scc_long_chain_does_not_overflow_the_stack(db):
    n = 200_000
    build(db, n, [(i, i + 1) for i in range(n - 1)])
    comp = rows(db, "CALL kavrodb.scc()")
    assert len(comp) == n
    assert comp[0] == [0, n - 1] and comp[-1] == [n - 1, 0]


def test_degree_directions(db):
    # 0 => 1 twice, 2 has a self-loop, 3 <-> 4, 5 isolated.
    build(db, 6, [(0, 1), (0, 1), (2, 2), (3, 4), (4, 3)])
    assert by_node(db, "CALL kavrodb.degree({direction: 'out'})") == {0: 1, 1: 0, 2: 1, 3: 1, 4: 1, 5: 0}
    assert by_node(db, "CALL kavrodb.degree({direction: 'In'})") == {0: 0, 1: 1, 2: 1, 3: 1, 4: 1, 5: 0}
    both = by_node(db, "CALL kavrodb.degree()")
    assert both == by_node(db, "CALL kavrodb.degree({direction: null})") == {0: 1, 1: 1, 2: 2, 3: 2, 4: 2, 5: 0}
    assert all(isinstance(v, int) for v in both.values())


@pytest.mark.parametrize(
    "n, edges, config, expected",
    [
        (2, [(0, 1)], "{maxIterations: 1}", {0: 1, 1: 0}),
        (2, [(0, 1)], "{}", {0: 0, 1: 1}),
        (3, [(0, 1), (1, 2), (2, 0)], "{maxIterations: 1}", {0: 1, 1: 0, 2: 0}),
        (3, [(0, 1), (1, 2), (2, 0)], "{}", {0: 0, 1: 0, 2: 0}),
        (3, [(0, 1), (1, 2)], "{}", {0: 0, 1: 1, 2: 0}),
        (2, [(0, 0)], "{}", {0: 0, 1: 1}),
        (3, [(0, 1)], "{maxIterations: 0}", {0: 0, 1: 1, 2: 2}),
        # Star with centre 5 and leaves 1, 2, 3 (0 and 4 isolated).
        (6, [(5, 1), (5, 2), (5, 3)], "{maxIterations: 1}", {0: 0, 1: 5, 2: 5, 3: 5, 4: 4, 5: 1}),
        (6, [(5, 1), (5, 2), (5, 3)], "{maxIterations: 2}", {0: 0, 1: 1, 2: 1, 3: 1, 4: 4, 5: 5}),
    ],
)
def test_label_propagation(db, n, edges, config, expected):
    build(db, n, edges)
    assert by_node(db, f"CALL kavrodb.labelPropagation({config})") == expected


def test_communities_ranks(db):
    # Two triangles; extra edges give the first one unequal scores.
    build(db, 7, [(0, 1), (1, 0), (1, 2), (2, 1), (0, 2), (2, 0), (6, 0),
                  (3, 4), (4, 3), (4, 5), (5, 4), (3, 5), (5, 3)])
    labels = by_node(db, "CALL kavrodb.labelPropagation()")
    scores = by_node(db, "CALL kavrodb.pageRank()")
    expected = []
    for c in sorted(set(labels.values())):
        members = sorted((v for v in labels if labels[v] == c), key=lambda v: (-scores[v], v))
        expected += [[c, v, r] for r, v in enumerate(members, 1)]
    all_rows = rows(db, "CALL kavrodb.communities()")
    assert all_rows == expected
    # 3, 4 and 5 score equally: ranked by ascending node id.
    assert [r[1:] for r in all_rows if r[1] in (3, 4, 5)] == [[3, 1], [4, 2], [5, 3]]
    assert rows(db, "CALL kavrodb.communities({topPerCommunity: 0})") == []
    assert rows(db, "CALL kavrodb.communities({topPerCommunity: 2})") == [r for r in all_rows if r[2] <= 2]


@pytest.mark.parametrize(
    "n, edges, betweenness, harmonic",
    [
        (3, [(0, 1), (1, 2)], [0, 1, 0], [1.5, 1, 0]),
        (4, [(0, 1), (0, 2), (1, 3), (2, 3)], [0, 0.5, 0.5, 0], [2.5, 1, 1, 0]),
        (2, [(0, 1), (1, 0)], [0, 0], [1, 1]),
        # The diamond again with a parallel edge, a self-loop and an isolated node.
        (5, [(0, 1), (0, 2), (1, 3), (2, 3), (0, 1), (3, 3)], [0, 0.5, 0.5, 0, 0], [2.5, 1, 1, 0, 0]),
    ],
)
def test_centralities(db, n, edges, betweenness, harmonic):
    build(db, n, edges)
    assert [r[1] for r in rows(db, "CALL kavrodb.betweenness()")] == betweenness
    assert [r[1] for r in rows(db, "CALL kavrodb.harmonic()")] == harmonic


def test_betweenness_path_counts_beyond_64_bits(db):
    # 70 diamonds in a row: 2^70 shortest paths from the first to the last
    # node. Every middle node of a diamond lies on half of them.
    k = 70
    edges = []
    for d in range(k):
        a, b, c, e = 3 * d, 3 * d + 1, 3 * d + 2, 3 * d + 3
        edges += [(a, b), (a, c), (b, e), (c, e)]
    n = 3 * k + 1
    build(db, n, edges)
    score = by_node(db, "CALL kavrodb.betweenness()")
    g = nx.DiGraph(edges)
    expected = nx.betweenness_centrality(g, normalized=False)
    for v in range(n):
        assert score[v] == pytest.approx(expected[v], rel=1e-9)


def test_shortest_path_cases(db):
    build(db, 4, [(0, 1), (0, 2), (1, 3), (2, 3)])
    assert rows(db, "CALL kavrodb.shortestPath(0, 3)") == [[0, 0], [1, 1], [2, 3]]
    assert rows(db, "CALL kavrodb.shortestPath(1, 0)") == []
    assert rows(db, "CALL kavrodb.shortestPath(0, 99)") == []
    assert rows(db, "CALL kavrodb.shortestPath(99, 99)") == [[0, 99]]
    assert rows(db, "CALL kavrodb.dijkstra(99, 99)") == [[0, 99, 0.0]]


@pytest.mark.parametrize(
    "edges, weights, path, total",
    [
        ([(0, 1), (1, 2), (0, 2)], [1, 1, 5], [0, 1, 2], 2.0),
        ([(0, 2), (0, 1), (1, 2)], [2, 1, 1], [0, 2], 2.0),
        ([(0, 1), (1, 2), (0, 2)], [None, None, None], [0, 2], 1.0),
        ([(0, 1), (1, 2), (0, 2)], [{"weight": "heavy", "cost": 9}, 1, 3], [0, 1, 2], 2.0),
        ([(0, 1), (0, 2), (2, 1)], [5, 1, -10], [0, 2, 1], -9.0),
    ],
)
def test_dijkstra_cases(db, edges, weights, path, total):
    props = [w if isinstance(w, dict) else ({} if w is None else {"weight": w}) for w in weights]
    build(db, 3, edges, props)
    got = rows(db, f"CALL kavrodb.dijkstra(0, {path[-1]})")
    assert got == [[i, v, total] for i, v in enumerate(path)]


def test_dijkstra_negative_cycle_fails(db):
    build(db, 3, [(0, 1), (1, 2), (2, 1)], [{"weight": 1}, {"weight": -2}, {"weight": 1}])
    with pytest.raises(RuntimeError) as e:
        db.query("CALL kavrodb.dijkstra(0, 2)")
    assert "ProcedureCallFailed: invalid argument: negative cycle reachable from node 0" in str(e.value)
    # A cycle the source cannot reach is no obstacle.
    assert rows(db, "CALL kavrodb.dijkstra(2, 2)") == [[0, 2, 0.0]]


def test_dijkstra_sees_weights_set_after_earlier_calls(db):
    # Each call reads the weights of its own commit, also when earlier calls
    # already searched the graph without negative weights.
    build(db, 3, [(0, 1), (1, 2), (2, 1)], [{"weight": 1}, {"weight": 2}, {"weight": 1}])
    assert rows(db, "CALL kavrodb.dijkstra(0, 2)") == [[0, 0, 3.0], [1, 1, 3.0], [2, 2, 3.0]]
    db.query("MATCH (a)-[r]->(b) WHERE id(a) = 1 AND id(b) = 2 SET r.weight = -2")
    with pytest.raises(RuntimeError, match="negative cycle reachable from node 0"):
        db.query("CALL kavrodb.dijkstra(0, 2)")
    db.query("MATCH (a)-[r]->(b) WHERE id(a) = 1 AND id(b) = 2 SET r.weight = 5")
    assert rows(db, "CALL kavrodb.dijkstra(0, 2)") == [[0, 0, 6.0], [1, 1, 6.0], [2, 2, 6.0]]
    # With a negative weight the search runs over the weight matrix instead.
    db.query("MATCH (a)-[r]->(b) WHERE id(a) = 0 SET r.weight = -4")
    assert rows(db, "CALL kavrodb.dijkstra(0, 2)") == [[0, 0, 1.0], [1, 1, 1.0], [2, 2, 1.0]]
    db.query("MATCH (a)-[r]->(b) WHERE id(a) = 1 AND id(b) = 2 SET r.weight = 7")
    assert rows(db, "CALL kavrodb.dijkstra(0, 2)") == [[0, 0, 3.0], [1, 1, 3.0], [2, 2, 3.0]]


def test_dijkstra_zero_weight_cycle_walk_back_ends(db):
    # s=0 -> x=1 (1), x <-> y=2 (0 both ways), y -> t=3 (1). The edge y -> x is
    # created first with its own type, so x's incoming entry from y is stored
    # before the one from s: a walk taking the first match would go x, y, x, ...
    build(db, 4, [(2, 1, "A"), (0, 1, "B"), (1, 2, "B"), (2, 3, "B")],
          [{"weight": 0}, {"weight": 1}, {"weight": 0}, {"weight": 1}])
    assert rows(db, "CALL kavrodb.dijkstra(0, 3)") == [[0, 0, 2.0], [1, 1, 2.0], [2, 2, 2.0], [3, 3, 2.0]]


def test_scores_keyed_to_real_ids_under_concurrent_writes(db):
    # Node 0 is a hub every other node points to; a writer deletes low nodes
    # and adds new ones (forcing rebuilds) while PageRank runs.
    n = 400
    build(db, n, [(i, 0) for i in range(1, n)])
    stop = threading.Event()
    errors = []

    def writer():
        try:
            victim = 1
            while not stop.is_set():
                db.delete_node(victim)
                victim += 1
                new = db.add_node("N", "{}")
                db.add_edge(new, 0, "R", "{}")
                db.query("CALL kavrodb.triangleCount()")  # publishes fresher snapshots
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    t = threading.Thread(target=writer)
    t.start()
    try:
        deadline = time.monotonic() + 3
        runs = 0
        while time.monotonic() < deadline:
            scores = by_node(db, "CALL kavrodb.pageRank()")
            hub = max(scores, key=lambda k: scores[k])
            assert hub == 0
            others = {v for k, v in scores.items() if k != 0}
            assert len(others) == 1  # every leaf scores the teleport alone
            harmonic = by_node(db, "CALL kavrodb.harmonic()")
            assert harmonic[0] == 0 and set(harmonic.values()) == {0, 1}
            ways = rows(db, "CALL kavrodb.scc()")
            assert len({c for _, c in ways}) == len(ways)  # no cycles: every node alone
            runs += 1
    finally:
        stop.set()
        t.join(timeout=30)
    assert not t.is_alive() and not errors and runs > 0


# --- Against networkx on seeded random graphs

def random_digraph(seed, n=300, m=1200, self_loops=False):
    rng = random.Random(seed)
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    while g.number_of_edges() < m:
        s, t = rng.randrange(n), rng.randrange(n)
        if s != t or self_loops:
            g.add_edge(s, t)
    return g


def load(db, g, weight=None):
    edges = list(g.edges())
    props = [{"weight": g.edges[e][weight]} for e in edges] if weight else None
    return build(db, g.number_of_nodes(), edges, props)


def partition(mapping):
    groups = {}
    for node, c in mapping.items():
        groups.setdefault(c, set()).add(node)
    return sorted(sorted(s) for s in groups.values())


@pytest.mark.parametrize("seed", [1, 2])
def test_pagerank_matches_networkx(db, seed):
    g = random_digraph(seed)
    g.add_edges_from((i, (i + 1) % 300) for i in range(300))  # no node without an outgoing edge
    load(db, g)
    ours = by_node(db, "CALL kavrodb.pageRank({iterations: 100})")
    theirs = nx.pagerank(g, alpha=0.85, max_iter=1000, tol=1e-12)
    for v in g:
        assert ours[v] == pytest.approx(theirs[v], rel=1e-4)


@pytest.mark.parametrize("seed", [3, 4])
def test_components_match_networkx(db, seed):
    g = random_digraph(seed, n=300, m=330, self_loops=True)
    load(db, g)
    weak = by_node(db, "CALL kavrodb.wcc()")
    assert partition(weak) == sorted(sorted(c) for c in nx.weakly_connected_components(g))
    assert all(c == min(v for v in weak if weak[v] == c) for c in weak.values())
    strong = by_node(db, "CALL kavrodb.scc()")
    assert partition(strong) == sorted(sorted(c) for c in nx.strongly_connected_components(g))


@pytest.mark.parametrize("seed", [5])
def test_centralities_match_networkx(db, seed):
    g = random_digraph(seed, n=250, m=700)
    load(db, g)
    between = nx.betweenness_centrality(g, normalized=False)
    harmonic = nx.harmonic_centrality(g.reverse())
    seen = []
    for threads in [1, 3]:  # sources shared out over threads
        db.set_thread_count(threads)
        ours = by_node(db, "CALL kavrodb.betweenness()")
        for v in g:
            assert ours[v] == pytest.approx(between[v], rel=1e-9, abs=1e-9)
        ours = by_node(db, "CALL kavrodb.harmonic()")
        for v in g:
            assert ours[v] == pytest.approx(harmonic[v], rel=1e-12)
        seen.append(ours)
    assert seen[0] == seen[1]  # harmonic sums per source: exactly the same


@pytest.mark.parametrize("seed", [6])
def test_paths_match_networkx(db, seed):
    g = random_digraph(seed, n=300, m=900)
    rng = random.Random(seed)
    for e in g.edges:
        g.edges[e]["weight"] = rng.choice([0.5, 1, 2, 3.25, 7])
    load(db, g, weight="weight")
    for _ in range(40):
        s, t = rng.randrange(300), rng.randrange(300)
        hops = rows(db, f"CALL kavrodb.shortestPath({s}, {t})")
        weighted = rows(db, f"CALL kavrodb.dijkstra({s}, {t})")
        if not nx.has_path(g, s, t):
            assert hops == [] and weighted == []
            continue
        path = [r[1] for r in hops]
        assert len(path) - 1 == nx.shortest_path_length(g, s, t)
        assert all(g.has_edge(a, b) for a, b in zip(path, path[1:]))
        path = [r[1] for r in weighted]
        total = nx.bellman_ford_path_length(g, s, t)
        assert [r[2] for r in weighted] == pytest.approx([total] * len(path))
        assert sum(g.edges[a, b]["weight"] for a, b in zip(path, path[1:])) == pytest.approx(total)


@pytest.mark.parametrize("seed", [7, 8])
def test_triangles_match_networkx(db, seed):
    g = random_digraph(seed, n=200, m=1500)
    load(db, g)
    cycles = sum(1 for c in nx.simple_cycles(g, length_bound=3) if len(c) == 3)
    assert rows(db, "CALL kavrodb.triangleCount()") == [[3 * cycles]]


def test_label_propagation_matches_networkx_on_cliques(db):
    rng = random.Random(9)
    g = nx.DiGraph()
    start = 0
    for size in [rng.randrange(3, 9) for _ in range(30)]:
        members = list(range(start, start + size))
        g.add_edges_from((a, b) for a in members for b in members if a != b)
        start += size
    load(db, g)
    ours = partition(by_node(db, "CALL kavrodb.labelPropagation()"))
    theirs = sorted(sorted(c) for c in nx.community.label_propagation_communities(g.to_undirected()))
    assert ours == theirs


def test_dijkstra_negative_weights_match_networkx(db):
    # A random DAG (edges from lower to higher ids) with negative weights:
    # the relaxation runs instead of the heap search.
    rng = random.Random(10)
    g = nx.DiGraph()
    g.add_nodes_from(range(200))
    while g.number_of_edges() < 800:
        a, b = sorted(rng.sample(range(200), 2))
        g.add_edge(a, b, weight=rng.choice([-3, -1, 0.5, 2, 5]))
    load(db, g, weight="weight")
    for _ in range(30):
        s, t = sorted(rng.sample(range(200), 2))
        got = rows(db, f"CALL kavrodb.dijkstra({s}, {t})")
        if not nx.has_path(g, s, t):
            assert got == []
            continue
        total = nx.bellman_ford_path_length(g, s, t)
        path = [r[1] for r in got]
        assert got[0][2] == pytest.approx(total)
        assert sum(g.edges[a, b]["weight"] for a, b in zip(path, path[1:])) == pytest.approx(total)
