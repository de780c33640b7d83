"""What the built extensions expose to the dynamic linker."""

import shutil
import subprocess

import pytest

import spotter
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
def test_no_python_library_is_linked(module):
    ldd = shutil.which("ldd")
    if ldd is None:
        pytest.skip("ldd is not installed")
    linked = subprocess.run([ldd, module.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert "libpython" not in linked
