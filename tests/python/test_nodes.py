import json
import re
import threading

import pytest

LABELS_ERROR = "labels must be a string or a list of strings"
PAIR_ERROR = "each item must be a (labels, props_json) pair"


def props_kind_error(kind):
    return (f"props must be a JSON object, got {kind}; a non-object would be stored "
            "but no property read or predicate could ever see it")


@pytest.mark.parametrize("labels, expected", [
    ("Person", ["Person"]),
    (["Person", "Admin"], ["Person", "Admin"]),
    ([], []),
    (["A", "B", "A"], ["A", "B"]),
    (("A", "B"), ["A", "B"]),
])
def test_labels_forms(db, labels, expected):
    node = db.add_node(labels, "{}")
    assert db.node_labels(node) == expected


@pytest.mark.parametrize("labels", [["A", 1], [{}], 5, None, {"A": 1}])
def test_bad_labels(db, labels):
    with pytest.raises(ValueError, match="^" + re.escape(LABELS_ERROR) + "$"):
        db.add_node(labels, "{}")


@pytest.mark.parametrize("props, message", [
    ("[1]", props_kind_error("an array")),
    ("1", props_kind_error("a number")),
    ('"x"', props_kind_error("a string")),
    ("true", props_kind_error("a boolean")),
    ("null", props_kind_error("null")),
    ("{}x", "trailing characters at line 1 column 3"),
    ('{"a":1,}', "trailing comma at line 1 column 8"),
    ("{\n  \"a\": }", "expected value at line 2 column 8"),
    ("", "EOF while parsing a value at line 1 column 0"),
    ("[" * 128 + "]" * 128, None),
])
def test_props_must_be_a_json_object(db, props, message):
    with pytest.raises(ValueError) as info:
        db.add_node("A", props)
    if message is None:
        assert "recursion limit exceeded" in str(info.value)
    else:
        assert str(info.value) == message


def test_deep_props_accepted_up_to_127_levels(db):
    text = '{"a":' * 126 + "{}" + "}" * 126
    node = db.add_node("A", text)
    assert db.get_node(node) == text


def test_props_error_reported_before_labels_error(db):
    with pytest.raises(ValueError, match=re.escape(props_kind_error("an array"))):
        db.add_node(5, "[1]")


def test_props_round_trip_sorted_compact_with_number_kinds(db):
    node = db.add_node("A", '{"b": 2.0, "a": -3, "c": [1, {"z": null, "y": "é"}], "big": 18446744073709551615}')
    assert db.get_node(node) == '{"a":-3,"b":2.0,"big":18446744073709551615,"c":[1,{"y":"é","z":null}]}'


def test_get_missing_node(db):
    assert db.get_node(12345) is None
    assert db.node_labels(12345) == []


def test_update_node_replaces_whole_map(db):
    node = db.add_node("A", '{"x": 1, "y": 2}')
    db.update_node(node, '{"x": 5}')
    assert db.get_node(node) == '{"x":5}'
    with pytest.raises(RuntimeError, match="^node 99 not found$"):
        db.update_node(99, "{}")


def test_delete_node_removes_incident_edges(db):
    a = db.add_node("A", "{}")
    b = db.add_node("B", "{}")
    e = db.add_edge(a, b, "R", "{}")
    db.delete_node(a)
    assert db.get_node(a) is None
    assert db.get_edge(e) is None
    db.delete_node(a)  # deleting a missing node is no error


def test_label_changes(db):
    node = db.add_node("A", "{}")
    db.add_label(node, "B")
    db.add_label(node, "A")
    assert db.node_labels(node) == ["A", "B"]
    db.remove_label(node, "A")
    db.remove_label(node, "Missing")
    db.remove_label(777, "A")
    assert db.node_labels(node) == ["B"]
    with pytest.raises(RuntimeError, match="^node 777 not found$"):
        db.add_label(777, "A")


def test_add_nodes_batch(db):
    ids = db.add_nodes([("A", '{"i": 0}'), (["A", "B"], '{"i": 1}')])
    assert ids == [0, 1]
    assert db.node_labels(1) == ["A", "B"]
    assert db.add_nodes([]) == []
    assert db.add_nodes(iter([])) == []


@pytest.mark.parametrize("items, exc, message", [
    ([("A", "{}"), ("A", "{")], ValueError, "EOF while parsing an object at line 1 column 1"),
    ([["A", "{}"]], ValueError, PAIR_ERROR),
    ([("A", "{}", 1)], ValueError, PAIR_ERROR),
    ([("A", 5)], ValueError, PAIR_ERROR),
    ([(5, "[1]")], ValueError, LABELS_ERROR),
    ([("A", "[1]")], ValueError, props_kind_error("an array")),
    # The first bad item decides, whatever is wrong with it.
    ([("A", "{"), (5, "{}")], ValueError, "EOF while parsing an object at line 1 column 1"),
    ([(5, "{}"), ("A", "{")], ValueError, LABELS_ERROR),
    ([("A", "[1]"), ("A", 5)], ValueError, props_kind_error("an array")),
])
def test_add_nodes_bad_items_write_nothing(db, items, exc, message):
    with pytest.raises(exc, match="^" + re.escape(message) + "$"):
        db.add_nodes(items)
    assert db.add_node("A", "{}") == 0


def test_add_nodes_not_iterable(db):
    with pytest.raises(TypeError):
        db.add_nodes(5)


def test_add_nodes_iterator_error_propagates(db):
    def gen():
        yield ("A", "{}")
        raise KeyError("boom")
    with pytest.raises(KeyError):
        db.add_nodes(gen())
    assert db.get_node(0) is None

    def bad_then_raising():
        yield ("A", "{")
        raise KeyError("boom")
    with pytest.raises(ValueError, match="^EOF while parsing"):
        db.add_nodes(bad_then_raising())
    assert db.get_node(0) is None


def test_failed_batch_leaves_nothing_behind(db):
    a = db.add_node("A", "{}")
    with pytest.raises(RuntimeError, match="^node 50 not found$"):
        db.add_edges([(a, a, "R", "{}"), (a, a, "R", "{}"), (a, 50, "R", "{}")])
    assert db.get_edge(0) is None
    assert db.add_edge(a, a, "R", "{}") == 0


def test_concurrent_add_node_gives_dense_ids(db):
    ids = []
    lock = threading.Lock()

    def worker():
        mine = [db.add_node("T", "{}") for _ in range(500)]
        with lock:
            ids.extend(mine)

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(ids) == list(range(4000))


# A few thousand label names, repeats scattered far apart and side by side.
MANY_LABELS = [f"L{(i * 7919) % 2000}" for i in range(3000)] + ["L5", "L5", "Z"]
FIRST_LABELS = ["L5", "K", "L1999"]


def first_occurrences(*lists):
    return list(dict.fromkeys(name for names in lists for name in names))


def query_values(db, text):
    return [r["values"] for r in json.loads(db.query(text))["records"]]


def added_by_add_node(db, tmp_path):
    return None, db.add_node(FIRST_LABELS + MANY_LABELS, "{}")


def added_by_add_nodes(db, tmp_path):
    return None, db.add_nodes([("X", "{}"), (FIRST_LABELS + MANY_LABELS, "{}")])[1]


def added_by_add_label(db, tmp_path):
    node = db.add_node(FIRST_LABELS, "{}")
    for name in MANY_LABELS[:400] + MANY_LABELS[-3:]:
        db.add_label(node, name)
    return None, node


def added_by_create(db, tmp_path):
    text = "CREATE (n:" + ":".join(FIRST_LABELS + MANY_LABELS) + ") RETURN labels(n), id(n)"
    [[labels, node]] = query_values(db, text)
    return labels, node


def added_by_set(db, tmp_path):
    node = db.add_node(FIRST_LABELS, "{}")
    text = f"MATCH (n) WHERE id(n) = {node} SET n:" + ":".join(MANY_LABELS) + " RETURN labels(n)"
    [[labels]] = query_values(db, text)
    return labels, node


def added_by_copy(db, tmp_path):
    path = tmp_path / "labels.jsonl"
    path.write_text(json.dumps({"_labels": FIRST_LABELS + MANY_LABELS}) + "\n")
    db.query(f"COPY T FROM '{path}'")
    return None, 0


@pytest.mark.parametrize("add", [added_by_add_node, added_by_add_nodes, added_by_add_label, added_by_create,
                                 added_by_set, added_by_copy])
def test_many_labels_keep_each_name_once_at_its_first_position(db, tmp_path, add):
    returned, node = add(db, tmp_path)
    added = MANY_LABELS[:400] + MANY_LABELS[-3:] if add is added_by_add_label else MANY_LABELS
    expected = first_occurrences(FIRST_LABELS, added)
    assert db.node_labels(node) == expected
    assert query_values(db, f"MATCH (n) WHERE id(n) = {node} RETURN labels(n)") == [[expected]]
    if returned is not None:  # what the writing statement itself reads back
        assert returned == expected
    # every name is counted and indexed once
    assert query_values(db, "MATCH (n:L5) RETURN count(n)") == [[1]]
    assert query_values(db, "MATCH (n:Z) RETURN count(*)") == [[1]]
