"""Fetch RapidFuzz's header-only C++ library into a local cache.

The headers ship inside the source distribution of the `rapidfuzz` Python
package. pip downloads that archive once; only the C++ headers and their
licence are kept, under <cache>/rapidfuzz-cpp-<version>. Prints the include
directory. Nothing is written outside the cache directory.
"""

import os
import shutil
import subprocess
import sys
import tarfile
import tempfile


def pip_command():
    probe = subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True)
    if probe.returncode == 0:
        return [sys.executable, "-m", "pip"]
    # Inside an isolated build environment pip may not be importable.
    for name in ("pip3", "pip"):
        found = shutil.which(name)
        if found:
            return [found]
    sys.exit("fetch_rapidfuzz: pip is needed to download the rapidfuzz source distribution")


def main():
    version, cache = sys.argv[1], os.path.abspath(sys.argv[2])
    target = os.path.join(cache, f"rapidfuzz-cpp-{version}")
    if os.path.isfile(os.path.join(target, "rapidfuzz", "distance.hpp")):
        print(target)
        return
    os.makedirs(cache, exist_ok=True)
    downloads = os.path.join(cache, "downloads")
    archive = os.path.join(downloads, f"rapidfuzz-{version}.tar.gz")
    if not os.path.isfile(archive):
        # pip prepares the sdist's metadata after downloading it. Left to its
        # defaults that compiles the whole package; asking its build backend
        # for the pure-Python variant keeps it to seconds. Settings of an
        # enclosing build (this project's own) must not leak into that one.
        env = {k: v for k, v in os.environ.items() if not k.startswith("SKBUILD_")}
        env["SKBUILD_WHEEL_CMAKE"] = "false"
        subprocess.run(
            pip_command() + ["download", "--no-deps", "--no-binary", ":all:",
                             "--disable-pip-version-check", "-q",
                             "-d", downloads, f"rapidfuzz=={version}"],
            check=True, stdout=sys.stderr, env=env)
    prefix = f"rapidfuzz-{version}/extern/rapidfuzz-cpp/"
    staging = tempfile.mkdtemp(dir=cache)
    with tarfile.open(archive) as tar:
        for member in tar.getmembers():
            if not member.name.startswith(prefix) or not member.isfile():
                continue
            relative = member.name[len(prefix):]
            if not (relative.startswith("rapidfuzz/") or relative == "LICENSE"):
                continue
            destination = os.path.join(staging, relative)
            os.makedirs(os.path.dirname(destination), exist_ok=True)
            with tar.extractfile(member) as source, open(destination, "wb") as sink:
                shutil.copyfileobj(source, sink)
    try:
        os.rename(staging, target)
    except OSError:  # another build got there first
        shutil.rmtree(staging, ignore_errors=True)
    os.remove(archive)  # the headers are all that is kept
    print(target)


if __name__ == "__main__":
    main()
