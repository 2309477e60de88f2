#!/usr/bin/env python3
"""Vector search benchmark: kavrodb's HNSW index against the raw usearch package.

Data: N vectors of D dimensions scattered around C random centres (fixed seed,
numpy), like real embeddings; Q query vectors drawn the same way. kavrodb stores
them with `upsert_vector` (one commit each; timed and reported apart), then
builds its index with `configure_vector_index("cosine", ..., reindex=True)`,
once on one thread (`set_thread_count(1)`: how every build ran before builds
used the configured thread count) and once on --threads threads (default: the
processor count); the first build of a fresh handle (the first search after
opening) is timed on --threads threads too. The baseline is the usearch package
from PyPI (installed by hand, never part of the project's set-up: `pip install
usearch==2.26.6`), an Index with the same library defaults (cosine,
connectivity and expansions left to the library), filled with `add` on one
thread and on --threads threads. Both answer the same queries one at a time on
one thread (`vector_search(q, 10)` against `search(q, 10)`, on the indexes built
on --threads threads); the figures are medians of wall and CPU time per query.
Recall@10 of every build is measured against exact brute force (numpy, float64)
for float32, and reported for float16 and int8 (kavrodb re-scores those
exactly).

With `--hybrid` (needs the text-index methods) the same nodes get a text
property, a text index and five random relationships each, and
`retrieve_hybrid(vector, text, hops=1, max_nodes=50)` is timed beside
`vector_search` plus `text_search`, warm and cold (a fresh handle).

Ratios are kavrodb / usearch (smaller is better). Exit status 1 when a float32
recall@10 is below 0.95, or when a kavrodb build's recall@10 falls more than
0.005 below usearch's build on the same number of threads.

    PYTHONPATH=build/python python3 bench/vector_bench.py [--n 100000] [--dim 384]
"""
from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import tempfile
import time

import numpy as np
from usearch.index import Index

from kavrodb import KavroDB

RECALL_BOUND = 0.95
RECALL_SLACK = 0.005


def make_data(n, dim, centres, queries, seed):
    rng = np.random.default_rng(seed)
    c = rng.standard_normal((centres, dim)).astype(np.float32)
    data = c[rng.integers(0, centres, n)] + 0.3 * rng.standard_normal((n, dim)).astype(np.float32)
    q = c[rng.integers(0, centres, queries)] + 0.3 * rng.standard_normal((queries, dim)).astype(np.float32)
    return data.astype(np.float32), q.astype(np.float32)


def exact_top10(data, queries):
    d = data.astype(np.float64)
    d /= np.linalg.norm(d, axis=1, keepdims=True)
    out = []
    for start in range(0, len(queries), 100):
        q = queries[start:start + 100].astype(np.float64)
        q /= np.linalg.norm(q, axis=1, keepdims=True)
        sims = q @ d.T
        top = np.argpartition(-sims, 10, axis=1)[:, :10]
        out.extend(set(row.tolist()) for row in top)
    return out


def recall(found, truth):
    return sum(len(set(f) & t) for f, t in zip(found, truth)) / (10 * len(truth))


def timed(fn):
    w, c = time.perf_counter(), time.process_time()
    r = fn()
    return r, time.perf_counter() - w, time.process_time() - c


def per_query(fn, queries):
    walls, cpus, answers = [], [], []
    for q in queries:
        r, w, c = timed(lambda: fn(q))
        walls.append(w)
        cpus.append(c)
        answers.append(r)
    return answers, statistics.median(walls), statistics.median(cpus)


def row(name, kw, kc, uw, uc, base="usearch"):
    print(f"{name:<28} kavrodb {kw * 1e3:10.3f} ms wall {kc * 1e3:10.3f} ms cpu | "
          f"{base} {uw * 1e3:10.3f} ms wall {uc * 1e3:10.3f} ms cpu | "
          f"ratio wall {kw / uw:6.2f} cpu {kc / max(uc, 1e-12):6.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--n", type=int, default=100_000)
    ap.add_argument("--dim", type=int, default=384)
    ap.add_argument("--centres", type=int, default=1000)
    ap.add_argument("--queries", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="threads of the multi-threaded builds")
    ap.add_argument("--quantizations", default="float32,float16,int8")
    ap.add_argument("--hybrid", action="store_true")
    ap.add_argument("--dir", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                    help="where the database lives (default: /dev/shm when present, so that the one-by-one "
                         "upserts measure the work rather than the disk's flushes)")
    args = ap.parse_args()

    data, queries = make_data(args.n, args.dim, args.centres, args.queries, args.seed)
    truth = exact_top10(data, queries)
    print(f"{args.n} vectors x {args.dim} dims around {args.centres} centres, {args.queries} queries, "
          f"processors {os.cpu_count()}; builds on 1 and {args.threads} threads, queries on 1 thread")
    ok = True

    with tempfile.TemporaryDirectory(dir=args.dir) as tmp:
        path = os.path.join(tmp, "db")
        db = KavroDB(path, map_size_gb=8)
        ids = db.add_nodes([("Doc", "{}")] * args.n)
        rows = data.tolist()
        _, uw, uc = timed(lambda: [db.upsert_vector(i, v) for i, v in zip(ids, rows)])
        print(f"upsert_vector one by one: {uw:.2f} s wall {uc:.2f} s cpu "
              f"({uw / args.n * 1e6:.1f} us per vector, one commit each)")
        qlist = queries.tolist()
        pos = {n: i for i, n in enumerate(ids)}
        keys = np.asarray(ids, dtype=np.uint64)

        def kavro_recall():
            answers = [[h["node"] for h in json.loads(db.vector_search(q, 10))] for q in qlist]
            return recall([[pos[n] for n in a] for a in answers], truth)

        def usearch_recall(index):
            found = index.search(queries, 10, threads=1).keys
            return recall([[pos[int(n)] for n in row] for row in found], truth)

        for quant in args.quantizations.split(","):
            dtype = {"float32": "f32", "float16": "f16", "int8": "i8"}[quant]
            print(f"[{quant}]")
            builds = {}
            for threads in (1, args.threads):
                db.set_thread_count(threads)
                _, kw, kc = timed(lambda: db.configure_vector_index("cosine", quant, reindex=True))
                index = Index(ndim=args.dim, metric="cos", dtype=dtype)
                _, bw, bc = timed(lambda: index.add(keys, data, threads=threads))
                kr, ur = kavro_recall(), usearch_recall(index)
                builds[threads] = (kw, kc, bw, bc, kr, ur, index)
                row(f"build, {threads} thread{'s' if threads > 1 else ''}", kw, kc, bw, bc)
                print(f"  recall@10 kavrodb {kr:.4f} usearch {ur:.4f}")
                if kr < ur - RECALL_SLACK:
                    print(f"FAIL: kavrodb's recall@10 is more than {RECALL_SLACK} below usearch's")
                    ok = False
                if quant == "float32" and (kr < RECALL_BOUND or ur < RECALL_BOUND):
                    print(f"FAIL: float32 recall below {RECALL_BOUND}")
                    ok = False
            kw1, kc1 = builds[1][:2]
            kwn, kcn, bwn = builds[args.threads][:3]
            print(f"  kavrodb build before/after (1 / {args.threads} threads): {kw1:.2f} s / {kwn:.2f} s wall, "
                  f"{kc1:.2f} s / {kcn:.2f} s cpu; after / usearch on {args.threads} threads: {kwn / bwn:.2f} "
                  f"(target 1.5: {'met' if kwn / bwn <= 1.5 else 'MISSED'})")
            index = builds[args.threads][6]
            k_answers, kqw, kqc = per_query(lambda q: [h["node"] for h in json.loads(db.vector_search(q, 10))], qlist)
            u_answers, uqw, uqc = per_query(lambda q: index.search(np.asarray(q, dtype=np.float32), 10,
                                                                   threads=1).keys.tolist(), queries)
            row("query median (k=10)", kqw, kqc, uqw, uqc)
            if quant == "float32":
                # The first build: a fresh handle builds its index on the first search.
                del db
                db = KavroDB(path, map_size_gb=8)
                db.set_thread_count(args.threads)
                _, fw, fc = timed(lambda: db.vector_search(qlist[0], 10))
                row(f"first search (build), {args.threads} thr", fw, fc, *builds[args.threads][2:4])
                fr = kavro_recall()
                print(f"  recall@10 kavrodb {fr:.4f}")
                if fr < builds[args.threads][5] - RECALL_SLACK or fr < RECALL_BOUND:
                    print("FAIL: the first build's recall@10 is below usearch's or the bound")
                    ok = False

        if args.hybrid:
            del db
            hybrid(path, ids, qlist, args)
    return 0 if ok else 1


def hybrid(path, ids, qlist, args):
    db = KavroDB(path, map_size_gb=8)
    rng = np.random.default_rng(args.seed + 1)
    words = ["graph", "vector", "index", "node", "edge", "query", "search", "text", "score", "rank"]
    for i in ids:
        db.update_node(i, json.dumps({"body": " ".join(rng.choice(words, 5))}))
    db.create_text_index("Doc", "body")
    pairs = [(int(i), int(ids[j]), "REL", "{}") for i in ids for j in rng.integers(0, len(ids), 5)]
    db.add_edges(pairs)
    db.configure_vector_index("cosine", "float32", reindex=True)
    texts = [" ".join(rng.choice(words, 2)) for _ in qlist]
    both = list(zip(qlist, texts))
    # Cold: the first call on a fresh handle (the vector index and the
    # topology are built on first use); warm: medians over the queries.
    del db
    db = KavroDB(path, map_size_gb=8)
    _, hw, hc = timed(lambda: db.retrieve_hybrid(both[0][0], both[0][1], hops=1, max_nodes=50))
    del db
    db = KavroDB(path, map_size_gb=8)
    _, sw, sc = timed(lambda: (db.vector_search(both[0][0], 10), db.text_search(both[0][1])))
    row("retrieve_hybrid cold", hw, hc, sw, sc, base="vector_search+text_search")
    _, hw, hc = per_query(lambda a: db.retrieve_hybrid(a[0], a[1], hops=1, max_nodes=50), both)
    _, sw, sc = per_query(lambda a: (db.vector_search(a[0], 10), db.text_search(a[1])), both)
    row("retrieve_hybrid warm", hw, hc, sw, sc, base="vector_search+text_search")


if __name__ == "__main__":
    sys.exit(main())
