"""Running out of memory ends the call with an error and the process goes on:
variable-length path queries under an address-space limit, which also runs
the worker threads of the adjacency build out of memory."""

import gc
import json
import os
import random
import subprocess
import sys
import textwrap

import pytest

import kavrodb

NODES, EDGES = 20_000, 150_000  # large enough to build the adjacency on several threads

# Before each query one write makes the next read build the adjacency again;
# the query runs with room for 0 to 64 MiB more address space than the
# process holds. Prints each call's outcome, then an answer without a limit.
CHILD = textwrap.dedent("""
    import json, random, resource, sys
    import kavrodb
    db = kavrodb.KavroDB(sys.argv[1])
    queries = json.loads(sys.argv[2])
    rnd = random.Random(int(sys.argv[3]))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)

    def held():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize"))

    def xs():
        return json.loads(db.query("MATCH (x:X) RETURN count(x)"))["records"][0]["values"][0]

    before = xs()
    outcomes = []
    for k in range(int(sys.argv[4])):
        db.add_node("X", "{}")
        resource.setrlimit(resource.RLIMIT_AS, (held() + (rnd.randrange(0, 64) << 20), hard))
        try:
            db.query(queries[k % len(queries)])
            outcome = "ok"
        except RuntimeError as e:
            outcome = str(e)
        except MemoryError:
            outcome = "MemoryError"
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        outcomes.append(outcome)
    print(json.dumps({"outcomes": outcomes, "written": xs() - before}))
""")

QUERIES = [
    "MATCH (a:N)-[*1..2]->(b) RETURN count(*)",
    "MATCH p = (a:N)-[*1..3]->(b) WHERE a.i < 500 RETURN count(p)",
    "MATCH (a:N)-[*2..3]->(b) WHERE a.i < 2000 RETURN count(DISTINCT b)",
    "MATCH p = (a:N)-[:R*1..2]->(b:N) WHERE a.i < 3000 RETURN a.i, count(p) ORDER BY a.i LIMIT 3",
]


@pytest.fixture(scope="module")
def graph_path(tmp_path_factory):
    path = str(tmp_path_factory.mktemp("oom") / "db")
    db = kavrodb.KavroDB(path)
    rnd = random.Random(5)
    db.add_nodes([("N", json.dumps({"i": i})) for i in range(NODES)])
    db.add_edges([(rnd.randrange(NODES), rnd.randrange(NODES), "R", "{}") for _ in range(EDGES)])
    del db
    gc.collect()
    return path


@pytest.mark.parametrize("row_pipeline_only", ["0", "1"])
def test_out_of_memory_ends_the_call_and_the_process_goes_on(graph_path, row_pipeline_only):
    runs = 24
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path), "KAVRODB_ROW_PIPELINE_ONLY": row_pipeline_only}
    child = subprocess.run([sys.executable, "-c", CHILD, graph_path, json.dumps(QUERIES), "3", str(runs)],
                           capture_output=True, text=True, env=env, timeout=900)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    report = json.loads(child.stdout)
    outcomes = report["outcomes"]
    failed = [o for o in outcomes if o != "ok"]
    assert all("out of memory" in o for o in failed), failed
    assert failed and len(failed) < runs, outcomes
    # Every write went in, and the database answers.
    assert report["written"] == runs
