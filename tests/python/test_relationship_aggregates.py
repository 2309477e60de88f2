"""Aggregates over every relationship of the graph: count(r) and type(r) are
answered from the row's binding and the relationship's record instead of
the rendered relationship. Each query is checked against a form that renders
the relationship first (r passed through CASE), in this process and on the
row pipeline alone (a child process with KAVRODB_ROW_PIPELINE_ONLY=1); the
answers are compared as JSON texts, floats to the last bit.

The relationships carry integer, float and null weights, some lack the
weight, some are deleted, and a writer changes them after the relationship
columns were built."""
import json

import pytest

import kavrodb
from pipeline_answers import answers, row_pipeline_answers

# (query, the same query over the rendered relationship)
PAIRS = [
    ("MATCH ()-[r]->() RETURN count(r), sum(r.w)",
     "MATCH ()-[r]->() RETURN count(CASE WHEN true THEN r END), sum(r.w)"),
    ("MATCH ()-[r:T]->() RETURN count(r)", "MATCH ()-[r:T]->() RETURN count(CASE WHEN true THEN r END)"),
    ("MATCH ()-[r]->() RETURN sum(r.w), avg(r.w), min(r.w), max(r.w)",
     "MATCH ()-[r]->() WITH CASE WHEN true THEN r END AS x RETURN sum(x.w), avg(x.w), min(x.w), max(x.w)"),
    ("MATCH (a)-[r]->(b) RETURN count(*)", "MATCH (a)-[r]->(b) RETURN count(CASE WHEN true THEN r END)"),
    ("MATCH ()-[r]->() RETURN type(r), count(*), count(r), sum(r.w)",
     "MATCH ()-[r]->() WITH CASE WHEN true THEN r END AS x "
     "RETURN type(x), count(*), count(x), sum(x.w)"),
    ("MATCH (a)-[r]->() RETURN a.g, type(r), count(r)",
     "MATCH (a)-[r]->() RETURN a.g, type(CASE WHEN true THEN r END), count(CASE WHEN true THEN r END)"),
    ("MATCH (a:N) OPTIONAL MATCH (a)-[r:U]->() RETURN count(r), count(a), count(*)",
     "MATCH (a:N) OPTIONAL MATCH (a)-[r:U]->() "
     "RETURN count(CASE WHEN true THEN r END), count(CASE WHEN true THEN a END), count(*)"),
    ("MATCH (a:N) OPTIONAL MATCH (a)-[r:U]->() RETURN type(r), count(*)",
     "MATCH (a:N) OPTIONAL MATCH (a)-[r:U]->() RETURN type(CASE WHEN true THEN r END), count(*)"),
]
QUERIES = [q for pair in PAIRS for q in pair]


def weight(i):
    """Integers, floats whose sum depends on the order of adding them, nulls
    and missing weights."""
    k = i % 6
    if k == 0:
        return {"w": i}
    if k == 1:
        return {"w": i * 0.1 + 1e-9}
    if k == 2:
        return {"w": None}
    if k == 3:
        return {"other": i}
    if k == 4:
        return {"w": 2**53 + i}
    return {"w": -(i * 1.37)}


@pytest.fixture
def graph(tmp_path):
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    ids = db.add_nodes([("N", json.dumps({"g": i % 4})) for i in range(300)])
    db.add_edges([(ids[i % 300], ids[(i * 7 + 1) % 300], "TUV"[i % 3], json.dumps(weight(i))) for i in range(2000)])
    db.query("MATCH ()-[r:V]->() WHERE r.other > 1000 DELETE r")
    db.query("MATCH (a:N {g: 3})-[r:U]->() DELETE r")
    return db, tmp_path


def answered(db):
    got = answers(db, QUERIES)
    assert not any(a.startswith("error") for a in got), got
    for q, (fast, rendered) in zip(PAIRS, zip(got[::2], got[1::2])):
        assert json.loads(fast)["records"] == json.loads(rendered)["records"], q
    return got


def test_relationship_aggregates_equal_rendered_forms_and_the_row_pipeline(graph):
    db, tmp = graph
    assert answered(db) == row_pipeline_answers(tmp, db, QUERIES)


def test_relationship_columns_a_writer_changed_since_they_were_built(graph):
    """The queries build the relationship columns; a writer then sets
    weights (an integer sum turns float), adds relationships of a new type
    and deletes some: the next answers are those of that commit."""
    db, tmp = graph
    before = answered(db)
    db.query("MATCH ()-[r:T]->() WHERE r.w IS NULL SET r.w = 0.5")
    made = db.query("MATCH (a:N {g: 1})-[r:T]->(b) CREATE (b)-[:W {w: 3}]->(a) RETURN count(*)")
    db.query("MATCH ()-[r:U]->() WHERE r.w > 1000 DELETE r")
    after = answered(db)
    assert after != before
    assert after == row_pipeline_answers(tmp, db, QUERIES)
    counted = db.query("MATCH ()-[r:W]->() RETURN type(r), count(r)")
    assert [r["values"] for r in json.loads(counted)["records"]] == [["W", json.loads(made)["records"][0]["values"][0]]]


def test_a_writing_statement_sees_its_own_relationships(graph):
    db, _ = graph
    got = json.loads(db.query("MATCH (a:N {g: 0}) WITH a LIMIT 2 CREATE (a)-[r:X]->(a) "
                              "RETURN type(r), count(r)"))["records"]
    assert [r["values"] for r in got] == [["X", 2]]
