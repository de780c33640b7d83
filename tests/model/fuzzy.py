"""The fuzzy comparator and the fuzzy raw window walk."""

import math

from rapidfuzz.distance import (
    OSA,
    DamerauLevenshtein,
    Hamming,
    Indel,
    Jaro,
    JaroWinkler,
    LCSseq,
    Levenshtein,
    Postfix,
    Prefix,
)

from .prepare import char_substring, preprocess, trim_whitespace
from .solver import solver

METRICS = {
    "levenshtein": Levenshtein,
    "damerau_levenshtein": DamerauLevenshtein,
    "osa": OSA,
    "indel": Indel,
    "lcs_seq": LCSseq,
    "hamming": Hamming,
    "prefix": Prefix,
    "postfix": Postfix,
    "jaro": Jaro,
    "jaro_winkler": JaroWinkler,
}


class InvalidMetric(Exception):
    """An unknown metric name (an internal failure natively)."""


def score(text, pattern, metric, threshold_kind):
    """The distance of text to pattern; Python strs are code-point sequences."""
    if metric not in METRICS:
        raise InvalidMetric(metric)
    normalized = threshold_kind != 0
    if metric == "hamming" and len(text) != len(pattern):
        if normalized:
            return 1.0
        return float(max(len(text.encode()), len(pattern.encode())))
    scorer = METRICS[metric]
    if metric in ("jaro", "jaro_winkler"):
        return scorer.normalized_distance(text, pattern)
    if normalized:
        return scorer.normalized_distance(text, pattern)
    return float(scorer.distance(text, pattern))


def search(text, pattern, metric, threshold_kind, threshold):
    distance = score(text, pattern, metric, threshold_kind)
    return distance <= threshold, distance


def slack(m, threshold, threshold_kind):
    if threshold_kind == 0:
        return 0
    product = m * threshold
    if math.isnan(product):
        return 0
    if product <= -128:
        return -128
    if product >= 127:
        return 127
    return math.trunc(product)


def windows(n, m, slack_):
    """The (start, end) windows in visiting order."""
    k = min(m - 1, slack_)
    visited = []
    if n == 0:
        return visited
    start, offset = 0, 0
    while True:
        raw_end = start + m + offset
        if raw_end <= start:
            break
        visited.append((start, min(raw_end, n)))
        if offset < slack_ and raw_end < n:
            offset += 1
        else:
            offset = -k
            start += 1
        if start >= n:
            break
    return visited


def fuzzy_raw_extract(s, pattern, case_insensitive, special_char_insensitive,
                      metric, threshold, threshold_kind, strategies):
    s = preprocess(s, case_insensitive, special_char_insensitive)
    pattern = preprocess(pattern, case_insensitive, special_char_insensitive)
    m = len(pattern)
    key = trim_whitespace(pattern)
    candidates = []
    for start, end in windows(len(s), m, slack(m, threshold, threshold_kind)):
        window = trim_whitespace(char_substring(s, start, end - start))
        accepted, distance = search(window, key, metric, threshold_kind, threshold)
        if accepted:
            candidates.append((start, end, distance))
    return solver(s, candidates, strategies)
