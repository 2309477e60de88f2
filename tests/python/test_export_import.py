"""EXPORT DATABASE and IMPORT DATABASE through `query`."""
import json
import os
import re
import stat
import subprocess
import sys
import threading

import pytest

import kavrodb

FORMATS = ["jsonl", "csv", "parquet"]
EXTENSION = {"jsonl": "jsonl", "csv": "csv", "parquet": "parquet"}


def run(db, text, params=None):
    return json.loads(db.query(text, json.dumps(params) if isinstance(params, dict) else params))


def export(db, directory, fmt=None, params=None):
    options = f" WITH {{format: '{fmt}'}}" if fmt else ""
    out = run(db, f"EXPORT DATABASE '{directory}'{options}", params)
    assert out == {"columns": ["exported"], "records": [{"values": [True]}], "statement_count": 1}


def import_(db, directory):
    out = run(db, f"IMPORT DATABASE '{directory}'")
    assert out["columns"] == ["target", "kind", "count"] and out["statement_count"] == 1
    return [r["values"] for r in out["records"]]


def fails(db, text, message, params=None):
    with pytest.raises(RuntimeError, match="^" + re.escape(message)):
        db.query(text, params)


def read(path):
    with open(path, "rb") as f:
        return f.read().decode()


def dump(db):
    """Nodes in id order as (labels, properties without null-valued keys);
    edges as a sorted multiset of (source rank, target rank, type,
    properties): the same graph gives the same dump whatever its ids."""
    rows = run(db, "MATCH (n) RETURN id(n), labels(n), properties(n) ORDER BY id(n)")["records"]
    rank = {r["values"][0]: k for k, r in enumerate(rows)}

    def props(p):
        return json.dumps({k: v for k, v in p.items() if v is not None}, sort_keys=True)

    nodes = [(r["values"][1], props(r["values"][2])) for r in rows]
    edges = sorted((rank[a], rank[b], t, props(p)) for a, b, t, p in (
        r["values"] for r in run(db, "MATCH (a)-[r]->(b) RETURN id(a), id(b), type(r), properties(r)")["records"]))
    return nodes, edges


def hits(db, word):
    rows = run(db, "MATCH (n) RETURN id(n) ORDER BY id(n)")["records"]
    rank = {r["values"][0]: k for k, r in enumerate(rows)}
    return [(rank[h["node"]], h["score"]) for h in json.loads(db.text_search(word, limit=100))]


TEXT = 'say "hi"\tthen\nbye, café ✓'

SCHEMA = [
    "CREATE INDEX FOR ()-[r:ON]-() ON (r.w);",
    "CREATE CONSTRAINT ON (n:`Ünï`) ASSERT n.k IS UNIQUE;",
    "CREATE CONSTRAINT ON (n:ON) ASSERT EXISTS(n.k);",
    "CREATE CONSTRAINT ON ()-[r:`my label`]-() ASSERT r.w IS UNIQUE;",
    "CREATE CONSTRAINT ON ()-[r:`Ünï`]-() ASSERT EXISTS(r.w);",
]


def build_fixture(db, fmt):
    values = {"i": 42, "neg": -7, "f": 2.5, "one": 1.0, "nz": -0.0, "t": True, "e": "", "s": TEXT,
              "l": [1, "a"], "mp": {"b": 1, "a": [True]}}
    if fmt != "csv":  # CSV reads integers above 2^63 - 1 back as floats
        values["big"] = 2**64 - 1
    a = db.add_node(["ON", "Ünï"], json.dumps({**values, "k": 1, "m": 1}))
    b = db.add_node([], json.dumps({"m": 2.5, "big": 5, "text": "the quick fox"}))
    c = db.add_node(["my label"], json.dumps({"m": "x", "text": "a quick quick fox", "k": 2}))
    d = db.add_node(["my label", "ON"], json.dumps({"k": 3, "text": "slow dog"}))
    db.add_edge(a, a, "ON", json.dumps({"w": 1}))
    db.add_edge(a, b, "Ünï", json.dumps({"w": "p"}))
    db.add_edge(a, b, "Ünï", json.dumps({"w": "p", "x": [1, {"y": None}]}))
    db.add_edge(c, d, "my label", json.dumps({"w": 2.5}))
    db.add_edge(d, a, "T", "{}")
    for line in SCHEMA:
        db.query(line[:-1])
    db.create_text_index("my label", "text")


@pytest.mark.parametrize("fmt", FORMATS)
def test_round_trip_into_a_fresh_database(tmp_path, fmt):
    db = kavrodb.KavroDB(str(tmp_path / "a"))
    build_fixture(db, fmt)
    out = tmp_path / "export"
    export(db, out, fmt)
    assert sorted(os.listdir(out)) == sorted(
        ["copy.cypher", "index.cypher", "schema.cypher", f"edges.{EXTENSION[fmt]}", f"nodes.{EXTENSION[fmt]}"])
    # Node lines first, each group in the store's listing order.
    lines = read(out / "schema.cypher").splitlines()
    assert sorted(lines) == sorted(SCHEMA)
    assert [("()-[" in line) for line in lines] == [False, False, True, True, True]
    assert read(out / "index.cypher") == "CREATE INDEX FOR (n:`my label`) ON (n.text);\n"

    fresh = kavrodb.KavroDB(str(tmp_path / "b"))
    assert import_(fresh, out) == [["nodes", "nodes", 4], ["edges", "relationships", 5]]
    assert dump(fresh) == dump(db)
    assert json.loads(fresh.list_text_indexes()) == json.loads(db.list_text_indexes())
    for word in ["quick", "fox", "dog"]:
        assert hits(fresh, word) == hits(db, word)
    nz = run(fresh, "MATCH (n:ON) WHERE n.k = 1 RETURN n.nz")["records"][0]["values"][0]
    assert str(nz) == "-0.0"

    # The constraints came along and hold.
    for statement in ["CREATE (:`Ünï` {k: 1})", "CREATE (:ON)",
                      "MATCH (a:ON {k: 1}) CREATE (a)-[:`Ünï`]->(a)",
                      "MATCH (a:ON {k: 1}) CREATE (a)-[:`my label` {w: 2.5}]->(a)"]:
        with pytest.raises(RuntimeError):
            fresh.query(statement)
    assert dump(fresh) == dump(db)


# --- bytes ------------------------------------------------------------------

def worked_example(db):
    """Node 5 :Person {Age: 30, name: 'Ann'} alone; then an edge 1 -> 2
    KNOWS {since: 2020} in a graph of its own."""
    ids = [db.add_node([], "{}") for _ in range(5)]
    five = db.add_node("Person", json.dumps({"Age": 30, "name": "Ann"}))
    assert five == 5
    for i in ids:
        db.delete_node(i)


def test_worked_example_bytes(tmp_path):
    db = kavrodb.KavroDB(str(tmp_path / "a"))
    worked_example(db)
    export(db, tmp_path / "j")
    export(db, tmp_path / "c", "csv")
    assert read(tmp_path / "j/nodes.jsonl") == '{"Age":30,"_id":5,"_labels":["Person"],"name":"Ann"}\n'
    assert read(tmp_path / "c/nodes.csv") == '_id,_labels,Age,name\n5,"Person",30,"Ann"\n'

    db = kavrodb.KavroDB(str(tmp_path / "b"))
    n = [db.add_node([], "{}") for _ in range(3)]
    db.add_edge(n[1], n[2], "KNOWS", json.dumps({"since": 2020}))
    export(db, tmp_path / "j2")
    export(db, tmp_path / "c2", "csv")
    assert read(tmp_path / "j2/edges.jsonl") == '{"_from":1,"_to":2,"_type":"KNOWS","since":2020}\n'
    assert read(tmp_path / "c2/edges.csv") == '_from,_to,_type,since\n1,2,"KNOWS",2020\n'
    assert read(tmp_path / "c2/nodes.csv") == '_id,_labels\n0,""\n1,""\n2,""\n'


def test_csv_cells_and_text_with_line_break(db, tmp_path):
    db.add_node("A", json.dumps({"q": 'a"b', "f": 1.0, "l": [1, "a"], "b": False, "n": -7, "s": "x\ny"}))
    db.add_node("A", "{}")
    export(db, tmp_path / "c", "csv")
    assert read(tmp_path / "c/nodes.csv") == (
        '_id,_labels,b,f,l,n,q,s\n'
        '0,"A",false,1.0,"[1,""a""]",-7,"a""b","x\ny"\n'
        '1,"A",,,,,,\n')
    export(db, tmp_path / "j")
    assert read(tmp_path / "j/nodes.jsonl").splitlines()[0] == (
        '{"_id":0,"_labels":["A"],"b":false,"f":1.0,"l":[1,"a"],"n":-7,"q":"a\\"b","s":"x\\ny"}')


def test_empty_database(db, tmp_path):
    for fmt in FORMATS:
        export(db, tmp_path / fmt, fmt)
        assert read(tmp_path / fmt / "schema.cypher") == ""
        assert read(tmp_path / fmt / "index.cypher") == ""
    assert read(tmp_path / "jsonl/nodes.jsonl") == read(tmp_path / "jsonl/edges.jsonl") == ""
    assert read(tmp_path / "csv/nodes.csv") == "_id,_labels\n"
    assert read(tmp_path / "csv/edges.csv") == "_from,_to,_type\n"
    assert read(tmp_path / "jsonl/copy.cypher") == (
        "COPY nodes FROM 'nodes.jsonl' WITH {format: 'jsonl'};\n"
        "COPY edges FROM 'edges.jsonl' WITH {format: 'jsonl'};\n")
    assert read(tmp_path / "csv/copy.cypher") == (
        "COPY nodes FROM 'nodes.csv' WITH {format: 'csv', header: true, delimiter: ','};\n"
        "COPY edges FROM 'edges.csv' WITH {format: 'csv', header: true, delimiter: ','};\n")
    assert read(tmp_path / "parquet/copy.cypher") == (
        "COPY nodes FROM 'nodes.parquet' WITH {format: 'parquet'};\n"
        "COPY edges FROM 'edges.parquet' WITH {format: 'parquet'};\n")
    fresh = kavrodb.KavroDB(str(tmp_path / "fresh"))
    for fmt in FORMATS:
        # A CSV header holding _from and _to names relationships even without rows.
        edges_kind = "relationships" if fmt == "csv" else "nodes"
        assert import_(fresh, tmp_path / fmt) == [["nodes", "nodes", 0], ["edges", edges_kind, 0]]
    assert dump(fresh) == ([], [])


def test_constraint_and_index_lines(db, tmp_path):
    db.query("CREATE INDEX FOR (n:Person) ON (n.name)")  # a full-text index on a label
    db.create_text_index("Doc", "body", "french")
    db.query("CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT r.since IS UNIQUE")
    db.query("CREATE CONSTRAINT ON (n:P) ASSERT n.id IS UNIQUE")
    db.query("CREATE CONSTRAINT ON (n:P) ASSERT EXISTS(n.`first name`)")
    db.query("CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT EXISTS(r.w)")
    db.query("CREATE INDEX FOR ()-[r:R]-() ON (r.`x:y`)")
    export(db, tmp_path / "e")
    assert read(tmp_path / "e/schema.cypher") == (
        "CREATE CONSTRAINT ON (n:P) ASSERT n.id IS UNIQUE;\n"
        "CREATE CONSTRAINT ON (n:P) ASSERT EXISTS(n.`first name`);\n"
        "CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT r.since IS UNIQUE;\n"
        "CREATE CONSTRAINT ON ()-[r:KNOWS]-() ASSERT EXISTS(r.w);\n"
        "CREATE INDEX FOR ()-[r:R]-() ON (r.`x:y`);\n")
    # No language is named: every full-text index replays as an English one.
    assert read(tmp_path / "e/index.cypher") == (
        "CREATE INDEX FOR (n:Person) ON (n.name);\nCREATE INDEX FOR (n:Doc) ON (n.body);\n")


@pytest.mark.parametrize("option, params, written", [
    ("{format: 'CSV'}", None, "csv"),
    ("{format: $f}", {"f": "parquet"}, "parquet"),
    ("{format: ' csv'}", None, "jsonl"),
    ("{format: 3}", None, "jsonl"),
    ("{format: 'json'}", None, "jsonl"),
    ("{format: $missing}", None, "jsonl"),
    ("{Format: 'csv'}", None, "jsonl"),
])
def test_format_option(db, tmp_path, option, params, written):
    db.add_node("A", "{}")
    out = run(db, f"EXPORT DATABASE '{tmp_path / 'e'}' WITH {option}", params)
    assert out["records"] == [{"values": [True]}]
    assert sorted(f for f in os.listdir(tmp_path / "e") if f.startswith("nodes.")) == [f"nodes.{written}"]


def test_export_twice_overwrites_its_own_files_only(db, tmp_path):
    db.add_node("A", json.dumps({"v": 1}))
    export(db, tmp_path / "e", "csv")
    db.add_node("B", "{}")
    export(db, tmp_path / "e")
    export(db, tmp_path / "e", "csv")
    assert read(tmp_path / "e/nodes.csv").count("\n") == 3
    assert read(tmp_path / "e/nodes.jsonl").count("\n") == 2


# --- Parquet files as pyarrow reads them -------------------------------------

def test_parquet_schema(db, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    pa = pytest.importorskip("pyarrow")
    db.add_node(["A", "B"], json.dumps({"i": 1, "f": 1.5, "b": True, "s": "x", "mix": 1, "l": [1], "big": 1,
                                        "only_null": None}))
    db.add_node([], json.dumps({"i": -5, "mix": 2.5, "big": 2**64 - 1, "s": "y"}))
    a, b = 0, 1
    db.add_edge(a, b, "R", json.dumps({"w": 2}))
    export(db, tmp_path / "p", "parquet")

    nodes = pq.ParquetFile(tmp_path / "p/nodes.parquet")
    schema = nodes.schema_arrow
    assert schema.names == ["_id", "_labels", "b", "big", "f", "i", "l", "mix", "only_null", "s"]
    types = {f.name: f.type for f in schema}
    assert types["_id"] == pa.int64() and not schema.field("_id").nullable
    assert types["_labels"] == pa.list_(pa.field("item", pa.utf8(), True)) and schema.field("_labels").nullable
    assert types["_labels"].value_field.name == "item"
    assert (types["b"], types["f"], types["i"], types["s"]) == (pa.bool_(), pa.float64(), pa.int64(), pa.utf8())
    assert types["only_null"] == pa.utf8()
    json_fields = {f.name for f in schema if f.metadata and f.metadata.get(b"kavrodb:json") == b"true"}
    assert json_fields == {"big", "l", "mix"}
    assert all(schema.field(n).nullable for n in schema.names[2:])
    assert b"ARROW:schema" in nodes.metadata.metadata
    assert nodes.metadata.num_row_groups == 1
    for i in range(nodes.metadata.num_columns):
        assert nodes.metadata.row_group(0).column(i).compression == "UNCOMPRESSED"
    table = nodes.read().to_pylist()
    assert table[0]["_labels"] == ["A", "B"] and table[1]["_labels"] == []
    assert [r["big"] for r in table] == ["1", "18446744073709551615"]
    assert [r["mix"] for r in table] == ["1", "2.5"]
    assert [r["i"] for r in table] == [1, -5]

    edges = pq.ParquetFile(tmp_path / "p/edges.parquet").schema_arrow
    assert edges.names == ["_from", "_to", "_type", "w"]
    assert [edges.field(n).nullable for n in edges.names] == [False, False, False, True]
    assert edges.field("_type").type == pa.utf8()

    fresh = kavrodb.KavroDB(str(tmp_path / "fresh"))
    import_(fresh, tmp_path / "p")
    assert run(fresh, "MATCH (n) RETURN n.big ORDER BY id(n)")["records"] == [
        {"values": [1]}, {"values": [2**64 - 1]}]


def test_parquet_empty_files(db, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    export(db, tmp_path / "p", "parquet")
    nodes = pq.ParquetFile(tmp_path / "p/nodes.parquet")
    assert nodes.schema_arrow.names == ["_id", "_labels"] and nodes.metadata.num_rows == 0
    assert pq.ParquetFile(tmp_path / "p/edges.parquet").schema_arrow.names == ["_from", "_to", "_type"]


# --- errors ------------------------------------------------------------------

def test_export_into_a_file_path(db, tmp_path):
    (tmp_path / "f").write_text("x")
    fails(db, f"EXPORT DATABASE '{tmp_path / 'f'}'", "execution error: failed to create export directory: ")
    assert (tmp_path / "f").read_text() == "x"


def export_files(fmt):
    return {f"nodes.{EXTENSION[fmt]}", f"edges.{EXTENSION[fmt]}", "schema.cypher", "index.cypher", "copy.cypher"}


@pytest.mark.parametrize("fmt, name, message", [
    ("jsonl", "nodes.jsonl", "failed to create nodes file: {link} is a symbolic link"),
    ("csv", "edges.csv", "failed to create edges file: {link} is a symbolic link"),
    ("parquet", "nodes.parquet", "failed to create file {link}: {link} is a symbolic link"),
    ("parquet", "edges.parquet", "failed to create file {link}: {link} is a symbolic link"),
    ("jsonl", "schema.cypher", "failed to create schema file: {link} is a symbolic link"),
    ("csv", "copy.cypher", "failed to create copy file: {link} is a symbolic link"),
])
@pytest.mark.parametrize("dangling", [False, True])
def test_export_refuses_a_planted_link(db, tmp_path, fmt, name, message, dangling):
    db.add_node("A", json.dumps({"v": 1}))
    outside = tmp_path / "outside"
    if not dangling:
        outside.write_text("keep me\n")
    d = tmp_path / "e"
    d.mkdir()
    (d / name).symlink_to(outside)
    fails(db, f"EXPORT DATABASE '{d}' WITH {{format: '{fmt}'}}", "execution error: " + message.format(link=d / name))
    # Neither the file behind the link nor the link changed; no file was left half-written.
    assert outside.read_text() == "keep me\n" if not dangling else not outside.exists()
    assert (d / name).is_symlink() and os.readlink(d / name) == str(outside)
    assert set(os.listdir(d)) <= export_files(fmt)


@pytest.mark.parametrize("fmt", FORMATS)
def test_export_files_are_new_private_files(db, tmp_path, fmt):
    db.add_node("A", json.dumps({"v": 1}))
    d = tmp_path / "e"
    d.mkdir()
    # A hard link to a file outside, and an earlier file readable by all.
    outside = tmp_path / "outside"
    outside.write_text("keep me\n")
    os.link(outside, d / f"nodes.{EXTENSION[fmt]}")
    (d / "schema.cypher").write_text("old")
    os.chmod(d / "schema.cypher", 0o644)
    umask = os.umask(0)
    try:
        export(db, d, fmt)
    finally:
        os.umask(umask)
    assert outside.read_text() == "keep me\n"
    assert set(os.listdir(d)) == export_files(fmt)
    modes = {f: stat.S_IMODE(os.stat(d / f).st_mode) for f in export_files(fmt)}
    assert modes == dict.fromkeys(export_files(fmt), 0o600)
    fresh = kavrodb.KavroDB(str(tmp_path / "fresh"))
    assert [count for _, _, count in import_(fresh, d)] == [1, 0]


@pytest.fixture
def data(tmp_path):
    """A directory with a node file (ids 10, 11) and an edge file between them."""
    d = tmp_path / "data"
    d.mkdir()
    (d / "n.jsonl").write_text('{"_id": 10, "_labels": ["P"], "v": 1}\n{"_id": 11, "_labels": ["P"], "v": 2}\n')
    (d / "e.jsonl").write_text('{"_from": 10, "_to": 11, "_type": "R"}\n')
    return d


def test_import_path_not_a_directory(db, tmp_path, data):
    fails(db, f"IMPORT DATABASE '{data / 'n.jsonl'}'",
          f"execution error: import path '{data / 'n.jsonl'}' is not a directory")
    fails(db, f"IMPORT DATABASE '{tmp_path / 'none'}'",
          f"execution error: import path '{tmp_path / 'none'}' is not a directory")


# A path reaches the operating system as a C string, which ends at its first
# NUL: the file named would be another than the one written.
@pytest.mark.parametrize("statement, script, message", [
    ("COPY T FROM '{d}/n.jsonl\\u0000.csv'", None, "COPY path"),
    ("EXPORT DATABASE '{d}/out\\u0000/../x'", None, "EXPORT DATABASE path"),
    ("IMPORT DATABASE '{d}\\u0000/../x'", None, "IMPORT DATABASE path"),
    ("IMPORT DATABASE '{d}'", "COPY nodes FROM 'n.jsonl\\u0000.csv';\n", "COPY path"),
], ids=["copy", "export", "import", "copy_line_of_import"])
def test_paths_holding_a_nul_are_refused(db, data, statement, script, message):
    if script is not None:
        (data / "copy.cypher").write_text(script)
    before = sorted(os.listdir(data))
    with pytest.raises(RuntimeError) as err:
        db.query(statement.format(d=data))
    assert str(err.value) == f"execution error: invalid argument: {message} contains a NUL character"
    assert sorted(os.listdir(data)) == before
    assert dump(db) == ([], [])


def test_import_empty_directory(db, tmp_path):
    (tmp_path / "empty").mkdir()
    assert import_(db, tmp_path / "empty") == []


def test_import_copy_lines(db, data, tmp_path):
    elsewhere = tmp_path / "elsewhere.jsonl"
    elsewhere.write_text('{"_id": 12, "_labels": ["Q"]}\n')
    (data / "copy.cypher").write_text(
        "// a comment\n\n   -- another\r\n"
        "COPY nodes FROM 'n.jsonl';;\n"
        f"  COPY more FROM '{elsewhere}'  \n"
        "COPY rels FROM 'e.jsonl' WITH {format: 'jsonl'}")
    (data / "schema.cypher").mkdir()  # a directory of that name counts as no script
    assert import_(db, data) == [["nodes", "nodes", 2], ["more", "nodes", 1], ["rels", "relationships", 1]]
    assert dump(db) == ([(["P"], '{"v": 1}'), (["P"], '{"v": 2}'), (["Q"], "{}")], [(0, 1, "R", "{}")])


@pytest.mark.parametrize("line, message", [
    ("MATCH (n) RETURN n", "execution error: unexpected statement in copy.cypher: MATCH (n) RETURN n"),
    ("-", "execution error: parse error on copy line '-': parse error: "),
    ("COPY x FROM", "execution error: parse error on copy line 'COPY x FROM': parse error: "),
])
def test_import_bad_copy_line_runs_nothing_after(db, data, line, message):
    (data / "copy.cypher").write_text(f"COPY nodes FROM 'n.jsonl';\n{line};\nCOPY rels FROM 'e.jsonl';\n")
    fails(db, f"IMPORT DATABASE '{data}'", message)
    assert dump(db) == ([(["P"], '{"v": 1}'), (["P"], '{"v": 2}')], [])


def test_failing_second_copy_keeps_the_first_and_skips_indexes(db, data):
    (data / "bad.jsonl").write_text('{"_from": 10, "_to": 11}\n{"_from": 10}\n')
    (data / "copy.cypher").write_text("COPY nodes FROM 'n.jsonl';\nCOPY rels FROM 'bad.jsonl';\n")
    (data / "index.cypher").write_text("CREATE INDEX FOR (n:P) ON (n.v);\n")
    fails(db, f"IMPORT DATABASE '{data}'",
          "execution error: relationship import failed: io: missing or invalid _to ID")
    assert dump(db) == ([(["P"], '{"v": 1}'), (["P"], '{"v": 2}')], [])
    assert json.loads(db.list_text_indexes()) == []


def test_schema_script_pieces_and_errors(db, data):
    (data / "schema.cypher").write_text(
        "CREATE CONSTRAINT ON (n:P) ASSERT n.v IS UNIQUE;\n\n  ;\n CREATE (:Made)  ;\n")
    (data / "copy.cypher").write_text("COPY nodes FROM 'n.jsonl';\n")
    assert import_(db, data) == [["nodes", "nodes", 2]]
    assert dump(db)[0][0] == (["Made"], "{}")
    # The constraint came first, so a clashing file fails its COPY line.
    (data / "n.jsonl").write_text('{"_labels": ["P"], "v": 1}\n')
    (data / "schema.cypher").write_text("RETURN 1;\nMATCH (n RETURN n;\n")
    fails(db, f"IMPORT DATABASE '{data}'", "execution error: schema error on 'MATCH (n RETURN n': parse error: ")
    (data / "schema.cypher").unlink()
    with pytest.raises(RuntimeError, match="node import failed: .*unique"):
        db.query(f"IMPORT DATABASE '{data}'")


SWAP_CHILD = """
import json, os, sys, threading, kavrodb
directory, name = sys.argv[1:3]
db = kavrodb.KavroDB(os.path.join(directory, "..", "db"))
target, stop = os.path.join(directory, name), threading.Event()
def swap():
    # The script's name stands for a regular file and a FIFO in turn.
    for i in range(10 ** 9):
        if stop.is_set():
            return
        os.symlink(os.path.join(directory, "pipe" if i % 2 else "script"), target + ".new")
        os.replace(target + ".new", target)
swapper = threading.Thread(target=swap)
swapper.start()
answers = set()
try:
    for _ in range(20000):
        answers.add(db.query(f"IMPORT DATABASE '{directory}'"))
finally:
    stop.set()
    swapper.join()
print(json.dumps(sorted(answers)))
"""


@pytest.mark.parametrize("name, script", [
    ("schema.cypher", "RETURN 1;\n"),
    ("index.cypher", "RETURN 1;\n"),
    ("copy.cypher", "// nothing to load\n"),
])
def test_a_script_swapped_for_a_fifo_counts_as_absent(tmp_path, name, script):
    """A FIFO put in a script's place between looking at the name and opening
    it neither blocks the import nor fails it: only a regular file, opened
    without waiting, is read."""
    directory = tmp_path / "imp"
    directory.mkdir()
    (directory / "script").write_text(script)
    os.mkfifo(directory / "pipe")
    try:
        child = subprocess.run([sys.executable, "-c", SWAP_CHILD, str(directory), name],
                               capture_output=True, text=True, timeout=60,
                               env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    except subprocess.TimeoutExpired:
        pytest.fail(f"IMPORT DATABASE blocked on a FIFO at {name}")
    assert child.returncode == 0, child.stderr
    assert [json.loads(a)["records"] for a in json.loads(child.stdout)] == [[]]


# --- faults ------------------------------------------------------------------

CRAFTED = "x) ON (n.p); MATCH (n) DETACH DELETE n; //"


@pytest.mark.parametrize("make, name, file", [
    (lambda db: db.query("CREATE CONSTRAINT ON (n:`a;b`) ASSERT n.p IS UNIQUE"), "a;b", "schema.cypher"),
    (lambda db: db.query("CREATE INDEX FOR ()-[r:R]-() ON (r.`a;b`)"), "a;b", "schema.cypher"),
    (lambda db: db.query("CREATE CONSTRAINT ON ()-[r:`a;b`]-() ASSERT EXISTS(r.p)"), "a;b", "schema.cypher"),
    (lambda db: db.create_text_index("a`b", "p"), "a`b", "index.cypher"),
    (lambda db: db.create_text_index("L", "p`"), "p`", "index.cypher"),
    (lambda db: db.create_text_index(CRAFTED, "p"), CRAFTED, "index.cypher"),
])
def test_names_that_cannot_be_written_fail_the_export(db, tmp_path, make, name, file):
    db.add_node("L", json.dumps({"p": "x"}))
    make(db)
    fails(db, f"EXPORT DATABASE '{tmp_path / 'e'}'",
          f"execution error: cannot export name '{name}': ';' and '`' cannot be written into {file}")
    # The files completed before stay; the failing script is not left half-written.
    done = ["nodes.jsonl", "edges.jsonl"] + (["schema.cypher"] if file == "index.cypher" else [])
    assert sorted(os.listdir(tmp_path / "e")) == sorted(done)


def test_crafted_names_replay_as_names(db, tmp_path):
    crafted = "x) ON (n.p) MATCH (n) DETACH DELETE n //"
    db.add_node(["L", crafted], json.dumps({"p": "word", "q r": 1}))
    db.add_node("L", "{}")
    db.create_text_index(crafted, "p")
    db.create_text_index("L", "q r")
    db.query("CREATE CONSTRAINT ON (n:L) ASSERT n.`q r` IS UNIQUE")
    export(db, tmp_path / "e")
    assert read(tmp_path / "e/index.cypher") == (
        f"CREATE INDEX FOR (n:L) ON (n.`q r`);\nCREATE INDEX FOR (n:`{crafted}`) ON (n.p);\n")
    fresh = kavrodb.KavroDB(str(tmp_path / "fresh"))
    import_(fresh, tmp_path / "e")
    assert dump(fresh) == dump(db)
    assert json.loads(fresh.list_text_indexes()) == json.loads(db.list_text_indexes())


def test_self_import_is_bounded(db, tmp_path):
    d = tmp_path / "loop"
    d.mkdir()
    (d / "schema.cypher").write_text(f"CREATE (:Level);\nIMPORT DATABASE '{d}';\n")
    with pytest.raises(RuntimeError, match="IMPORT DATABASE nested more than 8 levels deep"):
        db.query(f"IMPORT DATABASE '{d}'")
    # Every level ran its first statement before going deeper; the process is alive.
    assert run(db, "MATCH (n:Level) RETURN count(n)")["records"] == [{"values": [8]}]
    # Nesting within the bound works.
    inner = tmp_path / "inner"
    inner.mkdir()
    (inner / "schema.cypher").write_text("CREATE (:Inner);")
    (d / "schema.cypher").write_text(f"IMPORT DATABASE '{inner}';")
    assert import_(db, d) == []
    assert run(db, "MATCH (n:Inner) RETURN count(n)")["records"] == [{"values": [1]}]


def test_export_beside_deleting_threads_reimports_consistently(tmp_path):
    """Writers delete nodes and hang edges to new nodes onto old ones while
    exports run: each export is one state, so every edge's ends are in the
    node file and the import recreates exactly the exported graph."""
    db = kavrodb.KavroDB(str(tmp_path / "db"))
    ids = [db.add_node("N", json.dumps({"i": i})) for i in range(600)]
    keep, doomed = ids[:100], ids[100:]
    for a, b in zip(ids, ids[1:]):
        db.add_edge(a, b, "NEXT", "{}")
    stop = threading.Event()
    errors = []

    def delete(part):
        try:
            for k in part:
                if stop.is_set():
                    return
                db.query("MATCH (n) WHERE id(n) = $i DETACH DELETE n", json.dumps({"i": k}))
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    def grow():
        try:
            k = 0
            while not stop.is_set() and k < 3000:
                new = db.add_node("New", "{}")
                db.add_edge(keep[k % len(keep)], new, "NEW", "{}")
                k += 1
        except Exception as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=delete, args=(doomed[o::2],)) for o in (0, 1)]
    threads.append(threading.Thread(target=grow))
    for t in threads:
        t.start()
    try:
        for round_ in range(6):
            out = tmp_path / f"e{round_}"
            export(db, out, FORMATS[round_ % 3])
            fresh = kavrodb.KavroDB(str(tmp_path / f"f{round_}"))
            [(_, _, n), (_, _, r)] = import_(fresh, out)
            got_nodes, got_edges = dump(fresh)
            assert len(got_nodes) == n and len(got_edges) == r
            # No edge re-attached to a node of its own id in the fresh database.
            assert set(e[2] for e in got_edges) <= {"NEXT", "NEW"}
            assert run(fresh, "MATCH (a)-[:NEW]->(b) WHERE NOT b:New RETURN count(*)")["records"] == [
                {"values": [0]}]
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert not errors


def test_csv_header_names_that_need_quotes(db, tmp_path):
    props = {"a,b": 1, 'say "x"': 2, "line\nbreak": 3, " lead": 4, "trail ": 5, "plain": 6}
    db.add_node("A", json.dumps(props))
    export(db, tmp_path / "c", "csv")
    assert read(tmp_path / "c/nodes.csv").startswith(
        '_id,_labels," lead","a,b","line\nbreak",plain,"say ""x""","trail "\n')
    fresh = kavrodb.KavroDB(str(tmp_path / "fresh"))
    import_(fresh, tmp_path / "c")
    assert run(fresh, "MATCH (n) RETURN properties(n)")["records"] == [{"values": [props]}]
