"""Searching one input: read it, decode it, call the module, locate the matches.

An input is searched whole (one module call over its text) or, in line mode,
one line at a time while it is read. Either way the search yields `Outcome`
chunks: whole search gives one per input, line mode one per block read, so
that output and progress keep up with the input.

Everything here runs in a worker process when the tool searches files in
parallel, so it takes and returns plain picklable values only.
"""

from __future__ import annotations

import bisect
import codecs
import errno
import os
import sys
from collections import namedtuple
from collections.abc import Iterable, Iterator

import spotter
from spotter_many import PatternSet

from spotter_cli import stretches
from spotter_cli.lines import Line, LineFilter, Match, line_ranges
from spotter_cli.stretches import AsciiText

# The typing module is slow to load: its names are for type checkers only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any, BinaryIO

STDIN = "-"
STDIN_LABEL = "(standard input)"
# How much of an input is read at a time in line mode, and how much of the
# start of an input is looked at for the NUL byte that marks a binary file.
BLOCK_BYTES = 1 << 16

# What a search gives for each match: start, end, score, and the pattern that
# matched when several patterns are searched (None with one).
Span = tuple[int, int, float, str | None]


class Query(namedtuple("Query", "mode pattern case_insensitive special_char_insensitive "
                       "tokenizer_pattern metric threshold threshold_kind strategies "
                       "pattern_set across_patterns", defaults=(None, False))):
    """One search: the mode and every argument of the module function but the text.

    With several patterns, `pattern_set` is the set that searches them all in
    one pass (`pattern` is then unused), and `across_patterns` whether it
    resolves overlaps between patterns.
    """

    __slots__ = ()

    def run(self, text: str) -> list[Span]:
        """The spans of every pattern in `text`, exactly as direct calls give them."""
        if self.pattern_set is not None:
            names = self.pattern_set.patterns
            return [(start, end, score, names[index]) for index, start, end, score
                    in self.pattern_set.search(text, across_patterns=self.across_patterns)]
        return [(start, end, score, None) for start, end, score in self.run_single(text)]

    def run_single(self, text: str) -> list[tuple[int, int, float]]:
        """The module function's result for `text` and `pattern`, as a direct call returns it."""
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


def build_pattern_set(patterns: Iterable[str], options: Query) -> PatternSet:
    """A set searching `patterns` with the options of `options` (its `pattern` aside),
    passing only those its mode takes: the set refuses the others. Raises
    TypeError or ValueError as the set does, for an unknown mode too."""
    extra: dict[str, Any] = {}
    if options.mode.endswith("token"):
        extra["tokenizer_pattern"] = options.tokenizer_pattern
    if options.mode.startswith("fuzzy"):
        extra.update(metric=options.metric, threshold=options.threshold,
                     threshold_kind=options.threshold_kind)
    return PatternSet(patterns, options.mode, case_insensitive=options.case_insensitive,
                      special_char_insensitive=options.special_char_insensitive,
                      strategies=options.strategies, **extra)


class Task(namedtuple("Task", "query encoding errors nul_marks_binary search_binary "
                      "line_mode whole_lines before after separate max_count")):
    """How to read, search and select the lines of every input.

    `nul_marks_binary`: whether a NUL byte marks a binary file in this
    encoding; `search_binary`: whether such files are searched all the same.
    `whole_lines`: whether the output shows whole lines (their text is then
    looked up). `separate`: whether breaks between groups of lines are marked
    (context was asked for). `max_count`: None for no limit.
    """

    __slots__ = ()


class Outcome(namedtuple("Outcome", "label matches lines consumed error note",
                         defaults=((), (), 0, None, None))):
    """A chunk of what searching one input gave.

    `matches` are those of the selected lines (all of them unless a maximum
    count stops the search early); `lines` are the lines to print, in order,
    None standing for a break between groups of context. `consumed` counts the
    bytes read for this chunk. A chunk with `error` or `note` (texts) ends its
    input.
    """

    __slots__ = ()


def label_of(path: str) -> str:
    # A file name that is not valid UTF-8 is shown with U+FFFD in place of its bad bytes.
    return STDIN_LABEL if path == STDIN else os.fsencode(path).decode("utf-8", "replace")


def text_codec(encoding: str) -> str:
    # A byte-order mark says how the file is encoded; it is not part of the text.
    return "utf-8-sig" if codecs.lookup(encoding).name == "utf-8" else encoding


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


def trimmed(text: str, first: int, stop: int) -> tuple[int, int]:
    """`first:stop` without the white space around it, unless that is all there is."""
    start, end = first, stop
    while start < end and text[start].isspace():
        start += 1
    while end > start and text[end - 1].isspace():
        end -= 1
    return (start, end) if start < end else (first, stop)


def locate(text: str, spans: list[Span], case_insensitive: bool,
           first_line: int = 1) -> list[Match]:
    """Adds line, column and the matched text of the input to each span.

    Line feeds are counted between one match and the next, so the text is
    walked once whatever the number of matches (spans come in order).
    """
    starts = original_positions(text, case_insensitive)
    matches = []
    line, line_start, counted = first_line, 0, 0
    for start, end, score, pattern in spans:
        first, stop = start, end
        if starts is not None:
            # A bound inside the two characters of U+0130 widens to the whole character.
            first = bisect.bisect_right(starts, start) - 1
            stop = bisect.bisect_left(starts, end)
        first, stop = trimmed(text, first, stop)
        if first < counted:  # out of order: count again from the top
            line, line_start, counted = first_line, 0, 0
        feeds = text.count("\n", counted, first)
        if feeds:
            line += feeds
            line_start = text.rfind("\n", counted, first) + 1
        counted = first
        matches.append(Match(start, end, score, line, first - line_start + 1, text[first:stop],
                             pattern, line_start))
    return matches


def whole_text_lines(text: str, matches: list[Match], task: Task) -> Iterator[Line]:
    """The lines of `text` that hold a match, or are within context of one, in order."""
    ranges = line_ranges(matches)
    by_line: dict[int, list[Match]] = {}
    starts: dict[int, int] = {}  # where lines on which a match starts start
    for match in matches:
        by_line.setdefault(match.line, []).append(match)
        starts[match.line] = match.line_start
    selected = sorted(ranges)
    if not task.whole_lines:
        for number in selected:
            yield Line(number, "", ranges[number], tuple(by_line.get(number, ())))
        return
    # Walk the line starts from one wanted line to the next.
    number, offset = 1, 0
    done = 0  # the last line handed out
    for index, wanted in enumerate(selected):
        last = wanted + task.after
        if index + 1 < len(selected):
            last = min(last, selected[index + 1] - 1)
        first = max(done + 1, wanted - task.before)
        if first > number:
            # Back from the wanted line's known start (at most the lines of
            # context before), unless walking on from here is shorter.
            if wanted in starts and wanted - first < first - number:
                offset = _line_start_back(text, starts[wanted], wanted - first)
            else:
                offset = _line_start(text, offset, first - number)
            number = first
        while number <= last:
            if offset == len(text) and number != wanted:
                return  # the empty piece after a final line feed is no line
            end = text.find("\n", offset)
            end = len(text) if end < 0 else end
            yield Line(number, text[offset:end], ranges.get(number, ()),
                       tuple(by_line.get(number, ())))
            done = number
            number, offset = number + 1, end + 1
            if offset > len(text):
                return


def _line_start(text: str, offset: int, lines: int) -> int:
    """Where the line `lines` lines after the one starting at `offset` starts."""
    for _ in range(lines):
        offset = text.index("\n", offset) + 1
    return offset


def _line_start_back(text: str, offset: int, lines: int) -> int:
    """Where the line `lines` lines before the one starting at `offset` starts."""
    for _ in range(lines):
        offset = text.rfind("\n", 0, offset - 1) + 1
    return offset


def describe_decode_error(label: str, error: UnicodeError, encoding: str, offset: int = 0) -> str:
    """The message for `error`, met in bytes that start `offset` bytes into the input."""
    if not isinstance(error, UnicodeDecodeError):
        return f"{label}: cannot decode as {encoding}: {error}"
    bad = error.object[error.start:error.end]
    shown = " ".join(f"0x{byte:02x}" for byte in bad[:4])
    return (f"{label}: cannot decode {shown} at byte offset {offset + error.start} as {encoding} "
            f"({error.reason}); choose another --encoding, or --errors replace to substitute "
            f"such bytes")


def run_query(query: Query, text: str) -> list[Span]:
    """The module's spans; its internal failures come back as RuntimeError."""
    try:
        return query.run(text)
    except BaseException as error:
        # The module's internal failures derive from BaseException; report them like errors.
        if type(error).__name__ != "PanicException":
            raise
        message: Any = error.args[0] if error.args else error
        raise RuntimeError(f"internal error in spotter: {message}") from None


def is_binary(head: bytes, task: Task) -> bool:
    return task.nul_marks_binary and not task.search_binary and b"\0" in head[:BLOCK_BYTES]


def binary_note(label: str) -> str:
    return f"{label}: binary file skipped (--text searches it)"


def search_whole(label: str, data: bytes, task: Task) -> Outcome:
    """One module call over the whole decoded input, or for plain exact search
    of ASCII input, calls over the stretches around the pattern only (the same
    spans, read from the bytes)."""
    if is_binary(data, task):
        return Outcome(label, consumed=len(data), note=binary_note(label))
    size = len(data)
    codec = text_codec(task.encoding)
    text: str | AsciiText
    try:
        spans = None
        if stretches.applies(task.query, codec) and data.isascii():
            spans = stretches.exact_spans(data, task.query.pattern,
                                          lambda stretch: run_query(task.query, stretch))
        if spans is not None:
            text = AsciiText(data)
        else:
            try:
                text = data.decode(codec, task.errors)
            except UnicodeError as error:
                return Outcome(label, error=describe_decode_error(label, error, task.encoding))
            del data  # not needed any more: the search's peak memory is then that much lower
            spans = run_query(task.query, text)
    except Exception as error:  # noqa: BLE001 - reported per input, the run goes on
        return Outcome(label, error=f"{label}: {type(error).__name__}: {error}")
    matches = locate(text, spans, task.query.case_insensitive)
    return select(label, whole_text_lines(text, matches, task), task, size)


def select(label: str, lines: Iterable[Line], task: Task, consumed: int,
           line_filter: LineFilter | None = None) -> Outcome:
    """The outcome of `lines`, through the context and maximum-count filter."""
    line_filter = line_filter or LineFilter(task.before, task.after, task.max_count,
                                            task.separate)
    shown: list[Line | None] = []
    matches: list[Match] = []
    for line in lines:
        if line_filter.finished:
            break
        for printed in line_filter.feed(line):
            if printed is not None and not printed.context:
                matches.extend(printed.matches)
            shown.append(printed)
    return Outcome(label, tuple(matches), tuple(shown) if task.whole_lines else (), consumed)


def read_blocks(stream: BinaryIO) -> Iterator[bytes]:
    """What the stream has, a block at a time, as soon as it arrives."""
    while block := stream.read1(BLOCK_BYTES):  # type: ignore[attr-defined]
        yield block


def search_lines(label: str, blocks: Iterator[bytes], task: Task) -> Iterator[Outcome]:
    """Each line (without its line feed) searched as its own text, as the blocks arrive.

    Only the current block and the line under way are held, plus the lines of
    context before.
    """
    decoder = codecs.getincrementaldecoder(text_codec(task.encoding))(task.errors)
    line_filter = LineFilter(task.before, task.after, task.max_count, task.separate)
    pending, number, offset, first = "", 1, 0, True
    # Where the bytes being decoded start in the input: a decoding error's
    # positions count from there, bytes held back from the block before included.
    base = 0
    try:
        for block in blocks:
            if first and is_binary(block, task):
                yield Outcome(label, consumed=len(block), note=binary_note(label))
                return
            first = False
            base = offset - len(decoder.getstate()[0])
            pieces = (pending + decoder.decode(block)).split("\n")
            pending = pieces.pop()
            yield select(label, _search_each(pieces, number, task, line_filter), task,
                         len(block), line_filter)
            number += len(pieces)
            offset += len(block)
            if line_filter.finished:
                return
        base = offset - len(decoder.getstate()[0])
        pending += decoder.decode(b"", final=True)
        # The last line, if it has no line feed; at least one chunk in any case.
        yield select(label, _search_each([pending] if pending else [], number, task,
                                         line_filter), task, 0, line_filter)
    except UnicodeError as error:
        yield Outcome(label, error=describe_decode_error(label, error, task.encoding, base))
    except OSError:
        raise
    except Exception as error:  # noqa: BLE001 - reported per input, the run goes on
        yield Outcome(label, error=f"{label}: {type(error).__name__}: {error}")


def _search_each(texts: list[str], number: int, task: Task,
                 line_filter: LineFilter) -> Iterator[Line]:
    case_insensitive = task.query.case_insensitive
    for text in texts:
        spans = run_query(task.query, text)
        if spans:
            matches = locate(text, spans, case_insensitive, number)
            yield Line(number, text, line_ranges(matches)[number], tuple(matches))
        elif line_filter.wants_context():
            yield Line(number, text, (), ())
        number += 1


def search_input(path: str, task: Task) -> Iterator[Outcome]:
    """Reads, decodes and searches one input; never raises for a bad input."""
    label = label_of(path)
    try:
        if path == STDIN:
            if sys.stdin is None:  # closed
                raise OSError(errno.EBADF, os.strerror(errno.EBADF))
            yield from search_stream(label, sys.stdin.buffer, task)
        else:
            with open(path, "rb") as handle:
                yield from search_stream(label, handle, task)
    except OSError as error:
        reason = error.strerror or str(error)
        yield Outcome(label, error=f"{label}: cannot read: {reason}")


def search_stream(label: str, stream: BinaryIO, task: Task) -> Iterator[Outcome]:
    if task.line_mode:
        yield from search_lines(label, read_blocks(stream), task)
    else:
        yield search_whole(label, stream.read(), task)


# A worker process's task, received once when the worker starts, so that a
# pattern set is rebuilt once per worker rather than once per batch.
_worker_task: Task | None = None


def start_worker(task: Task) -> None:
    global _worker_task
    _worker_task = task


def search_batch(paths: list[str]) -> list[list[Outcome]]:
    """Whole searches of several files, in a worker started by `start_worker`."""
    assert _worker_task is not None
    return [list(search_input(path, _worker_task)) for path in paths]
