"""What the built extensions expose to the dynamic linker, and what they are built with."""

import shutil
import subprocess
import sys

import pytest

import spotter
from spotter_command import ROOT
import spotter_many

MODULES = pytest.mark.parametrize("module", [spotter, spotter_many], ids=lambda m: m.__name__)


@MODULES
def test_only_the_init_function_is_exported(module):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", module.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == [f"PyInit_{module.__name__}"]


@MODULES
def test_neither_python_nor_icu_library_is_linked(module):
    ldd = shutil.which("ldd")
    if ldd is None:
        pytest.skip("ldd is not installed")
    linked = subprocess.run([ldd, module.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert "libpython" not in linked
    assert "libicu" not in linked  # ICU is linked in, without its data


def test_the_rapidfuzz_compared_with_is_the_pinned_one():
    # The module is built with the headers of this version (cmake/rapidfuzz.cmake).
    rapidfuzz = pytest.importorskip("rapidfuzz")
    pinned = subprocess.run([sys.executable, ROOT / "tools" / "pins.py", "rapidfuzz"],
                            capture_output=True, text=True, check=True).stdout.strip()
    assert rapidfuzz.__version__ == pinned
