import pytest


@pytest.mark.parametrize("text, plan", [
    ("MATCH (n:Person) RETURN n", "Project [n]\n  LabelScan n:Person\n"),
    ("MATCH (n) RETURN n", "Project [n]\n  LabelScan n:*\n"),
    ("MATCH (a)-[r*1..3]-(b) RETURN b", "Project [b]\n  Expand a-[r:**1..3]->b\n    LabelScan a:*\n"),
    ("MATCH (a)-[r:KNOWS*]->(b) RETURN b", "Project [b]\n  Expand a-[r:KNOWS*1..]->b\n    LabelScan a:*\n"),
    ("MATCH (n:Person) WHERE n.age >= 18 RETURN n.name",
     "Project [n.name]\n  Filter n.age >= 18\n    LabelScan n:Person\n"),
    ("MATCH (n) WHERE toUpper(n.name) = 'A' RETURN n", "Project [n]\n  Filter expr = 'A'\n    LabelScan n:*\n"),
    ("MATCH (n) WHERE n.a = 1 OR n.b = 2 RETURN n", "Project [n]\n  Filter expr\n    LabelScan n:*\n"),
    ("MATCH (a:A), (b:B) RETURN a, b", "Project [a, b]\n  HashJoin\n    LabelScan a:A\n    LabelScan b:B\n"),
    ("MATCH (n) RETURN n.x AS x ORDER BY x DESC SKIP 1 LIMIT 2",
     "Limit skip=1 count=2\n  Sort [x DESC]\n    Project [n.x AS x]\n      LabelScan n:*\n"),
    ("MATCH (n) RETURN DISTINCT n.x", "Distinct [n.x]\n  Project [n.x]\n    LabelScan n:*\n"),
    ("MATCH (n) RETURN n.k, count(*)",
     "Project [n.k, `ret_agg_0 AS count(*)]\n  Aggregate group=[n.k] agg=[count(count(*)) AS `ret_agg_0]\n"
     "    LabelScan n:*\n"),
    ("UNWIND [1, 2] AS x RETURN x", "Project [x]\n  Unwind expr AS x\n    SingleRow\n"),
    ("RETURN 2.5 AS a, 3.0 AS b, 'it\\'s' AS c", "Project [2.5 AS a, 3 AS b, 'it's' AS c] [barrier]\n  SingleRow\n"),
])
def test_plan_text(db, text, plan):
    assert db.explain(text) == plan


def test_explain_does_not_resolve_limit_expressions(db):
    # query resolves LIMIT 1 + 1 before planning; explain plans the text as written.
    assert db.query("UNWIND [1, 2, 3] AS x RETURN x LIMIT 1 + 1").count("values") == 2
    with pytest.raises(RuntimeError, match="^planner error: SyntaxError: LIMIT value must be a constant integer expression"):
        db.explain("UNWIND [1, 2, 3] AS x RETURN x LIMIT 1 + 1")
