"""Searching one input: read it, decode it, call the module, locate the matches.

Everything here runs in a worker process when the tool searches files in
parallel, so it takes and returns plain picklable values only.
"""

from __future__ import annotations

import bisect
import os
import sys
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import spotter

if TYPE_CHECKING:
    from spotter import _MetricName

STDIN = "-"
STDIN_LABEL = "(standard input)"


@dataclass(frozen=True)
class Query:
    """One search: the mode and every argument of the module function but the text."""

    mode: str
    pattern: str
    case_insensitive: bool
    special_char_insensitive: bool
    tokenizer_pattern: str
    metric: _MetricName
    threshold: float
    threshold_kind: int
    strategies: tuple[str, ...]

    def run(self, text: str) -> list[tuple[int, int, float]]:
        """The module function's result for `text`, exactly as a direct call returns it."""
        if self.mode == "exact_raw":
            return spotter.exact_raw_extract(
                text, self.pattern, self.case_insensitive, self.special_char_insensitive,
                self.strategies)
        if self.mode == "exact_token":
            return spotter.exact_token_extract(
                text, self.pattern, self.tokenizer_pattern, self.case_insensitive,
                self.special_char_insensitive)
        if self.mode == "fuzzy_raw":
            return spotter.fuzzy_raw_extract(
                text, self.pattern, self.case_insensitive, self.special_char_insensitive,
                self.metric, self.threshold, self.threshold_kind, self.strategies)
        if self.mode == "fuzzy_token":
            return spotter.fuzzy_token_extract(
                text, self.pattern, self.tokenizer_pattern, self.case_insensitive,
                self.special_char_insensitive, self.metric, self.threshold,
                self.threshold_kind, self.strategies)
        raise ValueError(f"unknown mode {self.mode!r}")


@dataclass(frozen=True)
class Match:
    """One match as the tool reports it.

    `start`, `end` and `score` are the module's; `line`, `column` (both from 1)
    and `text` refer to the input as read, after mapping the positions back
    across the one lowercase mapping that turns one character into two.
    """

    start: int
    end: int
    score: float
    line: int
    column: int
    text: str


@dataclass(frozen=True)
class Outcome:
    """What searching one input gave: its matches, or the reason it could not be searched."""

    label: str
    matches: tuple[Match, ...] = ()
    error: str | None = None


def read_input(path: str, encoding: str, errors: str, stdin_bytes: bytes | None) -> str:
    """The decoded text of `path` (`stdin_bytes` stands for standard input).

    Raises OSError or UnicodeDecodeError; the caller turns them into messages.
    """
    if path == STDIN:
        data = stdin_bytes if stdin_bytes is not None else sys.stdin.buffer.read()
    else:
        with open(path, "rb") as handle:
            data = handle.read()
    return data.decode(encoding, errors)


def original_positions(text: str, case_insensitive: bool) -> list[int] | None:
    """For each character of `text`, its position in the prepared text (plus the end).

    None when the two coincide, which is always the case except when
    lowercasing meets U+0130, which becomes two characters.
    """
    if not case_insensitive or "\u0130" not in text:
        return None
    starts = []
    prepared = 0
    for char in text:
        starts.append(prepared)
        prepared += 2 if char == "\u0130" else 1
    starts.append(prepared)
    return starts


def locate(text: str, spans: list[tuple[int, int, float]], case_insensitive: bool) -> tuple[Match, ...]:
    """Adds line, column and the matched text of the input to each span."""
    starts = original_positions(text, case_insensitive)
    line_starts = [0]
    line_starts.extend(i + 1 for i, char in enumerate(text) if char == "\n")
    matches = []
    for start, end, score in spans:
        first, stop = start, end
        if starts is not None:
            # A bound inside the two characters of U+0130 widens to the whole character.
            first = bisect.bisect_right(starts, start) - 1
            stop = bisect.bisect_left(starts, end)
        line = bisect.bisect_right(line_starts, first)
        column = first - line_starts[line - 1] + 1
        matches.append(Match(start, end, score, line, column, text[first:stop]))
    return tuple(matches)


def describe_decode_error(label: str, error: UnicodeDecodeError, encoding: str) -> str:
    bad = error.object[error.start:error.end]
    shown = " ".join(f"0x{byte:02x}" for byte in bad[:4])
    return (f"{label}: cannot decode {shown} at byte offset {error.start} as {encoding} "
            f"({error.reason}); choose another --encoding, or --errors replace to substitute "
            f"such bytes")


def search_one(path: str, query: Query, encoding: str, errors: str,
               stdin_bytes: bytes | None = None) -> Outcome:
    """Reads, decodes and searches one input; never raises for a bad input."""
    # A file name that is not valid UTF-8 is shown with U+FFFD in place of its bad bytes.
    label = STDIN_LABEL if path == STDIN else os.fsencode(path).decode("utf-8", "replace")
    try:
        text = read_input(path, encoding, errors, stdin_bytes)
    except UnicodeDecodeError as error:
        return Outcome(label, error=describe_decode_error(label, error, encoding))
    except OSError as error:
        reason = error.strerror or str(error)
        return Outcome(label, error=f"{label}: cannot read: {reason}")
    try:
        spans = query.run(text)
    except Exception as error:  # noqa: BLE001 - reported per input, the run goes on
        return Outcome(label, error=f"{label}: {type(error).__name__}: {error}")
    except BaseException as error:
        # The module's internal failures derive from BaseException; report them like errors.
        if type(error).__name__ != "PanicException":
            raise
        message: Any = error.args[0] if error.args else error
        return Outcome(label, error=f"{label}: internal error in spotter: {message}")
    return Outcome(label, locate(text, spans, query.case_insensitive))
