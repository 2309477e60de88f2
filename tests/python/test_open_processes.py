"""Opening a database directory: one process at a time, and data files that
are not whole databases refused before they are mapped."""

import gc
import json
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import kavrodb

KavroDB = kavrodb.KavroDB
ELSEWHERE = "storage: environment already open in another process; close it there to be able to open it here"
CHILD_ENV = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}

# Opens the directory, writes a node and says so, then keeps the database
# open until a line arrives on stdin (or the process is killed).
HOLDER = textwrap.dedent("""
    import sys
    import kavrodb
    db = kavrodb.KavroDB(sys.argv[1])
    db.add_node("Held", "{}")
    print("open", flush=True)
    sys.stdin.readline()
    del db
    print("closed", flush=True)
    sys.stdin.readline()
""")

# Tries to open the directory; prints the node count or the error text.
OPENER = textwrap.dedent("""
    import json, sys
    import kavrodb
    try:
        db = kavrodb.KavroDB(sys.argv[1])
    except RuntimeError as e:
        print("error:", e)
    else:
        print(json.loads(db.query("MATCH (n) RETURN count(n)"))["records"][0]["values"][0])
""")


def open_in_child(path):
    child = subprocess.run([sys.executable, "-c", OPENER, str(path)], capture_output=True, text=True,
                           env=CHILD_ENV, timeout=60)
    assert child.returncode == 0, (child.returncode, child.stderr)
    return child.stdout.strip()


@pytest.fixture
def holder(tmp_path):
    proc = subprocess.Popen([sys.executable, "-c", HOLDER, str(tmp_path / "db")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, env=CHILD_ENV)
    assert proc.stdout.readline() == "open\n"
    yield proc
    proc.kill()
    proc.wait(timeout=60)


def test_a_directory_open_in_another_process_is_refused_until_it_closes(tmp_path, holder):
    path = tmp_path / "db"
    os.symlink(path, tmp_path / "link")
    for spelling in [path, tmp_path / "link", str(path) + "/"]:
        with pytest.raises(RuntimeError) as err:
            KavroDB(str(spelling))
        assert str(err.value) == ELSEWHERE
    # Still refused while the holder's object lives; free once it is gone,
    # with the holder's write there.
    holder.stdin.write("\n")
    holder.stdin.flush()
    assert holder.stdout.readline() == "closed\n"
    db = KavroDB(str(path))
    assert json.loads(db.query("MATCH (n:Held) RETURN count(n)"))["records"][0]["values"] == [1]


def test_a_killed_holder_releases_the_directory(tmp_path, holder):
    assert open_in_child(tmp_path / "db") == "error: " + ELSEWHERE
    holder.send_signal(signal.SIGKILL)
    holder.wait(timeout=60)
    assert open_in_child(tmp_path / "db") == "1"


def test_this_process_holds_the_directory_until_the_object_is_gone(tmp_path):
    path = tmp_path / "db"
    db = KavroDB(str(path))
    # Enough writes to start the background rebuild, which holds the store too.
    db.add_nodes([("N", "{}")] * 1500)
    db.add_edges([(i, i + 1, "R", "{}") for i in range(1199)])
    assert open_in_child(path) == "error: " + ELSEWHERE
    # Backups and restores beside the open database still work.
    db.backup(str(tmp_path / "snap"))
    KavroDB.restore(str(tmp_path / "snap"), str(tmp_path / "copy"))
    assert open_in_child(tmp_path / "copy") == "1500"
    del db
    gc.collect()
    assert open_in_child(path) == "1500"
    # And this process opens it again once the child has let go.
    db = KavroDB(str(path))
    assert json.loads(db.query("MATCH ()-[r:R]->() RETURN count(r)"))["records"][0]["values"] == [1199]


# ---------------------------------------------------------------------------
# Data files that are not whole databases.


@pytest.fixture(scope="module")
def snapshot(tmp_path_factory):
    """A compact backup (no free pages, so every page is in use) of a few
    hundred KiB."""
    base = tmp_path_factory.mktemp("snapshot")
    db = KavroDB(str(base / "db"))
    db.add_nodes([("N", json.dumps({"pad": "p" * 300, "i": i})) for i in range(1000)])
    db.backup_compact(str(base / "snap"))
    del db
    gc.collect()
    return (base / "snap").read_bytes()


def patched(data, at, value):
    return data[:at] + value + data[at + len(value):]


# Each case: the file's bytes from the snapshot's, and the refusal's ending
# (None: the whole-file size text of a cut).
NOT_A_DATABASE = " is not a database file"
CRAFTED = {
    "text": (lambda s: b"not a database\n" * 1000, NOT_A_DATABASE),
    "one_meta_page": (lambda s: s[:4096], NOT_A_DATABASE),
    "meta_flag": (lambda s: patched(s, 4096 + 10, b"\x00\x00"), NOT_A_DATABASE),
    "magic": (lambda s: patched(s, 16, b"\x00\x00\x00\x00"), NOT_A_DATABASE),
    "version": (lambda s: patched(s, 4096 + 20, b"\x02\x00\x00\x00"), NOT_A_DATABASE),
    "page_size": (lambda s: patched(s, 40, (1000).to_bytes(4, "little")), NOT_A_DATABASE),
    "cut_10": (lambda s: s[:len(s) // 10], None),
    "cut_50": (lambda s: s[:len(s) // 2], None),
    "cut_90": (lambda s: s[:len(s) * 9 // 10], None),
    "cut_one_page": (lambda s: s[:len(s) - 4096], None),
    "cut_one_byte": (lambda s: s[:-1], None),
}


def refusal(name, snapshot, data):
    ending = CRAFTED[name][1]
    return ending if ending else f" is truncated: {len(data)} of {len(snapshot)} bytes"


@pytest.mark.parametrize("name", sorted(CRAFTED))
def test_restore_refuses_a_file_that_is_not_a_whole_database(tmp_path, snapshot, name):
    data = CRAFTED[name][0](snapshot)
    (tmp_path / "bad").write_bytes(data)
    with pytest.raises(RuntimeError) as err:
        KavroDB.restore(str(tmp_path / "bad"), str(tmp_path / "r"))
    assert str(err.value) == "invalid argument: " + str(tmp_path / "bad") + refusal(name, snapshot, data)
    assert os.listdir(tmp_path / "r") == []


def test_restore_refuses_an_empty_file_and_takes_the_whole_one(tmp_path, snapshot):
    (tmp_path / "empty").write_bytes(b"")
    with pytest.raises(RuntimeError) as err:
        KavroDB.restore(str(tmp_path / "empty"), str(tmp_path / "r"))
    assert str(err.value) == "invalid argument: " + str(tmp_path / "empty") + NOT_A_DATABASE
    (tmp_path / "whole").write_bytes(snapshot)
    KavroDB.restore(str(tmp_path / "whole"), str(tmp_path / "r"))
    assert open_in_child(tmp_path / "r") == "1000"


@pytest.mark.parametrize("name", sorted(CRAFTED))
def test_open_refuses_a_data_file_that_is_not_a_whole_database(tmp_path, snapshot, name):
    data = CRAFTED[name][0](snapshot)
    (tmp_path / "db").mkdir()
    (tmp_path / "db" / "data.mdb").write_bytes(data)
    # In a child: mapping a cut file used to kill the process.
    expected = "corrupt storage: " + os.path.realpath(tmp_path / "db") + "/data.mdb" + refusal(name, snapshot, data)
    assert open_in_child(tmp_path / "db") == "error: " + expected
    assert (tmp_path / "db" / "data.mdb").read_bytes() == data


def test_open_takes_an_empty_data_file_as_a_new_database(tmp_path):
    (tmp_path / "db").mkdir()
    (tmp_path / "db" / "data.mdb").write_bytes(b"")
    assert open_in_child(tmp_path / "db") == "0"
