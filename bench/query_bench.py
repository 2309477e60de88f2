#!/usr/bin/env python3
"""Cypher query benchmark: kavrodb against an embedded peer database (kuzu).

Both engines get the same generated graph: N nodes labelled Person with
properties {id, age = id % 100, name = "p<id>"} and M KNOWS relationships
between random pairs (fixed seed). Each query runs once to warm up, then
--repeat times; the figure is the median. Every query ends with its rows as
Python values on both sides (kavrodb's JSON text is decoded, the peer's result
is fetched whole), so the comparison covers what a caller actually pays.

Printed per query: median seconds of kavrodb, of the peer, and their ratio
(kavrodb / peer; smaller is better). Answers are compared and a warning is
printed when they differ.

The peer is optional and not installed by scripts/install-deps.sh:

    python3 -m pip install kuzu

Run with the module built in a build directory:

    PYTHONPATH=build-bench/python python3 bench/query_bench.py [--nodes N] [--edges M]
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import random
import statistics
import sys
import tempfile
import time
from typing import Callable

try:
    import kuzu
except ImportError:  # the baseline is an optional package
    kuzu = None

from kavrodb import KavroDB

LABEL = "Person"
REL = "KNOWS"

# name -> (description, kavrodb text, peer text). The texts are the same
# Cypher where both dialects accept it.
QUERIES = {
    "a": (
        "label scan, filter, projection",
        "MATCH (p:Person) WHERE p.age > 50 RETURN p.name",
        "MATCH (p:Person) WHERE p.age > 50 RETURN p.name",
    ),
    "b": (
        "count over one-hop expansion",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)",
    ),
    "c": (
        "ORDER BY ... LIMIT 10",
        "MATCH (p:Person) RETURN p.name ORDER BY p.age DESC, p.id LIMIT 10",
        "MATCH (p:Person) RETURN p.name ORDER BY p.age DESC, p.id LIMIT 10",
    ),
}
TRIVIAL = "RETURN 1"


def median_time(fn: Callable[[], object], repeat: int) -> tuple[float, object]:
    """Median wall time of fn() over `repeat` runs after one warm-up run, and
    the warm-up's answer."""
    answer = fn()
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), answer


def node_props(i: int) -> dict:
    return {"id": i, "age": i % 100, "name": f"p{i}"}


def random_pairs(nodes: int, edges: int, seed: int) -> list[tuple[int, int]]:
    rng = random.Random(seed)
    return [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]


# --- kavrodb -----------------------------------------------------------------


class KavroSide:
    def __init__(self, path: str, map_size_gb: int):
        self.db = KavroDB(path, map_size_gb)

    def load(self, nodes: int, pairs: list[tuple[int, int]], batch: int) -> tuple[float, float]:
        """Loads nodes then relationships through the batch calls; returns the
        seconds spent in each (building the Python items is not counted)."""
        node_items = [(LABEL, json.dumps(node_props(i))) for i in range(nodes)]
        start = time.perf_counter()
        ids: list[int] = []
        for lo in range(0, nodes, batch):
            ids.extend(self.db.add_nodes(node_items[lo : lo + batch]))
        node_secs = time.perf_counter() - start
        del node_items
        edge_items = [(ids[s], ids[d], REL, "{}") for s, d in pairs]
        start = time.perf_counter()
        for lo in range(0, len(edge_items), batch):
            self.db.add_edges(edge_items[lo : lo + batch])
        edge_secs = time.perf_counter() - start
        return node_secs, edge_secs

    def rows(self, text: str) -> list[list]:
        return [r["values"] for r in json.loads(self.db.query(text))["records"]]


# --- peer --------------------------------------------------------------------


class PeerSide:
    def __init__(self, path: str, threads: int):
        self.db = kuzu.Database(path)
        self.conn = kuzu.Connection(self.db, num_threads=threads)

    def load(self, workdir: str, nodes: int, pairs: list[tuple[int, int]]) -> tuple[float, float, float]:
        """Writes the CSV files, then bulk-loads them; returns the CSV writing
        seconds and the seconds of each bulk load."""
        node_csv = os.path.join(workdir, "person.csv")
        rel_csv = os.path.join(workdir, "knows.csv")
        start = time.perf_counter()
        with open(node_csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["id", "age", "name"])
            w.writerows((i, i % 100, f"p{i}") for i in range(nodes))
        with open(rel_csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["from", "to"])
            w.writerows(pairs)
        csv_secs = time.perf_counter() - start
        self.conn.execute("CREATE NODE TABLE Person(id INT64, age INT64, name STRING, PRIMARY KEY(id))")
        self.conn.execute("CREATE REL TABLE KNOWS(FROM Person TO Person)")
        start = time.perf_counter()
        self.conn.execute(f"COPY Person FROM '{node_csv}' (header=true)")
        node_secs = time.perf_counter() - start
        start = time.perf_counter()
        self.conn.execute(f"COPY KNOWS FROM '{rel_csv}' (header=true)")
        edge_secs = time.perf_counter() - start
        return csv_secs, node_secs, edge_secs

    def rows(self, text: str) -> list[list]:
        return self.conn.execute(text).get_all()


# --- report ------------------------------------------------------------------


def summary(key: str, rows: list[list]) -> object:
    """What must agree between the engines for each query."""
    if key == "a":
        return len(rows)
    if key == "b":
        return rows[0][0] if rows else None
    return [r[0] for r in rows]


def line(what: str, ours: float, peer: float | None) -> None:
    if peer is None:
        print(f"{what:<44} kavrodb {ours:10.4g} s")
    else:
        ratio = ours / peer if peer > 0 else float("inf")
        print(f"{what:<44} kavrodb {ours:10.4g} s   kuzu {peer:10.4g} s   ratio {ratio:7.2f}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=50_000, help="items per add_nodes / add_edges call")
    ap.add_argument("--repeat", type=int, default=5, help="timed runs per query after one warm-up")
    ap.add_argument("--trivial", type=int, default=10_000, help="calls of RETURN 1 per timed run")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--map-size-gb", type=int, default=16)
    ap.add_argument("--queries", default="abcd", help="which of a, b, c, d to run")
    ap.add_argument("--peer-threads", type=int, default=0, help="peer query threads (0: its default, all cores)")
    ap.add_argument("--no-peer", action="store_true", help="time kavrodb alone")
    args = ap.parse_args()

    use_peer = not args.no_peer
    if use_peer and kuzu is None:
        print("The baseline package is missing: install it with `python3 -m pip install kuzu`,", file=sys.stderr)
        print("or pass --no-peer to time kavrodb alone.", file=sys.stderr)
        return 2

    pairs = random_pairs(args.nodes, args.edges, args.seed)
    with tempfile.TemporaryDirectory(prefix="query_bench_") as tmp:
        ours = KavroSide(os.path.join(tmp, "kavrodb"), args.map_size_gb)
        peer = PeerSide(os.path.join(tmp, "peer.kuzu"), args.peer_threads) if use_peer else None

        print(f"graph: {args.nodes} {LABEL} nodes, {args.edges} {REL} relationships, seed {args.seed}")
        k_nodes, k_edges = ours.load(args.nodes, pairs, args.batch)
        if peer is not None:
            csv_secs, p_nodes, p_edges = peer.load(tmp, args.nodes, pairs)
            print(f"(peer CSV files written in {csv_secs:.2f} s, not counted)")
        else:
            p_nodes = p_edges = None
        line("load nodes", k_nodes, p_nodes)
        line("load relationships", k_edges, p_edges)

        for key in "abc":
            if key not in args.queries:
                continue
            what, ours_text, peer_text = QUERIES[key]
            k_secs, k_rows = median_time(lambda: ours.rows(ours_text), args.repeat)
            p_secs = None
            if peer is not None:
                p_secs, p_rows = median_time(lambda: peer.rows(peer_text), args.repeat)
                k_sum, p_sum = summary(key, k_rows), summary(key, p_rows)
                if k_sum != p_sum:
                    print(f"WARNING: ({key}) answers differ: kavrodb {k_sum!r}, kuzu {p_sum!r}")
            line(f"({key}) {what}", k_secs, p_secs)

        if "d" in args.queries:
            n = args.trivial

            def loop(rows: Callable[[str], list]) -> Callable[[], None]:
                def run() -> None:
                    for _ in range(n):
                        rows(TRIVIAL)
                return run

            k_secs, _ = median_time(loop(ours.rows), args.repeat)
            p_secs = median_time(loop(peer.rows), args.repeat)[0] if peer is not None else None
            if peer is not None and ours.rows(TRIVIAL) != peer.rows(TRIVIAL):
                print(f"WARNING: (d) answers differ: kavrodb {ours.rows(TRIVIAL)!r}, kuzu {peer.rows(TRIVIAL)!r}")
            line(f"(d) {TRIVIAL} x {n}, per call", k_secs / n, None if p_secs is None else p_secs / n)
    return 0


if __name__ == "__main__":
    sys.exit(main())
