#!/usr/bin/env python3
"""Graph-algorithm procedures of kavrodb against python-igraph and networkx.

Graphs (fixed seeds, no self-loops, no parallel edges, every node with an
outgoing edge so PageRank has no dangling rank; each edge has an integer
"weight" 1 to 9):

- big:   --nodes x --edges (default 1M x 10M) in kavrodb and python-igraph;
- mid:   --nx-nodes x --nx-edges (default 100k x 1M) in kavrodb and networkx;
- small: --central-nodes x --central-edges (default 10k x 50k), betweenness and
  harmonic in kavrodb and python-igraph;
- tiny:  --nx-central-nodes (default 2k, five edges per node), betweenness and
  harmonic in kavrodb and networkx.

Each kavrodb CALL ends in RETURN count(*) and runs after one warm-up call;
a line shows the fastest of up to five runs on either side (more than one
only while the runs take under 0.2 s together); the
first calls after loading (the adjacency snapshot build, then the matrix build
that only PageRank needs) and a standalone CALL returning every row as JSON are
reported apart. kavrodb runs at its default thread count
and again after set_thread_count(1); the baselines run on one thread. Printed
per algorithm: wall and CPU seconds (CPU: all threads of this process) of both
sides and the ratios kavrodb / baseline (smaller is better).

The answers are checked: PageRank within 1e-2 relative (50 iterations), the
component partitions, betweenness and harmonic within 1e-9 relative, degrees,
path lengths and weighted totals, and the triangle count against the directed
3-cycles counted with scipy. Label propagation differs by design (igraph and
networkx propagate asynchronously): its answer is checked for being a
labelling by node ids only. Exit status 1 when any check fails.

python-igraph is installed by hand for this benchmark only (`pip install
igraph`); networkx comes with the test dependencies.

    PYTHONPATH=build/python python3 bench/algorithms_bench.py [--nodes N --edges M ...]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import sys
import tempfile
import time
from typing import Callable

import igraph
import networkx as nx
import numpy as np
import scipy.sparse as sp

from kavrodb import KavroDB

FAILURES: list[str] = []


def check(ok: bool, what: str) -> None:
    if not ok:
        FAILURES.append(what)
        print(f"FAILED: {what}", flush=True)


def timed(fn: Callable[[], object]) -> tuple[float, float, object]:
    wall, cpu = time.perf_counter(), time.process_time()
    answer = fn()
    return time.perf_counter() - wall, time.process_time() - cpu, answer


def timed_best(fn: Callable[[], object]) -> tuple[float, float, object]:
    """The fastest of up to five runs, run again only while all runs so far took
    under 0.2 s together, so that a line of a few milliseconds is not one
    sample of the machine's noise; the answer is the first run's."""
    wall, cpu, answer = timed(fn)
    spent = wall
    for _ in range(4):
        if spent >= 0.2:
            break
        w, c, _ = timed(fn)
        spent += w
        if w < wall:
            wall, cpu = w, c
    return wall, cpu, answer


def line(what: str, ours: tuple[float, float], ours_threads: int, base: tuple[float, float] | None,
         base_name: str = "") -> None:
    text = f"{what:<34} kavrodb {ours[0]:9.4f} {ours[1]:9.4f} ({ours_threads})"
    if base is not None:
        rw = ours[0] / base[0] if base[0] > 0 else float("inf")
        rc = ours[1] / base[1] if base[1] > 0 else float("inf")
        text += f" | {base_name} {base[0]:9.4f} {base[1]:9.4f} (1) | ratio wall {rw:7.3f} cpu {rc:7.3f}"
    print(text, flush=True)


def random_graph(n: int, m: int, seed: int) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """A ring i -> i+1 plus random edges up to m distinct pairs, no self-loops;
    sources, targets and integer weights 1..9."""
    rng = np.random.default_rng(seed)
    src = np.arange(n, dtype=np.int64)
    dst = (src + 1) % n
    keys = src * n + dst
    while keys.size < m:
        need = int((m - keys.size) * 1.1) + 16
        s = rng.integers(0, n, need)
        t = rng.integers(0, n, need)
        keep = s != t
        keys = np.unique(np.concatenate([keys, s[keep] * n + t[keep]]))
    keys = keys[rng.permutation(keys.size)[:m]] if keys.size > m else keys
    # The ring must survive the cut: put it back (may exceed m by a little).
    keys = np.unique(np.concatenate([keys, src * n + dst]))
    s, t = keys // n, keys % n
    w = rng.integers(1, 10, keys.size)
    return s, t, w


def load_kavrodb(path: str, n: int, s: np.ndarray, t: np.ndarray, w: np.ndarray) -> KavroDB:
    size_gb = max(1, int((s.size * 200 + n * 100) / 2**30) + 2)
    db = KavroDB(path, map_size_gb=size_gb)
    batch = 200_000
    for lo in range(0, n, batch):
        ids = db.add_nodes([("N", "{}")] * min(batch, n - lo))
        assert ids[0] == lo
    for lo in range(0, s.size, batch):
        db.add_edges([(int(a), int(b), "R", f'{{"weight":{int(c)}}}')
                      for a, b, c in zip(s[lo:lo + batch], t[lo:lo + batch], w[lo:lo + batch])])
    return db


def q(db: KavroDB, text: str):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def by_node(db: KavroDB, text: str) -> dict:
    return {r[0]: r[1] for r in q(db, text)}


def count_call(db: KavroDB, call: str, yields: str) -> Callable[[], object]:
    return lambda: q(db, f"CALL {call} YIELD {yields} RETURN count(*)")[0][0]


def canonical(labels: list[int]) -> list[int]:
    """Each node mapped to the smallest node of its class."""
    first: dict[int, int] = {}
    return [first.setdefault(c, v) for v, c in enumerate(labels)]


def default_threads() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def directed_triangles(n: int, s: np.ndarray, t: np.ndarray) -> int:
    a = sp.csr_matrix((np.ones(s.size, dtype=np.int64), (s, t)), shape=(n, n))
    return int((a @ a).multiply(a.T).sum())


def pairs(n: int, k: int, seed: int) -> list[tuple[int, int]]:
    rng = random.Random(seed)
    return [(rng.randrange(n), rng.randrange(n)) for _ in range(k)]


def kavrodb_runs(db: KavroDB, threads: int, label: str, run: Callable[[KavroDB], None]) -> None:
    db.set_thread_count(threads)
    print(f"-- kavrodb on {label}", flush=True)
    run(db)


def bench_big(args, tmp: str) -> None:
    n, m = args.nodes, args.edges
    s, t, w = random_graph(n, m, args.seed)
    print(f"\n== big graph: {n} nodes, {s.size} edges (kavrodb vs igraph)", flush=True)
    wall, cpu, db = timed(lambda: load_kavrodb(os.path.join(tmp, "big"), n, s, t, w))
    print(f"load kavrodb {wall:.1f}s", flush=True)
    g = igraph.Graph(n=n, edges=list(zip(s.tolist(), t.tolist())), directed=True)
    g.es["weight"] = w.tolist()
    und = g.as_undirected(mode="collapse")
    wall, cpu, _ = timed(lambda: q(db, "CALL kavrodb.degree() YIELD nodeId RETURN count(*)"))
    line("snapshot build (+ degree)", (wall, cpu), default_threads(), None)
    wall, cpu, _ = timed(lambda: q(db, "CALL kavrodb.pageRank({iterations: 0}) YIELD nodeId RETURN count(*)"))
    line("matrix build (+ pageRank, 0 rounds)", (wall, cpu), default_threads(), None)
    wall, cpu, _ = timed(lambda: db.query("CALL kavrodb.pageRank()"))
    line("pageRank, every row as JSON", (wall, cpu), default_threads(), None)

    pp = pairs(n, args.pairs, args.seed + 1)
    base: dict[str, tuple[float, float]] = {}
    answers: dict[str, object] = {}

    def b(name: str, fn: Callable[[], object]) -> None:
        wall, cpu, ans = timed_best(fn)
        base[name] = (wall, cpu)
        answers[name] = ans

    b("pageRank", lambda: g.pagerank(damping=0.85, directed=True))
    b("wcc", lambda: g.connected_components(mode="weak").membership)
    b("scc", lambda: g.connected_components(mode="strong").membership)
    b("triangles", lambda: len(und.list_triangles()))
    b("shortestPath", lambda: [len(g.get_shortest_path(a, c, mode="out")) for a, c in pp])
    b("dijkstra", lambda: [g.distances(a, c, weights="weight", mode="out")[0][0] for a, c in pp])
    b("degree", lambda: g.degree(mode="all"))
    b("labelPropagation", lambda: und.community_label_propagation().membership)

    expected_triangles = directed_triangles(n, s, t)

    def run(db: KavroDB) -> None:
        threads = db_threads[0]
        calls = [
            ("pageRank", "kavrodb.pageRank({iterations: 50})", "nodeId"),
            ("wcc", "kavrodb.wcc()", "nodeId"),
            ("scc", "kavrodb.scc()", "nodeId"),
            ("triangles", "kavrodb.triangleCount()", "count"),
            ("degree", "kavrodb.degree()", "nodeId"),
            ("labelPropagation", "kavrodb.labelPropagation()", "nodeId"),
        ]
        for name, call, y in calls:
            fn = count_call(db, call, y)
            fn()
            wall, cpu, _ = timed_best(fn)
            line(name, (wall, cpu), threads, base[name], "igraph")

        def paths(proc: str) -> Callable[[], object]:
            return lambda: [q(db, f"CALL kavrodb.{proc}({a}, {c}) YIELD nodeId RETURN count(*)")[0][0] for a, c in pp]
        for name in ["shortestPath", "dijkstra"]:
            fn = paths(name)
            fn()
            wall, cpu, _ = timed_best(fn)
            line(f"{name} x{len(pp)}", (wall, cpu), threads, base[name], "igraph")

    db_threads = [default_threads()]
    kavrodb_runs(db, 0, f"{db_threads[0]} threads", run)
    db_threads[0] = 1
    kavrodb_runs(db, 1, "1 thread", run)
    db.set_thread_count(0)

    # Answers.
    ours = by_node(db, "CALL kavrodb.pageRank({iterations: 50})")
    theirs = answers["pageRank"]
    worst = max(abs(ours[v] - theirs[v]) / theirs[v] for v in range(n))
    check(worst < 1e-2, f"pageRank differs from igraph by {worst:.3g} relative")
    for name in ["wcc", "scc"]:
        ours = by_node(db, f"CALL kavrodb.{name}()")
        check(canonical([ours[v] for v in range(n)]) == canonical(answers[name]), f"{name} partition differs")
    check(q(db, "CALL kavrodb.triangleCount()")[0][0] == expected_triangles, "triangle count differs")
    ours = by_node(db, "CALL kavrodb.degree()")
    check([ours[v] for v in range(n)] == answers["degree"], "degrees differ")
    labels = by_node(db, "CALL kavrodb.labelPropagation()")
    check(len(labels) == n and all(0 <= c < n for c in labels.values()), "label propagation is no labelling")
    for (a, c), hops, dist in zip(pp, answers["shortestPath"], answers["dijkstra"]):
        path = [r[1] for r in q(db, f"CALL kavrodb.shortestPath({a}, {c})")]
        check(len(path) == hops, f"shortestPath({a}, {c}) has {len(path)} nodes, igraph {hops}")
        rows = q(db, f"CALL kavrodb.dijkstra({a}, {c})")
        total = rows[0][2] if rows else float("inf")
        check(total == dist, f"dijkstra({a}, {c}) total {total}, igraph {dist}")
    shutil.rmtree(os.path.join(tmp, "big"), ignore_errors=True)


def centralities(args, tmp: str, n: int, m: int, name: str, baseline: str) -> None:
    s, t, w = random_graph(n, m, args.seed + 7)
    print(f"\n== {name} graph: {n} nodes, {s.size} edges, betweenness and harmonic (kavrodb vs {baseline})",
          flush=True)
    db = load_kavrodb(os.path.join(tmp, name), n, s, t, w)
    if baseline == "igraph":
        g = igraph.Graph(n=n, edges=list(zip(s.tolist(), t.tolist())), directed=True)
        base_bt = timed_best(lambda: g.betweenness(directed=True))
        base_hc = timed_best(lambda: g.harmonic_centrality(mode="out", normalized=False))
    else:
        g = nx.DiGraph()
        g.add_nodes_from(range(n))
        g.add_edges_from(zip(s.tolist(), t.tolist()))
        base_bt = timed_best(lambda: [v for _, v in sorted(nx.betweenness_centrality(g, normalized=False).items())])
        base_hc = timed_best(lambda: [v for _, v in sorted(nx.harmonic_centrality(g.reverse()).items())])
    for threads in [0, 1]:
        db.set_thread_count(threads)
        shown = default_threads() if threads == 0 else 1
        for label, call, b in [("betweenness", "kavrodb.betweenness()", base_bt),
                               ("harmonic", "kavrodb.harmonic()", base_hc)]:
            fn = count_call(db, call, "nodeId")
            fn()
            wall, cpu, _ = timed_best(fn)
            line(label, (wall, cpu), shown, b[:2], baseline)
    for label, call, b in [("betweenness", "kavrodb.betweenness()", base_bt),
                           ("harmonic", "kavrodb.harmonic()", base_hc)]:
        ours = by_node(db, f"CALL {call}")
        worst = max(abs(ours[v] - b[2][v]) / max(1.0, abs(b[2][v])) for v in range(n))
        check(worst < 1e-9, f"{label} differs from {baseline} by {worst:.3g}")
    db.set_thread_count(0)


def no_path_none(search: Callable[[], object]) -> object:
    try:
        return search()
    except nx.NetworkXNoPath:
        return None


def bench_mid(args, tmp: str) -> None:
    n, m = args.nx_nodes, args.nx_edges
    s, t, w = random_graph(n, m, args.seed + 3)
    print(f"\n== mid graph: {n} nodes, {s.size} edges (kavrodb vs networkx)", flush=True)
    db = load_kavrodb(os.path.join(tmp, "mid"), n, s, t, w)
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    g.add_weighted_edges_from(zip(s.tolist(), t.tolist(), w.tolist()))
    und = g.to_undirected()
    pp = pairs(n, args.nx_pairs, args.seed + 4)
    base = {
        "pageRank": timed_best(lambda: nx.pagerank(g, alpha=0.85, max_iter=1000, tol=1e-10, weight=None)),
        "wcc": timed_best(lambda: list(nx.weakly_connected_components(g))),
        "scc": timed_best(lambda: list(nx.strongly_connected_components(g))),
        "triangles": timed_best(lambda: sum(nx.triangles(und).values()) // 3),
        "degree": timed_best(lambda: dict(g.degree())),
        "labelPropagation": timed_best(lambda: list(nx.community.label_propagation_communities(und))),
        # networkx's fastest call for one pair, one per pair as kavrodb makes
        # one search per call: the path and, for Dijkstra, its total (both
        # searching from both ends); None when there is no path.
        "shortestPath": timed_best(lambda: [no_path_none(lambda: len(nx.shortest_path(g, a, c)) - 1)
                                            for a, c in pp]),
        "dijkstra": timed_best(lambda: [no_path_none(lambda: nx.bidirectional_dijkstra(g, a, c)[0])
                                        for a, c in pp]),
    }
    for threads in [0, 1]:
        db.set_thread_count(threads)
        shown = default_threads() if threads == 0 else 1
        for name, call, y in [("pageRank", "kavrodb.pageRank({iterations: 50})", "nodeId"),
                              ("wcc", "kavrodb.wcc()", "nodeId"), ("scc", "kavrodb.scc()", "nodeId"),
                              ("triangles", "kavrodb.triangleCount()", "count"),
                              ("degree", "kavrodb.degree()", "nodeId"),
                              ("labelPropagation", "kavrodb.labelPropagation()", "nodeId")]:
            fn = count_call(db, call, y)
            fn()
            wall, cpu, _ = timed_best(fn)
            line(name, (wall, cpu), shown, base[name][:2], "networkx")
        for name in ["shortestPath", "dijkstra"]:
            fn = (lambda proc: lambda: [q(db, f"CALL kavrodb.{proc}({a}, {c}) YIELD nodeId RETURN count(*)")
                                        for a, c in pp])(name)
            fn()
            wall, cpu, _ = timed_best(fn)
            line(f"{name} x{len(pp)}", (wall, cpu), shown, base[name][:2], "networkx")
    db.set_thread_count(0)
    ours = by_node(db, "CALL kavrodb.pageRank({iterations: 50})")
    theirs = base["pageRank"][2]
    worst = max(abs(ours[v] - theirs[v]) / theirs[v] for v in range(n))
    check(worst < 1e-2, f"pageRank differs from networkx by {worst:.3g} relative")
    weak = by_node(db, "CALL kavrodb.wcc()")
    check(sorted(sorted(c) for c in base["wcc"][2]) ==
          sorted(sorted(v for v in weak if weak[v] == c) for c in set(weak.values())), "wcc differs from networkx")
    strong = by_node(db, "CALL kavrodb.scc()")
    check(len(set(strong.values())) == len(base["scc"][2]), "scc count differs from networkx")
    for (a, c), hops, dist in zip(pp, base["shortestPath"][2], base["dijkstra"][2]):
        rows = q(db, f"CALL kavrodb.shortestPath({a}, {c})")
        check((len(rows) - 1 if rows else None) == hops, f"shortestPath({a}, {c}) differs from networkx")
        rows = q(db, f"CALL kavrodb.dijkstra({a}, {c})")
        check((rows[0][2] if rows else None) == dist, f"dijkstra({a}, {c}) differs from networkx")


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--nodes", type=int, default=1_000_000)
    p.add_argument("--edges", type=int, default=10_000_000)
    p.add_argument("--pairs", type=int, default=100)
    p.add_argument("--central-nodes", type=int, default=10_000)
    p.add_argument("--central-edges", type=int, default=50_000)
    p.add_argument("--nx-nodes", type=int, default=100_000)
    p.add_argument("--nx-edges", type=int, default=1_000_000)
    p.add_argument("--nx-pairs", type=int, default=20)
    p.add_argument("--nx-central-nodes", type=int, default=2_000)
    p.add_argument("--seed", type=int, default=42)
    p.add_argument("--skip-big", action="store_true", help="leave out the big igraph graph")
    args = p.parse_args()
    print(f"threads: kavrodb default {default_threads()} and 1; igraph and networkx 1", flush=True)
    print("columns: wall cpu (threads)", flush=True)
    tmp = tempfile.mkdtemp(prefix="kavrodb-algos-")
    try:
        if not args.skip_big:
            bench_big(args, tmp)
        centralities(args, tmp, args.central_nodes, args.central_edges, "small", "igraph")
        bench_mid(args, tmp)
        centralities(args, tmp, args.nx_central_nodes, 5 * args.nx_central_nodes, "tiny", "networkx")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if FAILURES:
        print(f"FAILED: {len(FAILURES)} check(s)")
        return 1
    print("all answers agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
