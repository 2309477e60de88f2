#!/usr/bin/env python3
"""Temporal values: kavrodb's parsing, printing and calendar arithmetic against
Python peers, per value.

Cases (fixed seed, --n values each, default 1,000,000):
  (a) date-time texts with offsets: `UNWIND $t AS s RETURN count(toString(datetime(s)))`
      against `datetime.fromisoformat(s).isoformat()`;
  (b) durations: `... count(toString(duration(s)))` against isodate's
      `duration_isoformat(parse_duration(s))`;
  (c) per row `date(s) + duration('P1M3D')` against
      `date.fromisoformat(s) + relativedelta(months=1, days=3)` (python-dateutil).

The texts are chosen so that both sides print the same text, and a sample of
--sample values is compared first: the program exits with status 1 when any
differs. kavrodb is timed gross (the whole query) and net (gross minus the
same query without the measured call, `count(s)`); the peer is a plain Python
loop. Printed per case: wall and CPU seconds per value on each side, and the
ratios peer / kavrodb-net of wall and of CPU time (above 1 means kavrodb
is faster). Each timing is the
best of --repeat runs. Both sides evaluate on one thread: a query's expressions
run on the calling thread, the peers on the interpreter's.

The peers are for this benchmark only and are not installed by
scripts/install-deps.sh:

    python3 -m pip install isodate python-dateutil
    PYTHONPATH=build/python python3 bench/temporal_bench.py [--n 1000000]
"""
from __future__ import annotations

import argparse
import datetime as dt
import json
import random
import sys
import tempfile
import time

from dateutil.relativedelta import relativedelta
from isodate import duration_isoformat, parse_duration

from kavrodb import KavroDB


def datetime_texts(rng: random.Random, n: int) -> list[str]:
    # Seconds never 0 and offsets never 0: Python always prints seconds and
    # writes +00:00 where kavrodb writes Z.
    offsets = ["+01:00", "-05:00", "+05:30", "-03:30", "+09:00", "+14:00", "-11:00", "+02:45"]
    out = []
    for _ in range(n):
        out.append(f"{rng.randint(1900, 2100):04d}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d}"
                   f"T{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(1, 59):02d}"
                   f"{rng.choice(offsets)}")
    return out


def duration_texts(rng: random.Random, n: int) -> list[str]:
    # Every part present and below its carry, so neither side normalises.
    return [f"P{rng.randint(1, 30)}Y{rng.randint(1, 11)}M{rng.randint(1, 27)}DT{rng.randint(1, 23)}H"
            f"{rng.randint(1, 59)}M{rng.randint(1, 59)}S" for _ in range(n)]


def date_texts(rng: random.Random, n: int) -> list[str]:
    return [f"{rng.randint(1900, 2100):04d}-{rng.randint(1, 12):02d}-{rng.randint(1, 31 if rng.random() < 0.2 else 28):02d}"
            for _ in range(n)]


def valid_dates(texts: list[str]) -> list[str]:
    out = []
    for s in texts:
        try:
            dt.date.fromisoformat(s)
            out.append(s)
        except ValueError:
            pass
    return out


RD = relativedelta(months=1, days=3)

CASES = {
    "a": ("datetime(s) text round trip", datetime_texts, "toString(datetime(s))",
          lambda s: dt.datetime.fromisoformat(s).isoformat()),
    "b": ("duration(s) text round trip", duration_texts, "toString(duration(s))",
          lambda s: duration_isoformat(parse_duration(s))),
    "c": ("date(s) + duration('P1M3D')", lambda rng, n: valid_dates(date_texts(rng, n)),
          "date(s) + duration('P1M3D')", lambda s: dt.date.fromisoformat(s) + RD),
}


def timed(fn, repeat: int) -> tuple[float, float]:
    """Best wall and CPU seconds of `repeat` runs."""
    best_wall = best_cpu = float("inf")
    for _ in range(repeat):
        w0, c0 = time.perf_counter(), time.process_time()
        fn()
        best_wall = min(best_wall, time.perf_counter() - w0)
        best_cpu = min(best_cpu, time.process_time() - c0)
    return best_wall, best_cpu


def check_sample(db: KavroDB, name: str, expr: str, peer, texts: list[str]) -> int:
    text_expr = expr if expr.startswith("toString") else f"toString({expr})"
    out = json.loads(db.query(f"UNWIND $t AS s RETURN s, {text_expr} AS x", json.dumps({"t": texts})))
    bad = 0
    for (s, got) in (r["values"] for r in out["records"]):
        want = peer(s)
        want = want if isinstance(want, str) else want.isoformat()
        if got != want:
            bad += 1
            if bad <= 5:
                print(f"  case {name}: {s!r}: kavrodb {got!r}, peer {want!r}")
    return bad


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=1_000_000, help="values per case")
    ap.add_argument("--sample", type=int, default=2000, help="values compared before timing")
    ap.add_argument("--repeat", type=int, default=3, help="timed runs per figure (best is kept)")
    ap.add_argument("--seed", type=int, default=20241217)
    ap.add_argument("--cases", default="abc")
    args = ap.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        db = KavroDB(tmp + "/db")
        failures = 0
        print(f"{args.n} values per case; threads: kavrodb 1, peers 1 (interpreter); best of {args.repeat}")
        print(f"{'case':<34} {'kavrodb gross':>14} {'kavrodb net':>12} {'peer':>10} {'peer cpu':>9} "
              f"{'kdb cpu':>8} {'wall ratio':>10} {'cpu ratio':>9}")
        for key in args.cases:
            title, make, expr, peer = CASES[key]
            rng = random.Random(args.seed + ord(key))
            texts = make(rng, args.n)
            bad = check_sample(db, key, expr, peer, texts[: args.sample])
            if bad:
                print(f"case {key}: {bad} of {min(args.sample, len(texts))} sampled values disagree")
                failures += 1
                continue
            params = json.dumps({"t": texts})
            measured = f"UNWIND $t AS s RETURN count({expr}) AS n"
            bare = "UNWIND $t AS s RETURN count(s) AS n"
            got = json.loads(db.query(measured, params))["records"][0]["values"][0]
            if got != len(texts):
                print(f"case {key}: count {got}, expected {len(texts)}")
                failures += 1
                continue
            gross_w, gross_c = timed(lambda: db.query(measured, params), args.repeat)
            bare_w, bare_c = timed(lambda: db.query(bare, params), args.repeat)
            peer_w, peer_c = timed(lambda: [peer(s) for s in texts], args.repeat)
            n = len(texts)
            net_w = max(gross_w - bare_w, 1e-12)
            net_c = max(gross_c - bare_c, 1e-12)
            ns = lambda sec: f"{sec / n * 1e9:9.0f} ns"
            print(f"({key}) {title:<30} {ns(gross_w):>14} {ns(net_w):>12} {ns(peer_w):>10} "
                  f"{ns(peer_c):>9} {ns(net_c):>8} {peer_w / net_w:9.2f}x {peer_c / net_c:8.2f}x")
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
