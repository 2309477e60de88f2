"""Plans and answers after a run of small writes equal those of a fresh
handle on the same data, whose pattern statistics are counted anew: the
statistics a handle carries from commit to commit must not drift, and a plan
kept from before a write runs again only where planning afresh would choose
it."""
import json
import threading

import pytest
from kavrodb import KavroDB

# Queries whose plans read the pattern statistics: join order, direction of
# an expansion, and expansions cut where no relationship joins two labels.
PROBES = [
    "MATCH (a:A)-[:R]->(b:B) RETURN a.i, b.i",
    "MATCH (b:B)<-[:R]-(a:A)-[:S]->(c:C) RETURN a.i, b.i, c.i",
    "MATCH (c:C)-[:R]->(a:A) RETURN c.i, a.i",
    "MATCH (a:A), (b:B)-[:S]->(c) RETURN a.i, c.i",
    "MATCH (a:A)-[:R]->(b)-[:S]->(c:C) RETURN count(*)",
    "MATCH (a:B)-[:S]->(b:C) RETURN a.i, b.i",
    # Counts answered from the stored statistics, an index seek, and a join
    # ordered by histogram estimates.
    "MATCH (n:A) RETURN count(n)",
    "MATCH ()-[r:R]->() RETURN count(r)",
    "MATCH (a:A {i: 3}) RETURN a.i",
    "MATCH (a:A), (b:B) WHERE a.i > 4 AND b.x = 5 RETURN a.i, b.i",
]

# Each write runs after the probes have planned (so the statistics are held
# for the commit before it); some are followed, some recounted.
WRITES = [
    "CREATE (:A {i: 10})",
    "MATCH (a:A {i: 10}), (b:B {i: 1}) CREATE (a)-[:R]->(b)",
    "MATCH (c:C {i: 1}), (a:A {i: 1}) CREATE (c)-[:R]->(a)",
    "CREATE (:A {i: 11})-[:S]->(:C {i: 12})",
    "MATCH (:A {i: 1})-[r:R]->() DELETE r",
    "MATCH (c:C {i: 1})-[r:R]->(:A) DELETE r",
    "MATCH (b:B {i: 2}) SET b:C",
    "MATCH (a:A {i: 2}) REMOVE a:A",
    "MATCH (b:B {i: 1}) SET b.x = 5",
    "CREATE INDEX FOR (n:A) ON (n.i)",
    "MATCH (b:B) WHERE b.i > 3 SET b.x = 5",
    "CREATE CONSTRAINT ON (n:B) ASSERT n.i IS UNIQUE",
    "MATCH (a:A {i: 3}) SET a.i = 30",
    "DROP INDEX FOR (n:A) ON (n.i)",
    "MATCH (a:A {i: 30}) SET a.i = 3",
    "DROP CONSTRAINT ON (n:B) ASSERT n.i IS UNIQUE",
    "MATCH (n:A {i: 10}) DETACH DELETE n",
    "MATCH (a:A {i: 11}), (b:B {i: 3}) CREATE (a)-[:R]->(b), (b)-[:S]->(a)",
]


def answers(db, text):
    return sorted(json.dumps(r["values"]) for r in json.loads(db.query(text))["records"])


def run_steps(tmp_path):
    db = KavroDB(str(tmp_path / "db"))
    db.query("UNWIND range(1, 6) AS i CREATE (:A {i: i}), (:B {i: i}), (:C {i: i})")
    db.query("MATCH (a:A), (b:B) WHERE a.i = b.i OR a.i = b.i + 1 CREATE (a)-[:R]->(b)")
    db.query("MATCH (a:A), (c:C) WHERE a.i = c.i CREATE (a)-[:S]->(c)")
    db.query("MATCH (b:B), (c:C) WHERE b.i < 3 AND c.i < 3 CREATE (b)-[:S]->(c)")
    for step, write in enumerate(WRITES):
        for text in PROBES:
            db.explain(text)
            db.query(text)
        db.query(write)
        db.backup(str(tmp_path / f"snap{step}"))
        KavroDB.restore(str(tmp_path / f"snap{step}"), str(tmp_path / f"fresh{step}"))
        fresh = KavroDB(str(tmp_path / f"fresh{step}"))
        for text in PROBES:
            assert db.explain(text) == fresh.explain(text), (write, text)
            assert answers(db, text) == answers(fresh, text), (write, text)
        del fresh


@pytest.mark.parametrize("pipeline", ["0", "1"])
def test_plans_and_answers_follow_writes(tmp_path, monkeypatch, pipeline):
    # The engine switch is read once per thread: a thread of its own sees it.
    monkeypatch.setenv("KAVRODB_ROW_PIPELINE_ONLY", pipeline)
    failure = []

    def body():
        try:
            run_steps(tmp_path)
        except BaseException as e:  # handed to the test's thread
            failure.append(e)

    worker = threading.Thread(target=body)
    worker.start()
    worker.join()
    if failure:
        raise failure[0]


def loaded(tmp_path, s_per_b):
    """30 A, 10 B and 20 C nodes loaded by COPY, then opened afresh: 100 S
    relationships, s_per_b from each B to C and the rest from C to A."""
    (tmp_path / "n.csv").write_text("_id,_labels,i\n" + "".join(
        f"{i},{'A' if i < 30 else 'B' if i < 40 else 'C'},{i}\n" for i in range(60)))
    (tmp_path / "e.csv").write_text("_from,_to,_type\n" + "".join(
        [f"{30 + k % 10},{40 + k % 20},S\n" for k in range(10 * s_per_b)] +
        [f"{40 + k % 20},{k % 30},S\n" for k in range(100 - 10 * s_per_b)]))
    db = KavroDB(str(tmp_path / "db"))
    db.query(f"COPY N FROM '{tmp_path / 'n.csv'}'")
    db.query(f"COPY E FROM '{tmp_path / 'e.csv'}'")
    del db
    return KavroDB(str(tmp_path / "db"))


# Label and type counts are the same in both graphs: the plans differ by the
# relationships per label and label pair counted when a plan first needs them.
@pytest.mark.parametrize("s_per_b, text, plan", [
    (1, "MATCH (a:A), (b:B)-[:S]->(c) RETURN a.i, c.i",
     "Project [a.i, c.i]\n  HashJoin\n    LabelScan a:A\n    Expand b-[`rel_1_0:S]->c\n      LabelScan b:B\n"),
    (10, "MATCH (a:A), (b:B)-[:S]->(c) RETURN a.i, c.i",
     "Project [a.i, c.i]\n  HashJoin\n    Expand b-[`rel_1_0:S]->c\n      LabelScan b:B\n    LabelScan a:A\n"),
    (1, "MATCH (a:A), (b:B)-[:S]->(c:C) RETURN a.i, c.i",
     "Project [a.i, c.i]\n  HashJoin\n    LabelScan a:A\n    Filter c:C\n      Expand b-[`rel_1_0:S]->c\n"
     "        LabelScan b:B\n"),
    (10, "MATCH (a:A), (b:B)-[:S]->(c:C) RETURN a.i, c.i",
     "Project [a.i, c.i]\n  HashJoin\n    Filter c:C\n      Expand b-[`rel_1_0:S]->c\n        LabelScan b:B\n"
     "    LabelScan a:A\n"),
    (1, "MATCH (c:C)-[:S]->(a:A), (b:B) RETURN a.i, b.i",
     "Project [a.i, b.i]\n  HashJoin\n    Filter a:A\n      Expand c-[`rel_0_0:S]->a\n        LabelScan c:C\n"
     "    LabelScan b:B\n"),
    (10, "MATCH (c:C)-[:S]->(a:A), (b:B) RETURN a.i, b.i",
     "Project [a.i, b.i]\n  HashJoin\n    Filter a:A\n      Limit skip=0 count=0\n        Expand c-[`rel_0_0:S]->a\n"
     "          LabelScan c:C\n    LabelScan b:B\n"),
])
def test_plans_from_statistics_counted_after_open(tmp_path, s_per_b, text, plan):
    db = loaded(tmp_path, s_per_b)
    assert db.explain(text) == plan
