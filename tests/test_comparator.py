"""The fuzzy comparator: the ten metrics, raw and normalized, and the threshold.

The comparator is observed through fuzzy_raw_extract: the pattern is padded
with trailing spaces (which the comparison trims away) to the text's length, so
the window (0, len(text)) scores exactly text against pattern, and "longest"
picks it out of its overlap group.
"""

import math

import pytest

import spotter
from model.fuzzy import METRICS


def score(text, pattern, metric, threshold_kind, threshold=math.inf):
    padded = pattern + " " * max(0, len(text) - len(pattern))
    result = spotter.fuzzy_raw_extract(text, padded, False, False, metric, threshold,
                                       threshold_kind, ["longest"])
    whole = [c for c in result if c[:2] == (0, len(text))]
    return whole[0][2] if whole else None


def jaro_similarity(matches, half_transpositions, len1, len2):
    if matches == 0:
        return 0.0
    return (matches / len1 + matches / len2 + (matches - half_transpositions) / matches) / 3


def jaro(matches, half_transpositions, len1, len2):
    return 1.0 - jaro_similarity(matches, half_transpositions, len1, len2)


def jaro_winkler(matches, half_transpositions, len1, len2, prefix):
    sim = jaro_similarity(matches, half_transpositions, len1, len2)
    if sim > 0.7:
        sim = min(sim + prefix * 0.1 * (1.0 - sim), 1.0)
    return 1.0 - sim


# metric -> (raw, normalized), per pair of (window text, pattern).
TABLE = {
    ("flaw", "lawn"): {
        "levenshtein": (2, 2 / 4), "damerau_levenshtein": (2, 2 / 4), "osa": (2, 2 / 4),
        "indel": (2, 2 / 8), "lcs_seq": (1, 1 / 4), "hamming": (4, 4 / 4),
        "prefix": (4, 1.0), "postfix": (4, 1.0),
        "jaro": jaro(3, 0, 4, 4), "jaro_winkler": jaro_winkler(3, 0, 4, 4, 0),
    },
    ("CA", "ABC"): {
        "levenshtein": (3, 1.0), "damerau_levenshtein": (2, 2 / 3), "osa": (3, 1.0),
        "indel": (3, 3 / 5), "lcs_seq": (2, 2 / 3), "hamming": (3, 1.0),
        "prefix": (3, 1.0), "postfix": (3, 1.0), "jaro": 1.0, "jaro_winkler": 1.0,
    },
    ("MARTHA", "MARHTA"): {
        "levenshtein": (2, 2 / 6), "damerau_levenshtein": (1, 1 / 6), "osa": (1, 1 / 6),
        "indel": (2, 2 / 12), "lcs_seq": (1, 1 / 6), "hamming": (2, 2 / 6),
        "prefix": (3, 3 / 6), "postfix": (5, 5 / 6),
        "jaro": jaro(6, 1, 6, 6), "jaro_winkler": jaro_winkler(6, 1, 6, 6, 3),
    },
    # Counted in bytes, 'été' would be five long: every value below would differ.
    ("été", "ete"): {
        "levenshtein": (2, 2 / 3), "damerau_levenshtein": (2, 2 / 3), "osa": (2, 2 / 3),
        "indel": (4, 4 / 6), "lcs_seq": (2, 2 / 3), "hamming": (2, 2 / 3),
        "prefix": (3, 1.0), "postfix": (3, 1.0),
        "jaro": jaro(1, 0, 3, 3), "jaro_winkler": jaro(1, 0, 3, 3),
    },
    ("ΣΑΣ", "ΑΣΣ"): {
        "levenshtein": (2, 2 / 3), "damerau_levenshtein": (1, 1 / 3), "osa": (1, 1 / 3),
        "indel": (2, 2 / 6), "lcs_seq": (1, 1 / 3), "hamming": (2, 2 / 3),
        "prefix": (3, 1.0), "postfix": (2, 2 / 3),
        "jaro": jaro(1, 0, 3, 3), "jaro_winkler": jaro(1, 0, 3, 3),
    },
    # Hamming's unequal lengths: the larger UTF-8 byte length, and 1.0.
    ("éé", "abc"): {
        "levenshtein": (3, 1.0), "damerau_levenshtein": (3, 1.0), "osa": (3, 1.0),
        "indel": (5, 1.0), "lcs_seq": (3, 1.0), "hamming": (4, 1.0),
        "prefix": (3, 1.0), "postfix": (3, 1.0), "jaro": 1.0, "jaro_winkler": 1.0,
    },
    ("abc", "abcd"): {
        "levenshtein": (1, 1 / 4), "damerau_levenshtein": (1, 1 / 4), "osa": (1, 1 / 4),
        "indel": (1, 1 / 7), "lcs_seq": (1, 1 / 4), "hamming": (4, 1.0),
        "prefix": (1, 1 / 4), "postfix": (4, 1.0),
        "jaro": jaro(3, 0, 3, 4), "jaro_winkler": jaro_winkler(3, 0, 3, 4, 3),
    },
    # A window of white space only is scored as the empty text.
    ("   ", "abc"): {
        **{name: (3, 1.0) for name in METRICS}, "jaro": 1.0, "jaro_winkler": 1.0,
    },
    ("\t", " "): {name: (0, 0.0) for name in METRICS},  # two empty texts
}

METRIC_CASES = [
    pytest.param(text, pattern, metric, kind, expected,
                 id=f"{metric}-kind{kind}-{text.strip() or 'empty'}-{pattern.strip() or 'empty'}")
    for (text, pattern), row in TABLE.items()
    for metric, values in row.items()
    for kind, expected in zip((0, 1), values if isinstance(values, tuple) else (values, values))
]


def test_table_covers_every_metric():
    assert all(set(row) == set(METRICS) for row in TABLE.values())


@pytest.mark.parametrize("text, pattern, metric, kind, expected", METRIC_CASES)
def test_metric_table(text, pattern, metric, kind, expected):
    assert score(text, pattern, metric, kind) == expected


@pytest.mark.parametrize("kind", [2, 255])
@pytest.mark.parametrize("metric", sorted(METRICS))
def test_every_nonzero_kind_normalizes(metric, kind):
    assert score("MARTHA", "MARHTA", metric, kind) == score("MARTHA", "MARHTA", metric, 1)


THRESHOLDS = [
    # (metric, kind, threshold, accepted), scoring 'abc' against 'abd'
    ("levenshtein", 0, 1.0, True),  # inclusive
    ("levenshtein", 0, 0.999, False),
    ("levenshtein", 1, 1 / 3, True),
    ("levenshtein", 1, 0.333, False),
    ("jaro", 0, jaro(2, 0, 3, 3), True),
    ("levenshtein", 0, math.nan, False),
    ("levenshtein", 0, math.inf, True),
    ("levenshtein", 0, -math.inf, False),
]


@pytest.mark.parametrize("metric, kind, threshold, accepted", THRESHOLDS)
def test_threshold_is_an_inclusive_bound(metric, kind, threshold, accepted):
    found = score("abc", "abd", metric, kind, threshold) is not None
    assert found == accepted


@pytest.mark.parametrize("kind", [0, 1])
def test_negative_threshold_rejects_even_identical_texts(kind):
    assert spotter.fuzzy_raw_extract("abc", "abc", False, False, "levenshtein", -0.5, kind,
                                     []) == []
    assert score("abc", "abc", "levenshtein", kind, 0.0) == 0.0


class TestInvalidMetric:
    NAMES = ["Levenshtein", "jaro-winkler", " osa", "osa ", "", "levenshtein\0"]

    @pytest.mark.parametrize("name", NAMES)
    def test_unknown_name_panics(self, name, capfd):
        with pytest.raises(BaseException) as info:
            spotter.fuzzy_raw_extract("abc", "abd", False, False, name, 1.0, 0, [])
        assert type(info.value).__name__ == "PanicException"
        assert not isinstance(info.value, Exception)
        assert info.value.args == ("Invalid distance metric",)
        assert "Invalid distance metric" in capfd.readouterr().err

    def test_except_exception_does_not_catch_it_and_the_next_call_works(self, capfd):
        def call():
            try:
                spotter.fuzzy_raw_extract("abc", "abd", False, False, "nope", 1.0, 1, [])
            except Exception:  # noqa: BLE001 - the point is that this does not catch it
                pytest.fail("PanicException was caught as an Exception")

        with pytest.raises(BaseException, match="^Invalid distance metric$"):
            call()
        capfd.readouterr()
        assert spotter.fuzzy_raw_extract("abc", "abd", False, False, "levenshtein", 1.0, 0,
                                         []) == [(0, 3, 1.0)]
        assert capfd.readouterr().err == ""
