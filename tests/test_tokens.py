"""Token spans, windows and window sizes, seen through the token functions."""

import math

import pytest
from hypothesis import given, settings, strategies as st

import spotter
from model.tokens import count_pattern_tokens, token_spans, windows


def native_token_spans(text, separator):
    # A one-token pattern scored with an unbounded threshold accepts every token;
    # tokens never touch, so the solver keeps them all.
    found = spotter.fuzzy_token_extract(text, "\x00", separator, False, False, "levenshtein",
                                        math.inf, 0, [])
    return [(start, end) for start, end, _ in found]


SPANS = [
    # (text, separator, spans)
    ("new york city", " ", [(0, 3), (4, 8), (9, 13)]),
    ("  a  b ", " ", [(2, 3), (5, 6)]),
    ("a---b", "--", [(0, 1), (4, 5)]),
    ("a----b", "--", [(0, 1), (5, 6)]),
    ("a, b, , c", ", ", [(0, 1), (3, 4), (6, 6), (8, 9)]),
    (", a, ", ", ", [(0, 0), (2, 3)]),
    ("a, ", ", ", [(0, 1)]),
    ("no separator here", ",", [(0, 17)]),
    ("", " ", []),
    ("   ", " ", []),
    ("anything", "", [(0, 0)]),
    ("", "", [(0, 0)]),
    ("aaa", "aa", [(0, 0)]),
    ("xaaay", "aa", [(0, 1), (4, 5)]),
    # 'ab' is a plain string, not a set of characters.
    ("xabyba", "ab", [(0, 1), (3, 6)]),
    # A separator overlapping itself at a shift of two leaves start > end.
    ("ababab", "abab", [(0, 0), (4, 2)]),
    ("xababab", "abab", [(0, 1), (5, 3)]),
    ("été à la", " ", [(0, 3), (4, 5), (6, 8)]),
]


@pytest.mark.parametrize("text, separator, spans", SPANS,
                         ids=[f"{t!r}/{s!r}" for t, s, _ in SPANS])
def test_token_spans(text, separator, spans):
    assert token_spans(text, separator) == spans
    assert native_token_spans(text, separator) == spans


WINDOW_SIZES = [
    # (pattern, separator, window size)
    ("new york", " ", 2),
    (" new york", " ", 3),
    ("new york ", " ", 3),
    ("new  york", " ", 3),
    ("", " ", 1),
    (" ", " ", 2),
    ("york", " ", 1),
    ("a, , b", ", ", 3),
    # Occurrences in the pattern do not overlap: 'aaa' holds one 'aa'.
    ("aaa", "aa", 2),
    ("aaaa", "aa", 3),
    ("ababab", "abab", 2),
]


@pytest.mark.parametrize("pattern, separator, size", WINDOW_SIZES,
                         ids=[f"{p!r}/{s!r}" for p, s, _ in WINDOW_SIZES])
def test_window_size(pattern, separator, size):
    assert count_pattern_tokens(pattern, separator) == size
    # Over eight one-character tokens, the first window reveals its size; with
    # no strategies the solver keeps the first window of the overlapping ones.
    text = separator.join("x" * 8)
    found = spotter.fuzzy_token_extract(text, pattern, separator, False, False, "levenshtein",
                                        math.inf, 0, [])
    assert found[0][:2] == (0, size * (1 + len(separator)) - len(separator))


@pytest.mark.parametrize("pattern, size", [("abc", 3), ("", 0), ("é", 1), (" ", 1)])
def test_window_size_with_empty_separator(pattern, size):
    # Every character is a token of the pattern, while the text has the single
    # token (0, 0): only a one-character pattern finds a window.
    assert count_pattern_tokens(pattern, "") == size
    found = spotter.fuzzy_token_extract("text", pattern, "", False, False, "levenshtein",
                                        math.inf, 0, [])
    assert found == ([(0, 0, float(len(pattern.strip())))] if size == 1 else [])


def test_windows_advance_one_token_at_a_time():
    assert windows("new york city", " ", 2) == [(0, 8, "new york"), (4, 13, "york city")]
    assert windows("a b c", " ", 3) == [(0, 5, "a b c")]
    assert windows("a b c", " ", 4) == []
    assert windows("a b c", " ", 0) == []
    # Every window of 'a a a a' matches 'a a'; the exact driver keeps overlaps.
    assert spotter.exact_token_extract("a a a a", "a a", " ", False, False) == [
        (0, 3, 0.0), (2, 5, 0.0), (4, 7, 0.0)]
    assert spotter.exact_token_extract("a b c", "a b c", " ", False, False) == [(0, 5, 0.0)]
    assert spotter.exact_token_extract("a b c", "a b c d", " ", False, False) == []


def test_window_over_a_reversed_token_runs_to_the_end_of_the_text():
    # Tokens (0, 0), (4, 2) and (6, 4): the windows starting at a reversed
    # token cover the rest of the text.
    assert windows("abababab", "abab", 1) == [(0, 0, ""), (4, 2, "abab"), (6, 4, "ab")]
    assert spotter.exact_token_extract("abababab", "abab", "abab", False, False) == []
    assert spotter.exact_token_extract("abababab", "ab", "abab", False, False) == [(6, 4, 0.0)]


def test_separator_scan_is_not_quadratic():
    # A million characters of a self-overlapping separator: a plain scan would
    # compare about 10^9 characters; the linear one finishes at once.
    text = "a" * 1_000_000
    assert spotter.exact_token_extract(text, "b", "a" * 1000, False, False) == []
    text = "ab" * 500_000 + "c"
    assert spotter.exact_token_extract(text, "c", "ab" * 500, False, False) == [
        (1_000_000, 1_000_001, 0.0)]


@settings(max_examples=500)
@given(text=st.text(alphabet="abc -", max_size=20),
       separator=st.one_of(st.text(alphabet="ab -", max_size=3),
                           st.sampled_from(["abab", "ababa", "abcab", "aaaa"])))
def test_token_spans_match_the_model(text, separator):
    assert native_token_spans(text, separator) == token_spans(text, separator)
