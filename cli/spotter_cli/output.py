"""Writing matches (plain, highlighted or JSON) and the progress bar."""

from __future__ import annotations

import os
import sys

from spotter_cli.lines import Line, Match

# The typing module is slow to load: its names are for type checkers only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TextIO

# The colours grep uses: file name, line and column, separators, match.
PATH_COLOUR = "\x1b[35m"
NUMBER_COLOUR = "\x1b[32m"
SEPARATOR_COLOUR = "\x1b[36m"
MATCH_COLOUR = "\x1b[1;31m"
RESET = "\x1b[0m"

# Control characters would break the one-line-per-match layout: show them escaped.
_ESCAPES = {code: f"\\x{code:02x}" for code in range(0x20) if code != 0x09}
_ESCAPES.update({0x0A: "\\n", 0x0D: "\\r", 0x7F: "\\x7f"})


def wants_colour(when: str, stream: TextIO) -> bool:
    if when == "always":
        return True
    if when == "never":
        return False
    if os.environ.get("NO_COLOR") or os.environ.get("TERM") == "dumb":
        return False
    return stream.isatty()


def format_score(score: float) -> str:
    return repr(round(score, 4))


def _prefix(label: str | None, numbers: tuple[int, ...], separator: str, colour: bool) -> str:
    """`label:1:2:` (or with `-` for context lines), without the label when it is None."""
    if not colour:
        fields = ([label] if label is not None else []) + [str(n) for n in numbers]
        return "".join(field + separator for field in fields)
    sep = f"{SEPARATOR_COLOUR}{separator}{RESET}"
    fields = ([f"{PATH_COLOUR}{label}{RESET}"] if label is not None else []) + [
        f"{NUMBER_COLOUR}{n}{RESET}" for n in numbers]
    return "".join(field + sep for field in fields)


def match_line(label: str | None, match: Match, colour: bool) -> str:
    """The match alone: `path:line:column: text (score)`, or with several patterns
    `path:line:column:"pattern": text (score)`, the pattern as a JSON string."""
    shown = match.text.translate(_ESCAPES)
    if colour:
        shown = f"{MATCH_COLOUR}{shown}{RESET}"
    prefix = _prefix(label, (match.line, match.column), ":", colour)
    if match.pattern is not None:
        import json  # slow to load, and only needed with several patterns

        prefix += json.dumps(match.pattern, ensure_ascii=False) + ":"
    return f"{prefix} {shown} ({format_score(match.score)})"


def whole_line(label: str | None, line: Line, colour: bool) -> str:
    """The line as in the input: `path:line:column:text`, or `path-line-text` as context."""
    if line.context:
        return _prefix(label, (line.number,), "-", colour) + line.text
    prefix = _prefix(label, (line.number, line.ranges[0][0] + 1), ":", colour)
    if not colour:
        return prefix + line.text
    pieces, done = [], 0
    for start, end in line.ranges:
        start = max(start, done)
        if end > start:
            pieces.append(f"{line.text[done:start]}{MATCH_COLOUR}{line.text[start:end]}{RESET}")
            done = end
    return prefix + "".join(pieces) + line.text[done:]


def json_line(label: str, match: Match) -> str:
    """The match as a JSON object; with several patterns, its "pattern" too."""
    import json  # slow to load, and only needed here

    fields: dict[str, object] = {
        "path": label,
        "start": match.start,
        "end": match.end,
        "line": match.line,
        "column": match.column,
        "score": match.score,
        "text": match.text,
    }
    if match.pattern is not None:
        fields["pattern"] = match.pattern
    return json.dumps(fields, ensure_ascii=False)


class Progress:
    """A bar on standard error counting the bytes searched, with rate and time left."""

    def __init__(self, total_bytes: int | None, stream: TextIO = sys.stderr) -> None:
        from tqdm import tqdm  # type: ignore[import-untyped]  # only loaded for a bar

        self.bar = tqdm(total=total_bytes, unit="B", unit_scale=True, unit_divisor=1024,
                        file=stream, leave=False, dynamic_ncols=True, desc="spotter")

    def advance(self, size: int) -> None:
        if size:
            self.bar.update(size)

    def clear(self) -> None:
        self.bar.clear()

    def refresh(self) -> None:
        self.bar.refresh()

    def close(self) -> None:
        self.bar.close()
