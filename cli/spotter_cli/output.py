"""Writing matches (plain, highlighted or JSON) and the progress bar."""

from __future__ import annotations

import json
import os
import sys
from typing import TextIO

from spotter_cli.search import Match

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


def plain_line(label: str, match: Match, colour: bool) -> str:
    shown = match.text.translate(_ESCAPES)
    score = format_score(match.score)
    if not colour:
        return f"{label}:{match.line}:{match.column}: {shown} ({score})"
    sep = f"{SEPARATOR_COLOUR}:{RESET}"
    return (f"{PATH_COLOUR}{label}{RESET}{sep}{NUMBER_COLOUR}{match.line}{RESET}{sep}"
            f"{NUMBER_COLOUR}{match.column}{RESET}{sep} {MATCH_COLOUR}{shown}{RESET} ({score})")


def json_line(label: str, match: Match) -> str:
    return json.dumps({
        "path": label,
        "start": match.start,
        "end": match.end,
        "line": match.line,
        "column": match.column,
        "score": match.score,
        "text": match.text,
    }, ensure_ascii=False)


class Progress:
    """A one-line bar on standard error, counted in inputs and bytes."""

    WIDTH = 30

    def __init__(self, total_inputs: int, total_bytes: int, stream: TextIO = sys.stderr) -> None:
        self.total_inputs = total_inputs
        self.total_bytes = max(total_bytes, 1)
        self.done_inputs = 0
        self.done_bytes = 0
        self.stream = stream
        self.shown = False

    def advance(self, size: int) -> None:
        self.done_inputs += 1
        self.done_bytes += size
        self.draw()

    def draw(self) -> None:
        fraction = min(self.done_bytes / self.total_bytes, 1.0)
        filled = int(fraction * self.WIDTH)
        bar = "#" * filled + "-" * (self.WIDTH - filled)
        self.stream.write(f"\rspotter [{bar}] {fraction:4.0%}  "
                          f"{self.done_inputs}/{self.total_inputs} files")
        self.stream.flush()
        self.shown = True

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False
