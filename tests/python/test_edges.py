import json
import re

import pytest

TUPLE_ERROR = "each item must be a (src, dst, type, props_json) tuple"


@pytest.fixture
def pair(db):
    return db.add_node("A", "{}"), db.add_node("B", "{}")


def test_edge_round_trip(db, pair):
    a, b = pair
    e = db.add_edge(a, b, "KNOWS", '{"since": 2001, "w": 0.5}')
    assert db.get_edge(e) == f'{{"dst":{b},"props":{{"since":2001,"w":0.5}},"src":{a},"type":"KNOWS"}}'
    loop = db.add_edge(a, a, "SELF", "{}")
    assert json.loads(db.get_edge(loop))["dst"] == a


def test_edge_endpoints_must_exist(db, pair):
    a, _ = pair
    with pytest.raises(RuntimeError, match="^node 7 not found$"):
        db.add_edge(7, 8, "R", "{}")
    with pytest.raises(RuntimeError, match="^node 8 not found$"):
        db.add_edge(a, 8, "R", "{}")


def test_edge_props_must_be_object(db, pair):
    a, b = pair
    with pytest.raises(ValueError, match="got an array"):
        db.add_edge(a, b, "R", "[]")
    assert db.get_edge(0) is None


def test_update_and_delete_edge(db, pair):
    a, b = pair
    e = db.add_edge(a, b, "R", '{"x": 1}')
    db.update_edge(e, "{}")
    assert json.loads(db.get_edge(e))["props"] == {}
    with pytest.raises(RuntimeError, match="^edge 99 not found$"):
        db.update_edge(99, "{}")
    db.delete_edge(e)
    assert db.get_edge(e) is None
    db.delete_edge(e)  # missing edge: no error


@pytest.mark.parametrize("item, message", [
    ([0, 1, "R", "{}"], TUPLE_ERROR),
    ((0, 1, "R"), TUPLE_ERROR),
    ((-1, 1, "R", "{}"), TUPLE_ERROR),
    ((0, "1", "R", "{}"), TUPLE_ERROR),
    ((0, 1, 2, "{}"), TUPLE_ERROR),
    ((0, 1, "R", "[1]"), "props must be a JSON object, got an array; a non-object would be stored "
                          "but no property read or predicate could ever see it"),
])
def test_add_edges_item_checks(db, pair, item, message):
    with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
        db.add_edges([(0, 1, "R", "{}"), item])
    assert db.get_edge(0) is None


def test_add_edges_batch(db, pair):
    a, b = pair
    assert db.add_edges([(a, b, "R", "{}"), (b, a, "S", '{"k": "v"}')]) == [0, 1]
    assert json.loads(db.get_edge(1))["type"] == "S"
    assert db.add_edges([]) == []


def test_deeply_nested_edge_props_refused(db, pair):
    # The store refuses what it could not read back; the JSON reader already
    # stops at 127 levels, so the refusal text is the reader's.
    a, b = pair
    with pytest.raises(ValueError, match="recursion limit exceeded"):
        db.add_edge(a, b, "R", '{"a":' * 200 + "1" + "}" * 200)
