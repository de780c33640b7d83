"""Plain exact search of ASCII input through the stretches around the pattern,
against its twin: one module call over the whole decoded input."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import spotter
from spotter_cli import stretches
from spotter_cli.main import main

from strategies import STRATEGY_NAMES


def whole_call(text, pattern, strategies):
    return [(start, end, score, None) for start, end, score
            in spotter.exact_raw_extract(text, pattern, False, False, strategies)]


# Short runs of the pattern's characters between runs of filler of about the
# reach of a stretch, so that stretches both merge and stay apart, and windows
# meet the ends of stretches.
PIECES = st.text(alphabet="ab \t\n\r\x1c", max_size=8)
FILLER = st.integers(0, 30).map(lambda n: "x" * n)


@settings(max_examples=300, deadline=None)
@given(runs=st.lists(st.tuples(PIECES, FILLER), max_size=12),
       pattern=st.text(alphabet="ab \t\n\x1c", min_size=1, max_size=6),
       strategies=st.lists(st.sampled_from(STRATEGY_NAMES), max_size=2))
def test_spans_equal_one_call_over_the_whole_text(runs, pattern, strategies):
    text = "".join(piece + filler for piece, filler in runs)
    if not pattern.split():
        return  # all white space: the stretches do not apply
    spans = stretches.exact_spans(text.encode(), pattern,
                                  lambda stretch: whole_call(stretch, pattern, strategies))
    if spans is None:  # only for a piece met too often
        piece = max(pattern.split(), key=len)
        met = sum(text.startswith(piece, at) for at in range(len(text)))
        assert met > 16 + len(text) // stretches.BYTES_PER_OCCURRENCE
        return
    assert spans == whole_call(text, pattern, strategies)


FAR = "".join("needle\n" if n in (5, 1999) else f"filler {n}\n" for n in range(1, 2001))

# Input, arguments, the output (the file's name is f), and whether the
# stretches serve (only ASCII input and plain exact_raw search).
CASES = [
    pytest.param(b"say\ntoday.\nthe end\n", ["-o", "today. the"],
                 "f:2:1: today.\\nthe (0.0)\n", True, id="across-a-line-feed"),
    pytest.param(b"say\ntoday.\nthe end\n", ["today. the"],
                 "f:2:1:today.\nf:3:1:the end\n", True, id="across-a-line-feed-lines"),
    pytest.param(b"ab\r\ncd xyz\r\n", ["xyz"], "f:2:4:cd xyz\r\n", True, id="crlf"),
    pytest.param(b"x ab y\n ab\n", ["-o", "--strategies", "", " ab "],
                 "f:1:3: ab (0.0)\nf:2:2: ab (0.0)\n", True, id="white-space-around-pattern"),
    pytest.param(b"aaaa\n", ["--json", "--strategies", "longest", "aa"],
                 '{"path": "f", "start": 0, "end": 2, "line": 1, "column": 1, "score": 0.0, '
                 '"text": "aa"}\n', True, id="json"),
    pytest.param(b"\xef\xbb\xbfxyz\n", ["-o", "xyz"], "f:1:1: xyz (0.0)\n", False,
                 id="byte-order-mark"),
    pytest.param("é\nthe xyz\n".encode(), ["-o", "xyz"], "f:2:5: xyz (0.0)\n", False,
                 id="non-ascii-before"),
    pytest.param(b"no match here\n", ["-c", "zzz"], "f:0\n", True, id="no-match-count"),
    pytest.param(b"one\nxyz\nxyz xyz\n", ["-c", "xyz"], "f:2\n", True, id="count"),
    pytest.param(b"one\nxyz\n", ["-l", "xyz"], "f\n", True, id="names"),
    pytest.param(b"one\nxyz\n", ["-L", "xyz"], "", True, id="names-without"),
    pytest.param(FAR.encode(), ["-B", "2", "-A", "1", "needle"],
                 "f-3-filler 3\nf-4-filler 4\nf:5:1:needle\nf-6-filler 6\n--\n"
                 "f-1997-filler 1997\nf-1998-filler 1998\nf:1999:1:needle\nf-2000-filler 2000\n",
                 True, id="context-far-down"),
    pytest.param(FAR.encode(), ["-m", "1", "-C", "1", "needle"],
                 "f-4-filler 4\nf:5:1:needle\nf-6-filler 6\n", True, id="max-count"),
    # More occurrences than the stretches take: one call over the whole text.
    pytest.param(b"ab\n" * 40, ["-c", "ab"], "f:40\n", False, id="too-many-occurrences"),
    # U+001C is white space to Python (the shown text is trimmed of it), not to the module.
    pytest.param(b"a\x1cb\n", ["-o", "\x1cb"], "f:1:3: b (0.0)\n", True,
                 id="python-white-space"),
    pytest.param(b"Ship to CAFE\n", ["-o", "-i", "cafe"], "f:1:9: CAFE (0.0)\n", False,
                 id="ignore-case"),
]


@pytest.mark.parametrize("data, args, expected, served", CASES)
def test_output_equals_the_whole_call(tmp_path, monkeypatch, capsys, data, args, expected,
                                      served):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "f").write_bytes(data)
    results = []
    exact_spans = stretches.exact_spans

    def spy(*arguments):
        results.append(exact_spans(*arguments))
        return results[-1]
    monkeypatch.setattr(stretches, "exact_spans", spy)
    main([*args, "f"])
    assert capsys.readouterr().out == expected
    assert any(spans is not None for spans in results) == served
    # The twin: the same run with the stretches turned off.
    monkeypatch.setattr(stretches, "applies", lambda query, codec: False)
    main([*args, "f"])
    assert capsys.readouterr().out == expected
