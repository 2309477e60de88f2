"""A copy of a benchmark's database for a child process: a directory is open
in one process at a time, so a child that measures the same data opens a
copy made by backup and restore."""
import os

from kavrodb import KavroDB


def child_copy(db: KavroDB, path: str) -> str:
    """A copy of the database at `path` as it stands, in the first free
    `<path>-copy<n>` directory; returns that directory."""
    n = 0
    while os.path.exists(f"{path}-copy{n}"):
        n += 1
    copy = f"{path}-copy{n}"
    db.backup(copy + ".mdb")
    KavroDB.restore(copy + ".mdb", copy)
    return copy
