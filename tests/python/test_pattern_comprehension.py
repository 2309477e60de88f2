"""Pattern comprehensions through `query`."""
import json

import pytest


def rows(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


@pytest.fixture
def chain(db):
    db.query("CREATE (a:Person {name: 'A'})-[:KNOWS {w: 1}]->(b:Person {name: 'B', age: 40})"
             "-[:KNOWS]->(c:Person {name: 'C'})")
    return db


@pytest.mark.parametrize("text, expected", [
    ("MATCH (a:Person {name: 'A'}) RETURN [(a)-->(b) | b.name]", [[["B"]]]),
    ("MATCH (a:Person {name: 'A'}) RETURN [(a)-->()-->(c) | c.name]", [[["C"]]]),
    ("MATCH (a:Person {name: 'A'}) RETURN [p = (a)-[*1..2]->(b) | length(p)]", [[[1, 2]]]),
    ("MATCH (a:Person {name: 'A'}) RETURN [(a)-[:KNOWS*]->(b) | b.name]", [[["B", "C"]]]),
    ("MATCH (a:Person) RETURN [(a)-[:KNOWS]->(b) WHERE b.age > 30 | b.name] ORDER BY a.name",
     [[["B"]], [[]], [[]]]),
    ("MATCH (a:Person) RETURN [(a)-[r {w: 1}]->(b) | b.name] ORDER BY a.name", [[["B"]], [[]], [[]]]),
    ("MATCH (a:Person) RETURN [(a)-[r {w: null}]->(b) | b] ORDER BY a.name", [[[]], [[]], [[]]]),
    ("MATCH (a:Person {name: 'A'}) WITH [a] AS l UNWIND l AS x RETURN [(x)-->(b) | b.name]", [[["B"]]]),
    ("OPTIONAL MATCH (z:None) RETURN [(z)-->(b) | b]", [[[]]]),
    ("MATCH (a:Person {name: 'A'}) RETURN [()-->(b) | b]", [[[]]]),
    ("MATCH (a:Person {name: 'C'}) RETURN [(a:Person {nick: null}) | 1]", [[[1]]]),
    ("MATCH (a:Person {name: 'C'}) RETURN [(a)-[r {w: $p}]->(b) | b]", [[[]]]),
])
def test_pattern_comprehension_cases(chain, text, expected):
    assert rows(chain, text) == expected


def test_missing_parameter_fails_once_a_match_reaches_the_test(chain):
    with pytest.raises(RuntimeError, match="missing parameter: p"):
        chain.query("MATCH (a:Person {name: 'A'}) RETURN [(a)-[r {w: $p}]->(b) | b]")


def test_comprehension_sees_nothing_uncommitted_but_works_in_writes(chain):
    assert rows(chain, "MATCH (a:Person {name: 'A'}) SET a.seen = true RETURN [(a)-->(b) | b.name]") == [[["B"]]]
