"""Hypothesis strategies shared by the property tests."""

from hypothesis import strategies as st

# Small alphabets make matches, overlaps and touching spans likely. They hold
# the characters that preparation treats specially: line feed and other white
# space, capitals with and without a fold, Greek sigma, U+0130 (lowercases to
# two characters), '@' and the euro sign.
TEXT_ALPHABET = "ab  \t\n\xa0AÉéçΣσİ@€."
PATTERN_ALPHABET = "ab \tAéΣİ@"

texts = st.text(alphabet=TEXT_ALPHABET, max_size=40)
patterns = st.text(alphabet=PATTERN_ALPHABET, max_size=6)
flags = st.booleans()
STRATEGY_NAMES = ["best_match", "shortest", "longest", "minimum_isolated_character", "other", ""]
strategy_lists = st.lists(st.sampled_from(STRATEGY_NAMES), max_size=4)

# Texts for searches that prepare only pieces around a key's anchors: crowded
# with characters that prepare to another length or to ASCII letters (İ, the
# Kelvin sign, folded accents, '@', '€'), capital sigmas, case-ignorable
# characters and two-byte characters next to anchors.
FOLDED_CHUNKS = ["ab", "AB", "x", "X", " ", "  ", "\n", "7", "İ", "\u212a", "Σ", "ΣA", "'",
                 ".", "é", "É", "à", "@", "€", "\u0301", "\u1e9e", "\u023a", "\t", "zq", "ZQ",
                 # two-byte characters right next to anchors: their preparation's
                 # first or last byte is compared with the key's
                 "zÉ", "ΣZ", "\u023aq", "Qß", "zα",
                 # two anchors apart in the key, in either case, with letters that
                 # prepare one to one between them or with others (Kelvin sign, é)
                 "zttq", "ZtTQ", "zkq", "z\u212aq", "zéq", "ZÉQ",
                 # capital sigma read in place: cased and case-ignorable neighbours
                 # of two bytes (ypogegrammeni is both), of three (a quote), or none
                 "zΣ.", "Σ\u0301z", "\u0345", "\u2019Σ", "σ", "ς",
                 # keys read in place where they differ from the original in one bit
                 # of a byte: capitals that do (λΛ, äÄ), characters that do and are
                 # no capital of the other (÷×, ÿß, a digit and a control character)
                 "zλq", "ZΛQ", "zäq", "ZÄQ", "÷×", "ÿß", "q1\x11",
                 # two-byte characters between paired anchors that characters of
                 # three bytes also lowercase to (the ohm and angstrom signs)
                 "zωq", "Z\u2126Q", "zåq", "Z\u212bQ",
                 # a run of U+0130, where a piece's inner scan for anchors may begin
                 "İİİİİİİİİİİİİİİİİİİİ",
                 # filler that keeps anchors apart, so that the text falls into pieces
                 "ttt ttt ", "42 42  "]

# Anchor hits that the original cannot decide in place go to a prepared
# piece, which later hits in the same stretch without cuts share: a three-byte
# character or U+0130 met while the key still agrees, a sigma whose form a
# three-byte neighbour decides.
UNDECIDED_HITS = [
    # (id, s, pattern)
    ("three-byte character in the key", "abc中abc中xABC中 abc中", "abc中"),
    ("Kelvin sign preparing to the key's k", "zq\u212azq\u212a zqk", "zqk"),
    ("dotted capital I inside the key", "zq\u0130zq\u0130zq\u0130 ZQ\u0130", "zqi\u0307zq"),
    ("dotted capital I past the key's end", "zqI\u0130zq\u0130", "zqi"),
    ("sigma before a quote", "zqΣ\u2019zqΣ\u2019x zqΣ\u2019 zqΣ", "zqς"),
    ("sigma after a quote", "x\u2019ΣzqΣ\u2019Σzq", "σzq"),
]

# Anchor hits decided on the original as it stands: a stretch that differs
# from the key only in a capital's bit, and pairs of anchors apart across
# two-byte characters, which the original holds as far apart unless a
# character of another length prepares to one of them.
IN_PLACE_HITS = [
    # (id, s, pattern)
    ("capitals one bit apart", "zéq ZÉQ Zéq zÉq ZéQ", "zéq"),
    ("Greek capitals one bit apart", "zλq ZΛQ zΛq", "zλq"),
    ("bytes one bit apart that are no capitals", "q÷ q× Qÿ Qß q1 q\x11 Q1", "q÷ qÿ q1"),
    ("ohm sign between anchors", "Z\u2126Q zωq ZΩQ z\u2126q", "zωq"),
    ("angstrom sign between anchors", "Z\u212bQ zåq ZÅQ", "zåq"),
    ("line feed for the key's space", "zé\nq zé q ZÉ\nQ", "zé q"),
    ("capital sigma before a cased letter or not",
     "zΣq zσq ZΣQ zΣ zΣ1 zσ1 zΣ'q zΣλ ZΣΛ zΣΆ", "zσq zσ1 zσ'q zσλ zσά"),
]

# ASCII texts are searched in place, each anchor hit compared byte by byte.
FOLDED_ASCII_CHUNKS = [chunk for chunk in FOLDED_CHUNKS if chunk.isascii()]


@st.composite
def folded_texts(draw, chunks=FOLDED_CHUNKS):
    """A text of `chunks`, a stretch of it trimmed to search for, and folding
    flags with at least one set."""
    s = "".join(draw(st.lists(st.sampled_from(chunks), max_size=150)))
    start = draw(st.integers(0, len(s)))
    # Keys of up to 64 characters have their margin walked character by
    # character; longer ones take it in bytes.
    length = draw(st.one_of(st.integers(1, 12), st.integers(60, 90)))
    flags = draw(st.sampled_from([(True, False), (True, True), (False, True)]))
    return s, s[start:start + length].strip() or "x", flags
