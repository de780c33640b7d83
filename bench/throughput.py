"""Exact search against Hyperscan, and both against the memchr limit.

    python bench/throughput.py [--quick] [--only TEXT]

--only runs just the workloads whose corpus and label, joined by a space,
hold TEXT ("unicode token phrase"), with the case-sensitive twin of each
case-insensitive one.

Hyperscan scans the UTF-8 bytes of the same text (encoded once, outside the
timing) and reports every hit to a Python callback; the token workload adds
the boundary check in Python on each hit. The memchr limit is a search for
a character the text never holds over the very bytes spotter reads: on the
*ascii* corpus `str.find("\x00")` on the text itself, whose one-byte buffer
spotter scans in place (CPython 3.12 hands a one-character search of a
one-byte str to the C library's memchr, `__memchr_evex_rtm` here by a
profile of it); on *unicode*, whose UTF-8 spotter reads from the str's cache,
`bytes.find(b"\x00")` on the encoded copy (one pass of memchr too;
`bytes.count` of one byte is a plain loop instead). It is timed again among
each workload's runs, for the share of its speed that workload reaches.
Every other round of those runs goes in reverse order (spotter, Hyperscan,
memchr, then memchr, Hyperscan, spotter), so that no contender always
follows the same one: what a scan leaves in the caches speeds up or slows
down the next.
"""

import re
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import corpus  # noqa: E402
from timing import measure, runs_for, section_main, timed  # noqa: E402

COMMON = "ent the"      # a literal of common letters
RATIO_TARGET = 1.0      # Hyperscan time / spotter time
MEMCHR_TARGET = 0.5     # spotter's throughput / memchr's, on the ascii corpus
CASELESS_TARGET = 0.7   # case-insensitive speed / case-sensitive speed, unicode corpus
ONLY = None             # --only TEXT: just the workloads whose "corpus label" holds TEXT


def hyperscan_scanner(patterns, flags, ext=None):
    """A function of bytes that returns the (id, end) of every hit of the
    compiled `patterns` (bytes), in the order Hyperscan reports them."""
    import hyperscan

    db = hyperscan.Database()
    extra = {"ext": ext} if ext else {}
    db.compile(expressions=patterns, ids=list(range(len(patterns))),
               elements=len(patterns), flags=flags, **extra)
    scratch = hyperscan.Scratch(db)

    def scan(data):
        hits = []
        db.scan(data, match_event_handler=lambda i, _from, to, _flags, _ctx: hits.append((i, to)),
                scratch=scratch)
        return hits
    return scan


def byte_to_char(data):
    """A function that turns ascending byte offsets of `data` into character
    offsets (for the checks; not timed)."""
    def convert(offsets):
        out, chars, last = [], 0, 0
        for b in offsets:
            chars += len(data[last:b].decode())
            last = b
            out.append(chars)
        return out
    return convert


def literal_spans(data, hits, length):
    """Character spans of literal hits given by their byte ends."""
    ends = sorted(to for _, to in hits)
    convert = byte_to_char(data)
    return list(zip(convert([e - length for e in ends]), convert(ends)))


def compare(mine, theirs):
    a = [(s, e) for s, e, *_ in mine]
    if a == theirs:
        return True, f"same {len(a)} spans"
    only = sorted(set(a) - set(theirs))[:2]
    return False, f"{len(a)} vs {len(theirs)} spans; only spotter {only}"


def memchr_limit(text, data):
    """(how, call): memchr over the bytes spotter reads of `text` (see the
    docstring)."""
    if text.isascii():
        return "str.find", lambda: text.find("\x00")
    return "bytes.find", lambda: data.find(b"\x00")


def workloads(text, data, flavour):
    """(label, spotter call, Hyperscan call, check, memchr target applies,
    case-sensitive twin label) per workload."""
    import hyperscan
    import spotter

    targets = corpus.TARGETS[flavour]
    utf8 = hyperscan.HS_FLAG_UTF8 | hyperscan.HS_FLAG_UCP if flavour != "ascii" else 0
    out = []
    for label, literal in ((f"rare literal '{targets['literal']}'", targets["literal"]),
                           (f"common literal '{COMMON}'", COMMON)):
        raw = literal.encode()
        scan = hyperscan_scanner([re.escape(raw)], utf8)
        out.append((label, lambda lit=literal: spotter.exact_raw_extract(
            text, lit, False, False, ["best_match"]),
            lambda scan=scan: scan(data),
            lambda mine, hits, n=len(raw): compare(mine, literal_spans(data, hits, n)),
            True, None))
    literal = targets["literal"]
    caseless = hyperscan_scanner([re.escape(literal.encode())], utf8 | hyperscan.HS_FLAG_CASELESS)
    out.append((f"rare literal '{literal}', case-insensitive",
                lambda: spotter.exact_raw_extract(text, literal, True, False, ["best_match"]),
                lambda: caseless(data),
                lambda mine, hits, n=len(literal.encode()): compare(
                    mine, literal_spans(data, hits, n)),
                True, f"rare literal '{literal}'"))

    phrase = targets["phrase"]
    raw = phrase.encode()
    scan_phrase = hyperscan_scanner([re.escape(raw)], utf8)

    def bounded(hits, n=len(raw)):
        # Tokens are cut at spaces only (line feeds count as spaces).
        return [to for _, to in hits if (to == n or data[to - n - 1] in b" \n")
                and (to == len(data) or data[to] in b" \n")]

    out.append((f"token phrase '{phrase}'",
                lambda: spotter.exact_token_extract(text, phrase, " ", False, False),
                lambda: bounded(scan_phrase(data)),
                lambda mine, ends, n=len(raw): compare(
                    mine, literal_spans(data, [(0, e) for e in ends], n)),
                True, None))
    scan_caseless_phrase = hyperscan_scanner([re.escape(raw)], utf8 | hyperscan.HS_FLAG_CASELESS)
    out.append((f"token phrase '{phrase}', case-insensitive",
                lambda: spotter.exact_token_extract(text, phrase, " ", True, False),
                lambda: bounded(scan_caseless_phrase(data)),
                lambda mine, ends, n=len(raw): compare(
                    mine, literal_spans(data, [(0, e) for e in ends], n)),
                True, f"token phrase '{phrase}'"))

    if flavour == "ascii":
        # Without its UTF-8 flag Hyperscan counts edits in bytes, so only the
        # ascii corpus compares like with like. Its matches may be shorter or
        # longer than the pattern; spotter's raw windows all have its length.
        fuzzy = targets["fuzzy"]
        ext = [hyperscan.ExpressionExt(flags=hyperscan.HS_EXT_FLAG_EDIT_DISTANCE, min_offset=0,
                                       max_offset=0, min_length=0, edit_distance=2,
                                       hamming_distance=0)]
        scan_fuzzy = hyperscan_scanner([re.escape(fuzzy.encode())], 0, ext)

        def near(mine, hits):
            ends = {to for _, to in hits}
            missing = [(s, e) for s, e, _ in mine if not ends & set(range(e - 2, e + 3))]
            return not missing, (f"{len(mine)} windows, {len(ends)} Hyperscan match ends; "
                                 f"windows without a match end within 2: {len(missing)}")

        out.append((f"fuzzy raw levenshtein 2 '{fuzzy}'",
                    lambda: spotter.fuzzy_raw_extract(text, fuzzy, False, False, "levenshtein",
                                                      2.0, 0, ["best_match"]),
                    lambda: scan_fuzzy(data), near, False, None))
    return out


def selected(flavour, found):
    """The workloads that --only keeps, each case-insensitive one with its
    case-sensitive twin (which its speed is measured against)."""
    if ONLY is None:
        return found
    kept = {w[0] for w in found if ONLY in f"{flavour} {w[0]}"}
    kept |= {w[5] for w in found if w[0] in kept and w[5]}
    return [w for w in found if w[0] in kept]


def rows(texts, quick):
    """One row per workload, corpus and size (1 and 16 MB; 1 MB with `quick`),
    and one memchr row per corpus and size."""
    sizes = [1] if quick else [1, 16]
    out = []
    for flavour, text in texts.items():
        for megabytes in sizes:
            piece = corpus.cut(text, megabytes)
            data = piece.encode()
            chosen = selected(flavour, workloads(piece, data, flavour))
            if not chosen:
                continue
            mb = len(data) / 1e6
            how, limit = memchr_limit(piece, data)
            memchr, _, _ = measure([("memchr", limit)], 9)
            memchr_s = memchr["memchr"]
            out.append({"kind": "memchr", "flavour": flavour, "megabytes": mb,
                        "seconds": memchr_s, "how": how})
            print(f"memchr   {flavour:8} {mb:5.1f} MB {memchr_s * 1e3:8.2f} ms "
                  f"({mb / memchr_s:8.0f} MB/s)", flush=True)
            calls = {w[0]: w[1] for w in chosen}
            for label, mine, theirs, check, memchr_target, twin in chosen:
                # memchr, and the case-sensitive twin of a case-insensitive
                # workload, run again among them, so that each share compares
                # times taken in the same moments.
                contenders = [("spotter", mine), ("Hyperscan", theirs), ("memchr", limit)]
                if twin:
                    contenders.append(("twin", calls[twin]))
                first = sum(timed(fn)[0] for _, fn in contenders)
                med, _, results = measure(contenders, runs_for(first, 3.0 if quick else 15.0,
                                                               5 if quick else 9),
                                          alternate=True)
                ok, note = check(results["spotter"], results["Hyperscan"])
                row = {"kind": "workload", "label": label, "flavour": flavour, "megabytes": mb,
                       "spotter_s": med["spotter"], "peer_s": med["Hyperscan"],
                       "ratio": med["Hyperscan"] / med["spotter"],
                       "of_memchr": med["memchr"] / med["spotter"],
                       "memchr_target": MEMCHR_TARGET if memchr_target and flavour == "ascii"
                       else None,
                       "caseless": med["twin"] / med["spotter"] if twin else None,
                       "caseless_target": CASELESS_TARGET if twin and flavour != "ascii"
                       else None,
                       "agree": ok, "check": note}
                out.append(row)
                print(format_row(row), flush=True)
    return out


def _ok(value, target):
    return target is None or value >= target


def format_row(r):
    caseless = f" case-insensitive/sensitive speed {r['caseless']:.2f}" if r["caseless"] else ""
    return (f"hyperscan {r['label']:44} {r['flavour']:8} {r['megabytes']:5.1f} MB spotter "
            f"{r['spotter_s'] * 1e3:8.2f} ms Hyperscan {r['peer_s'] * 1e3:8.2f} ms ratio "
            f"{r['ratio']:6.2f} of memchr {r['of_memchr']:.3f}{caseless} "
            f"{'agree' if r['agree'] else 'DISAGREE'}: {r['check']}")


def missed(rows):
    """How many workload rows miss a target."""
    return sum(row_missed(r) for r in rows)


def row_missed(r):
    return r["kind"] == "workload" and not (
        r["ratio"] >= RATIO_TARGET and _ok(r["of_memchr"], r["memchr_target"])
        and (r["caseless"] is None or _ok(r["caseless"], r["caseless_target"])))


def markdown(rows):
    flag = lambda good: "" if good else " ✗"  # noqa: E731
    lines = [
        "## Exact search against Hyperscan and the memchr limit", "",
        "Hyperscan (PyPI `hyperscan`) scans the UTF-8 bytes of the same text, encoded once "
        "outside the timing, and reports each hit to a Python callback; *unicode* patterns "
        "are compiled with its UTF-8 and Unicode-property flags. The token rows add a "
        f"boundary check in Python on each hit. '{COMMON}' hardly occurs in the generated "
        "corpora, but its letters are everywhere: its row times the search itself. "
        "**Ratio** = Hyperscan time ÷ spotter time, "
        f"target ≥ {RATIO_TARGET:g}. **Of memchr** = spotter's throughput ÷ the memchr "
        f"limit's on the same bytes, target ≥ {MEMCHR_TARGET:g} for exact search on *ascii*. "
        "The memchr limit searches for a character the text never holds in the bytes "
        "spotter reads: on *ascii* `str.find(\"\\x00\")` on the text itself, whose "
        "one-byte buffer spotter scans in place and which CPython 3.12 hands to the C "
        "library's `memchr`; on *unicode* `bytes.find` on the UTF-8 copy (spotter reads the "
        "str's cached UTF-8). It is timed again among each workload's runs (the limit's "
        "own row is a separate measurement), and every "
        "other round runs the contenders in reverse order (spotter, Hyperscan, memchr; "
        "memchr, Hyperscan, spotter), so that none always follows the same one. "
        "**Case-insensitive speed** = case-sensitive time ÷ "
        f"case-insensitive time on the same text, target ≥ {CASELESS_TARGET:g} on *unicode*; "
        "the case-sensitive call runs again among the case-insensitive workload's rounds. "
        "Hyperscan's edit distance runs over bytes here (no UTF-8 flag), so the fuzzy row "
        "runs on *ascii* only; its matches may differ in length from the pattern, so the "
        "check only asks for a match end near each window.", "",
        "| workload | corpus | MB | spotter ms | spotter MB/s | Hyperscan ms | ratio | "
        "of memchr | case-insensitive speed | agree |",
        "|---|---|---:|---:|---:|---:|---:|---:|---:|---|",
    ]
    for r in rows:
        if r["kind"] == "memchr":
            lines.append(f"| **memchr limit** (`{r['how']}`) | {r['flavour']} | "
                         f"{r['megabytes']:.1f} | {r['seconds'] * 1e3:.2f} | "
                         f"{r['megabytes'] / r['seconds']:.0f} | | | | | |")
            continue
        caseless = "" if r["caseless"] is None else \
            f"{r['caseless']:.2f}{flag(_ok(r['caseless'], r['caseless_target']))}"
        lines.append(
            f"| {r['label']} | {r['flavour']} | {r['megabytes']:.1f} | "
            f"{r['spotter_s'] * 1e3:.2f} | {r['megabytes'] / r['spotter_s']:.0f} | "
            f"{r['peer_s'] * 1e3:.2f} | **{r['ratio']:.2f}**{flag(r['ratio'] >= RATIO_TARGET)} | "
            f"{r['of_memchr']:.2f}{flag(_ok(r['of_memchr'], r['memchr_target']))} | {caseless} | "
            f"{'yes' if r['agree'] else 'NO'}: {r['check']} |")
    return lines


if __name__ == "__main__":
    section_main(sys.modules[__name__], ["ascii", "unicode"], lambda quick: 1 if quick else 16)
