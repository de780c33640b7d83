"""The wheel and the sdist that `make wheel` and `make sdist` leave in build/dist.

`make test` names that folder in SPOTTER_DIST; without it these tests skip.
Both run in Linux namespaces of their own (root only): the wheel with the
system's ICU hidden, the sdist with no network.
"""

import os
import subprocess
import sys
import tarfile
from pathlib import Path

import pytest

import spotter
from spotter_command import ROOT

DIST = os.environ.get("SPOTTER_DIST")
pytestmark = [
    pytest.mark.skipif(not DIST, reason="needs SPOTTER_DIST (make test builds the distributions)"),
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root for private namespaces"),
]

def system_icu_files():
    """The system's ICU libraries (each real file once) and data folders."""
    found = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True).stdout
    libraries = {str(Path(line.split(" => ")[1]).resolve())
                 for line in found.splitlines() if "libicu" in line and " => " in line}
    folders = [d for d in ("/usr/share/icu", "/usr/lib/x86_64-linux-gnu/icu") if Path(d).is_dir()]
    return sorted(libraries), folders


def only(pattern):
    matches = sorted(Path(DIST).glob(pattern))
    assert len(matches) == 1, f"expected one {pattern} in {DIST}: {matches}"
    return matches[0]


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result.stdout


def test_wheel_runs_in_a_fresh_venv_with_the_system_icu_hidden(tmp_path):
    abi = "cp%d%d" % sys.version_info[:2]
    wheel = only(f"spotter-*-{abi}-{abi}-manylinux_*.whl")
    venv = tmp_path / "venv"
    run([sys.executable, "-m", "venv", venv])
    python = venv / "bin" / "python"
    run([python, "-m", "pip", "install", "-q", "--no-index", "--no-deps",
         "--disable-pip-version-check", wheel])
    libraries, folders = system_icu_files()
    assert libraries, "no system ICU found to hide"
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    (tmp_path / "empty_dir").mkdir()
    hide = [f"mount --bind {empty} {lib}" for lib in libraries]
    hide += [f"mount --bind {tmp_path / 'empty_dir'} {folder}" for folder in folders]
    checks = [
        # The hiding works: the system's ICU cannot be loaded.
        f"! {python} -c 'import ctypes; ctypes.CDLL(\"{libraries[0]}\")' 2>/dev/null",
        f"cd {tmp_path} && {python} {ROOT / 'examples' / 'demo.py'}",
        f"{venv / 'bin' / 'spotter'} --mode fuzzy_token -i -a --metric jaro_winkler -t 0.15"
        f" 'rue des tanneurs' {ROOT / 'examples' / 'sample.txt'}",
        f"cd {ROOT / 'tests'} && {python} -c 'import test_lowercase as t;"
        " t.test_every_code_point_lowercases_as_in_python(); t.test_final_sigma_contexts()'",
        f"{python} -c 'import spotter; print(spotter.__file__)'",
    ]
    script = "set -e\n" + "\n".join(hide + checks)
    out = run(["unshare", "--mount", "--propagation", "private", "bash", "-c", script],
              env={"PATH": os.environ["PATH"], "HOME": str(tmp_path)})
    assert "Rue des Tanneurs" in out
    assert out.rstrip().endswith(".so") and str(venv) in out.rstrip().splitlines()[-1]


def test_sdist_carries_rapidfuzz_and_builds_without_network(tmp_path):
    sdist = only("spotter-*.tar.gz")
    with tarfile.open(sdist) as archive:
        names = archive.getnames()
    assert any(n.endswith("/LICENSE") and "/vendor/rapidfuzz-cpp-" in n for n in names)
    assert any(n.endswith("/rapidfuzz/distance.hpp") for n in names)
    target = tmp_path / "site"
    # No network, and an empty cache and home: nothing can be fetched.
    env = {"PATH": os.environ["PATH"], "HOME": str(tmp_path), "XDG_CACHE_HOME": str(tmp_path)}
    run(["unshare", "--net", sys.executable, "-m", "pip", "install", "-q", "--no-index",
         "--no-deps", "--no-build-isolation", "--disable-pip-version-check",
         "--target", target, sdist], env=env, cwd=tmp_path)
    arguments = ("Rue des Tanneurs, 75001", "rue des tanneur", " ", True, True, "levenshtein",
                 0.2, 1, ["best_match"])
    code = ("import spotter, sys; assert spotter.__file__.startswith(sys.argv[1]);"
            f" print(spotter.fuzzy_token_extract(*{arguments!r}))")
    out = run([sys.executable, "-c", code, str(target)], env={**env, "PYTHONPATH": str(target)},
              cwd=tmp_path)
    assert out.strip() == str(spotter.fuzzy_token_extract(*arguments))
