"""Single-call fuzzy token search, MB/s per metric on generated ASCII text.

    python bench/token_speed.py [--megabytes 16] [--only TEXT ...] [--baseline DIR]

Every metric at raw threshold 2 and normalized 0.2 (the Jaro metrics at
0.15 either way), pattern "morquex tazzel", separator ' ', case-sensitive.
Targets: 1 GB/s, 300 MB/s for the Jaro metrics. --baseline DIR also loads the
spotter module found in DIR (a copy of an older build's installed package)
into this process and times it on the same text, row by row, its calls
alternating with the current build's, so that before and after meet the same
load on a shared machine.

Each row first makes one untimed call per build: the first call of a row
pays for the comparator's caches and the allocator's first pages, which the
median of a few calls would otherwise count whenever the machine is busy.
"""

import argparse
import importlib.util
import statistics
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


def load_spotter(directory):
    """The spotter extension module found in `directory`, loaded beside the
    one imported as usual (each build is its own shared object)."""
    [path] = Path(directory).glob("spotter.*.so")
    spec = importlib.util.spec_from_file_location("spotter", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def measure(megabytes, only, runs, text=None, builds=None):
    """Per row, per build (name -> module; the imported spotter alone by
    default): MB/s from the median of `runs` timed calls after one untimed
    call, the builds' calls alternating, in turn first."""
    if builds is None:
        import spotter

        builds = {"current": spotter}
    text = corpus.generate("ascii", megabytes) if text is None else text
    size = len(text.encode()) / 1e6
    pattern = corpus.TARGETS["ascii"]["phrase"]
    rows = {name: [] for name in builds}
    order = list(builds.items())
    for label, metric, threshold, kind in cases(only):
        def call(module, metric=metric, threshold=threshold, kind=kind):
            return module.fuzzy_token_extract(text, pattern, " ", False, False, metric,
                                              threshold, kind, ["best_match"])
        times = {name: [] for name in builds}
        results = {name: call(module) for name, module in order}
        for round_ in range(runs):
            for name, module in order if round_ % 2 == 0 else order[::-1]:
                seconds, results[name] = timed(lambda module=module: call(module))
                times[name].append(seconds)
        for name in builds:
            rows[name].append({"label": label, "mb_s": size / statistics.median(times[name]),
                               "results": len(results[name]),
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
    out = measure(megabytes, None, RUNS, text)["current"]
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
    args = parser.parse_args()
    builds = {"current": __import__("spotter")}
    if args.baseline:
        builds["before"] = load_spotter(args.baseline)
    measured = measure(args.megabytes, args.only, args.runs, builds=builds)
    for i, r in enumerate(measured["current"]):
        mark = "ok" if r["mb_s"] >= r["target"] else "MISSED"
        was = ""
        if args.baseline:
            b = measured["before"][i]
            was = f"  before {b['mb_s']:8.0f} MB/s ({b['results']} results)"
        print(f"{r['label']:32} {r['mb_s']:8.0f} MB/s ({r['results']} results) "
              f"target {r['target']} {mark}{was}", flush=True)


if __name__ == "__main__":
    main()
