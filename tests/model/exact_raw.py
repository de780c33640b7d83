"""Exact raw extraction: every window as long as the pattern, cut and trimmed."""

from .prepare import char_substring, preprocess, trim_whitespace
from .solver import solver


def extract(s, pattern, case_insensitive, special_char_insensitive, strategies):
    text = preprocess(s, case_insensitive, special_char_insensitive)
    pat = preprocess(pattern, case_insensitive, special_char_insensitive)
    n, t = len(pat), len(text)
    key = trim_whitespace(pat)
    candidates = []
    if t and n:
        for i in range(t):
            stop = min(i + n, t)
            window = char_substring(text, i, stop - i)
            if trim_whitespace(window).encode() == key.encode():
                candidates.append((i, stop, 0.0))
    return solver(text, candidates, strategies)
