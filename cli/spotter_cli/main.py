"""Command line: parse the options, search every input, report matches and errors.

Exit status, as with grep: 0 when something was found, 1 when nothing was, 2
when an error occurred (a bad option, an input that could not be read or
decoded, or output that could not be written), even if other inputs had
matches; with -q, 0 as soon as something is found.
"""

from __future__ import annotations

import argparse
import codecs
import errno
import math
import os
import signal
import sys
from collections.abc import Iterator, Sequence

from spotter_cli.inputs import batches, expand, size_of
from spotter_cli.names import METRICS, STRATEGIES
from spotter_cli.output import Progress, json_line, match_line, whole_line, wants_colour
from spotter_cli.search import (
    STDIN, Outcome, Query, Task, build_pattern_set, label_of, search_batch, search_input,
    start_worker, text_codec)

# The typing module is slow to load: its names are for type checkers only.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import TextIO

    from spotter_many import PatternSet

FOUND, NOTHING, ERROR = 0, 1, 2

MODES = ("exact_raw", "exact_token", "fuzzy_raw", "fuzzy_token")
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


def _count(value: str) -> int:
    try:
        number = int(value)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {value!r}") from None
    if number < 0:
        raise argparse.ArgumentTypeError(f"must be 0 or more, got {number}")
    return number


def _jobs(value: str) -> int:
    """0 stands for one worker per CPU."""
    return _count(value) or (os.cpu_count() or 1)


class _Version(argparse.Action):
    """--version, looking the version up only when asked (the lookup is slow to load)."""

    def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: object) -> None:
        super().__init__(option_strings, dest, nargs=0, help="show the version and exit")

    def __call__(self, parser: argparse.ArgumentParser, *args: object, **kwargs: object) -> None:
        from importlib import metadata

        try:
            version = metadata.version("spotter")
        except metadata.PackageNotFoundError:
            version = "unknown"
        print(f"spotter {version}")
        parser.exit()


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="spotter",
        allow_abbrev=False,
        add_help=False,
        usage="%(prog)s [options] PATTERN [FILE ...]\n"
              "       %(prog)s [options] -e PATTERN ... [-f FILE] [FILE ...]",
        description="Find where PATTERN occurs in each FILE (standard input when there is no "
                    "FILE, or for '-'), exactly or fuzzily. Each file is searched as one text "
                    "unless --line-mode is given. With -e or -f, several patterns are searched "
                    "in one pass, and every operand is a FILE.",
        epilog="Output: each line holding a match as 'path:line:column:line text', or with -o "
               "'path:line:column: matched text (score)' per match (with -e or -f, "
               "'path:line:column:\"pattern\": matched text (score)'), or one JSON object per "
               "match with --json. Exit status: 0 found, 1 nothing found, 2 error. "
               "Put '--' before a PATTERN that begins with '-'.")
    parser.add_argument("operands", metavar="PATTERN [FILE ...]", nargs="*",
                        help="the text to look for, then the files to search")
    parser.add_argument("--help", action="help", help="show this help and exit")
    parser.add_argument("--version", action=_Version)

    how = parser.add_argument_group("matching")
    how.add_argument("-e", "--pattern", dest="sources", action="append", metavar="PATTERN",
                     type=lambda value: ("pattern", value),
                     help="a pattern to search for (repeatable); the operands are then all files")
    how.add_argument("-f", "--file", dest="sources", action="append", metavar="FILE",
                     type=lambda value: ("file", value),
                     help="search for the patterns in FILE, one per line, blank lines skipped "
                          "('-' for standard input; repeatable)")
    how.add_argument("--across-patterns", action="store_true",
                     help="with -e or -f, resolve overlaps between different patterns' "
                          "matches with --strategies too, keeping one match per place")
    how.add_argument("--mode", type=_mode, default="exact_raw", metavar="MODE",
                     help="exact_raw (default), exact_token, fuzzy_raw or fuzzy_token: exact or "
                          "fuzzy, over character windows or runs of whole tokens")
    how.add_argument("-i", "--ignore-case", action="store_true",
                     help="compare in full Unicode lowercase")
    how.add_argument("--ignore-accents", action="store_true",
                     help="fold à â ä @ to a, ç to c, è é ê ë € to e, ï to i, ù û ü to u")
    how.add_argument("--separator", metavar="SEP", default=None,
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
    inputs.add_argument("-r", "--recursive", action="store_true",
                        help="search the files under each directory (the current one when "
                             "there is no FILE)")
    inputs.add_argument("--glob", action="append", default=[], metavar="GLOB",
                        help="with -r, search only files whose name matches GLOB (repeatable)")
    inputs.add_argument("--exclude", action="append", default=[], metavar="GLOB",
                        help="with -r, skip files and directories whose name matches GLOB "
                             "(repeatable)")
    inputs.add_argument("-a", "--text", action="store_true",
                        help="search binary files (a NUL byte near the start) too")
    inputs.add_argument("--line-mode", action="store_true",
                        help="search each line as its own text, while reading, in bounded "
                             "memory (matches then never span lines)")
    inputs.add_argument("--encoding", default="utf-8", metavar="ENC",
                        help="text encoding of the inputs (default: utf-8)")
    inputs.add_argument("--errors", choices=ERROR_HANDLERS, default="strict", metavar="HOW",
                        help="what to do with bytes that do not decode: "
                             f"{', '.join(ERROR_HANDLERS)} (default: strict, an error)")

    out = parser.add_argument_group("output")
    out.add_argument("-o", "--only-matching", action="store_true",
                     help="show each match with its score instead of the whole line")
    out.add_argument("-c", "--count", action="store_true",
                     help="show the number of lines with matches of each input")
    out.add_argument("-l", "--files-with-matches", action="store_true",
                     help="show only the names of inputs with matches")
    out.add_argument("-L", "--files-without-match", action="store_true",
                     help="show only the names of inputs without matches")
    out.add_argument("-q", "--quiet", "--silent", action="store_true",
                     help="show nothing; exit 0 at the first match")
    out.add_argument("-m", "--max-count", type=_count, default=None, metavar="NUM",
                     help="stop reading an input after NUM lines with matches")
    out.add_argument("-A", "--after-context", type=_count, default=None, metavar="NUM",
                     help="show NUM lines after each line with matches")
    out.add_argument("-B", "--before-context", type=_count, default=None, metavar="NUM",
                     help="show NUM lines before each line with matches")
    out.add_argument("-C", "--context", type=_count, default=None, metavar="NUM",
                     help="show NUM lines before and after each line with matches")
    out.add_argument("-h", "--no-filename", action="store_true",
                     help="do not show the name of the input on each line")
    out.add_argument("-s", "--no-messages", action="store_true",
                     help="do not report unreadable inputs and skipped binary files "
                          "(the exit status still tells)")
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
_LONG_WITH_VALUE = {"--pattern", "--file", "--mode", "--separator", "--metric", "--threshold",
                    "--threshold-kind",
                    "--strategies", "--glob", "--exclude", "--encoding", "--errors",
                    "--max-count", "--after-context", "--before-context", "--context",
                    "--color", "--colour", "--jobs", "--progress"}
_SHORT_WITH_VALUE = set("eftmABCj")
_SHORT_FLAGS = set("iraoclLqhs")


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


def read_patterns(parser: argparse.ArgumentParser, args: argparse.Namespace,
                  stdin_searched: bool) -> list[str]:
    """The patterns of -e and -f in the order given, without repeats or blank lines of files."""
    patterns = []
    for kind, value in args.sources:
        if kind == "pattern":
            patterns.append(value)
            continue
        if value == STDIN and stdin_searched:
            parser.error("-f - reads the patterns from standard input, which is also searched: "
                         "name the files to search")
        try:
            if value == STDIN:
                data = sys.stdin.buffer.read() if sys.stdin is not None else b""
            else:
                with open(value, "rb") as handle:
                    data = handle.read()
            text = data.decode(text_codec(args.encoding), args.errors)
        except OSError as error:
            parser.error(f"{label_of(value)}: cannot read: {error.strerror or error}")
        except (LookupError, UnicodeError) as error:
            parser.error(f"{label_of(value)}: cannot decode as {args.encoding}: {error}")
        patterns.extend(line for line in text.splitlines() if line)
    # A repeated pattern would report each of its matches twice.
    return list(dict.fromkeys(patterns))


def make_query(parser: argparse.ArgumentParser, args: argparse.Namespace,
               patterns: list[str] | None = None) -> Query:
    """Checks that the options fit the mode and fills in the defaults.

    `patterns` (from -e and -f) are searched as one set; without them, `args.pattern`.
    """
    fuzzy = args.mode.startswith("fuzzy")
    tokens = args.mode.endswith("token")
    single = [] if patterns is not None else [args.pattern]
    if "" in (patterns or single):
        parser.error("the pattern is empty")
    for name, value in [*(("pattern", p) for p in patterns or single),
                        ("separator", args.separator or "")]:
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
    if args.across_patterns and patterns is None:
        parser.error("--across-patterns applies with -e or -f")
    if args.mode == "exact_token" and args.strategies is not None and not args.across_patterns:
        parser.error("--strategies does not apply to exact_token, which returns every match "
                     "(except across patterns, with --across-patterns)")
    threshold_kind = 1 if args.threshold_kind is None else args.threshold_kind
    threshold = args.threshold
    if threshold is None:
        if fuzzy and threshold_kind == 0:
            parser.error("raw distances need an explicit --threshold (a number of edits)")
        threshold = DEFAULT_THRESHOLD
    try:
        b"a".decode(args.encoding)
    except LookupError:
        parser.error(f"unknown text encoding: {args.encoding!r}")
    except UnicodeError:
        pass  # a text encoding all the same (one byte is too short for some)
    query = Query(
        mode=args.mode,
        pattern=args.pattern or "",
        case_insensitive=args.ignore_case,
        special_char_insensitive=args.ignore_accents,
        tokenizer_pattern=" " if args.separator is None else args.separator,
        metric=args.metric or "levenshtein",  # one of METRICS
        threshold=threshold,
        threshold_kind=threshold_kind,
        strategies=DEFAULT_STRATEGIES if args.strategies is None else args.strategies,
        across_patterns=args.across_patterns,
    )
    if patterns is None:
        return query
    return query._replace(pattern_set=pattern_set(parser, query, patterns))


def pattern_set(parser: argparse.ArgumentParser, query: Query,
                patterns: list[str]) -> PatternSet:
    try:
        return build_pattern_set(patterns, query)
    except (TypeError, ValueError) as error:
        parser.error(str(error))


def make_task(parser: argparse.ArgumentParser, args: argparse.Namespace, query: Query) -> Task:
    """How every input is read and which of its lines are kept, from the options."""
    if args.line_mode and args.jobs > 1:
        parser.error("--jobs does not apply with --line-mode, which reads inputs one by one")
    if (args.glob or args.exclude) and not args.recursive:
        parser.error("--glob and --exclude apply with -r")
    whole_lines = not (args.only_matching or args.json or args.count or args.quiet
                       or args.files_with_matches or args.files_without_match)
    # -A and -B win over -C, whatever their order.
    before = args.before_context if args.before_context is not None else args.context or 0
    after = args.after_context if args.after_context is not None else args.context or 0
    try:
        nul_marks_binary = codecs.encode("\0", args.encoding) == b"\0"
    except (UnicodeError, TypeError):
        nul_marks_binary = False
    return Task(query=query, encoding=args.encoding, errors=args.errors,
                nul_marks_binary=nul_marks_binary, search_binary=args.text,
                line_mode=args.line_mode, whole_lines=whole_lines,
                before=before if whole_lines else 0, after=after if whole_lines else 0,
                separate=whole_lines and any(
                    n is not None for n in (args.before_context, args.after_context, args.context)),
                max_count=args.max_count)


def _start_worker(task: Task) -> None:
    # Ctrl-C reaches every process of the terminal's group; the main process
    # alone handles it and stops the workers.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    start_worker(task)


def search_all(paths: Sequence[str], sizes: Sequence[int], task: Task,
               jobs: int) -> Iterator[Iterator[Outcome]]:
    """For each input in the order of `paths`, the chunks of its outcome.

    Serially, each input is searched while its chunks are taken; in parallel,
    files go to worker processes in batches (standard input stays here).
    """
    if jobs <= 1 or len(paths) <= 1:
        for path in paths:
            yield search_input(path, task)
        return
    import concurrent.futures  # slow to load, and only needed here

    groups = batches(paths, sizes, jobs)
    # Processes, not threads: the module holds the interpreter lock for a whole call.
    with concurrent.futures.ProcessPoolExecutor(max_workers=min(jobs, len(groups)),
                                                initializer=_start_worker,
                                                initargs=(task,)) as pool:
        futures = [None if paths[group[0]] == STDIN else
                   pool.submit(search_batch, [paths[i] for i in group])
                   for group in groups]
        try:
            for future in futures:
                if future is None:
                    yield search_input(STDIN, task)
                else:
                    yield from (iter(outcomes) for outcomes in future.result())
        finally:
            for future in futures:
                if future is not None:
                    future.cancel()


class Output:
    """Standard output, which may be closed; every failure to write is an OSError."""

    def __init__(self, stream: TextIO | None) -> None:
        self.stream = stream

    def write(self, text: str) -> None:
        if self.stream is None:
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        self.stream.write(text)

    def flush(self) -> None:
        if self.stream is not None:
            self.stream.flush()

    def silence(self) -> None:
        """Sends what is left to be written nowhere, so that exiting cannot fail again."""
        if self.stream is not None:
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, self.stream.fileno())
            os.close(devnull)


class Reporter:
    """Writes what the options ask for about each input, and keeps the exit status."""

    def __init__(self, args: argparse.Namespace, output: Output, progress: Progress | None):
        self.args = args
        self.output = output
        self.progress = progress
        self.colour = (not args.json and output.stream is not None
                       and wants_colour(args.color, output.stream))
        self.status = NOTHING
        self.failed = False

    def message(self, text: str) -> None:
        self.output.flush()
        if self.progress:
            self.progress.clear()
        print(f"spotter: {text}", file=sys.stderr)

    def input(self, chunks: Iterator[Outcome]) -> bool:
        """Reports one input; False when the run can stop (-q found something)."""
        args = self.args
        label = None
        lines = 0
        trouble = False
        for outcome in chunks:
            label = outcome.label
            if self.progress:
                self.progress.advance(outcome.consumed)
            if outcome.error or outcome.note:
                trouble = True
                self.failed = self.failed or outcome.error is not None
                if not args.no_messages:
                    self.message(outcome.error or outcome.note or "")
                continue
            if outcome.matches:
                self.status = FOUND
                if args.quiet:
                    return False
            lines += len({match.line for match in outcome.matches})
            if args.files_with_matches or args.files_without_match or args.count:
                if lines and args.files_with_matches:
                    break
                continue
            self.write_chunk(outcome)
        if label is None or trouble:
            return True
        shown = None if args.no_filename else label
        if args.files_with_matches and lines or args.files_without_match and not lines:
            self.write([label])
        elif args.count:
            self.write([f"{shown}:{lines}" if shown is not None else str(lines)])
        return True

    def write_chunk(self, outcome: Outcome) -> None:
        label = None if self.args.no_filename else outcome.label
        if self.args.json:
            self.write([json_line(outcome.label, match) for match in outcome.matches])
        elif self.args.only_matching:
            self.write([match_line(label, match, self.colour) for match in outcome.matches])
        else:
            self.write(["--" if line is None else whole_line(label, line, self.colour)
                        for line in outcome.lines])

    def write(self, lines: list[str]) -> None:
        if not lines:
            return
        if self.progress:
            self.progress.clear()
        self.output.write("\n".join(lines) + "\n")
        self.output.flush()
        if self.progress:
            self.progress.refresh()


def make_progress(when: str, total: int | None) -> Progress | None:
    if when == "never" or (when == "auto" and not (
            total is not None and total >= LARGE_INPUT_BYTES and sys.stderr.isatty())):
        return None
    try:
        return Progress(total)
    except ImportError:
        # tqdm is a dependency of the package; a bare development build may lack it.
        return None


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    options, after = split_at_double_dash(sys.argv[1:] if argv is None else argv)
    # Options may come before, between or after the operands, as with grep.
    args = parser.parse_intermixed_args(options)
    operands = args.operands + after
    if isinstance(args.separator, list):
        # argparse hands over "--separator=--" as an empty list.
        args.separator = "--"
    patterns = None
    if args.sources:
        # As with grep: with -e or -f, every operand is a file.
        args.pattern, files = None, operands
        stdin_searched = STDIN in files or not (files or args.recursive)
        patterns = read_patterns(parser, args, stdin_searched)
    elif operands:
        args.pattern, files = operands[0], operands[1:]
    else:
        parser.error("the following arguments are required: PATTERN")
    query = make_query(parser, args, patterns)
    task = make_task(parser, args, query)
    output = Output(sys.stdout)
    reporter = Reporter(args, output, None)

    problems: list[OSError] = []
    operands = files or ["." if args.recursive else STDIN]
    paths = list(expand(operands, args.recursive, args.glob, args.exclude, problems))
    if not files and args.recursive:
        paths = [path.removeprefix("./") for path in paths]
    for problem in problems:
        reporter.failed = True
        if not args.no_messages:
            reporter.message(f"{label_of(str(problem.filename))}: cannot read: "
                             f"{problem.strerror}")
    sizes = [0 if path == STDIN else size_of(path) for path in paths]
    reporter.progress = make_progress(args.progress, None if STDIN in paths else sum(sizes))

    try:
        for chunks in search_all(paths, sizes, task, args.jobs):
            if not reporter.input(chunks):
                break
        output.flush()
    except KeyboardInterrupt:
        reporter.message("interrupted")
        return 130
    except BrokenPipeError:
        # The reader went away (`spotter ... | head`): end as grep does, by the signal.
        output.silence()
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
        return ERROR
    except OSError as error:
        output.silence()
        reporter.message(f"write error: {error.strerror or error}")
        return ERROR
    finally:
        if reporter.progress:
            reporter.progress.close()
    if args.quiet and reporter.status == FOUND:
        return FOUND
    return ERROR if reporter.failed else reporter.status
