"""Exact raw extraction, and the text preparation every function shares."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import spotter
from conftest import under_sanitizer
from model import exact_raw
from strategies import (FOLDED_ASCII_CHUNKS, IN_PLACE_HITS, UNDECIDED_HITS, flags, folded_texts, patterns,
                        strategy_lists, texts)


def find(s, pattern, case_insensitive=False, special_char_insensitive=False, strategies=()):
    return spotter.exact_raw_extract(s, pattern, case_insensitive, special_char_insensitive,
                                     list(strategies))


CASES = [
    # (text, pattern, case_insensitive, strategies, expected)
    ("", "a", False, [], []),
    ("abc", "", False, [], []),
    ("abab", "ab", False, ["longest"], [(0, 2)]),  # touching candidates: one group
    ("ab ab", "ab", False, [], [(0, 2), (3, 5)]),
    ("aaa", "aa", False, [], [(0, 2)]),
    ("x ab ", " ab", False, [], [(1, 4)]),  # found at (1, 4) and (2, 5)
    ("ab", "ab ", False, [], [(0, 2)]),  # window cut short by the end of the text
    ("x ab y", " ab ", False, [], [(1, 5)]),
    ("Hello World", "world", True, [], [(6, 11)]),
    ("Hello World", "world", False, [], []),
    ("\u0130ab", "ab", True, [], [(2, 4)]),  # İ lowercases to two characters
    ("a\nb", "a b", False, [], [(0, 3)]),
    ("a b", "a\nb", False, [], [(0, 3)]),
    ("a \t b", "  ", False, [], [(1, 3)]),  # white-space pattern: white windows
    ("a  ", "   ", False, ["shortest"], [(2, 3)]),
    ("ééé", "é", False, ["best_match"], [(0, 1)]),
    # Folded texts are prepared in pieces around the key's letter: the second
    # x's window reaches back across the first x's piece.
    ("xb  ttt bttt  x ", "  x", True, [], [(12, 15)]),
    ("\u0130 xx \u212a 7X", "x", True, [], [(3, 4), (9, 10)]),  # İ gives two characters
]


def test_cases():
    for s, pattern, ci, strategies, expected in CASES:
        assert find(s, pattern, ci, strategies=strategies) == \
            [(a, b, 0.0) for a, b in expected], (s, pattern, ci, strategies)


# Each prepared text is a fixed point of preparation, so finding it as the
# whole of the prepared `s` shows what preparation made of `s`.
PREPARATION = [
    # (s, case_insensitive, special_char_insensitive, prepared)
    ("a\nb", False, False, "a b"),
    ("a\r\nb", False, False, "a\r b"),
    ("ÉTÉ", True, False, "été"),
    ("été", False, True, "ete"),
    ("ÉTÉ", True, True, "ete"),
    ("noël façade naïve où 10€ a@b", False, True, "noel facade naive ou 10e aab"),
    ("hôtel áãåæìíîðñòóôõöøúýÿ", False, True, "hôtel áãåæìíîðñòóôõöøúýÿ"),
    ("ΟΔΟΣ ΣΑ", True, False, "οδος σα"),
    ("AΣ@", True, True, "aςa"),  # '@' folds after the sigma's form is decided
    ("İstanbul", True, False, "i\u0307stanbul"),
    ("À È", False, True, "À È"),
    ("e\u0301", False, True, "e\u0301"),  # combining accents are not folded
]


def test_preparation():
    for s, ci, sci, prepared in PREPARATION:
        assert find(s, prepared, ci, sci) == [(0, len(prepared), 0.0)], (s, ci, sci)
    # Preparation is applied to the pattern too, and only through the flags.
    assert find("ÉTÉ", "ÉTÉ", False, True) == [(0, 3, 0.0)]
    assert find("ÉTÉ", "ete", False, True) == []
    assert find("hôtel", "hotel", False, True) == []
    assert find("ΟΔΟΣ", "οδοσ", True) == []  # the final sigma is ς


def test_surrounding_white_space_is_ignored_but_reported():
    white = "\xa0 x \t"
    assert find("ab" + white, white, strategies=["longest"])[0][0] == 2
    assert find("\u3000x\u2029", "x") == [(1, 2, 0.0)]


@settings(max_examples=300, deadline=None)
@given(texts, patterns, flags, flags, strategy_lists)
def test_matches_the_plain_procedure(s, pattern, ci, sci, strategies):
    assert find(s, pattern, ci, sci, strategies) == \
        exact_raw.extract(s, pattern, ci, sci, strategies)


# All-ASCII texts take a path of their own (byte offsets are positions, and
# preparation is a single pass); capitals, '@' and white space exercise it.
# Texts of a few hundred characters reach the block-wise scans, which work on
# 16 or 32 bytes at a time and leave the rest to a plain loop.
CHUNKS = ["ab", "ab ", " ", "a", "\n", "AB@", ".", "b a", "\t"]
NON_ASCII_CHUNKS = ["é", "€", "Σ", "\xa0", "İ"]
ascii_texts = st.one_of(
    st.text(alphabet="ab  \t\nAB@.", max_size=40),
    st.lists(st.sampled_from(CHUNKS), max_size=120).map("".join))
long_texts = st.lists(st.sampled_from(CHUNKS + NON_ASCII_CHUNKS), max_size=120).map("".join)
ascii_patterns = st.text(alphabet="ab \tA@", max_size=6)


@settings(max_examples=300, deadline=None)
@given(ascii_texts, ascii_patterns, flags, flags, strategy_lists)
def test_ascii_text_matches_the_plain_procedure(s, pattern, ci, sci, strategies):
    assert find(s, pattern, ci, sci, strategies) == \
        exact_raw.extract(s, pattern, ci, sci, strategies)


@settings(max_examples=200, deadline=None)
@given(long_texts, patterns, flags, flags, strategy_lists)
def test_long_text_matches_the_plain_procedure(s, pattern, ci, sci, strategies):
    assert find(s, pattern, ci, sci, strategies) == \
        exact_raw.extract(s, pattern, ci, sci, strategies)


# Without folding the text is searched as it stands, each line feed read as
# the space it becomes: patterns cut from the text, with line feeds and
# spaces swapped or not and white space added at their ends, over texts long
# enough for the block scans.
@settings(max_examples=300, deadline=None)
@given(st.data())
def test_line_feeds_read_as_spaces_match_the_plain_procedure(data):
    chunks = CHUNKS + NON_ASCII_CHUNKS + ["\n\n", " \n ", "ab\nab"]
    s = "".join(data.draw(st.lists(st.sampled_from(chunks), max_size=150)))
    start = data.draw(st.integers(0, len(s)))
    piece = s[start:start + data.draw(st.integers(1, 12))]
    if data.draw(st.booleans()):
        piece = piece.translate(str.maketrans("\n ", " \n"))
    ends = st.sampled_from(["", " ", "\n", "\t"])
    pattern = data.draw(ends) + piece + data.draw(ends)
    strategies = data.draw(strategy_lists)
    assert find(s, pattern, False, False, strategies) == \
        exact_raw.extract(s, pattern, False, False, strategies)


# With folding, only the pieces of text around the key's rarest bytes that
# nothing else prepares to are prepared, cut where lowercasing looks at no
# context, and an ASCII text is compared in place at each of them; texts of
# FOLDED_CHUNKS, and of their ASCII ones alone, must give what the whole text
# gives.
@settings(max_examples=400, deadline=None)
@given(st.one_of(folded_texts(), folded_texts(FOLDED_ASCII_CHUNKS)), st.data())
def test_folded_pieces_match_the_plain_procedure(call, data):
    s, piece, (ci, sci) = call
    # White space around the key lets windows reach across piece boundaries.
    ends = st.sampled_from(["", " ", "\n", "\t", "  \n "])
    pattern = data.draw(ends) + piece + data.draw(ends)
    strategies = data.draw(strategy_lists)
    assert find(s, pattern, ci, sci, strategies) == \
        exact_raw.extract(s, pattern, ci, sci, strategies)


@pytest.mark.parametrize("s, pattern", [case[1:] for case in UNDECIDED_HITS],
                         ids=[case[0] for case in UNDECIDED_HITS])
def test_hits_undecided_in_place_match_the_plain_procedure(s, pattern):
    for ci, sci in [(True, False), (True, True)]:
        for padded in [pattern, " " + pattern + " "]:
            assert find(s, padded, ci, sci, []) == exact_raw.extract(s, padded, ci, sci, [])


@pytest.mark.parametrize("s, pattern", [case[1:] for case in IN_PLACE_HITS],
                         ids=[case[0] for case in IN_PLACE_HITS])
def test_hits_decided_in_place_match_the_plain_procedure(s, pattern):
    for ci, sci in [(True, False), (True, True), (False, True)]:
        for key in pattern.split(" ") + [pattern]:
            padded = " " + key + " "
            assert find(s, key, ci, sci, []) == exact_raw.extract(s, key, ci, sci, [])
            assert find(s, padded, ci, sci, []) == exact_raw.extract(s, padded, ci, sci, [])


# The scan for the next anchor may begin inside a piece, at any byte: U+0130
# (two characters once lowercased) must be counted whole wherever it falls.
@pytest.mark.parametrize("before", range(4))
@pytest.mark.parametrize("after", range(4))
def test_dotted_capital_i_counted_whole_where_the_scan_begins(before, after):
    s = " ".join("b" + "a" * before + "İ" * run + "a" * after + " b" for run in range(1, 8))
    for pattern in ["b", "b ", "ab"]:
        assert find(s, pattern, True, False, []) == exact_raw.extract(s, pattern, True, False, [])


# ---------------------------------------------------------------- lowercasing
# Lowercasing maps ASCII and two-byte characters itself and hands ICU only the
# stretches around the rest, with the characters on each side that decide a
# capital sigma's form. A prepared text is found as the whole of its original
# only if the module prepared it as str.lower() does. Digits around the text
# keep white space off its ends and stop the final-sigma rule as an end does.

def lowercased_whole(s):
    s = f"0{s}0"
    prepared = s.replace("\n", " ").lower()
    return find(s, prepared, True) == [(0, len(prepared), 0.0)]


# Each character alone and on either side of a capital sigma, a few thousand
# per text; the spaces between them stop the final-sigma rule.
CONTEXTS = ["{}", "AΣ{}", "{}Σ", "aΣ{}b", "Σ'{}.Σ"]


def test_every_character_lowercases_as_str_lower():
    points = [c for c in range(1, 0x110000) if not 0xD800 <= c < 0xE000]
    # Under the sanitizers, where this takes minutes, each character goes in
    # one context, the contexts in turn: every character and every context
    # still pass, a fifth of the pairs.
    step = len(CONTEXTS) if under_sanitizer() else 1
    for i, context in enumerate(CONTEXTS):
        for at in range(0, len(points), 4096):
            s = " ".join(context.format(chr(c)) for c in points[at:at + 4096][i % step::step])
            assert lowercased_whole(s), (context, hex(points[at]))


# Texts crowded with what the final-sigma rule looks across (ASCII and other
# case-ignorable characters, combining marks) and with characters that ICU
# still sees (sigma, three- and four-byte letters) or that grow (İ, Ⱥ).
SIGMA_CONTEXT = "aZ0 \n'.:^`ΣσςİI\u0307\u0301\u0345\u00ad\u02b0ΆάДÉßȺ\u2019\u212a€𐐀𝐀😀"


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=SIGMA_CONTEXT, max_size=60))
def test_texts_around_sigma_lowercase_as_str_lower(s):
    assert lowercased_whole(s)


# Long groups of overlapping windows ranked by isolated characters: each
# window's count comes from the group's space flags, read once, in words of
# 64 characters, so windows longer than a word and groups of hundreds of
# windows must count as the model does.
ISOLATED = [
    # (id, s, pattern)
    ("spaced letters", "a " * 100, ("a " * 40).strip()),
    ("pairs of spaces", "ab a  b " * 30, "a  b"),
    ("runs between words", " a" * 90 + "b" + "  x y " * 20, " a a"),
    ("no spaces", "a" * 200, "a" * 70),
    ("white ends", "a " * 80, "  a a a  "),
    # Windows that take more or less of the white space around a long key
    # count different numbers of isolated characters.
    ("white runs around a long key", "y" + " " * 6 + "b" * 70 + " " * 6 + "z",
     " " * 3 + "b" * 70 + " " * 3),
    ("spaced runs around a long key", "x x  x " * 12 + "b" * 70 + " x  x x" * 12,
     "  " + "b" * 70 + " " * 5),
]


@pytest.mark.parametrize("s, pattern", [case[1:] for case in ISOLATED],
                         ids=[case[0] for case in ISOLATED])
@pytest.mark.parametrize("strategies", [["minimum_isolated_character"],
                                        ["longest", "minimum_isolated_character"],
                                        ["minimum_isolated_character", "shortest"]])
def test_isolated_counts_in_long_groups_match_the_plain_procedure(s, pattern, strategies):
    assert find(s, pattern, False, False, strategies) == \
        exact_raw.extract(s, pattern, False, False, strategies)
