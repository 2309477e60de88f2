"""Generated read queries checked against a reference evaluator written here.

The reference is a nested-loop matcher over a graph of a few nodes: every
node and relationship of a pattern is tried against every node and
relationship of the graph, with Cypher's rules (a relationship at most once
per MATCH clause, bound variables must agree, OPTIONAL MATCH keeps the row
with nulls). The query shapes cover comma-separated patterns with type
alternatives, leading and chained OPTIONAL MATCH, WITH ... WHERE and
WITH ... ORDER BY over renamed and reused names, and aggregates over grouping
key expressions. The planner is thereby checked against the semantics, not
against its own row pipeline. Each query runs in this process and again in a
child process on the row pipeline alone (KAVRODB_ROW_PIPELINE_ONLY=1)."""
import gc
import json
import os
import random
import subprocess
import sys

import kavrodb

SEED = 20240611
QUERIES_PER_SHAPE = 40
TYPES = ["R", "Q", "S"]
LABELS = ["A", "B"]


class Graph:
    def __init__(self, rnd):
        self.nodes = []  # (labels, props)
        for i in range(6):
            labels = rnd.choice([[], ["A"], ["B"], ["A", "B"]])
            self.nodes.append((set(labels), {"n": "n%d" % i, "x": rnd.randint(1, 3)}))
        self.edges = [(0, 0, "R")]  # (source, target, type); one self-loop
        for _ in range(9):
            self.edges.append((rnd.randrange(6), rnd.randrange(6), rnd.choice(TYPES)))


# ---- Patterns: text and reference matching ----

def node_text(var, label=None, x=None):
    return "(%s%s%s)" % (var or "", ":" + label if label else "", " {x: %d}" % x if x is not None else "")


def rel_text(var, types, direction):
    inner = (var or "") + (":" + "|".join(types) if types else "")
    body = "-[%s]-" % inner if inner else "--"
    return {"out": body + ">", "in": "<" + body, "both": body}[direction]


class Node:
    def __init__(self, var, label=None, x=None):
        self.var, self.label, self.x = var, label, x

    def text(self):
        return node_text(self.var, self.label, self.x)


class Rel:
    def __init__(self, var, types, direction):
        self.var, self.types, self.direction = var, types, direction

    def text(self):
        return rel_text(self.var, self.types, self.direction)


def path_text(path):
    out = path[0].text()
    for rel, node in path[1]:
        out += rel.text() + node.text()
    return out


def node_fits(g, pat, row, nid):
    if pat.var is not None and pat.var in row:
        if row[pat.var] != ("node", nid):
            return False
    labels, props = g.nodes[nid]
    if pat.label and pat.label not in labels:
        return False
    return pat.x is None or props["x"] == pat.x


def bind(row, var, value):
    if var is None:
        return row
    out = dict(row)
    out[var] = value
    return out


def match_path(g, path, row, used):
    """Rows extending `row` by one match of `path`, with the set of edge
    indices each used (relationships already used in the clause excluded)."""
    first, hops = path
    for nid in range(len(g.nodes)):
        if node_fits(g, first, row, nid):
            yield from extend(g, hops, bind(row, first.var, ("node", nid)), nid, used)


def extend(g, hops, row, at, used):
    if not hops:
        yield row, used
        return
    rel, node = hops[0]
    for eid, (s, t, typ) in enumerate(g.edges):
        if eid in used or (rel.types and typ not in rel.types):
            continue
        if rel.var is not None and rel.var in row and row[rel.var] != ("edge", eid):
            continue
        ends = []
        if rel.direction in ("out", "both") and s == at:
            ends.append(t)
        if rel.direction in ("in", "both") and t == at and not (rel.direction == "both" and s == t):
            ends.append(s)
        for other in ends:
            if node_fits(g, node, row, other):
                nxt = bind(bind(row, rel.var, ("edge", eid)), node.var, ("node", other))
                yield from extend(g, hops[1:], nxt, other, used | {eid})


def match_clause(g, paths, row):
    rows = [(row, frozenset())]
    for path in paths:
        rows = [out for r, used in rows for out in match_path(g, path, r, used)]
    return [r for r, _ in rows]


def clause_vars(paths):
    out = []
    for first, hops in paths:
        for v in [first.var] + [x for rel, node in hops for x in (rel.var, node.var)]:
            if v is not None and v not in out:
                out.append(v)
    return out


def optional_clause(g, paths, rows, where=None):
    out = []
    for row in rows:
        found = [r for r in match_clause(g, paths, row) if where is None or where(r) is True]
        if not found:
            found = [dict(row, **{v: None for v in clause_vars(paths) if v not in row})]
        out.extend(found)
    return out


def prop(g, value, key):
    if value is None:
        return None
    assert value[0] == "node"
    return g.nodes[value[1]][1][key]


def cmp(a, b, op):
    if a is None or b is None:
        return None
    return {"<": a < b, "<=": a <= b, ">": a > b, "=": a == b, "<>": a != b}[op]


# ---- Query shapes: (cypher text, expected rows, whether order counts) ----

def random_types(rnd):
    return rnd.choice([[], ["R"], ["R", "Q"], ["Q", "S"], ["S", "R", "Q"]])


def random_label(rnd):
    return rnd.choice([None, None, "A", "B"])


def comma_patterns(g, rnd):
    p1 = (Node("a", random_label(rnd)), [(Rel("r1", random_types(rnd), rnd.choice(["out", "in", "both"])),
                                           Node("b", random_label(rnd)))])
    start = Node(rnd.choice(["b", "c"]))
    p2 = (start, [(Rel("r2", random_types(rnd), rnd.choice(["out", "both"])), Node("d", random_label(rnd)))])
    op = rnd.choice(["<", "<=", "="])
    use_where = rnd.random() < 0.5
    text = "MATCH %s, %s%s RETURN a.n, b.n, d.n" % (path_text(p1), path_text(p2),
                                                    " WHERE a.x %s d.x" % op if use_where else "")
    rows = match_clause(g, [p1, p2], {})
    if use_where:
        rows = [r for r in rows if cmp(prop(g, r["a"], "x"), prop(g, r["d"], "x"), op)]
    if rnd.random() < 0.3:
        return text.replace("RETURN a.n, b.n, d.n", "RETURN count(*)"), [[len(rows)]], True
    return text, [[prop(g, r["a"], "n"), prop(g, r["b"], "n"), prop(g, r["d"], "n")] for r in rows], False


def optional_chain(g, rnd):
    la, lb = random_label(rnd), random_label(rnd)
    t1, t2 = random_types(rnd), random_types(rnd)
    a = Node("a", la, rnd.choice([None, None, 1, 2, 3]))
    p1 = (Node("a"), [(Rel(None, t1, "out"), Node("b", lb))])
    p2 = (Node("b"), [(Rel(None, t2, "both"), Node("c"))])
    use_where = rnd.random() < 0.4
    where_text = " WHERE b.x > a.x" if use_where else ""
    where = (lambda r: cmp(prop(g, r["b"], "x"), prop(g, r["a"], "x"), ">")) if use_where else None
    lead = rnd.choice(["MATCH", "OPTIONAL MATCH"])
    second = rnd.choice(["OPTIONAL MATCH", "OPTIONAL MATCH", "MATCH"])
    text = "%s %s %s %s%s OPTIONAL MATCH %s RETURN a.n, b.n, c.n" % (
        lead, a.text(), second, path_text(p1), where_text, path_text(p2))
    start = [{}]
    if lead == "MATCH":
        rows = match_clause(g, [(a, [])], {})
    else:
        rows = optional_clause(g, [(a, [])], start)
    if second == "MATCH":
        rows = [r for row in rows for r in match_clause(g, [p1], row) if where is None or where(r) is True]
    else:
        rows = optional_clause(g, [p1], rows, where)
    rows = optional_clause(g, [p2], rows)
    return text, [[prop(g, r["a"], "n"), prop(g, r.get("b"), "n"), prop(g, r.get("c"), "n")] for r in rows], False


def with_where(g, rnd):
    types = random_types(rnd)
    p = (Node("a", random_label(rnd)), [(Rel(None, types, "out"), Node("b"))])
    rows = match_clause(g, [p], {})
    v = rnd.randint(1, 3)
    shape = rnd.randrange(5)
    if shape == 0:  # a name bound again to another node
        text = "WITH b AS a WHERE a.x = %d RETURN a.n" % v
        out = [[prop(g, r["b"], "n")] for r in rows if prop(g, r["b"], "x") == v]
    elif shape == 1:  # two names swapped
        text = "WITH a AS b, b AS a WHERE b.x >= %d RETURN a.n, b.n" % v
        out = [[prop(g, r["b"], "n"), prop(g, r["a"], "n")] for r in rows if prop(g, r["a"], "x") >= v]
    elif shape == 2:  # a node's name reused for a value
        text = "WITH a.x AS a, b WHERE a > %d AND b.x <> a RETURN a, b.n" % (v - 1)
        out = [[prop(g, r["a"], "x"), prop(g, r["b"], "n")] for r in rows
               if prop(g, r["a"], "x") > v - 1 and prop(g, r["b"], "x") != prop(g, r["a"], "x")]
    elif shape == 3:  # an aggregate under the name of a node
        text = "WITH b, count(*) AS a WHERE a >= %d RETURN b.n, a" % (v - 1)
        counts = {}
        for r in rows:
            counts[r["b"]] = counts.get(r["b"], 0) + 1
        out = [[prop(g, b, "n"), c] for b, c in counts.items() if c >= v - 1]
    else:  # a value over a node, then unwound again under the same name
        text = "WITH a.x AS x UNWIND [x, x + 10] AS x WITH x WHERE x > %d RETURN x" % (v + 8)
        out = [[y] for r in rows for y in (prop(g, r["a"], "x"), prop(g, r["a"], "x") + 10) if y > v + 8]
    return "MATCH %s %s" % (path_text(p), text), out, False


def with_order(g, rnd):
    p = (Node("a", random_label(rnd)), [(Rel(None, random_types(rnd), rnd.choice(["out", "in"])), Node("b"))])
    rows = match_clause(g, [p], {})
    desc = rnd.random() < 0.5
    limit = rnd.choice([None, 1, 3])
    shape = rnd.randrange(3)
    key = lambda r: (prop(g, r["b"], "x"), prop(g, r["b"], "n"), prop(g, r["a"], "n"))
    if shape == 0:  # sorted on names the WITH drops
        head = "WITH a.n AS k ORDER BY b.x%s, b.n%s, a.n%s" % ((" DESC",) * 3 if desc else ("",) * 3)
        value = lambda r: prop(g, r["a"], "n")
    elif shape == 1:  # the projected name hides the node it came from
        head = "WITH b.n AS b ORDER BY a.x%s, b%s, a.n%s" % ((" DESC",) * 3 if desc else ("",) * 3)
        key = lambda r: (prop(g, r["a"], "x"), prop(g, r["b"], "n"), prop(g, r["a"], "n"))
        value = lambda r: prop(g, r["b"], "n")
    else:  # sorted on the projected names only
        head = "WITH a.n AS k, b.n AS m ORDER BY k%s, m%s" % ((" DESC",) * 2 if desc else ("",) * 2)
        key = lambda r: (prop(g, r["a"], "n"), prop(g, r["b"], "n"))
        value = lambda r: prop(g, r["a"], "n")
    ordered = sorted(rows, key=key, reverse=desc)
    if limit is not None:
        head += " LIMIT %d" % limit
        ordered = ordered[:limit]
    ret = "RETURN k" if shape != 1 else "RETURN b"
    return "MATCH %s %s %s" % (path_text(p), head, ret), [[value(r)] for r in ordered], True


def key_aggregates(g, rnd):
    p = (Node("a", random_label(rnd)), [(Rel(None, random_types(rnd), "both"), Node("b"))])
    rows = match_clause(g, [p], {})
    shape = rnd.randrange(3)
    groups = {}
    if shape == 0:
        text = "RETURN a.x AS k, a.x + count(*) AS s"
        for r in rows:
            k = prop(g, r["a"], "x")
            groups[k] = groups.get(k, 0) + 1
        out = [[k, k + c] for k, c in groups.items()]
    elif shape == 1:
        text = "RETURN a.x % 2 AS k, b.x AS m, b.x * 10 + sum(a.x) AS t, count(b) AS c"
        for r in rows:
            k = (prop(g, r["a"], "x") % 2, prop(g, r["b"], "x"))
            s, c = groups.get(k, (0, 0))
            groups[k] = (s + prop(g, r["a"], "x"), c + 1)
        out = [[k, m, m * 10 + s, c] for (k, m), (s, c) in groups.items()]
    else:
        text = "WITH a.x AS k, count(*) AS c WHERE c > 1 RETURN k, c * k AS w"
        for r in rows:
            k = prop(g, r["a"], "x")
            groups[k] = groups.get(k, 0) + 1
        out = [[k, c * k] for k, c in groups.items() if c > 1]
    return "MATCH %s %s" % (path_text(p), text), out, False


SHAPES = [comma_patterns, optional_chain, with_where, with_order, key_aggregates]


def generated(g):
    rnd = random.Random(SEED)
    return [shape(g, rnd) for shape in SHAPES for _ in range(QUERIES_PER_SHAPE)]


def build(path, g):
    db = kavrodb.KavroDB(path)
    ids = [db.add_node(sorted(labels), json.dumps(props)) for labels, props in g.nodes]
    for s, t, typ in g.edges:
        db.add_edge(ids[s], ids[t], typ, "{}")
    return db


def normal(rows, ordered):
    return rows if ordered else sorted(rows, key=json.dumps)


CHILD = """
import json, sys
import kavrodb
db = kavrodb.KavroDB(sys.argv[1])
out = []
for q in json.loads(sys.argv[2]):
    try:
        out.append([r["values"] for r in json.loads(db.query(q))["records"]])
    except Exception as e:
        out.append("error: %s" % e)
print(json.dumps(out))
"""


def test_generated_reads_agree_with_the_reference(tmp_path):
    g = Graph(random.Random(SEED))
    cases = generated(g)
    path = str(tmp_path / "db")
    db = build(path, g)
    wrong = []
    for text, expected, ordered in cases:
        try:
            got = [r["values"] for r in json.loads(db.query(text))["records"]]
        except Exception as e:  # an error is a disagreement too
            got = "error: %s" % e
        if isinstance(got, str) or normal(got, ordered) != normal(expected, ordered):
            wrong.append((text, got, expected))
    assert not wrong, "\n".join(map(repr, wrong[:5]))
    # The reference is not trivial: most shapes give rows, and answers differ.
    assert sum(1 for _, rows, _ in cases if rows) > len(cases) // 2
    assert len({json.dumps(rows) for _, rows, _ in cases}) > len(cases) // 4

    del db
    gc.collect()
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, path, json.dumps([c[0] for c in cases])],
                           capture_output=True, text=True, env=env, timeout=300)
    assert child.returncode == 0, child.stderr
    answers = json.loads(child.stdout.splitlines()[-1])
    wrong = [(text, got, expected) for (text, expected, ordered), got in zip(cases, answers)
             if isinstance(got, str) or normal(got, ordered) != normal(expected, ordered)]
    assert not wrong, "\n".join(map(repr, wrong[:5]))
