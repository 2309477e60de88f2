#!/usr/bin/env python3
"""Cypher query benchmark: kavrodb against the same questions asked of SQLite.

Both get the same generated data: N nodes labelled Person with properties
{id, age = id % 100, name = "p<id>"} and M KNOWS relationships between random
pairs (fixed seed), each with an integer weight w. kavrodb loads them through `add_nodes` / `add_edges` in
batches; the baseline, Python's own sqlite3 module (no code shared with
kavrodb), loads them into the tables person(id INTEGER PRIMARY KEY, age, name)
and knows(src, dst, w) of a database file in the same temporary folder, in one
transaction. Each question runs once to warm up and to take its answer, then
--repeat times; the figures are the medians of wall and CPU time (CPU: all
threads of this process). Every question ends with its rows as Python values
on both sides (kavrodb's JSON text is decoded).

Questions (t) and (u) aggregate over every relationship: count(r) with
sum(r.w), and the count per type(r); the baseline reads the knows table.

Question (o) looks --ids ids up (distinct, drawn with the seed, some beyond
the last node so that they find nothing); the baseline has an index on
knows(src), as kavrodb has its adjacency.

Question (d) times the statement floor: --trivial calls of `RETURN 1`, then
as many calls of an indexed point lookup `MATCH (n:Person {id: $id}) RETURN
n.name`, one id per call. Each is timed twice: the call alone (kavrodb's
`query` with its parameters text made beforehand, which returns the answer as
JSON text, against sqlite3's `execute(...).fetchall()`), and with the JSON
work a caller wanting Python values adds (`json.dumps` of the parameters,
`json.loads` of the answer), which for so small a statement costs more than
the statement itself. Reshaping the rows for comparison is left out of both.

Question (w) alternates a single-node CREATE with an indexed one-hop lookup
(--alternations pairs): every commit makes the next read plan again, whose
estimates read the pattern statistics, which must not be counted anew over
the whole graph. The baseline is the same alternation in SQLite (an INSERT
committed, then the indexed join).

Question (k) alternates a one-relationship CREATE (type NOTED, from one of
ten Person nodes to another, found by id) with the one-hop count from the
written start, `MATCH (a:Person {id: $id})-[:NOTED]->(b) RETURN count(b)`,
a fused count (--count-alternations pairs): every commit changes the graph,
and a count from one node must not rebuild the adjacency of the whole graph.
The baseline is the same alternation in SQLite (an INSERT into noted(src,
dst), indexed on src, committed, then the count joined with person).

Question (x) asks walks from one node found by id right after a write: the
fused two-hop count (also with the end's label tested), the fused count per
b.age of the nodes one hop away, a `*1..3` count and the rows of two- and
three-hop expansions. Per walk, --write-alternations start nodes are read
three ways, each read timed alone: warm with nothing written between (the
adjacency snapshot current), each right after a property write of the start
(the snapshot stays current, and so do the nodes each label holds; the next
statement plans again), and each right after a CREATE of one KNOWS
relationship from that start (the snapshot is then stale, and the walk reads
the stored adjacency of the nodes it expands). Printed: the medians per read
and the ratios after-write / alone for both writes (target: at most 3 each).
Every answer is compared with SQLite's after the same INSERT (joins of knows
with itself through its index on src, relationships pairwise different); the
property write must leave the answers alone.

Questions (e) and (f) find nodes by their id property through the property
index: (e) --lookups point lookups `WHERE p.id = $id` (one query each, the
baseline's primary key), (f) --ranges ranges `p.id >= $lo AND p.id < $lo + 100`;
all answers of a run are compared whole.

Question (s) is kavrodb alone: the point lookup of (e) as the index seek the
optimiser makes of it against the label scan and filter it replaces (the
`... OR false` form, which no rewrite takes), over --scans ids; printed as
the ratio scan / seek (target: at least 50).

Question (p) is kavrodb alone too: a join whose order the planner decides
from the pattern statistics, run right after a one-node write (the first
query after a write recomputes the statistics: one pass over the graph)
against the same query warm; the answers of both are compared.

Questions (g) to (i) count patterns: (g) two-hop paths from the node found
by its id, (h) directed triangles, (i) the ten nodes with most incoming KNOWS
(grouped degree, ties by id); the baseline joins knows with itself through
indexes on knows(src, dst) and knows(dst), and counts relationships pairwise
different as kavrodb does. Beside them kavrodb is measured alone (--alone):
the fused two-hop counts against the row pipeline alone
(KAVRODB_ROW_PIPELINE_ONLY=1, in a child process) and a label count answered
from the stored statistics against the scan it replaces.

Questions (l) and (r) use a graph of their own (--load-nodes nodes Pkg
{name}, and --reach-nodes nodes V {i} with --reach-degree LINK relationships
each to random nodes). (l) is the loading idiom `UNWIND $rows AS r MATCH
(a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) CREATE (a)-[:DEP]->(b)` over
--load-rows rows against the same work written as two MATCH clauses (type
DEP2); the relationships both made are compared afterwards. (r) counts the
nodes reachable from one node, `count(DISTINCT d)` over an unbounded
variable-length pattern, against a breadth-first search in C++ over the
generated edge list (bench/reach_floor, no engine code; --reach-floor names
it; adjacency built before timing), and, for reference, the same search in
plain Python. Target for both: kavrodb within 2x of the baseline. The
same count over `*1..k` for each k of --reach-bounds is set against the
unbounded one (target: within 2x) and checked against a Python
breadth-first search cut at k steps, against the unbounded answer when k
reaches as far as that search does, and for the smallest k against the form
that reads the relationship list (which enumerates every path).

Question (n) names labels: `MATCH (n) RETURN labels(n)` over a database of
its own whose nodes each carry a label no other node has (L0, L1, ...), at
--label-nodes nodes and at half as many. Each timed run is a child process
that opens the database and asks once, so no name is known before the
statement; the run ends with the rows as Python values. The baseline is
SQLite holding the same names in label(id, name) and the nodes in node(id,
label), joined, on a connection opened for the run. Both take time linear in
the nodes, so the ratio stays put from one size to the other, and so does
each side's growth (printed as time at the full size over time at half).
Checked: both give every node its one name.

Printed per question: wall and CPU seconds of both and the ratios
kavrodb / SQLite (smaller is better). kavrodb runs on --threads threads
(default: the processors this process may use), SQLite on one. The answers are
compared, and the script exits with status 1 when any differ.

Run with the module built in a build directory:

    PYTHONPATH=build/python python3 bench/query_bench.py [--nodes N] [--edges M]
"""
from __future__ import annotations

import argparse
import json
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from typing import Callable

import kavrodb as kavrodb_module
from kavrodb import KavroDB

from db_copy import child_copy

LABEL = "Person"
REL = "KNOWS"

# name -> (description, kavrodb text, SQLite text).
QUERIES = {
    "a": (
        "label scan, filter, projection",
        "MATCH (p:Person) WHERE p.age > 50 RETURN p.name",
        "SELECT name FROM person WHERE age > 50",
    ),
    "b": (
        "count over one-hop expansion",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN count(*)",
        "SELECT count(*) FROM knows JOIN person a ON a.id = knows.src JOIN person b ON b.id = knows.dst",
    ),
    "c": (
        "ORDER BY ... LIMIT 10",
        "MATCH (p:Person) RETURN p.name ORDER BY p.age DESC, p.id LIMIT 10",
        "SELECT name FROM person ORDER BY age DESC, id LIMIT 10",
    ),
    "t": (
        "count and sum over every relationship",
        "MATCH ()-[r]->() RETURN count(r), sum(r.w)",
        "SELECT count(*), sum(w) FROM knows",
    ),
    "u": (
        "relationships counted by type",
        "MATCH ()-[r]->() RETURN type(r), count(*)",
        "SELECT 'KNOWS', count(*) FROM knows",
    ),
}
TRIVIAL = ("RETURN 1", "SELECT 1")
# The statement floor with a store read: a point lookup through the property
# index (kavrodb) and the primary key (SQLite), one call per id.
FLOOR_LOOKUP = ("MATCH (n:Person {id: $id}) RETURN n.name", "SELECT name FROM person WHERE id = ?")
POINT_LOOKUP = (
    "point lookup by id property, per lookup",
    "MATCH (p:Person) WHERE p.id = $id RETURN p.id, p.name, p.age",
    "SELECT id, name, age FROM person WHERE id = ?",
)
RANGE_LOOKUP = (
    "range of 100 ids, per range",
    "MATCH (p:Person) WHERE p.id >= $lo AND p.id < $lo + 100 RETURN p.id, p.name",
    "SELECT id, name FROM person WHERE id >= ? AND id < ? + 100",
)
JOIN_AFTER_WRITE = "MATCH (a:Person {id: $id})-[:KNOWS]->(b) MATCH (c:Person {id: $id}) RETURN count(*)"
SEEK = "MATCH (p:Person) WHERE p.id = $id RETURN p.name"
SCAN = "MATCH (p:Person) WHERE p.id = $id OR false RETURN p.name"
# (o): the optional one-hop count per id of a parameter list, against a LEFT
# JOIN of the id list (json_each) with GROUP BY.
OPTIONAL_COUNT = (
    "optional one-hop count per listed id",
    "UNWIND $ids AS id OPTIONAL MATCH (n:Person {id: id})-[:KNOWS]->(m) RETURN id, count(m)",
    "SELECT j.value, count(k.dst) FROM json_each(?) j LEFT JOIN person p ON p.id = j.value "
    "LEFT JOIN knows k ON k.src = p.id GROUP BY j.value",
)


# name -> (description, kavrodb text, SQLite text); {id} is filled in by
# pattern_questions.
PATTERNS = {
    "g": (
        "two-hop count from one node found by id",
        "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = {id} RETURN count(*)",
        "SELECT count(*) FROM knows k1 JOIN knows k2 ON k2.src = k1.dst WHERE k1.src = {id} AND k1.rowid <> k2.rowid",
    ),
    "h": (
        "directed triangle count",
        "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person)-[:KNOWS]->(a) RETURN count(*)",
        "SELECT count(*) FROM knows k1 JOIN knows k2 ON k2.src = k1.dst "
        "JOIN knows k3 ON k3.src = k2.dst AND k3.dst = k1.src "
        "WHERE k1.rowid <> k2.rowid AND k2.rowid <> k3.rowid AND k1.rowid <> k3.rowid",
    ),
    "i": (
        "grouped degree, top 10",
        "MATCH (a:Person)-[:KNOWS]->(b:Person) RETURN b.id, count(*) AS c ORDER BY c DESC, b.id LIMIT 10",
        "SELECT b.id, count(*) AS c FROM knows JOIN person a ON a.id = knows.src JOIN person b ON b.id = knows.dst "
        "GROUP BY b.id ORDER BY c DESC, b.id LIMIT 10",
    ),
}

# Run by a child process with the row-pipeline switch on: opens the database,
# times each text (one warm-up, then the median of --repeat runs) and prints
# [[rows, wall, cpu], ...] as JSON.
PIPELINE_CHILD = """
import json, statistics, sys, time
from kavrodb import KavroDB
db = KavroDB(sys.argv[1], int(sys.argv[2]))
out = []
for text in json.loads(sys.argv[3]):
    rows = [r["values"] for r in json.loads(db.query(text))["records"]]
    walls, cpus = [], []
    for _ in range(int(sys.argv[4])):
        w, c = time.perf_counter(), time.process_time()
        db.query(text)
        walls.append(time.perf_counter() - w)
        cpus.append(time.process_time() - c)
    out.append([rows, statistics.median(walls), statistics.median(cpus), db.explain(text)])
print(json.dumps(out))
"""


def median_time(fn: Callable[[], object], repeat: int) -> tuple[float, float, object]:
    """Median wall and CPU seconds of fn() over `repeat` runs after one
    warm-up run, and the warm-up's answer."""
    answer = fn()
    walls, cpus = [], []
    for _ in range(max(repeat, 1)):
        wall, cpu = time.perf_counter(), time.process_time()
        fn()
        walls.append(time.perf_counter() - wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), statistics.median(cpus), answer


def node_props(i: int) -> dict:
    return {"id": i, "age": i % 100, "name": f"p{i}"}


def edge_weight(src: int, dst: int) -> int:
    # Integers: both sides' sums are exact whatever order they add in.
    return (src * 31 + dst) % 1000


def random_pairs(nodes: int, edges: int, seed: int) -> list[tuple[int, int]]:
    rng = random.Random(seed)
    return [(rng.randrange(nodes), rng.randrange(nodes)) for _ in range(edges)]


class KavroSide:
    def __init__(self, path: str, map_size_gb: int):
        self.db = KavroDB(path, map_size_gb)

    def load(self, nodes: int, pairs: list[tuple[int, int]], batch: int) -> None:
        node_items = [(LABEL, json.dumps(node_props(i))) for i in range(nodes)]
        ids: list[int] = []
        for lo in range(0, nodes, batch):
            ids.extend(self.db.add_nodes(node_items[lo : lo + batch]))
        del node_items
        edge_items = [(ids[s], ids[d], REL, json.dumps({"w": edge_weight(s, d)})) for s, d in pairs]
        for lo in range(0, len(edge_items), batch):
            self.db.add_edges(edge_items[lo : lo + batch])

    def rows(self, text: str, params: dict | None = None) -> list[list]:
        encoded = json.dumps(params) if params is not None else None
        return [r["values"] for r in json.loads(self.db.query(text, encoded))["records"]]


class SqliteSide:
    def __init__(self, path: str):
        self.db = sqlite3.connect(path)

    def load(self, nodes: int, pairs: list[tuple[int, int]]) -> None:
        with self.db:
            self.db.execute("CREATE TABLE person(id INTEGER PRIMARY KEY, age INTEGER, name TEXT)")
            self.db.execute("CREATE TABLE knows(src INTEGER, dst INTEGER, w INTEGER)")
            self.db.executemany("INSERT INTO person VALUES (?, ?, ?)", ((i, i % 100, f"p{i}") for i in range(nodes)))
            self.db.executemany("INSERT INTO knows VALUES (?, ?, ?)",
                                ((s, d, edge_weight(s, d)) for s, d in pairs))
            self.db.execute("CREATE INDEX knows_src ON knows(src)")

    def index_patterns(self) -> None:
        with self.db:
            self.db.execute("CREATE INDEX IF NOT EXISTS knows_src_dst ON knows(src, dst)")
            self.db.execute("CREATE INDEX IF NOT EXISTS knows_dst ON knows(dst)")

    def rows(self, text: str, params: tuple = ()) -> list[list]:
        return [list(r) for r in self.db.execute(text, params).fetchall()]


def summary(key: str, rows: list[list]) -> object:
    """What must agree between the two for each question: the multiset of
    names for (a), the count for (b), the names in order for (c), the rows for
    (d)."""
    if key == "a":
        return sorted(r[0] for r in rows)
    if key == "b":
        return rows[0][0] if rows else None
    if key == "c":
        return [r[0] for r in rows]
    return rows


def line(what: str, ours: tuple[float, float], base: tuple[float, float]) -> None:
    ratio = lambda a, b: a / b if b > 0 else float("inf")
    print(
        f"  {what:<48} kavrodb {ours[0]:9.4g}s wall {ours[1]:9.4g}s cpu | sqlite {base[0]:9.4g}s wall "
        f"{base[1]:9.4g}s cpu | ratio wall {ratio(ours[0], base[0]):6.3g}x cpu {ratio(ours[1], base[1]):6.3g}x"
    )


def statement_floor(ours: "KavroSide", base: "SqliteSide", args: argparse.Namespace) -> int:
    """(d): RETURN 1 and the indexed lookup, per call, alone and with the
    caller's JSON work; the number of differing answers."""
    failures = 0
    n = args.trivial
    rng = random.Random(args.seed + 5)
    ids = [rng.randrange(args.nodes) for _ in range(n)]
    texts = [json.dumps({"id": v}) for v in ids]
    cases = [
        (f"{TRIVIAL[0]} x {n}", TRIVIAL, [None] * n, [()] * n, [None] * n),
        (f"indexed lookup x {n}", FLOOR_LOOKUP, texts, [(v,) for v in ids], [{"id": v} for v in ids]),
    ]
    for what, (k_text, b_text), k_params, b_params, k_values in cases:
        query, execute = ours.db.query, base.db.execute

        def call_alone() -> list:
            return [query(k_text, p) for p in k_params]

        def call_with_json() -> list:
            return [json.loads(query(k_text, None if v is None else json.dumps(v))) for v in k_values]

        def sqlite_call() -> list:
            return [execute(b_text, p).fetchall() for p in b_params]

        alone = median_time(call_alone, args.repeat)
        with_json = median_time(call_with_json, args.repeat)
        b_wall, b_cpu, b_rows = median_time(sqlite_call, args.repeat)
        k_rows = [[r["values"] for r in json.loads(t)["records"]] for t in alone[2]]
        j_rows = [[r["values"] for r in doc["records"]] for doc in with_json[2]]
        b_rows = [[list(r) for r in rows] for rows in b_rows]
        if k_rows != b_rows or j_rows != b_rows:
            failures += 1
            print(f"FAILED: (d) {what}: answers differ: kavrodb {k_rows[:3]!r}..., sqlite {b_rows[:3]!r}...",
                  file=sys.stderr)
        line(f"(d) {what}, per call", (alone[0] / n, alone[1] / n), (b_wall / n, b_cpu / n))
        line(f"(d) {what}, with JSON, per call", (with_json[0] / n, with_json[1] / n), (b_wall / n, b_cpu / n))
    if "NodeIndexScan" not in ours.db.explain(FLOOR_LOOKUP[0]):
        failures += 1
        print("FAILED: (d) the lookup is not an index seek", file=sys.stderr)
    return failures


ALTERNATE_WRITE = ("CREATE (:Other {k: $k})", "INSERT INTO other VALUES (?)")
ALTERNATE_READ = (
    "MATCH (a:Person {id: $id})-[:KNOWS]->(b:Person) RETURN b.id",
    "SELECT b.id FROM knows JOIN person b ON b.id = knows.dst WHERE knows.src = ?",
)


def alternating_writes(ours: "KavroSide", base: "SqliteSide", args: argparse.Namespace) -> int:
    """(w): a one-node CREATE, then an indexed one-hop count, --alternations
    times; the number of differing answers."""
    n = args.alternations
    rng = random.Random(args.seed + 6)
    ids = [rng.randrange(args.nodes) for _ in range(n)]
    with base.db:
        base.db.execute("CREATE TABLE IF NOT EXISTS other(k INTEGER)")
    round_no = [0]

    def kavrodb_run() -> list:
        round_no[0] += 1
        out = []
        for i, v in enumerate(ids):
            ours.db.query(ALTERNATE_WRITE[0], json.dumps({"k": round_no[0] * n + i}))
            answer = json.loads(ours.db.query(ALTERNATE_READ[0], json.dumps({"id": v})))["records"]
            out.append(sorted(r["values"][0] for r in answer))
        return out

    def sqlite_run() -> list:
        round_no[0] += 1
        out = []
        for i, v in enumerate(ids):
            with base.db:
                base.db.execute(ALTERNATE_WRITE[1], (round_no[0] * n + i,))
            out.append(sorted(r[0] for r in base.db.execute(ALTERNATE_READ[1], (v,)).fetchall()))
        return out

    k_wall, k_cpu, k_rows = median_time(kavrodb_run, args.repeat)
    b_wall, b_cpu, b_rows = median_time(sqlite_run, args.repeat)
    failures = 0
    if k_rows != b_rows or not any(k_rows):
        failures += 1
        print(f"FAILED: (w) answers differ: kavrodb {k_rows[:5]!r}..., sqlite {b_rows[:5]!r}...", file=sys.stderr)
    line(f"(w) CREATE then one-hop lookup x {n}, per pair", (k_wall / n, k_cpu / n), (b_wall / n, b_cpu / n))
    return failures


COUNT_WRITE = (
    "MATCH (a:Person {id: $a}), (b:Person {id: $b}) CREATE (a)-[:NOTED]->(b)",
    "INSERT INTO noted VALUES (?, ?)",
)
COUNT_READ = (
    "MATCH (a:Person {id: $id})-[:NOTED]->(b) RETURN count(b)",
    "SELECT count(*) FROM person a JOIN noted ON noted.src = a.id WHERE a.id = ?",
)


def alternating_counts(ours: "KavroSide", base: "SqliteSide", args: argparse.Namespace) -> int:
    """(k): a one-relationship CREATE, then the fused one-hop count from one
    start node, --count-alternations times; the number of differing answers."""
    n = args.count_alternations
    rng = random.Random(args.seed + 7)
    # Few starts, so that their counts grow as the run writes.
    starts = [rng.randrange(args.nodes) for _ in range(10)]
    pairs = [(rng.choice(starts), rng.randrange(args.nodes)) for _ in range(n)]
    with base.db:
        base.db.execute("CREATE TABLE IF NOT EXISTS noted(src INTEGER, dst INTEGER)")
        base.db.execute("CREATE INDEX IF NOT EXISTS noted_src ON noted(src)")

    def kavrodb_run() -> list:
        out = []
        for a, b in pairs:
            ours.db.query(COUNT_WRITE[0], json.dumps({"a": a, "b": b}))
            out.append(ours.rows(COUNT_READ[0], {"id": a}))
        return out

    def sqlite_run() -> list:
        out = []
        for a, b in pairs:
            with base.db:
                base.db.execute(COUNT_WRITE[1], (a, b))
            out.append(base.rows(COUNT_READ[1], (a,)))
        return out

    k_wall, k_cpu, k_rows = median_time(kavrodb_run, args.repeat)
    b_wall, b_cpu, b_rows = median_time(sqlite_run, args.repeat)
    failures = 0
    plan = ours.db.explain(COUNT_READ[0])
    if k_rows != b_rows or "PathCount" not in plan:
        failures += 1
        print(f"FAILED: (k) answers differ: kavrodb {k_rows[:5]!r}..., sqlite {b_rows[:5]!r}...\n{plan}",
              file=sys.stderr)
    line(f"(k) CREATE then one-hop count x {n}, per pair", (k_wall / n, k_cpu / n), (b_wall / n, b_cpu / n))
    return failures


# (x): (description, kavrodb text, SQLite text); every answer is compared
# as a sorted list of rows.
TWO_HOPS_SQL = "FROM knows k1 JOIN knows k2 ON k2.src = k1.dst WHERE k1.src = ? AND k1.rowid <> k2.rowid"
THREE_HOPS_SQL = (
    "FROM knows k1 JOIN knows k2 ON k2.src = k1.dst JOIN knows k3 ON k3.src = k2.dst "
    "WHERE k1.src = ? AND k1.rowid <> k2.rowid AND k2.rowid <> k3.rowid AND k1.rowid <> k3.rowid"
)
WALKS_AFTER_WRITES = [
    ("two-hop count (fused)", "MATCH (a:Person {id: $id})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN count(c)",
     f"SELECT count(*) {TWO_HOPS_SQL}"),
    # Every node is a Person: the same count, with the end's label tested.
    ("two-hop count, labelled end (fused)",
     "MATCH (a:Person {id: $id})-[:KNOWS]->(b)-[:KNOWS]->(c:Person) RETURN count(c)",
     f"SELECT count(*) {TWO_HOPS_SQL}"),
    ("grouped count (fused)", "MATCH (a:Person {id: $id})-[:KNOWS]->(b) RETURN b.age, count(*)",
     "SELECT p.age, count(*) FROM knows k JOIN person p ON p.id = k.dst WHERE k.src = ? GROUP BY p.age"),
    ("*1..3 count", "MATCH (a:Person {id: $id})-[:KNOWS*1..3]->(b) RETURN count(*)",
     f"SELECT (SELECT count(*) FROM knows WHERE src = ?) + (SELECT count(*) {TWO_HOPS_SQL}) "
     f"+ (SELECT count(*) {THREE_HOPS_SQL})"),
    ("two-hop rows", "MATCH (a:Person {id: $id})-[:KNOWS]->(b)-[:KNOWS]->(c) RETURN c.id",
     f"SELECT k2.dst {TWO_HOPS_SQL}"),
    ("three-hop rows", "MATCH (a:Person {id: $id})-[:KNOWS]->(b)-[:KNOWS]->(c)-[:KNOWS]->(d) RETURN d.id",
     f"SELECT k3.dst {THREE_HOPS_SQL}"),
]
WALK_REL_WRITE = (
    "MATCH (a:Person {id: $a}), (b:Person {id: $b}) CREATE (a)-[:KNOWS {w: $w}]->(b)",
    "INSERT INTO knows VALUES (?, ?, ?)",
)
WALK_PROP_WRITE = "MATCH (a:Person {id: $a}) SET a.seen = $k"


def reads_after_writes(ours: "KavroSide", base: "SqliteSide", args: argparse.Namespace, threads: int) -> int:
    """(x): walks from one node, alone, after a property write and after a
    relationship write from their start; the number of differing answers."""
    n = args.write_alternations
    rng = random.Random(args.seed + 8)
    failures = 0
    median = statistics.median
    ratio = lambda a, b: a / b if b > 0 else float("inf")
    for what, k_text, b_text in WALKS_AFTER_WRITES:
        starts = [rng.randrange(args.nodes) for _ in range(n)]
        ends = [rng.randrange(args.nodes) for _ in range(n)]
        b_params = lambda s: (s,) * b_text.count("?")

        def ask(s: int) -> tuple[float, float, list]:
            text = json.dumps({"id": s})
            wall, cpu = time.perf_counter(), time.process_time()
            out = ours.db.query(k_text, text)
            wall, cpu = time.perf_counter() - wall, time.process_time() - cpu
            return wall, cpu, sorted(r["values"] for r in json.loads(out)["records"])

        def walk(write: Callable[[int, int], None] | None) -> tuple[float, float, list]:
            walls, cpus, answers = [], [], []
            for i, s in enumerate(starts):
                if write:
                    write(i, s)
                wall, cpu, rows = ask(s)
                walls.append(wall)
                cpus.append(cpu)
                answers.append(rows)
            return median(walls), median(cpus), answers

        def baseline() -> list:
            return [sorted(base.rows(b_text, b_params(s))) for s in starts]

        # Alone: the snapshot brought up to date first, then one warm-up pass.
        ours.db.query("CALL kavrodb.degree() YIELD nodeId RETURN count(*)")
        walk(None)
        alone = walk(None)
        expected = baseline()
        after_property = walk(lambda i, s: ours.db.query(WALK_PROP_WRITE, json.dumps({"a": s, "k": i})))
        b_answers, b_walls, b_cpus = [], [], []

        def write_relationship(i: int, s: int) -> None:
            w = edge_weight(s, ends[i])
            ours.db.query(WALK_REL_WRITE[0], json.dumps({"a": s, "b": ends[i], "w": w}))

        after_write = walk(write_relationship)
        for i, s in enumerate(starts):
            with base.db:
                base.db.execute(WALK_REL_WRITE[1], (s, ends[i], edge_weight(s, ends[i])))
            wall, cpu = time.perf_counter(), time.process_time()
            b_answers.append(sorted(base.rows(b_text, b_params(s))))
            b_walls.append(time.perf_counter() - wall)
            b_cpus.append(time.process_time() - cpu)
        for name, got, want in (("alone", alone[2], expected), ("after a property write", after_property[2], expected),
                                ("after a relationship write", after_write[2], b_answers)):
            if got != want:
                failures += 1
                shown = next((g, w) for g, w in zip(got, want) if g != w)
                print(f"FAILED: (x) {what} {name}: answers differ, first kavrodb {shown[0]!r}, sqlite {shown[1]!r}",
                      file=sys.stderr)
        if all(not a or a == [[0]] for a in b_answers):
            failures += 1
            print(f"FAILED: (x) {what}: every walk found nothing", file=sys.stderr)
        line(f"(x) {what} after a write, per read", after_write[:2], (median(b_walls), median(b_cpus)))
        print(
            f"      kavrodb alone {alone[0]:9.4g}s wall {alone[1]:9.4g}s cpu | after a property write "
            f"{after_property[0]:9.4g}s wall {after_property[1]:9.4g}s cpu | after a relationship write "
            f"{after_write[0]:9.4g}s wall {after_write[1]:9.4g}s cpu on {threads} threads"
        )
        for name, after in (("property write", after_property), ("relationship write", after_write)):
            print(
                f"      ratio after a {name} / alone: wall {ratio(after[0], alone[0]):6.3g}x "
                f"cpu {ratio(after[1], alone[1]):6.3g}x (target <= 3x)"
            )
    return failures


def pattern_questions(ours: "KavroSide", base: "SqliteSide", keys: str, nodes: int, seed: int, repeat: int) -> int:
    """(g), (h), (i) against SQLite; the number of questions whose answers differ."""
    failures = 0
    base.index_patterns()
    start = random.Random(seed + 2).randrange(nodes)
    for key, (what, ours_text, base_text) in PATTERNS.items():
        if key not in keys:
            continue
        ours_text, base_text = ours_text.replace("{id}", str(start)), base_text.replace("{id}", str(start))
        k_wall, k_cpu, k_rows = median_time(lambda: ours.rows(ours_text), repeat)
        b_wall, b_cpu, b_rows = median_time(lambda: base.rows(base_text), repeat)
        if k_rows != b_rows:
            failures += 1
            print(f"FAILED: ({key}) answers differ: kavrodb {k_rows!r}, sqlite {b_rows!r}", file=sys.stderr)
        line(f"({key}) {what}", (k_wall, k_cpu), (b_wall, b_cpu))
        print(f"      {ours.db.explain(ours_text).splitlines()[-1].strip()[:90]}")
    return failures


def kavrodb_alone(ours: "KavroSide", path: str, map_size_gb: int, nodes: int, seed: int, repeat: int) -> int:
    """kavrodb's rewrites against the plans without them; the number of
    comparisons whose answers differ."""
    failures = 0
    ratio = lambda a, b: a / b if b > 0 else float("inf")

    def compare(what: str, fast: tuple[float, float, object], slow: tuple[float, float, object], names: tuple[str, str]):
        nonlocal failures
        if fast[2] != slow[2]:
            failures += 1
            print(f"FAILED: {what}: answers differ: {fast[2]!r} vs {slow[2]!r}", file=sys.stderr)
        print(
            f"  {what:<40} {names[0]} {fast[0]:9.4g}s wall {fast[1]:9.4g}s cpu | {names[1]} {slow[0]:9.4g}s wall "
            f"{slow[1]:9.4g}s cpu | ratio wall {ratio(slow[0], fast[0]):6.3g}x cpu {ratio(slow[1], fast[1]):6.3g}x"
        )

    start = random.Random(seed + 2).randrange(nodes)
    fused = [
        ("fused two-hop count", "MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) RETURN count(*)"),
        ("fused two-hop count from one node",
         f"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(c:Person) WHERE a.id = {start} RETURN count(*)"),
        ("fused triangle count", PATTERNS["h"][1]),
        ("grouped degree top 10", PATTERNS["i"][1]),
    ]
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run(
        [sys.executable, "-c", PIPELINE_CHILD, child_copy(ours.db, path), str(map_size_gb), json.dumps([t for _, t in fused]),
         str(max(1, min(repeat, 3)))],
        capture_output=True, text=True, env=env)
    if child.returncode != 0:
        print(f"FAILED: row-pipeline child: {child.stderr[-2000:]}", file=sys.stderr)
        return failures + 1
    for (what, text), (rows, wall, cpu, plan) in zip(fused, json.loads(child.stdout.splitlines()[-1])):
        for fused_op in ("PathCount", "TriangleCount", "GroupedDegree"):
            if fused_op in plan:
                failures += 1
                print(f"FAILED: {what}: the row-pipeline plan holds {fused_op}", file=sys.stderr)
        compare(what, median_time(lambda: ours.rows(text), repeat), (wall, cpu, rows), ("fused", "rows only"))

    stats = median_time(lambda: ours.rows("MATCH (p:Person) RETURN count(*)"), repeat)
    scan = median_time(lambda: ours.rows("MATCH (p:Person) WITH p RETURN count(*)"), repeat)
    compare("label count: statistics vs scan", stats, scan, ("stats", "scan"))

    return failures


LABELS_OF_NODES = ("MATCH (n) RETURN labels(n)", "SELECT l.name FROM node n JOIN label l ON l.id = n.label")
# Run by a child process: builds the database of question (n), argv: path,
# map size, node count, batch.
LABELS_BUILD_CHILD = """
import sys
from kavrodb import KavroDB
db = KavroDB(sys.argv[1], int(sys.argv[2]))
n, batch = int(sys.argv[3]), int(sys.argv[4])
for lo in range(0, n, batch):
    db.add_nodes([("L" + str(i), "{}") for i in range(lo, min(n, lo + batch))])
"""
# Run by a child process: opens the database and asks once; prints
# [sorted label lists, wall, cpu] as JSON.
LABELS_ASK_CHILD = """
import json, sys, time
from kavrodb import KavroDB
db = KavroDB(sys.argv[1], int(sys.argv[2]))
w, c = time.perf_counter(), time.process_time()
rows = [r["values"][0] for r in json.loads(db.query(sys.argv[3]))["records"]]
wall, cpu = time.perf_counter() - w, time.process_time() - c
print(json.dumps([sorted(rows), wall, cpu]))
"""


def labels_of_nodes(tmp: str, args: argparse.Namespace) -> int:
    """(n) at half of --label-nodes and at all of them; the number of sizes
    whose answers differ."""
    failures = 0
    ratio = lambda a, b: a / b if b > 0 else float("inf")
    figures = []
    for n in (args.label_nodes // 2, args.label_nodes):
        path = os.path.join(tmp, f"labels_{n}")
        subprocess.run([sys.executable, "-c", LABELS_BUILD_CHILD, path, str(args.map_size_gb), str(n),
                        str(args.batch)], check=True)
        base_path = os.path.join(tmp, f"labels_{n}.sqlite")
        with sqlite3.connect(base_path) as base:
            base.execute("CREATE TABLE label(id INTEGER PRIMARY KEY, name TEXT)")
            base.execute("CREATE TABLE node(id INTEGER PRIMARY KEY, label INTEGER)")
            base.executemany("INSERT INTO label VALUES (?, ?)", ((i, f"L{i}") for i in range(n)))
            base.executemany("INSERT INTO node VALUES (?, ?)", ((i, i) for i in range(n)))
        base.close()

        def ours_run() -> tuple[list, float, float]:
            out = subprocess.run([sys.executable, "-c", LABELS_ASK_CHILD, path, str(args.map_size_gb),
                                  LABELS_OF_NODES[0]], capture_output=True, text=True, check=True)
            return tuple(json.loads(out.stdout.splitlines()[-1]))

        def base_run() -> tuple[list, float, float]:
            db = sqlite3.connect(base_path)
            w, c = time.perf_counter(), time.process_time()
            rows = [[name] for (name,) in db.execute(LABELS_OF_NODES[1]).fetchall()]
            wall, cpu = time.perf_counter() - w, time.process_time() - c
            db.close()
            return sorted(rows), wall, cpu

        runs = [ours_run() for _ in range(max(args.repeat, 1))]
        base_runs = [base_run() for _ in range(max(args.repeat, 1))]
        want = sorted([f"L{i}"] for i in range(n))
        if any(r[0] != want for r in runs) or any(r[0] != want for r in base_runs):
            failures += 1
            print(f"FAILED: (n) answers differ at {n} nodes: kavrodb {runs[0][0][:3]!r}..., "
                  f"sqlite {base_runs[0][0][:3]!r}...", file=sys.stderr)
        ours = statistics.median(r[1] for r in runs), statistics.median(r[2] for r in runs)
        base = statistics.median(r[1] for r in base_runs), statistics.median(r[2] for r in base_runs)
        line(f"(n) labels(n), {n} nodes, a label each", ours, base)
        figures.append((ours, base))
    (half, half_base), (full, full_base) = figures
    print(f"      full size / half size: kavrodb wall {ratio(full[0], half[0]):.3g}x cpu {ratio(full[1], half[1]):.3g}x"
          f" | sqlite wall {ratio(full_base[0], half_base[0]):.3g}x cpu {ratio(full_base[1], half_base[1]):.3g}x"
          f" (linear: about 2x)")
    return failures


LOAD_IDIOM = "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}), (b:Pkg {name: r.dst}) CREATE (a)-[:DEP]->(b)"
LOAD_TWO_CLAUSES = "UNWIND $rows AS r MATCH (a:Pkg {name: r.src}) MATCH (b:Pkg {name: r.dst}) CREATE (a)-[:DEP2]->(b)"
REACHABLE = "MATCH (s:V {i: $start})-[:LINK*]->(d) RETURN count(DISTINCT d)"
REACHABLE_WITHIN = "MATCH (s:V {i: $start})-[:LINK*1..%d]->(d) RETURN count(DISTINCT d)"
# The same, reading the relationship list: every path is enumerated.
REACHABLE_PATHS = "MATCH (s:V {i: $start})-[r:LINK*1..%d]->(d) WHERE size(r) > 0 RETURN count(DISTINCT d)"


def python_reachable(adjacency: list[list[int]], start: int) -> int:
    """Nodes reachable from `start` over one or more relationships."""
    seen = [False] * len(adjacency)
    queue, head, count = [start], 0, 0
    while head < len(queue):
        for m in adjacency[queue[head]]:
            if not seen[m]:
                seen[m] = True
                count += 1
                queue.append(m)
        head += 1
    return count


def python_reachable_within(adjacency: list[list[int]], start: int, steps: int) -> tuple[int, int]:
    """Nodes reachable from `start` over 1 to `steps` relationships, and
    the steps the search took before it ran out of nodes (at most `steps`)."""
    seen = [False] * len(adjacency)
    level, count, taken = [start], 0, 0
    while level and taken < steps:
        reached = []
        for v in level:
            for m in adjacency[v]:
                if not seen[m]:
                    seen[m] = True
                    count += 1
                    reached.append(m)
        if reached:
            taken += 1
        level = reached
    return count, taken


def loading_and_reachability(path: str, args: argparse.Namespace, threads: int) -> int:
    """(l) and (r) on a database of their own; the number of differing answers."""
    failures = 0
    ratio = lambda a, b: a / b if b > 0 else float("inf")

    def show(what: str, ours: tuple[float, float], names: tuple[str, str], base: tuple[float, float]) -> None:
        print(
            f"  {what:<40} {names[0]} {ours[0]:9.4g}s wall {ours[1]:9.4g}s cpu | {names[1]} {base[0]:9.4g}s wall "
            f"{base[1]:9.4g}s cpu | ratio wall {ratio(ours[0], base[0]):6.3g}x cpu {ratio(ours[1], base[1]):6.3g}x "
            f"(target <= 2x)"
        )

    db = KavroDB(path, args.map_size_gb)
    rng = random.Random(args.seed + 5)
    if "l" in args.queries:
        n = args.load_nodes
        for lo in range(0, n, args.batch):
            db.add_nodes([("Pkg", json.dumps({"name": f"k{i}"})) for i in range(lo, min(n, lo + args.batch))])
        rows = [{"src": f"k{rng.randrange(n)}", "dst": f"k{rng.randrange(n)}"} for _ in range(args.load_rows)]
        params = json.dumps({"rows": rows})
        idiom = median_time(lambda: db.query(LOAD_IDIOM, params), args.repeat)
        clauses = median_time(lambda: db.query(LOAD_TWO_CLAUSES, params), args.repeat)
        made = {}
        for rel in ("DEP", "DEP2"):
            out = json.loads(db.query(f"MATCH (a)-[:{rel}]->(b) RETURN a.name, b.name"))["records"]
            made[rel] = sorted(tuple(r["values"]) for r in out)
        want = sorted([(r["src"], r["dst"]) for r in rows] * (max(args.repeat, 1) + 1))
        if made["DEP"] != made["DEP2"] or made["DEP"] != want:
            failures += 1
            print(f"FAILED: (l) relationships differ: {len(made['DEP'])} vs {len(made['DEP2'])} "
                  f"(want {len(want)})", file=sys.stderr)
        show(f"(l) loading idiom, {len(rows)} rows on {n}", idiom[:2], ("comma", "two MATCH"), clauses[:2])
    if "r" in args.queries:
        n, degree = args.reach_nodes, args.reach_degree
        ids: list[int] = []
        for lo in range(0, n, args.batch):
            ids += db.add_nodes([("V", json.dumps({"i": i})) for i in range(lo, min(n, lo + args.batch))])
        pairs = [(s, rng.randrange(n)) for s in range(n) for _ in range(degree)]
        for lo in range(0, len(pairs), args.batch):
            db.add_edges([(ids[s], ids[t], "LINK", "{}") for s, t in pairs[lo : lo + args.batch]])
        adjacency: list[list[int]] = [[] for _ in range(n)]
        for s, t in pairs:
            adjacency[s].append(t)
        start = rng.randrange(n)
        params = json.dumps({"start": start})
        plan = db.explain(REACHABLE)
        ours = median_time(lambda: json.loads(db.query(REACHABLE, params))["records"][0]["values"][0], args.repeat)
        base = median_time(lambda: python_reachable(adjacency, start), args.repeat)
        if ours[2] != base[2] or "distinct ends" not in plan:
            failures += 1
            print(f"FAILED: (r) answers differ: kavrodb {ours[2]!r}, Python {base[2]!r}\n{plan}", file=sys.stderr)
        floor = args.reach_floor or os.path.join(os.path.dirname(os.path.abspath(kavrodb_module.__file__)),
                                                 os.pardir, "bench", "reach_floor")
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as edges:
            edges.write(f"{n}\n" + "".join(f"{s} {t}\n" for s, t in pairs))
        try:
            out = subprocess.run([floor, edges.name, str(start), str(max(args.repeat, 1))], capture_output=True,
                                 text=True)
        finally:
            os.unlink(edges.name)
        if out.returncode != 0:
            failures += 1
            print(f"FAILED: (r) the floor program: {out.stderr.strip()}", file=sys.stderr)
        else:
            c = json.loads(out.stdout.strip().splitlines()[-1])
            if c["reached"] != ours[2]:
                failures += 1
                print(f"FAILED: (r) answers differ: kavrodb {ours[2]!r}, C++ {c['reached']!r}", file=sys.stderr)
            show(f"(r) reachable count, {n} nodes x {degree}", ours[:2], ("kavrodb", "C++ BFS"), (c["wall"], c["cpu"]))
        show(f"(r) the same, for reference", ours[:2], ("kavrodb", "Python BFS"), base[:2])
        print(f"      {ours[2]} nodes reached; kavrodb on {threads} threads, the baselines on 1")
        bounds = sorted(int(k) for k in args.reach_bounds.split(",") if k)
        for k in bounds:
            text = REACHABLE_WITHIN % k
            within = median_time(lambda: json.loads(db.query(text, params))["records"][0]["values"][0], args.repeat)
            want, taken = python_reachable_within(adjacency, start, k)
            wrong = [] if "distinct ends" in db.explain(text) else ["not a walk"]
            if within[2] != want:
                wrong.append(f"Python BFS cut at {k} steps: {want!r}")
            if taken < k and within[2] != ours[2]:
                wrong.append(f"the unbounded count {ours[2]!r}")
            if k == bounds[0]:
                paths = json.loads(db.query(REACHABLE_PATHS % k, params))["records"][0]["values"][0]
                if within[2] != paths:
                    wrong.append(f"path enumeration: {paths!r}")
            if wrong:
                failures += 1
                print(f"FAILED: (r) *1..{k}: kavrodb {within[2]!r}, " + "; ".join(wrong), file=sys.stderr)
            show(f"(r) *1..{k}: {within[2]} reached, against *", within[:2], ("*1..k", "*"), ours[:2])
    del db
    return failures


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--nodes", type=int, default=1_000_000)
    ap.add_argument("--edges", type=int, default=1_000_000)
    ap.add_argument("--batch", type=int, default=50_000, help="items per add_nodes / add_edges call")
    ap.add_argument("--repeat", type=int, default=5, help="timed runs per question after one warm-up")
    ap.add_argument("--trivial", type=int, default=10_000, help="calls of the trivial question per timed run")
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--map-size-gb", type=int, default=16)
    ap.add_argument("--reach-floor", help="the reach_floor program of (r) (default: build/bench beside the module)")
    ap.add_argument("--queries", default="abctudwkxefospghilrn",
                    help="which of a, b, c, t, u, d, w, k, x, e, f, o, s, p, g, h, i, l, r, n to run")
    ap.add_argument("--alternations", type=int, default=1_000, help="CREATE / lookup pairs per run of question (w)")
    ap.add_argument("--count-alternations", type=int, default=200,
                    help="CREATE / count pairs per run of question (k)")
    ap.add_argument("--write-alternations", type=int, default=50,
                    help="start nodes per walk of question (x), each read alone and after each kind of write")
    ap.add_argument("--load-nodes", type=int, default=100_000, help="Pkg nodes of question (l)")
    ap.add_argument("--load-rows", type=int, default=1_000, help="rows loaded per run of question (l)")
    ap.add_argument("--reach-nodes", type=int, default=100_000, help="nodes of question (r)")
    ap.add_argument("--reach-degree", type=int, default=5, help="relationships per node of question (r)")
    ap.add_argument("--label-nodes", type=int, default=50_000,
                    help="nodes of question (n), each with a label of its own (also run at half)")
    ap.add_argument("--reach-bounds", default="3,8,12", help="upper bounds k of question (r)'s *1..k")
    ap.add_argument("--ids", type=int, default=1_000, help="ids listed in question (o)")
    ap.add_argument("--lookups", type=int, default=1_000, help="point lookups per run of question (e)")
    ap.add_argument("--ranges", type=int, default=100, help="ranges per run of question (f)")
    ap.add_argument("--scans", type=int, default=5, help="lookups per run of question (s)")
    ap.add_argument("--alone", type=int, default=1, help="1: also measure the fused counts against the row pipeline")
    ap.add_argument("--threads", type=int, default=0, help="kavrodb threads (0: the processors it may use)")
    args = ap.parse_args()

    threads = args.threads if args.threads > 0 else len(os.sched_getaffinity(0))
    # Read by the engine at each call that spreads work over threads.
    os.environ["KAVRODB_NUM_THREADS"] = str(threads)

    pairs = random_pairs(args.nodes, args.edges, args.seed)
    failures = 0
    with tempfile.TemporaryDirectory(prefix="query_bench_") as tmp:
        ours = KavroSide(os.path.join(tmp, "kavrodb"), args.map_size_gb)
        base = SqliteSide(os.path.join(tmp, "baseline.sqlite"))
        print(
            f"query_bench: {args.nodes} {LABEL} nodes, {args.edges} {REL} relationships, seed {args.seed}; "
            f"kavrodb on {threads} threads, sqlite {sqlite3.sqlite_version} on 1; median of {args.repeat} runs"
        )
        load_ours = time.perf_counter(), time.process_time()
        ours.load(args.nodes, pairs, args.batch)
        load_ours = time.perf_counter() - load_ours[0], time.process_time() - load_ours[1]
        load_base = time.perf_counter(), time.process_time()
        base.load(args.nodes, pairs)
        load_base = time.perf_counter() - load_base[0], time.process_time() - load_base[1]
        line("load (batch calls vs one transaction)", load_ours, load_base)

        for key, (what, ours_text, base_text) in QUERIES.items():
            if key not in args.queries:
                continue
            k_wall, k_cpu, k_rows = median_time(lambda: ours.rows(ours_text), args.repeat)
            b_wall, b_cpu, b_rows = median_time(lambda: base.rows(base_text), args.repeat)
            k_sum, b_sum = summary(key, k_rows), summary(key, b_rows)
            if k_sum != b_sum:
                failures += 1
                shown = lambda v: repr(v) if len(repr(v)) < 200 else repr(v)[:200] + "..."
                print(f"FAILED: ({key}) answers differ: kavrodb {shown(k_sum)}, sqlite {shown(b_sum)}", file=sys.stderr)
            line(f"({key}) {what}", (k_wall, k_cpu), (b_wall, b_cpu))

        def per_value(rows: Callable[..., list], text: str, values: list, wrap: Callable) -> Callable[[], list]:
            return lambda: [rows(text, wrap(v)) for v in values]

        if "d" in args.queries:
            failures += statement_floor(ours, base, args)
        if "w" in args.queries:
            failures += alternating_writes(ours, base, args)
        if "k" in args.queries:
            failures += alternating_counts(ours, base, args)
        if "x" in args.queries:
            failures += reads_after_writes(ours, base, args, threads)
        if "e" in args.queries:
            what, ours_text, base_text = POINT_LOOKUP
            rng = random.Random(args.seed + 2)
            ids = [rng.randrange(args.nodes + args.nodes // 10 + 1) for _ in range(args.lookups)]
            k_wall, k_cpu, k_rows = median_time(per_value(ours.rows, ours_text, ids, lambda v: {"id": v}), args.repeat)
            b_wall, b_cpu, b_rows = median_time(per_value(base.rows, base_text, ids, lambda v: (v,)), args.repeat)
            if k_rows != b_rows:
                failures += 1
                print(f"FAILED: (e) answers differ: kavrodb {k_rows[:5]!r}..., sqlite {b_rows[:5]!r}...", file=sys.stderr)
            n = len(ids)
            line(f"(e) {what}", (k_wall / n, k_cpu / n), (b_wall / n, b_cpu / n))
        if "f" in args.queries:
            what, ours_text, base_text = RANGE_LOOKUP
            rng = random.Random(args.seed + 3)
            los = [rng.randrange(args.nodes) for _ in range(args.ranges)]
            k_wall, k_cpu, k_rows = median_time(per_value(ours.rows, ours_text, los, lambda v: {"lo": v}), args.repeat)
            b_wall, b_cpu, b_rows = median_time(per_value(base.rows, base_text, los, lambda v: (v, v)), args.repeat)
            # Each range's rows as a multiset: neither side promises an order.
            k_sets = [sorted(map(tuple, r)) for r in k_rows]
            b_sets = [sorted(map(tuple, r)) for r in b_rows]
            if k_sets != b_sets or not any(k_sets):
                failures += 1
                print(f"FAILED: (f) answers differ: kavrodb {k_sets[:2]!r}..., sqlite {b_sets[:2]!r}...", file=sys.stderr)
            n = len(los)
            line(f"(f) {what}", (k_wall / n, k_cpu / n), (b_wall / n, b_cpu / n))
        if "s" in args.queries:
            rng = random.Random(args.seed + 4)
            ids = [rng.randrange(args.nodes) for _ in range(args.scans)]
            s_wall, s_cpu, s_rows = median_time(per_value(ours.rows, SEEK, ids, lambda v: {"id": v}), args.repeat)
            f_wall, f_cpu, f_rows = median_time(per_value(ours.rows, SCAN, ids, lambda v: {"id": v}), args.repeat)
            seek_plan, scan_plan = ours.db.explain(SEEK), ours.db.explain(SCAN)
            if s_rows != f_rows or "NodeIndexScan" not in seek_plan or "LabelScan" not in scan_plan:
                failures += 1
                print(f"FAILED: (s) answers or plans differ: {s_rows!r} {f_rows!r}\n{seek_plan}{scan_plan}",
                      file=sys.stderr)
            n = len(ids)
            print(
                f"  {'(s) kavrodb index seek vs label scan':<40} seek {s_wall / n:9.4g}s wall {s_cpu / n:9.4g}s cpu | "
                f"scan {f_wall / n:9.4g}s wall {f_cpu / n:9.4g}s cpu | scan / seek wall {f_wall / s_wall:8.4g}x "
                f"cpu {f_cpu / max(s_cpu, 1e-9):8.4g}x (target >= 50x)"
            )
        if "p" in args.queries:
            params = {"id": args.nodes // 2}

            def after_write() -> list:
                ours.db.add_node("Other", "{}")
                return ours.rows(JOIN_AFTER_WRITE, params)

            c_wall, c_cpu, c_rows = median_time(after_write, args.repeat)
            w_wall, w_cpu, w_rows = median_time(lambda: ours.rows(JOIN_AFTER_WRITE, params), args.repeat)
            if c_rows != w_rows:
                failures += 1
                print(f"FAILED: (p) answers differ: after a write {c_rows!r}, warm {w_rows!r}", file=sys.stderr)
            print(
                f"  {'(p) kavrodb join after a write vs warm':<40} after write {c_wall:9.4g}s wall {c_cpu:9.4g}s cpu | "
                f"warm {w_wall:9.4g}s wall {w_cpu:9.4g}s cpu | ratio wall {c_wall / w_wall:8.4g}x"
            )
        if "o" in args.queries:
            what, ours_text, base_text = OPTIONAL_COUNT
            rng = random.Random(args.seed + 1)
            ids = rng.sample(range(args.nodes + args.ids // 10 + 1), min(args.ids, args.nodes))
            k_wall, k_cpu, k_rows = median_time(lambda: ours.rows(ours_text, {"ids": ids}), args.repeat)
            b_wall, b_cpu, b_rows = median_time(lambda: base.rows(base_text, (json.dumps(ids),)), args.repeat)
            if sorted(map(tuple, k_rows)) != sorted(map(tuple, b_rows)) or len(k_rows) != len(ids):
                failures += 1
                print(f"FAILED: (o) answers differ: kavrodb {k_rows[:5]!r}..., sqlite {b_rows[:5]!r}...", file=sys.stderr)
            line(f"(o) {what}", (k_wall, k_cpu), (b_wall, b_cpu))
        failures += pattern_questions(ours, base, args.queries, args.nodes, args.seed, args.repeat)
        if args.alone:
            failures += kavrodb_alone(ours, os.path.join(tmp, "kavrodb"), args.map_size_gb, args.nodes, args.seed,
                                      args.repeat)
        base.db.close()
        if "l" in args.queries or "r" in args.queries:
            failures += loading_and_reachability(os.path.join(tmp, "kavrodb_own"), args, threads)
        if "n" in args.queries:
            failures += labels_of_nodes(tmp, args)
    if failures == 0:
        print("  answers checked: all equal")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
