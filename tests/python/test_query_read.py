import json
import re

import pytest


def run(db, text, params=None):
    return json.loads(db.query(text, params))


def rows(db, text, params=None):
    return [r["values"] for r in run(db, text, params)["records"]]


@pytest.fixture
def people(db):
    """Four people, one company; KNOWS edges form a cycle a->b->c->a, plus WORKS_AT."""
    ids = {}
    for name, age, labels in [("Ann", 30, "Person"), ("Bob", 25, "Person"), ("Cid", 35, ["Person", "Admin"]),
                              ("Dee", 25, "Person")]:
        ids[name] = db.add_node(labels, json.dumps({"name": name, "age": age}))
    ids["Acme"] = db.add_node("Company", json.dumps({"name": "Acme"}))
    db.add_edge(ids["Ann"], ids["Bob"], "KNOWS", json.dumps({"since": 2001}))
    db.add_edge(ids["Bob"], ids["Cid"], "KNOWS", json.dumps({"since": 2002}))
    db.add_edge(ids["Cid"], ids["Ann"], "KNOWS", json.dumps({"since": 2003}))
    db.add_edge(ids["Ann"], ids["Acme"], "WORKS_AT", "{}")
    return db


def test_return_literal_result_shape(db):
    assert db.query("RETURN 1 AS a") == '{"columns":["a"],"records":[{"values":[1]}],"statement_count":1}'


@pytest.mark.parametrize("expr, text", [
    ("3.0", "3.0"), ("1e20", "1e20"), ("0.1", "0.1"), ("-1", "-1"), ("'a\"b\\\\c\\té'", '"a\\"b\\\\c\\té"'),
    ("null", "null"), ("true", "true"), ("[1, 'x']", '[1,"x"]'), ("{b: 1, a: 2}", '{"a":2,"b":1}'),
])
def test_value_json_forms(db, expr, text):
    out = db.query(f"RETURN {expr} AS v")
    assert out == '{"columns":["v"],"records":[{"values":[' + text + ']}],"statement_count":1}'


def test_match_label_and_where(people):
    assert rows(people, "MATCH (p:Person) WHERE p.age > 26 RETURN p.name ORDER BY p.name") == [["Ann"], ["Cid"]]
    assert rows(people, "MATCH (p:Person {age: 25}) RETURN p.name ORDER BY p.name") == [["Bob"], ["Dee"]]
    assert rows(people, "MATCH (p:Admin) RETURN p.name") == [["Cid"]]


def test_node_and_relationship_results(people):
    assert rows(people, "MATCH (p:Company) RETURN p") == [[{"name": "Acme"}]]
    assert rows(people, "MATCH (:Person {name:'Ann'})-[r:WORKS_AT]->() RETURN r") == [[{}]]
    assert rows(people, "MATCH (p:Company) RETURN [p] AS l") == [[["(:Company {name: 'Acme'})"]]]


def test_column_names(people):
    out = run(people, "MATCH (p:Person) RETURN p.name, p.age AS age, count(*) ORDER BY p.name LIMIT 1")
    assert out["columns"] == ["p.name", "age", "count(*)"]


def test_optional_match_nulls(people):
    got = rows(people, "MATCH (p:Person) OPTIONAL MATCH (p)-[:WORKS_AT]->(c) RETURN p.name, c.name ORDER BY p.name")
    assert got == [["Ann", "Acme"], ["Bob", None], ["Cid", None], ["Dee", None]]


def test_with_and_unwind(people):
    assert rows(people, "UNWIND [3, 1, 2] AS x WITH x WHERE x > 1 RETURN x ORDER BY x") == [[2], [3]]
    assert rows(people, "MATCH (p:Person) WITH p.age AS a, count(*) AS n RETURN a, n ORDER BY a") == \
        [[25, 2], [30, 1], [35, 1]]


@pytest.mark.parametrize("text, expected", [
    ("UNWIND [1, 2, 2, 3] AS x RETURN DISTINCT x ORDER BY x", [[1], [2], [3]]),
    ("UNWIND [5, 4, 3, 2, 1] AS x RETURN x ORDER BY x SKIP 1 LIMIT 2", [[2], [3]]),
    ("UNWIND [5, 4, 3] AS x RETURN x ORDER BY x DESC", [[5], [4], [3]]),
    ("RETURN count(*) AS c", [[1]]),
    ("RETURN 1 AS x LIMIT 0", []),
    ("UNWIND [] AS x RETURN count(x) AS c", [[0]]),
])
def test_projection_paging(db, text, expected):
    assert rows(db, text) == expected


def test_skip_limit_parameters(db):
    assert rows(db, "UNWIND [1, 2, 3] AS x RETURN x ORDER BY x SKIP $s LIMIT $l", '{"s": 1, "l": 1}') == [[2]]


@pytest.mark.parametrize("params, message", [
    ("{}", "ParameterMissing: parameter $l is not set"),
    ('{"l": "x"}', 'SyntaxError: LIMIT requires an integer, got "x"'),
    ('{"l": 1.5}', "SyntaxError: LIMIT requires an integer but got a float ($l)"),
    ('{"l": -2}', "SyntaxError: LIMIT value must not be negative (got -2)"),
    ('{"l": -2.0}', "SyntaxError: LIMIT value must not be negative"),
])
def test_limit_parameter_errors(db, params, message):
    with pytest.raises(RuntimeError) as info:
        db.query("UNWIND [1] AS x RETURN x LIMIT $l", params)
    assert str(info.value).endswith(message)


def test_aggregation_grouping(people):
    got = rows(people, "MATCH (p:Person) RETURN p.age AS age, collect(p.name) AS names ORDER BY age")
    assert [g[0] for g in got] == [25, 30, 35]
    assert sorted(got[0][1]) == ["Bob", "Dee"]


@pytest.mark.parametrize("pattern, expected", [
    ("(a {name:'Ann'})-[:KNOWS]->(b)", [["Bob"]]),
    ("(a {name:'Ann'})<-[:KNOWS]-(b)", [["Cid"]]),
    ("(a {name:'Ann'})-[:KNOWS]-(b)", [["Bob"], ["Cid"]]),
    ("(a {name:'Ann'})-[:KNOWS*2]->(b)", [["Cid"]]),
    ("(a {name:'Ann'})-[:KNOWS*1..3]->(b)", [["Ann"], ["Bob"], ["Cid"]]),
])
def test_expansion_directions_and_lengths(people, pattern, expected):
    assert rows(people, f"MATCH {pattern} RETURN b.name ORDER BY b.name") == expected


def test_variable_length_relationship_uniqueness_on_cycle(people):
    # The cycle has three relationships; a path may not reuse one, so no path
    # is longer than three hops.
    got = rows(people, "MATCH (a {name:'Ann'})-[:KNOWS*]->(b) RETURN count(*) AS c")
    assert got == [[3]]


def test_path_values(people):
    got = rows(people, "MATCH p = (a {name:'Ann'})-[:KNOWS]->(b) RETURN p")
    assert len(got) == 1
    path = got[0][0]
    assert path["__type__"] == "__Path__"
    assert path["nodes"] == ["(:Person {age: 30, name: 'Ann'})", "(:Person {age: 25, name: 'Bob'})"]
    assert path["relationships"] == [[":KNOWS {since: 2001}"]]


def test_explain_non_query_lines(db):
    assert db.explain("CREATE INDEX FOR (n:Person) ON (n.name)") == "CreateIndex Person:name\n"
    assert db.explain("RETURN 1 AS a UNION RETURN 2 AS a") == "Union\n"


def test_explain_query_is_a_tree(db):
    text = db.explain("MATCH (n:Person) WHERE n.age > 3 RETURN n.name")
    lines = text.splitlines()
    assert len(lines) >= 2
    assert all(line.startswith("  ") for line in lines[1:])


@pytest.mark.parametrize("params", ["[1]", "null", "{", "1"])
def test_params_must_be_object(db, params):
    with pytest.raises(ValueError, match="^parameters must be a JSON object: "):
        db.query("RETURN 1", params)


def test_parse_error_text(db):
    with pytest.raises(RuntimeError, match="^parse error: "):
        db.query("RETURN RETURN")


def test_deeply_nested_query_matches_shallow_form(db):
    deep = "RETURN " + "(" * 1100 + "1" + ")" * 1100 + " AS x"
    assert rows(db, deep) == [[1]]


def test_colliding_column_lookup_names_keep_their_values(db):
    got = rows(db, "UNWIND [1, 1, 2] AS x RETURN sum(DISTINCT x), sum(x)")
    assert got == [[3, 4]]
    out = run(db, "UNWIND [1, 1, 2] AS x RETURN sum(DISTINCT x), sum(x)")
    assert out["columns"] == ["sum(DISTINCT x)", "sum(x)"]


def test_unsupported_statement_kinds_fail_cleanly(db):
    with pytest.raises(RuntimeError, match="^execution error: "):
        db.query("COPY Person FROM 'missing.csv'")


@pytest.mark.parametrize("text, columns, records", [
    ("MATCH (n:P)-[r]->(m) RETURN *", ["m", "n", "r"], [[{"x": 2}, {"x": 1}, {}]]),
    ("MATCH (n:P)-[]->(m) RETURN *", ["m", "n"], [[{"x": 2}, {"x": 1}]]),
    ("UNWIND [1, 1, 2, 3] AS x RETURN DISTINCT * SKIP 1 LIMIT 1", ["x"], [[2]]),
    ("MATCH (n:Nope) RETURN *", ["n"], []),
    ("MATCH (n:P) WITH n.x AS x RETURN * ORDER BY x", ["x"], [[1], [2]]),
])
def test_return_star(db, text, columns, records):
    a = db.add_node("P", '{"x": 1}')
    b = db.add_node("P", '{"x": 2}')
    db.add_edge(a, b, "R", "{}")
    out = run(db, text)
    assert out["columns"] == columns
    assert [r["values"] for r in out["records"]] == records


def test_long_clause_chain_runs_on_a_small_thread_stack(db):
    # A chain of clauses near the plan-depth limit makes plans as deep as
    # heavy nesting does: both run on the engine's own large stack, not the
    # caller's (here a thread with 1 MiB).
    import threading
    q = " ".join(f"UNWIND [1] AS x{i}" for i in range(990)) + " RETURN x0"
    results = []

    def run():
        results.append(json.loads(db.query(q))["records"])
        results.append(db.explain(q).splitlines()[0])

    old = threading.stack_size(1 << 20)
    try:
        t = threading.Thread(target=run)
        t.start()
        t.join()
    finally:
        threading.stack_size(old)
    assert results == [[{"values": [1]}], "Project [x0]"]


@pytest.mark.parametrize("text, params, expected", [
    # several input rows, each list longer than one batch of rows
    ("UNWIND range(1, 3) AS a UNWIND range(1, 300) AS b RETURN count(*), sum(a * 1000 + b), min(b), max(b)",
     None, [[900, 6 * 300 * 1000 + 3 * 45150, 1, 300]]),
    ("UNWIND range(1, 3) AS a UNWIND range(1, 300) AS b WITH a, b SKIP 299 LIMIT 3 RETURN a, b",
     None, [[1, 300], [2, 1], [2, 2]]),
    # a variable's list stays whole in the row after it is unwound
    ("WITH [1, 2] AS l UNWIND l AS x RETURN x, l", None, [[1, [1, 2]], [2, [1, 2]]]),
    ("UNWIND $t AS x UNWIND $t AS y RETURN x + y", '{"t": [1, 2]}', [[2], [3], [3], [4]]),
    ("UNWIND $t AS x RETURN count(x), collect(x)", '{"t": ["a", null, "b"]}', [[2, ["a", "b"]]]),
    # null unwinds to nothing, any other single value to itself
    ("UNWIND [null, 5, [6, 7], []] AS x UNWIND x AS y RETURN y", None, [[5], [6], [7]]),
    ("UNWIND $m AS x RETURN x.k", '{"m": {"k": 1}}', [[1]]),
])
def test_unwind_rows(db, text, params, expected):
    assert rows(db, text, params) == expected


def test_unwind_binds_nodes_and_reports_errors_before_rows(db):
    a = db.add_node("P", '{"n": 1}')
    b = db.add_node("P", '{"n": 2}')
    assert rows(db, "MATCH (p:P) WITH collect(p) AS ps UNWIND ps AS q RETURN q.n ORDER BY q.n") == [[1], [2]]
    assert sorted(rows(db, "MATCH (p:P) WITH collect(p) AS ps UNWIND ps AS q RETURN id(q)")) == [[a], [b]]
    # the second input row's value fails although LIMIT 1 would be met by the first
    with pytest.raises(Exception, match="zero"):
        db.query("UNWIND [1, 2] AS x UNWIND CASE WHEN x = 2 THEN [1 / 0] ELSE [x] END AS y RETURN y LIMIT 1")
