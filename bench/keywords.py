"""A whole list of names in one text: keyword tools against spotter.

    python bench/keywords.py [--quick]

10 MB of generated English-like text (1 MB with --quick) per list, with
lists of 1,000 and 10,000 generated names; per 1,000 names, 300 are planted
exactly and 300 with one or two edits. Peers take the whole list at once;
the loop of single spotter calls (one call per name over the whole text) is
timed on a sample of names and scaled to the list. The rows of
`spotter_many.PatternSet` appear once that module is installed.
"""

import gc
import hashlib
import re
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402
import memory_probe  # noqa: E402
from timing import clock, runs_for, section_main, timed  # noqa: E402

try:
    import spotter_many
except ImportError:
    spotter_many = None

SAMPLE = 10            # names timed in the loop of single calls
BUILD_NAMES = 100_000
BUILD_SECONDS = 2.0    # target for building a set of BUILD_NAMES names
BUILD_BYTES_PER_CHAR = 200
SEARCH_BYTES_PER_BYTE = 6  # peak a search adds per text byte beyond its result
THREADS_TARGET = 1.7
PART = 10              # a capped Hyperscan edit distance: on 1/PART of the text, with
NAME_PARTS = (10, 100)  # every 10th name, or where that runs out of time every 100th
RUN_BUDGET = 0.5       # seconds: see median_seconds
MOST_RUNS = 41
ONLY = None            # --only TEXT: just the mode rows whose label holds TEXT ("set": build, threads)

# (mode, metric, threshold, threshold_kind) of each set; the single function
# of the loop is spotter.<mode>_extract with the same options.
MODES = [("exact_raw", None, None, 0), ("exact_token", None, None, 0),
         ("fuzzy_raw", "levenshtein", 1.0, 0), ("fuzzy_raw", "levenshtein", 2.0, 0),
         ("fuzzy_token", "levenshtein", 2.0, 0), ("fuzzy_token", "levenshtein", 0.1, 1),
         ("fuzzy_token", "osa", 2.0, 0), ("fuzzy_token", "osa", 0.1, 1)]
OTHER_TOKEN_METRICS = [("damerau_levenshtein", 2.0, 0), ("indel", 2.0, 0), ("lcs_seq", 2.0, 0),
                       ("hamming", 2.0, 0), ("prefix", 2.0, 0), ("postfix", 2.0, 0),
                       ("jaro", 0.15, 1), ("jaro_winkler", 0.15, 1)]


def mode_label(mode, metric, threshold, kind):
    if metric is None:
        return mode
    return f"{mode} {metric} {'normalized' if kind else 'raw'} {threshold:g}"


# ---------------------------------------------------------------- spotter

def single_call(name, text, mode, metric, threshold, kind):
    import spotter
    if mode == "exact_raw":
        return spotter.exact_raw_extract(text, name, False, False, ["best_match"])
    if mode == "exact_token":
        return spotter.exact_token_extract(text, name, " ", False, False)
    if mode == "fuzzy_raw":
        return spotter.fuzzy_raw_extract(text, name, False, False, metric, threshold, kind,
                                         ["best_match"])
    return spotter.fuzzy_token_extract(text, name, " ", False, False, metric, threshold, kind,
                                       ["best_match"])


def median_seconds(fn):
    """(seconds, last result) of fn(): one run where it takes RUN_BUDGET or
    more, else the median of as many runs as fit in RUN_BUDGET (3 to
    MOST_RUNS) one after another, as a list is searched over many texts:
    one run of a millisecond is all noise, and a collection before each one
    (as `timed` does) leaves the caches cold for the next."""
    first, result = timed(fn)
    if first >= RUN_BUDGET:
        return first, result
    seconds = []
    gc.disable()
    try:
        for _ in range(runs_for(first, RUN_BUDGET, MOST_RUNS)):
            t0 = clock()
            result = fn()
            seconds.append(clock() - t0)
    finally:
        gc.enable()
    return statistics.median(seconds), result


def loop_seconds(names, text, options):
    """The loop of single calls over the whole list, timed on SAMPLE names
    spread over the list and scaled to its length."""
    step = max(1, len(names) // SAMPLE)
    sample = names[::step][:SAMPLE]
    seconds, _ = median_seconds(lambda: [single_call(n, text, *options) for n in sample])
    return seconds * len(names) / len(sample)


def pattern_set(names, mode, metric, threshold, kind):
    token = {"tokenizer_pattern": " "} if mode.endswith("token") else {}
    fuzzy = {"metric": metric, "threshold": threshold, "threshold_kind": kind} \
        if metric is not None else {}
    return spotter_many.PatternSet(names, mode, **token, **fuzzy)


def build_set(names, mode):
    """A set of `names` (for the memory probe: the child keeps it alive)."""
    return [pattern_set(names, mode, None, None, 0)]


def set_search(text, ps):
    """ps.search(text), for the memory probe: the set arrives pickled and is
    rebuilt before the search is measured."""
    return ps.search(text)


def search_memory(ps, text, cap):
    """The peak that one search of `text` with `ps` adds beyond its result,
    per text byte (in a child process), or None where the probe failed."""
    probe = memory_probe.probe("keywords", "set_search", (text, ps), max(cap, 30))
    if probe["status"] != "ok":
        return None
    return (probe["added"] - probe["result_bytes"]) / len(text.encode())


# ---------------------------------------------------------------- peers

def bounded(text):
    """Keeps the (start, end) hits that are whole space-separated tokens."""
    n = len(text)

    def keep(hits):
        return [(a, b) for a, b in hits
                if (a == 0 or text[a - 1] in " \n") and (b == n or text[b] in " \n")]
    return keep


def peers(names, text):
    """(name, build, search) per keyword tool; search(built) returns the
    whole-token hits as (start, end)."""
    import ahocorasick_rs
    import flashtext
    import flashtext2

    from throughput import hyperscan_scanner

    keep = bounded(text)
    data = text.encode()  # ascii: byte offsets are character offsets
    lengths = [len(n) for n in names]

    def flashtext_build():
        k = flashtext.KeywordProcessor(case_sensitive=True)
        for n in names:
            k.add_keyword(n)
        return k

    def flashtext2_build():
        k = flashtext2.KeywordProcessor(True)
        k.add_keywords_from_iter(names)
        return k

    return [
        ("flashtext", flashtext_build,
         lambda k: [(a, b) for _, a, b in k.extract_keywords(text, span_info=True)]),
        ("flashtext2", flashtext2_build,
         lambda k: [(a, b) for _, a, b in k.extract_keywords_with_span(text)]),
        ("ahocorasick-rs + boundary check",
         lambda: ahocorasick_rs.AhoCorasick(names),
         lambda ac: keep([(a, b) for _, a, b in
                          ac.find_matches_as_indexes(text, overlapping=True)])),
        ("Hyperscan literals + boundary check",
         lambda: hyperscan_scanner([re.escape(n.encode()) for n in names], 0),
         lambda scan: keep([(to - lengths[i], to) for i, to in scan(data)])),
    ]


def edit_distance_scanner(names, k):
    """A Hyperscan scanner of `names` within `k` edits (throughput.hyperscan_scanner)."""
    import hyperscan

    from throughput import hyperscan_scanner
    ext = [hyperscan.ExpressionExt(flags=hyperscan.HS_EXT_FLAG_EDIT_DISTANCE, min_offset=0,
                                   max_offset=0, min_length=0, edit_distance=k,
                                   hamming_distance=0)] * len(names)
    return hyperscan_scanner([re.escape(n.encode()) for n in names], 0, ext)


def hyperscan_edit_distance(names, text, k):
    """Build and scan of a Hyperscan database of `names` within `k` edits:
    the match ends (run in a child process under a cap)."""
    return edit_distance_scanner(names, k)(text.encode())


def hyperscan_edit_distance_parts(names, text, k):
    """The same, timed in its parts: {"build_s", "scan_s"}, thread CPU time
    (run in a child process under a cap)."""
    data = text.encode()
    t0 = time.thread_time()
    scan = edit_distance_scanner(names, k)
    t1 = time.thread_time()
    scan(data)
    return {"build_s": t1 - t0, "scan_s": time.thread_time() - t1}


def hyperscan_edit_distance_row(names, text, k, cap):
    """(status, seconds) of Hyperscan's edit distance over the whole list and
    text: measured ("ok") where it fits the cap; else "extrapolated" from
    every 10th (or 100th) name of NAME_PARTS on 1/PART of the text, the build
    scaled by the names and the scan by names and text; "capped" (the cap)
    where even the smallest part runs out of time. The scan grows about linearly with both, the build a
    little faster than with the names (1,000 names within 2 edits on the
    quick text: build 9.4 s and scan 2.9 s whole, 6.9 s and 2.8 s scaled
    from the part; within 1 edit 3.1 s whole, 3.0 s scaled), so an
    estimate errs low, and the ratio from it with it."""
    whole = memory_probe.probe("keywords", "hyperscan_edit_distance", (names, text, k), cap)
    if whole["status"] == "ok":
        return "ok", whole["seconds"]
    piece = corpus.cut(text, len(text.encode()) / 1e6 / PART)
    by_text = len(text.encode()) / len(piece.encode())
    for share in NAME_PARTS:
        sample = names[::share]
        part = memory_probe.probe("keywords", "hyperscan_edit_distance_parts",
                                  (sample, piece, k), cap)
        if part["status"] == "ok":
            by_names = len(names) / len(sample)
            times = part["value"]
            return "extrapolated", (times["build_s"] * by_names
                                    + times["scan_s"] * by_names * by_text)
    return whole["status"], cap


# ---------------------------------------------------------------- rows

def list_rows(names, text, quick):
    """The rows of one list: peers (build and search), per mode the loop and
    the set, and Hyperscan's edit distance for the fuzzy raw modes."""
    cap = 5.0 if quick else memory_probe.SECONDS
    out = {"names": len(names), "megabytes": len(text.encode()) / 1e6, "peers": [],
           "modes": [], "cap": cap}
    for name, build, search in peers(names, text):
        build_s, built = timed(build)
        search_s, found = median_seconds(lambda: search(built))
        out["peers"].append({"peer": name, "build_s": build_s, "search_s": search_s,
                             "hits": len(found)})
        print(f"keywords {len(names):6} names {name:36} build {build_s:7.3f} s "
              f"search {search_s:7.3f} s, {len(found)} hits", flush=True)
    for options in MODES + [("fuzzy_token",) + m for m in OTHER_TOKEN_METRICS]:
        mode, metric, threshold, kind = options
        if ONLY is not None and ONLY not in mode_label(*options):
            continue
        if loop_target(mode_label(*options)) != 100 and spotter_many is None:
            continue  # those rows only compare the set with the loop
        row = {"mode": mode_label(*options), "loop_s": loop_seconds(names, text, options)}
        if mode == "fuzzy_raw":
            row["hyperscan_status"], row["hyperscan_s"] = hyperscan_edit_distance_row(
                names, text, int(threshold), cap)
        if spotter_many is not None:
            build_s, ps = timed(lambda: pattern_set(names, *options))
            set_s, found = median_seconds(lambda: ps.search(text))
            row.update(set_build_s=build_s, set_s=set_s, set_hits=len(found),
                       set_bytes_per_byte=search_memory(ps, text, cap))
        out["modes"].append(row)
        print(f"keywords {len(names):6} names {row['mode']:36} loop {row['loop_s']:9.2f} s"
              + (f" set {row['set_s']:.3f} s" if "set_s" in row else "")
              + (f" search memory {row['set_bytes_per_byte']:.2f} B/byte"
                 if row.get("set_bytes_per_byte") is not None else "")
              + (f" Hyperscan edit distance {row['hyperscan_status']} "
                 f"{row['hyperscan_s'] or 0:.1f} s" if "hyperscan_s" in row else ""), flush=True)
    return out


THREAD_MODES = MODES[:3] + MODES[4:5]  # one set of each mode
THREAD_SECONDS = 0.3   # one thread's work per half, at least (thread start-up is noise)
THREAD_ROUNDS = 5


def control_search(h):
    """Work that releases the interpreter lock throughout and shares nothing
    between threads: SHA-256 of the half's bytes (hashlib drops the lock
    for inputs this long). Its two-thread ratio is what the machine allows
    at that moment."""
    data = h.encode()
    return lambda: hashlib.sha256(data).digest()


def thread_ratio(ps, text):
    """(throughput ratio, CPU ratio, control ratio): the throughput of two
    threads, each searching its own half of `text` with the set `ps`, over
    that of one thread searching both halves in turn, in wall-clock time,
    since the point is two cores at once, the best of THREAD_ROUNDS; the CPU
    time the searches take in two threads over that in one (about 1 where
    nothing the threads share slows them, whatever else the machine runs);
    and the same throughput ratio for `control_search`, measured in the same
    rounds, interleaved: on a machine busy with other work both read low,
    and a set ratio near the control's says that nothing in the search
    serialises the threads. Each half is searched as many times as makes a
    thread's work last THREAD_SECONDS, so that starting threads is
    negligible."""
    halves = [text[:len(text) // 2], text[len(text) // 2:]]
    jobs = {"set": [lambda h=h: ps.search(h) for h in halves],
            "control": [control_search(h) for h in halves]}
    repeats = {}
    for kind, fns in jobs.items():
        once, _ = timed(fns[0])
        repeats[kind] = max(1, min(10_000, round(THREAD_SECONDS / max(once, 1e-6))))
    cpu = {"one": [], "two": []}

    def work(kind, i, label):
        fn = jobs[kind][i]
        t0 = time.thread_time()
        for _ in range(repeats[kind]):
            fn()
        if kind == "set":
            cpu[label].append(time.thread_time() - t0)

    def one_thread(kind):
        for i in range(2):
            work(kind, i, "one")

    def two_threads(kind):
        threads = [threading.Thread(target=work, args=(kind, i, "two")) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    walls = {(kind, label): [] for kind in jobs for label in ("one", "two")}
    for _ in range(THREAD_ROUNDS):
        for kind in jobs:
            for label, fn in (("one", one_thread), ("two", two_threads)):
                t0 = time.perf_counter()
                fn(kind)
                walls[kind, label].append(time.perf_counter() - t0)

    def ratio(kind):
        return min(walls[kind, "one"]) / min(walls[kind, "two"])
    return ratio("set"), sum(cpu["two"]) / sum(cpu["one"]), ratio("control")


def set_rows(names, text):
    """Building BUILD_NAMES names (time in this process, memory in a child)
    and, for a set of each mode on `names`, two threads against one on
    `text`."""
    if spotter_many is None or ONLY not in (None, "set"):
        return {}
    all_names = corpus.names(BUILD_NAMES)
    build_s, _ = timed(lambda: pattern_set(all_names, "exact_raw", None, None, 0))
    probe = memory_probe.probe("keywords", "build_set", (all_names, "exact_raw"), 60)
    chars = sum(len(n) for n in all_names)
    threads = {}
    controls = {}
    for options in THREAD_MODES:
        ratio, cpu, control = thread_ratio(pattern_set(names, *options), text)
        threads[mode_label(*options)] = ratio
        controls[mode_label(*options)] = control
        print(f"keywords {len(names):6} names {mode_label(*options):36} two threads ÷ one "
              f"{ratio:.2f} (CPU time two ÷ one {cpu:.2f}; the control in the same rounds "
              f"{control:.2f})", flush=True)
    return {"build_s": build_s, "build_status": probe["status"],
            "bytes_per_char": (probe["added"] or 0) / chars, "threads": threads,
            "thread_controls": controls, "thread_names": len(names)}


def rows(texts, quick):
    megabytes = 1 if quick else 10
    base = corpus.cut(texts["ascii"], megabytes)
    lists = []
    texts_of = {}
    for count in (1_000, 10_000):
        names = corpus.names(count)
        planted = 3 * count // 10
        text = corpus.plant(base, names, planted, planted)
        texts_of[count] = (names, text)
        lists.append(list_rows(names, text, quick))
    return {"lists": lists, "set": set_rows(*texts_of[1_000])}


# ---------------------------------------------------------------- targets

def _peer(lst, prefix):
    return next(p for p in lst["peers"] if p["peer"].startswith(prefix))


def loop_target(mode):
    metric = mode.split()[1] if " " in mode else None
    return 20 if metric in {m for m, _, _ in OTHER_TOKEN_METRICS} else 100


def checks(lst):
    """(mode row, [(what, value, ok)]) for each mode of one list: the ratios
    the set must reach. Empty until spotter_many exists."""
    by_mode = {r["mode"]: r for r in lst["modes"]}
    out = []
    for r in lst["modes"]:
        if "set_s" not in r:
            continue
        found = [("× loop", r["loop_s"] / r["set_s"],
                  r["loop_s"] >= loop_target(r["mode"]) * r["set_s"])]
        if "set_bytes_per_byte" in r:
            per_byte = r["set_bytes_per_byte"]
            found.append(("search memory, bytes per text byte",
                          float("nan") if per_byte is None else per_byte,
                          per_byte is not None and per_byte <= SEARCH_BYTES_PER_BYTE))
        if r["mode"] in ("exact_raw", "exact_token"):
            aho = _peer(lst, "ahocorasick")["search_s"]
            ft2 = _peer(lst, "flashtext2")["search_s"]
            hs = _peer(lst, "Hyperscan")["search_s"]
            found += [("÷ ahocorasick-rs", aho / r["set_s"], aho >= r["set_s"]),
                      ("÷ flashtext2", ft2 / r["set_s"], ft2 >= r["set_s"]),
                      ("÷ Hyperscan", hs / r["set_s"], 2 * hs >= r["set_s"])]
        elif r["mode"].startswith("fuzzy_raw"):
            # A capped peer's time is the cap: a lower bound, so a ratio that
            # passes with it passes for certain.
            whole = r["set_build_s"] + r["set_s"]
            label = "÷ Hyperscan edit distance (build incl.)" + {
                "ok": "", "extrapolated": ", ~"}.get(r["hyperscan_status"], ", at least")
            found.append((label, r["hyperscan_s"] / whole, r["hyperscan_s"] >= 10 * whole))
            # Without the exact row (--only), there is nothing to compare with.
            if "exact_raw" in by_mode:
                exact = by_mode["exact_raw"]["set_s"]
                found.append(("÷ exact_raw set", exact / r["set_s"], 10 * exact >= r["set_s"]))
        elif r["mode"].split()[1] in ("levenshtein", "osa") and "exact_token" in by_mode:
            exact = by_mode["exact_token"]["set_s"]
            found.append(("÷ exact_token set", exact / r["set_s"], 10 * exact >= r["set_s"]))
        out.append((r, found))
    return out


def missed(result):
    return sum(not ok for lst in result["lists"] for _, found in checks(lst)
               for _, _, ok in found) + sum(
        1 for ok in set_checks(result["set"]) if not ok[2])


def set_checks(s):
    if not s:
        return []
    return [("build of 100,000 names, s", s["build_s"], s["build_s"] < BUILD_SECONDS),
            ("set memory, bytes per pattern character", s["bytes_per_char"],
             s["build_status"] == "ok" and s["bytes_per_char"] <= BUILD_BYTES_PER_CHAR),
            *((f"two threads ÷ one thread, throughput, {mode}, {s['thread_names']:,} names",
               ratio, ratio >= THREADS_TARGET) for mode, ratio in s["threads"].items()),
            # Not a target: what the machine allowed in the same rounds.
            *((f"two threads ÷ one thread, SHA-256 control beside {mode}", ratio, True)
              for mode, ratio in s.get("thread_controls", {}).items())]


def markdown(result):
    if not result:
        return []
    lists = result["lists"]
    lines = [
        "## Keyword lists", "",
        f"`bench/keywords.py`: {lists[0]['megabytes']:.0f} MB of the *ascii* corpus per list "
        "with generated names (1 to 3 capitalised words, 6 to 30 characters), 30% of the "
        "list's length planted exactly and 30% with one or two edits. Peers build from the "
        "whole list and report whole-token hits (ahocorasick-rs and Hyperscan with a boundary "
        "check in Python on each hit; flashtext and flashtext2 use their own word "
        "boundaries). **Loop** is one `spotter` call per name over the whole text, timed on "
        f"{SAMPLE} names spread over the list and scaled to its length. A search or loop "
        f"under {RUN_BUDGET:g} s is the median of up to {MOST_RUNS} runs one after another "
        "(thread CPU time), a longer one a single run. Hyperscan's "
        "`edit_distance` runs (build and scan) in a child process capped at "
        f"{lists[0]['cap']:g} s; where the whole list runs out of that time, every "
        f"{NAME_PARTS[0]}th name (or, where that too runs out of it, every "
        f"{NAME_PARTS[1]}th) is built and scanned on a {PART}th of the text, its build time "
        "scaled by the names and its scan time by names and text: ~ marks such an "
        "extrapolated time, and the ratio from it (low, if anything: the build grows "
        "a little faster than the number of names).", "",
    ]
    if spotter_many is None:
        lines += ["`spotter_many` is not installed in this run: the set rows and their "
                  "targets appear once it is.", ""]
    lines += [
        "Targets (for `spotter_many.PatternSet`): every mode ≥ 100 × the loop (other "
        "fuzzy_token metrics ≥ 20 ×); exact_raw and exact_token at least as fast as "
        "ahocorasick-rs + boundary check and flashtext2 and within 2 × of Hyperscan; "
        "fuzzy_raw levenshtein raw 1 and 2 ≥ 10 × Hyperscan `edit_distance` (build included) "
        "and within 10 × of exact_raw; fuzzy_token levenshtein and osa within 10 × of "
        f"exact_token; building {BUILD_NAMES:,} names < {BUILD_SECONDS:g} s and ≤ "
        f"{BUILD_BYTES_PER_CHAR} bytes per pattern character; a search's peak ≤ "
        f"{SEARCH_BYTES_PER_BYTE} bytes per text byte beyond its result (one search in a "
        "child process, the set unpickled there first); two threads ≥ "
        f"{THREADS_TARGET:g} × one thread.", "",
        "Two threads ÷ one thread: a set of each mode on the 1,000-name list, one thread "
        "searching both halves of that list's text in turn against two threads searching "
        f"one half each, every half searched as often as makes {THREAD_SECONDS:g} s of work; "
        f"wall-clock time (the point is two cores at once), best of {THREAD_ROUNDS}, so a machine busy "
        f"with other work reads low. Beside each, in the same {THREAD_ROUNDS} rounds, "
        "interleaved, the same ratio for a control that drops the interpreter lock and "
        "shares nothing (SHA-256 of each half): it reads what the machine allowed then, "
        "so a set ratio near it means nothing in the search serialises the threads.", "",
    ]
    for lst in lists:
        lines += [f"### {lst['names']:,} names", "",
                  "| peer | build s | search s | hits |", "|---|---:|---:|---:|"]
        for p in lst["peers"]:
            lines.append(f"| {p['peer']} | {p['build_s']:.3f} | {p['search_s']:.3f} | "
                         f"{p['hits']} |")
        lines += ["", "| mode | loop s (scaled) | Hyperscan edit distance s | set build s | "
                  "set search s | set hits | ratios |", "|---|---:|---:|---:|---:|---:|---|"]
        ratios = {id(r): found for r, found in checks(lst)}
        for r in lst["modes"]:
            hs = ""
            if "hyperscan_s" in r:
                hs = {"ok": f"{r['hyperscan_s']:.2f}", "extrapolated": f"~{r['hyperscan_s']:.2f}",
                      "capped": f"> {lst['cap']:g} (capped)"}.get(
                    r["hyperscan_status"], r["hyperscan_status"])
            found = ratios.get(id(r), [])
            lines.append(
                f"| {r['mode']} | {r['loop_s']:.2f} | {hs} | "
                + (f"{r['set_build_s']:.3f} | {r['set_s']:.3f} | {r['set_hits']} | "
                   if "set_s" in r else " |  |  | ")
                + "; ".join(f"{what} **{value:.3g}**{'' if ok else ' ✗'}"
                            for what, value, ok in found) + " |")
        lines.append("")
    if result["set"]:
        lines += ["| set | value |", "|---|---:|"]
        for what, value, ok in set_checks(result["set"]):
            lines.append(f"| {what} | **{value:.3g}**{'' if ok else ' ✗'} |")
    return lines


if __name__ == "__main__":
    section_main(sys.modules[__name__], ["ascii"], lambda quick: 1 if quick else 10)
