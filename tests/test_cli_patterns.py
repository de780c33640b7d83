"""Several patterns in one run: -e, -f and --across-patterns."""

import json

import pytest

import spotter
from spotter_command import runner

MODES = [[], ["--line-mode"]]
MODE_IDS = ["whole-text", "line-mode"]

FRUIT = "one pear\ntwo apple\nthree\napple pie and pear\n"


@pytest.fixture(scope="module")
def run(tmp_path_factory):
    return runner(tmp_path_factory.mktemp("bin"))


@pytest.fixture
def files(tmp_path, monkeypatch):
    (tmp_path / "a.txt").write_text(FRUIT, encoding="utf-8")
    (tmp_path / "b.txt").write_text("nothing here\n", encoding="utf-8")
    # Blank lines, a line with only CRLF, and a repeat: none adds a pattern.
    (tmp_path / "fruit.pat").write_bytes(b"apple\n\npear\r\n\r\napple\n")
    monkeypatch.chdir(tmp_path)
    return tmp_path


# Arguments (files a.txt and b.txt follow), and the output.
OUTPUTS = [
    (["-e", "apple", "-e", "pear"],
     "a.txt:1:5:one pear\na.txt:2:5:two apple\na.txt:4:1:apple pie and pear\n"),
    (["-f", "fruit.pat"],
     "a.txt:1:5:one pear\na.txt:2:5:two apple\na.txt:4:1:apple pie and pear\n"),
    (["-o", "-e", "apple", "-e", "pear"],
     'a.txt:1:5:"pear": pear (0.0)\na.txt:2:5:"apple": apple (0.0)\n'
     'a.txt:4:1:"apple": apple (0.0)\na.txt:4:15:"pear": pear (0.0)\n'),
    (["-c", "-e", "apple", "-e", "pear"], "a.txt:3\nb.txt:0\n"),
    (["-c", "-m", "1", "-f", "fruit.pat"], "a.txt:1\nb.txt:0\n"),
    (["-l", "-e", "kiwi", "-e", "pie"], "a.txt\n"),
    (["-L", "-e", "apple", "-f", "fruit.pat"], "b.txt\n"),
    # Per pattern, both overlapping matches are reported; across patterns, one.
    (["-o", "-e", "apple pie", "-e", "pie"],
     'a.txt:4:1:"apple pie": apple pie (0.0)\na.txt:4:7:"pie": pie (0.0)\n'),
    (["-o", "--across-patterns", "--strategies", "longest", "-e", "pie", "-e", "apple pie"],
     'a.txt:4:1:"apple pie": apple pie (0.0)\n'),
    (["-o", "--mode", "exact_token", "--across-patterns", "--strategies", "longest",
      "-e", "pie", "-e", "apple pie"], 'a.txt:4:1:"apple pie": apple pie (0.0)\n'),
]


@pytest.mark.parametrize("mode", MODES, ids=MODE_IDS)
@pytest.mark.parametrize("args, expected", OUTPUTS)
def test_output(run, files, mode, args, expected):
    result = run(*mode, *args, "a.txt", "b.txt")
    assert result.stderr == b""
    assert result.stdout.decode() == expected


PATTERNS = ["new york", "york", "café noel", "new yrok"]
TEXT = "Ship to CAFÉ NOËL in New York.\nThe new yrok office, new york office\n"


@pytest.mark.parametrize("mode, options, call", [
    ("fuzzy_raw", ["-i", "--raw", "-t", "1", "--strategies", "best_match,longest"],
     lambda s, p: spotter.fuzzy_raw_extract(s, p, True, False, "levenshtein", 1, 0,
                                            ["best_match", "longest"])),
    ("fuzzy_token", ["--ignore-accents", "--metric", "osa", "-t", "0.2"],
     lambda s, p: spotter.fuzzy_token_extract(s, p, " ", False, True, "osa", 0.2, 1,
                                              ["best_match"])),
    ("exact_token", ["-i", "--separator", " "],
     lambda s, p: spotter.exact_token_extract(s, p, " ", True, False)),
])
def test_json_rows_of_each_pattern_equal_a_direct_call(run, mode, options, call):
    args = [arg for pattern in PATTERNS for arg in ("-e", pattern)]
    result = run("--json", "--mode", mode, *options, *args, stdin=TEXT.encode())
    rows = [json.loads(line) for line in result.stdout.decode().splitlines()]
    assert rows
    assert [(row["start"], row["pattern"]) for row in rows] == sorted(
        ((row["start"], row["pattern"]) for row in rows),
        key=lambda key: (key[0], PATTERNS.index(key[1])))
    for pattern in PATTERNS:
        assert [(row["start"], row["end"], row["score"]) for row in rows
                if row["pattern"] == pattern] == call(TEXT, pattern)


def test_only_matching_lines_parse_back_to_the_pattern(run):
    # The pattern is a JSON string: colons, quotes and spaces in it stay readable.
    pattern = 'say "hi": now'
    result = run("-o", "-h", "-e", pattern, "-e", "hi", stdin=f"x {pattern}\n".encode())
    first, second = result.stdout.decode().splitlines()
    line, column, rest = first.split(":", 2)
    shown, end = json.JSONDecoder().raw_decode(rest)
    assert (line, column, shown, rest[end:]) == ("1", "3", pattern, f": {pattern} (0.0)")
    assert second == '1:8:"hi": hi (0.0)'


def test_patterns_from_standard_input(run, files):
    result = run("-o", "-f", "-", "a.txt", stdin=b"pie\nthree\n")
    assert result.stdout.decode() == ('a.txt:3:1:"three": three (0.0)\n'
                                      'a.txt:4:7:"pie": pie (0.0)\n')


@pytest.mark.parametrize("args, stdin, status, message", [
    # With -e, the first operand is a file, not a pattern.
    (["-e", "york", "new york"], b"", 2, "new york: cannot read"),
    (["-e", "boston", "-e", "paris"], b"new york", 1, None),
    (["-e", "boston", "-e", "york"], b"new york", 0, None),
    (["-f", "/dev/null"], b"new york", 1, None),
    (["-f", "missing.pat"], b"new york", 2, "missing.pat: cannot read: No such file"),
    (["-e", "", "-e", "york"], b"new york", 2, "the pattern is empty"),
    (["-f", "-"], b"york", 2, "-f - reads the patterns from standard input, which is also"),
    (["-f", "-", "-"], b"york", 2, "-f - reads the patterns from standard input, which is also"),
    (["--across-patterns", "york"], b"new york", 2, "--across-patterns applies with -e or -f"),
    (["--mode", "exact_token", "--strategies", "longest", "-e", "york"], b"new york", 2,
     "--strategies does not apply to exact_token"),
])
def test_exit_status_and_errors(run, files, args, stdin, status, message):
    result = run(*args, stdin=stdin)
    assert result.returncode == status
    if message is not None:
        assert message in result.stderr.decode()
    assert b"Traceback" not in result.stderr
