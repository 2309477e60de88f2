"""Constraint and relationship-index statements through `query`."""
import json
import re
import threading

import pytest

EMPTY = {"columns": [], "records": [], "statement_count": 1}

UNIQUE_EMAIL = "CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE"
REQUIRED_EMAIL = "CREATE CONSTRAINT ON (n:Person) ASSERT EXISTS(n.email)"
DROP_UNIQUE_EMAIL = "DROP CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE"
DROP_REQUIRED_EMAIL = "DROP CONSTRAINT ON (n:Person) ASSERT EXISTS(n.email)"
UNIQUE_SINCE = "CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT r.since IS UNIQUE"
REQUIRED_SINCE = "CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT EXISTS(r.since)"
INDEX_SINCE = "CREATE INDEX FOR ()-[r:KNOWS]-() ON (r.since)"
DROP_INDEX_SINCE = "DROP INDEX FOR ()-[r:KNOWS]-() ON (r.since)"


def run(db, text):
    return json.loads(db.query(text))


def unique_text(name, prop, value):
    return (f"execution error: unique constraint violation: node/edge with label/type {name} "
            f"already has property '{prop}' with value {value}")


def required_text(name, prop):
    return (f"execution error: required constraint violation: node/edge with label/type {name} "
            f"is missing required property '{prop}'")


def person(db, props):
    return db.add_node("Person", json.dumps(props))


def count_people(db):
    return run(db, "MATCH (n:Person) RETURN count(n) AS c")["records"][0]["values"][0]


@pytest.mark.parametrize("text", [
    UNIQUE_EMAIL, REQUIRED_EMAIL, DROP_UNIQUE_EMAIL, DROP_REQUIRED_EMAIL,
    UNIQUE_SINCE, REQUIRED_SINCE, INDEX_SINCE, DROP_INDEX_SINCE,
    "DROP CONSTRAINT ON ()-[r:KNOWS]-() ASSERT r.since IS UNIQUE",
    "DROP CONSTRAINT ON ()-[r:KNOWS]-() ASSERT EXISTS(r.since)",
])
def test_schema_statements_answer_the_empty_result(db, text):
    assert run(db, text) == EMPTY
    assert run(db, text) == EMPTY  # repeating a create is a no-op, a drop of nothing succeeds


def test_unique_constraint_on_a_label(db):
    person(db, {"email": "a"})
    assert run(db, UNIQUE_EMAIL) == EMPTY
    with pytest.raises(RuntimeError, match="^" + re.escape(unique_text("Person", "email", '"a"')[17:]) + "$"):
        person(db, {"email": "a"})
    other = person(db, {"email": "b"})
    with pytest.raises(RuntimeError, match=re.escape('with value "a"')):
        db.update_node(other, json.dumps({"email": "a"}))
    # Nulls and absent values never collide; other labels are not constrained.
    person(db, {"email": None})
    person(db, {"email": None})
    person(db, {})
    db.add_node("Robot", json.dumps({"email": "a"}))
    assert count_people(db) == 5


@pytest.mark.parametrize("first, second, collide", [
    (3, 3.0, True),
    (3, 3, True),
    ([3], [3.0], False),
    ("3", 3, False),
    (True, 1, False),
])
def test_unique_values_compare_as_the_index_keys_them(db, first, second, collide):
    run(db, UNIQUE_EMAIL)
    person(db, {"email": first})
    if collide:
        with pytest.raises(RuntimeError, match="unique constraint violation"):
            person(db, {"email": second})
    else:
        person(db, {"email": second})


def test_unique_constraint_over_existing_duplicates_fails_and_leaves_nothing(db):
    person(db, {"email": "x"})
    person(db, {"email": "x"})
    with pytest.raises(RuntimeError, match="^" + re.escape(unique_text("Person", "email", '"x"')) + "$"):
        db.query(UNIQUE_EMAIL)
    person(db, {"email": "x"})  # no constraint was left behind
    assert count_people(db) == 3


@pytest.mark.parametrize("props", [{}, {"email": None}])
def test_required_constraint_refuses_existing_gaps(db, props):
    person(db, {"email": "a"})
    person(db, props)
    with pytest.raises(RuntimeError, match="^" + re.escape(required_text("Person", "email")) + "$"):
        db.query(REQUIRED_EMAIL)
    person(db, {})  # nothing declared


def test_required_constraint_guards_node_writes(db):
    kept = person(db, {"email": "a"})
    run(db, REQUIRED_EMAIL)
    bare = db.add_node("Robot", "{}")
    message = "^" + re.escape(required_text("Person", "email")[17:]) + "$"
    for write in (lambda: person(db, {}),
                  lambda: person(db, {"email": None}),
                  lambda: db.update_node(kept, json.dumps({"name": "x"})),
                  lambda: db.add_label(bare, "Person")):
        with pytest.raises(RuntimeError, match=message):
            write()
    assert db.node_labels(bare) == ["Robot"]
    assert json.loads(db.get_node(kept)) == {"email": "a"}
    run(db, DROP_REQUIRED_EMAIL)
    person(db, {})


def test_dropping_a_unique_constraint_accepts_duplicates_again(db):
    run(db, UNIQUE_EMAIL)
    person(db, {"email": "a"})
    run(db, DROP_UNIQUE_EMAIL)
    person(db, {"email": "a"})
    # Lookups by value still see both: the entries of non-null values stay.
    rows = run(db, "MATCH (n:Person) WHERE n.email = 'a' RETURN count(n) AS c")
    assert rows["records"][0]["values"] == [2]


def refusal(name, held, wanted):
    return (f"execution error: {name} already has a {held}; drop it before creating a {wanted}")


@pytest.mark.parametrize("first, second, message", [
    (UNIQUE_EMAIL, REQUIRED_EMAIL, refusal("Person.email", "unique constraint", "required constraint")),
    (REQUIRED_EMAIL, UNIQUE_EMAIL, refusal("Person.email", "required constraint", "unique constraint")),
    (UNIQUE_SINCE, INDEX_SINCE, refusal("KNOWS.since", "unique constraint", "property index")),
    (REQUIRED_SINCE, INDEX_SINCE, refusal("KNOWS.since", "required constraint", "property index")),
    (INDEX_SINCE, UNIQUE_SINCE, refusal("KNOWS.since", "property index", "unique constraint")),
    (INDEX_SINCE, REQUIRED_SINCE, refusal("KNOWS.since", "property index", "required constraint")),
    (UNIQUE_SINCE, REQUIRED_SINCE, refusal("KNOWS.since", "unique constraint", "required constraint")),
])
def test_a_pair_holds_one_declaration(db, first, second, message):
    run(db, first)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        db.query(second)
    run(db, first)  # still declared: a repeat is a no-op


def test_refused_declaration_keeps_the_old_one_enforced(db):
    run(db, UNIQUE_EMAIL)
    person(db, {"email": "a"})
    with pytest.raises(RuntimeError, match="already has a unique constraint"):
        db.query(REQUIRED_EMAIL)
    with pytest.raises(RuntimeError, match="unique constraint violation"):
        person(db, {"email": "a"})
    person(db, {})  # no required constraint crept in

    a = person(db, {"email": "b"})
    run(db, UNIQUE_SINCE)
    with pytest.raises(RuntimeError, match="already has a unique constraint"):
        db.query(INDEX_SINCE)
    run(db, DROP_INDEX_SINCE)  # drops nothing: the pair holds a constraint, not an index
    db.add_edge(a, a, "KNOWS", json.dumps({"since": 1}))
    with pytest.raises(RuntimeError, match="unique constraint violation"):
        db.add_edge(a, a, "KNOWS", json.dumps({"since": 1}))


def test_relationship_constraints_guard_every_edge_write(db):
    a, b = person(db, {}), person(db, {})
    run(db, UNIQUE_SINCE)
    run(db, "CREATE CONSTRAINT ON ()-[r:LIKES]-() ASSERT EXISTS(r.since)")
    first = db.add_edge(a, b, "KNOWS", json.dumps({"since": 1}))
    unique = "^" + re.escape(unique_text("KNOWS", "since", "1")[17:]) + "$"
    with pytest.raises(RuntimeError, match=unique):
        db.add_edge(b, a, "KNOWS", json.dumps({"since": 1}))
    with pytest.raises(RuntimeError, match=re.escape("with value 2")):
        db.add_edges([(b, a, "KNOWS", json.dumps({"since": 2})), (a, a, "KNOWS", json.dumps({"since": 2}))])
    second = db.add_edge(b, a, "KNOWS", json.dumps({"since": 2}))
    with pytest.raises(RuntimeError, match=unique):
        db.update_edge(second, json.dumps({"since": 1}))
    required = "^" + re.escape(required_text("LIKES", "since")[17:]) + "$"
    with pytest.raises(RuntimeError, match=required):
        db.add_edge(a, b, "LIKES", "{}")
    liked = db.add_edge(a, b, "LIKES", json.dumps({"since": 5}))
    with pytest.raises(RuntimeError, match=required):
        db.update_edge(liked, json.dumps({"since": None}))
    rows = run(db, "MATCH ()-[r]->() RETURN type(r) AS t, r.since AS s ORDER BY t, s")
    assert [r["values"] for r in rows["records"]] == [["KNOWS", 1], ["KNOWS", 2], ["LIKES", 5]]
    assert first != second


def test_relationship_index_statements(db):
    a = person(db, {})
    db.add_edge(a, a, "KNOWS", json.dumps({"since": 2001}))
    assert run(db, INDEX_SINCE) == EMPTY
    # A plain index constrains nothing.
    db.add_edge(a, a, "KNOWS", json.dumps({"since": 2001}))
    db.add_edge(a, a, "KNOWS", "{}")
    assert run(db, DROP_INDEX_SINCE) == EMPTY
    assert run(db, UNIQUE_SINCE.replace("since", "other")) == EMPTY


def test_a_reader_finishes_while_a_backfill_holds_the_write_lock(db):
    db.add_nodes([("Person", json.dumps({"email": f"p{i}", "i": i})) for i in range(200_000)])
    started = threading.Event()
    errors = []

    def backfill():
        started.set()
        try:
            db.query(UNIQUE_EMAIL)
        except RuntimeError as e:  # pragma: no cover - reported below
            errors.append(e)

    writer = threading.Thread(target=backfill)
    writer.start()
    started.wait()
    while writer.is_alive():
        rows = run(db, "MATCH (n:Person) WHERE n.i = 7 RETURN n.email AS e")
        assert rows["records"] == [{"values": ["p7"]}]
    writer.join()
    assert errors == []
    with pytest.raises(RuntimeError, match="unique constraint violation"):
        person(db, {"email": "p7"})


def test_schema_statements_on_two_threads_run_one_after_the_other(db):
    db.add_nodes([("Person", json.dumps({"email": f"e{i}", "age": i})) for i in range(20_000)])
    errors = []

    def declare(text):
        try:
            db.query(text)
        except RuntimeError as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=declare, args=(t,)) for t in
               (UNIQUE_EMAIL, "CREATE CONSTRAINT ON (n:Person) ASSERT EXISTS(n.age)")]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    with pytest.raises(RuntimeError, match="unique constraint violation"):
        person(db, {"email": "e1", "age": 1})
    with pytest.raises(RuntimeError, match="required constraint violation"):
        person(db, {"email": "new"})
