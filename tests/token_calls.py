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
