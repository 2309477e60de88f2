"""COPY FROM of CSV and JSON-lines files through `query`."""
import json
import os
import re
import subprocess
import sys
import textwrap

import pytest


def run(db, text, params=None):
    return json.loads(db.query(text, params))


def copy(db, path, target="T", options="", params=None):
    out = run(db, f"COPY {target} FROM '{path}'" + (f" WITH {options}" if options else ""), params)
    assert out["columns"] == ["target", "kind", "count"] and out["statement_count"] == 1
    [record] = out["records"]
    return record["values"]


def fails(db, text, message, params=None):
    with pytest.raises(RuntimeError, match="^" + re.escape(message)):
        db.query(text, params)


def nodes(db):
    """(labels, properties) of every node in id order."""
    return [tuple(r["values"]) for r in run(db, "MATCH (n) RETURN labels(n), properties(n) ORDER BY id(n)")["records"]]


def edges(db):
    return [tuple(r["values"]) for r in
            run(db, "MATCH (a)-[r]->(b) RETURN id(a), type(r), properties(r), id(b) ORDER BY id(r)")["records"]]


def counts(db):
    n = run(db, "MATCH (n) RETURN count(n)")["records"][0]["values"][0]
    r = run(db, "MATCH ()-[r]->() RETURN count(r)")["records"][0]["values"][0]
    return n, r


@pytest.fixture
def write(tmp_path):
    def write(name, content):
        path = tmp_path / name
        path.write_bytes(content if isinstance(content, bytes) else content.encode())
        return str(path)
    return write


# --- JSON lines -------------------------------------------------------------

def test_jsonl_crlf_blank_lines_duplicates_and_number_kinds(db, write):
    path = write("a.jsonl", '{"a": 1, "a": 2}\r\n\r\n   \n{"u": 18446744073709551615, "s": -5, "f": 2.0}\r\n')
    assert copy(db, path) == ["T", "nodes", 2]
    assert nodes(db) == [(["T"], {"a": 2}), (["T"], {"f": 2.0, "s": -5, "u": 18446744073709551615})]
    assert isinstance(nodes(db)[1][1]["f"], float)


@pytest.mark.parametrize("content, message", [
    ('{"a":1}\n{"a":2}\n\n[1]\n', "line 4: JSONL row must be a JSON object"),
    ('{"a":1}\n{"a":1} {"b":2}\n', "JSON parse error on line 2: "),
    ('{"a":' * 128 + "1" + "}" * 128 + "\n", "JSON parse error on line 1: recursion limit exceeded"),
    (b'{"a":1}\n{"a":"\xff"}\n', "error reading line 2: "),
    # A number beyond the float range is refused with its line, never stored as null.
    ('{"a":1}\n{"a": 1e999}\n', "JSON parse error on line 2: number out of range at line 1 column"),
    ('{"a": [-1e400]}\n', "JSON parse error on line 1: number out of range at line 1 column"),
])
def test_jsonl_errors_store_nothing(db, write, content, message):
    path = write("bad.jsonl", content)
    fails(db, f"COPY T FROM '{path}'", "execution error: " + message)
    assert counts(db) == (0, 0)
    assert db.get_node(0) is None


def test_jsonl_nesting_127_is_accepted(db, write):
    deep = "[" * 126 + "1" + "]" * 126  # 127 levels with the row object
    path = write("deep.jsonl", '{"v": ' + deep + "}\n")
    assert copy(db, path) == ["T", "nodes", 1]
    v = nodes(db)[0][1]["v"]
    for _ in range(125):
        v = v[0]
    assert v == [1]


def test_jsonl_without_rows_counts_zero_nodes(db, write):
    assert copy(db, write("e.jsonl", "\n  \r\n")) == ["T", "nodes", 0]
    assert copy(db, write("e2.jsonl", "")) == ["T", "nodes", 0]


# --- CSV --------------------------------------------------------------------

def test_csv_cell_typing(db, write):
    path = write("t.csv", "a,b,c,d,e,f,g,h,i,j,k\n42,-7,+5,4.0,1e3,TRUE,,\"\",\"42\",1e400,{oops}\n")
    assert copy(db, path) == ["T", "nodes", 1]
    row = run(db, "MATCH (n) RETURN n.a, n.b, n.c, n.d, n.e, n.f, n.g, n.h, n.i, n.j, n.k")["records"][0]["values"]
    assert row == [42, -7, 5, 4.0, 1000.0, True, None, "", "42", "1e400", "{oops}"]
    assert [type(v) for v in row[:5]] == [int, int, int, float, float]


# An unquoted cell that gives no finite number stays the text written, in a
# column of texts, after integer cells and after float cells alike.
@pytest.mark.parametrize("cell, expected", [
    ("Nan", "Nan"),
    ("NaN", "NaN"),
    ("INF", "INF"),
    ("inf", "inf"),
    ("-inf", "-inf"),
    ("Infinity", "Infinity"),
    ("+Infinity", "+Infinity"),
    ("1e999", "1e999"),
    ("-1.5E400", "-1.5E400"),
    pytest.param("9" * 400, "9" * 400, id="400 digits"),
    ("[1e999]", "[1e999]"),
    # Finite numbers stay numbers: underflow reads as zero.
    ("1e-400", 0.0),
    ("1.7976931348623157e308", 1.7976931348623157e308),
])
def test_csv_cells_without_a_finite_number_stay_text(db, write, cell, expected):
    path = write("n.csv", f"name,i,f\nAda,1,1.5\n{cell},{cell},{cell}\n")
    assert copy(db, path, target="Person") == ["Person", "nodes", 2]
    assert [p for _, p in nodes(db)] == [{"name": "Ada", "i": 1, "f": 1.5},
                                          {"name": expected, "i": expected, "f": expected}]
    found = run(db, "MATCH (p:Person) WHERE p.f = $v AND p.i = $v RETURN p.name", json.dumps({"v": expected}))
    assert [r["values"] for r in found["records"]] == [[expected]]



@pytest.mark.parametrize("cells, expected", [
    (["007", "999999999999999999", "9223372036854775807"], [7, 999999999999999999, 9223372036854775807]),
    (["9223372036854775808", "1234567890123456789012", "-0"], [9.223372036854776e18, 1.2345678901234568e21, 0]),
    ([" 12 ", "\u00a012\u3000", "\t3"], [12, 12, 3]),
    (["a\u2003", "\u2028b", "x y"], ["a", "b", "x y"]),
    (['"12"', "1_000", "0x10"], ["12", "1_000", "0x10"]),
])
def test_csv_integer_cells_and_trimming(db, write, cells, expected):
    # A column whose first cell is a text keeps integer cells after it as integers.
    content = "a,b,c\n" + ",".join(cells) + "\nt,t,t\n" + ",".join(cells) + "\n"
    assert copy(db, write("i.csv", content)) == ["T", "nodes", 3]
    got = [[p[k] for k in "abc"] for _, p in nodes(db)]
    assert got == [expected, ["t"] * 3, expected]
    assert [type(v) for v in got[2]] == [type(v) for v in expected]

@pytest.mark.parametrize("content, options, expected", [
    ('x;y;z\na;"b;c";"""hi"""\n', "{delimiter: ';'}", {"x": "a", "y": "b;c", "z": '"hi"'}),
    ('x;y;z\na;"b;c";"""hi"""\n', "{delim: ';'}", {"x": "a", "y": "b;c", "z": '"hi"'}),
    ('x,y\nab"c,d"e,f\n', "", {"x": "abc,de", "y": "f"}),
    ('x;y\n [1, 2.5] ;"[2]"\n', "{delimiter: ';'}", {"x": [1, 2.5], "y": [2]}),
    ('" n ", n2 \n1,2\n', "", {" n ": 1, "n2": 2}),
    ('x|y\n{"k": [1, 2]}|"[2, "\n', "{delimiter: '|'}", {"x": "{k: [1, 2]}", "y": "[2, "}),
    ("x\u00a7y\n1\u00a72\n", "{delimiter: '\u00a7\u00a7'}", {"x": 1, "y": 2}),
])
def test_csv_splitting(db, write, content, options, expected):
    assert copy(db, write("s.csv", content), options=options) == ["T", "nodes", 1]
    assert nodes(db)[0][1] == expected


def test_csv_blank_header_names_one_empty_column(db, write):
    assert copy(db, write("b.csv", "\n1\n\n2\n")) == ["T", "nodes", 2]
    assert [p for _, p in nodes(db)] == [{"": 1}, {"": 2}]


def test_csv_without_header(db, write):
    path = write("h.csv", "a,b,c\n1,2\n1,2,3,4,5\n")
    assert copy(db, path, options="{header: false}") == ["T", "nodes", 3]
    props = [p for _, p in nodes(db)]
    assert props[0] == {"col0": "a", "col1": "b", "col2": "c"}
    assert props[1] == {"col0": 1, "col1": 2, "col2": None} or props[1] == {"col0": 1, "col1": 2}
    assert props[2] == {"col0": 1, "col1": 2, "col2": 3}


def test_csv_empty_file_and_header_only(db, write):
    fails(db, f"COPY T FROM '{write('e.csv', '')}'", "execution error: CSV file is empty")
    assert copy(db, write("r.csv", "_from,_to\n"), target="R") == ["R", "relationships", 0]
    assert copy(db, write("n.csv", "a,b\n\n")) == ["T", "nodes", 0]


def test_csv_multi_line_quoted_field_is_one_row(db, write):
    # A text with line breaks as the export writes it: the quoted section spans
    # the lines, keeping each break as written and a blank line inside.
    path = write("m.csv", 'name,bio\nAnn,"line one\nline two"\r\nBob,"a\r\n\r\n  b"\n'
                          'Cid,ab"c\nDee,x"open at end')
    assert copy(db, path) == ["T", "nodes", 4]
    assert [p for _, p in nodes(db)] == [
        {"name": "Ann", "bio": "line one\nline two"},
        {"name": "Bob", "bio": "a\r\n\r\n  b"},
        {"name": "Cid", "bio": "abc"},  # a quote inside an unquoted field ends at the line end
        {"name": "Dee", "bio": "xopen at end"},  # also on the last line
    ]


ROWS = "".join(f"{i},row {i}\n" for i in range(1000))


@pytest.mark.parametrize("content, options, message", [
    # One stray quote ahead of a thousand rows.
    ('id,name\n1,"Ann\n' + ROWS, "", "error reading CSV line 2: unclosed quoted field"),
    # The line where the quote opened, counting the lines of an earlier
    # multi-line field and blank lines, with CRLF endings.
    ('a,b\r\n1,"x\r\ny"\r\n\r\n2,"open\r\n\r\nz\r\n', "", "error reading CSV line 5: unclosed quoted field"),
    # The second multi-line field of a record is the one left open.
    ('a,b\n"x\ny","z\n' + ROWS, "", "error reading CSV line 3: unclosed quoted field"),
    ('1,2\n3,"x\n' + ROWS, "{header: false}", "error reading CSV line 2: unclosed quoted field"),
    ('"id,name\n' + ROWS, "", "failed to read CSV header: unclosed quoted field on line 1"),
], ids=["stray quote", "after multi-line field", "second field", "no header", "header"])
def test_csv_quote_open_at_end_of_file_fails_and_stores_nothing(db, write, content, options, message):
    path = write("q.csv", content)
    fails(db, f"COPY T FROM '{path}'" + (f" WITH {options}" if options else ""), "execution error: " + message)
    assert counts(db) == (0, 0)


# A quoted field that spans lines must close with a quote followed by the
# delimiter or the line's end; otherwise the quote that opened it was stray and
# the load fails naming the line where it opened.
STRAY = "id,name\n1,\"x\n" + "".join(f"{i},row {i}\n" for i in range(2, 499)) + "499,\"q\"\n" + \
    "".join(f"{i},row {i}\n" for i in range(500, 1000))


@pytest.mark.parametrize("content, options, message", [
    (STRAY, "", "error reading CSV line 2: quoted field ends on line 500 with text after its closing quote"),
    ('a,b\n1,"x\ny" ,z\n', "", "error reading CSV line 2: quoted field ends on line 3 with text after its closing quote"),
    ('a;b\n1;"x\n\ny",z\n', "{delimiter: ';'}",
     "error reading CSV line 2: quoted field ends on line 4 with text after its closing quote"),
    ('1,"x""\n""y"z\n2,3\n', "{header: false}",
     "error reading CSV line 1: quoted field ends on line 2 with text after its closing quote"),
    ('"id\nx"y,name\n1,2\n', "",
     "failed to read CSV header: quoted field from line 1 ends on line 2 with text after its closing quote"),
], ids=["stray quote", "blank before delimiter", "other delimiter", "doubled quotes", "header"])
def test_csv_quote_closed_on_a_later_line_before_text_fails(db, write, content, options, message):
    path = write("q.csv", content)
    fails(db, f"COPY T FROM '{path}'" + (f" WITH {options}" if options else ""), "execution error: " + message)
    assert counts(db) == (0, 0)


@pytest.mark.parametrize("content, options, expected", [
    ('x,y\n"a\nb",c\n', "", {"x": "a\nb", "y": "c"}),
    ('x,y\nc,"a""\n""b"\n', "", {"x": "c", "y": 'a"\n"b'}),
    ('x,y\nc,"a\nb"""', "", {"x": "c", "y": 'a\nb"'}),
    ('x;y\n"a\r\nb";c\r\n', "{delimiter: ';'}", {"x": "a\r\nb", "y": "c"}),
    ('x\u00a7y\n"a\nb"\u00a7c\n', "{delimiter: '\u00a7'}", {"x": "a\nb", "y": "c"}),
], ids=["delimiter", "doubled quotes", "end of file", "crlf", "two-byte delimiter"])
def test_csv_multi_line_fields_closing_cleanly_load(db, write, content, options, expected):
    assert copy(db, write("m.csv", content), options=options) == ["T", "nodes", 1]
    assert nodes(db)[0][1] == expected


def test_csv_line_numbers_count_physical_lines(db, write):
    path = write("n.csv", b'a,b\n\n1,"x\ny"\n\xff,2\n')
    fails(db, f"COPY T FROM '{path}'", "execution error: error reading CSV line 5: ")
    header = write("h.csv", b"a,\xff")
    fails(db, f"COPY T FROM '{header}'", "execution error: failed to read CSV header: ")
    assert counts(db) == (0, 0)


def test_missing_file(db, tmp_path):
    path = str(tmp_path / "none.csv")
    fails(db, f"COPY T FROM '{path}'", f"execution error: failed to open file '{path}': ")


# A query in a fresh interpreter, so that one blocked for ever is killed by
# the timeout instead of hanging the tests: prints the error text.
QUERY_CHILD = textwrap.dedent("""
    import sys
    import kavrodb
    db = kavrodb.KavroDB(sys.argv[1])
    try:
        db.query(sys.argv[2])
    except RuntimeError as e:
        print(e)
""")


@pytest.mark.parametrize("name, kind, through_import", [
    ("f.csv", "fifo", False),
    ("f.jsonl", "fifo", False),
    ("f.parquet", "fifo", False),
    ("f.csv", "fifo", True),
    ("d.jsonl", "directory", False),
    ("d.parquet", "directory", True),
])
def test_copy_reads_only_regular_files(tmp_path, name, kind, through_import):
    source = tmp_path / name
    os.mkfifo(source) if kind == "fifo" else source.mkdir()
    statement = f"COPY T FROM '{source}'"
    if through_import:
        (tmp_path / "imp").mkdir()
        (tmp_path / "imp/copy.cypher").write_text(statement + ";\n")
        statement = f"IMPORT DATABASE '{tmp_path / 'imp'}'"
    child = subprocess.run([sys.executable, "-c", QUERY_CHILD, str(tmp_path / "db"), statement],
                           capture_output=True, text=True, timeout=60,
                           env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
    assert child.returncode == 0, child.stderr
    shown = f"{source}" if name.endswith(".parquet") else f"'{source}'"
    assert child.stdout.strip() == f"execution error: failed to open file {shown}: not a regular file"


# --- options and format -------------------------------------------------------

@pytest.mark.parametrize("name, options, params, kind", [
    ("x.csv", "{unknown: 1, header: $h}", {"h": False}, "header off"),
    ("x.csv", "{header: $missing}", None, "header on"),
    ("x.csv", "{header: 1/0}", None, "header on"),
    ("x.csv", "{header: 'no'}", None, "header on"),
    ("x.txt", "{format: 'JSONL'}", None, "jsonl"),
    ("x.NDJSON", "", None, "csv"),
    ("x.json", "", None, "csv"),
    ("x", "", None, "csv"),
    (".jsonl", "", None, "csv"),
    ("x.ndjson", "", None, "jsonl"),
    ("x.jsonl", "{format: 'ndjson'}", None, "csv"),
    ("x.jsonl", "{format: $f}", {"f": "csv"}, "csv"),
    ("x.jsonl", "{format: 3}", None, "jsonl"),
])
def test_option_resolution_and_format_choice(db, write, name, options, params, kind):
    path = write(name, '{"a": 1}\n')
    got = copy(db, path, options=options, params=json.dumps(params) if params else None)
    props = nodes(db)[0][1] if got[2] else None
    if kind == "jsonl":
        assert props == {"a": 1}
    elif kind == "header off":
        assert props == {"col0": "{a: 1}"}  # quotes are never part of a CSV field
    else:  # the JSON line read as a CSV header
        assert got == ["T", "nodes", 0]


def test_format_parquet_option_is_case_blind(db, write):
    path = write("x.csv", "a\n1\n")
    fails(db, f"COPY T FROM '{path}' WITH {{format: 'PARQUET'}}", "execution error: failed to create reader builder: ")


# --- node rows ----------------------------------------------------------------

def test_node_rows(db, write):
    rows = [
        {"name": "plain"},
        {"name": "none", "_labels": []},
        {"name": "split", "_labels": "A:B;;C"},
        {"name": "seps", "_labels": ":;"},
        {"name": "both", "_labels": "X", "_label": ["Y"]},
        {"name": "single", "_label": ["P", 3, "Q", "P"]},
        {"name": "number", "_labels": 7},
        {"name": "ids", "_id": "text", "_from": 1, "_to": 2, "_type": "R", "_etype": "E"},
    ]
    path = write("n.jsonl", "\n".join(json.dumps(r) for r in rows))
    assert copy(db, path, target="Thing") == ["Thing", "nodes", len(rows)]
    got = nodes(db)
    assert [labels for labels, _ in got] == [["Thing"], [], ["A", "B", "C"], [], ["X"], ["P", "Q"], [], ["Thing"]]
    assert got[7][1] == {"name": "ids", "_from": 1, "_to": 2, "_type": "R", "_etype": "E"}
    assert all("_labels" not in p and "_label" not in p and "_id" not in p for _, p in got)


def test_later_row_with_endpoints_after_node_first_row_is_a_node(db, write):
    path = write("n.jsonl", '{"a": 1}\n{"_from": 0, "_to": 0}\n')
    assert copy(db, path) == ["T", "nodes", 2]
    assert nodes(db)[1][1] == {"_from": 0, "_to": 0}


# A null cell (an empty unquoted CSV cell, a JSON null, a Parquet null) sets
# nothing: the entity lacks that property, as CREATE leaves it, rather than
# holding a key whose value is null.
def parquet_file(name, columns):
    def write_parquet(write, tmp_path):
        pa = pytest.importorskip("pyarrow")
        pq = pytest.importorskip("pyarrow.parquet")
        path = str(tmp_path / name)
        pq.write_table(pa.table(columns()), path)
        return path
    return write_parquet


def text_file(name, content):
    return lambda write, tmp_path: write(name, content)


def parquet_columns(*, relationships):
    import pyarrow as pa
    ends = {"_from": pa.array([0, 1], pa.uint64()), "_to": pa.array([1, 0], pa.uint64())} if relationships else {}
    return {**ends, "a": pa.array([1, None], pa.int64()), "b": pa.array([None, "x"])}


@pytest.mark.parametrize("source, options", [
    (text_file("n.csv", "a,b\n1,\n,x\n"), ""),
    (text_file("n.csv", "a;b\n1;\n ; x\n"), "{delimiter: ';'}"),
    (text_file("n.jsonl", '{"a": 1, "b": null}\n{"a": null, "b": "x"}\n'), ""),
    (parquet_file("n.parquet", lambda: parquet_columns(relationships=False)), ""),
    (text_file("r.csv", "_from,_to,a,b\n0,1,1,\n1,0,,x\n"), ""),
    (text_file("r.jsonl", '{"_from": 0, "_to": 1, "a": 1, "b": null}\n{"_from": 1, "_to": 0, "a": null, "b": "x"}\n'),
     ""),
    (parquet_file("r.parquet", lambda: parquet_columns(relationships=True)), ""),
], ids=["csv", "csv-blank", "jsonl", "parquet", "csv-rel", "jsonl-rel", "parquet-rel"])
def test_null_cells_store_no_property(db, write, tmp_path, source, options):
    path = source(write, tmp_path)
    relationships = os.path.basename(path).startswith("r.")
    if relationships:
        db.add_nodes([("N", "{}"), ("N", "{}")])
    assert copy(db, path, options=options)[1:] == ["relationships" if relationships else "nodes", 2]
    entity = "()-[e]->()" if relationships else "(e:T)"
    found = run(db, f"MATCH {entity} RETURN keys(e), properties(e), e.a, e.b ORDER BY e.a")["records"]
    assert [r["values"] for r in found] == [[["a"], {"a": 1}, 1, None], [["b"], {"b": "x"}, None, "x"]]
    # No index entry of a null value either: a lookup finds what a scan finds.
    assert run(db, f"MATCH {entity} WHERE e.a IS NULL RETURN count(e)")["records"][0]["values"] == [1]


# --- relationship rows ----------------------------------------------------------

@pytest.fixture
def three(db):
    return [db.add_node("N", json.dumps({"i": i})) for i in range(3)]


def test_relationship_rows(db, write, three):
    rows = [
        {"_from": 0, "_to": 1, "_type": "KNOWS", "_id": 9, "_labels": "L", "w": 1.5},
        {"_from": 1, "_to": 2, "_type": 5, "_etype": "E"},
        {"_from": 2, "_to": 0, "_etype": "E"},
        {"_from": 2, "_to": 2},
    ]
    path = write("r.jsonl", "\n".join(json.dumps(r) for r in rows))
    assert copy(db, path, target="REL") == ["REL", "relationships", 4]
    assert edges(db) == [(0, "KNOWS", {"_id": 9, "_labels": "L", "w": 1.5}, 1), (1, "REL", {}, 2),
                         (2, "E", {}, 0), (2, "REL", {}, 2)]
    # The topology was rebuilt: an expansion sees the new relationships at once.
    assert run(db, "MATCH (a {i: 2})-->(b) RETURN b.i ORDER BY b.i")["records"] == [{"values": [0]}, {"values": [2]}]


@pytest.mark.parametrize("row, message", [
    ({"_from": 0, "_to": 99}, "variable not bound: relationship import failed: node 99 not found"),
    ({"_from": 3.0, "_to": 1}, "execution error: relationship import failed: io: missing or invalid _from ID"),
    ({"_from": -1, "_to": 1}, "execution error: relationship import failed: io: missing or invalid _from ID"),
    ({"_from": "0", "_to": 1}, "execution error: relationship import failed: io: missing or invalid _from ID"),
    ({"_from": 0, "_to": None}, "execution error: relationship import failed: io: missing or invalid _to ID"),
])
def test_bad_relationship_row_stores_nothing(db, write, three, row, message):
    rows = [{"_from": 0, "_to": 1}, {"_from": 1, "_to": 2}, row]
    path = write("r.jsonl", "\n".join(json.dumps(r) for r in rows))
    fails(db, f"COPY R FROM '{path}'", message)
    assert counts(db) == (3, 0)
    assert run(db, "MATCH (a)-->(b) RETURN count(*)")["records"][0]["values"] == [0]


def test_row_500_without_to_stores_none_of_the_499(db, write, three):
    lines = ["_from,_to,k"] + [f"0,1,{i}" for i in range(499)] + ["1,,x"]
    path = write("r.csv", "\n".join(lines))
    fails(db, f"COPY R FROM '{path}'",
          "execution error: relationship import failed: io: missing or invalid _to ID")
    assert counts(db) == (3, 0)
    assert run(db, "MATCH (a)-[r]->(b) RETURN count(r)")["records"][0]["values"] == [0]


# Relationships are written in bulk: an error after many good rows still
# stores nothing, and an earlier row's error comes before a later row's.
@pytest.mark.parametrize("bad_row, tail, message", [
    (70000, "1,,x", "execution error: relationship import failed: io: missing or invalid _to ID"),
    (70000, "1,77,x", "variable not bound: relationship import failed: node 77 not found"),
    (69999, "1,77,x\n,1,y", "variable not bound: relationship import failed: node 77 not found"),
])
def test_error_after_many_rows_stores_nothing(db, write, three, bad_row, tail, message):
    lines = ["_from,_to,k"] + [f"{i % 3},{(i + 1) % 3},{i}" for i in range(bad_row)] + tail.split("\n")
    fails(db, f"COPY R FROM '{write('r.csv', chr(10).join(lines))}'", message)
    assert counts(db) == (3, 0)
    assert run(db, "MATCH (a)-[r]->(b) RETURN count(r)")["records"][0]["values"] == [0]


def test_copy_into_a_graph_with_relationships(db, write, three):
    for a, b in [(0, 1), (1, 2), (2, 2)]:
        db.add_edge(a, b, "OLD", "{}")
    lines = ["_from,_to,_type,k"] + [f"{i % 3},{(i * 2) % 3},{'OLD' if i % 2 else 'NEW'},{i}" for i in range(90000)]
    assert copy(db, write("r.csv", "\n".join(lines)), target="R") == ["R", "relationships", 90000]
    got = run(db, "MATCH (a)-[r]->(b) RETURN a.i AS a, type(r) AS t, b.i AS b, count(*), sum(r.k) ORDER BY a, t, b")
    expected = {}
    for a, b, t in [(0, 1, "OLD"), (1, 2, "OLD"), (2, 2, "OLD")]:
        expected[(a, t, b)] = [1, 0]
    for i in range(90000):
        c = expected.setdefault((i % 3, "OLD" if i % 2 else "NEW", (i * 2) % 3), [0, 0])
        c[0] += 1
        c[1] += i
    assert [tuple(r["values"]) for r in got["records"]] == [(*k, *v) for k, v in sorted(expected.items())]
    assert [json.loads(db.get_edge(i))["src"] for i in (3, 4, 90002)] == [0, 1, 2]
    # Incoming entries too: two earlier ones and the rows with i % 6 == 1.
    assert run(db, "MATCH (a)<-[:OLD]-(b) WHERE a.i = 2 RETURN count(*)")["records"][0]["values"] == [15002]



def test_reads_after_copies_see_the_loaded_graph(db, write):
    """The adjacency snapshot and the matrices, built before the loads, serve
    nothing stale after them: traversals, algorithms and the hybrid retrieval's
    neighbourhood all see the loaded nodes and relationships."""
    ids = [db.add_node("N", "{}") for _ in range(3)]
    db.add_edge(ids[0], ids[1], "R", "{}")
    db.upsert_vector(ids[0], [1.0, 0.0])

    def seen():
        reach = run(db, f"MATCH (a)-[:R*1..5]->(b) WHERE id(a) = {ids[0]} RETURN count(DISTINCT b)")
        degree = {r["values"][0]: r["values"][1] for r in run(db, "CALL kavrodb.degree({direction: 'out'})")["records"]}
        path = run(db, f"CALL kavrodb.shortestPath({ids[0]}, {ids[2]})")["records"]  # a row per node
        near = json.loads(db.retrieve_hybrid(vector=[1.0, 0.0], vector_k=1, hops=5))["nodes"]
        return reach["records"][0]["values"][0], degree, len(path), sorted(near)

    assert seen() == (1, {0: 1, 1: 0, 2: 0}, 0, ids[:2])
    assert copy(db, write("r.csv", "_from,_to\n1,2\n"), target="R") == ["R", "relationships", 1]
    assert seen() == (2, {0: 1, 1: 1, 2: 0}, 3, ids)
    assert copy(db, write("n.csv", "k\n1\n2\n")) == ["T", "nodes", 2]
    assert copy(db, write("r2.csv", "_from,_to\n2,3\n3,4\n"), target="R") == ["R", "relationships", 2]
    assert seen() == (4, {0: 1, 1: 1, 2: 1, 3: 1, 4: 0}, 3, ids + [3, 4])

# --- guard --------------------------------------------------------------------

GUARD = ("execution error: COPY T: rows carry 'from' and 'to' keys but no '_from'/'_to'; edge endpoint keys are "
         "'_from' and '_to'. If this is a node file whose properties are legitimately named 'from' and 'to', add a "
         "'_labels' key to its rows.")


def test_guard_against_endpoint_keys_without_underscore(db, write):
    for name, content in [("g.jsonl", '{"from":1,"to":2}'), ("g.csv", "from,to\n1,2\n")]:
        fails(db, f"COPY T FROM '{write(name, content)}'", GUARD)
    assert counts(db) == (0, 0)
    assert copy(db, write("ok.jsonl", '{"from":1,"to":2,"_labels":"N"}')) == ["T", "nodes", 1]
    assert nodes(db) == [(["N"], {"from": 1, "to": 2})]
    assert copy(db, write("ok.csv", "_id,from,to\n1,1,2\n")) == ["T", "nodes", 1]


# --- constraints ----------------------------------------------------------------

def test_constraint_breach_stores_nothing(db, write, three):
    db.query("CREATE CONSTRAINT ON (n:P) ASSERT n.k IS UNIQUE")
    db.query("CREATE CONSTRAINT ON ()-[r:R]-() ASSERT EXISTS(r.w)")
    nodes_path = write("p.csv", "k\n1\n2\n1\n")  # the third row repeats a unique value
    edges_path = write("r.csv", "_from,_to,w\n0,1,5\n1,2,\n")  # the second row lacks a required value
    with pytest.raises(RuntimeError, match="^[a-z ]+: node import failed: "):
        db.query(f"COPY P FROM '{nodes_path}'")
    with pytest.raises(RuntimeError, match="^[a-z ]+: relationship import failed: "):
        db.query(f"COPY R FROM '{edges_path}'")
    assert counts(db) == (3, 0)
    assert db.get_node(3) is None
    assert run(db, "MATCH (a)-->(b) RETURN count(*)")["records"][0]["values"] == [0]


# --- large files ------------------------------------------------------------------
# Rows reach the store a block at a time (some tens of thousands of rows), so
# these files span several blocks.

BIG = 150_000


def test_nodes_and_relationships_spanning_many_rows(db, write):
    db.query("CREATE CONSTRAINT ON (n:B) ASSERT n.v IS UNIQUE")
    lines = ["_id,_labels,v"] + [f"{7 * i},{'A' if i % 2 else 'B;A'},{i}" for i in range(BIG)]
    assert copy(db, write("n.csv", "\n".join(lines))) == ["T", "nodes", BIG]
    lines = ["_from,_to"] + [f"{BIG - 1 - i},{i}" for i in range(BIG)]
    assert copy(db, write("r.csv", "\n".join(lines)), target="R") == ["R", "relationships", BIG]
    assert run(db, "MATCH (n:A) RETURN count(n), sum(n.v)")["records"][0]["values"] == [BIG, BIG * (BIG - 1) // 2]
    assert run(db, "MATCH (n:B) RETURN count(n)")["records"][0]["values"] == [BIG // 2]
    for v in (0, 70_000, BIG - 2):
        found = run(db, f"MATCH (n:B {{v: {v}}}) RETURN id(n), labels(n)")["records"]
        assert [r["values"] for r in found] == [[v, ["B", "A"]]]
        found = run(db, f"MATCH (n:A {{v: {v + 1}}})-[:R]->(m) RETURN m.v")["records"]
        assert [r["values"] for r in found] == [[BIG - 2 - v]]
    assert counts(db) == (BIG, BIG)


# A failure late in the file undoes the rows already written, and a failure
# to read the file is reported before one of a row or of the node guard.
@pytest.mark.parametrize("head, message", [
    ('{"k": 1}', "JSON parse error on line 150001: "),
    ('{"k": 1, "_labels": "U"}\n{"k": 1, "_labels": "U"}', "JSON parse error on line 150001: "),
    ('{"from": 1, "to": 2}', "JSON parse error on line 150001: "),
    ('{"k": 1, "_labels": "U"}\n{"k": 1, "_labels": "U"}\n{"k": 2}', "node import failed: unique constraint"),
])
def test_late_failures_store_nothing(db, write, head, message):
    db.query("CREATE CONSTRAINT ON (n:U) ASSERT n.k IS UNIQUE")
    body = [head] + [f'{{"i": {i}}}' for i in range(BIG - 1 - head.count("\n"))]
    tail = "" if "unique" in message else "\n{oops}"
    fails(db, f"COPY T FROM '{write('late.jsonl', chr(10).join(body) + tail)}'", "execution error: " + message)
    assert counts(db) == (0, 0)
    assert db.get_node(0) is None
    assert copy(db, write("ok.jsonl", '{"k": 1}')) == ["T", "nodes", 1]
    assert db.get_node(0) is not None and db.get_node(1) is None
