"""Print what pyproject.toml pins, for the Makefile.

`pins.py requirements`: the runtime dependencies and the `test` extra, one
requirement a line (for pip -r; the module itself is installed without them).
`pins.py rapidfuzz`: the version of the `rapidfuzz==` pin in that extra, the
version whose C++ headers the module is built with.
"""

import pathlib
import sys
import tomllib

PYPROJECT = pathlib.Path(__file__).resolve().parent.parent / "pyproject.toml"


def project():
    with PYPROJECT.open("rb") as file:
        return tomllib.load(file)["project"]


def test_requirements():
    return project()["optional-dependencies"]["test"]


def rapidfuzz_version():
    pins = [r.split("==", 1)[1] for r in test_requirements() if r.startswith("rapidfuzz==")]
    if len(pins) != 1:
        sys.exit("pins: pyproject.toml's test extra must pin rapidfuzz once (rapidfuzz==X.Y.Z)")
    return pins[0]


if __name__ == "__main__":
    what = sys.argv[1:] == ["requirements"] and "\n".join(project()["dependencies"] + test_requirements()) or \
        sys.argv[1:] == ["rapidfuzz"] and rapidfuzz_version()
    if not what:
        sys.exit("usage: pins.py requirements|rapidfuzz")
    print(what)
