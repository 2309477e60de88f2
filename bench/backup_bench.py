#!/usr/bin/env python3
"""backup, backup_compact and restore of kavrodb against `cp` of the same file.

Builds a database of about --gb GiB (default 2) of nodes with 4 KiB text
properties, deletes every tenth node (so the compact copy has free pages to
leave out), then times, best of --runs (default 3) with a warm page cache:

- `cp <db>/data.mdb <file>` followed by `sync -f <file>` (the baseline, run as
  child processes);
- `backup(<file>)`, which also syncs its file before renaming it into place;
- `backup_compact(<file>)`;
- `KavroDB.restore(<file>, <dir>)` of the plain backup, which copies it,
  checks every page its trees reach and syncs it, against `cp <file>
  <dir>/data.mdb` followed by `sync -f` (the restore baseline; the directory is
  removed before each run, outside the timing).

Printed: wall and CPU seconds (the baselines' CPU is their child processes';
the kavrodb calls' is this process's, all threads), throughput in MiB/s and
the ratio of throughput to cp's (goals: at least 0.5 for `backup`, near 1 for
`restore`). The copies are checked: the plain backup restores to a database
with the same node count as the source, the compact one too, and so does the
last timed restore; exit status 1 when a check fails.

    PYTHONPATH=build/python python3 bench/backup_bench.py [--gb 2] [--runs 3] [--dir /tmp]
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

from kavrodb import KavroDB

FAILURES: list[str] = []


def check(ok: bool, what: str) -> None:
    if not ok:
        FAILURES.append(what)
        print(f"FAILED: {what}", flush=True)


def cpu(who: int) -> float:
    r = resource.getrusage(who)
    return r.ru_utime + r.ru_stime


def best_of(runs: int, work, who: int, before=None) -> tuple[float, float]:
    """Best wall time of `runs` calls, and the CPU time of that call; `before`
    runs ahead of each call, untimed."""
    best = (float("inf"), 0.0)
    for _ in range(runs):
        if before:
            before()
        c0, t0 = cpu(who), time.perf_counter()
        work()
        wall, used = time.perf_counter() - t0, cpu(who) - c0
        if wall < best[0]:
            best = (wall, used)
    return best


def count(db: KavroDB) -> int:
    return json.loads(db.query("MATCH (n:N) RETURN count(n)"))["records"][0]["values"][0]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--gb", type=float, default=2.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--dir", default=None)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        src = os.path.join(tmp, "db")
        db = KavroDB(src, map_size_gb=int(args.gb * 2) + 2)
        pad = "p" * 4096
        nodes = int(args.gb * (1 << 30) / 4500)
        t0 = time.perf_counter()
        for start in range(0, nodes, 5000):
            n = min(5000, nodes - start)
            db.add_nodes([("N", json.dumps({"i": start + k, "pad": pad})) for k in range(n)])
        db.query("MATCH (n:N) WHERE n.i % 10 = 0 DELETE n")
        expected = count(db)
        data = os.path.join(src, "data.mdb")
        size = os.path.getsize(data)
        print(f"built {nodes} nodes, {expected} kept, data file {size / (1 << 20):.0f} MiB "
              f"in {time.perf_counter() - t0:.1f} s", flush=True)
        with open(data, "rb") as f:  # warm the page cache
            while f.read(1 << 24):
                pass

        target = os.path.join(tmp, "copy")

        def cp() -> None:
            subprocess.run(["cp", data, target], check=True)
            subprocess.run(["sync", "-f", target], check=True)

        results = {
            "cp + sync": best_of(args.runs, cp, resource.RUSAGE_CHILDREN),
            "backup": best_of(args.runs, lambda: db.backup(target), resource.RUSAGE_SELF),
        }
        plain_size = os.path.getsize(target)
        restored = KavroDB.restore
        restored(target, os.path.join(tmp, "r_plain"))
        results["backup_compact"] = best_of(args.runs, lambda: db.backup_compact(target), resource.RUSAGE_SELF)
        compact_size = os.path.getsize(target)
        restored(target, os.path.join(tmp, "r_compact"))

        db.backup(target)
        restore_dir = os.path.join(tmp, "r_timed")

        def fresh() -> None:
            shutil.rmtree(restore_dir, ignore_errors=True)
            os.mkdir(restore_dir)

        def cp_restore() -> None:
            subprocess.run(["cp", target, os.path.join(restore_dir, "data.mdb")], check=True)
            subprocess.run(["sync", "-f", os.path.join(restore_dir, "data.mdb")], check=True)

        restore_results = {
            "cp + sync (restore)": best_of(args.runs, cp_restore, resource.RUSAGE_CHILDREN, fresh),
            "restore": best_of(args.runs, lambda: restored(target, restore_dir), resource.RUSAGE_SELF, fresh),
        }

        for name in ["r_plain", "r_compact", "r_timed"]:
            copy = KavroDB(os.path.join(tmp, name), map_size_gb=int(args.gb * 2) + 2)
            check(count(copy) == expected, f"{name}: {count(copy)} nodes, expected {expected}")
            del copy
            gc.collect()
        check(compact_size < plain_size, f"compact {compact_size} not smaller than plain {plain_size}")

        base_wall = results["cp + sync"][0]
        for name, (wall, used) in results.items():
            mib = (compact_size if name == "backup_compact" else size) / (1 << 20)
            print(f"{name:19s} wall {wall:7.2f} s  cpu {used:7.2f} s  {mib / wall:8.0f} MiB/s  "
                  f"throughput vs cp {base_wall / wall * (mib * (1 << 20) / size):5.2f}")
        base_wall = restore_results["cp + sync (restore)"][0]
        for name, (wall, used) in restore_results.items():
            mib = plain_size / (1 << 20)
            print(f"{name:19s} wall {wall:7.2f} s  cpu {used:7.2f} s  {mib / wall:8.0f} MiB/s  "
                  f"throughput vs cp {base_wall / wall:5.2f}")
        print(f"sizes: data file {size}, backup {plain_size}, compact {compact_size}")
    if FAILURES:
        print(f"{len(FAILURES)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
