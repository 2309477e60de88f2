"""Answers of the same queries in this process and on the row pipeline
alone, in a child process started with KAVRODB_ROW_PIPELINE_ONLY=1."""
import json
import os
import subprocess
import sys

import kavrodb

CHILD = """
import json, sys, kavrodb
db = kavrodb.KavroDB(sys.argv[1])
out = []
for q in json.load(open(sys.argv[2])):
    try:
        out.append(db.query(q))
    except Exception as e:
        out.append("error: %s: %s" % (type(e).__name__, e))
print(json.dumps(out))
"""

def row_pipeline_answers(tmp_path, db, queries):
    """The answers of the row pipeline in a child process, over a copy of
    `db` as it stands (a directory is open in one process at a time)."""
    copies = len(list(tmp_path.glob("copy-*.mdb")))
    snapshot = tmp_path / ("copy-%d.mdb" % copies)
    copy = tmp_path / ("copy-%d" % copies)
    db.backup(str(snapshot))
    kavrodb.KavroDB.restore(str(snapshot), str(copy))
    qfile = tmp_path / "queries.json"
    qfile.write_text(json.dumps(queries))
    env = {**os.environ, "KAVRODB_ROW_PIPELINE_ONLY": "1"}
    child = subprocess.run([sys.executable, "-c", CHILD, str(copy), str(qfile)], capture_output=True, text=True,
                           env=env, timeout=600)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


def answers(db, queries):
    out = []
    for q in queries:
        try:
            out.append(db.query(q))
        except Exception as e:
            out.append("error: %s: %s" % (type(e).__name__, e))
    return out
