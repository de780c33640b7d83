"""Single-call fuzzy token search, MB/s per metric on generated ASCII text.

    python bench/token_speed.py [--megabytes 16] [--only TEXT ...] [--baseline DIR]

Every metric at raw threshold 2 and normalized 0.2 (the Jaro metrics at
0.15 either way), pattern "morquex tazzel", separator ' ', case-sensitive.
Targets: 1 GB/s, 300 MB/s for the Jaro metrics. --baseline DIR runs the same
rows first with the spotter module found in DIR (a copy of an older build's
installed package), in a child process on the same text, so that before and
after come from one run.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import corpus  # noqa: E402
from timing import timed  # noqa: E402

METRICS = ["levenshtein", "osa", "damerau_levenshtein", "indel", "lcs_seq", "hamming",
           "prefix", "postfix", "jaro", "jaro_winkler"]
JARO = ("jaro", "jaro_winkler")


def cases(only):
    out = []
    for metric in METRICS:
        settings = [(0.15, 0), (0.15, 1)] if metric in JARO else [(2.0, 0), (0.2, 1)]
        for threshold, kind in settings:
            label = f"{metric} {'normalized' if kind else 'raw'} {threshold:g}"
            if only and not any(o in label for o in only):
                continue
            out.append((label, metric, threshold, kind))
    return out


def measure(megabytes, only, runs, text=None):
    import spotter

    text = corpus.generate("ascii", megabytes) if text is None else text
    size = len(text.encode()) / 1e6
    pattern = corpus.TARGETS["ascii"]["phrase"]
    rows = []
    for label, metric, threshold, kind in cases(only):
        def call(metric=metric, threshold=threshold, kind=kind):
            return spotter.fuzzy_token_extract(text, pattern, " ", False, False, metric,
                                               threshold, kind, ["best_match"])
        times = []
        for _ in range(runs):
            seconds, result = timed(call)
            times.append(seconds)
        seconds = statistics.median(times)
        rows.append({"label": label, "mb_s": size / seconds, "results": len(result),
                     "target": 300 if metric in JARO else 1000})
    return rows


# Runs per row. Thread CPU time still swings on a shared machine: the same
# call, repeated in one process while others build, read from 77 to 318 MB/s
# (jaro, 4 MB, 13 ms a call), so a median of three reads a disturbed value
# whenever two of the three calls are hit. A call is at most tens of
# milliseconds here, so runs are cheap.
RUNS = 9


def rows(texts, quick):
    """The section of bench/run.py: every row on the ascii corpus, 16 MB (4 with `quick`)."""
    megabytes = 4 if quick else 16
    text = corpus.cut(texts["ascii"], megabytes)
    out = measure(megabytes, None, RUNS, text)
    for r in out:
        r["megabytes"] = len(text.encode()) / 1e6
        print(f"fuzzy_token {r['label']:32} {r['mb_s']:8.0f} MB/s", flush=True)
    return out


def missed(rows):
    return sum(r["mb_s"] < r["target"] for r in rows)


def markdown(rows):
    if not rows:
        return []
    lines = [
        "## Fuzzy token search per metric", "",
        f"`bench/token_speed.py`: one `fuzzy_token_extract` call on {rows[0]['megabytes']:.0f} MB "
        "of the *ascii* corpus, pattern \"morquex tazzel\", separator ' ', strategy "
        "\"best_match\", median of the runs. Targets: 1,000 MB/s (300 for the Jaro metrics).", "",
        "| metric, threshold | MB/s | target | results |",
        "|---|---:|---:|---:|",
    ]
    for r in rows:
        mark = "" if r["mb_s"] >= r["target"] else " ✗"
        lines.append(f"| {r['label']} | **{r['mb_s']:.0f}**{mark} | {r['target']} | "
                     f"{r['results']} |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--megabytes", type=float, default=16)
    parser.add_argument("--only", nargs="*", help="rows whose label holds one of these")
    parser.add_argument("--runs", type=int, default=RUNS)
    parser.add_argument("--baseline", help="a directory holding an older spotter package")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.json:
        print(json.dumps(measure(args.megabytes, args.only, args.runs)))
        return
    before = None
    if args.baseline:
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(
            [args.baseline] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
        command = [sys.executable, __file__, "--json", "--megabytes", str(args.megabytes),
                   "--runs", str(args.runs)] + (["--only", *args.only] if args.only else [])
        out = subprocess.run(command, env=env, capture_output=True, check=True, text=True)
        before = {r["label"]: r for r in json.loads(out.stdout)}
    for r in measure(args.megabytes, args.only, args.runs):
        mark = "ok" if r["mb_s"] >= r["target"] else "MISSED"
        was = ""
        if before:
            b = before[r["label"]]
            was = f"  before {b['mb_s']:8.0f} MB/s ({b['results']} results)"
        print(f"{r['label']:32} {r['mb_s']:8.0f} MB/s ({r['results']} results) "
              f"target {r['target']} {mark}{was}", flush=True)


if __name__ == "__main__":
    main()
