"""Matches placed on lines, and the choice of lines to show: context and maximum count."""

from __future__ import annotations

# Records are named tuples of the collections module: dataclasses and typing
# are slow to load, and every run of the command would pay for it.
from collections import deque, namedtuple


class Match(namedtuple("Match", "start end score line column text pattern line_start",
                       defaults=(None, 0))):
    """One match as the tool reports it.

    `start`, `end` and `score` are the module's; `line`, `column` (both from 1)
    and `text` refer to the input as read, after mapping the positions back
    across the one lowercase mapping that turns one character into two, and
    leaving out the white space at either end of the match. `pattern` is the
    pattern that matched when several are searched, else None. `line_start` is
    where the match's line starts in the text searched.
    """

    __slots__ = ()


class Line(namedtuple("Line", "number text ranges matches context", defaults=(False,))):
    """A line of an input: its number (from 1), its text without the line feed,
    the parts of it that matches cover (a tuple of character offsets, start and
    end), the matches reported on it (a tuple), and whether it is shown as
    context only."""

    __slots__ = ()


def line_ranges(matches: list[Match]) -> dict[int, tuple[tuple[int, int], ...]]:
    """For each line that matches cover, the covered parts, in order."""
    ranges: dict[int, list[tuple[int, int]]] = {}
    for match in matches:
        column = match.column - 1
        for number, part in enumerate(match.text.split("\n"), match.line):
            ranges.setdefault(number, []).append((column, column + len(part)))
            column = 0
    return {number: tuple(sorted(parts)) for number, parts in ranges.items()}


class LineFilter:
    """Takes lines in order; gives the lines to show, with None for a break between groups.

    A line that matches cover is shown, with up to `before` lines before it and
    `after` lines after it; once `max_count` lines with matches have been shown,
    only the context after the last of them is. Breaks are marked when
    `separate` (as grep does once context is asked for, even 0 lines).
    """

    def __init__(self, before: int, after: int, max_count: int | None, separate: bool) -> None:
        self.separate = separate
        self.before = deque[Line](maxlen=before)
        self.after = after
        self.max_count = max_count
        self.after_left = 0
        self.counted = 0
        self.last_shown: int | None = None

    def full(self) -> bool:
        return self.max_count is not None and self.counted >= self.max_count

    def wants_context(self) -> bool:
        """Whether a line without matches could be shown (as context) if fed now."""
        return bool(self.before.maxlen or self.after_left)

    @property
    def finished(self) -> bool:
        return self.full() and self.after_left == 0

    def feed(self, line: Line) -> list[Line | None]:
        shown: list[Line | None] = []
        if line.ranges and not self.full():
            while self.before:
                self._show(self.before.popleft()._replace(context=True), shown)
            self._show(line, shown)
            self.counted += bool(line.matches)
            self.after_left = self.after
        elif self.after_left:
            self._show(line._replace(context=True), shown)
            self.after_left -= 1
        elif self.before.maxlen:
            self.before.append(line)
        return shown

    def _show(self, line: Line, shown: list[Line | None]) -> None:
        gap = self.last_shown is not None and line.number > self.last_shown + 1
        if gap and self.separate:
            shown.append(None)
        shown.append(line)
        self.last_shown = line.number
