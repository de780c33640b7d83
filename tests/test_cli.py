"""The `spotter` command, driven through its real entry point in a subprocess."""

import fcntl
import json
import os
import pty
import struct
import termios

import pytest

from importlib.metadata import PackageNotFoundError, version as package_version

import spotter
from spotter_command import runner

TEXT = ("Ship to CAFÉ NOËL today.\n"
        "The new yrok office, new york office\n"
        "and café noel again; then Café Noël.\n")


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    return runner(tmp_path_factory.mktemp("bin"))


@pytest.fixture
def sample(tmp_path):
    path = tmp_path / "sample.txt"
    path.write_text(TEXT, encoding="utf-8")
    return path


def json_matches(result):
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


# Each mode with its options, and the direct call that must give the same spans.
MODES = {
    "exact_raw": (["-i", "--ignore-accents", "café noël"],
                  lambda s: spotter.exact_raw_extract(s, "café noël", True, True, ["best_match"])),
    "exact_token": (["--mode", "exact_token", "--separator", " ", "new york"],
                    lambda s: spotter.exact_token_extract(s, "new york", " ", False, False)),
    "fuzzy_raw": (["--mode", "fuzzy-raw", "--metric", "osa", "--raw", "-t", "1",
                   "--strategies", "best_match,longest", "new york"],
                  lambda s: spotter.fuzzy_raw_extract(s, "new york", False, False, "osa", 1.0, 0,
                                                      ["best_match", "longest"])),
    "fuzzy_token": (["--mode", "fuzzy_token", "-i", "--metric", "jaro_winkler", "-t", "0.2",
                     "--threshold-kind", "7", "--strategies", "", "café noel"],
                    lambda s: spotter.fuzzy_token_extract(s, "café noel", " ", True, False,
                                                          "jaro_winkler", 0.2, 7, [])),
}


@pytest.mark.parametrize("mode", MODES)
def test_json_results_equal_a_direct_call(run, sample, mode):
    args, direct = MODES[mode]
    result = run("--json", *args, sample)
    expected = direct(TEXT)
    assert expected, "the case should find something"
    assert result.returncode == 0, result.stderr
    matches = json_matches(result)
    assert [(m["start"], m["end"], m["score"]) for m in matches] == expected
    lines = TEXT.split("\n")
    for m in matches:
        assert m["path"] == str(sample)
        assert m["text"] == TEXT[m["start"]:m["end"]].strip()
        line = lines[m["line"] - 1] + "\n"
        assert line[m["column"] - 1:].startswith(m["text"].split("\n")[0])


def test_whole_lines_and_only_matches(run, sample):
    lines = TEXT.splitlines()
    result = run("-i", "--ignore-accents", "café noël", sample)
    assert result.returncode == 0
    assert result.stdout.decode().splitlines() == [
        f"{sample}:1:9:{lines[0]}",
        f"{sample}:3:5:{lines[2]}",
    ]
    assert result.stderr == b""
    result = run("-o", "-i", "--ignore-accents", "café noël", sample)
    assert result.stdout.decode().splitlines() == [
        f"{sample}:1:9: CAFÉ NOËL (0.0)",
        f"{sample}:3:5: café noel (0.0)",
        f"{sample}:3:27: Café Noël (0.0)",
    ]


def test_matches_across_lines(run):
    text = "say\ntoday.\nthe end\n".encode()
    only = run("-o", "today. the", stdin=text)
    assert only.stdout.decode() == "(standard input):2:1: today.\\nthe (0.0)\n"
    # Whole lines: every line the match covers.
    lines = run("today. the", stdin=text)
    assert lines.stdout.decode() == "(standard input):2:1:today.\n(standard input):3:1:the end\n"


def test_standard_input_and_several_files(run, sample, tmp_path):
    other = tmp_path / "other.txt"
    other.write_text("no match here\nnew york\n", encoding="utf-8")
    result = run("-o", "--mode", "exact_token", "new york", sample, "-", other,
                 stdin=b"x new york")
    assert result.returncode == 0
    assert result.stdout.decode().splitlines() == [
        f"{sample}:2:22: new york (0.0)",
        "(standard input):1:3: new york (0.0)",
        f"{other}:2:1: new york (0.0)",
    ]


def test_positions_after_dotted_capital_i(run):
    # İ lowercases to two characters: the module's positions move by one, line,
    # column and text stay those of the input.
    text = "İstanbul\nx İ y"
    result = run("--json", "-i", "y", stdin=text.encode())
    [match] = json_matches(result)
    assert (match["start"], match["end"]) == spotter.exact_raw_extract(
        text, "y", True, False, ["best_match"])[0][:2] == (15, 16)
    assert (match["line"], match["column"], match["text"]) == (2, 5, "y")


@pytest.mark.parametrize("patterns, count", [
    (["new york"], 6 * 7 // 2 * 2 + 2),
    # A set of patterns, built once and sent to each worker.
    (["-e", "new york", "-e", "doc"], 6 * 7 // 2 * 3 + 2),
], ids=["one-pattern", "pattern-set"])
def test_parallel_jobs_give_the_serial_output(run, tmp_path, patterns, count):
    # Small files are searched in batches; standard input, between them, by the
    # main process; a large file alone.
    paths = []
    for i in range(6):
        path = tmp_path / f"doc{i}.txt"
        path.write_text(f"doc {i}: new yrok and new york\n" * (i + 1), encoding="utf-8")
        paths.append(path)
    large = tmp_path / "large.txt"
    large.write_text("filler line\n" * 200_000 + "new york\n", encoding="utf-8")
    args = ["-o", "--mode", "fuzzy_token", "-t", "0.25", *patterns, *paths[:3], "-", large,
            *paths[3:]]
    serial = run(*args, stdin=b"new yrok")
    parallel = run("--jobs", "3", *args, stdin=b"new yrok")
    assert serial.returncode == parallel.returncode == 0
    assert parallel.stdout == serial.stdout
    assert len(serial.stdout.splitlines()) == count


@pytest.mark.parametrize("args, stdin, status", [
    (["york"], b"new york", 0),
    (["boston"], b"new york", 1),
    (["york"], b"", 1),
    (["--mode", "fuzzy_raw", "-t", "0.1", "yrok"], b"new york", 1),
    (["-q", "york", "-", "missing.txt"], b"new york", 0),
    (["-q", "york", "missing.txt", "-"], b"new york", 0),
    (["-q", "boston", "-", "missing.txt"], b"new york", 2),
    (["-L", "york"], b"new york", 0),
    (["-m", "0", "york"], b"new york", 1),
    (["--line-mode", "york"], b"", 1),
    (["york", "missing.txt", "-"], b"new york", 2),
], ids=["found", "nothing", "empty-input", "fuzzy-nothing", "quiet-found-then-error",
        "quiet-error-then-found", "quiet-nothing-and-error", "files-without-match",
        "max-count-0", "line-mode-empty-input", "found-and-error"])
def test_exit_status(run, args, stdin, status):
    assert run(*args, stdin=stdin).returncode == status


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: PATTERN"),
    (["", "-"], "the pattern is empty"),
    (["--mode", "regex", "x"], "unknown mode 'regex'"),
    (["-m", "fuzzy_raw", "x"], "argument -m/--max-count: not an integer: 'fuzzy_raw'"),
    (["-C", "-1", "x"], "argument -C/--context: must be 0 or more, got -1"),
    (["--mode", "fuzzy_raw", "--metric", "levenstein", "x"], "argument --metric: invalid choice"),
    (["--metric", "osa", "x"], "--metric applies to the fuzzy modes"),
    (["-t", "0.1", "x"], "--threshold applies to the fuzzy modes"),
    (["--raw", "x"], "applies to the fuzzy modes"),
    (["--mode", "fuzzy_raw", "--raw", "x"], "raw distances need an explicit --threshold"),
    (["--mode", "fuzzy_raw", "-t", "abc", "x"], "not a number: 'abc'"),
    (["--mode", "fuzzy_raw", "-t", "nan", "x"], "not a number: 'nan'"),
    (["--mode", "fuzzy_raw", "--threshold-kind", "256", "x"], "must be from 0 to 255, got 256"),
    (["--mode", "fuzzy_raw", "--raw", "--normalized", "x"], "not allowed with argument"),
    (["--strategies", "best_match,longst", "x"], "unknown strategy 'longst'"),
    (["--mode", "exact_token", "--strategies", "longest", "x"],
     "--strategies does not apply to exact_token"),
    (["--separator", ",", "x"], "--separator applies to the token modes"),
    (["--glob", "*.txt", "x"], "--glob and --exclude apply with -r"),
    (["--line-mode", "--jobs", "2", "x"], "--jobs does not apply with --line-mode"),
    (["--encoding", "klingon", "x"], "unknown text encoding: 'klingon'"),
    (["--encoding", "rot13", "x"], "unknown text encoding: 'rot13'"),
    (["--errors", "surrogateescape", "x"], "argument --errors: invalid choice"),
    (["--jobs", "-1", "x"], "must be 0 or more, got -1"),
    (["--jobs", "many", "x"], "not an integer: 'many'"),
    (["--color", "sometimes", "x"], "argument --color/--colour: invalid choice"),
    (["--frobnicate", "x"], "unrecognized arguments: --frobnicate"),
    (["--ignore-accent", "x"], "unrecognized arguments: --ignore-accent"),
])
def test_bad_options(run, args, message):
    result = run(*args, stdin=b"text")
    assert result.returncode == 2
    assert result.stdout == b""
    stderr = result.stderr.decode()
    assert stderr.startswith("usage: spotter")
    [error] = [line for line in stderr.splitlines() if line.startswith("spotter: error: ")]
    assert message in error
    assert "Traceback" not in stderr


def test_unreadable_inputs_are_reported_and_the_others_searched(run, sample, tmp_path):
    missing = tmp_path / "missing.txt"
    result = run("-o", "-i", "café noel", missing, tmp_path, sample)
    assert result.returncode == 2
    assert result.stdout.decode() == f"{sample}:3:5: café noel (0.0)\n"
    assert result.stderr.decode().splitlines() == [
        f"spotter: {missing}: cannot read: No such file or directory",
        f"spotter: {tmp_path}: cannot read: Is a directory",
    ]


def test_undecodable_bytes(run, tmp_path):
    path = tmp_path / "latin1.txt"
    path.write_bytes("crème brûlée\n".encode("latin-1"))
    strict = run("brûlée", path)
    assert strict.returncode == 2
    assert strict.stderr.decode() == (
        f"spotter: {path}: cannot decode 0xe8 at byte offset 2 as utf-8 (invalid continuation "
        "byte); choose another --encoding, or --errors replace to substitute such bytes\n")
    assert "Traceback" not in strict.stderr.decode()
    latin = run("-o", "--encoding", "latin-1", "brûlée", path)
    assert latin.stdout.decode() == f"{path}:1:7: brûlée (0.0)\n"
    # A codec that fails otherwise than on bytes is reported the same way.
    idna = run("--encoding", "idna", "x", path)
    assert idna.returncode == 2
    assert idna.stderr.decode().startswith(f"spotter: {path}: cannot decode")
    replaced = run("--errors", "replace", "--json", "br", path)
    [match] = json_matches(replaced)
    assert (match["start"], match["text"]) == (6, "br")


def test_arguments_that_are_not_utf8(run, tmp_path):
    name = os.fsencode(tmp_path) + b"/n\xffme.txt"
    with open(name, "wb") as handle:
        handle.write(b"abc\n")
    result = run("-o", "abc", name)
    assert result.stdout.decode() == f"{tmp_path}/n\ufffdme.txt:1:1: abc (0.0)\n"
    result = run(b"a\xff", name)
    assert result.returncode == 2
    assert "spotter: error: the pattern is not valid text" in result.stderr.decode()


def test_dashes_in_pattern_and_separator(run):
    result = run("-o", "-i", "--", "-B", stdin=b"a -b")
    assert result.stdout.decode() == "(standard input):1:3: -b (0.0)\n"
    result = run("-hoC", "0", "--", "--", stdin=b"a -- b")
    assert result.stdout.decode() == "1:3: -- (0.0)\n"
    result = run("-o", "--mode", "exact_token", "--separator=--", "b", stdin=b"a--b--c bb")
    assert result.stdout.decode() == "(standard input):1:4: b (0.0)\n"


@pytest.mark.parametrize("args", [["-o"], [], ["-C", "1"]], ids=["only-matching", "lines",
                                                                 "context"])
def test_highlighting(run, sample, args):
    plain = run(*args, "--color", "never", "new", sample).stdout.decode()
    coloured = run(*args, "--color", "always", "new", sample).stdout.decode()
    assert "\x1b[" not in plain
    assert "\x1b[1;31mnew\x1b[0m" in coloured
    # Escape codes aside, the output is the plain one.
    stripped = coloured
    for code in ("\x1b[35m", "\x1b[32m", "\x1b[36m", "\x1b[1;31m", "\x1b[0m"):
        stripped = stripped.replace(code, "")
    assert stripped == plain


def run_with_terminal_stderr(run, *args):
    """Runs with standard error on a pseudo-terminal; returns (result, what the terminal got)."""
    controller, terminal = pty.openpty()
    # A terminal 80 columns wide (a new one has no size, and a bar then no room).
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    try:
        result = run(*args, stderr=terminal)
        os.close(terminal)
        terminal = -1
        chunks = []
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal side is closed and drained
                break
            if not chunk:
                break
            chunks.append(chunk)
        return result, b"".join(chunks).decode()
    finally:
        os.close(controller)
        if terminal != -1:
            os.close(terminal)


def test_progress_bar_only_for_large_work_on_a_terminal(run, tmp_path):
    pytest.importorskip("tqdm")
    path = tmp_path / "big.txt"
    path.write_text("lorem ipsum dolor sit amet\n" * 60000 + "needle\n", encoding="utf-8")
    result, terminal = run_with_terminal_stderr(run, "needle", path)
    assert result.returncode == 0
    assert result.stdout.decode() == f"{path}:60001:1:needle\n"
    assert "spotter" in terminal and "B/s" in terminal  # bytes, and a rate
    small, terminal = run_with_terminal_stderr(run, "needle", tmp_path / "x")
    assert "B/s" not in terminal
    piped = run("needle", path)
    assert piped.stderr == b""
    assert piped.stdout == result.stdout
    # Forced either way.
    assert "B/s" in run("--progress", "always", "needle", path).stderr.decode()
    _, terminal = run_with_terminal_stderr(run, "--progress", "never", "needle", path)
    assert terminal == ""


def test_version_and_help(run):
    try:
        expected = package_version("spotter")
    except PackageNotFoundError:  # a development build on PYTHONPATH
        expected = "unknown"
    version = run("--version")
    assert (version.returncode, version.stdout.decode()) == (0, f"spotter {expected}\n")
    usage = run("--help")
    assert usage.returncode == 0
    assert usage.stdout.decode().startswith("usage: spotter [options] PATTERN [FILE ...]")
