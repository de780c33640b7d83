"""The type stubs: they match the module, and mypy --strict accepts and rejects what it should."""

import ast
import importlib.metadata
import inspect
import shutil
import subprocess
import sys
import textwrap

import pytest

import spotter
import spotter_many
from spotter_command import ROOT

SOURCE_STUB = ROOT / "python" / "stubs" / "spotter-stubs" / "__init__.pyi"
MANY_SOURCE_STUB = ROOT / "python" / "stubs" / "spotter_many-stubs" / "__init__.pyi"

GOOD = textwrap.dedent('''\
    from collections.abc import Sequence
    from typing import TYPE_CHECKING

    import spotter

    if TYPE_CHECKING:
        from spotter import MetricName, StrategyName


    def search(text: str, metric: "MetricName", names: Sequence["StrategyName | str"]) -> list[tuple[int, int, float]]:
        a = spotter.exact_raw_extract(text, "york", True, False, ["best_match", "my own name"])
        b = spotter.exact_token_extract(s=text, pattern="new york", tokenizer_pattern=" ",
                                        case_insensitive=False, special_char_insensitive=True)
        c = spotter.fuzzy_raw_extract(text, "york", False, False, "jaro_winkler", 1, 0, ("longest",))
        d = spotter.fuzzy_token_extract(text, "new yrok", " ", False, False, metric, 0.25, 1, names)
        reveal_type(d)
        start, end, score = a[0]
        reveal_type(score)
        return a + b + c + d
    ''')

# Each line is a mistake that mypy must report, with a piece of its message.
BAD = [
    ('spotter.fuzzy_raw_extract("a", "b", False, False, "Levenshtein", 1.0, 0, [])',
     '"Literal[\'Levenshtein\']"'),
    ('spotter.exact_raw_extract("a", "b", 1, False, [])', 'incompatible type "int"; expected "bool"'),
    ('spotter.exact_raw_extract("a", "b", False, False, [1])', 'List item 0 has incompatible type'),
    ('spotter.exact_token_extract("a", "b", " ", False, False, strategies=[])',
     'Unexpected keyword argument "strategies"'),
    ('spotter.fuzzy_token_extract("a", "b", " ", False, False, "osa", 1.0, 0)',
     'Missing positional argument "strategies"'),
    ('spotter.fuzzy_raw_extract("a", "b", False, False, "osa", "0.2", 1, [])',
     'Argument 6 to "fuzzy_raw_extract" has incompatible type "str"'),
    ('x: list[tuple[int, int]] = spotter.exact_raw_extract("a", "b", False, False, [])',
     'Incompatible types in assignment'),
    ('spotter.PanicException', 'Module has no attribute "PanicException"'),
]


def stub_functions(path):
    tree = ast.parse(path.read_text(encoding="utf-8"))
    functions = {node.name: [arg.arg for arg in node.args.args]
                 for node in tree.body if isinstance(node, ast.FunctionDef)}
    exported = next(ast.literal_eval(node.value) for node in tree.body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    return functions, exported


def test_stub_matches_the_module():
    functions, exported = stub_functions(SOURCE_STUB)
    assert exported == spotter.__all__
    assert list(functions) == spotter.__all__
    for name, parameters in functions.items():
        assert parameters == list(inspect.signature(getattr(spotter, name)).parameters), name


def installed_stub(module):
    """The stub of `module` in the installed distribution, or None when the
    module runs from a build tree."""
    try:
        files = importlib.metadata.files("spotter") or []
    except importlib.metadata.PackageNotFoundError:
        return None
    module_file = inspect.getfile(module)
    shipped = {str(f.locate()) for f in files}
    if module_file not in shipped:
        return None  # a build tree on PYTHONPATH shadows the installed copy
    name = f"{module.__name__}-stubs/__init__.pyi"
    stubs = [f for f in files if f.as_posix() == name]
    assert stubs, f"the installed distribution does not ship {name}"
    return stubs[0].locate()


@pytest.fixture(scope="module")
def mypy(tmp_path_factory):
    work = tmp_path_factory.mktemp("mypy")
    env = {"PATH": "/usr/bin:/bin"}
    for module, source in [(spotter, SOURCE_STUB), (spotter_many, MANY_SOURCE_STUB)]:
        stub = installed_stub(module)
        if stub is None:
            # Development build: present the source stub as the module's own stub.
            shutil.copy(source, work / f"{module.__name__}.pyi")
            env["MYPYPATH"] = str(work)
        else:
            assert stub.read_bytes() == source.read_bytes()

    def run(name, source):
        path = work / name
        path.write_text(source, encoding="utf-8")
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
             "--cache-dir", str(work / "cache"), "--python-executable", sys.executable, str(path)],
            cwd=work, env=env, capture_output=True, text=True, timeout=300)
    return run


def test_strict_mypy_accepts_typed_use_of_all_four_functions(mypy):
    result = mypy("good.py", GOOD)
    output = result.stdout.replace("builtins.", "")  # older mypy versions qualify the names
    assert all(": note: " in line for line in output.splitlines()), output
    assert 'Revealed type is "list[tuple[int, int, float]]"' in output
    assert 'Revealed type is "float"' in output
    assert result.returncode == 0


@pytest.mark.parametrize("module", ["spotter", "spotter_many"])
def test_strict_mypy_rejects_mistakes(mypy, module):
    header, bad = (("import spotter\n", BAD) if module == "spotter" else
                   ("from spotter_many import PanicException, PatternSet\n", MANY_BAD))
    source = header + "".join(f"{line}\n" for line, _ in bad)
    result = mypy(f"{module}_bad.py", source)
    assert result.returncode == 1
    errors = result.stdout.splitlines()
    for number, (line, message) in enumerate(bad, start=2):
        reported = [e for e in errors if e.startswith(f"{module}_bad.py:{number}: error:")]
        assert any(message in e for e in reported), (line, reported)


# ---- spotter_many ---------------------------------------------------------------

MANY_GOOD = textwrap.dedent('''\
    import pickle

    from spotter_many import PanicException, PatternSet

    names = ["new york", "york"]
    ps = PatternSet(names, "fuzzy_token", tokenizer_pattern=" ", case_insensitive=True,
                    metric="osa", threshold=1, threshold_kind=0, strategies=["longest"])
    rows = ps.search("i love new yrok", across_patterns=True)
    reveal_type(rows)
    index, start, end, score = rows[0]
    count: int = len(ps) + len(ps.patterns)
    copy: PatternSet = pickle.loads(pickle.dumps(PatternSet(iter(names), "exact_raw")))
    try:
        ps.search("york")
    except PanicException as error:
        reveal_type(error)
    ''')

MANY_BAD = [
    ('PatternSet(["a"], "exact")', 'incompatible type "Literal[\'exact\']"'),
    ('PatternSet(["a"], "fuzzy_raw", metric="Levenshtein", threshold=1)',
     'incompatible type "Literal[\'Levenshtein\']"'),
    ('PatternSet(["a"], "exact_raw", " ")', "Too many positional arguments"),
    ('PatternSet([1], "exact_raw")', 'List item 0 has incompatible type "int"'),
    ('PatternSet(["a"], "exact_raw").search("a", True)', "Too many positional arguments"),
    ('x: list[tuple[int, int, float]] = PatternSet(["a"], "exact_raw").search("a")',
     "Incompatible types in assignment"),
    ('failure: Exception = PanicException("a")', "Incompatible types in assignment"),
]


def test_many_stub_matches_the_module():
    tree = ast.parse(MANY_SOURCE_STUB.read_text(encoding="utf-8"))
    exported = next(ast.literal_eval(node.value) for node in tree.body
                    if isinstance(node, ast.Assign) and node.targets[0].id == "__all__")
    assert exported == spotter_many.__all__
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    assert set(classes) == {"PatternSet", "PanicException"}
    assert [base.id for base in classes["PanicException"].bases] == ["BaseException"]
    assert spotter_many.PanicException.__bases__ == (BaseException,)
    members = {node.name: node for node in classes["PatternSet"].body
               if isinstance(node, ast.FunctionDef)}
    assert set(members) == {"__new__", "__len__", "patterns", "search"}
    assert [a.arg for a in members["search"].args.args] == ["self", "s"]
    assert [a.arg for a in members["search"].args.kwonlyargs] == ["across_patterns"]


def test_strict_mypy_accepts_typed_use_of_pattern_sets(mypy):
    result = mypy("many_good.py", MANY_GOOD)
    output = result.stdout.replace("builtins.", "")
    assert all(": note: " in line for line in output.splitlines()), output
    assert 'Revealed type is "list[tuple[int, int, int, float]]"' in output
    assert 'Revealed type is "spotter_many.PanicException"' in output
    assert result.returncode == 0

