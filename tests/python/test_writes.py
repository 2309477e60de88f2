"""Write statements through `query`: CREATE, MERGE, SET, REMOVE, DELETE, their
RETURN forms, FOREACH, writing queries, UNION and batches; each statement all
or nothing."""
import json
import os
import subprocess
import sys
import threading
import time

import pytest

import kavrodb


def run(db, text, params=None):
    return json.loads(db.query(text, None if params is None else json.dumps(params)))


def rows(db, text, params=None):
    return [r["values"] for r in run(db, text, params)["records"]]


def one(db, text, params=None):
    got = rows(db, text, params)
    assert len(got) == 1 and len(got[0]) == 1, got
    return got[0][0]


def fails(db, text, message, params=None, kind="execution error: "):
    with pytest.raises(RuntimeError) as info:
        db.query(text, None if params is None else json.dumps(params))
    assert str(info.value) == kind + message
    return str(info.value)


CONNECTED = ("ConstraintVerificationFailed: DeleteConnectedNode: Cannot delete node, because it still has "
             "relationships. To delete this node, you must first delete its relationships.")


# ---------------------------------------------------------------- CREATE

@pytest.mark.parametrize("text, nodes, edges, check, expected", [
    ("CREATE (a:X), (b:Y), (a)-[:R]->(b)", 2, 1,
     "MATCH (a:X)-[:R]->(b:Y) RETURN count(*)", [[1]]),
    ("CREATE (a)-[:R]->(a)", 1, 1, "MATCH (a)-[:R]->(b) RETURN id(a) = id(b)", [[True]]),
    ("CREATE (a:A)<-[:R]-(b:B)", 2, 1, "MATCH (s)-[:R]->(t) RETURN labels(s), labels(t)", [[["B"], ["A"]]]),
    ("CREATE (n:P {name: null, age: 3, e: '', l: []})", 1, 0, "MATCH (n:P) RETURN n", [[{"age": 3, "e": "", "l": []}]]),
    ("CREATE (a)-[:T {w: null}]->(b)", 2, 1, "MATCH ()-[r:T]->() RETURN r", [[{}]]),
    ("CREATE (:Q {v: $v})", 1, 0, "MATCH (n:Q) RETURN n.v", [[[1, 2]]]),
])
def test_create_forms(db, text, nodes, edges, check, expected):
    assert run(db, text, {"v": [1, 2]}) == {"columns": [], "records": [], "statement_count": 1}
    assert one(db, "MATCH (n) RETURN count(n)") == nodes
    assert one(db, "MATCH ()-[r]->() RETURN count(r)") == edges
    assert rows(db, check) == expected


def test_create_return_sees_the_new_entities(db):
    out = run(db, "CREATE (a:P {x: 1})-[r:R {w: 2}]->(b:P {x: a.x + 1}) RETURN a.x, r.w, b.x, labels(b)")
    assert out["columns"] == ["a.x", "r.w", "b.x", "labels(b)"]
    assert out["records"] == [{"values": [1, 2, 2, ["P"]]}]


@pytest.mark.parametrize("tail, expected", [
    ("SKIP 1", []), ("LIMIT 0", []), ("LIMIT -1", []), ("LIMIT 1.5", []), ("SKIP 0 LIMIT 5", [[1]]),
    ("SKIP 'x'", [[1]]),
])
def test_create_return_paging(db, tail, expected):
    assert rows(db, f"CREATE (n:P {{x: 1}}) RETURN n.x {tail}") == expected
    assert one(db, "MATCH (n:P) RETURN count(n)") == 1


def test_create_failure_in_second_pattern_leaves_nothing(db):
    fails(db, "CREATE (a:P {x: 1}), (b:P {x: $missing})", "missing parameter: missing")
    assert one(db, "MATCH (n) RETURN count(n)") == 0


# ---------------------------------------------------------------- MERGE

def test_merge_unwind_duplicates_give_one_node(db):
    assert rows(db, "UNWIND [1, 1] AS x MERGE (n:L {k: x}) RETURN n.k") == [[1], [1]]
    assert one(db, "MATCH (n:L) RETURN count(n)") == 1


def test_merge_on_match_and_on_create_multiplicity(db):
    run(db, "CREATE (:L {i: 1}), (:L {i: 2}), (:L {i: 3})")
    out = rows(db, "MERGE (n:L) ON MATCH SET n.seen = true ON CREATE SET n.new = true RETURN n.i, n.seen, n.new")
    assert sorted(out) == [[1, True, None], [2, True, None], [3, True, None]]
    assert rows(db, "MERGE (n:Other) ON MATCH SET n.seen = true ON CREATE SET n.new = true RETURN n.seen, n.new") \
        == [[None, True]]
    assert one(db, "MATCH (n:L) WHERE n.seen RETURN count(n)") == 3


def test_merge_creates_the_whole_pattern_and_reuses_a_bound_first_node(db):
    run(db, "CREATE (:A {k: 1})")
    run(db, "MATCH (a:A) MERGE (a)-[:R]->(b:B {k: 2})")
    assert one(db, "MATCH (n) RETURN count(n)") == 2
    assert rows(db, "MATCH (a:A)-[:R]->(b:B) RETURN a.k, b.k") == [[1, 2]]
    # found now: nothing more is created
    assert rows(db, "MATCH (a:A) MERGE (a)-[:R]->(b:B {k: 2}) RETURN b.k") == [[2]]
    assert one(db, "MATCH (n) RETURN count(n)") == 2
    # a whole new pattern when the first node is not bound
    run(db, "MERGE (x:A {k: 9})-[:R]->(y:B)")
    assert one(db, "MATCH (n) RETURN count(n)") == 4


def test_merge_matches_numbers_by_value(db):
    run(db, "CREATE (:N {v: 1})")
    run(db, "MERGE (n:N {v: 1.0})")
    assert one(db, "MATCH (n:N) RETURN count(n)") == 1


def test_merge_null_property_fails_at_row_k_and_keeps_nothing(db):
    text = "UNWIND $rows AS r MERGE (n:L {k: r})"
    fails(db, text, "SemanticError(InvalidArgumentValue): cannot merge using null property value for 'k'",
          {"rows": [1, 2, None, 4]})
    assert one(db, "MATCH (n) RETURN count(n)") == 0


def test_merge_undirected_self_loop_is_met_once(db):
    run(db, "CREATE (a:S)-[:R]->(a)")
    assert one(db, "MATCH (a:S) MERGE (a)-[r:R]-(b) ON MATCH SET r.c = coalesce(r.c, 0) + 1 RETURN count(*)") == 1
    assert one(db, "MATCH (:S)-[r:R]->() RETURN r.c") == 1
    assert one(db, "MATCH (a:S)-[r]-(b) RETURN count(*)") == 1


def test_merge_uses_the_statements_own_writes_and_index_entries(db):
    keys = [{"k": i % 50} for i in range(200)]
    run(db, "UNWIND $rows AS r MERGE (p:Person {k: r.k})", {"rows": keys})
    assert one(db, "MATCH (p:Person) RETURN count(p)") == 50
    run(db, "UNWIND $rows AS r MERGE (p:Person {k: r.k}) ON MATCH SET p.hit = coalesce(p.hit, 0) + 1",
        {"rows": keys[:100]})
    assert one(db, "MATCH (p:Person) RETURN count(p)") == 50
    assert one(db, "MATCH (p:Person {k: 3}) RETURN p.hit") == 2
    # a value indexed as 2 found for the key 2.0
    run(db, "MERGE (p:Person {k: 2.0})")
    assert one(db, "MATCH (p:Person) RETURN count(p)") == 50


# ---------------------------------------------------------------- SET / REMOVE

def test_set_items_see_earlier_items(db):
    run(db, "CREATE (:P)")
    run(db, "MATCH (n:P) SET n.a = 1, n.b = n.a + 1")
    assert rows(db, "MATCH (n:P) RETURN n.a, n.b") == [[1, 2]]


def test_set_null_removes_and_labels_are_added_once(db):
    run(db, "CREATE (:P {a: 1, b: 2})")
    assert rows(db, "MATCH (n:P) SET n.a = null, n:Q:Q RETURN n, labels(n)") == [[{"b": 2}, ["P", "Q"]]]
    assert rows(db, "MATCH (n:Q) RETURN n") == [[{"b": 2}]]


def test_set_on_relationships_and_lists(db):
    run(db, "CREATE (:A)-[:R {w: 1}]->(:B)")
    run(db, "MATCH ()-[r:R]->() SET r.w = r.w + 1, r.l = [1, {x: 2}]")
    assert rows(db, "MATCH ()-[r:R]->() RETURN r.w, r.l") == [[2, [1, {"x": 2}]]]


@pytest.mark.parametrize("text, message", [
    ("MATCH (n:P) WITH n, 5 AS s SET s.x = 1", "SET on scalar variable 's' is not supported"),
    ("MATCH (n:P) WITH n, 'a' AS s SET s.x = 1", "SET on scalar variable 's' is not supported"),
    ("MATCH (n:P) WITH n, [n] AS s SET s.x = 1", "SET on scalar variable 's' is not supported"),
    ("MATCH p = (n:P)-[rs:R*]->() SET rs.x = 1", "SET/REMOVE on a list of relationships 'rs' is not supported"),
    ("MATCH (n:P) SET n.x = 1 / 0", "ArithmeticError: division by zero in 1 / 0"),
])
def test_set_error_texts(db, text, message):
    run(db, "CREATE (:P {x: 0})-[:R]->(:P {x: 0})")
    with pytest.raises(RuntimeError) as info:
        db.query(text)
    assert str(info.value).endswith(message)
    assert rows(db, "MATCH (n:P) RETURN n.x") == [[0], [0]]


def test_set_through_entity_maps(db):
    run(db, "CREATE (:P {x: 0})-[:R]->(:P {x: 1})")
    run(db, "MATCH (n:P {x: 0}) WITH {__type__: '__Node__', id: id(n)} AS m SET m.y = 1")
    run(db, "MATCH ()-[r:R]->() WITH {__type__: '__Edge__', id: id(r)} AS m SET m.w = 3")
    assert rows(db, "MATCH (n:P)-[r:R]->() RETURN n.y, r.w") == [[1, 3]]
    fails(db, "MATCH (n:P {x: 0}) WITH {__type__: '__Node__', id: 0.0} AS m SET m.y = 2",
          "SET on scalar variable 'm' is not supported")
    fails(db, "WITH {__type__: '__Node__', id: -1} AS m SET m.y = 2", "node not found: 18446744073709551615",
          kind="variable not bound: ")
    # a label on a relationship variable changes nothing and is no error
    run(db, "MATCH ()-[r:R]->() SET r:Lab")
    assert rows(db, "MATCH (n:P) RETURN n.y ORDER BY n.x") == [[1], [None]]


def test_set_on_null_is_skipped(db):
    run(db, "CREATE (:P)")
    run(db, "OPTIONAL MATCH (m:Missing) SET m.x = 1")
    assert rows(db, "MATCH (n) RETURN n") == [[{}]]


def test_set_failing_on_row_three_of_five_changes_nothing(db):
    run(db, "UNWIND range(1, 5) AS i CREATE (:P {i: i, v: i})")
    fails(db, "MATCH (n:P) SET n.v = CASE WHEN n.i = 3 THEN 1 / 0 ELSE 100 END",
          "ArithmeticError: division by zero in 1 / 0",
          kind="math error: ")
    assert rows(db, "MATCH (n:P) RETURN n.v ORDER BY n.v") == [[1], [2], [3], [4], [5]]
    assert one(db, "MATCH (n:P) WHERE n.v = 100 RETURN count(n)") == 0


def test_remove_properties_and_labels(db):
    run(db, "CREATE (:P:Q {a: 1, b: 2, c: 3})")
    assert rows(db, "MATCH (n:P) WHERE n.a = 1 REMOVE n.a, n.b, n:Q RETURN n, labels(n)") == [[{"c": 3}, ["P"]]]
    run(db, "MATCH (n:P) REMOVE n.missing, n:Missing")
    assert rows(db, "MATCH (n) RETURN n, labels(n)") == [[{"c": 3}, ["P"]]]


# ---------------------------------------------------------------- DELETE

def test_delete_relationship_first_then_node(db):
    run(db, "CREATE (:A)-[:R]->(:B)")
    run(db, "MATCH (a:A)-[r]->(b) DELETE r, a")
    assert rows(db, "MATCH (n) RETURN labels(n)") == [[["B"]]]


@pytest.mark.parametrize("text", ["MATCH (n:B) DELETE n", "MATCH (n:A) DELETE n"])
def test_delete_connected_node_is_refused_and_kept(db, text):
    run(db, "CREATE (:A)-[:R]->(:B)")
    fails(db, text, CONNECTED)
    assert one(db, "MATCH ()-[r]->() RETURN count(r)") == 1
    assert one(db, "MATCH (n) RETURN count(n)") == 2


def test_detach_delete_self_loop_and_paths(db):
    run(db, "CREATE (a:S)-[:R]->(a)")
    run(db, "MATCH (a:S) DETACH DELETE a")
    assert one(db, "MATCH (n) RETURN count(n)") == 0
    run(db, "CREATE (:P {i: 1})-[:R]->(:P {i: 2})-[:R]->(:P {i: 3})")
    run(db, "MATCH p = (:P {i: 1})-[:R*]->(:P {i: 3}) DELETE p")
    assert one(db, "MATCH (n) RETURN count(n)") == 0


def test_delete_lists_and_nulls(db):
    run(db, "UNWIND range(1, 4) AS i CREATE (:P {i: i})")
    run(db, "MATCH (n:P) WHERE n.i <= 2 WITH collect(n) AS ns DELETE ns")
    assert rows(db, "MATCH (n:P) RETURN n.i ORDER BY n.i") == [[3], [4]]
    run(db, "OPTIONAL MATCH (m:Missing) DELETE m")
    run(db, "MATCH (n:P) WITH n, [] AS empty DELETE empty")
    assert one(db, "MATCH (n) RETURN count(n)") == 2


@pytest.mark.parametrize("expr, message", [
    ("5", "TypeError: DELETE expects a node, relationship, or path"),
    ("'x'", "TypeError: DELETE expects a node, relationship, or path"),
    ("{a: 1}", "TypeError: DELETE expects a node, relationship, or path"),
    ("{__type__: '__Node__', id: 1.0}", "DELETE: malformed node value"),
    ("{__type__: '__Edge__'}", "DELETE: malformed relationship value"),
])
def test_delete_odd_targets(db, expr, message):
    run(db, "CREATE (:P)")
    with pytest.raises(RuntimeError) as info:
        db.query(f"MATCH (n:P) WITH n, {expr} AS t DELETE n, t")
    assert str(info.value).endswith(message)
    assert one(db, "MATCH (n) RETURN count(n)") == 1


# ---------------------------------------------------------------- *Return forms

def test_return_forms(db):
    assert rows(db, "CREATE (n:P {x: 1}) RETURN n.x AS x") == [[1]]
    assert rows(db, "MATCH (n:P) SET n.x = 2 RETURN n.x") == [[2]]
    assert rows(db, "MERGE (n:P {x: 2}) ON MATCH SET n.m = true RETURN n.m") == [[True]]
    assert rows(db, "MATCH (n:P) REMOVE n.m RETURN n") == [[{"x": 2}]]
    # DELETE ... RETURN describes the entities as they were before
    assert rows(db, "MATCH (n:P) DELETE n RETURN n.x") == [[2]]
    assert one(db, "MATCH (n) RETURN count(n)") == 0


# ---------------------------------------------------------------- FOREACH

@pytest.mark.parametrize("items, created", [("null", []), ("[]", []), ("7", [7]), ("[1, 2, 3]", [1, 2, 3])])
def test_foreach_elements(db, items, created):
    run(db, f"FOREACH (x IN {items} | CREATE (:F {{v: x}}))")
    assert rows(db, "MATCH (n:F) RETURN n.v ORDER BY n.v") == [[v] for v in created]


def test_foreach_shadowed_parameter_and_body_kinds(db):
    run(db, "FOREACH (x IN [1, 2] | CREATE (a:A {v: x}), (a)-[:R]->(b:B {v: $x}))", {"x": "outer"})
    assert rows(db, "MATCH (a:A)-[:R]->(b:B) RETURN a.v, b.v ORDER BY a.v") == [[1, 1], [2, 2]]
    run(db, "FOREACH (x IN [1] | MATCH (a:A) WHERE a.v = x SET a.hit = true)")
    assert rows(db, "MATCH (a:A) RETURN a.v, a.hit ORDER BY a.v") == [[1, True], [2, None]]
    run(db, "FOREACH (k IN [5, 5] | MERGE (:M {k: k}))")
    assert one(db, "MATCH (n:M) RETURN count(n)") == 1


@pytest.mark.parametrize("body", ["MATCH (n) RETURN n", "CREATE (n:N) RETURN n"])
def test_foreach_unsupported_bodies(db, body):
    fails(db, f"FOREACH (x IN [1] | {body})", "unsupported statement in FOREACH body")
    run(db, f"FOREACH (x IN [] | {body})")


def test_foreach_failure_in_last_iteration_undoes_all(db):
    fails(db, "FOREACH (x IN [1, 2, 0] | CREATE (:F {v: 10 / x}))",
          "ArithmeticError: division by zero in 10 / 0", kind="math error: ")
    assert one(db, "MATCH (n) RETURN count(n)") == 0


def test_foreach_body_binding_hides_the_loop_variable(db):
    run(db, "FOREACH (x IN [1] | UNWIND [5, 6] AS x CREATE (:N {v: x}))")
    assert rows(db, "MATCH (n:N) RETURN n.v ORDER BY n.v") == [[5], [6]]
    run(db, "CREATE (:L {p: 1})")
    run(db, "FOREACH (x IN [7] | MATCH (x:L) WHERE x.p = 1 SET x.q = 2)")
    assert one(db, "MATCH (n:L) RETURN n.q") == 2
    run(db, "FOREACH (x IN [7] | MATCH (n:L) WITH n, 5 AS x SET n.r = x)")
    assert one(db, "MATCH (n:L) RETURN n.r") == 5
    # the element's own property map still reads the loop variable
    run(db, "FOREACH (x IN [3] | CREATE (x:K {v: x}))")
    assert one(db, "MATCH (n:K) RETURN n.v") == 3


# ---------------------------------------------------------------- writing queries

def test_write_part_rows(db):
    assert rows(db, "UNWIND [1, 2, 3] AS x CREATE (n:U {v: x}) RETURN n.v") == [[1], [2], [3]]
    assert rows(db, "MATCH (n:Missing) CREATE (:Never) RETURN 1") == []
    assert one(db, "MATCH (n:Never) RETURN count(n)") == 0
    run(db, "UNWIND [1, 2] AS i CREATE (a:P), (b:Q), (a)-[:R]->(b)")
    assert one(db, "MATCH (:P)-[:R]->(:Q) RETURN count(*)") == 2
    assert one(db, "MATCH (n) RETURN count(n)") == 7


def test_scans_in_a_write_read_committed_data(db):
    # the later MATCH scans committed data and misses the statement's own node
    assert one(db, "CREATE (:A) WITH 1 AS x MATCH (a:A) RETURN count(a)") == 0
    assert one(db, "MATCH (a:A) RETURN count(a)") == 1


# ---------------------------------------------------------------- UNION

@pytest.mark.parametrize("text, expected", [
    ("RETURN 1 AS x UNION RETURN 1 AS x", [[1]]),
    ("RETURN 1 AS x UNION ALL RETURN 1 AS x", [[1], [1]]),
    ("UNWIND [1, 1, 2] AS x RETURN x UNION UNWIND [2, 3] AS x RETURN x", [[1], [2], [3]]),
    ("RETURN 1 AS x UNION RETURN 1.0 AS x", [[1]]),
    ("RETURN 1 AS x UNION ALL RETURN 2 AS x UNION ALL RETURN 1 AS x", [[1], [2], [1]]),
])
def test_union_rows(db, text, expected):
    assert rows(db, text) == expected


def test_union_refusals(db):
    fails(db, "RETURN 1 AS x UNION RETURN 2 AS x UNION ALL RETURN 3 AS x",
          "SyntaxError: mixing UNION and UNION ALL in the same query is not allowed")
    fails(db, "RETURN 1 AS a, 2 AS b UNION RETURN 3 AS c",
          'SyntaxError: UNION column mismatch \u2014 left ["a", "b"], right ["c"]')
    fails(db, 'RETURN 1 AS `a"b\tc` UNION RETURN 1 AS `A`',
          'SyntaxError: UNION column mismatch \u2014 left ["a\\"b\\tc"], right ["A"]')
    with pytest.raises(RuntimeError, match="UNION operand must be a query, got CreatePattern"):
        db.query("RETURN 1 AS x UNION CREATE (:X)")


def test_writing_union_is_all_or_nothing(db):
    fails(db, "UNWIND [1] AS i CREATE (:W) RETURN i AS x UNION RETURN 2 AS y",
          'SyntaxError: UNION column mismatch \u2014 left ["x"], right ["y"]')
    assert one(db, "MATCH (n:W) RETURN count(n)") == 0
    assert rows(db, "UNWIND [1] AS i CREATE (:W) RETURN i AS x UNION UNWIND [2] AS i CREATE (:W) RETURN i AS x") \
        == [[1], [2]]
    assert one(db, "MATCH (n:W) RETURN count(n)") == 2


# ---------------------------------------------------------------- batches

def test_batch_shares_create_bindings_and_counts_statements(db):
    out = run(db, "CREATE (a:P); CREATE (b:P); CREATE (a)-[:R]->(b)")
    assert out == {"columns": [], "records": [], "statement_count": 3}
    assert one(db, "MATCH (n) RETURN count(n)") == 2
    assert one(db, "MATCH (:P)-[:R]->(:P) RETURN count(*)") == 1
    out = run(db, "CREATE (x:X); CREATE (x:Y); MATCH (n) RETURN count(n) AS c")
    assert out == {"columns": ["c"], "records": [{"values": [3]}], "statement_count": 3}


def test_batch_failure_keeps_earlier_members(db):
    with pytest.raises(RuntimeError):
        db.query("CREATE (:A); CREATE (:B {v: 1 / 0}); CREATE (:C)")
    assert rows(db, "MATCH (n) RETURN labels(n)") == [[["A"]]]


# ---------------------------------------------------------------- all or nothing

def test_failed_statements_leave_every_view_as_before(db):
    run(db, "CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE")
    run(db, "CREATE (:Person {email: 'a', n: 1}), (:Person {email: 'b', n: 2})-[:R]->(:Other)")
    before = {
        "count": rows(db, "MATCH (n) RETURN count(n)"),
        "fused": rows(db, "MATCH (:Person)-[:R]->(:Other) RETURN count(*)"),
        "values": rows(db, "MATCH (p:Person) RETURN p.email, p.n ORDER BY p.n"),
        "lookup": rows(db, "MATCH (p:Person {email: 'a'}) RETURN p.n"),
        "column": rows(db, "MATCH (p:Person) WHERE p.n > 0 RETURN sum(p.n)"),
    }
    failing = [
        "CREATE (:Person {email: 'c'}), (:Person {email: 'a'})",
        "MATCH (p:Person) SET p.n = p.n + 10, p.email = 'b'",
        "FOREACH (x IN [1, 2] | CREATE (:Person {email: 'x'}))",
        "MATCH (n:Person {email: 'b'}) DELETE n",
        "UNWIND [1, null] AS k MERGE (p:Person {email: k})",
        "MATCH (p:Person) SET p.email = 'z' RETURN p.n AS n UNION RETURN 1 AS m",
    ]
    for text in failing:
        with pytest.raises(RuntimeError):
            db.query(text)
        after = {
            "count": rows(db, "MATCH (n) RETURN count(n)"),
            "fused": rows(db, "MATCH (:Person)-[:R]->(:Other) RETURN count(*)"),
            "values": rows(db, "MATCH (p:Person) RETURN p.email, p.n ORDER BY p.n"),
            "lookup": rows(db, "MATCH (p:Person {email: 'a'}) RETURN p.n"),
            "column": rows(db, "MATCH (p:Person) WHERE p.n > 0 RETURN sum(p.n)"),
        }
        assert after == before, text
    # nothing of a failed statement lingers in the next statement's caches
    assert rows(db, "MATCH (p:Person) WITH p ORDER BY p.n RETURN p.n") == [[1], [2]]


def test_unique_violation_text_through_query(db):
    run(db, "CREATE CONSTRAINT ON (p:Person) ASSERT p.email IS UNIQUE")
    run(db, "CREATE (:Person {email: 'a'})")
    with pytest.raises(RuntimeError, match="(?i)unique"):
        db.query("CREATE (:Person {email: 'a'})")
    assert one(db, "MATCH (p:Person) RETURN count(p)") == 1


# ---------------------------------------------------------------- concurrency and durability

def test_eight_writers_create_800_nodes(db):
    errors = []

    def work():
        try:
            for _ in range(100):
                db.query("CREATE (:C)")
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert one(db, "MATCH (n:C) RETURN count(n)") == 800


def test_read_finishes_while_a_long_write_runs(db):
    run(db, "CREATE (:Seed)")
    started = threading.Event()
    done = threading.Event()

    def long_write():
        started.set()
        db.query("UNWIND range(1, 300000) AS i CREATE (:Bulk {i: i})")
        done.set()

    t = threading.Thread(target=long_write)
    t.start()
    started.wait()
    time.sleep(0.05)
    assert one(db, "MATCH (n:Seed) RETURN count(n)") == 1
    read_done_first = not done.is_set()
    t.join()
    assert read_done_first
    assert one(db, "MATCH (n:Bulk) RETURN count(n)") == 300000


def test_deeply_nested_write_runs(db):
    deep = "(" * 1100 + "1" + ")" * 1100
    run(db, f"CREATE (:D {{v: {deep}}})")
    assert one(db, "MATCH (n:D) RETURN n.v") == 1


def test_returned_write_survives_a_fresh_process(tmp_path):
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    assert rows(db, "CREATE (n:Kept {v: 42}) RETURN n.v") == [[42]]
    del db
    code = ("import json, sys, kavrodb; db = kavrodb.KavroDB(sys.argv[1]); "
            "print(db.query('MATCH (n:Kept) RETURN n.v'))")
    env = dict(os.environ)
    out = subprocess.run([sys.executable, "-c", code, path], capture_output=True, text=True, env=env, check=True)
    assert json.loads(out.stdout)["records"] == [{"values": [42]}]
