"""Refuse a wheel that needs a library outside its manylinux policy.

Usage: check_wheel.py WHEEL. Passes when `auditwheel show` gives the wheel a
manylinux tag and lists no external library that the policy lacks, and when
no library was grafted into the wheel (so no ICU inside either). Prints the
tag and the sizes.
"""

import re
import subprocess
import sys
import zipfile
from pathlib import Path


def main():
    wheel = Path(sys.argv[1])
    shown = subprocess.run([Path(sys.executable).parent / "auditwheel", "show", wheel],
                           capture_output=True, text=True, check=True).stdout
    report = " ".join(shown.split())
    tag = re.search(r'platform tag: "(manylinux_\d+_\d+_\w+)"', report)
    problems = []
    if tag is None:
        problems.append("no manylinux tag")
    if "external shared libraries are required" in report:
        problems.append("needs libraries outside the policy")
    with zipfile.ZipFile(wheel) as archive:
        members = archive.infolist()
    grafted = [m.filename for m in members if ".libs/" in m.filename or "libicu" in m.filename]
    if grafted:
        problems.append(f"carries libraries: {grafted}")
    if problems:
        sys.exit(f"{wheel.name}: " + "; ".join(problems) + "\n" + shown)
    installed = sum(m.file_size for m in members)
    print(f"{wheel.name}: {tag[1]}, {wheel.stat().st_size / 1e6:.2f} MB, "
          f"{installed / 1e6:.2f} MB installed, no library grafted")


if __name__ == "__main__":
    main()
