"""backup, backup_compact and restore: the restored graph, the refusals, and
the files left behind when a copy fails half-way."""

import fcntl
import gc
import json
import os
import random
import subprocess
import sys
import textwrap
import threading

import pytest

import kavrodb

KavroDB = kavrodb.KavroDB
REFUSAL = " already contains a database (data.mdb); restore into a new or empty directory rather than overwriting it"


def rows(db, cypher):
    return [r["values"] for r in json.loads(db.query(cypher))["records"]]


def dump(db):
    """Nodes, edges, text indexes and their hits, and vector hits."""
    return {
        "nodes": rows(db, "MATCH (n) RETURN id(n) AS i, labels(n), properties(n) ORDER BY i"),
        "edges": rows(db, "MATCH (a)-[r]->(b) RETURN id(r) AS i, id(a), id(b), type(r), properties(r) ORDER BY i"),
        "text_indexes": json.loads(db.list_text_indexes()),
        "text_hits": json.loads(db.text_search("running")),
        "vector_hits": json.loads(db.vector_search([1.0, 0.0], 2)),
    }


@pytest.fixture
def graph(tmp_path):
    db = KavroDB(str(tmp_path / "db"))
    db.query("CREATE CONSTRAINT ON (n:Person) ASSERT n.email IS UNIQUE")
    db.create_text_index("Doc", "body")
    a = db.add_node(["Person", "Doc"], json.dumps({"email": "a@x", "body": "running fast", "n": [1, "a"]}))
    b = db.add_node("Person", json.dumps({"email": "b@x", "w": 2.5}))
    c = db.add_node([], "{}")
    db.add_edge(a, b, "KNOWS", json.dumps({"since": 2020}))
    db.add_edge(b, b, "SELF", "{}")
    db.add_edge(a, c, "KNOWS", "{}")
    db.upsert_vector(a, [1.0, 0.0])
    db.upsert_vector(b, [0.0, 1.0])
    return db


def restored(snapshot, dest):
    KavroDB.restore(str(snapshot), str(dest))
    return KavroDB(str(dest))


@pytest.mark.parametrize("method", ["backup", "backup_compact"])
def test_backup_restores_the_same_graph(graph, tmp_path, method):
    snap = tmp_path / "snap"
    getattr(graph, method)(str(snap))
    assert oct(os.stat(snap).st_mode & 0o777) == "0o600"
    copy = restored(snap, tmp_path / "missing" / "parent" / "r")
    assert dump(copy) == dump(graph)
    assert dump(copy)["text_hits"] and len(dump(copy)["vector_hits"]) == 2
    with pytest.raises(RuntimeError, match="unique constraint violation"):
        copy.add_node("Person", json.dumps({"email": "a@x"}))
    # Only the data file is placed; no temporary is left beside it.
    assert sorted(os.listdir(tmp_path / "missing" / "parent" / "r")) == ["data.mdb", "lock.mdb"]


def test_restore_into_an_empty_directory_and_over_an_existing_backup(graph, tmp_path):
    snap = tmp_path / "snap"
    snap.write_bytes(b"older backup")
    graph.backup(str(snap))  # replaces the previous file
    (tmp_path / "empty").mkdir()
    assert dump(restored(snap, tmp_path / "empty")) == dump(graph)
    assert sorted(os.listdir(tmp_path)) == ["db", "empty", "snap"]


def test_backup_taken_during_writes_restores_a_consistent_graph(tmp_path):
    db = KavroDB(str(tmp_path / "db"))
    stop = threading.Event()
    started = threading.Event()

    def write():
        k = 0
        while not stop.is_set():
            db.query("CREATE (:W {k: $k})-[:R]->(:W {k: $k})", json.dumps({"k": k}))
            k += 1
            if k == 20:
                started.set()

    writer = threading.Thread(target=write)
    writer.start()
    try:
        assert started.wait(30)
        db.backup(str(tmp_path / "snap"))
    finally:
        stop.set()
        writer.join()
    copy = restored(tmp_path / "snap", tmp_path / "r")
    [[nodes]] = rows(copy, "MATCH (n:W) RETURN count(n)")
    [[edges]] = rows(copy, "MATCH (:W)-[r:R]->(:W) RETURN count(r)")
    [[pairs]] = rows(copy, "MATCH (a:W)-[:R]->(b:W) WHERE a.k = b.k RETURN count(*)")
    assert nodes >= 40 and nodes == 2 * edges == 2 * pairs


def test_compact_backup_is_smaller_after_deletes(tmp_path):
    db = KavroDB(str(tmp_path / "db"))
    db.add_nodes([("N", json.dumps({"pad": "x" * 300, "i": i})) for i in range(2000)])
    db.query("MATCH (n:N) WHERE n.i >= 100 DELETE n")
    db.backup(str(tmp_path / "plain"))
    db.backup_compact(str(tmp_path / "compact"))
    assert os.path.getsize(tmp_path / "compact") * 4 < os.path.getsize(tmp_path / "plain")
    for name in ["plain", "compact"]:
        copy = restored(tmp_path / name, tmp_path / ("r_" + name))
        assert rows(copy, "MATCH (n:N) RETURN count(n)") == [[100]]


def test_backup_into_a_missing_directory_fails(graph, tmp_path):
    with pytest.raises(RuntimeError, match=r"^storage: No such file or directory$"):
        graph.backup(str(tmp_path / "nowhere" / "snap"))


@pytest.mark.parametrize("name", ["data.mdb", "lock.mdb"])
def test_backup_over_a_file_of_an_open_database_is_refused(graph, tmp_path, name):
    before = dump(graph)
    # Also through a path that is not the canonical one.
    for target in [str(tmp_path / "db" / name), str(tmp_path / "db" / "." / name)]:
        with pytest.raises(RuntimeError) as err:
            graph.backup(target)
        assert str(err.value) == f"invalid argument: backup target {target} is a file of an open database"
        with pytest.raises(RuntimeError, match="is a file of an open database"):
            graph.backup_compact(target)
    assert sorted(os.listdir(tmp_path / "db")) == ["data.mdb", "lock.mdb"]
    graph.add_node("Later", "{}")
    assert dump(graph)["nodes"] == before["nodes"] + [[3, ["Later"], {}]]
    graph.backup(str(tmp_path / "snap"))
    assert dump(restored(tmp_path / "snap", tmp_path / "r")) == dump(graph)


def test_restore_refuses_a_directory_holding_a_data_file(graph, tmp_path):
    graph.backup(str(tmp_path / "snap"))
    live = tmp_path / "db"
    data_before = (live / "data.mdb").read_bytes()
    for dest in [str(live), str(live) + "/"]:
        with pytest.raises(RuntimeError) as err:
            KavroDB.restore(str(tmp_path / "snap"), dest)
        assert str(err.value) == "invalid argument: " + dest + REFUSAL
    # Any entry named data.mdb counts, a directory too.
    (tmp_path / "other" / "data.mdb").mkdir(parents=True)
    with pytest.raises(RuntimeError, match="already contains a database"):
        KavroDB.restore(str(tmp_path / "snap"), str(tmp_path / "other"))
    assert (live / "data.mdb").read_bytes() == data_before


def test_restore_of_a_missing_snapshot_keeps_the_created_directory(tmp_path):
    dest = tmp_path / "a" / "b"
    with pytest.raises(RuntimeError, match=r"^io: No such file or directory$"):
        KavroDB.restore(str(tmp_path / "missing"), str(dest))
    assert os.listdir(dest) == []


@pytest.mark.parametrize("kind", ["fifo", "dev_zero", "directory"])
def test_restore_requires_a_regular_file(tmp_path, kind):
    source = {"fifo": tmp_path / "fifo", "dev_zero": "/dev/zero", "directory": tmp_path}[kind]
    if kind == "fifo":
        os.mkfifo(source)
    with pytest.raises(RuntimeError) as err:
        KavroDB.restore(str(source), str(tmp_path / "r"))
    assert str(err.value) == f"io: {source} is not a regular file"
    assert os.listdir(tmp_path / "r") == []


# A path reaches the operating system as a C string, which ends at its first
# NUL: the file named would be another than the one given.
@pytest.mark.parametrize("call, param", [
    (lambda db, d: KavroDB(str(d / "real") + "\0/../elsewhere"), "path"),
    (lambda db, d: db.backup(str(d / "copy") + "\0.x"), "path"),
    (lambda db, d: db.backup_compact(str(d / "copy") + "\0.x"), "path"),
    (lambda db, d: KavroDB.restore(str(d / "snap") + "\0.x", str(d / "r")), "snapshot_path"),
    (lambda db, d: KavroDB.restore(str(d / "snap"), str(d / "r") + "\0/../x"), "destination_path"),
], ids=["open", "backup", "backup_compact", "restore_snapshot", "restore_destination"])
def test_paths_holding_a_nul_are_refused(graph, tmp_path, call, param):
    graph.backup(str(tmp_path / "snap"))
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError) as err:
        call(graph, tmp_path)
    assert str(err.value) == f"invalid argument: {param} contains a NUL character"
    assert err.value.__notes__ == [f"while processing '{param}'"]
    assert sorted(os.listdir(tmp_path)) == before


def test_arguments_are_texts(graph, tmp_path):
    with pytest.raises(TypeError):
        graph.backup(tmp_path / "snap")
    with pytest.raises(TypeError):
        KavroDB.restore(str(tmp_path / "snap"))
    assert KavroDB.restore.__text_signature__ == "(snapshot_path, destination_path)"


# Runs `call` in a child process whose files may not grow past 64 KiB
# (SIGXFSZ ignored, so writes fail with EFBIG); returns its error text.
CHILD = textwrap.dedent("""
    import resource, signal, sys
    import kavrodb
    db = kavrodb.KavroDB(sys.argv[1]) if sys.argv[2] != "restore" else None
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    try:
        if sys.argv[2] == "restore":
            kavrodb.KavroDB.restore(sys.argv[3], sys.argv[4])
        else:
            getattr(db, sys.argv[2])(sys.argv[3])
    except RuntimeError as e:
        print(e)
        sys.exit(3)
""")


def run_limited(*args):
    proc = subprocess.run([sys.executable, "-c", CHILD, *map(str, args)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}, timeout=60)
    assert proc.returncode == 3, proc.stderr
    return proc.stdout.strip()


@pytest.fixture
def big(tmp_path):
    """A closed database of a few hundred KiB, and a backup of an earlier state."""
    db = KavroDB(str(tmp_path / "db"))
    db.add_nodes([("N", json.dumps({"pad": "y" * 200})) for _ in range(50)])
    db.backup(str(tmp_path / "old"))
    db.add_nodes([("N", json.dumps({"pad": "z" * 300, "i": i})) for i in range(1000)])
    del db
    gc.collect()
    return tmp_path


@pytest.mark.parametrize("method", ["backup", "backup_compact"])
def test_failed_backup_keeps_the_previous_one(big, method):
    old = (big / "old").read_bytes()
    assert run_limited(big / "db", method, big / "old") == "storage: File too large"
    assert (big / "old").read_bytes() == old
    assert sorted(os.listdir(big)) == ["db", "old"]
    db = KavroDB(str(big / "db"))
    getattr(db, method)(str(big / "old"))
    assert rows(restored(big / "old", big / "r"), "MATCH (n:N) RETURN count(n)") == [[1050]]


def test_failed_restore_leaves_no_partial_data_file(big):
    KavroDB(str(big / "db")).backup(str(big / "snap"))
    gc.collect()
    assert os.path.getsize(big / "snap") > 64 * 1024
    (big / "r").mkdir()
    assert run_limited(big / "db", "restore", big / "snap", big / "r") == "io: File too large"
    assert os.listdir(big / "r") == []
    assert rows(restored(big / "snap", big / "r"), "MATCH (n:N) RETURN count(n)") == [[1050]]


def plant(path, data=b"x" * 4096):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("method", ["backup", "backup_compact"])
def test_backup_removes_stale_temporaries_of_its_target_only(graph, tmp_path, method):
    stale = [plant(tmp_path / ("snap.tmp-" + s)) for s in ["AbC123", "zz9999", "000000"]]
    keep = [plant(tmp_path / name) for name in [
        "snap.tmp-AbC12",     # five characters: not a temporary's name
        "snap.tmp-AbC1234",   # seven
        "snap.tmp-ab_123",    # not letters and digits
        "snap.tmp-",
        "snap.tmpAbC123",
        "other.tmp-AbC123",   # another target's
        ".snap.tmp-AbC123",
        "snap",               # the previous backup itself is replaced, not removed
    ]]
    os.mkdir(tmp_path / "snap.tmp-Dir123")
    # A link of a temporary's name is not followed, nor removed.
    target = plant(tmp_path / "elsewhere")
    os.symlink(target, tmp_path / "snap.tmp-Lnk123")
    # A running copy holds its temporary's lock: that one stays.
    live = plant(tmp_path / "snap.tmp-Live12")
    with open(live, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        getattr(graph, method)(str(tmp_path / "snap"))
    assert not any(p.exists() for p in stale)
    assert all(p.exists() for p in keep + [live, target, tmp_path / "snap.tmp-Dir123", tmp_path / "snap.tmp-Lnk123"])
    assert target.read_bytes() == b"x" * 4096
    assert dump(restored(tmp_path / "snap", tmp_path / "r")) == dump(graph)


def test_backup_through_a_relative_path_removes_its_stale_temporaries(graph, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    stale = plant(tmp_path / "snap.tmp-Q1w2E3")
    graph.backup("snap")
    assert sorted(os.listdir(tmp_path)) == ["db", "snap"]
    assert not stale.exists()


def test_restore_removes_stale_temporaries_of_a_killed_restore(graph, tmp_path):
    graph.backup(str(tmp_path / "snap"))
    (tmp_path / "r").mkdir()
    stale = plant(tmp_path / "r" / ".data.mdb.tmp-a1B2c3")
    other = plant(tmp_path / "r" / "notes.txt")
    assert dump(restored(tmp_path / "snap", tmp_path / "r")) == dump(graph)
    assert not stale.exists() and other.exists()


# ---------------------------------------------------------------------------
# Damaged backups: every page a restored file's trees reach is checked first.

PAGE = 4096

# Reads every named database through the public interface in a child process
# (an abort there is a failure, not the end of pytest): for each directory
# given, one line of answers, or of the error text where a read fails. The
# bytes of the property `pad` are left out of the answers: they fill an
# overflow run, whose pages after the first hold nothing but value bytes.
READER = textwrap.dedent("""
    import json, sys
    import kavrodb
    READS = [
        "MATCH (n) RETURN count(n)",
        "MATCH (n) RETURN id(n) AS i, labels(n), n.email, n.bio, size(n.pad) ORDER BY i",
        "MATCH (n:P) RETURN count(n)",
        "MATCH (a)-[r]->(b) RETURN id(r) AS i, type(r), properties(r), id(a), id(b) ORDER BY i",
        "MATCH (a)<-[r]-(b) RETURN id(a) AS i, count(r) ORDER BY i",
        "MATCH ()-[r:K]->() RETURN count(r)",
        "MATCH (n:P {email: 'e7'}) RETURN id(n)",
        "MATCH ()-[r:K {w: 7}]->() RETURN id(r)",
    ]
    def attempt(f):
        try:
            return f()
        except Exception as e:  # any exception is a clean failure
            return f"error: {type(e).__name__}: {e}"
    for path in sys.argv[1:]:
        print(path, flush=True)
        db = attempt(lambda: kavrodb.KavroDB(path))
        if isinstance(db, str):
            print(json.dumps([db]), flush=True)
            continue
        answers = [attempt(lambda: json.loads(db.query(q))["records"]) for q in READS]
        answers.append(attempt(lambda: json.loads(db.text_search("running", limit=50))))
        answers.append(attempt(lambda: json.loads(db.vector_search([1.0, 0.5], 3))))
        nodes = attempt(lambda: [json.loads(db.get_node(i) or "{}") for i in range(40)])
        answers.append(nodes if isinstance(nodes, str) else [{k: v for k, v in n.items() if k != "pad"} if isinstance(n, dict) else n for n in nodes])
        print(json.dumps(answers), flush=True)
        del db
""")


def read_all(paths):
    """The answers of READER for each path; fails when the child dies."""
    proc = subprocess.run([sys.executable, "-c", READER, *map(str, paths)], capture_output=True, text=True,
                          env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}, timeout=600)
    lines = proc.stdout.splitlines()
    assert proc.returncode == 0, f"reader ended with {proc.returncode} after {lines[-1:]}: {proc.stderr[-2000:]}"
    return {lines[k]: json.loads(lines[k + 1]) for k in range(0, len(lines), 2)}


@pytest.fixture(scope="module")
def damaged_base(tmp_path_factory):
    """Both backups of a small database that uses all twelve databases:
    labels, a unique constraint and an edge index, a full-text index,
    embeddings, a node whose duplicates (relationships) fill a sub-page, an
    overflow value; and free pages after deletes. Also its answers."""
    base = tmp_path_factory.mktemp("damaged")
    db = KavroDB(str(base / "db"))
    db.query("CREATE CONSTRAINT ON (n:P) ASSERT n.email IS UNIQUE")
    db.query("CREATE INDEX FOR ()-[r:K]-() ON (r.w)")
    db.create_text_index("P", "bio")
    ids = db.add_nodes([("P", json.dumps({"email": f"e{i}", "bio": f"running word{i % 5}"})) for i in range(40)])
    db.update_node(ids[3], json.dumps({"email": "e3", "pad": "v" * 9000}))
    db.add_edges([(ids[0], ids[i], "K", json.dumps({"w": i})) for i in range(1, 40)])
    db.add_edges([(ids[i], ids[(i * 7) % 40], "L", "{}") for i in range(40)])
    for i in ids[:10]:
        db.upsert_vector(i, [1.0, float(i)])
    db.query("MATCH (n:P) WHERE n.email IN ['e30', 'e31'] DETACH DELETE n")
    db.backup(str(base / "backup"))
    db.backup_compact(str(base / "backup_compact"))
    del db
    gc.collect()
    files = {kind: (base / kind).read_bytes() for kind in ["backup", "backup_compact"]}
    return files, read_all([base / "db"])[str(base / "db")]


def restore_each(tmp_path, files):
    """Restores each named byte string; the directories restored, and the
    refusal texts by name (a refusal must leave the destination empty)."""
    accepted, refused = {}, {}
    for name, data in files.items():
        (tmp_path / "bad").write_bytes(data)
        dest = tmp_path / name
        try:
            KavroDB.restore(str(tmp_path / "bad"), str(dest))
            accepted[name] = dest
        except RuntimeError as e:
            refused[name] = str(e)
            assert str(e).startswith(f"invalid argument: {tmp_path / 'bad'} is "), str(e)
            assert os.listdir(dest) == []
    return accepted, refused


@pytest.mark.parametrize("kind", ["backup", "backup_compact"])
def test_each_zeroed_page_is_refused_or_harmless(tmp_path, damaged_base, kind):
    data, answers = damaged_base[0][kind], damaged_base[1]
    pages = len(data) // PAGE
    files = {f"zero{p}": data[:p * PAGE] + bytes(PAGE) + data[(p + 1) * PAGE:] for p in range(pages)}
    accepted, refused = restore_each(tmp_path, files)
    # A compact copy uses every page: only the two pages after the first of
    # the overflow run pass (value bytes, which no structure checks); a plain
    # copy also has free pages. Those restore, and answer as before.
    assert len(accepted) <= 2 if kind == "backup_compact" else len(refused) > 2
    for name, got in read_all(accepted.values()).items():
        assert got == answers, name


@pytest.mark.parametrize("seed", range(6))
def test_random_byte_flips_are_refused_or_read_without_ending_the_process(tmp_path, damaged_base, seed):
    data = damaged_base[0]["backup_compact"]
    rng = random.Random(seed)
    pages = len(data) // PAGE
    files = {}
    for case in range(16):
        damaged = bytearray(data)
        page = rng.randrange(2, pages)
        for _ in range(rng.choice([1, 2, 8])):
            # Half of the flips in the header and the first node offsets.
            at = rng.randrange(64) if rng.random() < 0.5 else rng.randrange(PAGE)
            damaged[page * PAGE + at] ^= 1 << rng.randrange(8)
        files[f"flip{case}"] = bytes(damaged)
    accepted, _ = restore_each(tmp_path, files)
    read_all(accepted.values())  # answers may differ; the reader must not die
