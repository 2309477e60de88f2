#!/usr/bin/env python3
"""Fails (exit 1) on a C++ source line longer than the column limit of
.clang-format, naming each such line. Run from anywhere; checks src/, tests/
and bench/. `clang-format -i --lines=N:N FILE` rewraps one line in the
project's style."""
import pathlib
import re
import sys

root = pathlib.Path(__file__).resolve().parent.parent
limit = int(re.search(r"^ColumnLimit:\s*(\d+)", (root / ".clang-format").read_text(), re.M).group(1))
long_lines = []
for folder in ("src", "tests", "bench"):
    for path in sorted((root / folder).rglob("*")):
        if path.suffix not in (".h", ".cc", ".cpp"):
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").split("\n"), 1):
            if len(line) > limit:
                long_lines.append(f"{path.relative_to(root)}:{number}: {len(line)} columns")
for entry in long_lines:
    print(f"check-format: {entry} (limit {limit})")
print(f"check-format: {len(long_lines)} line(s) past {limit} columns")
sys.exit(1 if long_lines else 0)
