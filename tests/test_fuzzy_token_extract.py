"""fuzzy_token_extract: whole-token windows scored, overlaps resolved."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import spotter
from spotter_cli.names import METRICS
from model.tokens import fuzzy_token_extract as model_fuzzy_token_extract
from token_calls import (ascii_bucket_calls, long_window_calls, one_separator_calls, reversed_span_calls,
                         sparse_match_calls, spread_edit_calls, token_texts)



def find(s, pattern, separator=" ", metric="levenshtein", threshold=0.0, threshold_kind=0,
         strategies=("best_match",), case_insensitive=False, special_char_insensitive=False,
         extract=spotter.fuzzy_token_extract):
    return extract(s, pattern, separator, case_insensitive, special_char_insensitive, metric,
                   threshold, threshold_kind, list(strategies))


CASES = [
    # (id, call, expected)
    ("raw levenshtein",
     dict(s="i love new yrok", pattern="new york", threshold=2.0), [(7, 15, 2.0)]),
    ("transposition",
     dict(s="i love new yrok", pattern="new york", metric="damerau_levenshtein",
          threshold=1.0), [(7, 15, 1.0)]),
    ("nothing within the threshold",
     dict(s="i love new yrok", pattern="new york", threshold=1.0), []),
    ("normalized, score equal to the threshold",
     dict(s="i love new yrok", pattern="new york", threshold=0.25, threshold_kind=1),
     [(7, 15, 0.25)]),
    ("normalized",
     dict(s="the new york times", pattern="new yorc", threshold=0.2, threshold_kind=1),
     [(4, 12, 0.125)]),
    ("overlapping windows, first kept",
     dict(s="a a a", pattern="a a"), [(0, 3, 0.0)]),
    ("case folded",
     dict(s="I Love NEW York", pattern="new YORK", case_insensitive=True), [(7, 15, 0.0)]),
    ("special characters folded",
     dict(s="un café crème", pattern="cafe creme", special_char_insensitive=True),
     [(3, 13, 0.0)]),
    # Never a part of a token: 'york' is one edit from 'yorks', not zero.
    ("whole tokens only",
     dict(s="yorks", pattern="york", threshold=1.0), [(0, 5, 1.0)]),
    ("separators count in the distance",
     dict(s="new  york", pattern="new york", threshold=5.0), [(0, 9, 1.0)]),
    ("trimmed window bounds kept",
     dict(s="x \tnew york\t y", pattern="new york"), [(2, 12, 0.0)]),
    # The trailing separator asks for a third token, which costs its length.
    ("trailing separator in the pattern",
     dict(s="new york city", pattern="new york ", threshold=5.0), [(0, 13, 5.0)]),
    # A window that trims to nothing is scored like any other.
    ("blank window scored",
     dict(s=" ,x", pattern="y", separator=",", threshold=1.0, strategies=()),
     [(0, 1, 1.0), (2, 3, 1.0)]),
    ("reversed token",
     dict(s="ababab", pattern="ab", separator="abab", threshold=math.inf, strategies=()),
     [(0, 0, 2.0), (4, 2, 0.0)]),
    # The reversed span's text "abΣx" has four characters in five bytes:
    # "hamming" scores another length than the key's by its UTF-8 length.
    ("reversed span scored by its bytes",
     dict(s="abababΣx", pattern="x", separator="abab", metric="hamming", threshold=5.0,
          strategies=()),
     [(0, 0, 1.0), (4, 2, 5.0), (6, 8, 3.0)]),
    ("strategies choose among overlaps",
     dict(s="ab abc abd", pattern="x y", threshold=math.inf, strategies=["best_match"]),
     [(0, 6, 5.0)]),
    ("longest among overlaps",
     dict(s="ab abc abd", pattern="x y", threshold=math.inf, strategies=["longest"]),
     [(3, 10, 6.0)]),
]


@pytest.mark.parametrize("call, expected", [case[1:] for case in CASES],
                         ids=[case[0] for case in CASES])
def test_examples(call, expected):
    assert find(**call) == expected
    assert find(**call, extract=model_fuzzy_token_extract) == expected


@pytest.mark.parametrize("s, pattern, separator", [
    ("", "a", " "),          # empty text: no token
    ("a b", "a b c", " "),   # more pattern tokens than text tokens
    ("abc", "", ""),         # window size 0
])
def test_unknown_metric_passes_when_no_window_is_scored(s, pattern, separator):
    assert find(s, pattern, separator, metric="no such metric") == []


@pytest.mark.parametrize("metric", ["Levenshtein", "jaro-winkler", " osa", ""])
def test_unknown_metric_fails_at_the_first_window(metric):
    with pytest.raises(BaseException) as error:
        find("a b", "a", metric=metric)
    assert type(error.value).__name__ == "PanicException"
    assert error.value.args == ("Invalid distance metric",)
    # The module is as usable as before.
    assert find("a b", "a") == [(0, 1, 0.0)]


@settings(max_examples=500)
@given(call=token_texts(), metric=st.sampled_from(METRICS),
       threshold=st.sampled_from([0.0, 0.3, 1.0, 2.0, math.inf]),
       threshold_kind=st.sampled_from([0, 1, 255]),
       strategies=st.lists(st.sampled_from(["best_match", "shortest", "longest",
                                            "minimum_isolated_character", "other"]),
                           max_size=3))
def test_matches_the_model(call, metric, threshold, threshold_kind, strategies):
    args = call + (metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# A one-character separator: windows are read off the text as it is scanned.
# Windows whose length (or, for "damerau_levenshtein", whose characters)
# already put them over the threshold are not scored; thresholds around the
# distances that the short words give exercise that bound.
@settings(max_examples=500, deadline=None)
@given(call=one_separator_calls(), metric=st.sampled_from(METRICS),
       threshold=st.sampled_from([0.0, 0.2, 0.34, 1.0, 2.0, 3.0]),
       threshold_kind=st.sampled_from([0, 1]),
       strategies=st.lists(st.sampled_from(["best_match", "minimum_isolated_character"]),
                           max_size=2))
def test_one_character_separator_matches_the_model(call, metric, threshold, threshold_kind,
                                                   strategies):
    args = call + (metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# The separator's places, and in ASCII texts the bytes outside the key's
# buckets, are read 64 bytes at a time: tokens and runs of separators that
# end just before, at and after those steps, tokens longer than a step, a
# text's last bytes fewer than a step, and short tokens, some passing and
# some not, that straddle each step.
def _block_edge_texts():
    for size in (62, 63, 64, 65, 127, 128, 129, 200):
        word = "ab" * (size // 2) + "a" * (size % 2)
        yield f"{word} ab", "ab", " "
        yield f"ab {word}  ba", "ba", " "
        yield f"{'x' * 60}{',' * (size - 60)}ab,abx", "abx", ","
        yield f"{'é' * (size // 2)} abé", "abe", " "
        short = " ".join(["abx", "xab", "bax", "ab", "qb"] * 16)
        yield f"{'y' * (size % 9)} {short}", "abx xab", " "
    yield "ab " * 70, "ab ab", " "


@pytest.mark.parametrize("s, pattern, separator", list(_block_edge_texts()))
@pytest.mark.parametrize("metric", ["levenshtein", "indel", "jaro", "jaro_winkler"])
def test_tokens_across_block_edges_match_the_model(s, pattern, separator, metric):
    for threshold, kind in ((1.0, 0), (0.2, 1)):
        args = (s, pattern, separator, False, False, metric, threshold, kind, ["best_match"])
        assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# ASCII windows of up to eight tokens are first judged by the buckets of their
# tokens' characters and the separators between them; longer windows and
# windows that trim are scored as they are. Metrics without a piece filter
# (the Jaro metrics, and any metric at thresholds that allow no cut) take
# this path, so the Jaro metrics are drawn more often.
@settings(max_examples=500, deadline=None)
@given(call=ascii_bucket_calls(),
       metric=st.one_of(st.sampled_from(METRICS), st.sampled_from(["jaro", "jaro_winkler"])),
       threshold=st.sampled_from([0.0, 1.0, 2.0, 3.0, 0.1, 0.2, 0.25, 0.34]),
       threshold_kind=st.sampled_from([0, 1]))
def test_ascii_windows_judged_by_their_buckets_match_the_model(call, metric, threshold,
                                                               threshold_kind):
    args = call + (metric, threshold, threshold_kind, ["best_match"])
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# Reversed spans: each window is the rest of the text, scored for "levenshtein",
# "osa" and "damerau_levenshtein" from one pass over the text read backwards.
@settings(max_examples=400, deadline=None)
@given(call=reversed_span_calls(), metric=st.sampled_from(METRICS),
       threshold=st.sampled_from([0.0, 1.0, 3.0, math.inf, 0.3, 0.6]),
       threshold_kind=st.sampled_from([0, 1]))
def test_reversed_spans_match_the_model(call, metric, threshold, threshold_kind):
    args = call + (metric, threshold, threshold_kind, [])
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# Long windows: the distance is computed only up to what the threshold allows
# at the window's length, in one or several 64-character words.
@settings(max_examples=300, deadline=None)
@given(call=long_window_calls(), metric=st.sampled_from(METRICS),
       threshold=st.sampled_from([0.0, 1.0, 2.0, 4.0, 9.0, 0.02, 0.05, 0.1, 0.3]),
       threshold_kind=st.sampled_from([0, 1]))
def test_long_windows_match_the_model(call, metric, threshold, threshold_kind):
    args = call + (metric, threshold, threshold_kind, [])
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# Windows far from every piece of the pattern are skipped unread: long texts
# with a few planted near-copies, thresholds that let the piece filter work.
@settings(max_examples=300, deadline=None)
@given(call=sparse_match_calls(), metric=st.sampled_from(METRICS),
       threshold=st.sampled_from([0.0, 1.0, 2.0, 3.0, 0.1, 0.2, 0.3]),
       threshold_kind=st.sampled_from([0, 1]),
       strategies=st.lists(st.sampled_from(["best_match", "longest"]), max_size=2))
def test_sparse_matches_match_the_model(call, metric, threshold, threshold_kind, strategies):
    args = call + (metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# "osa" and "damerau_levenshtein" filter with fewer, longer pieces set apart:
# copies planted with swaps of neighbours only, which a cut without gaps
# between its pieces would miss.
@settings(max_examples=300, deadline=None)
@given(call=sparse_match_calls(swaps=1.0), metric=st.sampled_from(["osa", "damerau_levenshtein"]),
       threshold=st.sampled_from([1.0, 2.0, 3.0, 0.1, 0.2, 0.3]),
       threshold_kind=st.sampled_from([0, 1]))
def test_swapped_copies_match_the_model(call, metric, threshold, threshold_kind):
    args = call + (metric, threshold, threshold_kind, ["best_match"])
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)


# "indel" and "lcs_seq" cut the pattern into as many pieces as a passing
# window can have characters outside a common subsequence with it, at the
# longest distance each length allows: copies with deletions and insertions
# spread over the pattern, at thresholds that some copies meet exactly
# (a distance over a length, or over a sum of lengths).
@settings(max_examples=400, deadline=None)
@given(call=spread_edit_calls(), metric=st.sampled_from(["indel", "lcs_seq"]),
       distance=st.integers(0, 8), length=st.integers(3, 30),
       threshold_kind=st.sampled_from([0, 1]))
def test_spread_edits_match_the_model(call, metric, distance, length, threshold_kind):
    threshold = distance / length if threshold_kind else float(distance)
    args = call + (metric, threshold, threshold_kind, ["best_match"])
    assert spotter.fuzzy_token_extract(*args) == model_fuzzy_token_extract(*args)
