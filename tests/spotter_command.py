"""How the tests reach the `spotter` command as a user would.

With the package installed (as `make test` does), that is the console script
next to the interpreter. Against a development build on PYTHONPATH there is no
script, so a stand-in runs the same entry point with `python -m spotter_cli`.
"""

import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def installed_script() -> Path | None:
    script = Path(sys.executable).parent / "spotter"
    return script if script.exists() else None


def command_dir(tmp: Path) -> Path:
    """A directory holding an executable `spotter`, to put first on PATH."""
    script = installed_script()
    if script is not None:
        return script.parent
    tmp.mkdir(parents=True, exist_ok=True)
    stand_in = tmp / "spotter"
    stand_in.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m spotter_cli "$@"\n')
    stand_in.chmod(stand_in.stat().st_mode | stat.S_IXUSR)
    return tmp


def environment(bin_dir: Path) -> dict[str, str]:
    env = dict(os.environ)
    env["PATH"] = f"{bin_dir}{os.pathsep}{env.get('PATH', '')}"
    if installed_script() is None:
        extra = [str(ROOT / "cli")]
        if env.get("PYTHONPATH"):
            extra.append(env["PYTHONPATH"])
        env["PYTHONPATH"] = os.pathsep.join(extra)
    env.pop("NO_COLOR", None)
    return env


def executable(bin_dir: Path) -> str:
    found = shutil.which("spotter", path=str(bin_dir))
    assert found, f"no spotter command in {bin_dir}"
    return found


def runner(bin_parent: Path):
    """A function running the command with arguments (str or bytes) and standard input."""
    bin_dir = command_dir(bin_parent)
    program = executable(bin_dir)
    env = environment(bin_dir)

    def run(*args, stdin=b"", **kwargs):
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **kwargs}
        argv = [arg if isinstance(arg, bytes) else str(arg) for arg in args]
        return subprocess.run([program, *argv], input=stdin, env=env, timeout=60, **streams)
    run.argv0, run.env = program, env  # type: ignore[attr-defined]  # for Popen
    return run
