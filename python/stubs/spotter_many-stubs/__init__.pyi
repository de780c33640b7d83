"""Find every pattern of a list in a text in one pass, exactly or fuzzily, with
the results of one spotter call per pattern."""

from collections.abc import Iterable, Sequence
from typing import Literal, SupportsFloat, SupportsIndex, TypeAlias, final

from spotter import MetricName, StrategyName

__all__ = ["PatternSet"]

# These aliases exist for type checkers only; the module has no such attributes.
_Mode: TypeAlias = Literal["exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token"]

@final
class PatternSet:
    """Patterns prepared and indexed once, then searched together.

    Token modes need `tokenizer_pattern`; fuzzy modes need `metric` and
    `threshold`. Options that the mode does not use are refused.
    """

    def __new__(
        cls,
        patterns: Iterable[str],
        mode: _Mode,
        *,
        tokenizer_pattern: str | None = None,
        case_insensitive: bool = False,
        special_char_insensitive: bool = False,
        metric: MetricName | None = None,
        threshold: SupportsFloat | SupportsIndex | None = None,
        threshold_kind: SupportsIndex = 0,
        strategies: Sequence[StrategyName | str] = ("best_match",),
    ) -> PatternSet: ...
    def __len__(self) -> int: ...
    @property
    def patterns(self) -> tuple[str, ...]:
        """The patterns, in index order."""
    def search(self, s: str, *, across_patterns: bool = False) -> list[tuple[int, int, int, float]]:
        """Every pattern's results in `s` as (pattern_index, start, end, score),
        sorted by start, then by pattern_index; with `across_patterns`, overlaps
        between patterns are resolved by the set's strategies."""

class PanicException(BaseException):
    """Raised when spotter's native code fails, by spotter_many and spotter alike.

    Like SystemExit it derives from BaseException, not Exception, so it usually
    travels all the way up the stack and ends the interpreter; catch it by name
    or as BaseException to recover."""
