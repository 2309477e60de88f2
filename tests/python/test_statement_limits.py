"""Statements that cannot end well end alone: one whose working memory passes
the budget (KAVRODB_MEMORY_LIMIT_MB, else half the memory at hand) fails with
"out of memory", and Ctrl-C (SIGINT) stops a running one with
KeyboardInterrupt. Either way nothing of it is written and the database goes
on answering. A call that got to its commit first returns, and the
KeyboardInterrupt follows it; a writing statement makes its whole answer
before its commit. Each case runs in a child process of its own, but those of
the answers, which open databases under a budget set for the test."""
import gc
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

import kavrodb

# The child: opens a fresh database, loads :N nodes (`i` indexed, a
# 100-byte text `s`) in a ring of :R relationships with chords, then runs the statements
# of its JSON argument one by one, each followed by RETURN 1, and prints one
# JSON line per statement: its outcome and that answer. With "rlimit_as" it
# first limits its address space to that many bytes above what it uses.
CHILD = textwrap.dedent("""
    import json, resource, signal, sys
    # A job a shell starts in the background inherits SIGINT ignored, and Python
    # then leaves it so; the child takes Ctrl-C as an interactive program does.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    args = json.loads(sys.argv[1])
    if args.get("rlimit_as"):
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        limit = used + args["rlimit_as"]
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    import kavrodb
    db = kavrodb.KavroDB(args["path"])
    db.query("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i, s: 'text ' + toString(i) + $pad})",
             json.dumps({"n": args["nodes"], "pad": "x" * 90}))
    db.query("CREATE INDEX FOR (n:N) ON (n.i)")
    for step in (1, 7):
        db.query("UNWIND range(0, $n - 1) AS i MATCH (a:N {i: i}) MATCH (b:N {i: (i + $step) % $n}) "
                 "CREATE (a)-[:R]->(b)", json.dumps({"n": args["nodes"], "step": step}))
    print("running", flush=True)
    for statement in args["statements"]:
        try:
            db.query(statement)
            outcome = "finished"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        except RuntimeError as e:
            outcome = str(e)
        answer = json.loads(db.query("RETURN 1 AS one"))["records"]
        print(json.dumps({"outcome": outcome, "answer": answer}), flush=True)
    for check in args.get("checks", []):
        print(json.dumps(json.loads(db.query(check))["records"][0]["values"][0]), flush=True)
""")

ONE = [{"values": [1]}]


def child_env(pipeline_only, budget_mb=None):
    env = {k: v for k, v in os.environ.items() if k not in ("KAVRODB_ROW_PIPELINE_ONLY", "KAVRODB_MEMORY_LIMIT_MB")}
    if pipeline_only:
        env["KAVRODB_ROW_PIPELINE_ONLY"] = "1"
    if budget_mb is not None:
        env["KAVRODB_MEMORY_LIMIT_MB"] = str(budget_mb)
    return env


def start(tmp_path, env, **args):
    args.setdefault("path", str(tmp_path / "db"))
    return subprocess.Popen([sys.executable, "-c", CHILD, json.dumps(args)], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, env=env)


def finish(child, timeout):
    out, err = child.communicate(timeout=timeout)
    assert child.returncode == 0, err
    return [json.loads(line) for line in out.splitlines() if line != "running"]


# Statements whose working memory is far past 32 MiB on 700 nodes, each in
# another structure that counts: result rows and records, sort, groups,
# DISTINCT keys, collected values, a path frontier, a write part's input.
EXPLODING = [
    "MATCH (a:N), (b:N) RETURN a.s, b.s",
    "MATCH (a:N), (b:N) WITH a.s + b.s AS t ORDER BY t RETURN count(t)",
    "MATCH (a:N), (b:N) RETURN a.s + b.s AS t, count(*) AS n",
    "MATCH (a:N), (b:N) WITH DISTINCT a.s + b.s AS t RETURN count(t)",
    "MATCH (a:N), (b:N) RETURN size(collect(a.s + b.s))",
    "MATCH (a:N {i: 0})-[:R*1..20]->(b) RETURN count(*)",
    "MATCH (a:N), (b:N) CREATE (:Made {t: a.s + b.s})",
]


@pytest.mark.parametrize("pipeline_only", [False, True], ids=["engine-choice", "row-pipeline"])
def test_a_statement_past_the_memory_budget_fails_alone(tmp_path, pipeline_only):
    child = start(tmp_path, child_env(pipeline_only, budget_mb=32), nodes=700, statements=EXPLODING,
                  checks=["MATCH (m:Made) RETURN count(m)", "MATCH (n:N) RETURN count(n)"])
    lines = finish(child, timeout=600)
    for statement, line in zip(EXPLODING, lines):
        assert line["outcome"] == "execution error: out of memory", statement
        assert line["answer"] == ONE
    assert lines[len(EXPLODING):] == [0, 700]


def test_the_default_budget_keeps_to_a_limited_address_space(tmp_path):
    # 2 GiB above what the child uses: the store's 1 GiB map and 1 GiB more,
    # of which the default budget is half. The first statement would hold
    # hundreds of millions of rows.
    statements = ["MATCH (a:N), (b:N), (c:N) RETURN a.s, b.s, c.i",
                  "MATCH (a:N), (b:N), (c:N) CREATE (:Made {t: a.s + b.s})"]
    child = start(tmp_path, child_env(False), nodes=700, statements=statements,
                  checks=["MATCH (m:Made) RETURN count(m)"], rlimit_as=2 << 30)
    lines = finish(child, timeout=600)
    assert [line["outcome"] for line in lines[:2]] == ["execution error: out of memory"] * 2
    assert [line["answer"] for line in lines[:2]] == [ONE, ONE]
    assert lines[2:] == [0]


# Statements that would run for minutes, each in another loop that checks:
# a row pipeline, a per-row write (SET, CREATE), an algorithm's rounds, and
# loops within one pull: a product of scans, each row of one side against
# every row of the other (in a budget far below a batch of rows against the
# whole other side, so the pairs come out a few at a time), and a seek per
# row after a SET in the same statement, which compares every node by a key
# that costs a list of 2000 to compute. Each with its budget in MiB (none:
# the default).
LONG = [
    ("read", "MATCH (a:N), (b:N), (c:N) WHERE a.i + b.i + c.i = -1 RETURN count(*)", "RETURN 1", 1, None),
    ("set", "MATCH (a:N) SET a.v = reduce(s = 0, x IN range(1, 1000000) | s + x)",
     "MATCH (a:N) WHERE a.v IS NOT NULL RETURN count(a)", 0, None),
    ("create", "UNWIND range(1, 5000) AS x CREATE (:Made {v: reduce(s = 0, y IN range(1, 1000000) | s + y)})",
     "MATCH (m:Made) RETURN count(m)", 0, None),
    ("pageRank", "CALL kavrodb.pageRank({iterations: 1000000000}) YIELD nodeId RETURN count(nodeId)", "RETURN 1", 1,
     None),
    # A text this long runs on a thread of its own while the caller waits.
    ("long-text", "MATCH (a:N), (b:N), (c:N) WHERE a.i + b.i + c.i = -1 AND '%s' <> '' RETURN count(*)" % ("x" * 5000),
     "RETURN 1", 1, None),
    ("product", "MATCH (a:N), (b:N), (c:N) WHERE a.i + b.i + c.i = -1 RETURN count(*)", "RETURN 1", 1, 16),
    # The MATCH after a write part: every pair, each with a costly filter.
    ("match-after-set", "MATCH (a:N) SET a.t = true WITH a MATCH (b:N) "
     "WHERE b.i + size([x IN range(1, 2000) | x]) - 2000 = a.i + 1 RETURN count(*)",
     "MATCH (a:N) WHERE a.t IS NOT NULL RETURN count(a)", 0, None),
]


@pytest.mark.parametrize("pipeline_only", [False, True], ids=["engine-choice", "row-pipeline"])
@pytest.mark.parametrize("name, statement, check, unchanged, budget_mb", LONG, ids=[c[0] for c in LONG])
def test_ctrl_c_stops_a_running_statement(tmp_path, pipeline_only, name, statement, check, unchanged, budget_mb):
    child = start(tmp_path, child_env(pipeline_only, budget_mb), nodes=2000, statements=[statement],
                  checks=[check])
    # A statement that does not stop would keep the reads below waiting.
    guard = threading.Timer(60, child.kill)
    try:
        assert child.stdout.readline().strip() == "running"
        time.sleep(1.0)  # the statement has started and would go on for minutes
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        guard.start()
        stopped = child.stdout.readline()  # written once the statement has stopped
        waited = time.monotonic() - sent
        # The rest through the same buffered reader that read the line.
        rest = child.stdout.read()
        assert child.wait(timeout=20) == 0, child.stderr.read()
        lines = [json.loads(line) for line in [stopped] + rest.splitlines()]
    finally:
        guard.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
    assert lines == [{"outcome": "KeyboardInterrupt", "answer": ONE}, unchanged]
    # It stops at its next check, a fraction of a second away (more on a busy
    # machine), where it would otherwise go on for minutes.
    assert waited < 5.0


# The child of the long writers: loads :N nodes (`i` and `j` the same number,
# `s` and `t` the same 300-byte text) and a CSV of as many rows, then does a
# writer's work twice: once timed (printed), then again on other names while
# the parent sends Ctrl-C. It prints whether that call returned or raised
# KeyboardInterrupt, whether a KeyboardInterrupt came after it, and whether
# the work of each call is in the database.
WRITER_CHILD = textwrap.dedent("""
    import json, os, signal, sys, time
    signal.signal(signal.SIGINT, signal.default_int_handler)
    args = json.loads(sys.argv[1])
    import kavrodb
    n, work = args["nodes"], args["work"]
    db = kavrodb.KavroDB(work + "/db")
    text = " ".join("word%d" % k for k in range(40))
    db.query("UNWIND range(0, $n - 1) AS i CREATE (:N {i: i, j: i, s: $w + toString(i), t: $w + toString(i)})",
             json.dumps({"n": n, "w": text}))
    with open(work + "/nodes.csv", "w") as f:
        f.write("k,s\\n" + "".join("%d,%s %d\\n" % (k, text, k) for k in range(n)))
    with open(work + "/copy.cypher", "w") as f:
        f.write("COPY Imported FROM 'nodes.csv';\\n")

    def unique_on(key):
        try:
            db.query("CREATE (:N {%s: 0})" % key)
            return False
        except RuntimeError as e:
            return "unique constraint violation" in str(e)

    def count(label):
        return json.loads(db.query("MATCH (m:%s) RETURN count(m)" % label))["records"][0]["values"][0]

    def act(step):
        if step.startswith("backup "):
            return db.backup(work + "/" + step.split()[1])
        return db.query(step.replace("$work", work))

    started = time.monotonic()
    act(args["timed"])
    print(json.dumps(time.monotonic() - started), flush=True)
    outcome = late = None
    try:
        try:
            act(args["interrupted"])
            outcome = "returned"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        time.sleep(1.0)
    except KeyboardInterrupt:
        late = "KeyboardInterrupt"
    # Whether the work of the timed call, and of the interrupted one, is there.
    checks = {
        "text index": lambda: (db.has_text_index("N", "s"), db.has_text_index("N", "t")),
        "unique": lambda: (unique_on("i"), unique_on("j")),
        "copied": lambda: (count("M1") == n, count("M2") == n),
        "imported": lambda: (count("Imported") >= n, count("Imported") == 2 * n),
        "backup": lambda: (os.path.exists(work + "/b1"), os.path.exists(work + "/b2")),
    }
    timed, stored = checks[args["check"]]()
    print(json.dumps({"outcome": outcome, "late": late, "timed": timed, "stored": stored}), flush=True)
""")

# Each writer, timed once, then interrupted halfway or near its end: its
# commit may come before the stop or after it, never both. Their work: a
# full-text index, a unique constraint (its property index), COPY, IMPORT
# DATABASE (its last step rebuilds the topology after the commit) and a backup.
WRITERS = [
    ("full-text index", "CREATE INDEX FOR (n:N) ON (n.s)", "CREATE INDEX FOR (n:N) ON (n.t)", "text index"),
    ("unique constraint", "CREATE CONSTRAINT ON (n:N) ASSERT n.i IS UNIQUE",
     "CREATE CONSTRAINT ON (n:N) ASSERT n.j IS UNIQUE", "unique"),
    ("copy", "COPY M1 FROM '$work/nodes.csv'", "COPY M2 FROM '$work/nodes.csv'", "copied"),
    ("import", "IMPORT DATABASE '$work'", "IMPORT DATABASE '$work'", "imported"),
    ("backup", "backup b1", "backup b2", "backup"),
]


@pytest.mark.parametrize("fraction", [0.5, 0.9])
@pytest.mark.parametrize("name, timed, interrupted, check", WRITERS, ids=[w[0] for w in WRITERS])
def test_ctrl_c_either_stops_a_writer_or_lets_it_return(tmp_path, name, timed, interrupted, check, fraction):
    args = {"nodes": 60000, "work": str(tmp_path), "timed": timed, "interrupted": interrupted, "check": check}
    child = subprocess.Popen([sys.executable, "-c", WRITER_CHILD, json.dumps(args)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=child_env(False))
    guard = threading.Timer(120, child.kill)
    guard.start()
    try:
        seconds = json.loads(child.stdout.readline())
        time.sleep(seconds * fraction)
        child.send_signal(signal.SIGINT)
        line = child.stdout.readline()
        assert child.wait(timeout=60) == 0, child.stderr.read()
    finally:
        guard.cancel()
        if child.poll() is None:
            child.kill()
            child.wait()
    result = json.loads(line)
    assert result["timed"]
    # Raised: nothing of it stayed; returned: all of it is there, and the
    # Ctrl-C came right after.
    if result["outcome"] == "KeyboardInterrupt":
        assert (result["stored"], result["late"]) == (False, None)
    else:
        assert (result["outcome"], result["stored"], result["late"]) == ("returned", True, "KeyboardInterrupt")


# A writing statement's answer is made before its commit: one whose answer
# passes the budget fails and stores nothing; under a budget that fits it
# answers and stores. The answers carry PAD: a text of control characters,
# each written as six characters in the answer's JSON text, so that the rows
# fit a budget of 1 MiB and their text does not. Each case: the statement
# (`PAD` stands for that text as a COPY target, DIR for the test's folder), the
# answer's records, a query counting what the statement writes, that count
# after a failure and after success.
PAD = object()
WRITTEN = "MATCH (n) WHERE n:W OR n:Early RETURN count(n)"
WRITING_FORMS = [
    ("create-return", "CREATE (w:W {i: 7}) RETURN w.i AS i, $pad AS p", [[7, PAD]], WRITTEN, 0, 1),
    ("set-return", "MATCH (s:S) SET s.done = true RETURN s.i AS i, $pad AS p",
     [[i, PAD] for i in range(4)], "MATCH (s:S) WHERE s.done RETURN count(s)", 0, 4),
    ("merge-return", "MERGE (w:W {i: 7}) RETURN w.i AS i, $pad AS p", [[7, PAD]], WRITTEN, 0, 1),
    ("delete-return", "MATCH (s:S) DETACH DELETE s RETURN s.i AS i, $pad AS p",
     [[i, PAD] for i in range(4)], "MATCH (s:S) RETURN count(s)", 4, 0),
    ("remove-return", "MATCH (s:S) REMOVE s.i RETURN $pad AS p", [[PAD]] * 4,
     "MATCH (s:S) WHERE s.i IS NULL RETURN count(s)", 0, 4),
    ("query", "UNWIND range(1, 4) AS i CREATE (w:W {i: i}) RETURN w.i AS i, $pad AS p",
     [[i, PAD] for i in range(1, 5)], WRITTEN, 0, 4),
    ("union", "CREATE (w:W {i: 7}) RETURN w.i AS i, $pad AS p UNION ALL RETURN 0 AS i, 'x' AS p",
     [[7, PAD], [0, "x"]], WRITTEN, 0, 1),
    # The member before the last commits on its own, whatever the last does.
    ("batch", "CREATE (:Early); CREATE (w:W {i: 7}) RETURN w.i AS i, $pad AS p", [[7, PAD]], WRITTEN, 1, 2),
    ("copy", "COPY `PAD` FROM 'DIR/rels.csv'", [[PAD, "relationships", 2]],
     "MATCH ()-[r:R]->() RETURN count(r)", 0, 2),
    ("import", "IMPORT DATABASE 'DIR/export'", [[PAD, "relationships", 2]],
     "MATCH ()-[r:R]->() RETURN count(r)", 0, 2),
]


@pytest.mark.parametrize("budget_mb, fits", [(1, False), (64, True)], ids=["past-budget", "fits"])
@pytest.mark.parametrize("name, statement, answer, check, before, after", WRITING_FORMS,
                         ids=[f[0] for f in WRITING_FORMS])
def test_a_writing_statement_fails_before_its_commit(tmp_path, monkeypatch, budget_mb, fits, name, statement,
                                                     answer, check, before, after):
    pads = sum(value is PAD for record in answer for value in record)
    pad = "\x01" * ((256 << 10) // pads)
    expected = sorted(json.dumps([pad if v is PAD else v for v in record]) for record in answer)
    # Relationships between :S nodes 0 and 1, typed by every row, so that the
    # COPY target is a name only; and an export whose copy script loads them.
    (tmp_path / "export").mkdir()
    for folder in (tmp_path, tmp_path / "export"):
        (folder / "rels.csv").write_text("_from,_to,_type\n0,1,R\n1,0,R\n")
    (tmp_path / "export" / "copy.cypher").write_text("COPY `%s` FROM 'rels.csv';\n" % pad)
    monkeypatch.setenv("KAVRODB_MEMORY_LIMIT_MB", str(budget_mb))
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    db.query("UNWIND range(0, 3) AS i CREATE (:S {i: i})")
    text = statement.replace("`PAD`", "`%s`" % pad).replace("DIR", str(tmp_path))
    params = json.dumps({"pad": pad})
    if fits:
        got = json.loads(db.query(text, params))["records"]
        assert sorted(json.dumps(r["values"]) for r in got) == expected
    else:
        with pytest.raises(RuntimeError, match="^execution error: out of memory$"):
            db.query(text, params)
    stored = after if fits else before

    def count():
        return json.loads(db.query(check))["records"][0]["values"][0]

    assert count() == stored
    del db
    gc.collect()
    db = kavrodb.KavroDB(path)
    assert count() == stored
