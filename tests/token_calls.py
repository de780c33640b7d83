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


@st.composite
def reversed_span_calls(draw):
    """A separator that overlaps itself at a shift of more than one, repeated
    through the text, so that most windows have reversed spans (their text is
    the rest of the text); white space and other characters around and
    between the repeats, and patterns of one or two tokens, some of them longer
    than 64 characters."""
    separator = draw(st.sampled_from(["abab", "aba", "ab ab", "aΣaΣ"]))
    unit = separator[:len(separator) // 2]
    fill = st.sampled_from(["", "", " ", "\t", "x", "Σ", "b", unit * 3])
    s = "".join(draw(st.lists(st.tuples(st.just(unit * draw(st.integers(1, 6))), fill)
                              .map("".join), max_size=12)))
    white = st.sampled_from(["", " ", " \t ", "\n"])
    s = draw(white) + s + draw(white)
    pattern = draw(st.text(alphabet="abxΣ \t", max_size=6))
    if draw(st.integers(0, 4)) == 0:
        # Keys that take two or three 64-character words in the backward pass.
        pattern = draw(st.sampled_from(["ab", "ba", "aΣ", "a b"])) * draw(st.integers(32, 43))
    if draw(st.booleans()):
        pattern += separator + draw(st.text(alphabet="abx", max_size=3))
    return s, pattern, separator, draw(st.booleans()), False


@st.composite
def long_window_calls(draw):
    """Windows of up to 80 tokens over a one-character separator, so that
    windows and pattern run past 64 characters, with a pattern a few edits
    from a run of the text's own tokens: distances close to any threshold."""
    tokens = st.lists(st.sampled_from(["a", "b", "ab", "ba", "é"]), min_size=1, max_size=120)
    words = draw(tokens)
    size = draw(st.integers(1, min(len(words), 80)))
    start = draw(st.integers(0, len(words) - size))
    pattern = list(" ".join(words[start:start + size]))
    for _ in range(draw(st.integers(0, 4))):
        at = draw(st.integers(0, len(pattern)))
        pattern[at:at + draw(st.integers(0, 1))] = draw(st.sampled_from(["", "a", "x", "é"]))
    return " ".join(words), "".join(pattern), " ", False, False


@st.composite
def sparse_match_calls(draw, swaps=0.5):
    """Long texts of filler words with a few copies of the pattern planted far
    apart, exact or a few edits off (swaps of neighbours among them, each edit
    a swap with the chance `swaps`), some with white space at their ends, so
    that the piece filter skips the text between them."""
    separator = draw(st.sampled_from([" ", ",", "é"]))
    words = draw(st.lists(st.sampled_from(["new", "york", "yrok", "ne"]), min_size=1, max_size=3))
    # A separator at the pattern's start makes its windows one token longer:
    # a white token before a planted copy is then the window's first.
    pattern = draw(st.sampled_from(["", separator])) + separator.join(words)
    filler = ["lorem", "ipsum", "dolor", "\t", "sit", "amΣt", "ab"]
    text = draw(st.lists(st.sampled_from(filler), min_size=50, max_size=600))
    for _ in range(draw(st.integers(0, 5))):
        planted = list(pattern)
        for _ in range(draw(st.integers(0, 3))):
            at = draw(st.integers(0, len(planted)))
            if at + 1 < len(planted) and draw(st.floats(0, 1)) < swaps:
                # A swap of neighbours, one edit for "osa" and "damerau_levenshtein".
                planted[at], planted[at + 1] = planted[at + 1], planted[at]
                continue
            planted[at:at + draw(st.integers(0, 1))] = draw(st.sampled_from(["", "x", "\t", "é"]))
        edge = st.sampled_from(["", "", "\t", " ", "x", "ab", "\t \t \t \t \t \t \t "])
        text.insert(draw(st.integers(0, len(text))), draw(edge) + "".join(planted) + draw(edge))
    return separator.join(text), pattern, separator, draw(st.booleans()), False


@st.composite
def spread_edit_calls(draw):
    """Long texts of filler words that share no letter with the pattern, with
    copies of the pattern planted far apart, each with a few characters
    deleted and a few inserted at places of their own, so that the edits can
    change as many pieces of the pattern as they count."""
    pattern = draw(st.text(alphabet="abcdefgh", min_size=3, max_size=9))
    if draw(st.booleans()):
        pattern += " " + draw(st.text(alphabet="abcdefgh", min_size=1, max_size=8))
    filler = draw(st.lists(st.text(alphabet="uvwxyz", min_size=1, max_size=6), min_size=1,
                           max_size=5))
    text = draw(st.lists(st.sampled_from(filler), min_size=40, max_size=400))
    for _ in range(draw(st.integers(1, 5))):
        planted = list(pattern)
        for _ in range(draw(st.integers(0, 3))):
            if len(planted) > 1:
                del planted[draw(st.integers(0, len(planted) - 1))]
        for _ in range(draw(st.integers(0, 5))):
            planted.insert(draw(st.integers(0, len(planted))), draw(st.sampled_from("abxé")))
        edge = st.sampled_from(["", "", "\t", "x"])
        text.insert(draw(st.integers(0, len(text))), draw(edge) + "".join(planted) + draw(edge))
    return " ".join(text), pattern, " ", False, False


@st.composite
def ascii_bucket_calls(draw):
    """ASCII texts cut at a one-character separator, whose windows are
    rejected by the buckets of their tokens' characters (low six bits): words
    of characters that share buckets ('a', '!' and 'A'; 'q', '1' and 'Q'),
    tokens around eight bytes long, tabs at token edges (windows that trim),
    a last token within eight bytes of the text's end, and patterns of one to
    ten tokens, often a few edits from a run of the text's own tokens."""
    separator = draw(st.sampled_from([" ", ",", "-"]))
    edge = st.sampled_from(["", "", "\t"])
    word = st.tuples(edge, st.text(alphabet="a!Aq1Qbz", min_size=1, max_size=11), edge)
    words = draw(st.lists(word.map("".join), min_size=1, max_size=40))
    size = draw(st.integers(1, min(len(words), 10)))
    start = draw(st.integers(0, len(words) - size))
    pattern = list(separator.join(words[start:start + size]))
    for _ in range(draw(st.integers(0, 3))):
        at = draw(st.integers(0, len(pattern)))
        pattern[at:at + draw(st.integers(0, 1))] = draw(st.sampled_from(["", "a", "Q", "!", "z"]))
    return separator.join(words), "".join(pattern), separator, False, False
