"""Tokens and windows, and the two token drivers, as plain procedures."""

from .fuzzy import search
from .prepare import char_substring, preprocess, trim_whitespace
from .solver import solver


def token_spans(text, separator):
    """Tests every position 0..n for the separator, overlaps included."""
    n, m = len(text), len(separator)
    spans = []
    token_start = 0
    for i in range(n + 1):
        if i + m > n or text[i:i + m] != separator:
            continue
        if i + m == token_start + 1:
            token_start += 1
        else:
            spans.append((token_start, i))
            token_start = i + m
    if token_start != n:
        spans.append((token_start, n))
    return spans


def windows(text, separator, window):
    """(start, end, text) of every run of `window` consecutive tokens.

    A window of 0 tokens yields nothing. A token with start > end (separators
    overlapping themselves at a shift of more than one) makes the count wrap
    around 2**64, so such a window's text runs to the end of the text.
    """
    spans = token_spans(text, separator)
    if window == 0:
        return []
    result = []
    index = 0
    while index + window <= len(spans):
        start = spans[index][0]
        end = spans[index + window - 1][1]
        result.append((start, end, char_substring(text, start, (end - start) % 2**64)))
        index += 1
    return result


def count_pattern_tokens(pattern, separator):
    if separator == "":
        pieces = [""] + list(pattern) + [""]
    else:
        pieces = pattern.split(separator)  # left to right, non-overlapping
    return sum(1 for piece in pieces if piece != separator)


def _prepare(s, pattern, tokenizer_pattern, case_insensitive, special_char_insensitive):
    return tuple(preprocess(text, case_insensitive, special_char_insensitive)
                 for text in (s, pattern, tokenizer_pattern))


def exact_token_extract(s, pattern, tokenizer_pattern, case_insensitive,
                        special_char_insensitive):
    s, pattern, separator = _prepare(s, pattern, tokenizer_pattern, case_insensitive,
                                     special_char_insensitive)
    window = count_pattern_tokens(pattern, separator)
    key = trim_whitespace(pattern)
    return [(start, end, 0.0) for start, end, text in windows(s, separator, window)
            if trim_whitespace(text) == key]


def fuzzy_token_extract(s, pattern, tokenizer_pattern, case_insensitive,
                        special_char_insensitive, metric, threshold, threshold_kind,
                        strategies):
    s, pattern, separator = _prepare(s, pattern, tokenizer_pattern, case_insensitive,
                                     special_char_insensitive)
    window = count_pattern_tokens(pattern, separator)
    key = trim_whitespace(pattern)
    candidates = []
    for start, end, text in windows(s, separator, window):
        accepted, score = search(trim_whitespace(text), key, metric, threshold_kind, threshold)
        if accepted:
            candidates.append((start, end, score))
    return solver(s, candidates, strategies)
