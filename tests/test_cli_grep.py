"""The command's grep-like side: line and column reporting, the options grep
users reach for, line mode, recursion and write errors."""

import json
import os
import select
import signal
import subprocess

import pytest

from spotter_command import runner

MODES = [[], ["--line-mode"]]
MODE_IDS = ["whole-text", "line-mode"]


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    return runner(tmp_path_factory.mktemp("bin"))


# Input, arguments, and the match as reported: line, column and shown text.
# Reported positions are those of the first character of the match that is not
# white space, in characters, in both modes.
POSITIONS = [
    pytest.param(b"first line\nwrld is here\n",
                 ["--mode", "fuzzy_raw", "--raw", "-t", "1", "world"],
                 "2:1: wrld (1.0)", id="line-feed-before-match"),
    pytest.param(b"a \t\n  wrld\n", ["--mode", "fuzzy_raw", "--raw", "-t", "2", " world"],
                 "2:3: wrld (1.0)", id="white-space-around"),
    pytest.param(b"ab\r\ncd xyz\r\n", ["--mode", "fuzzy_raw", "--raw", "-t", "1", "xyz"],
                 "2:4: xyz (0.0)", id="crlf"),
    pytest.param(b"\xef\xbb\xbfxyz\n", ["xyz"], "1:1: xyz (0.0)", id="byte-order-mark"),
    pytest.param("😀 xyz 😀\n".encode(), ["xyz"], "1:3: xyz (0.0)", id="astral"),
    pytest.param("İİ\nİ xyz\n".encode(), ["-i", "xyz"], "2:3: xyz (0.0)", id="dotted-capital-i"),
    pytest.param(b"no final feed\nxyz", ["xyz"], "2:1: xyz (0.0)", id="no-final-line-feed"),
]


@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
@pytest.mark.parametrize("stdin, args, expected", POSITIONS)
def test_line_and_column(run, mode, stdin, args, expected):
    result = run(*mode, "-o", *args, stdin=stdin)
    assert result.stdout.decode() == f"(standard input):{expected}\n"


def test_json_keeps_the_span_and_trims_the_text(run):
    text = "first line\nwrld is here\n"
    result = run("--json", "--mode", "fuzzy_raw", "--raw", "-t", "1", "world",
                 stdin=text.encode())
    [match] = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert (match["start"], match["end"]) == (10, 15)  # the module's span, line feed included
    assert text[10:15] == "\nwrld"
    assert (match["line"], match["column"], match["text"]) == (2, 1, "wrld")


FRUIT = "one\ntwo apple\nthree\nfour\nfive apple pie\nsix\nseven\neight\nnine apple\n"

# Arguments, and the output over a.txt (above) and b.txt (no match).
OUTPUTS = [
    (["apple"], "a.txt:2:5:two apple\na.txt:5:6:five apple pie\na.txt:9:6:nine apple\n"),
    (["-h", "-m", "2", "apple"], "2:5:two apple\n5:6:five apple pie\n"),
    (["-o", "-m", "1", "apple"], "a.txt:2:5: apple (0.0)\n"),
    (["-c", "apple"], "a.txt:3\nb.txt:0\n"),
    (["-c", "-m", "2", "apple"], "a.txt:2\nb.txt:0\n"),
    (["-hc", "apple", "-"], "0\n3\n0\n"),  # standard input (empty) first
    (["-l", "apple"], "a.txt\n"),
    (["-L", "apple"], "b.txt\n"),
    (["-q", "apple"], ""),
    (["-h", "-A", "1", "apple"],
     "2:5:two apple\n3-three\n--\n5:6:five apple pie\n6-six\n--\n9:6:nine apple\n"),
    (["-h", "-B", "1", "-m", "2", "apple"],
     "1-one\n2:5:two apple\n--\n4-four\n5:6:five apple pie\n"),
    (["-h", "-C", "1", "apple"], "1-one\n2:5:two apple\n3-three\n4-four\n5:6:five apple pie\n"
                                 "6-six\n--\n8-eight\n9:6:nine apple\n"),
    # As in grep: -A and -B win over -C, and asking for context, even none, marks breaks.
    (["-h", "-C", "3", "-A", "0", "-m", "2", "apple"],
     "1-one\n2:5:two apple\n3-three\n4-four\n5:6:five apple pie\n"),
    (["-h", "-C", "0", "apple"], "2:5:two apple\n--\n5:6:five apple pie\n--\n9:6:nine apple\n"),
    # The context after the last allowed line with matches is still shown.
    (["-h", "-m", "1", "-A", "4", "apple"], "2:5:two apple\n3-three\n4-four\n5-five apple pie\n"
                                            "6-six\n"),
]


@pytest.fixture
def fruit(tmp_path):
    (tmp_path / "a.txt").write_text(FRUIT, encoding="utf-8")
    (tmp_path / "b.txt").write_text("no fruit here\n", encoding="utf-8")
    return tmp_path


@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
@pytest.mark.parametrize("args, expected", OUTPUTS, ids=[" ".join(a) for a, _ in OUTPUTS])
def test_output_options(run, fruit, mode, args, expected):
    result = run(*mode, *args, "a.txt", "b.txt", cwd=fruit)
    assert result.stdout.decode() == expected
    assert result.returncode == 0
    assert result.stderr == b""


def test_line_mode_keeps_matches_within_lines(run):
    text = b"xx new\nyork and new york\n"
    whole = run("-o", "new york", stdin=text)
    assert whole.stdout.decode() == ("(standard input):1:4: new\\nyork (0.0)\n"
                                     "(standard input):2:10: new york (0.0)\n")
    lines = run("--line-mode", "--json", "new york", stdin=text)
    [match] = [json.loads(line) for line in lines.stdout.decode().splitlines()]
    # Positions are those within the line.
    assert (match["start"], match["end"], match["line"], match["column"]) == (9, 17, 2, 10)


def test_line_mode_prints_lines_as_they_arrive(run):
    with subprocess.Popen([run.argv0, "--line-mode", "needle"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, env=run.env) as process:
        process.stdin.write(b"hay\na needle\n")
        process.stdin.flush()
        # The line must come while the input is still open.
        ready, _, _ = select.select([process.stdout], [], [], 60)
        assert ready, "no output before the end of the input"
        assert process.stdout.readline() == b"(standard input):2:3:a needle\n"
        process.stdin.close()
        assert process.wait(timeout=60) == 0


@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
def test_decode_error_gives_the_input_offset(run, mode):
    # An "é" astride the first block boundary of line mode, then a bad byte.
    result = run(*mode, "x", stdin=b"a" * 65535 + "é".encode() + b"\xff\n")
    assert result.returncode == 2
    assert "cannot decode 0xff at byte offset 65537 as utf-8" in result.stderr.decode()


@pytest.fixture
def tree(tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "skip").mkdir()
    (tmp_path / "a.txt").write_text("an order\n", encoding="utf-8")
    (tmp_path / "sub" / "b.bin").write_bytes(b"order\0\x01\x02")
    (tmp_path / "sub" / "c.md").write_text("order c\n", encoding="utf-8")
    (tmp_path / "skip" / "d.txt").write_text("order d\n", encoding="utf-8")
    (tmp_path / "link.txt").symlink_to(tmp_path / "a.txt")
    return tmp_path


NOTE = "spotter: sub/b.bin: binary file skipped (--text searches it)\n"


@pytest.mark.parametrize("args, stdout, stderr", [
    (["-r"], ["a.txt", "skip/d.txt", "sub/c.md"], NOTE),
    (["-r", "-s"], ["a.txt", "skip/d.txt", "sub/c.md"], ""),
    (["-r", "--text"], ["a.txt", "skip/d.txt", "sub/b.bin", "sub/c.md"], ""),
    (["-r", "--glob", "*.txt", "--exclude", "skip"], ["a.txt"], ""),
    (["-r", "--exclude", "*.bin", "--glob", "*.md", "--glob", "*.txt", "sub", "a.txt"],
     ["sub/c.md", "a.txt"], ""),
    (["sub/b.bin", "link.txt"], ["link.txt"], NOTE),
], ids=["recursive", "no-messages", "text", "glob-exclude", "operands", "binary-not-recursive"])
def test_recursive_search(run, tree, args, stdout, stderr):
    result = run("-l", "order", *args, cwd=tree)
    assert result.returncode == 0
    assert result.stdout.decode().splitlines() == stdout
    assert result.stderr.decode() == stderr


def test_write_errors(run, tmp_path):
    path = tmp_path / "many.txt"
    path.write_text("needle\n" * 5_000, encoding="utf-8")
    with open("/dev/full", "wb") as full:
        result = run("needle", path, stdout=full)
    assert (result.returncode, result.stderr.decode()) == (
        2, "spotter: write error: No space left on device\n")

    def close_stdout():
        os.close(1)
    result = run("needle", path, stdout=None, preexec_fn=close_stdout)
    assert (result.returncode, result.stderr.decode()) == (
        2, "spotter: write error: Bad file descriptor\n")
    # Nothing to write, nothing to fail.
    assert run("zzz", path, stdout=None, preexec_fn=close_stdout).returncode == 1
    assert run("-q", "needle", path, stdout=None, preexec_fn=close_stdout).returncode == 0

    # A reader that went away ends the command by the signal, quietly, as it does grep.
    reader, writer = os.pipe()
    os.close(reader)
    try:
        result = run("needle", path, stdout=writer)
    finally:
        os.close(writer)
    assert (result.returncode, result.stderr) == (-signal.SIGPIPE, b"")
