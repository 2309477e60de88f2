#!/usr/bin/env python3
"""Write statement benchmark: kavrodb against the same writes done with SQLite.

The baseline is Python's own sqlite3 module (no code shared with kavrodb),
writing a table person(id INTEGER PRIMARY KEY, age, name) in a database file
of the same temporary folder, each step in one transaction, as each kavrodb
statement is one write transaction.

Steps, both engines on the same generated rows (fixed seed):
  a) insert N rows: UNWIND $rows AS r CREATE (:Person {id, age, name}) /
     executemany INSERT.
  b) update every row: MATCH (p:Person) SET p.age = p.age + 1 /
     UPDATE person SET age = age + 1.
  c) upsert K rows into a table of K rows, half the keys present, for each K
     of --merge-sizes: UNWIND $rows AS r MERGE (p:Person {id: r.id}) /
     INSERT ... ON CONFLICT(id) DO NOTHING; time per 1k rows per size.
  d) for each N of --set-match-sizes, N rows with a random i below N: a
     MATCH tied to each row of a SET in the same statement,
     MATCH (a:P) SET a.t = true WITH a MATCH (b:P) WHERE b.i = a.i + 1
     RETURN count(*) / UPDATE p SET t = 1 and SELECT count(*) FROM p a JOIN
     p b ON b.i = a.i + 1 (index on i) in one transaction; then the same
     without the SET / the SELECT alone. Median of --repeat runs each; also
     printed: kavrodb with the SET over kavrodb without it (target at most
     10), as the later MATCH reads the index once per row either way.
After each step the answers (row count, age sum, ids; the counts of d) are
read back on both sides and compared; the script exits with status 1 when any
differ.

Printed: wall and CPU seconds (CPU: all threads of this process) of both and
the ratios kavrodb / SQLite (smaller is better). Writes are serial in both
engines; kavrodb runs with --threads threads for anything it spreads, SQLite
on one.

Step b) is also set against the store's floor, --set-rounds times in a row:
bench/store_floor (C++, LMDB and its own MessagePack reader and writer, no
engine code, one thread) adds 1 to "age" in a copy of the database taken
before the first round, in one write transaction: it reads every Person
record, decodes it and its property map, encodes both again with the new age,
puts the record and moves the node's property index key of "age" to the new
value. After each round both databases are compared entry by entry in all
twelve LMDB databases (status 1 on any difference); the ratio kavrodb / floor
is printed per round and as the median (target: at most 2). --floor names the
program (default: beside the module, build/bench/store_floor).

With --before DIR (a folder holding another build's `kavrodb` module, for
example one of main), steps a) and b) first run with that module in a child
process, against the same floor, so that the figures stand side by side.

    PYTHONPATH=build/python python3 bench/write_bench.py [--rows N] [--before DIR]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from kavrodb import KavroDB


def timed(fn) -> tuple[float, float]:
    wall, cpu = time.perf_counter(), time.process_time()
    fn()
    return time.perf_counter() - wall, time.process_time() - cpu


def line(what: str, ours: tuple[float, float], base: tuple[float, float]) -> None:
    print(f"{what:<44} kavrodb {ours[0]:8.3f}s wall {ours[1]:8.3f}s cpu | sqlite {base[0]:8.3f}s wall "
          f"{base[1]:8.3f}s cpu | ratio wall {ours[0] / max(base[0], 1e-9):6.2f} cpu "
          f"{ours[1] / max(base[1], 1e-9):6.2f}")


def person_rows(n: int, seed: int) -> list[dict]:
    rnd = random.Random(seed)
    return [{"id": i, "age": rnd.randrange(100), "name": f"p{i}"} for i in range(n)]


class Ours:
    def __init__(self, path: str):
        self.db = KavroDB(path, 4)

    def query(self, text: str, params: dict | None = None) -> list[list]:
        out = self.db.query(text, None if params is None else json.dumps(params))
        return [r["values"] for r in json.loads(out)["records"]]

    def summary(self) -> tuple:
        count, total = self.query("MATCH (p:Person) RETURN count(p), sum(p.age)")[0]
        ids = sorted(r[0] for r in self.query("MATCH (p:Person) RETURN p.id"))
        return count, total or 0, ids

    def clear(self) -> None:
        self.query("MATCH (p:Person) DETACH DELETE p")


class Base:
    def __init__(self, path: str):
        self.db = sqlite3.connect(path, isolation_level=None)
        self.db.execute("CREATE TABLE person(id INTEGER PRIMARY KEY, age INTEGER, name TEXT)")

    def write(self, sql: str, rows: list[tuple] | None = None) -> None:
        self.db.execute("BEGIN")
        if rows is None:
            self.db.execute(sql)
        else:
            self.db.executemany(sql, rows)
        self.db.execute("COMMIT")

    def summary(self) -> tuple:
        count, total = self.db.execute("SELECT count(*), sum(age) FROM person").fetchone()
        ids = [r[0] for r in self.db.execute("SELECT id FROM person ORDER BY id")]
        return count, total or 0, ids

    def clear(self) -> None:
        self.write("DELETE FROM person")


def median_timed(fn, repeat: int) -> tuple[tuple[float, float], object]:
    """The median wall and CPU time of `repeat` runs of fn, and its last answer."""
    runs, answer = [], None
    for _ in range(max(repeat, 1)):
        wall, cpu = time.perf_counter(), time.process_time()
        answer = fn()
        runs.append((time.perf_counter() - wall, time.process_time() - cpu))
    return (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs)), answer


def set_then_match(tmp: str, n: int, seed: int, repeat: int) -> int:
    """Step d) at n nodes; the number of answers that differ."""
    rnd = random.Random(seed + n)
    values = [rnd.randrange(n) for _ in range(n)]
    ours = KavroDB(os.path.join(tmp, f"set-match-{n}"), 4)
    ours.query("UNWIND $v AS i CREATE (:P {i: i})", json.dumps({"v": values}))
    base = sqlite3.connect(os.path.join(tmp, f"set-match-{n}.sqlite"), isolation_level=None)
    base.execute("CREATE TABLE p(i INTEGER, t INTEGER)")
    base.execute("BEGIN")
    base.executemany("INSERT INTO p(i) VALUES (?)", [(v,) for v in values])
    base.execute("CREATE INDEX p_i ON p(i)")
    base.execute("COMMIT")
    join = "SELECT count(*) FROM p a JOIN p b ON b.i = a.i + 1"

    def count(text: str) -> int:
        return json.loads(ours.query(text))["records"][0]["values"][0]

    def base_with_update() -> int:
        base.execute("BEGIN")
        base.execute("UPDATE p SET t = 1")
        c = base.execute(join).fetchone()[0]
        base.execute("COMMIT")
        return c

    read = "WITH a MATCH (b:P) WHERE b.i = a.i + 1 RETURN count(*)"
    t_set, c_set = median_timed(lambda: count(f"MATCH (a:P) SET a.t = true {read}"), repeat)
    t_plain, c_plain = median_timed(lambda: count(f"MATCH (a:P) {read}"), repeat)
    b_set, bc_set = median_timed(base_with_update, repeat)
    b_plain, bc_plain = median_timed(lambda: base.execute(join).fetchone()[0], repeat)
    line(f"d) MATCH after SET, {n} nodes", t_set, b_set)
    line(f"d) the same without SET, {n} nodes", t_plain, b_plain)
    print(f"d) {n} nodes, with SET / without: wall {t_set[0] / max(t_plain[0], 1e-9):.2f} "
          f"cpu {t_set[1] / max(t_plain[1], 1e-9):.2f} (target <= 10)")
    base.close()
    del ours
    if c_set == c_plain == bc_set == bc_plain:
        return 0
    print(f"ANSWERS DIFFER in d) at {n} nodes: kavrodb {c_set} with SET, {c_plain} without; "
          f"sqlite {bc_set}, {bc_plain}")
    return 1


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rows", type=int, default=100_000)
    ap.add_argument("--merge-sizes", default="1000,10000,100000")
    ap.add_argument("--threads", type=int, default=0, help="kavrodb threads (0: the processors it may use)")
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--set-rounds", type=int, default=3, help="rounds of step b), each against the floor")
    ap.add_argument("--set-match-sizes", default="10000,20000", help="node counts of step d)")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs of each statement of step d)")
    ap.add_argument("--floor", help="the store_floor program (default: build/bench beside the module)")
    ap.add_argument("--before", help="a folder holding another build's kavrodb module, run first for a) and b)")
    args = ap.parse_args()
    floor = args.floor or os.path.join(os.path.dirname(os.path.abspath(sys.modules["kavrodb"].__file__)), os.pardir,
                                       "bench", "store_floor")
    if args.before:
        print(f"--- before: the kavrodb module of {args.before}")
        out = subprocess.run([sys.executable, __file__, "--rows", str(args.rows), "--merge-sizes", "",
                              "--set-match-sizes", "",
                              "--threads", str(args.threads), "--seed", str(args.seed), "--set-rounds",
                              str(args.set_rounds), "--floor", floor],
                             env=dict(os.environ, PYTHONPATH=os.path.abspath(args.before)), capture_output=True,
                             text=True)
        print(out.stdout + out.stderr, end="")
        if out.returncode != 0:
            print("FAILED: the run before")
            return 1
        print("--- after: this build's module")
    threads = args.threads if args.threads > 0 else len(os.sched_getaffinity(0))
    os.environ["KAVRODB_NUM_THREADS"] = str(threads)
    bad = 0

    def check(what: str, ours: tuple, base: tuple) -> None:
        nonlocal bad
        if ours != base:
            bad += 1
            print(f"ANSWERS DIFFER after {what}: kavrodb {ours[:2]} sqlite {base[:2]}")

    with tempfile.TemporaryDirectory() as tmp:
        ours, base = Ours(os.path.join(tmp, "kavro")), Base(os.path.join(tmp, "base.sqlite"))
        print(f"kavrodb on {threads} threads, sqlite {sqlite3.sqlite_version} on 1")
        rows = person_rows(args.rows, args.seed)
        t_ours = timed(lambda: ours.query("UNWIND $rows AS r CREATE (:Person {id: r.id, age: r.age, name: r.name})",
                                          {"rows": rows}))
        t_base = timed(lambda: base.write("INSERT INTO person(id, age, name) VALUES (?, ?, ?)",
                                          [(r["id"], r["age"], r["name"]) for r in rows]))
        line(f"a) CREATE {args.rows} rows", t_ours, t_base)
        check("a", ours.summary(), base.summary())

        floor_dir = os.path.join(tmp, "floor")
        os.mkdir(floor_dir)
        shutil.copyfile(os.path.join(tmp, "kavro", "data.mdb"), os.path.join(floor_dir, "data.mdb"))
        ratios = []
        for round_ in range(1, args.set_rounds + 1):
            t_ours = timed(lambda: ours.query("MATCH (p:Person) SET p.age = p.age + 1"))
            t_base = timed(lambda: base.write("UPDATE person SET age = age + 1"))
            line(f"b) SET over {args.rows} rows, round {round_}", t_ours, t_base)
            check("b", ours.summary(), base.summary())
            out = subprocess.run([floor, "set", floor_dir, "Person", "age"], capture_output=True, text=True)
            if out.returncode != 0:
                print(f"FAILED: floor\n{out.stderr}")
                return 1
            f = json.loads(out.stdout.strip().splitlines()[-1])
            same = subprocess.run([floor, "compare", os.path.join(tmp, "kavro"), floor_dir], capture_output=True,
                                  text=True)
            if same.returncode != 0:
                bad += 1
                print(f"ANSWERS DIFFER: the SET stored other bytes than the floor: {same.stderr.strip()}")
            ratios.append((t_ours[0] / f["wall"], t_ours[1] / f["cpu"]))
            print(f"{'   vs floor (1 thread)':<44} kavrodb {t_ours[0]:8.3f}s wall {t_ours[1]:8.3f}s cpu | floor  "
                  f"{f['wall']:8.3f}s wall {f['cpu']:8.3f}s cpu | ratio wall {ratios[-1][0]:6.2f} cpu "
                  f"{ratios[-1][1]:6.2f}")
        print(f"b) SET / floor, median of {len(ratios)}: wall {statistics.median(r[0] for r in ratios):.2f} "
              f"cpu {statistics.median(r[1] for r in ratios):.2f} (target <= 2)")

        per_k = {}
        for k in (int(s) for s in args.merge_sizes.split(",") if s):
            ours.clear()
            base.clear()
            present = [{"id": 2 * i, "age": 0, "name": ""} for i in range(k)]
            ours.query("UNWIND $rows AS r CREATE (:Person {id: r.id, age: r.age})", {"rows": present})
            base.write("INSERT INTO person(id, age) VALUES (?, ?)", [(r["id"], 0) for r in present])
            # Half the keys are present (the even ones), half are new.
            keys = [{"id": i} for i in range(k)]
            t_ours = timed(lambda: ours.query("UNWIND $rows AS r MERGE (p:Person {id: r.id}) "
                                              "ON CREATE SET p.age = 1", {"rows": keys}))
            t_base = timed(lambda: base.write("INSERT INTO person(id, age) VALUES (?, 1) ON CONFLICT(id) DO NOTHING",
                                              [(r["id"],) for r in keys]))
            per_k[k] = t_ours[0] / (k / 1000)
            line(f"c) MERGE {k} rows into {k} (per 1k: {per_k[k] * 1000:.1f} ms)", t_ours, t_base)
            check(f"c {k}", ours.summary(), base.summary())
        if len(per_k) > 1:
            small, large = min(per_k), max(per_k)
            print(f"c) kavrodb time per 1k rows at {large} / at {small}: {per_k[large] / per_k[small]:.2f}")

        for n in (int(s) for s in args.set_match_sizes.split(",") if s):
            bad += set_then_match(tmp, n, args.seed, args.repeat)
    if bad:
        print(f"{bad} answer(s) differ")
        return 1
    print("all answers agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
