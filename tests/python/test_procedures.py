"""CALL of the built-in procedures: the argument and configuration checks,
YIELD binding, standalone columns and how often a procedure runs."""

import json

import pytest


def run(db, text, params=None):
    out = json.loads(db.query(text, params) if params is not None else db.query(text))
    return out["columns"], [r["values"] for r in out["records"]]


def fail_text(db, text):
    with pytest.raises(RuntimeError) as e:
        db.query(text)
    return str(e.value)


@pytest.fixture
def chain(db):
    """0 -> 1 -> 2."""
    a, b, c = (db.add_node("N", "{}") for _ in range(3))
    db.add_edge(a, b, "R", "{}")
    db.add_edge(b, c, "R", "{}")
    return db


PR = "procedure `kavrodb.pageRank` "
TC = "procedure `kavrodb.triangleCount` "


@pytest.mark.parametrize(
    "call, message",
    [
        ("kavrodb.pagerank()", "SyntaxError(ProcedureNotFound): procedure `kavrodb.pagerank` not found"),
        ("kavrodb.harmonic(1)",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.harmonic` takes 0 argument(s) but 1 given"),
        ("kavrodb.wcc(1)",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.wcc` takes 0 argument(s) but 1 given"),
        ("kavrodb.pageRank({}, {})",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.pageRank` takes 0 or 1 argument(s) but 2 given"),
        ("kavrodb.shortestPath(1)",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.shortestPath` takes 2 argument(s) but 1 given"),
        ("kavrodb.retrieve.vector()",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.retrieve.vector` takes 1 or 2 argument(s) but 0 given"),
        ("kavrodb.retrieve.hybrid(1)",
         "SyntaxError(InvalidNumberOfArguments): procedure `kavrodb.retrieve.hybrid` takes 2 or 3 argument(s) but 1 given"),
        ("kavrodb.retrieve.vector([1.0])",
         "ProcedureCallFailed: vector index error: vector index is empty: this graph has no stored embeddings, "
         "upsert vectors before searching"),
        ("kavrodb.pageRank({iterations: 10.0})",
         "ProcedureCallFailed: " + PR + "configuration field `iterations` must be a non-negative integer"),
        ("kavrodb.pageRank({iterations: -1})",
         "ProcedureCallFailed: " + PR + "configuration field `iterations` must be a non-negative integer"),
        ("kavrodb.pageRank({iterations: 'x'})",
         "ProcedureCallFailed: " + PR + "configuration field `iterations` must be a non-negative integer"),
        ("kavrodb.pageRank({damping: 'x'})",
         "ProcedureCallFailed: " + PR + "configuration field `damping` must be a number"),
        ("kavrodb.pageRank([1])", "ProcedureCallFailed: " + PR + "configuration argument must be a map"),
        ("kavrodb.communities({topPerCommunity: true})",
         "ProcedureCallFailed: procedure `kavrodb.communities` configuration field `topPerCommunity` must be a "
         "non-negative integer"),
        ("kavrodb.degree({direction: 3})",
         "ProcedureCallFailed: procedure `kavrodb.degree` configuration field `direction` must be a string"),
        ("kavrodb.degree({direction: 'sideways'})",
         "ProcedureCallFailed: procedure `kavrodb.degree` direction must be `IN`, `OUT`, or `BOTH`"),
        ("kavrodb.triangleCount({relTypes: 'R'})", "ProcedureCallFailed: " + TC + "`relTypes` must be a list of strings"),
        ("kavrodb.triangleCount({relTypes: ['a', 'b', 'c', 'd']})",
         "ProcedureCallFailed: " + TC + "`relTypes` accepts at most 3 entries"),
        ("kavrodb.triangleCount({labels: [1]})", "ProcedureCallFailed: " + TC + "`labels` entries must be strings or null"),
        ("kavrodb.triangleCount(5)", "ProcedureCallFailed: " + TC + "configuration argument must be a map"),
        ("kavrodb.shortestPath('a', 1)", "ProcedureCallFailed: procedure `kavrodb.shortestPath` node id must be an integer"),
        ("kavrodb.dijkstra(null, 1)", "ProcedureCallFailed: procedure `kavrodb.dijkstra` node id must be an integer"),
        ("kavrodb.shortestPath(0, 5.0)",
         "ProcedureCallFailed: procedure `kavrodb.shortestPath` node id must be a non-negative integer"),
        ("kavrodb.dijkstra(-1, 0)",
         "ProcedureCallFailed: procedure `kavrodb.dijkstra` node id must be a non-negative integer"),
        ("kavrodb.shortestPath(1.5, 0)",
         "ProcedureCallFailed: procedure `kavrodb.shortestPath` node id must be a non-negative integer"),
    ],
)
def test_call_errors(chain, call, message):
    assert message in fail_text(chain, "CALL " + call)


@pytest.mark.parametrize(
    "text, message",
    [
        ("MATCH (n) CALL kavrodb.pageRank() YIELD nodeId AS n RETURN n",
         "SyntaxError(VariableAlreadyBound): variable `n` already bound"),
        ("CALL kavrodb.pageRank() YIELD nodeId, nodeId RETURN nodeId",
         "SyntaxError(VariableAlreadyBound): variable `nodeId` already bound"),
        ("CALL kavrodb.pageRank() YIELD nope RETURN nope",
         "SyntaxError(ProcedureOutputNotFound): procedure `kavrodb.pageRank` has no output field `nope`"),
        ("CALL kavrodb.pageRank() YIELD * RETURN 1",
         "SyntaxError(UnexpectedSyntax): YIELD * is not allowed in an in-query call"),
        ("MATCH (n) CALL kavrodb.shortestPath(n, 1) RETURN 1", "unbound variable: n"),
    ],
)
def test_yield_and_argument_errors(chain, text, message):
    assert message in fail_text(chain, text)


def test_configuration_defaults_and_ignored_keys(chain):
    _, default = run(chain, "CALL kavrodb.pageRank()")
    for config in ["null", "{iterations: null}", "{Iterations: 3, other: 'x'}", "{iterations: 20, damping: 0.85}"]:
        assert run(chain, f"CALL kavrodb.pageRank({config})")[1] == default
    # An integer damping is a number.
    _, one = run(chain, "CALL kavrodb.pageRank({damping: 1, iterations: 1})")
    assert [s for _, s in one] == pytest.approx([0.0, 1 / 3, 1 / 3])
    # Parameters reach the configuration.
    assert run(chain, "CALL kavrodb.pageRank($c)", json.dumps({"c": {"iterations": 20}}))[1] == default


def test_yield_binding(chain):
    cols, rows = run(chain, "CALL kavrodb.pageRank() YIELD score AS s, score AS t RETURN s, t")
    assert cols == ["s", "t"] and len(rows) == 3 and all(s == t for s, t in rows)
    cols, rows = run(chain, "CALL kavrodb.pageRank() YIELD score RETURN score")
    assert cols == ["score"] and len(rows) == 3
    # In-query without YIELD: one row per procedure row.
    assert run(chain, "CALL kavrodb.wcc() RETURN count(*)")[1] == [[3]]


def test_standalone_columns(chain):
    assert run(chain, "CALL kavrodb.pageRank()")[0] == ["nodeId", "score"]
    assert run(chain, "CALL kavrodb.pageRank() YIELD *")[0] == ["nodeId", "score"]
    assert run(chain, "CALL kavrodb.communities()")[0] == ["communityId", "nodeId", "rank"]
    assert run(chain, "CALL kavrodb.dijkstra(0, 2)")[0] == ["index", "nodeId", "totalWeight"]
    assert run(chain, "CALL kavrodb.triangleCount()") == (["count"], [[0]])


def test_runs_once_per_query(chain):
    # Three MATCH rows, one procedure run: each row pairs with each procedure row.
    _, rows = run(chain, "MATCH (m) CALL kavrodb.shortestPath(0, 2) YIELD nodeId RETURN m, nodeId")
    assert len(rows) == 9
    _, rows = run(chain, "CALL kavrodb.shortestPath(0, 2) YIELD index, nodeId RETURN count(*)")
    assert rows == [[3]]


def test_cached_statement_runs_again(chain):
    text = "CALL kavrodb.degree({direction: 'out'})"
    assert run(chain, text)[1] == [[0, 1], [1, 1], [2, 0]]
    chain.add_edge(2, 0, "R", "{}")
    assert run(chain, text)[1] == [[0, 1], [1, 1], [2, 1]]


def test_set_thread_count(db):
    db.set_thread_count(1)
    for n in [0, -3, 1000, 1]:
        assert db.set_thread_count(n) is None
    # With a matrix set present the library follows at once; results stay.
    a, b = db.add_node("N", "{}"), db.add_node("N", "{}")
    db.add_edge(a, b, "R", "{}")
    before = db.query("CALL kavrodb.pageRank()")
    db.set_thread_count(4)
    assert db.query("CALL kavrodb.pageRank()") == before
    db.set_thread_count(n=0)
    with pytest.raises(OverflowError) as e:
        db.set_thread_count(2**31)
    assert "while processing 'n'" in getattr(e.value, "__notes__", [])
    with pytest.raises(OverflowError):
        db.set_thread_count(-(2**31) - 1)
    with pytest.raises(TypeError):
        db.set_thread_count("2")
