#!/usr/bin/env python3
"""Prints the graph of the folders under src/ as their includes draw it, and
checks it against the links CMake declares.

An edge A -> B is a file of folder A that includes "B/...". Each folder is one
library: `kavrodb_subsystem(<name> <dir> DEPS ...)` in cmake/Subsystems.cmake,
or a target of src/<dir>/CMakeLists.txt (the Python module); its declared
edges are the `kavrodb_<name>` libraries it links. Exit status 1, naming the
file and the include, when an include edge is not declared, when a declared
edge has no include behind it, or when the folders' includes form a cycle.

    scripts/folder-graph.py [--check-only]
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def cmake_calls(text, command):
    """The argument lists of every call of `command` in a CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b%s\s*\(([^)]*)\)" % re.escape(command), text):
        yield m.group(1).split()


def declared_folders():
    """folder (path below src/) -> (library name, linked kavrodb_ libraries, declaring file)."""
    folders = {}
    text = (ROOT / "cmake" / "Subsystems.cmake").read_text()
    for args in cmake_calls(text, "kavrodb_subsystem"):
        name, folder = args[0], args[1]
        deps = args[args.index("DEPS") + 1:] if "DEPS" in args else []
        folders[folder] = ("kavrodb_" + name, {d for d in deps if d.startswith("kavrodb_")}, "cmake/Subsystems.cmake")
    for lists in SRC.rglob("CMakeLists.txt"):
        folder = lists.parent.relative_to(SRC).as_posix()
        if folder in folders:
            continue
        links = set()
        for args in cmake_calls(lists.read_text(), "target_link_libraries"):
            links |= {a for a in args[1:] if a.startswith("kavrodb_")}
        folders[folder] = (folder, links, lists.relative_to(ROOT).as_posix())
    return folders


def source_folders():
    """Every folder below src/ that holds C++ sources or headers."""
    found = set()
    for path in SRC.rglob("*"):
        if path.suffix in (".h", ".cc") and path.is_file():
            found.add(path.parent.relative_to(SRC).as_posix())
    return found


def folder_of(include, folders):
    """The folder an include path names: the longest folder it starts with."""
    best = None
    for folder in folders:
        if include.startswith(folder + "/") and (best is None or len(folder) > len(best)):
            best = folder
    return best


def find_cycle(edges):
    """A list of folders forming a cycle, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = 1
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == 1:
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = 2
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def layers(folders, edges):
    """Folders top-down: each one's level is one above the highest it includes."""
    level = {}

    def depth(node):
        if node not in level:
            level[node] = 0
            level[node] = 1 + max((depth(d) for d in edges.get(node, ())), default=-1)
        return level[node]

    for node in folders:
        depth(node)
    return sorted(folders, key=lambda f: (-level[f], f)), level


def main():
    check_only = "--check-only" in sys.argv[1:]
    declared = declared_folders()
    folders = source_folders()
    by_library = {lib: folder for folder, (lib, _, _) in declared.items()}
    errors = []
    for folder in sorted(folders - set(declared)):
        errors.append(f"src/{folder}/: no library declared for this folder in cmake/Subsystems.cmake")

    edges = {f: set() for f in folders}
    witness = {}  # (from, to) -> first file and include making the edge
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".h", ".cc") or not path.is_file():
            continue
        here = path.parent.relative_to(SRC).as_posix()
        for include in INCLUDE.findall(path.read_text(errors="replace")):
            there = folder_of(include, folders)
            if there is None or there == here:
                continue
            edges[here].add(there)
            witness.setdefault((here, there), (path.relative_to(ROOT).as_posix(), include))

    for here in sorted(edges):
        if here not in declared:
            continue
        lib, links, where = declared[here]
        for there in sorted(edges[here]):
            if there in declared and declared[there][0] not in links:
                file, include = witness[(here, there)]
                errors.append(f'{file}: #include "{include}": {lib} does not link {declared[there][0]} ({where})')
        for link in sorted(links):
            target = by_library.get(link)
            if target is not None and target not in edges[here]:
                errors.append(f"src/{here}/: {lib} links {link} ({where}), but no file of the folder includes src/{target}/")

    cycle = find_cycle(edges)
    if cycle:
        steps = []
        for a, b in zip(cycle, cycle[1:]):
            file, include = witness[(a, b)]
            steps.append(f'{file}: #include "{include}"')
        errors.append("the folders' includes form a cycle: " + " -> ".join(cycle) + "\n  " + "\n  ".join(steps))

    if not check_only and not cycle:
        order, level = layers(folders, edges)
        width = max(len(f) for f in order)
        print("Folders of src/, top down, each with the folders its files include:")
        for folder in order:
            below = sorted(edges[folder], key=lambda f: (-level[f], f))
            print(f"  {folder:<{width}}  -> {', '.join(below) if below else '(nothing)'}")

    for error in errors:
        print("folder-graph: " + error, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
