"""Long calls let other Python threads run: the engine works without the
interpreter lock."""
import json
import threading
import time

N = 1500


def test_long_query_lets_other_threads_run(db):
    db.add_nodes([("P", json.dumps({"i": i})) for i in range(N)])
    # Every pair of nodes, compared by value: long enough to see the other
    # thread at work many times over.
    text = "MATCH (a:P), (b:P) WHERE a.i + b.i = -1 RETURN count(*) AS c"
    result = {}

    def run():
        result["answer"] = json.loads(db.query(text))["records"]

    worker = threading.Thread(target=run)
    start = time.monotonic()
    worker.start()
    last = start
    longest_gap = 0.0
    steps = 0
    while worker.is_alive():
        now = time.monotonic()
        longest_gap = max(longest_gap, now - last)
        last = now
        steps += 1
    worker.join()
    elapsed = time.monotonic() - start
    assert result["answer"] == [{"values": [0]}]
    # Held lock: this thread would stand still for the whole query.
    assert elapsed > 0.2, "query too short to show anything"
    assert longest_gap < elapsed / 2
    assert steps > 1000
