"""Hypothesis strategies for calls of the token functions."""

from hypothesis import strategies as st

from model.prepare import preprocess
from model.tokens import windows

# Capitals, '@', 'à' and line feeds are changed by preparation; tabs and
# spaces are trimmed.
ALPHABET = "aAb@à \n\t,-"

SEPARATORS = st.one_of(
    st.text(alphabet=ALPHABET, max_size=3),
    # Self-overlapping at shifts of one and two, longer ones, and separators
    # that preparation rewrites.
    st.sampled_from(["aa", "aba", "abab", "--", ", ", "A", "@", "\n", " \n"]),
)


@st.composite
def token_texts(draw):
    """(s, pattern, tokenizer_pattern, case_insensitive, special_char_insensitive)."""
    separator = draw(SEPARATORS)
    flags = (draw(st.booleans()), draw(st.booleans()))
    pieces = st.one_of(st.sampled_from(ALPHABET), st.just(separator))
    s = "".join(draw(st.lists(pieces, max_size=12)))
    # A run of the text's own windows matches often; separators added at the
    # pattern's ends give it more pieces than the run has tokens.
    found = windows(preprocess(s, *flags), preprocess(separator, *flags),
                    draw(st.integers(1, 3)))
    if found and draw(st.booleans()):
        pattern = draw(st.sampled_from(found))[2]
    else:
        pattern = "".join(draw(st.lists(pieces, max_size=6)))
    ends = st.sampled_from(["", "", separator])
    pattern = draw(ends) + pattern + draw(ends)
    return (s, pattern, separator) + flags


@st.composite
def one_separator_calls(draw):
    """Like token_texts, with a one-character separator (the drivers read such
    tokens straight off the text) and texts of a few hundred characters, long
    enough for the block-wise byte scans: words, white space, the separator
    and non-ASCII characters mixed."""
    separator = draw(st.sampled_from([" ", ",", "\t", "é", "\n", "a", "Σ"]))
    words = ["new", "york", "New", "é", "\t", " ", "  ", "\n", "a", "ab", "Σ", "\xa0", separator]
    s = "".join(draw(st.lists(st.sampled_from(words), max_size=80)))
    pattern = "".join(draw(st.lists(st.sampled_from(words), min_size=1, max_size=5)))
    return s, pattern, separator, draw(st.booleans()), draw(st.booleans())
