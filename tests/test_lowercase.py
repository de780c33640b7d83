"""Lowercasing against Python's str.lower(), over every code point.

The module carries its own copy of ICU without ICU's data file; these checks
show that the case mappings it uses need none. They import nothing but pytest
and spotter, so that they also run against an installed wheel in a bare
environment (tests/test_wheel.py).
"""

import sys

import spotter

# Characters that are neither cased nor case-ignorable, so no context rule
# (final sigma) looks across them, and that are not white space, which the
# search trims from the pattern.
SEPARATOR = "0"
CHUNK = 2048


def same_after_lowercasing(s):
    """Whether the module's lowercase of `s` is Python's, character for character.

    The module lowercases text and pattern alike; Python's lowercase of `s` is
    a fixed point of lowercasing, so it is found as the whole of `s` exactly
    when both lowercasings agree, lengths included.
    """
    lowered = s.lower()
    return spotter.exact_raw_extract(s, lowered, True, False, []) == [(0, len(lowered), 0.0)]


def code_points():
    # Surrogates are not characters; line feeds become spaces before lowercasing.
    return [c for c in range(sys.maxunicode + 1)
            if not 0xD800 <= c <= 0xDFFF and not chr(c).isspace() and chr(c) != SEPARATOR]


def test_every_code_point_lowercases_as_in_python():
    points = code_points()
    failing = []
    for begin in range(0, len(points), CHUNK):
        chunk = points[begin:begin + CHUNK]
        if not same_after_lowercasing(SEPARATOR.join(map(chr, chunk))):
            failing += [f"U+{c:04X}" for c in chunk if not same_after_lowercasing(chr(c))]
    assert failing == []


def test_final_sigma_contexts():
    for s in ["Σ", "ΑΣ", "ΑΣΑ", "ΑΣ Α", "ΑΣ.", "Α.Σ", "ΑΣ.Α", "ΑΣ\u0301", "1Σ", "ΑΣΣ",
              "ΟΔΟΣ ΣΑ", "ΑΣ'Β", "ΑΣ0Β", "\u0301Σ", "aΣ", "ꞶΣ"]:
        assert same_after_lowercasing(s), s
