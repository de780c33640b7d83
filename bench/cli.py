"""Benchmarks the `spotter` command against grep, ugrep and tre-agrep, whole process.

    python bench/cli.py            # a generated 50 MB text; line mode also on 200 MB
    python bench/cli.py --quick    # 10 MB, fewer runs, for development

A text of random lowercase words is generated, with a 12-character name
planted exactly and with one or two edits. Each command runs on it as a user
would run it (output to a pipe that is read and dropped); runs are
interleaved and the median wall time is reported, with the median processor
time (user and system) beside it, which other load on a shared machine
disturbs less. Peak memory is the process's own high-water mark of resident
memory, followed while it runs.
ugrep and tre-agrep are installed from Debian when missing, if possible;
rows whose peer is missing are skipped with a note.

Targets: fuzzy search at least as fast as `ugrep -Z2` and at least 10 times
faster than `tre-agrep -2`; exact search within 3 times of `grep -o -n`;
`--line-mode` under 50 MB of memory whatever the size of the file.
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

NAME = "oyelarankemi"
# The name with one edit, and with two.
NEAR = ["oyelarankmi", "oyelarnkemix"]
PEERS = {"ugrep": "ugrep", "tre-agrep": "tre-agrep", "grep": "grep"}
LINE_MODE_LIMIT = 50 << 20


def spotter_command() -> str:
    script = Path(sys.executable).parent / "spotter"
    if not script.exists():
        sys.exit(f"no spotter command next to {sys.executable}: install the package first")
    return str(script)


def install_peers() -> None:
    """ugrep and tre-agrep from Debian, when missing and when this can install packages."""
    missing = [package for package, program in PEERS.items() if shutil.which(program) is None]
    if not missing or os.geteuid() != 0 or shutil.which("apt-get") is None:
        return
    print(f"installing {' '.join(missing)} from Debian", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run(["apt-get", "update", "-qq"], env=env, check=False)
    subprocess.run(["apt-get", "install", "-y", "-qq", *missing], env=env, check=False,
                   stdout=subprocess.DEVNULL)


def generate(path: Path, megabytes: int) -> dict[str, int]:
    """Writes the text; returns how many times each planted form was written."""
    rng = random.Random(15)
    letters = "abcdefghijklmnopqrstuvwxyz"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9))) for _ in range(5000)]
    planted = {form: 0 for form in [NAME, *NEAR]}
    forms = list(planted)
    size = 0
    with open(path, "w", encoding="utf-8") as out:
        number = 0
        while size < megabytes * 1_000_000:
            number += 1
            line = " ".join(rng.choices(words, k=rng.randint(5, 14)))
            if number % 20_000 == 0:
                form = forms[number // 20_000 % len(forms)]
                line = f"{line} {form} {rng.choice(words)}"
                planted[form] += 1
            out.write(line + "\n")
            size += len(line) + 1
    return planted


def repeat(path: Path, source: Path, times: int) -> None:
    with open(path, "wb") as out:
        data = source.read_bytes()
        for _ in range(times):
            out.write(data)


def follow_peak(pid: int, stop: threading.Event, peak: list[int]) -> None:
    """Keeps in peak[0] the process's own high-water mark of resident memory, until stop.

    Its rusage peak would not do: it starts from this process's own peak.
    """
    while not stop.is_set():
        try:
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmHWM:"):
                        peak[0] = max(peak[0], int(line.split()[1]) * 1024)
        except OSError:
            return
        stop.wait(0.01)


def run_once(argv: list[str]) -> tuple[float, float, int, int]:
    """Wall time, processor time, peak memory in bytes and output lines of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    assert process.stdout is not None
    stop, peak = threading.Event(), [0]
    follower = threading.Thread(target=follow_peak, args=(process.pid, stop, peak))
    follower.start()
    lines = sum(chunk.count(b"\n") for chunk in iter(lambda: process.stdout.read(1 << 16), b""))
    stop.set()
    follower.join()
    # wait4 for the child's processor time; Popen is told it has ended.
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    process.stdout.close()
    return elapsed, usage.ru_utime + usage.ru_stime, peak[0], lines


def compare(contenders: list[tuple[str, list[str]]], runs: int) -> dict[str, dict]:
    """Median wall time of each contender, runs interleaved, with memory and output size."""
    times: dict[str, list[float]] = {name: [] for name, _ in contenders}
    cpu: dict[str, list[float]] = {name: [] for name, _ in contenders}
    last: dict[str, dict] = {}
    for _ in range(runs):
        for name, argv in contenders:
            elapsed, processor, memory, lines = run_once(argv)
            times[name].append(elapsed)
            cpu[name].append(processor)
            last[name] = {"memory": memory, "lines": lines}
    return {name: {"seconds": statistics.median(times[name]), "cpu": statistics.median(cpu[name]),
                   **last[name]} for name, _ in contenders}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="10 MB, fewer runs")
    args = parser.parse_args()
    megabytes, runs = (10, 3) if args.quick else (50, 5)
    install_peers()
    spotter = spotter_command()
    missing = [program for program in PEERS.values() if shutil.which(program) is None]
    for program in missing:
        print(f"note: {program} is not installed; its comparisons are skipped")

    rows = []
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        text = Path(tmp) / "big.txt"
        planted = generate(text, megabytes)
        print(f"generated {text.stat().st_size / 1e6:.0f} MB, planted "
              + ", ".join(f"{form} x{count}" for form, count in planted.items()))
        file = str(text)
        groups = [
            ("fuzzy, up to 2 edits", [
                ("spotter", [spotter, "-o", "--mode", "fuzzy_raw", "--raw", "-t", "2", NAME, file]),
                ("ugrep", ["ugrep", "-Z2", "-n", "-o", NAME, file]),
                ("tre-agrep", ["tre-agrep", "-2", "-n", NAME, file]),
            ], {"ugrep": 1.0, "tre-agrep": 10.0}),
            ("exact", [
                ("spotter", [spotter, "-o", NAME, file]),
                ("grep", ["grep", "-o", "-n", NAME, file]),
            ], {"grep": 1 / 3}),
            ("exact, no match", [
                ("spotter", [spotter, "zzzzqqq", file]),
                ("grep", ["grep", "-n", "zzzzqqq", file]),
            ], {}),
        ]
        for title, contenders, targets in groups:
            present = [(name, argv) for name, argv in contenders
                       if name == "spotter" or name not in missing]
            results = compare(present, runs)
            if args.quick:
                targets = {}  # set for the 50 MB text, where start-up weighs less
            ours = results["spotter"]["seconds"]
            for name, result in results.items():
                # Peer time / spotter time, which must reach the target.
                speed = result["seconds"] / ours
                target = targets.get(name)
                met = None if target is None else speed >= target
                if met is False:
                    failed.append(f"{title}: spotter {ours:.2f} s vs {name} "
                                  f"{result['seconds']:.2f} s")
                rows.append((title, name, result["seconds"], result["cpu"], result["memory"],
                             result["lines"],
                             "" if name == "spotter" else f"{speed:.2f}",
                             "" if met is None else ("met" if met else "MISSED")))

        sizes = [(text, megabytes)]
        if not args.quick:
            bigger = Path(tmp) / "bigger.txt"
            repeat(bigger, text, 4)
            sizes.append((bigger, megabytes * 4))
        for path, size in sizes:
            elapsed, processor, memory, lines = run_once(
                [spotter, "--line-mode", "-o", "--mode", "fuzzy_raw", "--raw", "-t", "2", NAME,
                 str(path)])
            met = memory < LINE_MODE_LIMIT
            if not met:
                failed.append(f"--line-mode on {size} MB: {memory / 2**20:.0f} MiB")
            rows.append((f"line mode, {size} MB", "spotter", elapsed, processor, memory, lines, "",
                         "met" if met else "MISSED"))

    print()
    print("| workload | command | wall time (s) | processor time (s) | peak memory (MiB) "
          "| output lines | peer time / spotter time | target |")
    print("|---|---|---|---|---|---|---|---|")
    for title, name, seconds, processor, memory, lines, ratio, met in rows:
        print(f"| {title} | {name} | {seconds:.2f} | {processor:.2f} | {memory / 2**20:.0f} "
              f"| {lines} | {ratio} | {met} |")
    if failed:
        print("\ntargets missed:\n  " + "\n  ".join(failed))


if __name__ == "__main__":
    main()
