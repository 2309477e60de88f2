"""Expression evaluation and built-in functions, seen through `query`."""
import json

import pytest


def value(db, expr):
    out = json.loads(db.query(f"RETURN {expr} AS v"))
    return out["records"][0]["values"][0]


@pytest.mark.parametrize("expr, expected", [
    # three-valued logic
    ("null AND false", False), ("null AND true", None), ("null OR true", True), ("NOT null", None),
    ("true XOR null", None),
    # comparison across kinds
    ("1 = 1.0", True), ("1 < 'a'", None), ("[1, 2] = [1, 2]", True), ("null = null", None),
    # arithmetic
    ("7 / 2", 3), ("7 % 3", 1), ("2 ^ 3", 8.0), ("1 + 0.5", 1.5), ("-(-3)", 3),
    # strings
    ("toUpper('straße')", "STRASSE"), ("substring('hello', 1, 3)", "ell"), ("size('héllo')", 5),
    ("split('a,b,,c', ',')", ["a", "b", "", "c"]), ("replace('aaa', 'a', 'bb')", "bbbbbb"),
    ("trim('  x  ')", "x"), ("reverse('abc')", "cba"), ("'abc' STARTS WITH 'ab'", True),
    ("'abc' =~ 'a.c'", True), ("'abcd' =~ 'a.c'", False),
    # lists
    ("[1, 2, 3][-1]", 3), ("[1, 2, 3][1..]", [2, 3]), ("size([1, null])", 2), ("range(1, 5, 2)", [1, 3, 5]),
    ("[x IN range(1, 4) WHERE x % 2 = 0 | x * 10]", [20, 40]), ("reduce(s = 0, x IN [1, 2, 3] | s + x)", 6),
    ("head([])", None), ("last([1, 2])", 2), ("2 IN [1, 2]", True), ("all(x IN [1, 2] WHERE x > 0)", True),
    # conversions and null handling
    ("toInteger('42')", 42), ("toInteger('x')", None), ("toFloat(1)", 1.0), ("toString(1e16)", "1e+16"),
    ("coalesce(null, 2)", 2), ("abs(-2.5)", 2.5), ("sign(-3)", -1),
    # maps
    ("{a: 1, b: {c: 2}}.b.c", 2), ("keys({b: 1, a: 2})", ["a", "b"]),
    ("CASE WHEN 1 > 2 THEN 'x' ELSE 'y' END", "y"),
])
def test_expression_values(db, expr, expected):
    got = value(db, expr)
    assert got == expected and type(got) is type(expected)


@pytest.mark.parametrize("expr, message", [
    ("1 / 0", "math error: ArithmeticError: division by zero in 1 / 0"),
    ("9223372036854775807 + 1", "math error: ArithmeticError: integer overflow in 9223372036854775807 + 1"),
    ("1 AND true", "type error: TypeError: AND requires boolean operands, left operand is 1"),
    ("NOT 1", "type error: TypeError: NOT requires a boolean operand, got 1"),
    ("[1, 2][1.0]", "type error: TypeError: list index must be an integer, got Float(1.0)"),
])
def test_expression_errors(db, expr, message):
    with pytest.raises(RuntimeError) as info:
        db.query(f"RETURN {expr} AS v")
    assert str(info.value) == message


@pytest.mark.parametrize("expr, marker", [
    ("0.0 / 0.0", "__NaN__"), ("1.0 / 0.0", "__Infinity__"), ("-1.0 / 0.0", "__-Infinity__"),
])
def test_non_finite_numbers_render_as_markers(db, expr, marker):
    assert value(db, expr) == {"__type__": marker}


def test_grouping_keys_join_integers_and_floats(db):
    out = json.loads(db.query("UNWIND [1, 1.0, [1], [1.0]] AS x RETURN x, count(*) AS n"))
    counts = sorted(r["values"][1] for r in out["records"])
    assert counts == [1, 1, 2]


def test_huge_range_fails_without_crashing(db):
    with pytest.raises(RuntimeError, match="out of memory"):
        db.query("RETURN size(range(0, 9223372036854775807)) AS n")


def test_labels_of_nodes_with_thousands_of_labels_match_node_labels(db):
    names = ["L%d" % ((i * 7919) % 3000) for i in range(3000)]
    many = db.add_node(names, "{}")
    few = db.add_node(names[::-250] + ["Only"], "{}")
    answers = {text: [r["values"] for r in json.loads(db.query(text))["records"]]
               for text in ["MATCH (n) SET n.seen = true RETURN id(n), labels(n)",
                            "MATCH (n) RETURN id(n), labels(n)",
                            "MATCH (n:%s:Only) RETURN id(n), labels(n)" % names[-1]]}
    expected = {many: db.node_labels(many), few: db.node_labels(few)}
    assert len(expected[many]) == 3000 and len(expected[few]) == 13
    for text, rows in answers.items():
        assert len(rows) == (1 if "Only" in text else 2)
        assert {i: labels for i, labels in rows} == {i: expected[i] for i, _ in rows}, text
