import os
import signal
import subprocess
import sys
import textwrap
import time

import kavrodb

CHILD = textwrap.dedent("""
    import sys
    import kavrodb
    db = kavrodb.KavroDB(sys.argv[1])
    for i in range(200):
        db.add_node("Committed", '{"i": %d}' % i)
    print("committed", flush=True)
    # Keep writing large batches until killed; each batch is one transaction.
    n = 0
    while True:
        db.add_nodes([("Batch", '{"batch": %d, "j": %d}' % (n, j)) for j in range(500)])
        n += 1
        if n == 3:
            print("batches", flush=True)
""")


def test_committed_writes_survive_sigkill(tmp_path):
    path = str(tmp_path / "db")
    child = subprocess.Popen([sys.executable, "-c", CHILD, path], stdout=subprocess.PIPE, text=True,
                             env={**os.environ})
    try:
        assert child.stdout.readline().strip() == "committed"
        assert child.stdout.readline().strip() == "batches"
        time.sleep(0.05)
        child.send_signal(signal.SIGKILL)
    finally:
        child.wait(timeout=60)
    db = kavrodb.KavroDB(path)
    for i in range(200):
        assert db.get_node(i) == '{"i":%d}' % i
    # Every batch is all or nothing: the number of batch nodes is a multiple of 500.
    batch_nodes = 0
    node = 200
    while db.get_node(node) is not None:
        batch_nodes += 1
        node += 1
    assert batch_nodes >= 1500
    assert batch_nodes % 500 == 0
