"""Runs every example of the manual and the README, so they cannot drift from the code.

Python examples (```python blocks holding `>>>` prompts) run as doctests, one
namespace per document. Shell examples (```console blocks) run each `$ ` line
through the shell with the real `spotter` command and compare its output
(standard output and error together) with the lines below it.
"""

import doctest
import re
import subprocess
from pathlib import Path

import pytest

from spotter_command import ROOT, command_dir, environment

DOCUMENTS = sorted((ROOT / "docs").glob("*.md")) + [ROOT / "README.md"]
FENCE = re.compile(r"^```(\w*)\n(.*?)^```", re.MULTILINE | re.DOTALL)


def blocks(path, language):
    text = path.read_text(encoding="utf-8")
    for match in FENCE.finditer(text):
        if match.group(1) == language:
            yield text.count("\n", 0, match.start()) + 2, match.group(2)


def python_documents():
    return [pytest.param(path, id=path.relative_to(ROOT).as_posix())
            for path in DOCUMENTS if any(">>>" in body for _, body in blocks(path, "python"))]


def console_examples():
    for path in DOCUMENTS:
        for line, body in blocks(path, "console"):
            commands = re.split(r"^\$ ", body, flags=re.MULTILINE)[1:]
            offset = 0
            for chunk in commands:
                command, _, expected = chunk.partition("\n")
                yield pytest.param(command, expected,
                                   id=f"{path.relative_to(ROOT).as_posix()}:{line + offset}")
                offset += chunk.count("\n")


@pytest.mark.parametrize("path", python_documents())
def test_python_examples(path):
    parser = doctest.DocTestParser()
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    globs = {}
    for line, body in blocks(path, "python"):
        if ">>>" not in body:
            continue
        test = parser.get_doctest(body, globs, f"{path.name}:{line}", str(path), line - 1)
        runner.run(test, clear_globs=False)
        globs = test.globs  # later blocks see the names defined by earlier ones
    failed, attempted = runner.summarize(verbose=False)
    assert attempted > 0
    assert failed == 0, f"{failed} of {attempted} examples in {path.name} failed (output above)"


@pytest.mark.parametrize("command, expected", list(console_examples()))
def test_console_examples(command, expected, tmp_path):
    env = environment(command_dir(tmp_path / "bin"))
    result = subprocess.run(["bash", "-c", command], cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=60)
    assert result.stdout == expected
