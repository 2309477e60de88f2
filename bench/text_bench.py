#!/usr/bin/env python3
"""Full-text benchmark: kavrodb against SQLite FTS5 and tantivy.

The corpus: --docs documents (default 100,000) of 20 to 200 words each, drawn
with a fixed seed from the English word frequencies of the `wordfreq` package
(lower-case ASCII words only). Every engine indexes the same texts:

- kavrodb: the nodes are stored first, then `create_text_index` builds the
  index over them (the build figure), once on one thread
  (`set_thread_count(1)`: how every build ran before builds used the
  configured thread count) and once, in a second database, on --threads
  threads (default: the processor count); both must answer every query alike.
  A third database declares the index first and loads the nodes through
  `add_nodes` (the load figure, reported apart).
- SQLite FTS5 through Python's sqlite3 module: tokenize='porter unicode61',
  all rows inserted in one transaction.
- tantivy: the English stemming tokenizer, one commit, one indexing thread.

Queries run on one thread per engine, and so do the peers' builds. Query latency: each query of a set
(rare, middle and common single words, two- and three-word queries) runs
--repeat times after a warm-up pass; a query's time is the median of its runs
and the set's figure the median over its queries. Every engine gets "any term"
semantics: FTS5 joins the words with OR and orders by bm25(t) LIMIT 10,
tantivy uses its default query parser (OR). Times include handing the top-10
ids to Python. Printed: wall and CPU seconds, ratios against each peer, and the
mean overlap of the top-10 sets; then, apart, the time of the first query after
a write against FTS5's (kavrodb's derived postings and lengths are kept per
commit, so that query reads the store again).

Answers are checked against a brute-force BM25 written here in Python (its
own tokenising: split on spaces, the English stop list, the system's Snowball
library through ctypes; single-precision steps through numpy):
every kavrodb top-10 must equal the reference's, up to ties at the cut. The
script exits with status 1 when they differ.

The peers and the corpus are optional packages, installed by hand, never by
the project's set-up:

    python3 -m pip install wordfreq tantivy

Run with the module built in a build directory:

    PYTHONPATH=build/python python3 bench/text_bench.py [--docs N] [--repeat R]
"""
from __future__ import annotations

import argparse
import json
import os
import sqlite3
import statistics
import sys
import tempfile
import time

import numpy as np

from kavrodb import KavroDB

try:
    import wordfreq
except ImportError:
    sys.exit("the corpus needs the wordfreq package: python3 -m pip install wordfreq")
try:
    import tantivy
except ImportError:  # a peer that is not there is left out
    tantivy = None


class Stemmer:
    """The system's Snowball library (libstemmer, package libstemmer0d) called
    through ctypes, so the reference stems exactly as the installed
    algorithms do."""

    def __init__(self, language):
        import ctypes
        import ctypes.util
        lib = ctypes.CDLL(ctypes.util.find_library("stemmer") or "libstemmer.so.0d")
        lib.sb_stemmer_new.restype = ctypes.c_void_p
        lib.sb_stemmer_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        lib.sb_stemmer_stem.restype = ctypes.POINTER(ctypes.c_ubyte)
        lib.sb_stemmer_stem.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.sb_stemmer_length.argtypes = [ctypes.c_void_p]
        self.lib, self.ctypes = lib, ctypes
        self.handle = lib.sb_stemmer_new(language.encode(), b"UTF_8")

    def stemWord(self, word):
        data = word.encode()
        out = self.lib.sb_stemmer_stem(self.handle, data, len(data))
        return self.ctypes.string_at(out, self.lib.sb_stemmer_length(self.handle)).decode()

ENGLISH_STOP = set("""a about above after again against all am an and any are aren't as at be because been
before being below between both but by can't cannot could couldn't did didn't do does doesn't doing don't down
during each few for from further had hadn't has hasn't have haven't having he he'd he'll he's her here here's hers
herself him himself his how how's i i'd i'll i'm i've if in into is isn't it it's its itself let's me more most
mustn't my myself no nor not of off on once only or other ought our ours ourselves out over own same shan't she
she'd she'll she's should shouldn't so some such than that that's the their theirs them themselves then there
there's these they they'd they'll they're they've this those through to too under until up very was wasn't we
we'd we'll we're we've were weren't what what's when when's where where's which while who who's whom why why's
with won't would wouldn't you you'd you'll you're you've your yours yourself yourselves""".split())

LABEL, PROP = "Doc", "body"


class Clock:
    """Wall and CPU seconds of a block."""

    def __enter__(self):
        self.w, self.c = time.perf_counter(), time.process_time()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.w
        self.cpu = time.process_time() - self.c


def settle():
    """Waits until no background work (the topology rebuild that a large
    write starts) uses the processor, so it is not counted in what follows."""
    while True:
        c, w = time.process_time(), time.perf_counter()
        time.sleep(0.2)
        if time.process_time() - c < 0.02 * (time.perf_counter() - w):
            return


def make_corpus(n_docs, seed):
    vocab = [w for w in wordfreq.top_n_list("en", 60000) if w.isascii() and w.isalpha() and w.islower()]
    freq = np.array([wordfreq.word_frequency(w, "en") for w in vocab], dtype=np.float64)
    rng = np.random.default_rng(seed)
    lengths = rng.integers(20, 201, size=n_docs)
    words = rng.choice(len(vocab), size=int(lengths.sum()), p=freq / freq.sum())
    bounds = np.concatenate(([0], np.cumsum(lengths)))
    texts = [" ".join(vocab[i] for i in words[bounds[d]:bounds[d + 1]]) for d in range(n_docs)]
    return vocab, words, bounds, texts


def pick_queries(vocab, words, n, seed):
    """Sets of queries by document frequency rank of non-stop words present."""
    rng = np.random.default_rng(seed + 1)
    present = np.bincount(words, minlength=len(vocab)) > 0
    ranked = [i for i in range(len(vocab)) if present[i] and vocab[i] not in ENGLISH_STOP]

    def sample(lo, hi, k):
        pool = ranked[lo:hi]
        return [vocab[i] for i in rng.choice(pool, size=min(k, len(pool)), replace=False)]

    mixed = ranked[30:5000]
    sets = {
        "rare word": sample(len(ranked) * 2 // 3, len(ranked), n),
        "middle word": sample(1000, 3000, n),
        "common word": sample(20, 300, n),
        "two words": [" ".join(vocab[i] for i in rng.choice(mixed, 2, replace=False)) for _ in range(n)],
        "three words": [" ".join(vocab[i] for i in rng.choice(mixed, 3, replace=False)) for _ in range(n)],
    }
    return sets


# ---------------------------------------------------------------- engines

def build_kavrodb(texts, root, threads):
    """The database built on `threads` threads and the build's clock."""
    items = [(LABEL, json.dumps({PROP: t})) for t in texts]
    db = KavroDB(os.path.join(root, f"kavro-build-{threads}"), map_size_gb=32)
    db.set_thread_count(threads)
    ids = db.add_nodes(items)
    settle()
    with Clock() as build:
        db.create_text_index(LABEL, PROP)
    return db, ids, build


def load_kavrodb(texts, root):
    items = [(LABEL, json.dumps({PROP: t})) for t in texts]
    loaded = KavroDB(os.path.join(root, "kavro-load"), map_size_gb=32)
    loaded.create_text_index(LABEL, PROP)
    with Clock() as load:
        loaded.add_nodes(items)
    del loaded
    settle()
    return load


def build_fts5(texts, root):
    con = sqlite3.connect(os.path.join(root, "fts5.db"))
    with Clock() as build:
        con.execute("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='porter unicode61')")
        with con:
            con.executemany("INSERT INTO t(rowid, body) VALUES (?, ?)", enumerate(texts))
    return con, build


def build_tantivy(texts, root):
    sb = tantivy.SchemaBuilder()
    sb.add_text_field("body", stored=False, tokenizer_name="en_stem")
    sb.add_integer_field("id", stored=True, indexed=False, fast=False)
    schema = sb.build()
    path = os.path.join(root, "tantivy")
    os.mkdir(path)
    with Clock() as build:
        index = tantivy.Index(schema, path=path)
        writer = index.writer(heap_size=512 * 1024 * 1024, num_threads=1)
        for i, t in enumerate(texts):
            writer.add_document(tantivy.Document(id=i, body=t))
        writer.commit()
        writer.wait_merging_threads()
        index.reload()
    return index, build


def query_kavrodb(db, ids_to_doc):
    def run(q):
        hits = json.loads(db.text_search(q, label=LABEL, property=PROP, limit=10))
        return [(ids_to_doc[h["node"]], h["score"]) for h in hits]
    return run


def query_fts5(con):
    def run(q):
        rows = con.execute("SELECT rowid FROM t WHERE t MATCH ? ORDER BY bm25(t) LIMIT 10",
                           (" OR ".join(q.split()),)).fetchall()
        return [(r[0], None) for r in rows]
    return run


def query_tantivy(index):
    searcher = index.searcher()

    def run(q):
        result = searcher.search(index.parse_query(q, ["body"]), 10)
        return [(searcher.doc(addr)["id"][0], score) for score, addr in result.hits]
    return run


def time_set(run, queries, repeat):
    for q in queries:  # warm-up
        run(q)
    per_query, cpu0 = [], time.process_time()
    for q in queries:
        runs = []
        for _ in range(repeat):
            t = time.perf_counter()
            run(q)
            runs.append(time.perf_counter() - t)
        per_query.append(statistics.median(runs))
    return statistics.median(per_query), (time.process_time() - cpu0) / (len(queries) * repeat)


# ---------------------------------------------------------------- reference

class Reference:
    """Brute-force BM25 (k1 1.2, b 0.75) in single precision."""

    def __init__(self, vocab, words, bounds):
        self.stemmer = Stemmer("english")
        self.vocab, self.words, self.bounds = vocab, words, bounds
        stop = np.array([w in ENGLISH_STOP for w in vocab])
        doc_of = np.repeat(np.arange(len(bounds) - 1), np.diff(bounds))
        self.doc_of = doc_of
        self.lengths = np.bincount(doc_of[~stop[words]], minlength=len(bounds) - 1).astype(np.float32)
        self.n = np.float32(np.count_nonzero(self.lengths))
        self.avg = np.float32(np.float32(self.lengths.sum(dtype=np.float64)) / self.n)
        self.by_stem = {}
        for i, w in enumerate(vocab):
            if w not in ENGLISH_STOP:
                self.by_stem.setdefault(self.stemmer.stemWord(w), []).append(i)

    def top(self, query, k=10):
        one = np.float32(1.0)
        k1, b = np.float32(1.2), np.float32(0.75)
        weights = {}
        for w in query.split():
            if w not in ENGLISH_STOP:
                s = self.stemmer.stemWord(w)
                weights[s] = weights.get(s, 0) + 1
        totals = np.zeros(len(self.lengths), dtype=np.float32)
        for stem, weight in sorted(weights.items()):
            members = self.by_stem.get(stem, [])
            tf = np.bincount(self.doc_of[np.isin(self.words, members)], minlength=len(self.lengths)).astype(np.float32)
            holders = tf > 0
            df = np.float32(np.count_nonzero(holders))
            if df == 0:
                continue
            idf = np.log(np.float32((self.n - df) + np.float32(0.5)) / np.float32(df + np.float32(0.5)) + one)
            ratio = self.lengths[holders] / self.avg
            num = (k1 + one) * tf[holders]
            den = (ratio * b + (one - b)) * k1 + tf[holders]
            totals[holders] = totals[holders] + (idf * np.float32(weight)) * (num / den)
        docs = np.nonzero(totals > 0)[0]
        order = sorted(docs, key=lambda d: (-totals[d], d))
        return [(int(d), float(totals[d])) for d in order], totals


def check(reference, got, query):
    """Whether kavrodb's top 10 equals the reference's up to ties at the cut."""
    ranked, totals = reference.top(query)
    want = ranked[:10]
    if len(got) != len(want):
        return f"{len(got)} hits, reference {len(want)}"
    tol = 2e-5
    for (doc, score), (_, ref_score) in zip(got, want):
        if abs(score - float(totals[doc])) > tol * max(1.0, abs(score)):
            return f"document {doc} scored {score}, reference {float(totals[doc])}"
        if abs(score - ref_score) > tol * max(1.0, abs(score)):
            return f"score sequence differs: {score} against {ref_score}"
    if want:
        cut = want[-1][1]
        sure = {d for d, s in want if s > cut * (1 + tol)}
        missing = sure - {d for d, _ in got}
        if missing:
            return f"documents {sorted(missing)} missing"
    return None


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--docs", type=int, default=100_000)
    ap.add_argument("--queries", type=int, default=40, help="queries per set")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--seed", type=int, default=20261217)
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="threads of kavrodb's second build")
    args = ap.parse_args()

    with Clock() as gen:
        vocab, words, bounds, texts = make_corpus(args.docs, args.seed)
    print(f"corpus: {args.docs} documents, {len(words)} words, vocabulary {len(vocab)} ({gen.wall:.1f} s)")
    query_sets = pick_queries(vocab, words, args.queries, args.seed)
    if tantivy is None:
        print("tantivy is not installed: compared with FTS5 only")

    with tempfile.TemporaryDirectory() as root:
        one, one_ids, k_build_1 = build_kavrodb(texts, root, 1)
        db, ids, k_build = build_kavrodb(texts, root, args.threads)
        k_load = load_kavrodb(texts, root)
        con, f_build = build_fts5(texts, root)
        engines = {"kavrodb": query_kavrodb(db, {node: d for d, node in enumerate(ids)}),
                   "fts5": query_fts5(con)}
        builds = {"kavrodb 1": k_build_1, f"kavrodb {args.threads}": k_build, "fts5": f_build}
        if tantivy is not None:
            index, t_build = build_tantivy(texts, root)
            engines["tantivy"] = query_tantivy(index)
            builds["tantivy"] = t_build

        # The build on several threads must store what the one-thread build does.
        single = query_kavrodb(one, {node: d for d, node in enumerate(one_ids)})
        differ = [q for qs in query_sets.values() for q in qs if single(q) != engines["kavrodb"](q)]
        if differ:
            print(f"FAIL: the builds on 1 and {args.threads} threads answer {len(differ)} queries differently, "
                  f"first {differ[0]!r}")
        del one

        print(f"\nindex build (wall s / CPU s; kavrodb on 1 and on {args.threads} threads, the peers on 1):")
        for name, c in builds.items():
            print(f"  {name:10} {c.wall:8.2f} {c.cpu:8.2f}")
        print(f"  kavrodb load through add_nodes with the index declared first: {k_load.wall:.2f} s wall, "
              f"{k_load.cpu:.2f} s CPU")
        build_ratio = k_build.wall / f_build.wall
        print(f"  before / after: kavrodb on 1 thread / fts5 = {k_build_1.wall / f_build.wall:.2f}, "
              f"kavrodb on {args.threads} threads / fts5 = {build_ratio:.2f}")
        print(f"  kavrodb / fts5 = {build_ratio:.2f}" +
              (f", kavrodb / tantivy = {k_build.wall / builds['tantivy'].wall:.2f}" if "tantivy" in builds else ""))

        print("\nquery latency, median top-10 time, 1 thread (ms wall; CPU ms per run):")
        header = "  set            " + "".join(f"{n:>18}" for n in engines) + "   vs fts5  vs tantivy  overlap fts5/tantivy"
        print(header)
        failures, worst = [], {"fts5": 0.0, "tantivy": 0.0}
        reference = Reference(vocab, words, bounds)
        for set_name, queries in query_sets.items():
            times = {n: time_set(run, queries, args.repeat) for n, run in engines.items()}
            overlaps = {}
            for peer in ("fts5", "tantivy"):
                if peer in engines:
                    ov = [len({d for d, _ in engines["kavrodb"](q)} & {d for d, _ in engines[peer](q)}) / 10
                          for q in queries]
                    overlaps[peer] = statistics.mean(ov)
            if reference is not None:
                for q in queries:
                    problem = check(reference, engines["kavrodb"](q), q)
                    if problem:
                        failures.append(f"{q!r}: {problem}")
            ratios = {p: times["kavrodb"][0] / times[p][0] for p in ("fts5", "tantivy") if p in times}
            for p, r in ratios.items():
                worst[p] = max(worst[p], r)
            cells = "".join(f"{t[0] * 1e3:9.3f} ({t[1] * 1e3:6.3f})" for t in times.values())
            print(f"  {set_name:14} {cells}   {ratios.get('fts5', float('nan')):7.2f}"
                  f"  {ratios.get('tantivy', float('nan')):10.2f}  "
                  f"{overlaps.get('fts5', float('nan')):.2f}/{overlaps.get('tantivy', float('nan')):.2f}")

        # kavrodb keeps derived postings and lengths per commit: the first
        # search after a write reads the store again. Each timed query here
        # follows a write (kavrodb: a node of another label; FTS5: a row of
        # another table), one run each.
        print("\nfirst query after a write, median over up to 10 queries per set (ms wall):")
        con.execute("CREATE TABLE IF NOT EXISTS other(x)")
        for set_name, queries in query_sets.items():
            cold = {"kavrodb": [], "fts5": []}
            for q in queries[:10]:
                db.add_node("Other", "{}")
                with con:
                    con.execute("INSERT INTO other VALUES (1)")
                settle()
                for name in cold:
                    t = time.perf_counter()
                    engines[name](q)
                    cold[name].append(time.perf_counter() - t)
            k, f = statistics.median(cold["kavrodb"]), statistics.median(cold["fts5"])
            print(f"  {set_name:14} kavrodb {k * 1e3:8.3f}  fts5 {f * 1e3:8.3f}  ratio {k / f:6.2f}")

        print("\ntargets:")
        print(f"  query latency <= 1x fts5:    worst {worst['fts5']:.2f}  {'met' if worst['fts5'] <= 1 else 'MISSED'}")
        if "tantivy" in engines:
            print(f"  query latency <= 2x tantivy: worst {worst['tantivy']:.2f}  "
                  f"{'met' if worst['tantivy'] <= 2 else 'MISSED'}")
        print(f"  index build <= 1.5x fts5:    {build_ratio:.2f}  {'met' if build_ratio <= 1.5 else 'MISSED'}")
        del db
        con.close()

    if differ:
        sys.exit(1)
    if failures:
        print(f"\n{len(failures)} answers differ from the reference BM25:")
        for f in failures[:20]:
            print("  " + f)
        sys.exit(1)
    print("\nanswers: every kavrodb top 10 equals the reference BM25")


if __name__ == "__main__":
    main()
