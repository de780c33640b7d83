"""Command line: parse the options, search every input, report matches and errors.

Exit status: 0 when something was found, 1 when nothing was, 2 when an error
occurred (a bad option, or an input that could not be read or decoded), even
if other inputs had matches.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import math
import os
import signal
import sys
from collections.abc import Iterator, Sequence
from importlib import metadata
from typing import TYPE_CHECKING, cast

from spotter_cli.output import Progress, json_line, plain_line, wants_colour
from spotter_cli.search import STDIN, Outcome, Query, search_one

if TYPE_CHECKING:
    from spotter import _MetricName

FOUND, NOTHING, ERROR = 0, 1, 2

MODES = ("exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token")
METRICS = ("levenshtein", "damerau_levenshtein", "osa", "indel", "lcs_seq", "hamming",
           "prefix", "postfix", "jaro", "jaro_winkler")
STRATEGIES = ("best_match", "shortest", "longest", "minimum_isolated_character")
ERROR_HANDLERS = ("strict", "replace", "ignore", "backslashreplace")

DEFAULT_THRESHOLD = 0.2
DEFAULT_STRATEGIES = ("best_match",)
# The progress bar appears from this much input on (and only on a terminal).
LARGE_INPUT_BYTES = 1 << 20


def _mode(value: str) -> str:
    mode = value.replace("-", "_")
    if mode not in MODES:
        raise argparse.ArgumentTypeError(
            f"unknown mode {value!r} (choose from {', '.join(MODES)})")
    return mode


def _threshold(value: str) -> float:
    try:
        number = float(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a number: {value!r}") from None
    if math.isnan(number):
        raise argparse.ArgumentTypeError("not a number: 'nan'")
    return number


def _threshold_kind(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {value!r}") from None
    if not 0 <= number <= 255:
        raise argparse.ArgumentTypeError(f"must be from 0 to 255, got {number}")
    return number


def _strategies(value: str) -> tuple[str, ...]:
    names = tuple(name.strip() for name in value.split(",") if name.strip())
    for name in names:
        if name not in STRATEGIES:
            raise argparse.ArgumentTypeError(
                f"unknown strategy {name!r} (choose from {', '.join(STRATEGIES)})")
    return names


def _jobs(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {value!r}") from None
    if number < 0:
        raise argparse.ArgumentTypeError(f"must be 0 (one per CPU) or more, got {number}")
    return number or (os.cpu_count() or 1)


def _version() -> str:
    try:
        return metadata.version("spotter")
    except metadata.PackageNotFoundError:
        return "unknown"


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="spotter",
        allow_abbrev=False,
        usage="%(prog)s [options] PATTERN [FILE ...]",
        description="Find where PATTERN occurs in each FILE (standard input when there is no "
                    "FILE, or for '-'), exactly or fuzzily. Each file is searched as one text.",
        epilog="Output: 'path:line:column: matched text (score)' per match, or one JSON object "
               "per match with --json. Exit status: 0 found, 1 nothing found, 2 error. "
               "Put '--' before a PATTERN that begins with '-'.")
    parser.add_argument("operands", metavar="PATTERN [FILE ...]", nargs="*",
                        help="the text to look for, then the files to search")
    parser.add_argument("--version", action="version", version=f"%(prog)s {_version()}")

    how = parser.add_argument_group("matching")
    how.add_argument("-m", "--mode", type=_mode, default="exact_raw", metavar="MODE",
                     help="exact_raw (default), exact_token, fuzzy_raw or fuzzy_token: exact or "
                          "fuzzy, over character windows or runs of whole tokens")
    how.add_argument("-i", "--ignore-case", action="store_true",
                     help="compare in full Unicode lowercase")
    how.add_argument("-a", "--ignore-accents", action="store_true",
                     help="fold à â ä @ to a, ç to c, è é ê ë € to e, ï to i, ù û ü to u")
    how.add_argument("-s", "--separator", metavar="SEP", default=None,
                     help="the string that cuts tokens in the token modes (default: one space)")

    fuzzy = parser.add_argument_group("fuzzy modes")
    fuzzy.add_argument("--metric", choices=METRICS, default=None, metavar="NAME",
                       help=f"string distance: {', '.join(METRICS)} (default: levenshtein)")
    fuzzy.add_argument("-t", "--threshold", type=_threshold, default=None, metavar="X",
                       help="largest distance accepted (default: 0.2 with normalized "
                            "distances; required with raw ones)")
    kind = fuzzy.add_mutually_exclusive_group()
    kind.add_argument("--raw", dest="threshold_kind", action="store_const", const=0,
                      help="use raw distances (edit counts)")
    kind.add_argument("--normalized", dest="threshold_kind", action="store_const", const=1,
                      help="use normalized distances from 0 to 1 (the default)")
    kind.add_argument("--threshold-kind", dest="threshold_kind", type=_threshold_kind,
                      metavar="N", help="0 for raw distances, 1 to 255 for normalized ones")

    overlaps = parser.add_argument_group("overlapping matches")
    overlaps.add_argument("--strategies", type=_strategies, default=None, metavar="LIST",
                          help="comma-separated, applied in order to each group of overlapping "
                               f"matches: {', '.join(STRATEGIES)} (default: best_match; an "
                               "empty LIST keeps the earliest match of each group)")

    inputs = parser.add_argument_group("input")
    inputs.add_argument("--encoding", default="utf-8", metavar="ENC",
                        help="text encoding of the inputs (default: utf-8)")
    inputs.add_argument("--errors", choices=ERROR_HANDLERS, default="strict", metavar="HOW",
                        help="what to do with bytes that do not decode: "
                             f"{', '.join(ERROR_HANDLERS)} (default: strict, an error)")

    out = parser.add_argument_group("output")
    out.add_argument("--json", action="store_true",
                     help="one JSON object per match: path, start, end, line, column, score, text")
    out.add_argument("--color", "--colour", dest="color", choices=("auto", "always", "never"),
                     default="auto", metavar="WHEN",
                     help="highlight matches: auto (on a terminal, the default), always, never")
    out.add_argument("-j", "--jobs", type=_jobs, default=1, metavar="N",
                     help="search files in N worker processes (0: one per CPU; default 1)")
    out.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                     metavar="WHEN",
                     help="progress bar on standard error: auto (for large work on a "
                          "terminal, the default), always, never")
    return parser


# Options that take a value as the next argument, for telling a value "--" from the
# "--" that ends the options.
_LONG_WITH_VALUE = {"--mode", "--separator", "--metric", "--threshold", "--threshold-kind",
                    "--strategies", "--encoding", "--errors", "--color", "--colour", "--jobs",
                    "--progress"}
_SHORT_WITH_VALUE = set("mstj")
_SHORT_FLAGS = set("iah")


def split_at_double_dash(argv: Sequence[str]) -> tuple[list[str], list[str]]:
    """The arguments before the "--" that ends the options, and the operands after it."""
    index = 0
    while index < len(argv):
        token = argv[index]
        if token == "--":
            return list(argv[:index]), list(argv[index + 1:])
        if token.startswith("--"):
            if token in _LONG_WITH_VALUE:
                index += 1
        elif token.startswith("-") and len(token) > 1:
            for position, letter in enumerate(token[1:]):
                if letter in _SHORT_WITH_VALUE:
                    if position == len(token) - 2:
                        index += 1
                    break
                if letter not in _SHORT_FLAGS:
                    break
        index += 1
    return list(argv), []


def make_query(parser: argparse.ArgumentParser, args: argparse.Namespace) -> Query:
    """Checks that the options fit the mode and fills in the defaults."""
    fuzzy = args.mode.startswith("fuzzy")
    tokens = args.mode.endswith("token")
    if not args.pattern:
        parser.error("the pattern is empty")
    for name, value in (("pattern", args.pattern), ("separator", args.separator or "")):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            parser.error(f"the {name} is not valid text in this locale's encoding")
    if args.separator is not None and not tokens:
        parser.error("--separator applies to the token modes (exact_token, fuzzy_token)")
    if not fuzzy:
        given = [name for name, value in (("--metric", args.metric),
                                          ("--threshold", args.threshold),
                                          ("--raw/--normalized/--threshold-kind",
                                           args.threshold_kind)) if value is not None]
        if given:
            parser.error(f"{given[0]} applies to the fuzzy modes (fuzzy_raw, fuzzy_token)")
    if args.mode == "exact_token" and args.strategies is not None:
        parser.error("--strategies does not apply to exact_token, which returns every match")
    threshold_kind = 1 if args.threshold_kind is None else args.threshold_kind
    threshold = args.threshold
    if threshold is None:
        if fuzzy and threshold_kind == 0:
            parser.error("raw distances need an explicit --threshold (a number of edits)")
        threshold = DEFAULT_THRESHOLD
    try:
        b"a".decode(args.encoding, "ignore")
    except LookupError:
        parser.error(f"unknown text encoding: {args.encoding!r}")
    return Query(
        mode=args.mode,
        pattern=args.pattern,
        case_insensitive=args.ignore_case,
        special_char_insensitive=args.ignore_accents,
        tokenizer_pattern=" " if args.separator is None else args.separator,
        metric=cast("_MetricName", args.metric or "levenshtein"),  # one of METRICS
        threshold=threshold,
        threshold_kind=threshold_kind,
        strategies=DEFAULT_STRATEGIES if args.strategies is None else args.strategies,
    )


def input_size(path: str) -> int:
    if path == STDIN:
        return 0
    try:
        return os.stat(path).st_size
    except OSError:
        return 0


def _ignore_interrupts() -> None:
    # Ctrl-C reaches every process of the terminal's group; the main process
    # alone handles it and stops the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def search_all(paths: Sequence[str], query: Query, encoding: str, errors: str, jobs: int,
               stdin_bytes: bytes | None) -> Iterator[Outcome]:
    """Outcomes in the order of `paths`, searched serially or in worker processes."""
    if jobs <= 1 or len(paths) <= 1:
        for path in paths:
            yield search_one(path, query, encoding, errors, stdin_bytes)
        return
    # Processes, not threads: the module holds the interpreter lock for a whole call.
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(paths)),
                                                initializer=_ignore_interrupts) as pool:
        futures = [pool.submit(search_one, path, query, encoding, errors,
                               stdin_bytes if path == STDIN else None) for path in paths]
        try:
            for future in futures:
                yield future.result()
        finally:
            for future in futures:
                future.cancel()


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    options, after = split_at_double_dash(sys.argv[1:] if argv is None else argv)
    # Options may come before, between or after the operands, as with grep.
    args = parser.parse_intermixed_args(options)
    operands = args.operands + after
    if not operands:
        parser.error("the following arguments are required: PATTERN")
    args.pattern, files = operands[0], operands[1:]
    if isinstance(args.separator, list):
        # argparse hands over "--separator=--" as an empty list.
        args.separator = "--"
    query = make_query(parser, args)
    paths = files or [STDIN]
    stdin_bytes = sys.stdin.buffer.read() if STDIN in paths else None

    sizes = [len(stdin_bytes or b"") if path == STDIN else input_size(path) for path in paths]
    large = len(paths) > 1 and sum(sizes) >= LARGE_INPUT_BYTES
    show_progress = args.progress == "always" or (
        args.progress == "auto" and large and sys.stderr.isatty())
    progress = Progress(len(paths), sum(sizes)) if show_progress else None
    colour = not args.json and wants_colour(args.color, sys.stdout)

    status = NOTHING
    failed = False
    try:
        for outcome, size in zip(search_all(paths, query, args.encoding, args.errors,
                                            args.jobs, stdin_bytes), sizes):
            if progress:
                progress.clear()
            if outcome.error is not None:
                failed = True
                sys.stdout.flush()
                print(f"spotter: {outcome.error}", file=sys.stderr)
            for match in outcome.matches:
                status = FOUND
                line = json_line(outcome.label, match) if args.json else plain_line(
                    outcome.label, match, colour)
                sys.stdout.write(line + "\n")
            sys.stdout.flush()
            if progress:
                progress.advance(size)
    except KeyboardInterrupt:
        if progress:
            progress.clear()
        print("spotter: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (`spotter ... | head`): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return ERROR if failed else status
    if progress:
        progress.clear()
    return ERROR if failed else status
