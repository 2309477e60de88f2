#!/usr/bin/env python3
"""Column-batch engine benchmark: the same read queries on the column-batch
engine, on the row pipeline, and asked of SQLite.

Data (fixed seed): N nodes labelled A or B with five properties {id, age =
random 0..99, score = random float, city = one of 50 names, bucket = id % 7}
and M relationships R or S between random pairs. kavrodb loads them through
`add_nodes` / `add_edges` in batches; the baseline, Python's sqlite3 module
(no code shared with kavrodb), loads tables node(id, label, age, score, city,
bucket) and rel(src, dst, type) with indexes on rel(src, type) and
node(label) in one transaction.

The engine runs on this process's main thread. The row pipeline runs the
same texts on a second thread started after KAVRODB_ROW_PIPELINE_ONLY=1 was
set (the switch is read once per thread). Each question runs once to warm up
and to take its answer, then --repeat times; the figures are medians of wall
and CPU time (CPU: all threads of this process). kavrodb's `explain` of each
question is printed. The answers of all three are compared and the script
exits with status 1 when any differ.

For the questions named by --memory (default: e), two child processes open
the same database and run the question once, on the engine and on the row
pipeline, and print how far their peak resident size grew during the run.

Shapes: (a) scan, filter, ORDER BY ... LIMIT 100; (b) a filter the value
bounds rule out; (c) grouping by two property keys; (d) grouping by
expression keys; (e) a two-hop expand-and-count grouped by a first-node
property; (f) DISTINCT with ORDER BY ... LIMIT.

Whole-label aggregates (--people P nodes, 0 skips them): P :Person nodes
{id, name, age = random 18..89} loaded by COPY from a CSV file, with a
property index on age, so that a WHERE on age plans a range scan. Each of
(g)-(k) runs with the database's configured thread count and with one
thread; the reference is numpy over the same ages held in memory (one
thread), whose answers must equal kavrodb's exactly (the average included:
the ages' sums are exact in doubles).

(l) ORDER BY ... LIMIT over the same people, `RETURN n.name ORDER BY n.age
DESC LIMIT 10`, at the configured thread count and at one thread, against
its floor: bench/top_k_floor (C++, no engine code; --floor names it,
default build/bench beside the module) reads the same CSV before its clocks
start, holds the ages as plain integers and keeps the best ten rows in a
heap on one thread, then takes their names. Both must name the same people
in the same order (ties in row order, which is node order).

    PYTHONPATH=build/python python3 bench/column_batch_bench.py [--nodes N] [--edges M] [--people P]
"""
from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile
import time

import kavrodb
import numpy as np
from kavrodb import KavroDB

from db_copy import child_copy
from query_bench import median_time

CITIES = ["c%02d" % i for i in range(50)]

# key -> (description, kavrodb text, SQLite text, how to compare)
QUERIES = {
    "a": ("scan, filter, ORDER BY ... LIMIT 100",
          "MATCH (n:A) WHERE n.age > 50 RETURN n.id, n.score ORDER BY n.score DESC, n.id LIMIT 100",
          "SELECT id, score FROM node WHERE label = 'A' AND age > 50 ORDER BY score DESC, id LIMIT 100",
          "ordered"),
    "b": ("filter the bounds rule out (no index applies: every node)",
          "MATCH (n) WHERE n.age > 1000 RETURN n.id",
          "SELECT id FROM node WHERE age > 1000",
          "ordered"),
    "c": ("grouping by two property keys",
          "MATCH (n:B) RETURN n.city, n.bucket, count(*) AS k, max(n.age) AS m",
          "SELECT city, bucket, count(*), max(age) FROM node WHERE label = 'B' GROUP BY city, bucket",
          "set"),
    "d": ("grouping by expression keys",
          "MATCH (n:B) RETURN n.age / 10 AS decade, toUpper(n.city) AS c, count(*) AS k, sum(n.bucket) AS s",
          "SELECT age / 10, upper(city), count(*), sum(bucket) FROM node WHERE label = 'B' GROUP BY 1, 2",
          "set"),
    "e": ("two-hop expand-and-count by first-node key",
          "MATCH (a:A)-[:R]->(b)-[:S]->(c) RETURN a.city, count(*) AS k",
          "SELECT a.city, count(*) FROM node a JOIN rel r1 ON r1.src = a.id AND r1.type = 'R' "
          "JOIN rel r2 ON r2.src = r1.dst AND r2.type = 'S' WHERE a.label = 'A' GROUP BY a.city",
          "set"),
    "f": ("DISTINCT with ORDER BY ... LIMIT",
          "MATCH (n:A)-[:R]->(m:B) RETURN DISTINCT m.city, m.bucket ORDER BY m.bucket DESC, m.city LIMIT 20",
          "SELECT DISTINCT m.city, m.bucket FROM node n JOIN rel r ON r.src = n.id AND r.type = 'R' "
          "JOIN node m ON m.id = r.dst WHERE n.label = 'A' AND m.label = 'B' ORDER BY m.bucket DESC, m.city LIMIT 20",
          "ordered"),
}


def top_counts(counts, order_by_count, k=3):
    """(value, count) of the k first groups of a bincount: by count
    descending then value, or by value."""
    values = np.nonzero(counts)[0]
    if order_by_count:
        values = values[np.lexsort((values, -counts[values]))]
    return [(int(v), int(counts[v])) for v in values[:k]]


# key -> (description, kavrodb text, numpy reference over the ages)
AGGREGATES = {
    "g": ("count over a range matching most of the label",
          "MATCH (n:Person) WHERE n.age > 50 RETURN count(*)",
          lambda ages: [(int(np.count_nonzero(ages > 50)),)]),
    "h": ("average", "MATCH (n:Person) RETURN avg(n.age)", lambda ages: [(float(ages.mean()),)]),
    "i": ("sum, min, max", "MATCH (n:Person) RETURN sum(n.age), min(n.age), max(n.age)",
          lambda ages: [(int(ages.sum()), int(ages.min()), int(ages.max()))]),
    "j": ("grouped count over a range, ORDER BY key LIMIT 3",
          "MATCH (n:Person) WHERE n.age > 50 RETURN n.age, count(*) AS c ORDER BY n.age LIMIT 3",
          lambda ages: top_counts(np.bincount(ages[ages > 50]), False)),
    "k": ("grouped count, ORDER BY count DESC LIMIT 3",
          "MATCH (n:Person) RETURN n.age, count(*) AS c ORDER BY c DESC, n.age LIMIT 3",
          lambda ages: top_counts(np.bincount(ages), True)),
}


def aggregates_section(tmp, args):
    """The whole-label aggregates against numpy; the number of questions
    answered differently."""
    rng = random.Random(args.seed)
    ages = [rng.randint(18, 89) for _ in range(args.people)]
    csv = os.path.join(tmp, "people.csv")
    with open(csv, "w") as f:
        f.write("id,name,age\n")
        f.writelines(f"{i},p{i},{a}\n" for i, a in enumerate(ages))
    db = KavroDB(os.path.join(tmp, "people"), args.map_size_gb)
    t = time.perf_counter()
    db.query(f"COPY Person FROM '{csv}'")
    db.query("CREATE INDEX FOR (n:Person) ON (n.age)")
    load = time.perf_counter() - t
    ages = np.array(ages, dtype=np.int64)
    threads = os.cpu_count()
    print(f"\nwhole-label aggregates: {args.people} :Person nodes (age 18..89, indexed), loaded by COPY in "
          f"{load:.1f}s; kavrodb at {threads} threads and at 1, numpy {np.__version__} on 1 thread over the same "
          f"ages in memory; median of {args.repeat} runs after a warm-up")

    def rows(text):
        return [tuple(r["values"]) for r in json.loads(db.query(text))["records"]]

    failures = 0
    for key, (what, text, reference) in AGGREGATES.items():
        if key not in args.queries:
            continue
        print(f"\n({key}) {what}\n  {text}")
        print("  " + db.explain(text).rstrip().replace("\n", "\n  "))
        db.set_thread_count(threads)
        many = median_time(lambda: rows(text), args.repeat)
        db.set_thread_count(1)
        one = median_time(lambda: rows(text), args.repeat)
        base = median_time(lambda: reference(ages), args.repeat)
        if not many[2] == one[2] == base[2]:
            failures += 1
            print(f"FAILED: ({key}) answers differ: kavrodb {many[2]} ({threads} threads), {one[2]} (1 thread), "
                  f"numpy {base[2]}", file=sys.stderr)
        print(f"  {many[2]}; kavrodb {threads} threads {many[0]:.4f}s wall {many[1]:.4f}s cpu | 1 thread "
              f"{one[0]:.4f}s wall {one[1]:.4f}s cpu | numpy {base[0]:.4f}s wall {base[1]:.4f}s cpu")
        print(f"  kavrodb / numpy: {many[0] / max(base[0], 1e-9):.1f}x wall at {threads} threads, "
              f"{one[0] / max(base[0], 1e-9):.1f}x at 1")
    if "l" in args.queries:
        failures += top_k_section(db, csv, args, threads)
    db.set_thread_count(threads)
    return failures


def top_k_section(db, csv, args, threads):
    """ORDER BY ... LIMIT against the top-k floor; 1 when the answers differ."""
    text = "MATCH (n:Person) RETURN n.name ORDER BY n.age DESC LIMIT 10"
    floor = args.floor or os.path.join(os.path.dirname(os.path.abspath(kavrodb.__file__)), os.pardir, "bench",
                                       "top_k_floor")
    print(f"\n(l) ORDER BY ... LIMIT 10 over the whole label\n  {text}")
    print("  " + db.explain(text).rstrip().replace("\n", "\n  "))

    def names():
        return [r["values"][0] for r in json.loads(db.query(text))["records"]]

    db.set_thread_count(threads)
    many = median_time(names, args.repeat)
    db.set_thread_count(1)
    one = median_time(names, args.repeat)
    out = subprocess.run([floor, csv, "10", str(max(args.repeat, 1))], capture_output=True, text=True)
    if out.returncode != 0:
        print(f"FAILED: (l) the floor program: {out.stderr.strip()}", file=sys.stderr)
        return 1
    base = json.loads(out.stdout.strip().splitlines()[-1])
    failed = not many[2] == one[2] == base["names"]
    if failed:
        print(f"FAILED: (l) answers differ: kavrodb {many[2]} ({threads} threads), {one[2]} (1 thread), "
              f"floor {base['names']}", file=sys.stderr)
    print(f"  {many[2]}; kavrodb {threads} threads {many[0]:.4f}s wall {many[1]:.4f}s cpu | 1 thread "
          f"{one[0]:.4f}s wall {one[1]:.4f}s cpu | floor (1 thread) {base['wall']:.4f}s wall {base['cpu']:.4f}s cpu")
    print(f"  kavrodb / floor: {many[0] / max(base['wall'], 1e-9):.1f}x wall at {threads} threads, "
          f"{one[0] / max(base['wall'], 1e-9):.1f}x at 1")
    return int(failed)


def generate(nodes, edges, seed):
    rng = random.Random(seed)
    node_rows = [(i, "A" if rng.random() < 0.5 else "B", rng.randrange(100), round(rng.random(), 9),
                  rng.choice(CITIES), i % 7) for i in range(nodes)]
    rel_rows = [(rng.randrange(nodes), rng.randrange(nodes), "R" if rng.random() < 0.5 else "S") for _ in range(edges)]
    return node_rows, rel_rows


def load_kavro(db, node_rows, rel_rows, batch):
    ids = []
    items = [(label, json.dumps({"id": i, "age": age, "score": score, "city": city, "bucket": bucket}))
             for i, label, age, score, city, bucket in node_rows]
    for lo in range(0, len(items), batch):
        ids.extend(db.add_nodes(items[lo:lo + batch]))
    rels = [(ids[s], ids[d], t, "{}") for s, d, t in rel_rows]
    for lo in range(0, len(rels), batch):
        db.add_edges(rels[lo:lo + batch])


def load_sqlite(db, node_rows, rel_rows):
    with db:
        db.execute("CREATE TABLE node(id INTEGER PRIMARY KEY, label TEXT, age INTEGER, score REAL, city TEXT, "
                   "bucket INTEGER)")
        db.execute("CREATE TABLE rel(src INTEGER, dst INTEGER, type TEXT)")
        db.executemany("INSERT INTO node VALUES (?, ?, ?, ?, ?, ?)", node_rows)
        db.executemany("INSERT INTO rel VALUES (?, ?, ?)", rel_rows)
        db.execute("CREATE INDEX rel_src ON rel(src, type)")
        db.execute("CREATE INDEX node_label ON node(label)")


# Peak memory of one query: a child process opens the database, runs the
# question once (engine or row pipeline, by the switch in its environment)
# and prints how far its peak resident size grew during the run.
MEMORY_CHILD = """
import ctypes, sys
from kavrodb import KavroDB
def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
db = KavroDB(sys.argv[1], int(sys.argv[2]))
# Node columns and adjacency snapshot built before the measure; freed heap
# memory handed back, so that what the question allocates shows.
db.query("MATCH (a:A)-[:S]->(b) WHERE b.age > 200 RETURN a.city, b.city")
ctypes.CDLL("libc.so.6").malloc_trim(0)
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")  # the peak resident size starts again from the current one
before = status("VmRSS")
db.query(sys.argv[3])
print(status("VmHWM") - before)
"""


def peak_growth_kib(path, map_size_gb, text, pipeline):
    env = dict(os.environ)
    env.pop("KAVRODB_ROW_PIPELINE_ONLY", None)
    if pipeline:
        env["KAVRODB_ROW_PIPELINE_ONLY"] = "1"
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, path, str(map_size_gb), text], env=env,
                         capture_output=True, text=True, check=True)
    return int(out.stdout.split()[-1])


def normal(rows, how):
    rows = [tuple(round(v, 6) if isinstance(v, float) else v for v in r) for r in rows]
    return rows if how == "ordered" else sorted(rows, key=repr)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nodes", type=int, default=200_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=50_000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--map-size-gb", type=int, default=8)
    ap.add_argument("--people", type=int, default=1_000_000, help="nodes of the whole-label aggregates (0: none)")
    ap.add_argument("--queries", default="abcdefghijkl")
    ap.add_argument("--floor", help="the top_k_floor program of (l) (default: build/bench beside the module)")
    ap.add_argument("--memory", default="e", help="questions whose peak memory is measured in child processes")
    args = ap.parse_args()

    node_rows, rel_rows = generate(args.nodes, args.edges, args.seed)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="column_batch_bench_") as tmp:
        db = KavroDB(os.path.join(tmp, "kavrodb"), args.map_size_gb)
        base = sqlite3.connect(os.path.join(tmp, "baseline.sqlite"))
        t = time.perf_counter()
        load_kavro(db, node_rows, rel_rows, args.batch)
        load_k = time.perf_counter() - t
        t = time.perf_counter()
        load_sqlite(base, node_rows, rel_rows)
        load_b = time.perf_counter() - t
        del node_rows, rel_rows
        print(f"column_batch_bench: {args.nodes} nodes (:A/:B, 5 properties), {args.edges} relationships (:R/:S), "
              f"seed {args.seed}; loaded in {load_k:.1f}s (kavrodb) and {load_b:.1f}s (sqlite)")
        print(f"kavrodb: engine on the main thread, row pipeline on a second thread; sqlite {sqlite3.sqlite_version} "
              f"on 1 thread; median of {args.repeat} runs after a warm-up")

        def rows(text):
            return [tuple(r["values"]) for r in json.loads(db.query(text))["records"]]

        rows("RETURN 1")  # the main thread reads the switch now: off
        os.environ["KAVRODB_ROW_PIPELINE_ONLY"] = "1"
        pipeline = concurrent.futures.ThreadPoolExecutor(max_workers=1)
        pipeline.submit(rows, "RETURN 1").result()
        del os.environ["KAVRODB_ROW_PIPELINE_ONLY"]

        copy = None
        for key, (what, text, sql, how) in QUERIES.items():
            if key not in args.queries:
                continue
            print(f"\n({key}) {what}\n  {text}")
            print("  " + db.explain(text).rstrip().replace("\n", "\n  "))
            e = median_time(lambda: rows(text), args.repeat)
            p = pipeline.submit(median_time, lambda: rows(text), args.repeat).result()
            b = median_time(lambda: [tuple(r) for r in base.execute(sql).fetchall()], args.repeat)
            answers = [normal(x[2], how) for x in (e, p, b)]
            if not answers[0] == answers[1] == answers[2]:
                failures += 1
                print(f"FAILED: ({key}) answers differ: engine {answers[0][:3]}, pipeline {answers[1][:3]}, "
                      f"sqlite {answers[2][:3]}", file=sys.stderr)
            print(f"  {len(e[2])} rows; engine {e[0]:.4f}s wall {e[1]:.4f}s cpu | pipeline {p[0]:.4f}s wall "
                  f"{p[1]:.4f}s cpu | sqlite {b[0]:.4f}s wall {b[1]:.4f}s cpu")
            print(f"  pipeline / engine: {p[0] / max(e[0], 1e-9):.1f}x wall | engine / sqlite: "
                  f"{e[0] / max(b[0], 1e-9):.2f}x wall")
            if key in args.memory:
                if copy is None:  # read-only from here: one copy serves every question
                    copy = child_copy(db, os.path.join(tmp, "kavrodb"))
                path = copy
                engine_kib = peak_growth_kib(path, args.map_size_gb, text, False)
                pipeline_kib = peak_growth_kib(path, args.map_size_gb, text, True)
                print(f"  peak resident growth of one run (child process): engine {engine_kib / 1024:.1f} MiB, "
                      f"pipeline {pipeline_kib / 1024:.1f} MiB")
        pipeline.shutdown()
        if args.people:
            failures += aggregates_section(tmp, args)
    if failures:
        print(f"FAILED: {failures} question(s) answered differently", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
