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
