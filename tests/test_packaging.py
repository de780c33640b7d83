"""What the built extension exposes to the dynamic linker."""

import shutil
import subprocess

import pytest

import spotter


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", spotter.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_spotter"]


def test_neither_python_nor_icu_library_is_linked():
    ldd = shutil.which("ldd")
    if ldd is None:
        pytest.skip("ldd is not installed")
    linked = subprocess.run([ldd, spotter.__file__], capture_output=True, text=True,
                            check=True).stdout
    assert "libpython" not in linked
    assert "libicu" not in linked  # ICU is linked in, without its data
