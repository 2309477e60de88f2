"""Opening a database directory: one process at a time, and data files that
are not whole databases refused before they are mapped."""

import gc
import multiprocessing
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


# ---------------------------------------------------------------------------
# Data and lock files that are not regular files.


@pytest.mark.parametrize("name, make", [
    ("data.mdb", os.mkfifo),
    ("lock.mdb", os.mkfifo),
    ("data.mdb", os.mkdir),
])
def test_open_refuses_a_data_or_lock_file_that_is_not_a_regular_file(tmp_path, name, make):
    # In a child with a time limit: opening a FIFO data file used to wait for
    # a writer for ever, holding up every other open of the process.
    (tmp_path / "db").mkdir()
    make(tmp_path / "db" / name)
    expected = "storage: " + os.path.realpath(tmp_path / "db") + "/" + name + " is not a regular file"
    assert open_in_child(tmp_path / "db") == "error: " + expected
    assert sorted(os.listdir(tmp_path / "db")) == [name]


# ---------------------------------------------------------------------------
# A handle inherited by a forked child.

NOT_HERE = "storage: the database handle belongs to the process that opened it"
FORK = multiprocessing.get_context("fork")


def in_forked_child(work, timeout=60):
    """Runs `work()` in a child forked from this process, which sends back what
    it returns, or the type and text of what it raises."""
    receive, send = FORK.Pipe(duplex=False)

    def run():
        try:
            send.send(("returned", work()))
        except Exception as e:
            send.send((type(e).__name__, str(e)))

    child = FORK.Process(target=run)
    child.start()
    try:
        assert receive.poll(timeout), "the forked child did not answer"
        return receive.recv()
    finally:
        child.join(timeout)
        if child.is_alive():
            child.kill()
        assert child.exitcode == 0


def count(db, cypher):
    return json.loads(db.query(cypher))["records"][0]["values"][0]


def open_chain(path):
    """Ten nodes in one chain of nine relationships."""
    db = KavroDB(str(path))
    db.add_nodes([("N", json.dumps({"i": i})) for i in range(10)])
    db.add_edges([(i, i + 1, "NEXT", "{}") for i in range(9)])
    return db


CHAIN_ANSWERS = [
    ("MATCH ()-[r]->() RETURN count(r)", 9),
    ("MATCH (:N {i: 0})-[:NEXT*]->(m) RETURN count(m)", 9),
    ("CALL kavrodb.wcc() YIELD componentId RETURN count(DISTINCT componentId)", 1),
]


@pytest.mark.parametrize("call", [
    lambda db, d: db.delete_node(5),
    lambda db, d: db.add_node("N", "{}"),
    lambda db, d: db.update_edge(0, '{"w": 1}'),
    lambda db, d: db.query("MATCH (n:N {i: 5}) DETACH DELETE n"),
    lambda db, d: db.query("MATCH (n) RETURN count(n)"),
    lambda db, d: db.get_node(0),
    lambda db, d: db.explain("MATCH (n) RETURN n"),
    lambda db, d: db.upsert_vector(0, [1.0, 0.0]),
    lambda db, d: db.create_text_index("N", "i"),
    lambda db, d: db.backup(str(d / "snap")),
    lambda db, d: db.set_thread_count(1),
], ids=["delete_node", "add_node", "update_edge", "query_write", "query_read", "get_node", "explain",
        "upsert_vector", "create_text_index", "backup", "set_thread_count"])
def test_a_forked_child_cannot_use_its_parents_handle(tmp_path, call):
    db = open_chain(tmp_path / "db")
    for cypher, answer in CHAIN_ANSWERS:
        assert count(db, cypher) == answer
    kind, text = in_forked_child(lambda: call(db, tmp_path))
    assert kind == "RuntimeError" and text.startswith(NOT_HERE), (kind, text)
    assert f"(pid {os.getpid()})" in text and "open the database again" in text
    # The parent answers as before, and what is stored is what it says.
    for cypher, answer in CHAIN_ANSWERS:
        assert count(db, cypher) == answer
    assert not (tmp_path / "snap").exists()
    del db
    gc.collect()
    assert open_in_child(tmp_path / "db") == "10"


def test_a_forked_child_holds_no_lock_and_leaves_its_parents_alone(tmp_path):
    path = tmp_path / "db"
    # The only reference to the handle, so that either process can drop it.
    inherited = [open_chain(path)]
    orders, replies = FORK.Pipe(), FORK.Pipe()

    def child():
        for order in iter(orders[1].recv, "done"):
            if order == "drop":
                inherited.clear()
                gc.collect()
                replies[1].send("dropped")
            elif order == "open":
                try:
                    db = KavroDB(str(path))
                except RuntimeError as e:
                    replies[1].send(str(e))
                    continue
                nodes = count(db, "MATCH (n) RETURN count(n)")
                del db  # closed before the answer, which lets the parent go on
                gc.collect()
                replies[1].send(nodes)

    def ask(order):
        orders[0].send(order)
        assert replies[0].poll(60), f"no answer to {order}"
        return replies[0].recv()

    process = FORK.Process(target=child)
    process.start()
    try:
        # While the parent has the directory open, the child is refused as
        # any other process is.
        assert ask("open") == ELSEWHERE
        # Once the parent lets go, other processes and the child itself open
        # it, while the child lives on with its inherited copy.
        inherited.clear()
        gc.collect()
        assert open_in_child(path) == "10"
        assert ask("open") == 10
        # The parent takes it again; the child dropping its inherited handle
        # leaves the parent's environment and lock as they are.
        db = KavroDB(str(path))
        assert ask("drop") == "dropped"
        assert open_in_child(path) == "error: " + ELSEWHERE
        db.add_node("N", json.dumps({"i": 10}))
        db.add_edge(9, 10, "NEXT", "{}")
        assert count(db, "MATCH (:N {i: 0})-[:NEXT*]->(m) RETURN count(m)") == 10
        assert count(db, "MATCH ()-[r]->() RETURN count(r)") == 10
    finally:
        orders[0].send("done")
        process.join(60)
        if process.is_alive():
            process.kill()
    assert process.exitcode == 0
