"""spotter_many.PatternSet: one search gives, for every pattern, what one call
of the single function gives; across patterns, the solver's choice among all."""

import gc
import math
import pickle
import struct
import sys
import threading

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import spotter
import spotter_many
from model.prepare import preprocess
from model.solver import solver as model_solver
from strategies import PATTERN_ALPHABET, STRATEGY_NAMES, TEXT_ALPHABET
from token_calls import SEPARATORS
import test_exact_raw_extract
import test_exact_token_extract
import test_fuzzy_raw_extract
import test_fuzzy_token_extract

PatternSet = spotter_many.PatternSet
METRICS = ["levenshtein", "damerau_levenshtein", "osa", "indel", "lcs_seq", "hamming",
           "prefix", "postfix", "jaro", "jaro_winkler"]


def options_of(mode, tokenizer_pattern=" ", metric="levenshtein", threshold=1.0,
               threshold_kind=0, **flags):
    """The keyword arguments of a set of `mode`: only those the mode uses."""
    options = dict(flags)
    if mode.endswith("token"):
        options["tokenizer_pattern"] = tokenizer_pattern
    if mode.startswith("fuzzy"):
        options.update(metric=metric, threshold=threshold, threshold_kind=threshold_kind)
    return options


def single(mode, s, pattern, tokenizer_pattern=None, case_insensitive=False,
           special_char_insensitive=False, metric=None, threshold=None, threshold_kind=0,
           strategies=("best_match",)):
    """What the single function of `mode` returns for one pattern."""
    flags = (case_insensitive, special_char_insensitive)
    strategies = list(strategies)
    if mode == "exact_raw":
        return spotter.exact_raw_extract(s, pattern, *flags, strategies)
    if mode == "exact_token":
        return spotter.exact_token_extract(s, pattern, tokenizer_pattern, *flags)
    if mode == "fuzzy_raw":
        return spotter.fuzzy_raw_extract(s, pattern, *flags, metric, threshold, threshold_kind,
                                         strategies)
    return spotter.fuzzy_token_extract(s, pattern, tokenizer_pattern, *flags, metric, threshold,
                                       threshold_kind, strategies)


def bits(rows):
    """Rows with each score as its bytes, so that comparisons are to the bit."""
    return [row[:-1] + (struct.pack("<d", row[-1]),) for row in rows]


def check_against_single_calls(patterns, mode, s, **options):
    """The set's rows against the loop of single calls, and the across-patterns
    rows against the solver run over that loop's merged rows. Returns the rows."""
    ps = PatternSet(patterns, mode, **options)
    rows = ps.search(s)
    assert [(row[1], row[0]) for row in rows] == sorted((row[1], row[0]) for row in rows)
    loop = []
    for j, pattern in enumerate(patterns):
        expected = single(mode, s, pattern, **options)
        assert bits([row[1:] for row in rows if row[0] == j]) == bits(expected), (j, pattern)
        loop += [(j,) + found for found in expected]
    assert len(rows) == len(loop)

    # The merged rows in order of start, then index, through the solver; a
    # candidate carries its pattern index along as a fourth field.
    merged = [(start, end, score, j) for j, start, end, score in rows]
    text = preprocess(s, options.get("case_insensitive", False),
                      options.get("special_char_insensitive", False))
    strategies = list(options.get("strategies", ["best_match"]))
    expected = [(j, start, end, score)
                for start, end, score, j in model_solver(text, merged, strategies)]
    assert bits(ps.search(s, across_patterns=True)) == bits(expected)
    return rows


# ---- The hard cases of the single functions' tests, as pattern sets ---------

def raw_cases():
    for s, pattern, ci, strategies, _ in test_exact_raw_extract.CASES:
        yield "exact_raw", s, pattern, dict(case_insensitive=ci, strategies=strategies)
    for case in test_fuzzy_raw_extract.CASES:
        s, pattern, metric, threshold, kind, strategies, _ = case.values
        yield "fuzzy_raw", s, pattern, dict(metric=metric, threshold=threshold,
                                            threshold_kind=kind, strategies=strategies)


def token_cases():
    for _, s, pattern, separator, ci, sci, _ in test_exact_token_extract.CASES:
        yield "exact_token", s, pattern, dict(tokenizer_pattern=separator, case_insensitive=ci,
                                              special_char_insensitive=sci)
    for _, call, _ in test_fuzzy_token_extract.CASES:
        call = dict(call)
        s, pattern = call.pop("s"), call.pop("pattern")
        call["tokenizer_pattern"] = call.pop("separator", " ")
        call.setdefault("metric", "levenshtein")
        call.setdefault("threshold", 0.0)
        yield "fuzzy_token", s, pattern, call


# Unknown metric names are refused at construction.
HARD_CASES = [case for case in (*raw_cases(), *token_cases())
              if case[3].get("metric", "levenshtein") in METRICS]


@pytest.mark.parametrize("mode, s, pattern, options", HARD_CASES,
                         ids=[f"{case[0]}-{i}" for i, case in enumerate(HARD_CASES)])
def test_hard_cases_match_single_calls(mode, s, pattern, options):
    # The case's pattern twice (duplicates are reported under each index),
    # beside the other patterns of the same mode's cases.
    others = [p for m, _, p, o in HARD_CASES if m == mode and p != pattern]
    if mode.startswith("fuzzy") and options["metric"] != "levenshtein":
        others = []  # an unknown metric fails on whichever pattern scores first
    check_against_single_calls([pattern, *others[:6], pattern], mode, s, **options)


def test_rows_share_their_ints_without_leaking():
    # More rows than patterns, at places that meet in the table of positions
    # (256 apart), some patterns past the small ints: the rows are the loop's,
    # and repeated searches leave no object behind.
    patterns = ["x"] * 300 + ["ab", "b a", "ab"]
    s = "ab " * 400
    rows = check_against_single_calls(patterns, "exact_raw", s)
    assert {row[0] for row in rows} == {300, 301, 302} and rows[-1][2] > 1024
    ps = PatternSet(patterns, "exact_raw")
    ps.search(s)
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(20):
        ps.search(s)
    gc.collect()
    assert sys.getallocatedblocks() - before < 20


def test_rows_past_several_hand_backs_match_single_calls():
    # The rows become tuples from the last one on, and those done with are
    # handed back to the system 32,768 at a time: over 100,000 rows cross
    # several hand-backs, none of them read after.
    patterns = ["a", "bc", "c"]
    s = "abc " * 35_000
    rows = PatternSet(patterns, "exact_raw").search(s)
    loop = [(j,) + found for j, pattern in enumerate(patterns)
            for found in single("exact_raw", s, pattern)]
    assert len(rows) > 3 * 32_768
    assert bits(rows) == bits(sorted(loop, key=lambda row: row[1]))


def with_insertions(name, edits):
    """`name` with `edits` characters inserted, in every way that places them
    inside it, one text per way, between spaces."""
    import itertools
    texts = []
    for places in itertools.combinations_with_replacement(range(1, len(name)), edits):
        text = name
        for place in reversed(places):
            text = text[:place] + "x" + text[place:]
        texts.append(text)
    return " ".join(texts)


# All the edits spent inside the name before the one piece that stays (or
# after it): the text that the side bound reads then reaches exactly as far
# as the name's characters on that side and the edits go.
@pytest.mark.parametrize("threshold, name", [(1, "abcdef"), (2, "abcdefgh"), (3, "abcdefghijk")])
def test_insertions_on_one_side_of_a_piece_match_single_calls(threshold, name):
    s = with_insertions(name, threshold)
    rows = check_against_single_calls([name, "x"], "fuzzy_raw", s,
                                      **options_of("fuzzy_raw", threshold=threshold))
    assert any(row[0] == 0 for row in rows)


def test_new_york_and_york_give_one_row_across_patterns():
    ps = PatternSet(["york", "new york"], "exact_token", tokenizer_pattern=" ",
                    strategies=["longest"])
    s = "i love new york"
    assert ps.search(s) == [(1, 7, 15, 0.0), (0, 11, 15, 0.0)]
    assert ps.search(s, across_patterns=True) == [(1, 7, 15, 0.0)]


def test_no_patterns_and_no_text():
    assert PatternSet([], "exact_raw").search("abc", across_patterns=True) == []
    assert PatternSet(["a"], "fuzzy_raw", metric="jaro", threshold=1).search("") == []


def test_unknown_metric_never_gets_past_construction():
    with pytest.raises(ValueError, match="argument 'metric': unknown metric 'Levenshtein'"):
        PatternSet(["a"], "fuzzy_raw", metric="Levenshtein", threshold=1)


# ---- Property test against the loop of single calls -------------------------

MODES = ["exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token"]
pattern_pools = st.lists(st.text(alphabet=PATTERN_ALPHABET, max_size=6), min_size=1, max_size=4)


@st.composite
def set_calls(draw, texts):
    """(patterns, mode, s, options): patterns drawn from a small pool, so that
    duplicates are common, and now and then a piece of the text itself."""
    mode = draw(st.sampled_from(MODES))
    s = draw(texts)
    pool = draw(pattern_pools)
    if s:
        start = draw(st.integers(0, len(s) - 1))
        pool.append(s[start:start + draw(st.integers(1, 8))])
    patterns = draw(st.lists(st.sampled_from(pool), max_size=6))
    kind = draw(st.sampled_from([0, 1]))
    threshold = (draw(st.sampled_from([0.0, 1.0, 2.0, 3.5])) if kind == 0
                 else draw(st.sampled_from([0.0, 0.1, 0.25, 0.34, 0.5])))
    options = options_of(mode, tokenizer_pattern=draw(SEPARATORS),
                         metric=draw(st.sampled_from(METRICS)), threshold=threshold,
                         threshold_kind=kind, case_insensitive=draw(st.booleans()),
                         special_char_insensitive=draw(st.booleans()))
    if mode != "exact_token" or draw(st.booleans()):
        options["strategies"] = draw(st.lists(st.sampled_from(STRATEGY_NAMES), max_size=3))
    return patterns, mode, s, options


@settings(max_examples=300, deadline=None)
@given(set_calls(st.text(alphabet=TEXT_ALPHABET, max_size=40)))
def test_matches_the_loop_of_single_calls(call):
    patterns, mode, s, options = call
    check_against_single_calls(patterns, mode, s, **options)


WORDS = ["new", "york", "New", "yrok", "é", "\t", " ", "  ", "a", "ab", "Σ", "\xa0", "\n", ",",
         "İ", "ne", "w y"]
word_texts = st.lists(st.sampled_from(WORDS), max_size=120).map("".join)


@settings(max_examples=100, deadline=None)
@given(set_calls(word_texts))
def test_long_texts_match_the_loop_of_single_calls(call):
    patterns, mode, s, options = call
    check_against_single_calls(patterns, mode, s, **options)


# Many keys that share prefixes and suffixes, and keys inside other keys: the
# one-pass search must still find every occurrence of each, whole patterns in
# the exact modes, pieces of them in the fuzzy modes with the metrics and
# thresholds that pieces serve.
many_patterns = st.lists(st.sampled_from(WORDS), min_size=1, max_size=3).map("".join)


@settings(max_examples=80, deadline=None)
@given(st.lists(many_patterns, max_size=60), word_texts, st.sampled_from(MODES),
       st.sampled_from([" ", ",", "é", "ab"]),
       st.sampled_from(["levenshtein", "indel", "osa", "lcs_seq", "damerau_levenshtein",
                        "hamming", "prefix", "postfix"]),
       st.sampled_from([(1, 0), (2, 0), (0.1, 1), (0.2, 1), (0.34, 1), (0.5, 1)]),
       st.booleans(), st.booleans())
def test_many_patterns_match_the_loop_of_single_calls(patterns, s, mode, separator, metric,
                                                      threshold, ci, sci):
    check_against_single_calls(patterns, mode, s, **options_of(
        mode, tokenizer_pattern=separator, metric=metric, threshold=threshold[0],
        threshold_kind=threshold[1], case_insensitive=ci, special_char_insensitive=sci,
        strategies=["longest", "minimum_isolated_character"]))


# Names of rare and common letters, and texts that hold them with a few edits
# among words of the common letters: the fuzzy_raw pieces are cut where the
# name is rare, so unevenly, and each piece's hits are cut down by the name's
# characters around them, in order, and the edits from the text around them
# to the name's ends before any window is scored (a character beyond ASCII
# there is one edit, not one per byte).
NAME_LETTERS = "eeetaoXQz"
names = st.text(alphabet=NAME_LETTERS + " é", min_size=1, max_size=12)


@st.composite
def near_names(draw):
    patterns = draw(st.lists(names, min_size=1, max_size=8))
    pieces = []
    for _ in range(draw(st.integers(0, 8))):
        pieces.append(draw(st.text(alphabet="eta o\né", max_size=6)))
        name = list(draw(st.sampled_from(patterns)))
        for _ in range(draw(st.integers(0, 3))):
            at = draw(st.integers(0, len(name)))
            letter = draw(st.sampled_from(NAME_LETTERS))
            edit = draw(st.sampled_from(["insert", "delete", "replace"]))
            if edit == "insert" or at == len(name):
                name.insert(at, letter)
            elif edit == "delete":
                del name[at]
            else:
                name[at] = letter
        pieces.append("".join(name))
    return patterns, "".join(pieces)


@settings(max_examples=150, deadline=None)
@given(near_names(), st.sampled_from(["levenshtein", "indel", "osa", "lcs_seq", "hamming"]),
       st.sampled_from([(1, 0), (2, 0), (3, 0), (0.2, 1)]), st.booleans())
def test_near_misses_of_names_match_the_loop_of_single_calls(call, metric, threshold, ci):
    patterns, s = call
    check_against_single_calls(patterns, "fuzzy_raw", s, **options_of(
        "fuzzy_raw", metric=metric, threshold=threshold[0], threshold_kind=threshold[1],
        case_insensitive=ci))


# Names of one to three words cut from a text of short words over a few
# letters, with up to three edits: pieces hit often and off their place in the
# key, windows of the right length start and end near the hits, distinct
# tokens near a one-word name, and a word with white space at an edge
# ("\xa0") now and then makes windows trim.
short_words = st.lists(st.sampled_from(["ab", "ba", "abb", "bab", "aab", "b", "ba\xa0"]),
                       min_size=2, max_size=80)


# Longer words, some not ASCII, in names of up to eight words: windows run
# over 64 characters, and a text that is not ASCII has its tokens looked up.
long_words = st.lists(st.sampled_from(["abcdefgh", "bacdefghij", "abcdé", "ghijabcd", "ab"]),
                      min_size=2, max_size=60)


@st.composite
def edited_names(draw, texts=short_words, most_words=3):
    words = draw(texts)
    names = []
    for _ in range(draw(st.integers(1, 6))):
        start = draw(st.integers(0, len(words) - 2))
        name = list(" ".join(words[start:start + draw(st.integers(1, most_words))]))
        for _ in range(draw(st.integers(0, 3))):
            at = draw(st.integers(0, max(len(name) - 1, 0)))
            name[at:at + draw(st.integers(0, 1))] = draw(st.sampled_from(["", "a", "b", "c"]))
        names.append("".join(name))
    return names, " ".join(words)


@settings(max_examples=150, deadline=None)
@given(edited_names(),
       st.sampled_from(["levenshtein", "indel", "osa", "lcs_seq", "damerau_levenshtein",
                        "hamming", "prefix", "postfix"]),
       st.sampled_from([(1, 0), (2, 0), (3, 0), (0.1, 1), (0.2, 1), (0.25, 1), (0.34, 1)]))
def test_edited_names_match_the_loop_of_single_calls(names_and_text, metric, threshold):
    names, s = names_and_text
    check_against_single_calls(names, "fuzzy_token", s, **options_of(
        "fuzzy_token", metric=metric, threshold=threshold[0], threshold_kind=threshold[1]))


@settings(max_examples=100, deadline=None)
@given(edited_names(long_words, 8), st.sampled_from(["levenshtein", "osa", "damerau_levenshtein"]),
       st.sampled_from([(1, 0), (3, 0), (0.05, 1), (0.1, 1)]))
def test_long_edited_names_match_the_loop_of_single_calls(names_and_text, metric, threshold):
    names, s = names_and_text
    check_against_single_calls(names, "fuzzy_token", s, **options_of(
        "fuzzy_token", metric=metric, threshold=threshold[0], threshold_kind=threshold[1]))


BLOCK = 1 << 14  # bytes of text that a fuzzy set's key search reads at a time
EDGE_NAMES = ["Lake Geneva", "Genova", "Port Louis", "Saint Pierre et Miquelon"]
EDGE_COPIES = ["Lake Geneva", "Lake Genova", "Genova", "Gnova", "Port Louis", "Port Luis",
               "Saint Pierre et Miquelon", "Saint Piere et Miquelon"]


def text_across_block_edges(filler):
    """Filler words up to each of 16 block edges, where a copy of a name
    (exact or edited) begins 1 to 16 bytes before the edge."""
    out = []
    size = 0
    for k in range(1, 17):
        start = k * BLOCK - k
        word = 0
        while size + len(filler[word % len(filler)].encode()) + 1 < start:
            out.append(filler[word % len(filler)] + " ")
            size += len(out[-1].encode())
            word += 1
        out.append(" " * (start - size))
        copy = EDGE_COPIES[k % len(EDGE_COPIES)]
        out.append(copy + " ")
        size = start + len(copy) + 1
    return "".join(out)


@pytest.mark.parametrize("filler", [["the", "lake", "port", "saint"],
                                    ["café", "naïve", "Genève", "straße"]],
                         ids=["ascii", "not-ascii"])
@pytest.mark.parametrize("mode, metric, threshold, kind", [
    ("fuzzy_raw", "levenshtein", 1, 0), ("fuzzy_raw", "levenshtein", 2, 0),
    ("fuzzy_token", "levenshtein", 2, 0), ("fuzzy_token", "osa", 1, 0),
    ("fuzzy_token", "lcs_seq", 2, 0), ("fuzzy_token", "levenshtein", 0.1, 1)])
def test_matches_across_key_search_blocks_match_single_calls(filler, mode, metric, threshold,
                                                            kind):
    rows = check_against_single_calls(EDGE_NAMES, mode, text_across_block_edges(filler),
                                      **options_of(mode, metric=metric, threshold=threshold,
                                                   threshold_kind=kind))
    assert rows  # the planted copies are found


# Copies of a name close together and far apart: a piece's occurrences are
# kept as distances from the one before, of one to four bytes, and every
# copy is found whatever its distance.
@pytest.mark.parametrize("filler", ["zz", "zé"], ids=["ascii", "not-ascii"])
@pytest.mark.parametrize("mode, metric, threshold", [
    ("fuzzy_raw", "levenshtein", 1), ("fuzzy_token", "levenshtein", 2),
    ("fuzzy_token", "osa", 1)])
def test_piece_occurrences_at_any_distance_match_single_calls(filler, mode, metric, threshold):
    gaps = [0, 1, 40, 5_000, 800_000]  # filler words before each copy
    copies = ["Port Louis", "Port Luis"]
    s = " ".join(" ".join([filler] * gap + [copies[k % 2]]) for k, gap in enumerate(gaps))
    patterns = ["Port Louis", "Lake Geneva"]
    options = options_of(mode, metric=metric, threshold=threshold)
    rows = PatternSet(patterns, mode, **options).search(s)
    for j, pattern in enumerate(patterns):
        assert bits([row[1:] for row in rows if row[0] == j]) == bits(
            single(mode, s, pattern, **options))
    assert len(rows) == len(gaps)


# So many pieces that a key's number and an offset in a block no longer fit
# one 32-bit word (2**17 keys and more): the key search packs its hits in
# 64-bit words. Random names of 16 letters, a few planted as they are and
# with two edits.
def test_sets_of_many_pieces_match_the_loop_of_single_calls():
    import random
    rng = random.Random(12)
    letters = "abcdefghijklmnopqrstuvwxyz"
    patterns = ["".join(rng.choice(letters) for _ in range(16)) for _ in range(50_000)]
    words = []
    for name in patterns[::2500]:
        edited = list(name)
        edited[rng.randrange(16)] = "é"
        del edited[rng.randrange(15)]
        words += [name, "".join(edited), "lorem"]
    rows = check_against_single_calls(patterns, "fuzzy_raw", " ".join(words), **options_of(
        "fuzzy_raw", metric="levenshtein", threshold=2, threshold_kind=0))
    assert len({row[0] for row in rows}) >= 20


# Windows that keep only the one piece that the metric's cut promises: the
# key's head ("prefix"), its tail ("postfix"), one piece set apart after swaps.
PIECE_CASES = [
    ("prefix", 2, 0, "abcdef", "abcdxy zzcdef abcdef"),
    ("prefix", 0.34, 1, "abcdef", "abcdxy"),
    ("postfix", 2, 0, "abcdef", "xycdef abcdzz"),
    ("osa", 1, 0, "abcdef", "bacdef abcdfe"),
    ("osa", 2, 0, "new york", "nwe yrok ew yokr"),
    ("damerau_levenshtein", 2, 0, "abcdefgh", "bacdefhg cabdefgh"),
    ("damerau_levenshtein", 0.25, 1, "abcdefgh", "bacdefhg"),
    ("hamming", 1, 0, "abcdef", "abcxef xbcdef"),
    ("lcs_seq", 1, 0, "abcdef", "abcdf bcdef"),
    # One key character left out and one inserted: two pieces can both break.
    ("lcs_seq", 1, 0, "abcdef", "axbcdf abcxdf"),
    ("levenshtein", 0.2, 1, "abcdefghij", "abcdxfghij xbcdefghiy"),
    # A token with white space at its end: windows are tried around each
    # hit, and a later hit of "b" places an earlier window than the one before.
    ("indel", 3, 0, "bax ab", "ab b bab x\t"),
]


@pytest.mark.parametrize("metric, threshold, kind, pattern, s", PIECE_CASES,
                         ids=[f"{c[0]}-{c[1]}-{c[3]}" for c in PIECE_CASES])
def test_windows_that_keep_one_piece_match_single_calls(metric, threshold, kind, pattern, s):
    rows = check_against_single_calls([pattern, "zz"], "fuzzy_token", s, **options_of(
        "fuzzy_token", metric=metric, threshold=threshold, threshold_kind=kind))
    assert any(row[0] == 0 for row in rows)


# Patterns of one token in texts of repeated words, with every metric: each
# distinct token is scored once, and its score reported at every occurrence.
@settings(max_examples=80, deadline=None)
@given(st.lists(st.sampled_from(WORDS), min_size=1, max_size=40), word_texts,
       st.sampled_from([" ", ",", "é"]), st.sampled_from(METRICS),
       st.sampled_from([(0, 0), (1, 0), (2, 0), (0.1, 1), (0.34, 1), (1.0, 1)]), st.booleans())
def test_one_token_patterns_match_the_loop_of_single_calls(patterns, s, separator, metric,
                                                           threshold, ci):
    check_against_single_calls(patterns, "fuzzy_token", s, **options_of(
        "fuzzy_token", tokenizer_pattern=separator, metric=metric, threshold=threshold[0],
        threshold_kind=threshold[1], case_insensitive=ci,
        strategies=["longest", "minimum_isolated_character"]))


# Names of one to three words and texts that hold them with a few edits (a
# changed first letter, neighbours swapped, letters dropped, added or
# replaced) among other words: windows near the Jaro bounds on lengths and
# characters. 'a' and '!' share their low six bits, "é" and "Σ" are not
# ASCII, "\xa0" makes windows trim.
JARO_LETTERS = "aabcdeo!é"
jaro_words = st.text(alphabet=JARO_LETTERS + "Σ\xa0", min_size=1, max_size=7)


@st.composite
def jaro_names(draw):
    separator = draw(st.sampled_from([" ", ","]))
    names = [separator.join(draw(st.lists(jaro_words, min_size=1, max_size=3)))
             for _ in range(draw(st.integers(1, 8)))]
    words = []
    for _ in range(draw(st.integers(0, 10))):
        words.append(draw(jaro_words))
        name = list(draw(st.sampled_from(names)))
        for _ in range(draw(st.integers(0, 3))):
            at = draw(st.integers(0, len(name) - 1)) if name else 0
            edit = draw(st.sampled_from(["first", "swap", "delete", "insert", "replace"]))
            letter = draw(st.sampled_from(JARO_LETTERS))
            if edit == "first" and name:
                name[0] = letter
            elif edit == "swap" and at + 1 < len(name):
                name[at], name[at + 1] = name[at + 1], name[at]
            elif edit == "delete" and name:
                del name[at]
            else:
                name.insert(at, letter)
        words.append("".join(name))
    return names, separator.join(words), separator


@settings(max_examples=200, deadline=None)
@given(jaro_names(), st.sampled_from(["jaro", "jaro_winkler"]),
       st.sampled_from([0.0, 0.05, 0.1, 0.15, 0.2, 0.3, 0.5]), st.sampled_from([0, 1]),
       st.booleans())
def test_jaro_names_match_the_loop_of_single_calls(call, metric, threshold, kind, ci):
    names, s, separator = call
    check_against_single_calls(names, "fuzzy_token", s, **options_of(
        "fuzzy_token", tokenizer_pattern=separator, metric=metric, threshold=threshold,
        threshold_kind=kind, case_insensitive=ci))


# Long texts of short words: many distinct windows of each length, so that
# the windows of one length run over several words of 64 bits, and names cut
# from the text with an edit or two.
@st.composite
def jaro_long_texts(draw):
    rng = draw(st.randoms(use_true_random=False))
    words = ["".join(rng.choice("abcdeo!") for _ in range(rng.randint(2, 5)))
             for _ in range(rng.randint(200, 600))]
    names = []
    for _ in range(rng.randint(1, 6)):
        start = rng.randrange(len(words) - 3)
        name = list(" ".join(words[start:start + rng.randint(1, 3)]))
        for _ in range(rng.randint(0, 2)):
            name[rng.randrange(len(name))] = rng.choice("abcx")
        names.append("".join(name))
    return names, " ".join(words)


@settings(max_examples=30, deadline=None)
@given(jaro_long_texts(), st.sampled_from(["jaro", "jaro_winkler"]),
       st.sampled_from([0.05, 0.1, 0.2, 0.3]))
def test_jaro_long_texts_match_the_loop_of_single_calls(call, metric, threshold):
    names, s = call
    check_against_single_calls(names, "fuzzy_token", s, **options_of(
        "fuzzy_token", metric=metric, threshold=threshold, threshold_kind=1))


# Thresholds at the very scores of windows, and just below them: the windows
# that the Jaro bounds keep and reject turn on the last bit.
@settings(max_examples=100, deadline=None)
@given(jaro_names(), st.sampled_from(["jaro", "jaro_winkler"]), st.sampled_from([0, 1]))
def test_jaro_thresholds_at_window_scores_match_single_calls(call, metric, kind):
    names, s, separator = call
    scores = sorted({row[2] for name in names
                     for row in single("fuzzy_token", s, name, separator, metric=metric,
                                       threshold=0.5, threshold_kind=kind)})
    for score in scores[:3]:
        for threshold in (score, math.nextafter(score, -1.0)):
            check_against_single_calls(names, "fuzzy_token", s, **options_of(
                "fuzzy_token", tokenizer_pattern=separator, metric=metric,
                threshold=threshold, threshold_kind=kind))


# ---- The object: construction, errors, repr, pickling -----------------------

def test_attributes_and_repr():
    ps = PatternSet(iter(["new york", "york"]), "exact_raw", case_insensitive=True)
    assert len(ps) == 2
    assert ps.patterns == ("new york", "york")
    assert repr(ps) == ("PatternSet(('new york', 'york'), 'exact_raw', case_insensitive=True, "
                        "special_char_insensitive=False, strategies=('best_match',))")
    many = PatternSet([str(i) for i in range(8)], "fuzzy_token", tokenizer_pattern=" ",
                      metric="osa", threshold=1)
    assert repr(many) == ("PatternSet(('0', '1', '2', '3', '4') + <3 more>, 'fuzzy_token', "
                          "tokenizer_pattern=' ', case_insensitive=False, "
                          "special_char_insensitive=False, metric='osa', threshold=1.0, "
                          "threshold_kind=0, strategies=('best_match',))")


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickle_round_trip(protocol):
    ps = PatternSet(["new yrok", "york", "york"], "fuzzy_raw", case_insensitive=True,
                    metric="damerau_levenshtein", threshold=0.25, threshold_kind=1,
                    strategies=["longest", "best_match"])
    copy = pickle.loads(pickle.dumps(ps, protocol=protocol))
    assert type(copy) is PatternSet and repr(copy) == repr(ps)
    s = "I love New York, yes NEW YORK"
    assert copy.search(s) == ps.search(s) != []


def test_pickle_holds_patterns_and_options_not_the_index():
    patterns = [f"name number {i}" for i in range(1000)]
    data = pickle.dumps(PatternSet(patterns, "exact_raw"))
    assert len(data) < len(pickle.dumps(patterns)) + 300


ERRORS = [
    # (args, kwargs, exception, message)
    ((), {}, TypeError,
     "PatternSet() missing required argument 'patterns' (pos 1)"),
    ((["a"], "exact_raw", " "), {}, TypeError,
     "PatternSet() takes at most 2 positional arguments (3 given)"),
    ((["a"], "exact_raw"), {"metrics": "osa"}, TypeError,
     # The interpreter's own keyword parser words this differently from 3.13 on.
     "'metrics' is an invalid keyword argument for PatternSet()" if sys.version_info < (3, 13)
     else "PatternSet() got an unexpected keyword argument 'metrics'. Did you mean 'metric'?"),
    ((5, "exact_raw"), {}, TypeError, "argument 'patterns': 'int' object is not iterable"),
    ((["a", "b", 3], "exact_raw"), {}, TypeError, "argument 'patterns': item 2 is int, not str"),
    ((["a"], "exact"), {}, ValueError,
     "argument 'mode': expected 'exact_raw', 'exact_token', 'fuzzy_raw' or 'fuzzy_token', "
     "got 'exact'"),
    ((["a"], None), {}, TypeError,
     "argument 'mode': 'NoneType' object cannot be converted to 'PyString'"),
    ((["a"], "exact_token"), {}, ValueError,
     "argument 'tokenizer_pattern': required in mode 'exact_token'"),
    ((["a"], "fuzzy_raw"), {"threshold": 1}, ValueError,
     "argument 'metric': required in mode 'fuzzy_raw'"),
    ((["a"], "fuzzy_token"), {"tokenizer_pattern": " ", "metric": "osa"}, ValueError,
     "argument 'threshold': required in mode 'fuzzy_token'"),
    ((["a"], "fuzzy_raw"), {"metric": "leven", "threshold": 1}, ValueError,
     "argument 'metric': unknown metric 'leven'"),
    ((["a"], "exact_raw"), {"tokenizer_pattern": " "}, ValueError,
     "argument 'tokenizer_pattern': not used in mode 'exact_raw'"),
    ((["a"], "exact_token"), {"tokenizer_pattern": " ", "threshold": 2}, ValueError,
     "argument 'threshold': not used in mode 'exact_token'"),
    ((["a"], "exact_raw"), {"case_insensitive": 1}, TypeError,
     "argument 'case_insensitive': 'int' object cannot be converted to 'PyBool'"),
    ((["a"], "fuzzy_raw"), {"metric": "osa", "threshold": "1"}, TypeError,
     "argument 'threshold': must be real number, not str"),
    ((["a"], "fuzzy_raw"), {"metric": "osa", "threshold": 1, "threshold_kind": 256},
     OverflowError, "out of range integral type conversion attempted"),
    ((["a"], "exact_raw"), {"strategies": "longest"}, TypeError,
     "argument 'strategies': Can't extract `str` to `Vec`"),
    ((["a"], "exact_raw"), {"strategies": ["longest", None]}, TypeError,
     "argument 'strategies': 'NoneType' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("args, kwargs, exception, message", ERRORS)
def test_construction_errors(args, kwargs, exception, message):
    with pytest.raises(exception) as error:
        PatternSet(*args, **kwargs)
    assert str(error.value) == message


SEARCH_ERRORS = [
    ((), {}, TypeError, "search() missing 1 required positional argument: 's'"),
    (("a", True), {}, TypeError, "search() takes 1 positional argument but 2 were given"),
    ((b"a",), {}, TypeError, "argument 's': 'bytes' object cannot be converted to 'PyString'"),
    (("a",), {"across": True}, TypeError, "search() got an unexpected keyword argument 'across'"),
    (("a",), {"across_patterns": 1}, TypeError,
     "argument 'across_patterns': 'int' object cannot be converted to 'PyBool'"),
]


@pytest.mark.parametrize("args, kwargs, exception, message", SEARCH_ERRORS)
def test_search_errors(args, kwargs, exception, message):
    with pytest.raises(exception) as error:
        PatternSet(["a"], "exact_raw").search(*args, **kwargs)
    assert str(error.value) == message


def test_is_final_and_module_exports_only_the_type():
    assert spotter_many.__all__ == ["PatternSet"]
    with pytest.raises(TypeError):
        type("Sub", (PatternSet,), {})


# ---- Native failures ------------------------------------------------------------

def test_both_modules_raise_one_panic_type(capfd):
    raised = spotter_many.PanicException("raised by the caller")

    def names():
        yield "a"
        raise raised

    # A PanicException out of Python code is resumed as a new native failure.
    with pytest.raises(BaseException) as from_many:
        PatternSet(names(), "exact_raw")
    assert "Python stack trace below:" in capfd.readouterr().err
    with pytest.raises(BaseException) as from_single:
        spotter.fuzzy_raw_extract("some text", "text", False, False, "no such metric", 1.0, 0, [])
    for error, message in [(from_many.value, "raised by the caller"),
                           (from_single.value, "Invalid distance metric")]:
        assert type(error) is spotter_many.PanicException and error.args == (message,)
    assert from_many.value is not raised
    assert spotter_many.PanicException.__bases__ == (BaseException,)
    assert not hasattr(spotter, "PanicException")


# ---- Threads ------------------------------------------------------------------

def test_threads_searching_one_set_get_the_same_results():
    names = ["new york", "york", "new yrok", "boston", "bostn", "é"]
    ps = PatternSet(names, "fuzzy_raw", metric="levenshtein", threshold=1)
    texts = [f"{i} I love new york and bostn, é {'x' * i} new yrok " * 40 for i in range(8)]
    expected = [ps.search(s) for s in texts]
    results = {}

    def work(k):
        results[k] = [ps.search(texts[(k + i) % len(texts)]) for i in range(len(texts))]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k in range(4):
        assert results[k] == [expected[(k + i) % len(texts)] for i in range(len(texts))]
