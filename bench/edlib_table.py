"""Fuzzy raw search against edlib's semi-global search, by threshold and
pattern length.

    python bench/edlib_table.py [--quick] [--only levenshtein]

Each spotter call runs first in a child process with a time cap
(memory_probe): on a tenth of the text, then on the whole text when that
fits the cap; otherwise the tenth's time is extrapolated, and a cell whose
tenth ran out of time is reported as slower than the cap allows. A cell
that fits the cap is then timed in this process the same way as edlib (k =
the largest distance the threshold allows for the longest window): the
median of several rounds of one call each, the two taking turns at going
first, after one call each to warm up.
"""

import math
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402
import memory_probe  # noqa: E402
from timing import measure, runs_for, section_main  # noqa: E402

LENGTHS = [16, 32, 64, 128, 256]
# The quick run keeps every length for "levenshtein", whose target is edlib
# itself, and these for the other metrics.
QUICK_LENGTHS = [16, 64, 256]
ONLY = None  # --only TEXT: just the rows whose label holds TEXT ("levenshtein normalized")
OTHER_METRICS = ["osa", "damerau_levenshtein", "indel", "lcs_seq"]
# (metric, threshold, threshold_kind); levenshtein must reach edlib, the
# others must stay within 3 times of it.
ROWS = ([("levenshtein", 2.0, 0), ("levenshtein", 0.1, 1), ("levenshtein", 0.3, 1)]
        + [(metric, 2.0, 0) for metric in OTHER_METRICS]
        + [(metric, 0.1, 1) for metric in OTHER_METRICS])


def target(metric):
    return 1.0 if metric == "levenshtein" else 1 / 3


def label(metric, threshold, kind):
    return f"{metric} {'normalized' if kind else 'raw'} {threshold:g}"


def pattern_of(text, m):
    """m characters cut from the middle of the text."""
    start = len(text) // 3
    return text[start:start + m]


def largest_distance(m, threshold, kind):
    """The largest distance a window can have and still pass: raw, the
    threshold itself; normalized, the threshold times the longest window
    (m plus the length slack, which stops at 127)."""
    if kind == 0:
        return int(threshold)
    longest = m + min(int(m * threshold), 127)
    k = math.floor(threshold * longest)
    # The product can round below a whole number (0.29 * 100) that passes.
    return k + 1 if (k + 1) / longest <= threshold else k


def spotter_fuzzy_raw(text, pattern, metric, threshold, kind):
    import spotter
    return spotter.fuzzy_raw_extract(text, pattern, False, False, metric, threshold, kind,
                                     ["best_match"])


_cells = {}


def spotter_cell(text, m, metric, threshold, kind, seconds):
    """(seconds per MB, how) of fuzzy_raw_extract with a pattern of m
    characters cut from `text`, under the time cap. Remembered per text and
    call, so that the pathological scaling row reuses this table's cells."""
    key = (len(text), hash(text), m, metric, threshold, kind, seconds)
    if key not in _cells:
        pattern = pattern_of(text, m)
        _cells[key] = memory_probe.per_megabyte(
            "edlib_table", "spotter_fuzzy_raw",
            lambda piece: (piece, pattern, metric, threshold, kind), text, seconds)
    return _cells[key]


def edlib_call(text, pattern, k):
    import edlib
    return lambda: edlib.align(pattern, text, mode="HW", task="locations", k=k)


# The rounds of a paired timing: as many as fit in this many seconds, within
# these bounds.
PAIRED_SECONDS = 2.0
PAIRED_RUNS = (5, 21)


def paired_seconds(text, m, metric, threshold, kind, k):
    """Medians and (min, max) spreads of spotter's and edlib's calls on
    `text`, timed in the same rounds, each round alternating which goes
    first, after one warm-up call each."""
    pattern = pattern_of(text, m)
    contenders = [("spotter", lambda: spotter_fuzzy_raw(text, pattern, metric, threshold, kind)),
                  ("edlib", edlib_call(text, pattern, k))]
    warm, _, _ = measure(contenders, 1)
    runs = max(PAIRED_RUNS[0], runs_for(sum(warm.values()), PAIRED_SECONDS, PAIRED_RUNS[1]))
    return measure(contenders, runs, alternate=True)[:2] + (runs,)


def edlib_seconds(text, pattern, k):
    med, _, _ = measure([("edlib", edlib_call(text, pattern, k))], 3)
    return med["edlib"]


def rows(texts, quick):
    text = corpus.cut(texts["ascii"], 0.2 if quick else 1)
    megabytes = len(text.encode()) / 1e6
    seconds = 5.0 if quick else 20.0
    edlib_s = {}
    out = []
    for metric, threshold, kind in ROWS:
        if ONLY is not None and ONLY not in label(metric, threshold, kind):
            continue
        cells = []
        for m in QUICK_LENGTHS if quick and metric != "levenshtein" else LENGTHS:
            k = largest_distance(m, threshold, kind)
            per_mb, how = spotter_cell(text, m, metric, threshold, kind, seconds)
            spread = None
            if how == "measured":
                # Fits the cap: both timed side by side.
                med, spread, runs = paired_seconds(text, m, metric, threshold, kind, k)
                per_mb, edlib_per_mb = med["spotter"] / megabytes, med["edlib"] / megabytes
                how = f"median of {runs}"
            else:
                if (m, k) not in edlib_s:
                    edlib_s[m, k] = edlib_seconds(text, pattern_of(text, m), k) / megabytes
                edlib_per_mb = edlib_s[m, k]
            ratio = edlib_per_mb / per_mb if per_mb else None
            cells.append({"m": m, "k": k, "spotter_per_mb": per_mb, "how": how,
                          "edlib_per_mb": edlib_per_mb, "ratio": ratio, "spread": spread})
            print(f"edlib   {label(metric, threshold, kind):35} m={m:3} "
                  f"k={k:3}: spotter {cell_text(cells[-1])}, edlib "
                  f"{1 / edlib_per_mb:.1f} MB/s, ratio {ratio or 0:.2f}"
                  f"{spread_text(spread, megabytes)}", flush=True)
        out.append({"metric": metric, "threshold": threshold, "kind": kind,
                    "megabytes": megabytes, "cap": seconds, "cells": cells})
    return out


def spread_text(spread, megabytes):
    """The slowest and fastest rounds of a paired timing, in MB/s."""
    if spread is None:
        return ""
    return "; rounds " + ", ".join(
        f"{name} {megabytes / hi:.3g}-{megabytes / lo:.3g}" for name, (lo, hi) in spread.items())


def cell_text(cell):
    if cell["spotter_per_mb"] is None:
        return cell["how"]
    mbps = 1 / cell["spotter_per_mb"]
    if cell["how"] == "capped":
        return f"< {mbps:.3g} MB/s (capped)"
    return f"{'~' if cell['how'] == 'extrapolated' else ''}{mbps:.3g} MB/s"


def cell_missed(row, cell):
    return cell["ratio"] is None or cell["how"] == "capped" or cell["ratio"] < target(row["metric"])


def missed(rows):
    """How many cells miss their target."""
    return sum(cell_missed(r, c) for r in rows for c in r["cells"])


def markdown(rows):
    if not rows:
        return []
    first = rows[0]
    lengths = sorted({c["m"] for r in rows for c in r["cells"]})
    lines = [
        "## Fuzzy raw search against edlib", "",
        f"`fuzzy_raw_extract` on {first['megabytes']:.1f} MB of the *ascii* corpus with a "
        "pattern of m characters cut from it, against edlib's semi-global search "
        "(`edlib.align(pattern, text, mode=\"HW\", task=\"locations\", k=k)`), k being the "
        "largest distance the threshold allows for the longest window. Each cell: spotter's "
        "MB/s and the ratio edlib time ÷ spotter time. Target: ≥ 1 for \"levenshtein\", "
        "≥ 1/3 (within 3 times of edlib) for the other metrics. Each spotter call runs first in a "
        f"child process capped at {first['cap']:g} s, on a tenth of the text: ~ marks "
        "a time extrapolated from that tenth, \"capped\" a tenth that ran out of time (its "
        "MB/s is an upper bound). A cell without a mark fits the cap and is timed as edlib is: "
        f"the median of {PAIRED_RUNS[0]} to {PAIRED_RUNS[1]} rounds of one call each (thread CPU "
        "time), spotter and edlib "
        "taking turns at going first, after a warm-up call each.", "",
        "| metric | threshold | " + " | ".join(f"m = {m}" for m in lengths) + " |",
        "|---|---|" + "---:|" * len(lengths),
    ]
    for r in rows:
        by_length = {c["m"]: c for c in r["cells"]}
        cells = []
        for m in lengths:
            if m not in by_length:
                cells.append("")
                continue
            c = by_length[m]
            ratio = "" if c["ratio"] is None else f"**{c['ratio']:.2g}**"
            cells.append(f"{cell_text(c)} {ratio}{' ✗' if cell_missed(r, c) else ''} "
                         f"(k={c['k']})")
        lines.append(f"| {r['metric']} | {'normalized' if r['kind'] else 'raw'} "
                     f"{r['threshold']:g} | " + " | ".join(cells) + " |")
    return lines


if __name__ == "__main__":
    section_main(sys.modules[__name__], ["ascii"], lambda quick: 1)
