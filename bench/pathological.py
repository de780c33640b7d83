"""Inputs that once cost far more than their size suggests, each run in a
child process with a time and a memory cap next to a reference call of the
same size; and how fuzzy raw search scales with the pattern's length.

    python bench/pathological.py [--quick]

Targets: every case under 1 s per MB of text (under 1 s per 100 KB where the
threshold keeps every window), and a peak within 6 bytes per text byte plus
the result. Scaling: the time per MB grows at most linearly with the number
of 64-bit words the pattern takes.
"""

import math
import random
import sys
from dataclasses import dataclass
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402
import edlib_table  # noqa: E402
import memory_probe  # noqa: E402
from timing import section_main  # noqa: E402

INF = float("inf")
SECONDS_PER_MB = 1.0
KEEP_ALL_MEGABYTES = 0.1   # the unit of text for cases that keep every window
BYTES_PER_BYTE = 6.0
SCALING_LENGTHS = [8, 16, 32, 64, 128, 256, 512]
SCALING_THRESHOLDS = [(2.0, 0), (0.1, 1), (0.3, 1)]
# A cell may cost this much more per word than the one-word patterns before
# it counts as growing faster than linearly.
SCALING_SLACK = 1.5
ONLY = None  # --only: the cases whose label holds this text, without the scaling rows


@dataclass
class Case:
    label: str
    function: str
    args: tuple
    reference_label: str
    reference_function: str
    reference_args: tuple
    keeps_all: bool = False


def random_text(size, letters=10, seed=7):
    rng = random.Random(seed)
    return "".join(rng.choice("abcdefghij"[:letters]) for _ in range(size))


def cases():
    a400, a1m = "a" * 400_000, "a" * 1_000_000
    a130 = "a" * 130
    r100k = random_text(100_000)
    p64, p65 = r100k[5000:5064], r100k[5000:5065]
    words20k = corpus.generate("ascii", 0.02)
    p300, p200 = words20k[1000:1300], words20k[1000:1200]
    p300_edited = "".join(c if i % 50 else "#" for i, c in enumerate(p300))
    ab300k, ab100k = "ab" * 150_000, "ab" * 50_000
    tokens1m = "a " * 500_000
    return [
        Case("fuzzy_raw 'a'*400k, 'a'*130, levenshtein raw 129", "fuzzy_raw_extract",
             (a400, a130, False, False, "levenshtein", 129.0, 0, []),
             "threshold 130 (same windows)", "fuzzy_raw_extract",
             (a400, a130, False, False, "levenshtein", 130.0, 0, []), True),
        Case("fuzzy_raw 'a'*1M, 'a'*130, levenshtein raw 129", "fuzzy_raw_extract",
             (a1m, a130, False, False, "levenshtein", 129.0, 0, []),
             "threshold 130 (same windows)", "fuzzy_raw_extract",
             (a1m, a130, False, False, "levenshtein", 130.0, 0, []), True),
        Case("fuzzy_raw 'a'*400k, 'a'*130, levenshtein normalized 0.45", "fuzzy_raw_extract",
             (a400, a130, False, False, "levenshtein", 0.45, 1, []),
             "exact_raw, same input", "exact_raw_extract", (a400, a130, False, False, []), True),
        Case("exact_token 'a'*1M, 'a'*3000, ' '", "exact_token_extract",
             (a1m, "a" * 3000, " ", False, False),
             "exact_raw, same input", "exact_raw_extract",
             (a1m, "a" * 3000, False, False, [])),
        Case("fuzzy_raw 100 KB of 10 letters, 64-char pattern, levenshtein normalized 1",
             "fuzzy_raw_extract", (r100k, p64, False, False, "levenshtein", 1.0, 1, []),
             "exact_raw, same input", "exact_raw_extract", (r100k, p64, False, False, []), True),
        Case("the same, 65-char pattern", "fuzzy_raw_extract",
             (r100k, p65, False, False, "levenshtein", 1.0, 1, []),
             "64-char pattern", "fuzzy_raw_extract",
             (r100k, p64, False, False, "levenshtein", 1.0, 1, []), True),
        Case("the same, 65-char pattern, osa", "fuzzy_raw_extract",
             (r100k, p65, False, False, "osa", 1.0, 1, []),
             "64-char pattern, osa", "fuzzy_raw_extract",
             (r100k, p64, False, False, "osa", 1.0, 1, []), True),
        Case("fuzzy_token 'ab'*150k, 'xyz', 'abab', hamming raw 0", "fuzzy_token_extract",
             (ab300k, "xyz", "abab", False, False, "hamming", 0.0, 0, []),
             "exact_token, same input", "exact_token_extract",
             (ab300k, "xyz", "abab", False, False)),
        Case("fuzzy_token 'ab'*50k, 'xyz', 'abab', levenshtein raw inf", "fuzzy_token_extract",
             (ab100k, "xyz", "abab", False, False, "levenshtein", INF, 0, []),
             "exact_token, same input", "exact_token_extract",
             (ab100k, "xyz", "abab", False, False), True),
        Case("the same, damerau_levenshtein normalized 1", "fuzzy_token_extract",
             (ab100k, "xyz", "abab", False, False, "damerau_levenshtein", 1.0, 1, []),
             "exact_token, same input", "exact_token_extract",
             (ab100k, "xyz", "abab", False, False), True),
        Case("fuzzy_raw 20 KB, 300-char pattern, damerau_levenshtein normalized 1",
             "fuzzy_raw_extract",
             (words20k, p300, False, False, "damerau_levenshtein", 1.0, 1, []),
             "exact_raw, same input", "exact_raw_extract", (words20k, p300, False, False, []),
             True),
        Case("fuzzy_raw 20 KB, 200-char pattern, jaro normalized 1", "fuzzy_raw_extract",
             (words20k, p200, False, False, "jaro", 1.0, 1, []),
             "exact_raw, same input", "exact_raw_extract", (words20k, p200, False, False, []),
             True),
    ] + [
        Case(f"fuzzy_raw 20 KB, {label}, best_match", "fuzzy_raw_extract",
             (words20k, pattern, False, False, metric, 1.0, 1, ["best_match"]),
             "exact_raw, same input", "exact_raw_extract", (words20k, found, False, False, []),
             True)
        # The edited pattern is not in the text: the first window's score
        # bounds the walk. The reference searches the unedited one.
        for label, pattern, found, metric in [
            ("300-char pattern, damerau_levenshtein normalized 1", p300, p300,
             "damerau_levenshtein"),
            ("200-char pattern, jaro normalized 1", p200, p200, "jaro"),
            ("300-char pattern edited, levenshtein normalized 1", p300_edited, p300,
             "levenshtein"),
        ]
    ] + [
        # Found here: isolated-character counts over a million overlapping
        # hits in one group, and token windows of 200 tokens each.
        Case("exact_raw 'a'*1M, 'a'*3000, minimum_isolated_character", "exact_raw_extract",
             (a1m, "a" * 3000, False, False, ["minimum_isolated_character"]),
             "best_match instead", "exact_raw_extract",
             (a1m, "a" * 3000, False, False, ["best_match"])),
        Case("fuzzy_token 1 MB of 'a ', 200-token pattern, levenshtein raw 2",
             "fuzzy_token_extract",
             (tokens1m, "a " * 199 + "b", " ", False, False, "levenshtein", 2.0, 0,
              ["best_match"]),
             "exact_token, same input", "exact_token_extract",
             (tokens1m, "a " * 199 + "b", " ", False, False)),
    ]


def text_bytes(args):
    return len(args[0].encode())


def judge(probe, args, keeps_all):
    """(time within target, memory within target) for a probe; the memory of
    a probe stopped by the time cap is unknown and not held against it."""
    unit = KEEP_ALL_MEGABYTES if keeps_all else 1.0
    size = text_bytes(args)
    fast = probe["status"] == "ok" and probe["seconds"] <= SECONDS_PER_MB * size / 1e6 / unit
    lean = probe["status"] != "MemoryError" and (
        probe["added"] is None or probe["added"] - probe["result_bytes"] <= BYTES_PER_BYTE * size)
    return fast, lean


def case_rows(quick):
    seconds = 5.0 if quick else memory_probe.SECONDS
    out = []
    for case in cases():
        if ONLY is not None and ONLY not in case.label:
            continue
        found = memory_probe.probe("spotter", case.function, case.args, seconds)
        reference = memory_probe.probe("spotter", case.reference_function,
                                       case.reference_args, seconds)
        fast, lean = judge(found, case.args, case.keeps_all)
        row = {"label": case.label, "reference": case.reference_label,
               "megabytes": text_bytes(case.args) / 1e6, "keeps_all": case.keeps_all,
               "probe": found, "reference_probe": reference, "fast": fast, "lean": lean,
               "cap": seconds}
        out.append(row)
        print(f"pathological {case.label:70} "
              f"{probe_text(found, seconds, text_bytes(case.args))}; reference "
              f"{probe_text(reference, seconds)}", flush=True)
    return out


def scaling_rows(texts, quick):
    """Seconds per MB for each pattern length and threshold, on the edlib table's text."""
    text = corpus.cut(texts["ascii"], 0.2 if quick else 1)
    lengths = [8, 64, 512] if quick else SCALING_LENGTHS
    seconds = 5.0 if quick else memory_probe.SECONDS
    out = []
    for threshold, kind in SCALING_THRESHOLDS:
        cells = [(m,) + edlib_table.spotter_cell(text, m, "levenshtein", threshold, kind, seconds)
                 for m in lengths]
        one_word = max((s for m, s, _ in cells if m <= 64 and s is not None), default=None)
        row = {"threshold": threshold, "kind": kind, "cells": []}
        for m, per_mb, how in cells:
            words = math.ceil(m / 64)
            linear = one_word is not None and per_mb is not None and how != "capped" and \
                per_mb <= SCALING_SLACK * one_word * words
            row["cells"].append({"m": m, "words": words, "per_mb": per_mb, "how": how,
                                 "linear": linear})
        out.append(row)
        print(f"pattern length, levenshtein {'normalized' if kind else 'raw'} {threshold:g}: "
              + ", ".join(f"m={c['m']} {seconds_text(c['per_mb'], c['how'])}/MB"
                          for c in row["cells"]), flush=True)
    return out


def rows(texts, quick):
    return {"cases": case_rows(quick),
            "scaling": scaling_rows(texts, quick) if ONLY is None else []}


def seconds_text(seconds, how):
    if seconds is None:
        return how
    mark = {"capped": "> ", "extrapolated": "~"}.get(how, "")
    return f"{mark}{seconds:.3g} s"


def probe_text(p, cap, text_bytes=None):
    """Time and peak; with `text_bytes`, also the peak beyond the result per text byte."""
    if p["status"] == "capped":
        return f"capped (> {cap:g} s)"
    if p["status"] == "MemoryError":
        return f"MemoryError (over the cap) after {p['seconds']:.3g} s"
    if p["status"] != "ok":
        return p["status"]
    beyond = "" if text_bytes is None else \
        f" ({(p['added'] - p['result_bytes']) / text_bytes:.1f} B/byte beyond the result)"
    return f"{p['seconds']:.3g} s, {p['added'] / 1e6:.1f} MB{beyond}"


def missed(rows):
    """How many cases and scaling cells miss their targets."""
    return (sum(not (r["fast"] and r["lean"]) for r in rows["cases"])
            + sum(not c["linear"] for r in rows["scaling"] for c in r["cells"]))


def markdown(rows):
    if not rows:
        return []
    cap = rows["cases"][0]["cap"] if rows["cases"] else memory_probe.SECONDS
    lines = [
        "## Pathological inputs", "",
        "Each call runs in a child process capped at "
        f"{cap:g} s and {memory_probe.MEMORY >> 30} GB of address space (`bench/pathological.py`); "
        "time and the peak resident memory the call adds, next to a reference call on the "
        f"same text. Targets: under {SECONDS_PER_MB:g} s per MB of text (per 100 KB for the "
        "cases marked *keeps all*, whose threshold keeps every window) and at most "
        f"{BYTES_PER_BYTE:g} bytes of peak per text byte beyond the result (the list, its "
        "tuples and their members as the interpreter allocates them, each object once).", "",
        "| call | text MB | keeps all | time, peak | reference | reference time, peak |",
        "|---|---:|---|---|---|---|",
    ]
    for r in rows["cases"]:
        flags = ("" if r["fast"] else " ✗ time") + ("" if r["lean"] else " ✗ memory")
        lines.append(f"| {r['label']} | {r['megabytes']:.2f} | {'yes' if r['keeps_all'] else ''} "
                     f"| **{probe_text(r['probe'], r['cap'], r['megabytes'] * 1e6)}**{flags} | "
                     f"{r['reference']} | "
                     f"{probe_text(r['reference_probe'], r['cap'])} |")
    if rows["scaling"]:
        lengths = [c["m"] for c in rows["scaling"][0]["cells"]]
        lines += [
            "", "Pattern length: seconds per MB of `fuzzy_raw_extract` with \"levenshtein\" on "
            "the edlib table's text, a pattern of m characters cut from it (same cells as that "
            "table where they meet; ~ extrapolated from a tenth of the text, > capped). "
            "Target: at most linear in the number of 64-bit words of the pattern, i.e. within "
            f"{SCALING_SLACK:g} × words × the slowest one-word cell.", "",
            "| threshold | " + " | ".join(f"m = {m}" for m in lengths) + " |",
            "|---|" + "---:|" * len(lengths),
        ]
        for r in rows["scaling"]:
            lines.append(f"| {'normalized' if r['kind'] else 'raw'} {r['threshold']:g} | "
                         + " | ".join(seconds_text(c["per_mb"], c["how"])
                                      + ("" if c["linear"] else " ✗") for c in r["cells"])
                         + " |")
    return lines


if __name__ == "__main__":
    section_main(sys.modules[__name__], ["ascii"], lambda quick: 1)
