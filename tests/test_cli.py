"""The `spotter` command, driven through its real entry point in a subprocess."""

import json
import os
import pty
import subprocess

import pytest

import spotter
from spotter_command import command_dir, environment, executable

TEXT = ("Ship to CAFÉ NOËL today.\n"
        "The new yrok office, new york office\n"
        "and café noel again; then Café Noël.\n")


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    bin_dir = command_dir(tmp_path_factory.mktemp("bin"))
    program = executable(bin_dir)
    env = environment(bin_dir)

    def run(*args, stdin=b"", **kwargs):
        streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **kwargs}
        argv = [arg if isinstance(arg, bytes) else str(arg) for arg in args]
        return subprocess.run([program, *argv], input=stdin, env=env, timeout=60, **streams)
    return run


@pytest.fixture
def sample(tmp_path):
    path = tmp_path / "sample.txt"
    path.write_text(TEXT, encoding="utf-8")
    return path


def json_matches(result):
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


# Each mode with its options, and the direct call that must give the same spans.
MODES = {
    "exact_raw": (["-i", "-a", "café noël"],
                  lambda s: spotter.exact_raw_extract(s, "café noël", True, True, ["best_match"])),
    "exact_token": (["--mode", "exact_token", "-s", " ", "new york"],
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
        assert m["text"] == TEXT[m["start"]:m["end"]]
        line = lines[m["line"] - 1] + "\n"
        assert line[m["column"] - 1:].startswith(m["text"].split("\n")[0])


def test_plain_output_is_grep_like(run, sample):
    result = run("-i", "-a", "café noël", sample)
    assert result.returncode == 0
    assert result.stdout.decode().splitlines() == [
        f"{sample}:1:9: CAFÉ NOËL (0.0)",
        f"{sample}:3:5: café noel (0.0)",
        f"{sample}:3:27: Café Noël (0.0)",
    ]
    assert result.stderr == b""


def test_matches_across_lines_are_shown_on_one_line(run):
    result = run("today. the", stdin="today.\nthe".encode())
    assert result.stdout.decode() == "(standard input):1:1: today.\\nthe (0.0)\n"


def test_standard_input_and_several_files(run, sample, tmp_path):
    other = tmp_path / "other.txt"
    other.write_text("no match here\nnew york\n", encoding="utf-8")
    result = run("--mode", "exact_token", "new york", sample, "-", other,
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


def test_parallel_jobs_give_the_serial_output(run, tmp_path):
    paths = []
    for i in range(6):
        path = tmp_path / f"doc{i}.txt"
        path.write_text(f"doc {i}: new yrok and new york\n" * (i + 1), encoding="utf-8")
        paths.append(path)
    args = ["--mode", "fuzzy_token", "-t", "0.25", "new york", *paths]
    serial = run(*args)
    parallel = run("--jobs", "3", *args)
    assert serial.returncode == parallel.returncode == 0
    assert parallel.stdout == serial.stdout
    assert len(serial.stdout.splitlines()) == 6 * 7 // 2 * 2


@pytest.mark.parametrize("args, stdin, status", [
    (["york"], b"new york", 0),
    (["boston"], b"new york", 1),
    (["york"], b"", 1),
    (["--mode", "fuzzy_raw", "-t", "0.1", "yrok"], b"new york", 1),
], ids=["found", "nothing", "empty-input", "fuzzy-nothing"])
def test_exit_status(run, args, stdin, status):
    assert run(*args, stdin=stdin).returncode == status


@pytest.mark.parametrize("args, message", [
    ([], "the following arguments are required: PATTERN"),
    (["", "-"], "the pattern is empty"),
    (["--mode", "regex", "x"], "unknown mode 'regex'"),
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
    (["-s", ",", "x"], "--separator applies to the token modes"),
    (["--encoding", "klingon", "x"], "unknown text encoding: 'klingon'"),
    (["--encoding", "rot13", "x"], "unknown text encoding: 'rot13'"),
    (["--errors", "surrogateescape", "x"], "argument --errors: invalid choice"),
    (["--jobs", "-1", "x"], "must be 0 (one per CPU) or more, got -1"),
    (["--jobs", "many", "x"], "not an integer: 'many'"),
    (["--color", "sometimes", "x"], "argument --color/--colour: invalid choice"),
    (["--frobnicate", "x"], "unrecognized arguments: --frobnicate"),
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
    result = run("-i", "café noel", missing, tmp_path, sample)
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
    latin = run("--encoding", "latin-1", "brûlée", path)
    assert latin.stdout.decode() == f"{path}:1:7: brûlée (0.0)\n"
    replaced = run("--errors", "replace", "--json", "br", path)
    [match] = json_matches(replaced)
    assert (match["start"], match["text"]) == (6, "br")


def test_arguments_that_are_not_utf8(run, tmp_path):
    name = os.fsencode(tmp_path) + b"/n\xffme.txt"
    with open(name, "wb") as handle:
        handle.write(b"abc\n")
    result = run("abc", name)
    assert result.stdout.decode() == f"{tmp_path}/n\ufffdme.txt:1:1: abc (0.0)\n"
    result = run(b"a\xff", name)
    assert result.returncode == 2
    assert "spotter: error: the pattern is not valid text" in result.stderr.decode()


def test_dashes_in_pattern_and_separator(run):
    result = run("-i", "--", "-B", stdin=b"a -b")
    assert result.stdout.decode() == "(standard input):1:3: -b (0.0)\n"
    result = run("--mode", "exact_token", "--separator=--", "b", stdin=b"a--b--c bb")
    assert result.stdout.decode() == "(standard input):1:4: b (0.0)\n"


def test_highlighting(run, sample):
    plain = run("--color", "never", "yrok", sample).stdout.decode()
    coloured = run("--color", "always", "yrok", sample).stdout.decode()
    assert "\x1b[" not in plain
    assert "\x1b[1;31myrok\x1b[0m" in coloured
    # Escape codes aside, the line is the plain one.
    stripped = coloured
    for code in ("\x1b[35m", "\x1b[32m", "\x1b[36m", "\x1b[1;31m", "\x1b[0m"):
        stripped = stripped.replace(code, "")
    assert stripped == plain


def run_with_terminal_stderr(run, *args):
    """Runs with standard error on a pseudo-terminal; returns (result, what the terminal got)."""
    controller, terminal = pty.openpty()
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
    paths = []
    for i in range(3):
        path = tmp_path / f"big{i}.txt"
        path.write_text("lorem ipsum dolor sit amet " * 20000 + "needle\n", encoding="utf-8")
        paths.append(path)
    result, terminal = run_with_terminal_stderr(run, "needle", *paths)
    assert result.returncode == 0
    assert len(result.stdout.splitlines()) == 3
    assert "3/3 files" in terminal and "100%" in terminal
    small, terminal = run_with_terminal_stderr(run, "needle", paths[0], paths[0].parent / "x")
    assert "files" not in terminal
    piped = run("needle", *paths)
    assert piped.stderr == b""
    assert piped.stdout == result.stdout
