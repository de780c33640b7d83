"""exact_token_extract: whole-token matches, overlaps kept, no solver."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import spotter
from model.tokens import exact_token_extract as model_exact_token_extract
from strategies import (FOLDED_ASCII_CHUNKS, FOLDED_CHUNKS, IN_PLACE_HITS, UNDECIDED_HITS,
                        folded_texts)
from token_calls import one_separator_calls, token_texts

CASES = [
    # (id, s, pattern, tokenizer_pattern, case_insensitive, special_char_insensitive, expected)
    ("simple", "i love new york", "new york", " ", False, False, [(7, 15, 0.0)]),
    ("overlaps kept", "a a a", "a a", " ", False, False, [(0, 3, 0.0), (2, 5, 0.0)]),
    ("whole tokens only", "yorkshire york", "york", " ", False, False, [(10, 14, 0.0)]),
    ("window bounds keep the trimmed tabs",
     "x \tnew york\t y", "new york", " ", False, False, [(2, 12, 0.0)]),
    ("separators compared as they stand", "new  york", "new york", " ", False, False, []),
    ("doubled separator in text", "a,,b", "a,b", ",", False, False, []),
    ("trailing separator in pattern", "i love new york", "new york ", " ", False, False, []),
    ("doubled separator in pattern", "i love new  york", "new  york", " ", False, False, []),
    # The pattern's extra empty piece needs one more token, which trims away.
    ("trailing separator finds a blank token", "new york,\t", "new york,", ",", False, False,
     [(0, 10, 0.0)]),
    ("case folded", "I Love NEW York", "new YORK", " ", True, False, [(7, 15, 0.0)]),
    ("case kept", "I Love NEW York", "new YORK", " ", False, False, []),
    ("special characters folded", "café crème", "cafe creme", " ", False, True, [(0, 10, 0.0)]),
    ("empty text", "", "a", " ", False, False, []),
    ("empty separator, white-space pattern", "some text", "\t", "", False, False,
     [(0, 0, 0.0)]),
    ("empty separator, other pattern", "some text", "s", "", False, False, []),
    ("empty separator, empty pattern", "some text", "", "", False, False, []),
    ("empty pattern matches a blank token", "a, ,b", "", ",", False, False, [(2, 3, 0.0)]),
    # Positions count characters of the prepared text: U+0130 lowercases to two.
    ("positions in the prepared text", "\u0130 a", "A", " ", True, False, [(3, 4, 0.0)]),
    ("reversed token", "ababab", "ab", "abab", False, False, [(4, 2, 0.0)]),
]


@pytest.mark.parametrize("s, pattern, separator, ci, sci, expected",
                         [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_examples(s, pattern, separator, ci, sci, expected):
    assert spotter.exact_token_extract(s, pattern, separator, ci, sci) == expected
    assert model_exact_token_extract(s, pattern, separator, ci, sci) == expected


SEPARATOR_PREPARATION = [
    # (id, s, pattern, tokenizer_pattern, ci, sci, expected)
    ("capital separator lowercased", "axbXc", "b", "X", True, False, [(2, 3, 0.0)]),
    ("capital separator kept", "axbXc", "axb", "X", False, False, [(0, 3, 0.0)]),
    # '@' folds to 'a', then cuts at every a, à, â, ä and '@' of the text.
    ("at sign separator", "x@yàzaw", "z", "@", False, True, [(4, 5, 0.0)]),
    ("at sign separator, flag off", "x@yàzaw", "yàzaw", "@", False, False, [(2, 7, 0.0)]),
    # A line feed becomes a space, in the separator and in the text alike.
    ("line feed separator", "new\nyork city", "york", "\n", False, False, [(4, 8, 0.0)]),
    ("line feed in the pattern", "new york", "new\nyork", " ", False, False, [(0, 8, 0.0)]),
]


@pytest.mark.parametrize("s, pattern, separator, ci, sci, expected",
                         [case[1:] for case in SEPARATOR_PREPARATION],
                         ids=[case[0] for case in SEPARATOR_PREPARATION])
def test_separator_is_prepared_like_the_text(s, pattern, separator, ci, sci, expected):
    assert spotter.exact_token_extract(s, pattern, separator, ci, sci) == expected


@settings(max_examples=1000)
@given(token_texts())
def test_matches_the_model(call):
    assert spotter.exact_token_extract(*call) == model_exact_token_extract(*call)


# A one-character separator takes a path of its own: the key is searched as
# bytes and the tokens are read around each hit.
@settings(max_examples=500, deadline=None)
@given(one_separator_calls())
def test_one_character_separator_matches_the_model(call):
    assert spotter.exact_token_extract(*call) == model_exact_token_extract(*call)


# Periodic texts: the key occurs at nearly every position and its occurrences
# overlap, so the white runs around them and the token counts across them are
# walked once for all of them.
PERIODIC = [
    # (id, s, pattern, separator)
    ("one long token", "a" * 300, "a" * 40, " "),
    ("many tokens per key", "a " * 150, "a " * 19 + "a", " "),
    ("white runs between tokens", "ab\t " * 80, "ab\t ab\t ab", " "),
    ("separator inside the key", "a,b," * 80, "b,a,b", ","),
    ("key starts with the separator", "x ,y ," * 60, ",y", " "),
    ("line feeds as separators", "ab\n" * 100, "ab ab ab", "\n"),
]


@pytest.mark.parametrize("s, pattern, separator", [case[1:] for case in PERIODIC],
                         ids=[case[0] for case in PERIODIC])
def test_periodic_texts_match_the_model(s, pattern, separator):
    for ci, sci in [(False, False), (True, True)]:
        assert spotter.exact_token_extract(s, pattern, separator, ci, sci) == \
            model_exact_token_extract(s, pattern, separator, ci, sci)


# With folding and a white separator, only pieces around the key's anchors
# are prepared, each grown to the whole white runs at its ends; the boundary
# check reads what lies past them. Texts of FOLDED_CHUNKS, with white space
# of every kind and separators next to anchors, and of the ASCII ones alone
# (read in place), must give what the whole text gives.
@settings(max_examples=400, deadline=None)
@given(st.one_of(
    folded_texts(FOLDED_CHUNKS + ["\u00a0", "\u3000", " zq ", "\nZQ\n", "x\t  ", "  \tx"]),
    folded_texts(FOLDED_ASCII_CHUNKS + [" zq ", "\nZQ\n", "x\t  ", "  \tx"])), st.data())
def test_folded_pieces_match_the_model(call, data):
    s, piece, (ci, sci) = call
    separator = data.draw(st.sampled_from([" ", "\n", "\t", "\u00a0", "\u3000", ",", "'"]))
    # White space other than the separator at the pattern's ends makes
    # tokens of its own: whether one starts or ends there depends on the
    # character just past the white run, which may lie outside a piece.
    ends = st.sampled_from(["", " ", "\n", "\t", " \t", "\t ", separator, separator * 2])
    pattern = data.draw(ends) + piece + data.draw(ends)
    assert spotter.exact_token_extract(s, pattern, separator, ci, sci) == \
        model_exact_token_extract(s, pattern, separator, ci, sci)


# A piece ends within reach of the key, at a space grown to its whole white
# run; a tab there is white space but no separator, so the token it belongs
# to runs on into the character past the piece.
PIECE_ENDS = [
    # (id, s, pattern)
    ("token runs on before the piece", "ttt ttt x\t  zq ttt", "\t zq"),
    ("token runs on after the piece", "ttt zq\t \tx ttt ttt", "zq \t"),
    ("text ends at the piece", "x\t  ZQ", "\t zq"),
    ("text begins at the piece", "\t  ZQ\t", "\t zq \t"),
]


@pytest.mark.parametrize("s, pattern", [case[1:] for case in PIECE_ENDS],
                         ids=[case[0] for case in PIECE_ENDS])
def test_folded_piece_ends_match_the_model(s, pattern):
    for ci, sci in [(True, False), (False, True)]:
        assert spotter.exact_token_extract(s, pattern, " ", ci, sci) == \
            model_exact_token_extract(s, pattern, " ", ci, sci)


@pytest.mark.parametrize("s, pattern", [case[1:] for case in IN_PLACE_HITS],
                         ids=[case[0] for case in IN_PLACE_HITS])
def test_hits_decided_in_place_match_the_model(s, pattern):
    for ci, sci in [(True, False), (True, True), (False, True)]:
        for key in pattern.split(" ") + [pattern]:
            assert spotter.exact_token_extract(s, key, " ", ci, sci) == \
                model_exact_token_extract(s, key, " ", ci, sci)


@pytest.mark.parametrize("s, pattern", [case[1:] for case in UNDECIDED_HITS],
                         ids=[case[0] for case in UNDECIDED_HITS])
def test_hits_undecided_in_place_match_the_model(s, pattern):
    for ci, sci in [(True, False), (True, True)]:
        assert spotter.exact_token_extract(s, pattern, " ", ci, sci) == \
            model_exact_token_extract(s, pattern, " ", ci, sci)
