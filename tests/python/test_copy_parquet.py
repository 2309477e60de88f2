"""COPY FROM of Parquet files written by pyarrow."""
import datetime
import decimal
import json
import math
import os
import re
import subprocess
import sys
import textwrap

import pyarrow as pa
import pyarrow.parquet as pq
import pytest


def run(db, text):
    return json.loads(db.query(text))


def copy(db, path, target="T"):
    [record] = run(db, f"COPY {target} FROM '{path}'")["records"]
    return record["values"]


def props(db):
    return [r["values"][0] for r in run(db, "MATCH (n) RETURN properties(n) ORDER BY id(n)")["records"]]


def column(db, key):
    return [r["values"][0] for r in run(db, f"MATCH (n) RETURN n.`{key}` ORDER BY id(n)")["records"]]


def fails(db, path, message):
    """The reader's text after the error kind, which follows the words of the library's text."""
    with pytest.raises(RuntimeError, match="^[a-z ]+: " + re.escape(message)):
        db.query(f"COPY T FROM '{path}'")
    assert run(db, "MATCH (n) RETURN count(n)")["records"][0]["values"] == [0]


@pytest.fixture
def parquet(tmp_path):
    def parquet(table, name="t.parquet", **kw):
        path = str(tmp_path / name)
        pq.write_table(table, path, **kw)
        return path
    return parquet


def json_field(name, flag="true", type_=pa.string()):
    return pa.field(name, type_, metadata={"kavrodb:json": flag})


def test_scalar_types(db, parquet):
    t = pa.table({
        "b": pa.array([True, None, False]),
        "i8": pa.array([-1, 2, None], pa.int8()),
        "i64": pa.array([-(2**63), 2**63 - 1, 0], pa.int64()),
        "u64": pa.array([2**64 - 1, 0, 1], pa.uint64()),
        "f32": pa.array([1.5, float("inf"), None], pa.float32()),
        "f64": pa.array([float("nan"), -float("inf"), 2.25], pa.float64()),
        "s": pa.array(["x", "[1]", None]),
        "ls": pa.array(["big", None, "{}"], pa.large_string()),
        "date": pa.array([datetime.date(2020, 1, 1)] * 3, pa.date32()),
        "ts": pa.array([datetime.datetime(2020, 1, 1)] * 3, pa.timestamp("us")),
        "dec": pa.array([decimal.Decimal("1.5")] * 3, pa.decimal128(5, 2)),
        "bin": pa.array([b"ab"] * 3, pa.binary()),
        "view": pa.array(["v"] * 3, pa.string_view()),
        "dict": pa.array(["a", "b", "a"]).dictionary_encode(),
        "struct": pa.array([{"a": 1}] * 3),
        "map": pa.array([[("k", 1)]] * 3, pa.map_(pa.string(), pa.int64())),
        "f16": pa.array([None] * 3, pa.float16()),
    })
    assert copy(db, parquet(t)) == ["T", "nodes", 3]
    cols = {name: column(db, name) for name in t.column_names}
    assert cols["b"] == [True, None, False]
    assert cols["i8"] == [-1, 2, None]
    assert cols["i64"] == [-(2**63), 2**63 - 1, 0]
    assert cols["u64"] == [2**64 - 1, 0, 1]
    assert cols["f32"] == [1.5, None, None]
    assert cols["f64"] == [None, None, 2.25]
    assert cols["s"] == ["x", "[1]", None]  # text, never parsed
    assert cols["ls"] == ["big", None, "{}"]
    for name in ["date", "ts", "dec", "bin", "view", "dict", "struct", "map", "f16"]:
        assert cols[name] == [None] * 3, name
    # A row's properties are its cells but the null ones.
    assert [sorted(p) for p in props(db)] == [sorted(k for k in t.column_names if cols[k][i] is not None)
                                               for i in range(t.num_rows)]


def test_nested_lists(db, parquet):
    deep_type, deep_value = pa.int64(), 7
    for _ in range(40):
        deep_type, deep_value = pa.list_(deep_type), [deep_value]
    t = pa.table({
        "l": pa.array([[1, -2], None, []], pa.list_(pa.int32())),
        "ll": pa.array([[[1.5], None, [float("nan")]], [[]], None], pa.large_list(pa.list_(pa.float64()))),
        "h": pa.array([[None, None]] * 3, pa.list_(pa.float16())),
        "deep": pa.array([deep_value] * 3, deep_type),
    })
    assert copy(db, parquet(t)) == ["T", "nodes", 3]
    assert column(db, "l") == [[1, -2], None, []]
    assert column(db, "ll") == [[[1.5], None, [None]], [[]], None]
    assert column(db, "h") == [[None, None]] * 3
    assert column(db, "deep") == [deep_value] * 3


def test_json_columns(db, parquet):
    schema = pa.schema([json_field("j"), json_field("upper", "TRUE"), json_field("no", "false"),
                        json_field("big", type_=pa.large_string()), pa.field("plain", pa.string())])
    t = pa.table({
        "j": ['{"a": [1, {"b": null}]}', None, "[1, 2", '"s"'],
        "upper": ["[1]"] * 4, "no": ["[1]"] * 4, "big": ["[1]"] * 4, "plain": ["[1]"] * 4,
    }, schema=schema)
    assert copy(db, parquet(t)) == ["T", "nodes", 4]
    assert column(db, "j") == [{"a": [1, {"b": None}]}, None, "[1, 2", "s"]
    for name in ["upper", "no", "big", "plain"]:
        assert column(db, name) == ["[1]"] * 4, name


def test_zero_rows_and_batches_in_order(db, parquet):
    empty = pa.table({"_from": pa.array([], pa.uint64()), "_to": pa.array([], pa.uint64())})
    assert copy(db, parquet(empty, "e.parquet")) == ["T", "nodes", 0]
    t = pa.table({"i": list(range(2500))})
    assert copy(db, parquet(t, "many.parquet", row_group_size=700)) == ["T", "nodes", 2500]
    assert column(db, "i") == list(range(2500))


@pytest.mark.parametrize("codec", ["zstd", "snappy", "gzip"])
def test_compressed_input(db, parquet, codec):
    t = pa.table({"name": ["a", "b"], "_labels": [["X"], ["Y", "Z"]], "_id": pa.array([1, 2], pa.uint64())})
    assert copy(db, parquet(t, compression=codec)) == ["T", "nodes", 2]
    assert props(db) == [{"name": "a"}, {"name": "b"}]
    labels = run(db, "MATCH (n) RETURN labels(n) ORDER BY id(n)")["records"]
    assert [r["values"][0] for r in labels] == [["X"], ["Y", "Z"]]


def test_relationships_from_parquet(db, parquet):
    for i in range(2):
        db.add_node("N", json.dumps({"i": i}))
    t = pa.table({"_from": pa.array([0, 1], pa.uint64()), "_to": pa.array([1, 0], pa.uint64()),
                  "_type": ["A", "B"], "w": [0.5, 1.0]})
    assert copy(db, parquet(t), "R") == ["R", "relationships", 2]
    got = run(db, "MATCH (a)-[r]->(b) RETURN a.i, type(r), r.w, b.i ORDER BY a.i")["records"]
    assert [r["values"] for r in got] == [[0, "A", 0.5, 1], [1, "B", 1.0, 0]]


def test_unreadable_files(db, parquet, tmp_path):
    text = tmp_path / "text.parquet"
    text.write_text("a,b\n1,2\n")
    fails(db, str(text), "failed to create reader builder: ")
    missing = str(tmp_path / "x.parquet")
    fails(db, missing, f"failed to open file {missing}: ")
    good = parquet(pa.table({"i": list(range(1000)), "s": ["x" * 50] * 1000}), "good.parquet")
    data = open(good, "rb").read()
    for cut in [len(data) // 2, len(data) - 4, 10]:
        truncated = tmp_path / f"cut{cut}.parquet"
        truncated.write_bytes(data[:cut])
        fails(db, str(truncated), "failed to create reader builder: ")
    # A damaged data page: the footer reads, a batch does not.
    damaged = tmp_path / "damaged.parquet"
    damaged.write_bytes(data[:4] + b"\xff" * 600 + data[604:])
    with pytest.raises(RuntimeError, match=r"^[a-z ]+: failed to (read record batch|create reader builder|build reader): "):
        db.query(f"COPY T FROM '{damaged}'")


def test_lists_nested_too_deep_for_the_reader_fail_cleanly(db, parquet):
    # Nesting beyond what the Parquet reader accepts ends in an error, never a crash.
    deep_type, deep_value = pa.int64(), 1
    for _ in range(300):
        deep_type, deep_value = pa.list_(deep_type), [deep_value]
    fails(db, parquet(pa.table({"deep": pa.array([deep_value], deep_type)})),
          "failed to create reader builder: ")


# A fresh interpreter that never imports pyarrow: the Parquet libraries are
# found where the interpreter finds pyarrow when Parquet is first used. While
# pyarrow cannot be found both statements fail, and they work once it can.
PARQUET_CHILD = textwrap.dedent("""
    import importlib.util, json, os, sys
    import kavrodb
    here = sys.argv[1]
    db = kavrodb.KavroDB(os.path.join(here, "db"))
    db.add_node("A", json.dumps({"v": 1}))
    statements = [f"EXPORT DATABASE '{here}/out' WITH {{format: 'parquet'}}",
                  f"COPY T FROM '{here}/given.parquet'"]
    def attempt(q):
        try:
            db.query(q)
            return "ok"
        except RuntimeError as e:
            return str(e)
    path = sys.path[:]
    sys.path[:] = [p for p in path if not os.path.isdir(os.path.join(p, "pyarrow"))]
    hidden = [attempt(q) for q in statements]
    sys.path[:] = path
    found = [attempt(q) for q in statements + [f"COPY T FROM '{here}/out/nodes.parquet'"]]
    where = os.path.dirname(importlib.util.find_spec("pyarrow").origin)
    loaded = sorted({line.split()[-1] for line in open("/proc/self/maps") if "libparquet.so" in line})
    print(json.dumps({"hidden": hidden, "found": found, "where": where, "loaded": loaded,
                      "imported": "pyarrow" in sys.modules,
                      "nodes": json.loads(db.query("MATCH (n) RETURN n.v ORDER BY n.v"))["records"]}))
""")


@pytest.mark.parametrize("interpreter", ["this", "venv"])
def test_parquet_libraries_are_found_through_the_interpreter_at_first_use(tmp_path, interpreter):
    import kavrodb
    python = sys.executable
    if interpreter == "venv":  # pyarrow in the site-packages below the virtual environment's own
        subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip",
                        str(tmp_path / "venv")], check=True, timeout=120)
        python = str(tmp_path / "venv/bin/python")
    pq.write_table(pa.table({"v": [2, 3]}), tmp_path / "given.parquet")
    child = subprocess.run([python, "-c", PARQUET_CHILD, str(tmp_path)], capture_output=True, text=True,
                           timeout=120, env={**os.environ, "PYTHONPATH": os.path.dirname(kavrodb.__file__)})
    assert child.returncode == 0, child.stderr
    out = json.loads(child.stdout)
    missing = "pyarrow is not found by this Python"
    assert [re.sub("^[a-z ]+: ", "", h) for h in out["hidden"]] == [
        f"failed to create arrow writer: cannot load the Parquet writer: {missing}",
        f"failed to create reader builder: cannot load the Parquet reader: {missing}",
    ]
    assert out["found"] == ["ok", "ok", "ok"]
    # The node added and its copy read back from the export; the given file's rows.
    assert out["nodes"] == [{"values": [v]} for v in [1, 1, 2, 3]]
    assert [os.path.dirname(p) for p in out["loaded"]] == [out["where"]]
    assert out["imported"] is False
