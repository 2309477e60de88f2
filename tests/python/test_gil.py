"""Long calls let other Python threads run: the engine works without the
interpreter lock, and batch methods parse their properties texts without it."""
import json
import threading
import time

import pytest

N = 1500


def watch(call):
    """Runs `call` on another thread while this one counts its own steps;
    returns the call's outcome, the time taken, the longest time this thread
    stood still, and its step count."""
    result = {}

    def run():
        try:
            result["answer"] = call()
        except Exception as e:  # noqa: BLE001 - handed back to the test
            result["error"] = e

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
    return result, time.monotonic() - start, longest_gap, steps


def assert_other_thread_ran(elapsed, longest_gap, steps):
    # Held lock: this thread would stand still for the whole call.
    assert elapsed > 0.2, "call too short to show anything"
    assert longest_gap < elapsed / 2
    assert steps > 1000


def test_long_query_lets_other_threads_run(db):
    db.add_nodes([("P", json.dumps({"i": i})) for i in range(N)])
    # Every pair of nodes, compared by value: long enough to see the other
    # thread at work many times over.
    text = "MATCH (a:P), (b:P) WHERE a.i + b.i = -1 RETURN count(*) AS c"
    result, *timing = watch(lambda: json.loads(db.query(text))["records"])
    assert result["answer"] == [{"values": [0]}]
    assert_other_thread_ran(*timing)


# A long properties text that fails only at its end (the object is never
# closed): the whole time goes into reading it, and nothing is written.
LONG_BAD_PROPS = '{"a":[' + "12345.5," * 4_000_000 + "1]"


@pytest.mark.parametrize("method, items", [
    ("add_nodes", [("P", "{}"), ("P", LONG_BAD_PROPS)]),
    ("add_edges", [(0, 1, "R", "{}"), (1, 0, "R", LONG_BAD_PROPS)]),
])
def test_batch_properties_are_parsed_without_the_lock(db, method, items):
    db.add_nodes([("P", "{}"), ("P", "{}")])
    result, *timing = watch(lambda: getattr(db, method)(items))
    assert isinstance(result.get("error"), ValueError)
    assert "EOF while parsing an object" in str(result["error"])
    assert_other_thread_ran(*timing)
    # The batch failed as a whole.
    assert json.loads(db.query("MATCH (n) RETURN count(n)"))["records"] == [{"values": [2]}]
    assert json.loads(db.query("MATCH ()-[r]->() RETURN count(r)"))["records"] == [{"values": [0]}]
