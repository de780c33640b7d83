"""Benchmarks spotter against the peers users would pick instead.

    python bench/run.py            # the full run: 10 MB workloads, 1/4/16 MB scaling
    python bench/run.py --quick    # small sizes and fewer runs, for development

Every contender runs in this process on the same str; runs are interleaved
(spotter, peer, spotter, peer, ...) and the median is reported. Ratios are
peer time / spotter time: above 1 means spotter is faster. Then the
sections of their own scripts (SECTIONS): exact search against Hyperscan and
the memchr limit, fuzzy raw search against edlib, pathological inputs (each
in a capped child process), fuzzy token search per metric and keyword lists;
--skip leaves any part out.
Writes docs/benchmarks.md and docs/benchmarks.png unless --no-write is given.
"""

import argparse
import os
import platform
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))

import corpus  # noqa: E402
import edlib_table  # noqa: E402
import keywords  # noqa: E402
import memory_probe  # noqa: E402
import pathological  # noqa: E402
import throughput  # noqa: E402
import token_speed  # noqa: E402
import workloads  # noqa: E402
from timing import measure, runs_for, timed  # noqa: E402
import timing  # noqa: E402

SCALING_FUNCTIONS = ["exact_raw_extract", "exact_token_extract", "fuzzy_raw_extract",
                     "fuzzy_token_extract", "conflict solver", "conflict solver, one group"]
MEMORY_FUNCTIONS = SCALING_FUNCTIONS[:5]
# Sections with their own script: rows(texts, quick), markdown(rows) and
# missed(rows) each, in the order they appear in docs/benchmarks.md.
SECTIONS = {"hyperscan": throughput, "edlib": edlib_table, "pathological": pathological,
            "token_speed": token_speed, "keywords": keywords}


def comparison_rows(texts, sizes, quick, only):
    rows = []
    for flavour, text in texts.items():
        mb_big = sizes["big"]
        mb_small = sizes["small"]
        big = corpus.cut(text, mb_big)
        small = corpus.cut(text, mb_small)
        groups = []
        groups += workloads.exact_raw(big, flavour, mb_big)
        groups += workloads.exact_token(big, flavour, mb_big)
        groups += workloads.fuzzy_raw(small, flavour, mb_small, sizes["loop"])
        groups += workloads.fuzzy_token(small, flavour, mb_small)
        for w in groups:
            if only and not any(o in f"{w.function} {w.label}" for o in only):
                continue
            contenders = [("spotter", w.spotter)] + [(p.name, p.run) for p in w.peers]
            # One run of each to size the number of runs (and warm up).
            first = {name: timed(fn)[0] for name, fn in contenders}
            slowest = max(first.values())
            runs = runs_for(sum(first.values()), 6.0 if quick else 30.0, 5 if quick else 9)
            if slowest > 20:
                runs = 1
            med, spread, results = measure(contenders, runs)
            mine = results["spotter"]
            for p in w.peers:
                ok, note = p.check(mine, results[p.name])
                rows.append({
                    "function": w.function, "workload": w.label, "flavour": flavour,
                    "megabytes": w.megabytes, "peer": p.name, "target": p.target,
                    "spotter_s": med["spotter"], "peer_s": med[p.name],
                    "spotter_spread": spread["spotter"], "peer_spread": spread[p.name],
                    "ratio": med[p.name] / med["spotter"], "runs": runs,
                    "agree": ok, "check": note,
                })
                print(format_row(rows[-1]), flush=True)
    return rows


def scaling_rows(texts, sizes, quick):
    targets = corpus.TARGETS
    calls = workloads.CALLS
    rows = []
    for flavour, text in texts.items():
        pieces = {mb: corpus.cut(text, mb) for mb in sizes["scaling"]}
        for function in SCALING_FUNCTIONS:
            contenders = [(f"{mb:g}", (lambda s=s: calls[function](s, targets[flavour])))
                          for mb, s in pieces.items()]
            med, _, results = measure(contenders, 3 if quick else 5)
            lo, hi = sizes["scaling"][0], sizes["scaling"][-1]
            rows.append({"function": function, "flavour": flavour,
                         "seconds": {k: v for k, v in med.items()},
                         "candidates": len(results[f"{hi:g}"]),
                         "ratio": med[f"{hi:g}"] / med[f"{lo:g}"],
                         "size_ratio": hi / lo})
            print(f"scaling {function:22} {flavour:8} "
                  + " ".join(f"{k} MB {v * 1e3:9.1f} ms" for k, v in med.items())
                  + f"  ratio {rows[-1]['ratio']:.1f} (sizes x{hi / lo:g})", flush=True)
            if function == "conflict solver":
                # What the many results cost by themselves: Python building as
                # many (int, int, float) tuples, at each size.
                counts = {k: len(r) for k, r in results.items()}
                reference = [(k, (lambda n=n: [(i, i + 1, 0.5) for i in range(n)]))
                             for k, n in counts.items()]
                ref, _, _ = measure(reference, 3 if quick else 5)
                rows.append({"function": "(reference) Python builds as many result tuples",
                             "flavour": flavour, "seconds": ref,
                             "candidates": counts[f"{hi:g}"],
                             "ratio": ref[f"{hi:g}"] / ref[f"{lo:g}"], "size_ratio": hi / lo,
                             "reference": True})
                print(f"scaling {'(reference) tuples':22} {flavour:8} "
                      + " ".join(f"{k} MB {v * 1e3:9.1f} ms" for k, v in ref.items())
                      + f"  ratio {rows[-1]['ratio']:.1f}", flush=True)
    return rows


def memory_rows(texts, megabytes):
    rows = []
    for flavour, text in texts.items():
        piece = corpus.cut(text, megabytes)
        for function in MEMORY_FUNCTIONS:
            probe = memory_probe.probe("workloads", "call", (function, piece, flavour),
                                       seconds=120)
            if probe["status"] != "ok":
                raise RuntimeError(f"memory probe of {function} on {flavour}: {probe['status']}")
            probe.update(function=function, flavour=flavour, text_bytes=len(piece.encode()))
            probe["per_byte"] = (probe["added"] - probe["result_bytes"]) / probe["text_bytes"]
            rows.append(probe)
            print(f"memory  {function:22} {flavour:8} {probe['added'] / 1e6:8.1f} MB added "
                  f"for {probe['text_bytes'] / 1e6:.1f} MB of text, result "
                  f"{probe['result_bytes'] / 1e6:.1f} MB: {probe['per_byte']:.2f} bytes/byte",
                  flush=True)
    return rows


def format_row(r):
    mbps = r["megabytes"] / r["spotter_s"]
    status = "ok " if r["ratio"] >= r["target"] else "LOW"
    return (f"{r['function']:20} {r['workload']:30} {r['flavour']:7} {r['megabytes']:5g} MB "
            f"{r['peer']:24} spotter {r['spotter_s'] * 1e3:9.2f} ms ({mbps:8.1f} MB/s) "
            f"peer {r['peer_s'] * 1e3:10.2f} ms  ratio {r['ratio']:8.2f} "
            f"(>= {r['target']:g} {status}) "
            f"{'agree' if r['agree'] else 'DISAGREE'}: {r['check']}")


def scaling_missed(row):
    """Above 20 for sizes 16 times apart (the reference rows have no target)."""
    return not row.get("reference") and row["ratio"] > 20 * row["size_ratio"] / 16


def write_markdown(path, rows, scaling, memory, sections, sizes, quick, elapsed):
    lines = [
        "# Benchmarks",
        "",
        "Generated by `make bench` (`bench/run.py`"
        + (" --quick" if quick else "") + f"); the whole run took {elapsed / 60:.0f} minutes.",
        "",
    ] + ([
        "**A quick run**: smaller texts, fewer runs and 5 s caps, for development; the full "
        "`make bench` measures the sizes each section names.", "",
    ] if quick else []) + [
        f"Machine: {platform.machine()}, {os.cpu_count()} cores shared with other work. Times "
        "are " + ("wall-clock" if timing.clock is time.perf_counter else "thread CPU time (so that "
                  "waiting for a shared core counts for no contender)")
        + ", medians of interleaved runs in one process. Python "
        + platform.python_version() + ".",
        "",
        "Corpora are generated from a seeded vocabulary (`bench/corpus.py`): *ascii* is "
        "English-like ASCII prose, *unicode* the same with accented Latin and Greek words. "
        "Targets are planted exactly and with one or two edits.",
        "",
        "**Ratio** = peer time ÷ spotter time, so above 1 means spotter is faster. "
        "**Target** is the ratio the project aims for. **MB/s** is spotter's throughput. "
        "**Agree** says whether spotter's spans matched the peer's where both define the same "
        "answer (the note says what was compared).",
        "",
        "## Against peers",
        "",
        "| function | workload | corpus | MB | peer | spotter ms (min–max) | peer ms (min–max) | "
        "ratio | target | spotter MB/s | runs | agree |",
        "|---|---|---|---:|---|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in rows:
        flag = "" if r["ratio"] >= r["target"] else " ✗"
        lines.append(
            f"| `{r['function']}` | {r['workload']} | {r['flavour']} | {r['megabytes']:g} | "
            f"{r['peer']} | {r['spotter_s'] * 1e3:.2f} ({r['spotter_spread'][0] * 1e3:.2f}–"
            f"{r['spotter_spread'][1] * 1e3:.2f}) | {r['peer_s'] * 1e3:.2f} "
            f"({r['peer_spread'][0] * 1e3:.2f}–{r['peer_spread'][1] * 1e3:.2f}) | "
            f"**{r['ratio']:.2f}**{flag} | ≥ {r['target']:g} | "
            f"{r['megabytes'] / r['spotter_s']:.0f} | {r['runs']} | "
            f"{'yes' if r['agree'] else 'NO'}: "
            f"{r['check']} |")
    if scaling:
        sz = sizes["scaling"]
        lines += ["", "## Scaling", "",
                  f"Time at {sz[-1]:g} MB ÷ time at {sz[0]:g} MB; linear cost gives about "
                  f"{sz[-1] / sz[0]:g}, the target is ≤ 20 for 16/1.", "",
                  "| function | corpus | " + " | ".join(f"{m:g} MB ms" for m in sz)
                  + " | results at largest | ratio |",
                  "|---|---|" + "---:|" * (len(sz) + 2)]
        for s in scaling:
            flag = " ✗" if scaling_missed(s) else ""
            lines.append(f"| {s['function']} | {s['flavour']} | "
                         + " | ".join(f"{v * 1e3:.1f}" for v in s["seconds"].values())
                         + f" | {s['candidates']} | **{s['ratio']:.1f}**{flag} |")
        lines += ["", "\"conflict solver\" finds every 'e' and returns one tuple per group, so "
                  "most of its time goes into the Python result list; the reference row is "
                  "Python alone building as many tuples, for comparison. \"conflict solver, one "
                  "group\" hands the solver one candidate per character (16 million at 16 MB) "
                  "and returns one tuple."]
    if memory:
        lines += ["", "## Memory", "",
                  f"Peak resident memory one call adds, measured in a child process on "
                  f"{memory[0]['text_bytes'] / 1e6:.0f} MB of text; bytes per byte of text after "
                  "subtracting the Python result list. Target ≤ 6. On the *unicode* corpus "
                  "the count includes the UTF-8 form that Python caches on the str besides "
                  "the call's own copies (every probe asks for case_insensitive).", "",
                  "| function | corpus | added MB | result MB | bytes/byte |",
                  "|---|---|---:|---:|---:|"]
        for m in memory:
            lines.append(f"| {m['function']} | {m['flavour']} | {m['added'] / 1e6:.1f} | "
                         f"{m['result_bytes'] / 1e6:.1f} | **{m['per_byte']:.2f}** |")
    for name, result in sections.items():
        lines += [""] + SECTIONS[name].markdown(result)
    lines += ["", "![Ratios against peers](benchmarks.png)", "",
              "How spotter reaches these speeds, and why its shortcuts cannot change a "
              "result: [internals](internals.md#shortcuts).", ""]
    path.write_text("\n".join(lines), encoding="utf-8")


def write_chart(path, rows):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    labels = [f"{r['function'].replace('_extract', '')}: {r['workload']} [{r['flavour']}]\n"
              f"vs {r['peer']}" for r in rows]
    ratios = [r["ratio"] for r in rows]
    targets = [r["target"] for r in rows]
    height = max(4, 0.32 * len(rows) + 1)
    fig, ax = plt.subplots(figsize=(12, height))
    y = range(len(rows))
    colors = ["tab:green" if r >= t else "tab:red" for r, t in zip(ratios, targets)]
    ax.barh(list(y), ratios, color=colors)
    ax.scatter(targets, list(y), marker="|", s=120, color="black", label="target", zorder=3)
    ax.set_xscale("log")
    ax.axvline(1.0, color="grey", linewidth=0.8)
    ax.set_yticks(list(y))
    ax.set_yticklabels(labels, fontsize=6)
    ax.invert_yaxis()
    ax.set_xlabel("peer time / spotter time (log scale; > 1: spotter faster)")
    ax.legend(loc="lower right")
    ax.set_title("spotter against peers: green bars reach their target (|)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small sizes, few runs")
    parser.add_argument("--only", nargs="*", help="run workloads whose name holds one of these")
    parser.add_argument("--no-write", action="store_true", help="print only")
    parser.add_argument("--wall", action="store_true",
                        help="time with the wall clock instead of thread CPU time")
    parser.add_argument("--skip", nargs="*", default=[],
                        choices=["peers", "scaling", "memory"] + list(SECTIONS),
                        help="parts to leave out")
    args = parser.parse_args()
    if args.wall:
        timing.clock = time.perf_counter

    if args.quick:
        sizes = {"big": 1, "small": 0.25, "loop": 0.05, "scaling": [0.25, 1, 4], "memory": 2}
    else:
        sizes = {"big": 10, "small": 1, "loop": 1, "scaling": [1, 4, 16], "memory": 16}
    began = time.perf_counter()
    biggest = max(sizes["big"], sizes["scaling"][-1])
    texts = {flavour: corpus.generate(flavour, biggest) for flavour in ("ascii", "unicode")}
    print(f"corpora: {biggest} MB each, generated in {time.perf_counter() - began:.1f} s",
          flush=True)

    rows = [] if "peers" in args.skip else comparison_rows(texts, sizes, args.quick, args.only)
    sections = {name: module.rows(texts, args.quick) for name, module in SECTIONS.items()
                if name not in args.skip and not args.only}
    scaling = [] if "scaling" in args.skip or args.only else scaling_rows(texts, sizes, args.quick)
    memory = [] if "memory" in args.skip or args.only else memory_rows(texts, sizes["memory"])
    elapsed = time.perf_counter() - began

    print()
    print("ratios (peer time / spotter time; > 1: spotter faster)")
    for r in rows:
        print(format_row(r))
    if not args.no_write:
        docs = ROOT / "docs"
        docs.mkdir(exist_ok=True)
        write_markdown(docs / "benchmarks.md", rows, scaling, memory, sections, sizes,
                       args.quick, elapsed)
        if rows:
            write_chart(docs / "benchmarks.png", rows)
        print(f"wrote {docs / 'benchmarks.md'}" + (" and benchmarks.png" if rows else ""))
    missed = [r for r in rows if r["ratio"] < r["target"]]
    disagree = [r for r in rows if not r["agree"]]
    scaled = [s for s in scaling if not s.get("reference")]
    slow = [s for s in scaled if scaling_missed(s)]
    print(f"{len(rows) - len(missed)}/{len(rows)} ratios reached; "
          f"{len(scaled) - len(slow)}/{len(scaled)} scaling ratios within target; "
          f"{len(disagree)} disagreements"
          + "".join(f"; {name}: {SECTIONS[name].missed(result)} targets missed"
                    for name, result in sections.items()))


if __name__ == "__main__":
    main()
