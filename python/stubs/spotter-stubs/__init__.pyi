"""Find where a pattern occurs in a text, exactly or fuzzily, as (start, end, score) spans.

Every position is a character index into the prepared text; every score is a
distance (0.0 for an exact match, smaller is better).
"""

from collections.abc import Sequence
from typing import Literal, SupportsFloat, SupportsIndex, TypeAlias

__all__ = [
    "exact_raw_extract",
    "exact_token_extract",
    "fuzzy_raw_extract",
    "fuzzy_token_extract",
]

# These aliases exist for type checkers only; the module has no such attributes.
# Import them under `if TYPE_CHECKING:` to annotate your own code.

# The ten metric names. Any other name fails the call with PanicException, so
# the metric parameter takes these names only.
MetricName: TypeAlias = Literal[
    "levenshtein",
    "damerau_levenshtein",
    "osa",
    "indel",
    "lcs_seq",
    "hamming",
    "prefix",
    "postfix",
    "jaro",
    "jaro_winkler",
]

# The four strategy names. Any other string is accepted: it keeps the first
# remaining candidate of each group and ends the list.
StrategyName: TypeAlias = Literal["best_match", "shortest", "longest", "minimum_isolated_character"]

def exact_raw_extract(
    s: str,
    pattern: str,
    case_insensitive: bool,
    special_char_insensitive: bool,
    strategies: Sequence[StrategyName | str],
) -> list[tuple[int, int, float]]:
    """Every window of the text as long as the pattern that equals it (surrounding
    white space aside), one per group of overlapping or touching hits."""

def exact_token_extract(
    s: str,
    pattern: str,
    tokenizer_pattern: str,
    case_insensitive: bool,
    special_char_insensitive: bool,
) -> list[tuple[int, int, float]]:
    """Every run of whole tokens, cut at `tokenizer_pattern`, that equals the
    pattern; overlapping matches are all returned."""

def fuzzy_raw_extract(
    s: str,
    pattern: str,
    case_insensitive: bool,
    special_char_insensitive: bool,
    metric: MetricName,
    threshold: SupportsFloat | SupportsIndex,
    threshold_kind: SupportsIndex,
    strategies: Sequence[StrategyName | str],
) -> list[tuple[int, int, float]]:
    """Every character window around the pattern's length whose distance to the
    pattern is at most `threshold`, one per group of overlapping or touching hits."""

def fuzzy_token_extract(
    s: str,
    pattern: str,
    tokenizer_pattern: str,
    case_insensitive: bool,
    special_char_insensitive: bool,
    metric: MetricName,
    threshold: SupportsFloat | SupportsIndex,
    threshold_kind: SupportsIndex,
    strategies: Sequence[StrategyName | str],
) -> list[tuple[int, int, float]]:
    """Every run of whole tokens whose distance to the pattern is at most
    `threshold`, one per group of overlapping or touching hits."""
