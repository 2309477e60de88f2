#!/usr/bin/env python3
"""Moving a database: EXPORT DATABASE, then IMPORT DATABASE into a fresh
database, per format, against SQLite (Python's sqlite3) dumping the same data
to files of the same format and loading them into a fresh SQLite database.

The script builds a graph of N :Person nodes (`name`, `v`) and M :KNOWS
relationships (`w`, random ends, fixed seed) with COPY FROM (not measured),
and the same rows in an SQLite database with the tables `person` and `knows`.
Then, per format:

- export: `EXPORT DATABASE '<dir>' WITH {format: ...}`; the baseline writes
  both tables to files of that format: JSON lines with the json module, CSV
  with the csv module, Parquet with pyarrow (columns read from SQLite);
- import: `IMPORT DATABASE '<dir>'` into a fresh database (it ends with the
  topology rebuild); the baseline creates the two tables in a fresh SQLite
  database and loads its files in one transaction (JSON lines and CSV row by
  row through the json and csv modules, Parquet through pyarrow).

SQLite keeps no graph structure, no label index and no adjacency: its load is
the least a load can do, so the ratios show the price of everything the graph
store keeps. After every import both sides count nodes and relationships and
sum `v` and `w`; answers that differ from the generated data make the script
exit with status 1.

Printed per step: wall and CPU seconds (all threads of the process) of both
sides, the thread counts, and the ratios engine / baseline. EXPORT runs on one
thread, IMPORT's COPY lines too; its closing rebuild uses the configured thread
count (automatic). The baseline runs on one thread.

    PYTHONPATH=build/python python3 bench/export_bench.py [--nodes N] [--edges M] [--formats jsonl,csv,parquet]
"""
from __future__ import annotations

import argparse
import csv
import json
import os
import random
import resource
import sqlite3
import sys
import tempfile
import time


def cpu_seconds() -> float:
    r = resource.getrusage(resource.RUSAGE_SELF)
    return r.ru_utime + r.ru_stime


def timed(fn):
    wall, cpu = time.perf_counter(), cpu_seconds()
    out = fn()
    return out, time.perf_counter() - wall, cpu_seconds() - cpu


def generate(folder: str, nodes: int, edges: int, seed: int) -> dict:
    rng = random.Random(seed)
    src = [rng.randrange(nodes) for _ in range(edges)]
    dst = [rng.randrange(nodes) for _ in range(edges)]
    w = [rng.randrange(1000) for _ in range(edges)]
    v = [i % 997 for i in range(nodes)]
    paths = {"nodes": os.path.join(folder, "gen_nodes.jsonl"), "edges": os.path.join(folder, "gen_edges.jsonl")}
    with open(paths["nodes"], "w") as f:
        f.writelines(f'{{"_id":{i},"name":"p{i}","v":{v[i]}}}\n' for i in range(nodes))
    with open(paths["edges"], "w") as f:
        f.writelines(f'{{"_from":{a},"_to":{b},"w":{c}}}\n' for a, b, c in zip(src, dst, w))
    return {"expected": [nodes, edges, sum(v), sum(w)], "paths": paths,
            "rows": ([(i, f"p{i}", v[i]) for i in range(nodes)], list(zip(src, dst, w)))}


def kavrodb_answers(db) -> list:
    [[n, sv]] = [r["values"] for r in json.loads(db.query("MATCH (n:Person) RETURN count(n), sum(n.v)"))["records"]]
    [[m, sw]] = [r["values"] for r in json.loads(db.query("MATCH ()-[r:KNOWS]->() RETURN count(r), sum(r.w)"))["records"]]
    return [n, m, sv, sw]


def sqlite_answers(conn) -> list:
    n, sv = conn.execute("SELECT count(*), sum(v) FROM person").fetchone()
    m, sw = conn.execute("SELECT count(*), sum(w) FROM knows").fetchone()
    return [n, m, sv, sw]


def sqlite_create(path: str):
    conn = sqlite3.connect(path)
    conn.execute("CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, v INTEGER)")
    conn.execute("CREATE TABLE knows(src INTEGER, dst INTEGER, w INTEGER)")
    return conn


TABLES = {"person": ("nodes", ["id", "name", "v"]), "knows": ("edges", ["src", "dst", "w"])}


def sqlite_export(conn, folder: str, fmt: str) -> None:
    os.makedirs(folder, exist_ok=True)
    for table, (name, cols) in TABLES.items():
        path = os.path.join(folder, f"{name}.{fmt}")
        cursor = conn.execute(f"SELECT {', '.join(cols)} FROM {table}")
        if fmt == "jsonl":
            with open(path, "w") as f:
                f.writelines(json.dumps(dict(zip(cols, row))) + "\n" for row in cursor)
        elif fmt == "csv":
            with open(path, "w", newline="") as f:
                out = csv.writer(f)
                out.writerow(cols)
                out.writerows(cursor)
        else:
            import pyarrow as pa
            import pyarrow.parquet as pq

            rows = cursor.fetchall()
            pq.write_table(pa.table({c: [r[k] for r in rows] for k, c in enumerate(cols)}), path,
                           compression="NONE")


def sqlite_import(folder: str, fmt: str, path: str):
    conn = sqlite_create(path)
    with conn:
        for table, (name, cols) in TABLES.items():
            file = os.path.join(folder, f"{name}.{fmt}")
            if fmt == "jsonl":
                with open(file) as f:
                    rows = (tuple(json.loads(line)[c] for c in cols) for line in f)
                    conn.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)", rows)
            elif fmt == "csv":
                with open(file, newline="") as f:
                    reader = csv.reader(f)
                    next(reader)
                    conn.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)", reader)
            else:
                import pyarrow.parquet as pq

                for batch in pq.ParquetFile(file).iter_batches():
                    conn.executemany(f"INSERT INTO {table} VALUES (?, ?, ?)",
                                     zip(*(column.to_pylist() for column in batch.columns)))
    return conn


def line(what: str, ours: tuple, base: tuple, threads: str) -> str:
    return (f"{what:16s} kavrodb {ours[0]:7.2f} {ours[1]:7.2f} ({threads}) | sqlite {base[0]:7.2f} {base[1]:7.2f} (1)"
            f" | ratio wall {ours[0] / base[0]:5.2f} cpu {ours[1] / base[1]:5.2f}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nodes", type=int, default=200_000)
    parser.add_argument("--edges", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--formats", default="jsonl,csv,parquet")
    args = parser.parse_args()

    import kavrodb

    ok = True
    threads = str(os.cpu_count())
    with tempfile.TemporaryDirectory() as folder:
        data = generate(folder, args.nodes, args.edges, args.seed)
        expected = data["expected"]
        source = kavrodb.KavroDB(os.path.join(folder, "source"), 64)
        source.query(f"COPY Person FROM '{data['paths']['nodes']}'")
        source.query(f"COPY KNOWS FROM '{data['paths']['edges']}'")
        peer = sqlite_create(os.path.join(folder, "source.sqlite"))
        with peer:
            peer.executemany("INSERT INTO person VALUES (?, ?, ?)", data["rows"][0])
            peer.executemany("INSERT INTO knows VALUES (?, ?, ?)", data["rows"][1])
        del data["rows"]
        for name, answers in [("kavrodb source", kavrodb_answers(source)), ("sqlite source", sqlite_answers(peer))]:
            if answers != expected:
                print(f"FAILED: {name} gave {answers}, expected {expected}")
                ok = False
        print(f"{args.nodes} nodes, {args.edges} relationships; wall and CPU seconds")

        for fmt in args.formats.split(","):
            ours_dir, base_dir = os.path.join(folder, f"export-{fmt}"), os.path.join(folder, f"peer-{fmt}")
            _, ew, ec = timed(lambda: source.query(f"EXPORT DATABASE '{ours_dir}' WITH {{format: '{fmt}'}}"))
            _, bw, bc = timed(lambda: sqlite_export(peer, base_dir, fmt))
            print(line(f"export {fmt}", (ew, ec), (bw, bc), "1"))

            fresh = kavrodb.KavroDB(os.path.join(folder, f"fresh-{fmt}"), 64)
            _, iw, ic = timed(lambda: fresh.query(f"IMPORT DATABASE '{ours_dir}'"))
            conn, jw, jc = timed(lambda: sqlite_import(base_dir, fmt, os.path.join(folder, f"fresh-{fmt}.sqlite")))
            print(line(f"import {fmt}", (iw, ic), (jw, jc), f"1, rebuild {threads}"))
            print(line(f"round trip {fmt}", (ew + iw, ec + ic), (bw + jw, bc + jc), f"1, rebuild {threads}"))
            for name, answers in [(f"kavrodb {fmt}", kavrodb_answers(fresh)), (f"sqlite {fmt}", sqlite_answers(conn))]:
                if answers != expected:
                    print(f"FAILED: answers differ: {name} gave {answers}, expected {expected}")
                    ok = False
            conn.close()
            del fresh
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
