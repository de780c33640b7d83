"""Ctrl-C during a long call: the call ends with KeyboardInterrupt, and the
next call behaves as if nothing happened. Each case runs in a child process
that is sent SIGINT once it has started a call that would run for a minute.
A pattern set searches without the interpreter lock; the same holds for it,
and the set stays usable."""

import signal
import subprocess
import sys
import time

import pytest

CHILD = """
import random, sys, spotter, spotter_many
rng = random.Random(7)
text = "".join(rng.choice("abcdefghij") for _ in range(200_000))
ps = spotter_many.PatternSet(["xyz"], "fuzzy_token", tokenizer_pattern="abab",
                             metric="jaro", threshold=1.0, threshold_kind=1)
calls = {
    # Every window passes and "best_match" asks for the best of them all
    # (about a second per 200,000 characters).
    "fuzzy_raw": lambda: spotter.fuzzy_raw_extract(text * 20, text[5000:5200], False, False,
                                                   "jaro", 1.0, 1, ["best_match"]),
    # Reversed spans: every window is the rest of the text, and "jaro" scores
    # each on its own.
    "fuzzy_token": lambda: spotter.fuzzy_token_extract("ab" * 100_000, "xyz", "abab", False,
                                                       False, "jaro", 1.0, 1, []),
    # One backward pass of a long key over the whole text.
    "fuzzy_token_one_pass": lambda: spotter.fuzzy_token_extract(
        "ab" * 500_000, "xy" * 3000, "abab", False, False, "damerau_levenshtein", 1.0, 1, []),
    "pattern_set": lambda: ps.search("ab" * 100_000),
}
print("ready", flush=True)
try:
    calls[sys.argv[1]]()
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
print(spotter.fuzzy_raw_extract("xx abc yy", "abc", False, False, "levenshtein", 0.0, 0, []))
print(ps.search("xyz"))
"""


@pytest.mark.parametrize("call", ["fuzzy_raw", "fuzzy_token", "fuzzy_token_one_pass",
                                  "pattern_set"])
def test_sigint_abandons_a_long_call(call):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "ready\n"
        time.sleep(0.5)  # into the call
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=300)
    finally:
        child.kill()
    assert (out.splitlines(), err) == (["interrupted", "[(3, 6, 0.0)]", "[(0, 0, 3, 0.0)]"], "")
