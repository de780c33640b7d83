"""Fuzzy raw extraction: the window walk around the pattern's length."""

import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import spotter
from model import fuzzy
from strategies import flags, patterns, strategy_lists, texts


def find(s, pattern, metric="levenshtein", threshold=0.0, threshold_kind=0, strategies=(),
         case_insensitive=False):
    return spotter.fuzzy_raw_extract(s, pattern, case_insensitive, False, metric, threshold,
                                     threshold_kind, list(strategies))


def test_model_walk_visits_the_documented_windows():
    assert fuzzy.windows(7, 3, 1) == [
        (0, 3), (0, 4), (1, 3), (1, 4), (1, 5), (2, 4), (2, 5), (2, 6),
        (3, 5), (3, 6), (3, 7), (4, 6), (4, 7), (5, 7), (6, 7)]
    assert fuzzy.windows(7, 3, 0) == [(0, 3), (1, 4), (2, 5), (3, 6), (4, 7), (5, 7), (6, 7)]


CASES = [
    # (text, pattern, metric, threshold, kind, strategies, expected)
    pytest.param("hello world", "world", "levenshtein", 0.0, 0, ["best_match"],
                 [(6, 11, 0.0)], id="exact-window"),
    # Accepted: (5,10) and (6,10) with 0.2, (5,11) and (6,11) with 0.0 (trimmed to
    # 'world'), (7,11) with 0.2; the first best keeps the space before 'world'.
    pytest.param("hello world", "world", "levenshtein", 0.2, 1, ["best_match"],
                 [(5, 11, 0.0)], id="slack-1-best"),
    pytest.param("hello world", "world", "levenshtein", 0.2, 1, [],
                 [(5, 10, 0.2)], id="slack-1-first-visited"),
    pytest.param("xxxxabc", "abc", "levenshtein", 0.34, 1, ["best_match"],
                 [(4, 7, 0.0)], id="occurrence-at-the-end"),
    # The first start never tries windows shorter than the pattern: (0, 3) would
    # score 0.0 against the key 'abc'.
    pytest.param("abcxxxx", "abc ", "levenshtein", 0.25, 1, ["best_match"],
                 [(0, 4, 0.25)], id="first-start-not-shorter"),
    pytest.param("yabcxxxx", "abc ", "levenshtein", 0.25, 1, ["best_match"],
                 [(1, 4, 0.0)], id="later-start-shorter"),
    # 3 x 0.33 = 0.99 truncates to slack 0; 3 x 0.34 to slack 1.
    pytest.param("abcabc", "abc", "levenshtein", 0.33, 1, ["longest"],
                 [(0, 3, 0.0)], id="slack-truncated-to-0"),
    pytest.param("abcabc", "abc", "levenshtein", 0.34, 1, ["longest"],
                 [(0, 4, 0.25)], id="slack-1-grows"),
    # Raw distances: every window has the pattern's length, whatever the threshold.
    pytest.param("abcabc", "abc", "levenshtein", 5.0, 0, ["longest"],
                 [(0, 3, 0.0)], id="raw-no-slack"),
    # White space around the pattern counts in m but not in the key.
    pytest.param("xx abc xx", " abc ", "levenshtein", 0.0, 0, [], [(2, 7, 0.0)],
                 id="padded-pattern"),
    pytest.param("", "abc", "no such metric", 1.0, 1, [], [], id="empty-text"),
    pytest.param("abc", "", "no such metric", 1.0, 1, [], [], id="empty-pattern"),
    pytest.param("abc", "abc", "levenshtein", math.nan, 1, [], [], id="nan-threshold"),
    pytest.param("abc", "abc", "levenshtein", -1.0, 1, [], [], id="negative-slack"),
    pytest.param("abc", "abc", "levenshtein", -math.inf, 1, [], [], id="minus-infinity"),
    # 2 x 1000 saturates to a slack of 127; a window of 3 is the whole text.
    pytest.param("abc", "ab", "indel", 1000.0, 1, ["longest"], [(0, 3, 0.2)],
                 id="huge-threshold"),
]


@pytest.mark.parametrize("text, pattern, metric, threshold, kind, strategies, expected", CASES)
def test_cases(text, pattern, metric, threshold, kind, strategies, expected):
    assert find(text, pattern, metric, threshold, kind, strategies) == expected


def test_positions_are_in_the_prepared_text():
    # İ lowercases to two characters, so 'abc' moves one position right.
    assert find("\u0130xabc", "ABC", case_insensitive=True) == [(3, 6, 0.0)]
    assert find("a\nbc", "a bc") == [(0, 4, 0.0)]


# Without folding, a key without spaces is searched in the caller's text as it
# stands; line feeds there must still read as the spaces they become, and a
# key with a space must still meet a line feed. Texts long enough for the
# piece filter's blocks, ASCII and not.
@pytest.mark.parametrize("pattern", ["quorbexanthi", "quorb xanthi", "quörbexanthi"])
@pytest.mark.parametrize("filler", ["lorem ipsum\n", "lörem\nipsum "])
@pytest.mark.parametrize("threshold, kind", [(2.0, 0), (0.2, 1)])
def test_line_feeds_read_as_spaces_in_place(pattern, filler, threshold, kind):
    copies = [pattern, pattern.replace("b", "\n"), "\n" + pattern[1:],
              pattern[:5] + "\n" + pattern[5:], pattern.replace(" ", "\n"), pattern[:-1] + "\n",
              # Only the middle piece unchanged, the space in it met by a line feed.
              "x" + pattern[1:-1].replace(" ", "\n") + "x"]
    s = "".join(filler * (i % 7 + 1) + c for i, c in enumerate(copies * 40))
    for strategies in (["best_match"], []):
        args = (s, pattern, False, False, "levenshtein", threshold, kind, strategies)
        assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


def test_long_pattern_window_lengths_saturate():
    # A 200-character pattern at threshold 1.0: slack 127 and k 127, so windows
    # are 73 to 327 characters long (200 to 327 at the first start).
    pattern = "b" * 200
    text = "a" * 10 + "b" * 73 + "a" * 300
    assert find(text, pattern, "prefix", 1.0, 1, ["longest"])[0][:2] == (0, 327)
    # Indel against b*200 is best for exactly the run of 73 b's: 127 / 273.
    assert find(text, pattern, "indel", 1.0, 1, ["best_match"]) == [(10, 83, 127 / 273)]


class TestNegativeSlack:
    """m x threshold below -128 saturates; -k then exceeds a signed 8-bit offset."""

    def test_walk_ends_with_nothing_accepted(self):
        assert find("x" * 300, "x" * 200, "levenshtein", -1.0, 1, []) == []

    def test_first_window_still_checks_the_metric(self, capfd):
        with pytest.raises(BaseException) as info:
            find("x" * 300, "x" * 200, "no such metric", -1.0, 1, [])
        assert info.value.args == ("Invalid distance metric",)
        assert "Invalid distance metric" in capfd.readouterr().err


THRESHOLDS = st.one_of(
    st.sampled_from([0.0, 0.2, 1 / 3, 0.34, 0.5, 1.0, 2.0, 3.0, -0.5, math.nan, math.inf]),
    st.floats(min_value=-1.0, max_value=4.0),
)


@settings(max_examples=400, deadline=None)
@given(s=texts, pattern=patterns, case_insensitive=flags, special_char_insensitive=flags,
       metric=st.sampled_from(sorted(fuzzy.METRICS)), threshold=THRESHOLDS,
       threshold_kind=st.sampled_from([0, 1, 2, 255]), strategies=strategy_lists)
def test_matches_the_model(s, pattern, case_insensitive, special_char_insensitive, metric,
                           threshold, threshold_kind, strategies):
    args = (s, pattern, case_insensitive, special_char_insensitive, metric, threshold,
            threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# "levenshtein" and "indel" with a threshold of fewer edits than the key has
# characters only score windows that hold an unchanged piece of the key
# ("lcs_seq" can be below the Levenshtein distance, so it is not filtered). Longer texts built
# from pieces of the pattern make near misses common and reach the block-wise
# byte search; ASCII and non-ASCII texts count positions differently.
@st.composite
def edited(draw, pattern):
    """`pattern` after one to three random substitutions, insertions and deletions."""
    chars = list(pattern)
    for _ in range(draw(st.integers(1, 3))):
        at = draw(st.integers(0, len(chars)))
        kind = draw(st.sampled_from(["substitute", "insert", "delete"]))
        if kind == "insert" or not chars:
            chars.insert(at, draw(st.sampled_from("xaé ")))
        elif kind == "delete":
            del chars[min(at, len(chars) - 1)]
        else:
            chars[min(at, len(chars) - 1)] = draw(st.sampled_from("xaé "))
    return "".join(chars)


@st.composite
def near_misses(draw):
    pattern = draw(st.text(alphabet="abcé Σ", min_size=1, max_size=12))
    chunks = st.one_of(st.sampled_from(["a", "b", " ", "\n", "é", "xy", "Σ", "abc"]),
                       st.just(pattern), edited(pattern))
    s = "".join(draw(st.lists(chunks, max_size=40)))
    return s, pattern


@settings(max_examples=800, deadline=None)
@given(case=near_misses(), case_insensitive=flags,
       metric=st.sampled_from(["levenshtein", "indel", "lcs_seq", "hamming"]),
       threshold=st.sampled_from([0.0, 1.0, 1.5, 2.0, 3.0, 0.1, 0.2, 0.25, 0.34, 0.5]),
       threshold_kind=st.sampled_from([0, 1]), strategies=strategy_lists)
def test_few_edits_match_the_model(case, case_insensitive, metric, threshold, threshold_kind,
                                   strategies):
    s, pattern = case
    args = (s, pattern, case_insensitive, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# "damerau_levenshtein", and "levenshtein" and "osa" where no piece filter
# applies, read the windows of one start off one pass over the start's longest
# window, trimmed; swapped neighbours, white space at both ends of windows and
# patterns with repeated characters are where that pass could go wrong.
@st.composite
def swapped(draw, pattern):
    """`pattern` with one to three pairs of neighbours swapped."""
    chars = list(pattern)
    for _ in range(draw(st.integers(1, 3))):
        if len(chars) > 1:
            at = draw(st.integers(0, len(chars) - 2))
            chars[at], chars[at + 1] = chars[at + 1], chars[at]
    return "".join(chars)


@st.composite
def transposed_near_misses(draw):
    pattern = draw(st.text(alphabet="abcé Σ", min_size=1, max_size=12))
    chunks = st.one_of(st.sampled_from(["a", "b", " ", "\n", "é", "xy", "ba"]),
                       st.just(pattern), edited(pattern), swapped(pattern))
    return "".join(draw(st.lists(chunks, max_size=30))), pattern


@settings(max_examples=800, deadline=None)
@given(case=transposed_near_misses(),
       metric=st.sampled_from(["damerau_levenshtein", "levenshtein", "osa"]),
       threshold=st.sampled_from([0.0, 1.0, 2.0, 3.0, 0.1, 0.2, 0.34, 0.5, 0.8, 1.0, 12.0, -1.0]),
       threshold_kind=st.sampled_from([0, 1]), strategies=strategy_lists)
def test_prefix_passes_match_the_model(case, metric, threshold, threshold_kind, strategies):
    s, pattern = case
    args = (s, pattern, False, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)



# Past a block of text (about 2 KB for the 61 pieces here) where the piece
# filter keeps most starts, it gives way to every start to the text's end:
# the windows after that, here a stretch that no piece occurs in and one that
# holds the pattern again, score as before.
@pytest.mark.parametrize("unit", ["ab", "aé"])
def test_filter_that_keeps_most_starts_gives_way(unit):
    pattern = unit * 50
    s = unit * 1500 + "xyz " * 300 + " " + pattern[:-3] + "q " + "xyz" * 40
    args = (s, pattern, False, False, "levenshtein", 60.0, 0, ["best_match"])
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# A piece every 60 characters keeps few starts, but the windows from them
# read most of the text, so the filter gives way there as well: the windows
# after that, a near miss of the pattern among them, score as before.
@pytest.mark.parametrize("unit", ["z", "é"])
def test_filter_whose_ranges_read_most_of_the_text_gives_way(unit):
    pattern = "the quick brown fox jumps over lazy dogs"
    s = ("the quick " + unit * 50) * 300 + pattern[:12] + "xx" + pattern[15:] + unit * 30
    args = (s, pattern, False, False, "levenshtein", 3.0, 0, ["best_match"])
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# With up to 11 pieces the walk follows the piece filter's ranges, with 12 or
# more (11 and 12 edits here) it reads every start of the text: either way the
# same windows, in ASCII text and in text whose characters are not bytes.
@pytest.mark.parametrize("letter", ["c", "é"])
@pytest.mark.parametrize("threshold", [10.0, 11.0])
def test_walks_with_and_without_the_filter_agree(letter, threshold):
    pattern = ("the quick brown fox jumps over a lazy " + letter) * 2
    edited = pattern[:10] + "xx" + pattern[14:40] + pattern[45:]
    s = "lazy fox " * 20 + edited + " " + letter * 30 + pattern + " quick" * 10
    args = (s, pattern, False, False, "levenshtein", threshold, 0, ["best_match"])
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# Where the threshold leaves no edit budget, the walk decodes the text 4,096
# starts at a time: copies and near misses of the pattern, and runs of white
# space, straddle the first stretches' edges in a text that is not ASCII.
@pytest.mark.parametrize("pattern, metric, threshold, kind, strategies", [
    ("fuzzy é match", "jaro", 0.2, 1, []),
    ("fuzzy é match", "jaro_winkler", 0.1, 1, ["best_match"]),
    (" éa ", "levenshtein", 2.0, 0, ["best_match"]),
    (" éa ", "osa", 0.5, 1, ["longest_match"]),
])
def test_walk_without_a_budget_matches_the_model_across_stretches(pattern, metric, threshold,
                                                                 kind, strategies):
    filler = "lorem ipsum é dolor "
    s = ""
    for edge, piece in [(4096, "fuzzy é match"), (8192, "fuzy é matchh  ")]:
        s += (filler * 300)[:edge - len(s) - 6] + piece
    s += filler * 3
    args = (s, pattern, False, False, metric, threshold, kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# A key of more than 64 characters finds the places near it by its last 64
# characters, and by the whole key where those places crowd: a text that
# repeats the tail, with and without a copy of the key, a near miss of the
# tail alone, and one near the whole key.
@pytest.mark.parametrize("filler, between", [("a", "a"), ("ab", "ab"), ("a", "mn ")])
@pytest.mark.parametrize("threshold", [5.0, 20.0, 0.1, 0.25])
def test_keys_found_by_their_tail_match_the_model(filler, between, threshold):
    pattern = "xyz w" * 12 + (filler * 70)[:70]
    near_tail = "qqq " + pattern[-66:-10] + "bbbbb" + pattern[-5:]
    near_key = pattern[:20] + "é" + pattern[23:90] + pattern[95:]
    s = (between * 200 + near_tail + " " + between * 90 + near_key + " " + between * 90
         + pattern + between * 50)
    args = (s, pattern, False, False, "levenshtein", threshold, 1 if threshold < 1 else 0,
            ["best_match"])
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# Patterns of one to three words of 64 characters, white space at both ends:
# the piece filter, the pass that finds where near stretches end (whose
# bound doubles for transpositions and for "lcs_seq") and the multi-word
# prefix pass all meet here.
@st.composite
def long_near_misses(draw):
    core = draw(st.text(alphabet="abé Σ", min_size=61, max_size=127))
    pattern = draw(st.sampled_from(["", " ", "\t"])) + core + draw(st.sampled_from(["", " "]))
    chunks = st.one_of(st.sampled_from(["a", "b ", "\n", "é", "xy"]), st.just(pattern),
                       edited(pattern), swapped(pattern))
    return "".join(draw(st.lists(chunks, max_size=5))), pattern


@settings(max_examples=60, deadline=None)
@given(case=long_near_misses(),
       metric=st.sampled_from(["levenshtein", "osa", "damerau_levenshtein", "indel", "lcs_seq"]),
       threshold=st.sampled_from([0.0, 2.0, 5.0, 30.0, 70.0, 0.02, 0.05, 0.1, 0.3, 0.6]),
       threshold_kind=st.sampled_from([0, 1]), strategies=strategy_lists)
def test_long_patterns_match_the_model(case, metric, threshold, threshold_kind, strategies):
    s, pattern = case
    args = (s, pattern, False, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# A key of four words with swapped neighbours in its copies: the Damerau
# table computes each row only around the entries within the edits of the row
# above, and tries a transposition only next to a match; one copy sits at the
# threshold's edge (6 swaps at 6.0), the other needs a swap across an
# inserted character.
def swapped_at(chars, rng, count):
    chars = list(chars)
    for _ in range(count):
        at = rng.randrange(len(chars) - 1)
        chars[at], chars[at + 1] = chars[at + 1], chars[at]
    return "".join(chars)


@pytest.mark.parametrize("metric, threshold, kind", [
    ("damerau_levenshtein", 6.0, 0), ("damerau_levenshtein", 12.0, 0),
    ("osa", 12.0, 0), ("osa", 0.05, 1)])
def test_long_keys_with_swaps_match_the_model(metric, threshold, kind):
    import random
    rng = random.Random(13)
    pattern = "".join(rng.choice("abcdé ") for _ in range(200))
    near = swapped_at(pattern, rng, 6)
    far = swapped_at(pattern[:90] + "ba" + pattern[90:], rng, 11)
    s = "ab dé" * 8 + near + "cd" * 20 + far + " é" * 10
    for strategies in (["best_match"], []):
        args = (s, pattern, False, False, metric, threshold, kind, strategies)
        assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# The filtered walk passes over runs of starts between the places where a
# near stretch ends, and stops at starts whose shortest window is white space
# alone: long white runs, near misses far apart and patterns with white space
# at both ends, short and long.
@st.composite
def sparse_near_misses(draw):
    core = draw(st.one_of(st.text(alphabet="abé Σ", min_size=1, max_size=12),
                          st.text(alphabet="abé Σ", min_size=61, max_size=127)))
    pattern = draw(st.sampled_from(["", " ", "\n "])) + core + draw(st.sampled_from(["", " "]))
    white = st.integers(1, 30).map(lambda n: " " * n)
    filler = st.integers(1, 40).map(lambda n: ("xyz q" * 8)[:n])
    chunks = st.one_of(white, filler, st.sampled_from(["\n", "é"]), st.just(pattern),
                       edited(pattern), swapped(pattern))
    return "".join(draw(st.lists(chunks, max_size=6))), pattern


@settings(max_examples=30, deadline=None)
@given(case=sparse_near_misses(), metric=st.sampled_from(["levenshtein", "osa", "indel", "lcs_seq"]),
       threshold=st.sampled_from([1.0, 3.0, 20.0, 0.05, 0.1]),
       threshold_kind=st.sampled_from([0, 1]), strategies=strategy_lists)
def test_sparse_near_misses_match_the_model(case, metric, threshold, threshold_kind, strategies):
    s, pattern = case
    args = (s, pattern, False, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# Where windows have several lengths, the filtered walk scores them from the
# places where a near stretch ends, one backward pass per place, and holds
# each start's windows until no later place can add to them: many near misses
# in a row, white runs after them (one place ends several windows) and before
# them (several starts share a text), over texts longer than the longest
# window, so that the held starts are handed on in the middle of a range.
@st.composite
def crowded_near_misses(draw):
    core = draw(st.one_of(st.text(alphabet="abé Σ", min_size=2, max_size=12),
                          st.text(alphabet="ab Σ", min_size=61, max_size=70)))
    pattern = draw(st.sampled_from(["", " "])) + core + draw(st.sampled_from(["", " "]))
    white = st.integers(1, 8).map(lambda n: " " * n)
    chunks = st.one_of(white, st.sampled_from(["a", "\n", "é", "xyz"]), st.just(pattern),
                       edited(pattern), swapped(pattern))
    return "".join(draw(st.lists(chunks, min_size=4, max_size=14))), pattern


@settings(max_examples=150, deadline=None)
@given(case=crowded_near_misses(),
       metric=st.sampled_from(["levenshtein", "osa", "damerau_levenshtein", "indel", "lcs_seq"]),
       threshold=st.sampled_from([0.1, 0.2, 0.3, 0.45]), strategies=strategy_lists)
def test_windows_scored_from_their_ends_match_the_model(case, metric, threshold, strategies):
    s, pattern = case
    args = (s, pattern, False, False, metric, threshold, 1, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# A normalized threshold of 1 or more accepts every window, as does a raw one
# at the largest distance a window can have; where the strategies keep the
# first candidate of each group, the first window is all that survives:
# texts shorter and longer than the pattern, white space at both ends of the
# pattern, patterns of 63 to 129 characters, every metric, raw thresholds
# just below and at that distance.
@st.composite
def keep_all_cases(draw):
    core = draw(st.one_of(st.text(alphabet="abé Σ", min_size=0, max_size=6),
                          st.text(alphabet="abé Σ", min_size=61, max_size=127)))
    pattern = draw(st.sampled_from(["", " ", "\t"])) + core + draw(st.sampled_from(["", " "]))
    s = draw(st.text(alphabet="abé Σ\n", max_size=len(pattern) + 20))
    return s, pattern


@settings(max_examples=150, deadline=None)
@given(case=keep_all_cases(), metric=st.sampled_from(sorted(fuzzy.METRICS)),
       threshold=st.sampled_from([1.0, 1.5, math.inf, "largest", "below"]),
       threshold_kind=st.sampled_from([0, 1]),
       strategies=st.sampled_from([[], ["no such strategy", "best_match"], ["shortest"],
                                   ["best_match"]]))
def test_thresholds_that_keep_every_window_match_the_model(case, metric, threshold,
                                                            threshold_kind, strategies):
    s, pattern = case
    if isinstance(threshold, str):  # raw: a window has at most the pattern's length
        largest = 2 * len(pattern) if metric == "indel" else len(pattern)
        threshold = float(largest - (threshold == "below"))
    args = (s, pattern, False, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# Where "best_match" decides the one group of every window, the first window
# of least score survives: texts of copies of the pattern, whole, trimmed,
# edited (one edit repeated, so that windows tie above 0) or swapped, so that
# several windows tie, at 0 too and behind white space; patterns with white
# space at their ends, whose occurrences score above 0.
@st.composite
def best_window_cases(draw):
    core = draw(st.one_of(st.text(alphabet="abé Σ", min_size=1, max_size=8),
                          st.text(alphabet="ab Σ", min_size=61, max_size=66)))
    pattern = draw(st.sampled_from(["", " "])) + core + draw(st.sampled_from(["", " "]))
    copies = st.one_of(st.just(pattern), st.just(pattern.strip()), st.just(draw(edited(pattern))),
                       edited(pattern), swapped(pattern))
    chunks = st.one_of(st.integers(1, 3).map(lambda n: " " * n),
                       st.sampled_from(["a", "\n", "é", "xyz"]), copies)
    return "".join(draw(st.lists(chunks, min_size=1, max_size=6))), pattern


@settings(max_examples=200, deadline=None)
@given(case=best_window_cases(), metric=st.sampled_from(sorted(fuzzy.METRICS)),
       threshold=st.sampled_from([1.0, math.inf, "largest"]),
       threshold_kind=st.sampled_from([0, 1]),
       strategies=st.sampled_from([["best_match"], ["best_match", "best_match"],
                                   ["best_match", "no such strategy", "shortest"]]))
def test_best_of_every_window_matches_the_model(case, metric, threshold, threshold_kind,
                                                strategies):
    s, pattern = case
    if threshold == "largest":
        threshold = float(2 * len(pattern) if metric == "indel" else len(pattern))
    args = (s, pattern, False, False, metric, threshold, threshold_kind, strategies)
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)


# An "osa" key of up to 64 characters finds the places near it by its own
# distance, a swap of neighbours being one edit, where the Levenshtein places
# crowd: copies with as many swaps as the threshold allows and with one more,
# beside the key reversed and a copy cut short, under raw and normalized
# thresholds, close together and far apart (the Levenshtein places alone).
@pytest.mark.parametrize("pattern", ["abcdefghijklmnop", "the quick brown fox jumps"])
@pytest.mark.parametrize("swaps", [1, 2, 3, 4])
@pytest.mark.parametrize("threshold, kind", [(2.0, 0), (3.0, 0), (0.15, 1), (0.3, 1)])
@pytest.mark.parametrize("between", [" ", " " + "x" * 600 + " "])
def test_osa_near_ends_match_the_model(pattern, swaps, threshold, kind, between):
    edited = list(pattern)
    for at in range(1, 1 + 3 * swaps, 3):
        edited[at], edited[at + 1] = edited[at + 1], edited[at]
    edited = "".join(edited)
    s = "xy " + between.join([edited, pattern[::-1], edited[:-1] + "q", edited] * 3)
    args = (s, pattern, False, False, "osa", threshold, kind, ["best_match"])
    assert spotter.fuzzy_raw_extract(*args) == fuzzy.fuzzy_raw_extract(*args)
