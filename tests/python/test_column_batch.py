"""The column-batch engine against the row pipeline: generated read queries
run in this process (where the engine takes the shapes it accepts) and in a
child process on the row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1). The
result JSON texts must be equal: rows, their order, and error texts.

The graph has multi-label nodes, self-loops, parallel relationships, a hub,
label scans over more than 64 nodes, and values that compare and group
subtly (1 and 1.0, -0.0, strings, booleans, lists, maps, missing). Each query
runs twice here: once while the adjacency snapshot may be fresh, and again
after a write has made it stale.

One difference is the optimiser's, not the engine's: a grouped count the
optimiser fuses into GroupedDegree (on with the row-pipeline switch off only)
merges 1 and 1.0 into one group as the row pipeline's aggregation does, but
shows the value of the group's first node (lowest id) where the aggregation
shows that of the group's first matched row. Such rows are compared by row
key: their grouping values with 1 and 1.0 (and 0 and -0.0) alike, everything
else, row order included, exactly."""
import gc
import json
import os
import random
import subprocess
import sys

import kavrodb
from row_keys import by_row_key

SEED = int(os.environ.get("KAVRODB_DIFF_SEED", "20261217"))
QUERIES = 400
TYPES = ["R", "S", "T", "U", "V", "W"]
VARS = ["a", "b", "c", "d", "e", "f", "g"]
VALUES = [1, 1.0, 0, -0.0, 2, 2.5, -3, "x", "10", "y", True, False, [1, 2], {"k": 1}, None]
LITERALS = ["1", "1.0", "0", "-0.0", "2", "'x'", "'10'", "true", "$p", "$s", "null"]

CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
params = json.loads(sys.argv[2])
out = []
for q in json.load(open(sys.argv[3])):
    try:
        out.append(db.query(q, json.dumps(params)))
    except Exception as e:
        out.append("error: %s: %s" % (type(e).__name__, e))
print(json.dumps(out))
"""

PARAMS = {"p": 1, "s": "n3"}


def row_pipeline_answers(tmp_path, path, queries, params, timeout):
    """The answers (JSON or error texts) of `queries` on the database at
    `path`, run by a child process on the row pipeline alone."""
    qfile = tmp_path / "queries.json"
    qfile.write_text(json.dumps(queries))
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, params, str(qfile)], capture_output=True, text=True,
                           env=env, timeout=timeout)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


def build(path, rnd):
    db = kavrodb.KavroDB(path)
    ids = []
    for i in range(72):
        labels = rnd.choice([[], ["A"], ["B"], ["A", "B"], ["A", "C"], ["C"]])
        props = {"name": "n%d" % (i % 9), "g": rnd.choice([0, 1, 1.0, 2, "10", 3])}
        age = rnd.choice(VALUES)
        if age is not None:
            props["age"] = age
        ids.append(db.add_node(labels, json.dumps(props)))
    hub = ids[0]
    for other in ids[1:40]:
        db.add_edge(hub, other, "R", json.dumps({"w": rnd.randint(0, 3)}))
        db.add_edge(other, hub, "S", "{}")
    for _ in range(260):
        t = rnd.choice(TYPES[:3] * 4 + TYPES[3:])
        props = {"w": rnd.choice([1, 2, 2.0, "z"])} if rnd.random() < 0.7 else {}
        s, d = rnd.choice(ids), rnd.choice(ids)
        db.add_edge(s, d, t, json.dumps(props))
        if rnd.random() < 0.1:
            db.add_edge(s, d, t, "{}")  # parallel
    for n in ids[:8]:
        db.add_edge(n, n, rnd.choice(TYPES[:3]), "{}")  # self-loops
    return db, ids


def generate(rnd):
    hops = rnd.choice([0, 0, 1, 1, 1, 2, 2, 2, 3, 4, 6])
    names = VARS[: hops + 1]
    labels = {v: rnd.choice([None, None, None, "A", "B", "C"]) for v in names}
    rels = []
    pool = TYPES[:]
    rnd.shuffle(pool)
    text = "(a%s)" % (":" + labels["a"] if labels["a"] else "")
    for i in range(hops):
        roll = rnd.random()
        if hops == 1 and roll < 0.15:
            types = None
        elif roll < 0.25 and len(pool) >= 2:
            types = pool.pop() + "|" + pool.pop()
        elif roll < 0.3 and rels and rels[-1][1]:
            types = rels[-1][1].split("|")[0]  # shared with the hop before: declined
        else:
            types = pool.pop() if pool else "R"
        var = "r%d" % i if rnd.random() < 0.5 else ""
        rels.append((var, types))
        inner = var + (":" + types if types else "")
        body = "-[%s]-" % inner
        arrow = body + ">" if rnd.random() < 0.6 else "<" + body
        v = names[i + 1]
        text += arrow + "(%s%s)" % (v, ":" + labels[v] if labels[v] else "")
    rel_vars = [r[0] for r in rels if r[0]]

    def prop(v=None):
        return "%s.%s" % (v or rnd.choice(names), rnd.choice(["name", "age", "g", "age", "missing"]))

    conds = []
    for _ in range(rnd.choice([0, 0, 1, 1, 2])):
        kind = rnd.random()
        op = rnd.choice(["=", "<>", "<", ">", "<=", ">="])
        if kind < 0.45:
            conds.append("%s %s %s" % (prop(), op, rnd.choice(LITERALS)))
        elif kind < 0.6:
            conds.append("%s %s %s" % (rnd.choice(LITERALS), op, prop()))
        elif kind < 0.75:
            conds.append("%s:%s" % (rnd.choice(names), rnd.choice(["A", "B", "C", "Nobody"])))
        elif kind < 0.9 and len(names) > 1:
            conds.append("%s %s %s" % (prop(names[0]), op, prop(names[-1])))
        elif kind < 0.95:
            conds.append("%s.name = $s" % rnd.choice(names))
        else:
            conds.append("id(a) = %s" % rnd.choice(["3", "$p", "0.0", "5.5", "70"]))  # an id seek
    where = " WHERE " + " AND ".join(conds) if conds else ""
    match = "MATCH " + text + where

    shape = rnd.random()
    if shape < 0.4:
        items, outs = [], []
        for i in range(rnd.choice([1, 1, 2, 3])):
            p = prop()
            alias = "x%d" % i if rnd.random() < 0.3 else None
            items.append(p + (" AS " + alias if alias else ""))
            outs.append(alias or p)
        distinct = "DISTINCT " if rnd.random() < 0.25 else ""
        q = match + " RETURN " + distinct + ", ".join(items)
        if rnd.random() < 0.7:
            keys = [rnd.choice(outs) if distinct or rnd.random() < 0.6 else prop() for _ in range(rnd.choice([1, 2]))]
            q += " ORDER BY " + ", ".join(k + rnd.choice(["", " DESC"]) for k in keys)
            if rnd.random() < 0.7:
                q += (" SKIP %d" % rnd.choice([0, 1, 2, 5, 200]) if rnd.random() < 0.5 else "")
                q += " LIMIT %d" % rnd.choice([0, 1, 2, 3, 10])
        elif rnd.random() < 0.1:
            q += " LIMIT 2"  # without ORDER BY: the row pipeline's
        return q
    if shape < 0.8:
        keys = [prop() for _ in range(rnd.choice([0, 1, 1, 2]))]
        v = rnd.choice(names)
        last = names[-1]
        aggs = rnd.sample([
            "count(*)", "count(%s)" % v, "count(%s)" % prop(), "count(%s.age)" % last, "sum(%s.age)" % v,
            "avg(%s.g)" % v, "min(%s.age)" % v, "max(%s.name)" % v, "collect(%s.age)" % v,
            "count(DISTINCT %s.g)" % v, "stDev(%s.g)" % v, "percentileDisc(%s.g, 0.5)" % v,
            "collect(DISTINCT %s.name)" % v,
        ] + (["sum(%s.w)" % rnd.choice(rel_vars)] if rel_vars else []), rnd.choice([1, 1, 2]))
        items = [k + " AS k%d" % i for i, k in enumerate(keys)] + [a + " AS c%d" % i for i, a in enumerate(aggs)]
        q = match + " RETURN " + ", ".join(items)
        if rnd.random() < 0.5:
            outs = ["k%d" % i for i in range(len(keys))] + ["c%d" % i for i in range(len(aggs))]
            q += " ORDER BY " + ", ".join(o + rnd.choice(["", " DESC"]) for o in rnd.sample(outs, min(2, len(outs))))
            if rnd.random() < 0.6:
                q += " SKIP %d LIMIT %d" % (rnd.choice([0, 1]), rnd.choice([1, 2, 3]))
        return q
    if shape < 0.92:
        v = rnd.choice(names)
        key = rnd.choice(["%s.g + 1" % v, "coalesce(%s.age, 0)" % v, "toString(%s.g)" % v,
                          "CASE WHEN %s.g > 1 THEN 'big' ELSE 'small' END" % v, "%s.age IS NULL" % v,
                          "%s.age * 2" % v])
        agg = rnd.choice(["count(*)", "sum(%s.g)" % v, "collect(%s.age * 2)" % v, "max(%s.g + %s.age)" % (v, names[0])]
                         + (["collect(%s.w)" % rel_vars[0]] if rel_vars else []))
        if rnd.random() < 0.5:
            return match + " WITH %s AS k, %s AS c RETURN k, c ORDER BY c DESC, k LIMIT 3" % (key, agg)
        return match + " RETURN %s AS k, %s AS c" % (key, agg)
    v = rnd.choice(names)
    return rnd.choice([
        match + " RETURN %s" % v,
        "OPTIONAL " + match + " RETURN %s.name" % v,
        "MATCH (a)-[:R*1..2]->(b) RETURN b.name",
        match + " RETURN %s.name, %s" % (v, v),
    ])


def grouped_degree_key_columns(plan):
    """The positions of the grouping columns when `plan` (an explain text)
    counts with GroupedDegree under its RETURN projection, else None."""
    lines = [line.strip() for line in plan.splitlines()]
    at = next((i for i, line in enumerate(lines) if line.startswith("GroupedDegree ")), None)
    if at is None:
        return None
    output = lines[at].rsplit(" AS ", 1)[1].split(" ")[0]
    project = next(line for line in reversed(lines[:at]) if line.startswith("Project ["))
    items = project[len("Project ["):project.rindex("]")].split(", ")
    counts = [i for i, item in enumerate(items) if item == output or item.startswith(output + " AS ")]
    assert len(counts) == 1, plan
    return [i for i in range(len(items)) if i != counts[0]]


def same_answer(answer, expected, key_columns):
    """Whether two answers (JSON texts or error texts) agree: exactly, or, with
    `key_columns`, with those columns of every row compared by row key."""
    if answer == expected or key_columns is None or answer.startswith("error: ") or expected.startswith("error: "):
        return answer == expected

    def keyed(text):  # as text again: Python's == takes 1, 1.0 and true as equal
        result = json.loads(text)
        for record in result["records"]:
            for i in key_columns:
                record["values"][i] = by_row_key(record["values"][i])
        return json.dumps(result)

    return keyed(answer) == keyed(expected)


def test_grouped_degree_rows_compare_by_row_key(tmp_path):
    # Node 0 holds 1 and node 1 holds 1.0; the first A node reaches node 1
    # first, so the row pipeline's group shows 1.0 and GroupedDegree 1.
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    one = db.add_node([], json.dumps({"g": 1}))
    one_float = db.add_node([], json.dumps({"g": 1.0}))
    other = db.add_node([], json.dumps({"g": "1"}))
    for targets in ([one_float, other], [one]):
        a = db.add_node(["A"], json.dumps({"age": 3}))
        for b in targets:
            db.add_edge(a, b, "R", "{}")
    q = "MATCH (a:A)-[]->(b) RETURN b.g AS k0, count(a.age) AS c0 ORDER BY k0 DESC"
    plan = db.explain(q)
    assert "GroupedDegree" in plan
    assert grouped_degree_key_columns(plan) == [0]
    fused = db.query(q)
    del db
    gc.collect()
    [aggregated] = row_pipeline_answers(tmp_path, path, [q], "{}", 120)
    def values(text):  # as text: Python's == takes 1 and 1.0 as equal
        return json.dumps([r["values"] for r in json.loads(text)["records"]])

    assert values(fused) == '[[1, 2], ["1", 1]]'
    assert values(aggregated) == '[[1.0, 2], ["1", 1]]'
    assert same_answer(fused, aggregated, [0])
    assert not same_answer(fused, aggregated, None)
    # Only the grouping values are keyed: a count, or a value of another
    # group, still has to agree exactly.
    for wrong in ('[[1, 2.0], ["1", 1]]', '[[1, 2], ["1", true]]', '[["1", 2], ["1", 1]]', '[["1", 1], [1, 2]]'):
        changed = json.loads(aggregated)
        changed["records"] = [{"values": v} for v in json.loads(wrong)]
        assert not same_answer(fused, json.dumps(changed), [0]), wrong


def test_engine_agrees_with_row_pipeline(tmp_path):
    rnd = random.Random(SEED)
    path = str(tmp_path / "db")
    db, ids = build(path, rnd)
    queries = [generate(rnd) for _ in range(QUERIES)]
    queries += [
        "MATCH (a)-[:A|B]->(b)<-[:B|C]-(c) RETURN a.name, count(*) AS n",
        "MATCH (a:A)-[:R]->(b) RETURN a.name, count(*) AS c ORDER BY c DESC LIMIT 2",
        "MATCH (a)-[:R|R]->(b) RETURN a.name, count(*) AS c ORDER BY c DESC LIMIT 2",
        "MATCH (a)-[:R]->(b) RETURN b.name ORDER BY b.g SKIP 9223372036854775807 LIMIT 9223372036854775807",
    ]
    params = json.dumps(PARAMS)

    def answers():
        out = []
        for q in queries:
            try:
                out.append(db.query(q, params))
            except Exception as e:  # the error text must agree too
                out.append("error: %s: %s" % (type(e).__name__, e))
        return out

    first = answers()

    def key_columns(q):
        try:
            return grouped_degree_key_columns(db.explain(q))
        except Exception:
            return None

    keyed = [key_columns(q) for q in queries]
    # A write that changes nothing visible but leaves the snapshot stale.
    db.update_node(ids[5], db.get_node(ids[5]))
    second = answers()
    del db
    gc.collect()
    expected = row_pipeline_answers(tmp_path, path, queries, params, 600)
    wrong = [(i, q, a, b, e) for i, (q, a, b, e, k) in enumerate(zip(queries, first, second, expected, keyed))
             if not same_answer(a, e, k) or not same_answer(b, e, k)]
    assert not wrong, "seed %d (KAVRODB_DIFF_SEED), %d of %d differ; first:\n%s" % (
        SEED, len(wrong), len(queries), "\n".join(repr(w) for w in wrong[:3]))
    # The generator is not trivial: most queries give rows, a few fail.
    assert sum(1 for e in expected if '"records": [{' in e or '"records":[{' in e) > len(queries) // 3


# Queries over a label of more than the direct-read limit of the node columns,
# so the engine reads numeric properties as column cells: `i` holds integers
# (ties, missing), `f` floats (0.0 and -0.0, ties, missing), `m` mixed kinds,
# `g` and `h` grouping values (1 and 1.0, strings, missing).
CELL_QUERIES = [
    # ORDER BY over cells and values: ties keep match order, nulls last.
    "MATCH (n:A) RETURN n.k, n.i ORDER BY n.i",
    "MATCH (n:A) RETURN n.k, n.i ORDER BY n.i DESC, n.f SKIP 3 LIMIT 60",
    "MATCH (n:A) RETURN n.k, n.f ORDER BY n.f LIMIT 80",
    "MATCH (n:A) RETURN n.k, n.f AS x ORDER BY x DESC",
    "MATCH (n:A) RETURN n.k, n.m ORDER BY n.m",
    "MATCH (n:A) RETURN n.k, n.m ORDER BY n.m DESC, n.i LIMIT 40",
    "MATCH (n:A) RETURN n.k ORDER BY n.missing, n.i DESC LIMIT 30",
    "MATCH (n:A) RETURN DISTINCT n.i, n.g ORDER BY n.i DESC, n.g LIMIT 25",
    "MATCH (n:A)-[:R]->(b:B) RETURN b.k, b.i ORDER BY b.i, b.f LIMIT 50",
    # Stage filters over integer cells.
    "MATCH (n:A) WHERE n.i > 5 RETURN n.k ORDER BY n.k",
    "MATCH (n:A) WHERE 3 >= n.i RETURN n.k, n.i",
    "MATCH (n:A) WHERE n.i <> 2 RETURN count(*) AS c",
    "MATCH (n:A) WHERE n.missing = 1 RETURN n.k",
    "MATCH (n:A)-[:R]->(b) WHERE b.i = 4 RETURN n.k, b.k",
    # Grouping by property columns, with 1 and 1.0 in one group.
    "MATCH (n:A) RETURN n.g, n.h, count(*) AS c, max(n.i) AS x",
    "MATCH (n:A) RETURN n.g AS g, count(n.f) AS c ORDER BY c DESC, g LIMIT 3",
    # Counts of a last hop with group keys (fused).
    "MATCH (a:A)-[:R]->(b)-[:S]->(c) RETURN a.g, a.h, count(*) AS k",
    "MATCH (a:A)-[:R]->(b)-[:S]->(c) RETURN a.g AS g, count(*) AS k ORDER BY k DESC LIMIT 2",
    "MATCH (a:A)-[:R]->(b)-[:S]->(c:B) RETURN a.h, count(c.i) AS k",
    # Grouped degrees with group keys.
    "MATCH (a:A)-[:R]->(b) RETURN b.g AS k0, b.h AS k1, count(*) AS c",
    "MATCH (a:A)-[:R]->(b) RETURN b.h AS k0, count(a.i) AS c ORDER BY c DESC, k0 LIMIT 3",
]


def test_engine_cells_and_groups_agree_with_row_pipeline(tmp_path):
    rnd = random.Random(SEED)
    path = str(tmp_path / "db")
    db = kavrodb.KavroDB(path)
    mixed = [1, 2.5, "a", "10", True, [1, 2], {"k": 1}, None, -3, 0.0]
    items = []
    for n in range(1500):
        props = {"k": n}
        for key, choices in (("i", [0, 1, 2, 3, 4, 5, 6, -7, None]), ("f", [0.0, -0.0, 1.5, -2.25, 3.0, None]),
                             ("m", mixed), ("g", [1, 1.0, 2, "1", None]), ("h", ["x", "y", 3])):
            value = rnd.choice(choices)
            if value is not None:
                props[key] = value
        items.append(("A" if n < 1200 else "B", json.dumps(props)))
    ids = db.add_nodes(items)
    edges = [(rnd.choice(ids), rnd.choice(ids), rnd.choice(["R", "S"]), "{}") for _ in range(4000)]
    db.add_edges(edges)

    def answers():
        out = []
        for q in CELL_QUERIES:
            try:
                out.append(db.query(q))
            except Exception as e:
                out.append("error: %s: %s" % (type(e).__name__, e))
        return out

    first = answers()  # the first reads build the node columns
    second = answers()
    keyed = [grouped_degree_key_columns(db.explain(q)) for q in CELL_QUERIES]
    db.update_node(ids[7], db.get_node(ids[7]))  # the columns fall behind the commit
    third = answers()
    del db
    gc.collect()
    expected = row_pipeline_answers(tmp_path, path, CELL_QUERIES, "{}", 600)
    assert sum(1 for k in keyed if k is not None) == 2  # both grouped degrees are fused
    assert sum(1 for e in expected if '"records":[{' in e) == len(CELL_QUERIES) - 1  # all but `missing`
    for q, a, b, c, e, k in zip(CELL_QUERIES, first, second, third, expected, keyed):
        for answer in (a, b, c):
            assert same_answer(answer, e, k), (q, answer, e)


def test_grouped_degree_shows_each_group_its_own_values(tmp_path):
    # The two groups share b.g = 1 by key; each shows the value its only node
    # holds, not the first one met for the key.
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    first = db.add_node([], json.dumps({"g": 1.0, "h": "x"}))
    second = db.add_node([], json.dumps({"g": 1, "h": "y"}))
    a = db.add_node(["A"], "{}")
    for b in (first, second):
        db.add_edge(a, b, "R", "{}")
    q = "MATCH (a:A)-[:R]->(b) RETURN b.g AS k0, b.h AS k1, count(*) AS c ORDER BY k1"
    assert "GroupedDegree" in db.explain(q)
    rows = [r["values"] for r in json.loads(db.query(q))["records"]]
    assert json.dumps(rows) == '[[1.0, "x", 1], [1, "y", 1]]'
