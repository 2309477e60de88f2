#!/usr/bin/env python3
"""Bulk-load benchmark: COPY FROM against loading the same files through the
Python API, and against SQLite (Python's sqlite3) loading the same files.

The script writes N nodes (`_id`, `name`, `v`) and M relationships (`_from`,
`_to`, `w`, random endpoints, fixed seed) as CSV and as Parquet into a
temporary folder. Then each load runs in a child process of its own, into a
fresh database, so that its peak memory (maximum resident set size) is its
own:

- copy-csv / copy-parquet: `COPY Person FROM` the node file, then
  `COPY KNOWS FROM` the relationship file;
- api-csv: Python reads the CSV files with the csv module and calls
  `add_nodes` / `add_edges` in batches of --batch items (the baseline: it
  shares no loading code with COPY);
- peer-csv / peer-parquet: SQLite (Python's sqlite3, one transaction) loading
  the same files into the tables `person` and `knows`, the CSV read with the
  csv module, the Parquet with pyarrow (no index, no graph structure: the
  least a load can do).

After every load the child counts nodes and relationships and sums `v` and
`w`; a load whose answers differ from the generated data makes the script exit
with status 1. Printed per load: wall seconds and CPU seconds (user + system,
all threads of the child) of the load alone (opening the database and the
checks are not timed), peak memory (maximum resident set size of the child,
the file's pages mapped by LMDB included), and ratios of wall and CPU time:
the API path against COPY (the target is at least 5x) and COPY against the
peer. COPY writes on one thread and leaves the adjacency snapshot to its
first reader: the checks after the load (printed as `first reads`, not part of
the load's figures but of its peak memory) build it on the configured thread
count (automatic). The API path writes on one thread and commits each batch;
background rebuilds run beside it.

The floor (`floor`, run first): bench/store_floor (C++, LMDB and its own
MessagePack writer, no engine code) writes the records COPY stores straight
through LMDB, one write transaction per file, on one thread: node records,
label index and property index keys, relationship records, type index keys,
both adjacency directions gathered for the whole file and put node by node in
sorted order, the catalog and the counters; its input is the generated data
in binary form, read before its clocks start. Every kavrodb load's database is
then compared with the floor's entry by entry in all twelve databases (status
1 on any difference), and COPY is reported against the floor (target: within
1.5x), per file and in total. --floor names the program (default: beside the
module, build/bench/store_floor).

With --before DIR (a folder holding another build's `kavrodb` module, for
example one of main), the COPY loads run a second time with that module, as
before-copy-csv and before-copy-parquet, in the same run and against the same
floor, so that the figures stand side by side.

    PYTHONPATH=build/python python3 bench/copy_bench.py [--nodes N] [--edges M] [--before DIR]
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import time


def generate(folder: str, nodes: int, edges: int, seed: int) -> dict:
    import pyarrow as pa
    import pyarrow.parquet as pq

    rng = random.Random(seed)
    src = [rng.randrange(nodes) for _ in range(edges)]
    dst = [rng.randrange(nodes) for _ in range(edges)]
    w = [rng.randrange(1000) for _ in range(edges)]
    v = [i % 997 for i in range(nodes)]
    paths = {k: os.path.join(folder, k) for k in ["nodes.csv", "edges.csv", "nodes.parquet", "edges.parquet"]}
    with open(paths["nodes.csv"], "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["_id", "name", "v"])
        out.writerows((i, f"p{i}", v[i]) for i in range(nodes))
    with open(paths["edges.csv"], "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(["_from", "_to", "w"])
        out.writerows(zip(src, dst, w))
    pq.write_table(pa.table({"_id": pa.array(range(nodes), pa.uint64()), "name": [f"p{i}" for i in range(nodes)],
                             "v": pa.array(v, pa.int64())}), paths["nodes.parquet"])
    pq.write_table(pa.table({"_from": pa.array(src, pa.uint64()), "_to": pa.array(dst, pa.uint64()),
                             "w": pa.array(w, pa.int64())}), paths["edges.parquet"])
    # The same rows for the floor (store_floor.cc reads this layout).
    paths["nodes.bin"], paths["edges.bin"] = os.path.join(folder, "nodes.bin"), os.path.join(folder, "edges.bin")
    with open(paths["nodes.bin"], "wb") as f:
        f.write(struct.pack("<Q", nodes))
        for i in range(nodes):
            name = f"p{i}".encode()
            f.write(struct.pack("<Q", len(name)) + name)
        f.write(struct.pack(f"<{nodes}q", *v))
    with open(paths["edges.bin"], "wb") as f:
        f.write(struct.pack("<Q", edges))
        for column, code in ((src, "Q"), (dst, "Q"), (w, "q")):
            f.write(struct.pack(f"<{edges}{code}", *column))
    return {"nodes": nodes, "edges": edges, "sum_v": sum(v), "sum_w": sum(w), "paths": paths}


def load_kavrodb(kind: str, fmt: str, paths: dict, folder: str, batch: int) -> tuple[float, float, tuple, dict]:
    import kavrodb

    db = kavrodb.KavroDB(folder, 64)
    parts = {}
    start, cpu = time.perf_counter(), time.process_time()
    if kind == "copy":
        for part, target in (("nodes", "Person"), ("edges", "KNOWS")):
            t, c = time.perf_counter(), time.process_time()
            db.query(f"COPY {target} FROM '{paths[part + '.' + fmt]}'")
            parts[part] = [time.perf_counter() - t, time.process_time() - c]
    else:
        with open(paths["nodes.csv"], newline="") as f:
            rows = csv.reader(f)
            next(rows)
            items = []
            for _id, name, v in rows:
                items.append(("Person", json.dumps({"name": name, "v": int(v)})))
                if len(items) == batch:
                    db.add_nodes(items)
                    items = []
            if items:
                db.add_nodes(items)
        with open(paths["edges.csv"], newline="") as f:
            rows = csv.reader(f)
            next(rows)
            items = []
            for s, d, w in rows:
                items.append((int(s), int(d), "KNOWS", json.dumps({"w": int(w)})))
                if len(items) == batch:
                    db.add_edges(items)
                    items = []
            if items:
                db.add_edges(items)
    wall, cpu = time.perf_counter() - start, time.process_time() - cpu
    checks = time.perf_counter(), time.process_time()
    [[n, sv]] = [r["values"] for r in json.loads(db.query("MATCH (n) RETURN count(n), sum(n.v)"))["records"]]
    [[m, sw]] = [r["values"] for r in json.loads(db.query("MATCH ()-[r]->() RETURN count(r), sum(r.w)"))["records"]]
    parts["first reads"] = [time.perf_counter() - checks[0], time.process_time() - checks[1]]
    return wall, cpu, (n, m, sv, sw), parts


def load_peer(fmt: str, paths: dict, folder: str) -> tuple[float, float, tuple[int, int, int, int]]:
    import sqlite3

    conn = sqlite3.connect(os.path.join(folder, "peer.sqlite"))
    conn.execute("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, v INTEGER)")
    conn.execute("CREATE TABLE knows(src INTEGER, dst INTEGER, w INTEGER)")
    start, cpu = time.perf_counter(), time.process_time()

    def rows(name: str):
        if fmt == "csv":
            with open(paths[name + ".csv"], newline="") as f:
                reader = csv.reader(f)
                next(reader)
                yield from reader
        else:
            import pyarrow.parquet as pq

            for batch in pq.ParquetFile(paths[name + ".parquet"]).iter_batches():
                yield from zip(*(column.to_pylist() for column in batch.columns))

    with conn:
        conn.executemany("INSERT INTO person VALUES (?, ?, ?)", rows("nodes"))
        conn.executemany("INSERT INTO knows VALUES (?, ?, ?)", rows("edges"))
    wall, cpu = time.perf_counter() - start, time.process_time() - cpu
    n, sv = conn.execute("SELECT count(*), sum(v) FROM person").fetchone()
    m, sw = conn.execute("SELECT count(*), sum(w) FROM knows").fetchone()
    return wall, cpu, (n, m, sv, sw)


def child(args) -> None:
    """Runs one load in this process and prints its figures as JSON."""
    paths = json.loads(args.paths)
    kind, fmt = args.child.split("-")
    parts = {}
    if kind == "peer":
        with tempfile.TemporaryDirectory(dir=args.folder) as folder:
            wall, cpu, answers = load_peer(fmt, paths, folder)
    else:
        wall, cpu, answers, parts = load_kavrodb(kind, fmt, paths, args.db, args.batch)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
    print(json.dumps({"wall": wall, "cpu": cpu, "peak": peak, "answers": list(answers), "parts": parts}))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=1_000_000)
    parser.add_argument("--edges", type=int, default=10_000_000)
    parser.add_argument("--batch", type=int, default=10_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--loads", default="copy-csv,copy-parquet,api-csv,peer-csv,peer-parquet")
    parser.add_argument("--floor", help="the store_floor program (default: build/bench beside the module)")
    parser.add_argument("--before", help="a folder holding another build's kavrodb module, run beside this one")
    parser.add_argument("--child", help=argparse.SUPPRESS)
    parser.add_argument("--paths", help=argparse.SUPPRESS)
    parser.add_argument("--folder", help=argparse.SUPPRESS)
    parser.add_argument("--db", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return 0

    loads = args.loads.split(",")
    if args.before:
        loads += ["before-" + load for load in loads if load.startswith("copy-")]
    floor = args.floor
    if floor is None:
        import kavrodb

        floor = os.path.join(os.path.dirname(os.path.abspath(kavrodb.__file__)), os.pardir, "bench", "store_floor")
    print(f"COPY and the API path write on 1 thread (the snapshot built by the first reads on the automatic "
          f"count, {len(os.sched_getaffinity(0))} processors here); the floor and SQLite on 1")

    ok = True
    with tempfile.TemporaryDirectory() as folder:
        t = time.perf_counter()
        data = generate(folder, args.nodes, args.edges, args.seed)
        print(f"generated {args.nodes} nodes, {args.edges} relationships in {time.perf_counter() - t:.1f} s")
        expected = [data["nodes"], data["edges"], data["sum_v"], data["sum_w"]]
        figures = {}
        floor_db = os.path.join(folder, "floor-db")
        os.mkdir(floor_db)
        out = subprocess.run([floor, "copy", floor_db, data["paths"]["nodes.bin"], data["paths"]["edges.bin"]],
                             capture_output=True, text=True)
        if out.returncode != 0:
            print(f"FAILED: floor\n{out.stderr}")
            return 1
        figures["floor"] = f = json.loads(out.stdout.strip().splitlines()[-1])
        print(f"{'floor':13s} wall {f['wall']:8.2f} s  cpu {f['cpu']:8.2f} s  peak {f['peak'] / 2**20:8.0f} MiB"
              f"  (nodes {f['parts']['nodes'][0]:.2f} s, relationships {f['parts']['edges'][0]:.2f} s wall)")
        for load in loads:
            db = os.path.join(folder, load + "-db")
            env = dict(os.environ)
            if load.startswith("before-"):
                env["PYTHONPATH"] = os.path.abspath(args.before)
            out = subprocess.run([sys.executable, __file__, "--child", load.removeprefix("before-"), "--paths",
                                  json.dumps(data["paths"]), "--folder", folder, "--db", db, "--batch",
                                  str(args.batch)], capture_output=True, text=True, env=env)
            if out.returncode != 0:
                print(f"FAILED: {load}\n{out.stderr}")
                ok = False
                continue
            f = json.loads(out.stdout.strip().splitlines()[-1])
            figures[load] = f
            good = f["answers"] == expected
            ok = ok and good
            split = "".join(f"  ({part} {f['parts'][part][0]:.2f} s wall {f['parts'][part][1]:.2f} s cpu)"
                            for part in ("nodes", "edges", "first reads") if part in f["parts"])
            print(f"{load:19s} wall {f['wall']:8.2f} s  cpu {f['cpu']:8.2f} s  peak {f['peak'] / 2**20:8.0f} MiB"
                  + split + ("" if good else f"\nFAILED: answers differ: {load} gave {f['answers']}, "
                                              f"expected {expected}"))
            if os.path.isdir(db):
                same = subprocess.run([floor, "compare", db, floor_db], capture_output=True, text=True)
                if same.returncode != 0:
                    print(f"FAILED: {load} stored other bytes than the floor: {same.stderr.strip()}")
                    ok = False
                else:
                    print(f"{'':19s} stores what the floor stores, entry for entry, in all twelve databases")
                shutil.rmtree(db)
        base = figures["floor"]
        for fmt in ["csv", "parquet"]:
            for build in ("before-", ""):
                ours = figures.get(f"{build}copy-{fmt}")
                if not ours:
                    continue
                for part in ("nodes", "edges"):
                    (ow, oc), (bw, bc) = ours["parts"][part], base["parts"][part]
                    print(f"{build}{fmt:8s} COPY / floor, {part:5s}: wall {ow / bw:6.2f}x  cpu {oc / bc:6.2f}x")
                print(f"{build}{fmt:8s} COPY / floor, both : wall {ours['wall'] / base['wall']:6.2f}x"
                      f"  cpu {ours['cpu'] / base['cpu']:6.2f}x  (target <= 1.5)")
            ours = figures.get(f"copy-{fmt}")
            if not ours:
                continue
            if "api-csv" in figures:
                api = figures["api-csv"]
                print(f"{fmt:8s} API path / COPY: wall {api['wall'] / ours['wall']:6.2f}x"
                      f"  cpu {api['cpu'] / ours['cpu']:6.2f}x  (target >= 5)")
            if f"peer-{fmt}" in figures:
                peer = figures[f"peer-{fmt}"]
                print(f"{fmt:8s} COPY / SQLite load: wall {ours['wall'] / peer['wall']:6.2f}x"
                      f"  cpu {ours['cpu'] / peer['cpu']:6.2f}x")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
