"""The user documentation against the module: docs/API.md quotes every
method's text signature and docstring, the type stubs (the stub-only package
kavrodb-stubs beside the module) name the same parameters, and the examples in docs/API.md, README.md and
examples/ run and print what they say."""
import ast
import doctest
import inspect
import os
import pathlib
import re
import subprocess
import sys
import tempfile

import pytest

import kavrodb
from kavrodb import KavroDB

ROOT = pathlib.Path(__file__).resolve().parents[2]
METHODS = sorted(name for name in vars(KavroDB) if not name.startswith("_"))


def fenced_text_blocks(section: str) -> list[str]:
    return re.findall(r"```text\n(.*?)\n```", section, re.S)


def api_sections() -> dict[str, str]:
    """Sections of docs/API.md by their `### name` heading."""
    parts = re.split(r"^### (\S+)\n", (ROOT / "docs" / "API.md").read_text(), flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def quoted_help(name: str) -> str:
    """What help() shows first: the text signature line, a blank line, the docstring."""
    if name == "KavroDB":
        return f"KavroDB{KavroDB.__text_signature__}\n\n{KavroDB.__doc__}"
    method = getattr(KavroDB, name)
    return f"{name}{method.__text_signature__}\n\n{method.__doc__}"


def test_api_doc_quotes_every_docstring():
    sections = api_sections()
    assert sorted(sections) == sorted(METHODS + ["KavroDB"])
    for name, section in sections.items():
        blocks = fenced_text_blocks(section)
        assert blocks, f"{name}: no quoted signature"
        assert blocks[0] == quoted_help(name), f"docs/API.md section {name} differs from the module"


@pytest.mark.parametrize("document", ["docs/API.md", "README.md"])
def test_document_examples_run(document, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))  # the examples' mkdtemp()
    result = doctest.testfile(str(ROOT / document), module_relative=False, verbose=False,
                              optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    assert result.failed == 0 and result.attempted > 0


def test_readme_tour_prints_what_the_readme_shows(tmp_path):
    readme = (ROOT / "README.md").read_text()
    tour = readme[readme.index("## A tour"):]
    script = re.search(r"```python\n(.*?)\n```", tour, re.S).group(1)
    shown = re.search(r"prints\n\n```text\n(.*?)\n```", tour, re.S).group(1)
    assert len(script.splitlines()) <= 32
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p), TMPDIR=str(tmp_path))
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=300)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines() == shown.splitlines()


def stub_tree() -> ast.Module:
    """The stubs as installed beside the module."""
    return ast.parse((pathlib.Path(kavrodb.__file__).parent / "kavrodb-stubs" / "__init__.pyi").read_text())


def stub_functions() -> dict[str, ast.FunctionDef]:
    tree = stub_tree()
    (cls,) = [n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "KavroDB"]
    return {f.name: f for f in cls.body if isinstance(f, ast.FunctionDef)}


def stub_parameters(function: ast.FunctionDef) -> list[tuple[str, object]]:
    args = function.args
    assert not (args.posonlyargs or args.kwonlyargs or args.vararg or args.kwarg)
    defaults = [inspect.Parameter.empty] * (len(args.args) - len(args.defaults))
    defaults += [ast.literal_eval(d) for d in args.defaults]
    return [(a.arg, d) for a, d in zip(args.args, defaults)]


def module_parameters(name: str) -> list[tuple[str, object]]:
    """The parameters after the instance, all positional-or-keyword."""
    target = KavroDB if name == "__new__" else getattr(KavroDB, name)
    params = list(inspect.signature(target).parameters.values())
    if params and params[0].name == "self":
        params = params[1:]
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params), name
    return [(p.name, p.default) for p in params]


def test_stub_matches_module():
    functions = stub_functions()
    assert sorted(functions) == sorted(METHODS + ["__new__"])
    for name, function in functions.items():
        params = stub_parameters(function)
        static = isinstance(vars(KavroDB).get(name), staticmethod)
        decorated = [d.id for d in function.decorator_list if isinstance(d, ast.Name)]
        assert static == ("staticmethod" in decorated), name
        if not static:
            first, params = params[0], params[1:]
            assert first[0] == ("cls" if name == "__new__" else "self"), name
        assert params == module_parameters(name), name
    tree = stub_tree()
    names = {t.id for n in tree.body if isinstance(n, (ast.Assign, ast.AnnAssign))
             for t in (n.targets if isinstance(n, ast.Assign) else [n.target]) if isinstance(t, ast.Name)}
    assert set(kavrodb.__all__) <= names | {"KavroDB"}


# Each example, and lines its output must hold (regular expressions, matched
# in order).
EXAMPLES = {
    "quickstart.py": [
        r"^kavrodb 0\.1\.0-alpha\.18$",
        r"^node 0 \{\"born\":1815,\"name\":\"Ada\"\} \['Person'\]$",
        r"^   \['Ada', 'KNOWS', 'Charles'\]$",
        r"^KavroDB methods: add_edge, add_edges, ",
    ],
    "knowledge_graph.py": [
        r"^COPY nodes: \[\['Person', 'nodes', 4\]\]$",
        r"^COPY edges: \[\['LINK', 'relationships', 4\]\]$",
        r"^person \[1, 'Charles Babbage', \['Person', 'Inventor'\]\]$",
        r"^by parameter: \[\['1815-12-10'\]\]$",
        r"^path: \{\"__type__\": \"__Path__\", \"nodes\": \[\"\(:Person:Inventor ",
        r"^SET: \[\[3\]\]$",
        r"^date: Date 1815-12-10 year 1815 ",
        r"^age at 1843: \[\[27\]\]$",
        r"^error: parse error: SyntaxError\(UndefinedVariable\): variable 'm' is not in scope$",
    ],
    "algorithms.py": [
        r"^pageRank: \{'A': 0\.0575, ",
        r"^pageRank sum: 0\.8786$",
        r"^degree BOTH: \{'A': 3, 'B': 2, 'C': 4, ",
        r"^wcc: \{'A': 0, 'B': 0, 'C': 0, 'D': 0, 'E': 0, 'F': 0, 'G': 6\}$",
        r"^triangleCount: \[\[9\]\]$",
        r"^shortestPath A->F: \['A', 'C', 'D', 'E', 'F'\]$",
        r"^dijkstra A->F: \['A', 'B', 'C', 'D', 'E', 'F'\] total 11\.0$",
        r"^no path G->A: \[\]$",
        r"^top 3 by pageRank: \[\['D', ",
    ],
    "full_text.py": [
        r"^indexes: \[\{\"label\":\"Article\",\"language\":\"english\",\"property\":\"body\"\},"
        r"\{\"label\":\"Articulo\",\"language\":\"spanish\",\"property\":\"body\"\}\]$",
        r"^search 'weaving looms': \[\('Engines', 'Article', [0-9.]+\), \('Looms', 'Article', [0-9.]+\)\]$",
        r"^search 'motor': \[\('Motores', 'Articulo', [0-9.]+\)\]$",
        r"^search 'the': \[\]$",
        r"^after CREATE INDEX: .*\"property\":\"title\"",
        r"^after drop_text_index: False$",
    ],
    "vectors_and_hybrid.py": [
        r"^nearest 2: \[\('store', [0-9.]+\), \('bernoulli', [0-9.]+\)\]$",
        r"^filtered by property: \['poetry'\]$",
        r"^l2 nearest: \[\('looms', 0\.0\)\]$",
        r"^hybrid nodes: \['bernoulli', 'looms', 'store', 'topic:machines', 'topic:weaving'\]$",
        r"^CALL kavrodb\.retrieve\.vector \[\('store', [0-9.]+\), \('topic:machines', None\)\]$",
    ],
    "export_import_backup.py": [
        r"^  files: \['copy\.cypher', 'edges\.parquet', 'index\.cypher', 'nodes\.parquet', 'schema\.cypher'\]$",
        r"^  schema\.cypher: CREATE CONSTRAINT ON \(n:Person\) ASSERT n\.name IS UNIQUE;$",
        r"^IMPORT: .*\[\"nodes\",\"nodes\",3\].*\[\"edges\",\"relationships\",2\]",
        r"^  KNOWS: \[\{'values': \['Ada', 1833, 'Charles'\]\}\]$",
        r"^restored nodes: 3 edges: 2$",
        r"^restore over a database: invalid argument: <tmp>/restored already contains a database",
    ],
}


def test_every_example_is_checked():
    assert sorted(EXAMPLES) == sorted(p.name for p in (ROOT / "examples").glob("*.py"))


@pytest.mark.parametrize("name", sorted(EXAMPLES))
def test_example_output(name, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, str(ROOT / "examples" / name)], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    at = 0
    for pattern in EXAMPLES[name]:
        while at < len(lines) and not re.search(pattern, lines[at]):
            at += 1
        assert at < len(lines), f"{name}: no line matching {pattern!r} (in order) in:\n{run.stdout}"
        at += 1
