"""Plain exact search of ASCII input by module calls over the stretches around
the pattern only, which gives the spans of one call over the whole text.

Decoding a large input and preparing its copy in the module cost more than
finding the pattern in the bytes. For `exact_raw_extract` without case or
accent folding, a match is a window of n characters (n the pattern's length)
whose text, trimmed of white space, is the trimmed pattern; so it holds every
run of non-white characters of the pattern, each unchanged by preparation
(which only turns line feeds into spaces). Take the longest such run, the
piece: every window that matches starts fewer than n characters before an
occurrence of the piece and ends at most n characters after its start. A
stretch reaching n characters out from each occurrence (stretches that meet
merged) therefore holds every matching window whole, and a window that the
stretch's end cuts short holds no occurrence, so it matches in neither text.
Windows of different stretches neither overlap nor touch, so no group of the
conflict solver spans two stretches, and the solver's choice within a group
reads nothing but the group's windows. In ASCII, character and byte positions
agree, so a stretch's spans move by its byte offset.

The lines of the matches are then read from the bytes too (`AsciiText`).
The plain twin is one call over the decoded input, and its lines read from
the decoded text; the tests compare the two.
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable

    from spotter_cli.search import Query, Span

# Past one occurrence of the piece per this many bytes on average, one call
# over the whole text is faster than a call per stretch.
BYTES_PER_OCCURRENCE = 8192


def applies(query: Query, codec: str) -> bool:
    """Whether `exact_spans` can stand for the module call of `query` on
    ASCII input decoded with `codec`: exact_raw, one pattern that is not all
    white space, no folding."""
    return (query.mode == "exact_raw" and query.pattern_set is None
            and not query.case_insensitive and not query.special_char_insensitive
            and codec == "utf-8-sig" and bool(query.pattern.split()))


def exact_spans(data: bytes, pattern: str, run: Callable[[str], list[Span]]) -> list[Span] | None:
    """The spans that `run` (the module call) gives for the whole of `data`, by
    calls over the stretches around `pattern`'s longest piece; None when the
    piece occurs too often for that to pay.

    `data` must be ASCII, and `pattern` fit `applies`. Python's white space
    (str.split) includes every character that the module trims, so each piece
    lies inside the trimmed pattern.
    """
    piece = max(pattern.split(), key=len).encode("utf-8")
    reach = len(pattern)
    left = 16 + len(data) // BYTES_PER_OCCURRENCE
    stretches: list[list[int]] = []
    at = data.find(piece)
    while at >= 0:
        left -= 1
        if left < 0:
            return None
        start, end = max(0, at - reach), at + len(piece) + reach
        if stretches and start <= stretches[-1][1]:
            stretches[-1][1] = end
        else:
            stretches.append([start, end])
        at = data.find(piece, at + 1)
    spans = []
    for start, end in stretches:
        spans.extend((first + start, stop + start, score, name) for first, stop, score, name
                     in run(data[start:end].decode("ascii")))
    return spans


class AsciiText:
    """ASCII bytes read as the text they decode to, through the few str methods
    that placing matches on lines uses: positions are the same, and only the
    pieces asked for are decoded."""

    __slots__ = ("data",)

    def __init__(self, data: bytes) -> None:
        self.data = data

    def __len__(self) -> int:
        return len(self.data)

    def __getitem__(self, key: int | slice) -> str:
        if isinstance(key, slice):
            return self.data[key].decode("ascii")
        return chr(self.data[key])

    def count(self, sub: str, *bounds: int) -> int:
        return self.data.count(sub.encode("ascii"), *bounds)

    def find(self, sub: str, *bounds: int) -> int:
        return self.data.find(sub.encode("ascii"), *bounds)

    def rfind(self, sub: str, *bounds: int) -> int:
        return self.data.rfind(sub.encode("ascii"), *bounds)

    def index(self, sub: str, *bounds: int) -> int:
        return self.data.index(sub.encode("ascii"), *bounds)
