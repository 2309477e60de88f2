"""Multi-hop MATCH queries against a brute-force path enumerator written here
in plain Python over the graph's edge list.

The row-pipeline switch turns off the column-batch engine but not the fused
chain walk, so shapes the engine declines (relationship ids, node equality,
OPTIONAL MATCH, several patterns in one MATCH, relationships bound by an
earlier clause, relationship lists, undirected hops) run the same code on
both sides of test_chains_and_stage_filters. Here both processes are checked
against the enumerator instead, on seeded random graphs with self-loops and
parallel relationships.

The enumerator reads the small subset of Cypher the table uses: MATCH and
OPTIONAL MATCH with comma-separated patterns and a WHERE of comparisons
joined by AND, WITH of plain variables, and RETURN of v.p, id(v) and
[e IN rs | id(e)]. A relationship is used at most once per MATCH clause,
across all of its patterns, whether new or bound by an earlier clause; an
undirected hop finds a self-loop once; an OPTIONAL MATCH without matches
gives one row with its new variables null."""
import collections
import dataclasses
import gc
import json
import operator
import os
import random
import re
import subprocess
import sys

import pytest

import kavrodb

QUERIES = [
    # Chains returning relationship ids, from unbound, labelled and bound ends.
    "MATCH (a:A)-[r:R]->(b)-[s:R]->(c) RETURN a.n, b.n, c.n, id(r), id(s)",
    "MATCH (a)-[r:R|S]->(b)-[s]->(c)-[t:R]->(d) RETURN a.n, id(r), id(s), id(t), d.n",
    "MATCH (a:A)-[:R]->(b)-[:S]->(c)-[:R]->(d)-[:R]->(e) RETURN a.n, b.n, c.n, d.n, e.n",
    "MATCH (a:A)-[:R]->(b:B)-[:R|T]->(c:A) RETURN a.n, b.n, c.n",
    "MATCH (a)<-[r:R]-(b)<-[s:R]-(c) RETURN a.n, id(r), id(s), c.n",
    "MATCH (a)-[r:R]->(b)<-[s:S]-(c)-[t]->(d) RETURN id(r), id(s), id(t)",
    # Cycles, node equality, self-loops and parallel relationships.
    "MATCH (a)-[:R]->(b)-[:R]->(c)-[:R]->(a) RETURN a.n, b.n, c.n",
    "MATCH (a)-[r]->(b)-[s]->(a) RETURN a.n, b.n, id(r), id(s)",
    "MATCH (a)-[r]->(b)<-[s]-(a) RETURN a.n, b.n, id(r), id(s)",
    "MATCH (a)-[r:R]->(b)-[s:R]->(c) WHERE a = b RETURN a.n, c.n, id(r), id(s)",
    "MATCH (a)-[r]->(b)-[s]->(c)-[t]->(d) WHERE b = c RETURN id(r), id(s), id(t)",
    "MATCH (a:B)-[:R]->(b)-[:R]->(c) WHERE a <> c AND c.x > 4 RETURN a.n, b.n, c.n",
    # Undirected hops.
    "MATCH (a:A)-[r:R]-(b)-[s:R]-(c) RETURN a.n, id(r), id(s), c.n",
    "MATCH (a:B)-[r]-(b)-[s:R]->(c) RETURN a.n, id(r), b.n, id(s), c.n",
    # Several patterns in one MATCH: no relationship twice across them.
    "MATCH (x:B)-[q:R]->(y), (a:A)-[:R]->(b)-[:R]->(c) RETURN x.n, y.n, id(q), a.n, b.n, c.n",
    "MATCH (a)-[r:R]->(b)-[s:R]->(c), (c)-[t:R]->(a) RETURN a.n, b.n, c.n, id(t)",
    "MATCH (a)-[r:R]->(b), (b)-[s:R]->(c)-[t:R]->(d) RETURN id(r), id(s), id(t)",
    "MATCH (x:A)-[qs:R*2]->(y), (y)-[:R]->(b)-[:R]->(c) RETURN x.n, [e IN qs | id(e)], b.n, c.n",
    "MATCH (a:A)-[:R]->(b)-[rs:R|S*1..2]->(c) RETURN a.n, b.n, [e IN rs | id(e)], c.n",
    # Variables bound by earlier clauses; a relationship of an earlier clause
    # may be used again.
    "MATCH ()-[e:S]->(:B) WITH e MATCH (a)-[e]->(b)-[:R]->(c) RETURN id(e), a.n, b.n, c.n",
    "MATCH ()-[e:R]->() WITH e MATCH (a)-[:R]->(b)-[e]->(c)-[:R]->(d) RETURN id(e), a.n, d.n",
    "MATCH (a:A), (c:B) MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a.n, b.n, c.n",
    "MATCH (a:A)-[r:R]->(b) WITH a, r MATCH (a)-[s:R]->(c)-[t]->(d) RETURN id(r), id(s), id(t)",
    "MATCH (a)-[r:R]->(b) MATCH (b)-[s]->(c)-[t]->(a) RETURN a.n, id(r), id(s), id(t)",
    # OPTIONAL MATCH.
    "MATCH (a:A) OPTIONAL MATCH (a)-[r:S]->(b)-[s:R]->(c) RETURN a.n, id(r), c.n",
    "MATCH (a:B) OPTIONAL MATCH (a)<-[:R]-(b:A)<-[:R]-(c) RETURN a.n, b.n, c.n",
    "MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b)-[:R]->(c) WHERE c.x > 5 RETURN a.n, b.n, c.n",
    "MATCH (a:A), (c:B) OPTIONAL MATCH (a)-[r:R]->(b)-[:R]->(c) RETURN a.n, id(r), c.n",
    "MATCH (a:A) OPTIONAL MATCH (a)-[r:R]->(b), (b)-[s:R]->(c) RETURN a.n, id(r), id(s)",
    "MATCH (a:B) OPTIONAL MATCH (a)-[:S]->(b) OPTIONAL MATCH (b)-[:R]->(c)-[:R]->(d) RETURN a.n, b.n, c.n, d.n",
]

N = 30
SEEDS = [3, 11]


def random_graph(seed):
    """(labels, properties) per node and (source, target, type) per edge, with
    extra self-loops, a triangle and parallel copies of some edges."""
    rnd = random.Random(seed)
    nodes = [(rnd.choice([[], ["A"], ["B"], ["A", "B"]]),
              {"n": i, **({"x": rnd.randrange(10)} if rnd.random() < 0.7 else {})}) for i in range(N)]
    edges = [(rnd.randrange(N), rnd.randrange(N), rnd.choice("RRRSST")) for _ in range(55)]
    edges += [(i, i, rnd.choice("RS")) for i in rnd.sample(range(N), 4)]
    a, b, c = rnd.sample(range(N), 3)
    edges += [(a, b, "R"), (b, c, "R"), (c, a, "R")]
    edges += [(s, t, rnd.choice([type_, "R"])) for s, t, type_ in rnd.sample(edges, 8)]
    return nodes, edges


# The enumerator.

@dataclasses.dataclass(frozen=True)
class Node:
    i: int


@dataclasses.dataclass(frozen=True)
class Rel:
    j: int


NODE = re.compile(r"\((\w*)((?::\w+)*)\)")
REL = re.compile(r"(<-|-)\[(\w*)(?::([\w|]+))?(?:\*(\d+)(?:\.\.(\d+))?)?\](->|-)")
COMPARE = {"=": operator.eq, "<>": operator.ne, "<": operator.lt, ">": operator.gt}
CLAUSE = re.compile(r"(OPTIONAL MATCH|MATCH|WHERE|WITH|RETURN) ")


def parse_pattern(text):
    """[(var, labels)] and [(var, types, direction, lo, hi or None for one hop)]."""
    nodes, rels, at = [], [], 0
    while True:
        m = NODE.match(text, at)
        nodes.append((m[1] or None, m[2].split(":")[1:]))
        at = m.end()
        if at == len(text):
            return nodes, rels
        m = REL.match(text, at)
        direction = "in" if m[1] == "<-" else "out" if m[6] == "->" else "both"
        lo = int(m[4]) if m[4] else None
        rels.append((m[2] or None, m[3].split("|") if m[3] else None, direction, lo, int(m[5] or m[4]) if lo else None))
        at = m.end()


class Oracle:
    """Answers the table's queries over (nodes, edges) as random_graph gives
    them; node_ids and edge_ids are the database's ids in the same order."""

    def __init__(self, nodes, edges, node_ids, edge_ids):
        self.nodes, self.edges, self.node_ids, self.edge_ids = nodes, edges, node_ids, edge_ids

    def value(self, row, expr):
        """A RETURN item or a WHERE operand; None for null."""
        if re.fullmatch(r"-?\d+", expr):
            return int(expr)
        if m := re.fullmatch(r"(\w+)\.(\w+)", expr):
            node = row[m[1]]
            return None if node is None else self.nodes[node.i][1].get(m[2])
        if m := re.fullmatch(r"id\((\w+)\)", expr):
            v = row[m[1]]
            return None if v is None else self.node_ids[v.i] if isinstance(v, Node) else self.edge_ids[v.j]
        if m := re.fullmatch(r"\[(\w+) IN (\w+) \| id\(\1\)\]", expr):
            return None if row[m[2]] is None else [self.edge_ids[r.j] for r in row[m[2]]]
        return row[expr]

    def holds(self, row, where):
        """Comparisons joined by AND; a null operand makes the row fail."""
        for term in where.split(" AND "):
            lhs, op, rhs = term.split(" ")
            a, b = self.value(row, lhs), self.value(row, rhs)
            if a is None or b is None or not COMPARE[op](a, b):
                return False
        return True

    def steps(self, at, types, direction, used):
        """(edge, next node) for each relationship from node `at` not in `used`."""
        for j, (s, t, type_) in enumerate(self.edges):
            if j in used or (types and type_ not in types):
                continue
            if s == at and direction != "in":
                yield j, t
            elif t == at and direction != "out":  # elif: a self-loop once
                yield j, s

    def trails(self, at, rel, used):
        """(edge indices, end node) for every way across one relationship pattern."""
        _, types, direction, lo, hi = rel
        if lo is None:
            yield from (([j], t) for j, t in self.steps(at, types, direction, used))
            return
        stack = [([], at)]
        while stack:
            trail, end = stack.pop()
            if len(trail) >= lo:
                yield trail, end
            if len(trail) < hi:
                stack += [(trail + [j], t) for j, t in self.steps(end, types, direction, used | set(trail))]

    def match(self, patterns, row):
        """Every extension of `row` by one MATCH clause's patterns."""
        def bind(row, var, value):
            if row is None or var is None:
                return row
            if var in row:
                return row if row[var] == value else None
            return {**row, var: value}

        def has_labels(i, labels):
            return set(labels) <= set(self.nodes[i][0])

        def pattern(p, row, used):
            if p == len(patterns):
                yield row
                return
            var, labels = patterns[p][0][0]
            if var in row:
                starts = [] if row[var] is None else [row[var].i]
            else:
                starts = range(len(self.nodes))
            for i in starts:
                if has_labels(i, labels):
                    yield from hop(p, 0, i, bind(row, var, Node(i)), used)

        def hop(p, h, at, row, used):
            if row is None:
                return
            nodes, rels = patterns[p]
            if h == len(rels):
                yield from pattern(p + 1, row, used)
                return
            for trail, end in self.trails(at, rels[h], used):
                value = Rel(trail[0]) if rels[h][3] is None else tuple(Rel(j) for j in trail)
                var, labels = nodes[h + 1]
                if has_labels(end, labels):
                    yield from hop(p, h + 1, end, bind(bind(row, rels[h][0], value), var, Node(end)), used | set(trail))

        return pattern(0, row, frozenset())

    def run(self, query):
        """The rows of `query` as JSON texts, in a multiset."""
        parts = CLAUSE.split(query)[1:]
        clauses = list(zip(parts[0::2], (p.strip() for p in parts[1::2])))
        rows = [{}]
        for k, (kind, body) in enumerate(clauses):
            if kind == "WHERE":
                continue
            where = clauses[k + 1][1] if k + 1 < len(clauses) and clauses[k + 1][0] == "WHERE" else None
            items = body.split(", ")
            if kind == "WITH":
                rows = [{v: row[v] for v in items} for row in rows]
            elif kind == "RETURN":
                return collections.Counter(json.dumps([self.value(row, e) for e in items]) for row in rows)
            else:
                patterns = [parse_pattern(p) for p in items]
                out = []
                for row in rows:
                    found = [r for r in self.match(patterns, row) if where is None or self.holds(r, where)]
                    if not found and kind == "OPTIONAL MATCH":
                        names = {v for nodes, rels in patterns for v, *_ in nodes + rels if v}
                        found = [{**row, **{v: None for v in names - row.keys()}}]
                    out += found
                rows = out
        raise ValueError("no RETURN: " + query)


CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
print(json.dumps([db.query(q) for q in json.load(sys.stdin)]))
"""


def records(text):
    return collections.Counter(json.dumps(r["values"]) for r in json.loads(text)["records"])


@pytest.fixture(scope="module", params=SEEDS)
def graph(request, tmp_path_factory):
    """The oracle over one random graph and each query's answers: in this
    process, and in a child process on the row pipeline alone."""
    nodes, edges = random_graph(request.param)
    path = str(tmp_path_factory.mktemp("paths") / "db")
    db = kavrodb.KavroDB(path)
    node_ids = db.add_nodes([(labels, json.dumps(props)) for labels, props in nodes])
    edge_ids = db.add_edges([(node_ids[s], node_ids[t], type_, "{}") for s, t, type_ in edges])
    here = [db.query(q) for q in QUERIES]
    del db
    gc.collect()
    child = subprocess.run([sys.executable, "-c", CHILD, path], input=json.dumps(QUERIES), capture_output=True,
                           text=True, env={**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}, timeout=300)
    assert child.returncode == 0, child.stderr
    return Oracle(nodes, edges, node_ids, edge_ids), here, json.loads(child.stdout)


@pytest.mark.parametrize("k", range(len(QUERIES)), ids=lambda k: "q%d" % k)
def test_paths_match_enumeration(graph, k):
    oracle, here, row_pipeline = graph
    want = oracle.run(QUERIES[k])
    assert records(here[k]) == want, QUERIES[k]
    assert records(row_pipeline[k]) == want, QUERIES[k]


def test_enumeration_finds_rows():
    """Every query has rows, not only nulls, on some graph (else it tests little)."""
    def rows(seed):
        nodes, edges = random_graph(seed)
        oracle = Oracle(nodes, edges, list(range(len(nodes))), list(range(len(edges))))
        return [oracle.run(q) for q in QUERIES]
    per_seed = [rows(seed) for seed in SEEDS]
    empty = [q for k, q in enumerate(QUERIES)
             if not any(any(None not in json.loads(r) for r in answers[k]) for answers in per_seed)]
    assert not empty
