"""The workloads: one spotter call, the peers a user would reach for instead,
and a check that spotter's spans agree with each peer where both define the
same answer."""

import re
from dataclasses import dataclass, field

import numpy as np

import spotter
from corpus import TARGETS

# The Unicode White_Space property (what spotter trims).
WHITE_SPACE = (
    "\t\n\v\f\r \x85\xa0\u1680"
    + "".join(chr(c) for c in range(0x2000, 0x200B))
    + "\u2028\u2029\u202f\u205f\u3000"
)


@dataclass
class Peer:
    name: str
    run: object        # () -> result
    target: float      # ratio (peer time / spotter time) to reach
    check: object      # (spotter_result, peer_result) -> (ok: bool, note: str)


@dataclass
class Workload:
    function: str      # the spotter function it times
    label: str
    flavour: str
    megabytes: float
    spotter: object    # () -> result
    peers: list = field(default_factory=list)


# ---------------------------------------------------------------- checks

def spans(result):
    return [(a, b) for a, b, *_ in result]


def equal_spans(mine, theirs):
    a, b = spans(mine), spans(theirs)
    if a == b:
        return True, f"same {len(a)} spans"
    only_mine = sorted(set(a) - set(b))[:3]
    only_theirs = sorted(set(b) - set(a))[:3]
    return False, f"{len(a)} vs {len(b)} spans; only spotter {only_mine}, only peer {only_theirs}"


def first_of_groups(candidates):
    """Touching or overlapping candidates grouped in one pass; the best score
    of each group, earliest on ties (spotter's "best_match")."""
    out, group, hull_end = [], [], None
    for c in candidates:
        if group and c[0] <= hull_end:
            group.append(c)
            hull_end = max(hull_end, c[1])
            continue
        if group:
            out.append(min(group, key=lambda g: g[2]))
        group, hull_end = [c], c[1]
    if group:
        out.append(min(group, key=lambda g: g[2]))
    return out


def exact_hits_within(mine, theirs, their_exact):
    """spotter's exact (score 0) spans are all among the peer's exact matches."""
    mine0 = {(a, b) for a, b, score in mine if score == 0.0}
    theirs0 = set(their_exact(theirs))
    missing = sorted(mine0 - theirs0)[:3]
    if missing:
        return False, f"{len(mine0)} exact spans, missing from peer: {missing}"
    return True, f"{len(mine0)} exact spans found by both"


def overlap_recall(mine, theirs, length=None):
    """Every spotter span overlaps a peer match and the other way round; with
    `length`, only peer matches of that length must be overlapped (raw
    windows all have the pattern's length, the peer's matches need not)."""
    a = sorted(spans(mine))
    b = sorted(spans(theirs))
    if length is not None:
        b_all, b = b, [(s, e) for s, e in b if e - s == length]

    def covered(xs, ys):
        j, miss = 0, 0
        for s, e in xs:
            while j < len(ys) and ys[j][1] < s:
                j += 1
            k, hit = j, False
            while k < len(ys) and ys[k][0] <= e:
                if ys[k][1] >= s:
                    hit = True
                    break
                k += 1
            miss += not hit
        return miss

    miss_a = covered(a, b_all if length is not None else b)
    miss_b = covered(b, a)
    ok = miss_a == 0 and miss_b == 0
    of_length = f" ({len(b)} of length {length})" if length is not None else ""
    return ok, (f"{len(a)} vs {len(b_all if length is not None else b)} matches{of_length}; "
                f"not overlapped: spotter {miss_a}, peer {miss_b}")


# ---------------------------------------------------------------- workloads

def exact_raw(text, flavour, megabytes):
    literal = TARGETS[flavour]["literal"]
    folded = re.compile(re.escape(literal), re.IGNORECASE)
    plain = re.compile(re.escape(literal))
    # No pattern occurrence touches another, so spotter's overlap solving
    # leaves exactly the matches re reports.
    return [
        Workload("exact_raw_extract", "literal", flavour, megabytes,
                 lambda: spotter.exact_raw_extract(text, literal, False, False, ["best_match"]),
                 [Peer("re.finditer", lambda: [m.span() for m in plain.finditer(text)], 1.0,
                       equal_spans)]),
        Workload("exact_raw_extract", "literal, case_insensitive", flavour, megabytes,
                 lambda: spotter.exact_raw_extract(text, literal, True, False, ["best_match"]),
                 [Peer("re IGNORECASE", lambda: [m.span() for m in folded.finditer(text)], 1.0,
                       equal_spans)]),
    ]


def exact_token(text, flavour, megabytes):
    from flashtext import KeywordProcessor

    phrase = TARGETS[flavour]["phrase"]
    keywords = KeywordProcessor(case_sensitive=True)
    keywords.add_keyword(phrase)
    around = re.compile(r"(?<!\S)" + re.escape(phrase) + r"(?!\S)")

    def whole_tokens(result):
        # flashtext also matches next to punctuation ("tazzel,"); spotter's
        # tokens are cut at spaces only, so compare the space-bounded ones.
        def bounded(a, b):
            return (a == 0 or text[a - 1] in " \n") and (b == len(text) or text[b] in " \n")
        return [(a, b) for _, a, b in result if bounded(a, b)]

    return [
        Workload("exact_token_extract", "two-word phrase, sep ' '", flavour, megabytes,
                 lambda: spotter.exact_token_extract(text, phrase, " ", False, False),
                 [Peer("flashtext", lambda: keywords.extract_keywords(text, span_info=True), 20.0,
                       lambda mine, theirs: equal_spans(mine, whole_tokens(theirs))),
                  Peer("re look-arounds", lambda: [m.span() for m in around.finditer(text)], 1.0,
                       equal_spans)]),
    ]


def fuzzy_raw(text, flavour, megabytes, python_loop_megabytes):
    import edlib
    import fuzzysearch
    import regex
    from rapidfuzz.distance import Levenshtein

    pattern = TARGETS[flavour]["fuzzy"]
    fuzzy_regex = regex.compile("(?:" + regex.escape(pattern) + "){e<=2}")

    def edlib_run():
        found = edlib.align(pattern, text, mode="HW", task="locations", k=2)
        return found["editDistance"], [(a, b + 1) for a, b in found["locations"]]

    def edlib_exact(result):
        distance, locations = result
        return locations if distance == 0 else []

    workloads = [
        Workload("fuzzy_raw_extract", "levenshtein raw 2, 12 chars", flavour, megabytes,
                 lambda: spotter.fuzzy_raw_extract(text, pattern, False, False, "levenshtein",
                                                   2.0, 0, ["best_match"]),
                 [Peer("fuzzysearch", lambda: fuzzysearch.find_near_matches(
                       pattern, text, max_l_dist=2), 20.0,
                       lambda mine, theirs: exact_hits_within(
                           mine, theirs, lambda t: [(m.start, m.end) for m in t if m.dist == 0])),
                  Peer("regex {e<=2}", lambda: [m.span() for m in fuzzy_regex.finditer(text)],
                       20.0, lambda mine, theirs: overlap_recall(mine, theirs, len(pattern))),
                  Peer("edlib HW k=2", edlib_run, 1.0,
                       lambda mine, theirs: exact_hits_within(mine, theirs, edlib_exact))]),
    ]

    # The same windows, trimmed and scored one by one from Python.
    small = text if python_loop_megabytes >= megabytes else _cut(text, python_loop_megabytes)
    threshold = 0.2

    def python_loop():
        prepared = small.replace("\n", " ")
        key = pattern.strip(WHITE_SPACE)
        m, n = len(pattern), len(prepared)
        slack = int(m * threshold)
        k = min(m - 1, slack)
        score = Levenshtein.normalized_distance
        found = []
        for start in range(n):
            for length in range(m if start == 0 else m - k, m + slack + 1):
                end = min(start + length, n)
                d = score(prepared[start:end].strip(WHITE_SPACE), key)
                if d <= threshold:
                    found.append((start, end, d))
                if start + length >= n:
                    break
        return first_of_groups(found)

    workloads.append(
        Workload("fuzzy_raw_extract", "levenshtein normalized 0.2", flavour,
                 min(megabytes, python_loop_megabytes),
                 lambda: spotter.fuzzy_raw_extract(small, pattern, False, False, "levenshtein",
                                                   threshold, 1, ["best_match"]),
                 [Peer("Python loop + RapidFuzz", python_loop, 100.0,
                       lambda mine, theirs: (mine == theirs,
                                             f"{len(mine)} vs {len(theirs)} results, "
                                             + ("identical" if mine == theirs else "differ")))]))
    return workloads


# ---------------------------------------------------------------- single calls

# One call of each kind, by name, for the scaling rows and the child-process
# probes: fn(text, targets) with targets = corpus.TARGETS[flavour]. Every call
# asks for case_insensitive, so the unicode corpus also pays for lowercasing.
CALLS = {
    "exact_raw_extract": lambda s, t: spotter.exact_raw_extract(
        s, t["literal"], True, False, ["best_match"]),
    "exact_token_extract": lambda s, t: spotter.exact_token_extract(
        s, t["phrase"], " ", True, False),
    "fuzzy_raw_extract": lambda s, t: spotter.fuzzy_raw_extract(
        s, t["fuzzy"], True, False, "levenshtein", 2.0, 0, ["best_match"]),
    "fuzzy_token_extract": lambda s, t: spotter.fuzzy_token_extract(
        s, t["phrase"], " ", True, False, "levenshtein", 2.0, 0, ["best_match"]),
    # Every 'e' of the text: hundreds of thousands of small groups.
    "conflict solver": lambda s, t: spotter.exact_raw_extract(
        s, "e", False, False, ["best_match", "longest", "minimum_isolated_character"]),
    # Every window of three characters is within 3 edits of 'abc': one
    # candidate per character, all in one group.
    "conflict solver, one group": lambda s, t: spotter.fuzzy_raw_extract(
        s, "abc", False, False, "levenshtein", 3.0, 0, ["best_match", "longest"]),
}


def call(name, text, flavour):
    """The call `name` of CALLS on `text` with the targets of `flavour`."""
    return CALLS[name](text, TARGETS[flavour])


def _cut(text, megabytes):
    from corpus import cut
    return cut(text, megabytes)


from spotter_cli.names import METRICS  # noqa: E402
RAW_THRESHOLDS = {"indel": 3.0, "jaro": 0.15, "jaro_winkler": 0.15}


def _rapidfuzz_scorer(metric):
    from rapidfuzz import distance
    return {
        "levenshtein": distance.Levenshtein, "damerau_levenshtein": distance.DamerauLevenshtein,
        "osa": distance.OSA, "indel": distance.Indel, "lcs_seq": distance.LCSseq,
        "hamming": distance.Hamming, "prefix": distance.Prefix, "postfix": distance.Postfix,
        "jaro": distance.Jaro, "jaro_winkler": distance.JaroWinkler,
    }[metric]


def fuzzy_token(text, flavour, megabytes, metrics=METRICS):
    from rapidfuzz.process import cdist

    pattern = TARGETS[flavour]["phrase"]
    workloads = []
    for metric in metrics:
        for kind in (0, 1):
            normalized = kind or metric in ("jaro", "jaro_winkler")
            threshold = (0.2 if metric not in ("jaro", "jaro_winkler") else 0.15) if kind \
                else RAW_THRESHOLDS.get(metric, 2.0)
            metric_class = _rapidfuzz_scorer(metric)
            scorer = metric_class.normalized_distance if normalized else metric_class.distance

            def pipeline(scorer=scorer, threshold=threshold, normalized=normalized):
                prepared = text.replace("\n", " ")
                bounds = [m.span() for m in re.finditer(r"[^ ]+", prepared)]
                starts = [a for a, _ in bounds[:-1]]
                ends = [b for _, b in bounds[1:]]
                grams = [prepared[a:b] for a, b in zip(starts, ends)]
                scores = cdist(grams, [pattern], scorer=scorer, workers=1,
                               score_cutoff=threshold,
                               dtype=np.float64 if normalized else np.int32)[:, 0]
                hits = np.flatnonzero(scores <= threshold)
                return first_of_groups([(starts[i], ends[i], float(scores[i])) for i in hits])

            def check(mine, theirs, metric=metric):
                if metric == "hamming":
                    # RapidFuzz pads unequal lengths; spotter scores them as
                    # mismatches of every byte. Equal lengths agree.
                    pattern_length = len(pattern)
                    theirs = [c for c in theirs if c[1] - c[0] == pattern_length]
                    mine = [c for c in mine if c[1] - c[0] == pattern_length]
                same = spans(mine) == spans(theirs) and all(
                    abs(x[2] - y[2]) < 1e-9 for x, y in zip(mine, theirs))
                return same, f"{len(mine)} vs {len(theirs)} results, " + (
                    "identical" if same else "differ")

            workloads.append(Workload(
                "fuzzy_token_extract", f"{metric} {'normalized' if kind else 'raw'} {threshold:g}",
                flavour, megabytes,
                lambda metric=metric, threshold=threshold, kind=kind: spotter.fuzzy_token_extract(
                    text, pattern, " ", False, False, metric, threshold, kind, ["best_match"]),
                [Peer("RapidFuzz cdist pipeline", pipeline, 2.0, check)]))
    return workloads
