"""Whatever a caller passes, a call returns its result or raises a clear
exception: no leaked memory or references, no crash, and the next call behaves
as if the failing one never happened. Also threads, exhausted memory and
sub-interpreters.

The heavy variants (100,000 calls per path, 50 MB texts) are marked slow and
run by `make test-long`.
"""

import math
import os
import resource
import subprocess
import sys
import threading
import time
from contextlib import contextmanager

import pytest

import spotter

E, T, F, FT = (spotter.exact_raw_extract, spotter.exact_token_extract,
               spotter.fuzzy_raw_extract, spotter.fuzzy_token_extract)


@contextmanager
def quiet_stderr():
    """Internal failures write a diagnostic per call; keep loops of them quiet."""
    saved = os.dup(2)
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(devnull, 2)
        yield
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(devnull)


def panic_type():
    with quiet_stderr():
        try:
            F("x", "x", False, False, "no such metric", 0.0, 0, [])
        except BaseException as error:  # PanicException is not reachable otherwise
            return type(error)


PanicException = panic_type()


# ---------------------------------------------------------------- caller objects

class Boom(Exception):
    """Raised by the caller's own methods below."""


class FloatRaises:
    def __float__(self):
        raise Boom("__float__")


class FloatWrongType:
    def __float__(self):
        return "0.5"


class FloatSubclass(float):
    pass


class FloatLiesWithSubclass:
    def __float__(self):
        return FloatSubclass(0.25)


class IndexRaises:
    def __index__(self):
        raise Boom("__index__")


class IndexWrongType:
    def __index__(self):
        return 1.0


class IndexTooLarge:
    def __index__(self):
        return 300


class IndexOnly:
    """No __float__: the threshold falls back to __index__."""

    def __index__(self):
        return 2


class Names:
    """A sequence of strategy names whose protocol methods can misbehave."""

    def __init__(self, items, iter_=None, next_=None, len_=None):
        self.items, self.iter_, self.next_, self.len_ = list(items), iter_, next_, len_

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return self.len_(self) if self.len_ else len(self.items)

    def __iter__(self):
        if self.iter_:
            return self.iter_(self)
        return NamesIterator(self)


class NamesIterator:
    def __init__(self, names):
        self.names, self.at = names, 0

    def __iter__(self):
        return self

    def __next__(self):
        if self.names.next_ and self.at == 1:
            return self.names.next_()
        if self.at >= len(self.names.items):
            raise StopIteration
        self.at += 1
        return self.names.items[self.at - 1]


def raise_boom(*_):
    raise Boom("protocol")


class GetitemOnly:
    """The old sequence protocol: iteration by __getitem__ until IndexError."""

    def __init__(self, items, fail_at=None):
        self.items, self.fail_at = items, fail_at

    def __getitem__(self, index):
        if index == self.fail_at:
            raise Boom("__getitem__")
        return self.items[index]


class Sly(str):
    """A str whose Python-level behaviour lies; the binding reads its text."""

    def __str__(self):
        return "something else"

    def __eq__(self, other):
        return True

    def __ne__(self, other):
        return False

    def __hash__(self):
        return 0


class ReentrantFloat:
    """__float__ that calls the module while the outer call is converting."""

    def __float__(self):
        assert E("ab", "ab", False, False, []) == [(0, 2, 0.0)]
        return 1.0


# ---------------------------------------------------------------- every call path

VALID = {
    E: dict(s="x ab ab", pattern="ab", case_insensitive=False, special_char_insensitive=True,
            strategies=["longest"]),
    T: dict(s="i love new york", pattern="new york", tokenizer_pattern=" ",
            case_insensitive=True, special_char_insensitive=False),
    F: dict(s="hello world", pattern="world", case_insensitive=False,
            special_char_insensitive=False, metric="levenshtein", threshold=0.2,
            threshold_kind=1, strategies=["best_match"]),
    FT: dict(s="i love new yrok", pattern="new york", tokenizer_pattern=" ",
             case_insensitive=False, special_char_insensitive=False, metric="levenshtein",
             threshold=2.0, threshold_kind=0, strategies=["best_match"]),
}
EXPECTED = {E: [(2, 4, 0.0), (5, 7, 0.0)], T: [(7, 15, 0.0)], F: [(5, 11, 0.0)],
            FT: [(7, 15, 2.0)]}

KIND = {"s": "text", "pattern": "text", "tokenizer_pattern": "text", "metric": "text",
        "case_insensitive": "flag", "special_char_insensitive": "flag", "threshold": "real",
        "threshold_kind": "small", "strategies": "list"}


def panicking_names():
    def next_():
        raise PanicException("raised by the caller")
    return Names(["best_match", "longest"], next_=next_)


# Per kind of parameter: (id, factory of a bad value, exception the caller sees).
BAD = {
    "text": [("int", lambda: 7, TypeError),
             ("lone surrogate", lambda: "a\ud800b", UnicodeEncodeError)],
    "flag": [("int", lambda: 1, TypeError), ("none", lambda: None, TypeError)],
    "real": [("str", lambda: "0.5", TypeError),
             ("int beyond double", lambda: 10**400, OverflowError),
             ("__float__ raises", FloatRaises, Boom),
             ("__float__ wrong type", FloatWrongType, TypeError)],
    "small": [("float", lambda: 1.0, TypeError), ("256", lambda: 256, OverflowError),
              ("beyond long", lambda: 2**70, OverflowError),
              ("__index__ raises", IndexRaises, Boom),
              ("__index__ wrong type", IndexWrongType, TypeError)],
    "list": [("str", lambda: "longest", TypeError), ("set", lambda: set(), TypeError),
             ("int item", lambda: ["longest", 3], TypeError),
             ("__iter__ raises", lambda: Names([], iter_=raise_boom), Boom),
             ("__iter__ wrong type", lambda: Names([], iter_=lambda self: 5), TypeError),
             ("__next__ raises", lambda: Names(["a", "b"], next_=raise_boom), Boom),
             ("__next__ wrong type", lambda: Names(["a", "b"], next_=lambda: b"x"), TypeError),
             ("__getitem__ raises", lambda: GetitemOnly(["a", "b"], fail_at=1), Boom),
             ("panic from __next__", panicking_names, PanicException)],
}


def call_paths():
    """(id, function, args, kwargs, exception or None) for every path of every function."""
    for function, valid in VALID.items():
        name = function.__name__
        args = tuple(valid.values())
        yield f"{name}: result", function, args, {}, None
        yield f"{name}: keywords", function, (), dict(valid), None
        yield f"{name}: too many positional", function, args + (1,), {}, TypeError
        yield f"{name}: unexpected keyword", function, args, {"nope": 1}, TypeError
        yield f"{name}: multiple values", function, args[:2], {"s": "x"}, TypeError
        yield f"{name}: missing", function, args[:1], {}, TypeError
        for index, parameter in enumerate(valid):
            for bad, make, error in BAD[KIND[parameter]]:
                changed = args[:index] + (make(),) + args[index + 1:]
                yield f"{name}: {parameter} {bad}", function, changed, {}, error
        if "metric" in valid:
            index = list(valid).index("metric")
            changed = args[:index] + ("Levenshtein",) + args[index + 1:]
            yield f"{name}: unknown metric", function, changed, {}, PanicException


CALL_PATHS = [pytest.param(*path[1:], id=path[0]) for path in call_paths()]


def argument_objects(args, kwargs):
    objects = list(args) + list(kwargs.values())
    for value in list(objects):
        if isinstance(value, (list, Names)):
            objects.extend(value.items if isinstance(value, Names) else value)
    return objects


def call_many(function, args, kwargs, error, times):
    if error is None:
        for _ in range(times):
            function(*args, **kwargs)
        return
    with quiet_stderr():
        for _ in range(times):
            try:
                function(*args, **kwargs)
            except error:
                pass


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * resource.getpagesize()


def check_path(function, args, kwargs, error, times, rss_limit=None):
    # The documented outcome first, outside the loop.
    if error is None:
        assert function(*args, **kwargs) == EXPECTED[function]
    else:
        with quiet_stderr(), pytest.raises(error):
            function(*args, **kwargs)
    call_many(function, args, kwargs, error, 1000)  # warm the interpreter's caches
    objects = argument_objects(args, kwargs)
    counts = [sys.getrefcount(o) for o in objects]
    before = resident_bytes()
    call_many(function, args, kwargs, error, times)
    grown = resident_bytes() - before
    assert [sys.getrefcount(o) for o in objects] == counts
    if rss_limit is not None:
        assert grown <= rss_limit, f"resident memory grew by {grown} bytes"
    # The failure left nothing behind.
    assert function(**VALID[function]) == EXPECTED[function]


@pytest.mark.parametrize("function, args, kwargs, error", CALL_PATHS)
def test_no_reference_leaks_on_any_path(function, args, kwargs, error):
    check_path(function, args, kwargs, error, times=300)


@pytest.mark.slow
@pytest.mark.parametrize("function, args, kwargs, error", CALL_PATHS)
def test_100000_calls_leak_nothing(function, args, kwargs, error):
    check_path(function, args, kwargs, error, times=100_000, rss_limit=2 * 2**20)


# ---------------------------------------------------------------- hostile inputs

BIG = 50 * 2**20
LONG_PATTERN = "ab " * 33_333 + "c"  # 100,000 characters, 33,334 tokens at ' '


def raises(error, match=None):
    return ("raises", error, match)


# (id, call, documented outcome: a result list or raises(...)).
HOSTILE = [
    # Sizes.
    pytest.param(lambda: E("x" * BIG + "needle", "needle", False, False, []),
                 [(BIG, BIG + 6, 0.0)], id="50 MB text, exact raw", marks=pytest.mark.slow),
    pytest.param(lambda: T("x " * (BIG // 2) + "needle", "needle", " ", False, False),
                 [(BIG, BIG + 6, 0.0)], id="50 MB text, exact token", marks=pytest.mark.slow),
    pytest.param(lambda: F("x" * BIG + "needle", "needle", False, False, "levenshtein", 0.0, 0,
                           []),
                 [(BIG, BIG + 6, 0.0)], id="50 MB text, fuzzy raw", marks=pytest.mark.slow),
    pytest.param(lambda: FT("x " * (BIG // 2) + "needle", "needle", " ", False, False,
                            "levenshtein", 0.0, 0, []),
                 [(BIG, BIG + 6, 0.0)], id="50 MB text, fuzzy token", marks=pytest.mark.slow),
    pytest.param(lambda: E("zz" + LONG_PATTERN + LONG_PATTERN, LONG_PATTERN, False, False, []),
                 [(2, 100_002, 0.0)], id="100,000-char pattern, exact raw"),
    pytest.param(lambda: T("z " + LONG_PATTERN, LONG_PATTERN, " ", False, False),
                 [(2, 100_002, 0.0)], id="100,000-char pattern, exact token"),
    # Windows reach the end of the short text; none comes close to the pattern.
    pytest.param(lambda: F("ab ab", LONG_PATTERN, False, False, "levenshtein", 0.5, 1, []),
                 [], id="100,000-char pattern, fuzzy raw"),
    pytest.param(lambda: FT(LONG_PATTERN, LONG_PATTERN, " ", False, False, "levenshtein", 0.0,
                            0, []),
                 [(0, 100_000, 0.0)], id="100,000-char pattern, fuzzy token"),
    # Thresholds: NaN and -inf accept nothing; +inf and 1e308 accept every window
    # (and saturate the length slack of normalized raw windows).
    *[pytest.param(lambda t=t, k=k: F("abc", "b", False, False, "levenshtein", t, k,
                                      ["best_match"]),
                   [] if math.isnan(t) or t < 0 else [(1, 2, 0.0)],
                   id=f"threshold {t} kind {k}, fuzzy raw")
      for t in (math.nan, math.inf, -math.inf, 1e308) for k in (0, 1)],
    *[pytest.param(lambda t=t, k=k: FT("xa b ay", "a b", " ", False, False, "levenshtein", t, k,
                                       ["best_match"]),
                   [] if math.isnan(t) or t < 0 else [(0, 4, 1.0 if k == 0 else 0.25)],
                   id=f"threshold {t} kind {k}, fuzzy token")
      for t in (math.nan, math.inf, -math.inf, 1e308) for k in (0, 1)],
    # A separator that overlaps itself: 'abab' in 'xababababy' cuts the tokens
    # (0,1), (5,3), (7,5), (9,10); a reversed token's window text runs to the end
    # of the text, and reversed spans are reported as they are.
    pytest.param(lambda: T("xababababy", "y", "abab", False, False), [(9, 10, 0.0)],
                 id="separator abab, exact token"),
    pytest.param(lambda: FT("xababababy", "bab", "abab", False, False, "levenshtein", math.inf,
                            0, ["best_match"]),
                 [(0, 1, 3.0), (5, 3, 2.0), (7, 5, 2.0), (9, 10, 3.0)],
                 id="separator abab, fuzzy token"),
    pytest.param(lambda: T("xaaaay aaa z", "z", "aa", False, False), [(10, 12, 0.0)],
                 id="separator aa, exact token"),
    pytest.param(lambda: FT("xaaaay aaa z", "x", "aa", False, False, "levenshtein", 1.0, 0,
                            []),
                 [(0, 1, 0.0), (5, 7, 1.0), (10, 12, 1.0)], id="separator aa, fuzzy token"),
    # NUL is an ordinary character, and names are compared byte for byte.
    pytest.param(lambda: E("a\0b\0a\0b", "\0b", False, False, []), [(1, 3, 0.0), (5, 7, 0.0)],
                 id="NUL in text and pattern"),
    pytest.param(lambda: T("ab\0cd\0ab", "ab", "\0", False, False), [(0, 2, 0.0), (6, 8, 0.0)],
                 id="NUL separator"),
    pytest.param(lambda: F("abc", "abc", False, False, "levenshtein\0", 0.0, 0, []),
                 raises(PanicException, "Invalid distance metric"), id="NUL after a metric name"),
    # "shortest" would keep (1, 2, 0.5); an unknown name keeps the first candidate.
    pytest.param(lambda: F("xaby", "ab", False, False, "levenshtein", 1.0, 1, ["shortest\0"]),
                 [(0, 2, 1.0)], id="NUL after a strategy name"),
    # Positions count code points: astral characters are one each, and combining
    # marks are characters of their own (no normalization).
    pytest.param(lambda: E("\U0001F600a\U0001F600b", "\U0001F600b", False, False, []),
                 [(2, 4, 0.0)], id="astral characters"),
    pytest.param(lambda: E("cafe\u0301 café", "café", False, False, []), [(6, 10, 0.0)],
                 id="combining mark is not the precomposed letter"),
    pytest.param(lambda: F("\U0001F600\U0001F600 x\U0001F600", "\U0001F600x", False, False,
                           "levenshtein", 1.0, 0, ["best_match"]),
                 [(0, 2, 1.0)], id="astral distances count characters"),
    pytest.param(lambda: FT("e\u0301t\u0301e\u0301 x", "e\u0301t\u0301e\u0301", " ", True,
                            True, "hamming", 0.0, 0, []),
                 [(0, 6, 0.0)], id="combining marks with both flags"),
    # Long strategy lists.
    pytest.param(lambda: F("xaby", "ab", False, False, "levenshtein", 1.0, 1,
                           ["longest"] * 100_000),
                 [(0, 4, 0.5)], id="100,000 strategy names"),
    pytest.param(lambda: F("xaby", "ab", False, False, "levenshtein", 1.0, 1,
                           tuple(["shortest", "best_match"] * 50_000)),
                 [(1, 2, 0.5)], id="100,000 strategy names in a tuple"),
    # Caller objects that raise, lie or return the wrong type.
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", FloatRaises(), 0, []),
                 raises(Boom, "__float__"), id="__float__ raises: passes unchanged"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", FloatWrongType(), 0, []),
                 raises(TypeError, r"^argument 'threshold': .*__float__ returned non-float"),
                 id="__float__ returns a str"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", IndexOnly(), 0, ["shortest"]),
                 [(0, 1, 1.0)], id="__index__ stands in for __float__"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", 0.0, IndexRaises(), []),
                 raises(Boom, "__index__"), id="__index__ raises: passes unchanged"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", 0.0, IndexWrongType(), []),
                 raises(TypeError, r"^argument 'threshold_kind': .*__index__ returned non-int"),
                 id="__index__ returns a float"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", 0.0, IndexTooLarge(), []),
                 raises(OverflowError, "^out of range integral type conversion attempted$"),
                 id="__index__ returns 300"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["longest"], iter_=raise_boom)),
                 raises(Boom, "protocol"), id="__iter__ raises: passes unchanged"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names([], iter_=lambda self: 5)),
                 raises(TypeError, r"^argument 'strategies': iter\(\) returned non-iterator"),
                 id="__iter__ returns an int"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["a", "b"], next_=raise_boom)),
                 raises(Boom, "protocol"), id="__next__ raises after one name"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["a", "b"], next_=lambda: 3)),
                 raises(TypeError, "^argument 'strategies': 'int' object cannot be converted "
                                   "to 'PyString'$"),
                 id="__next__ returns an int"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["longest"], len_=raise_boom)),
                 [(0, 2, 0.0)], id="__len__ raises: only a size hint"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["longest"],
                                                                len_=lambda self: 2**62)),
                 [(0, 2, 0.0)], id="__len__ claims 2**62 items"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["longest"],
                                                                len_=lambda self: -5)),
                 [(0, 2, 0.0)], id="__len__ is negative"),
    pytest.param(lambda: E("aaaa", "aa", False, False, Names(["longest"],
                                                                len_=lambda self: "3")),
                 [(0, 2, 0.0)], id="__len__ returns a str"),
    pytest.param(lambda: E("aaaa", "aa", False, False, GetitemOnly(["longest", "x"])),
                 [(0, 2, 0.0)], id="__getitem__ only, ends with IndexError"),
    pytest.param(lambda: E("aaaa", "aa", False, False, GetitemOnly(["longest", "x"], 1)),
                 raises(Boom, "__getitem__"), id="__getitem__ raises"),
    pytest.param(lambda: F("abc", "b", False, False, "levenshtein", ReentrantFloat(), 0,
                           ["best_match"]),
                 [(1, 2, 0.0)], id="__float__ calls the module again"),
    # str subclasses count by their text, not by their Python methods.
    pytest.param(lambda: E(Sly("x ab ab"), Sly("ab"), False, False, [Sly("longest")]),
                 [(2, 4, 0.0), (5, 7, 0.0)], id="str subclass text"),
    pytest.param(lambda: F("abc", "abd", False, False, Sly("levenshtein"), 1.0, 0, []),
                 [(0, 3, 1.0)], id="str subclass metric"),
    pytest.param(lambda: F("abc", "abd", False, False, Sly("no such metric"), 1.0, 0, []),
                 raises(PanicException, "Invalid distance metric"),
                 id="str subclass that equals everything is still unknown"),
    pytest.param(lambda: T("a-b-a-b", Sly("a-b"), Sly("-"), False, False),
                 [(0, 3, 0.0), (4, 7, 0.0)], id="str subclass separator"),
]


@pytest.mark.parametrize("call, outcome", HOSTILE)
def test_hostile_input(call, outcome):
    if isinstance(outcome, tuple):
        _, error, match = outcome
        with quiet_stderr(), pytest.raises(error, match=match):
            call()
    else:
        assert call() == outcome
    assert E("x ab", "ab", False, False, []) == [(2, 4, 0.0)]


def test_float_subclass_from_float_is_taken_with_the_interpreters_warning():
    with pytest.warns(DeprecationWarning, match="__float__ returned non-float"):
        assert F("abc", "b", False, False, "levenshtein", FloatLiesWithSubclass(), 0,
                 ["best_match"]) == [(1, 2, 0.0)]


# ---------------------------------------------------------------- exhausted memory

OUT_OF_MEMORY = r"""
import resource, spotter
text = "ab " * 20_000_000  # 60 MB, allocated before the limit
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 150 * 2**20, resource.RLIM_INFINITY))
# Twenty million results each: memory runs out either in the logic
# (MemoryError) or while the interpreter builds the result's objects
# (PanicException "Python API call failed"), whichever allocation comes first.
calls = {
    "exact_raw_extract": lambda: spotter.exact_raw_extract(text, "ab", False, False, []),
    "exact_token_extract": lambda: spotter.exact_token_extract(text, "ab", " ", False, False),
    "fuzzy_raw_extract": lambda: spotter.fuzzy_raw_extract(
        text, "ab", False, False, "levenshtein", 0.0, 0, []),
    "fuzzy_token_extract": lambda: spotter.fuzzy_token_extract(
        text, "ab", " ", False, False, "levenshtein", 0.0, 0, []),
    # The binding's own copy of a str argument does not fit.
    "binding copy": lambda: spotter.exact_raw_extract(
        "x", "y", False, False, [text, text, text]),
}
for name, call in calls.items():
    try:
        call()
        print(name + ": returned")
    except MemoryError:
        print(name + ": MemoryError")
    except BaseException as error:  # PanicException is not an Exception
        print(name + ":", type(error).__name__, error)
    print(spotter.fuzzy_token_extract("i love new yrok", "new york", " ", False, False,
                                      "levenshtein", 2.0, 0, ["best_match"]))
"""


@pytest.mark.no_sanitizer
def test_every_function_survives_exhausted_memory_and_goes_on_working():
    result = subprocess.run([sys.executable, "-c", OUT_OF_MEMORY], capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    names = ["exact_raw_extract", "exact_token_extract", "fuzzy_raw_extract",
             "fuzzy_token_extract", "binding copy"]
    assert [line.split(": ")[0] for line in lines[::2]] == names
    assert lines[1::2] == ["[(7, 15, 2.0)]"] * len(names)
    for name, line in zip(names, lines[::2]):
        outcomes = {"MemoryError"} if name == "binding copy" else {
            "MemoryError", "PanicException Python API call failed"}
        assert line.split(": ")[1] in outcomes, line


# ---------------------------------------------------------------- threads

THREAD_CALLS = [
    (E, ("x ab ab", "ab", False, True, ["longest"])),
    (E, ("Ship to CAFÉ NOËL, not café noel", "café noël", True, True, [])),
    (T, ("i love new york", "NEW york", " ", True, False)),
    (T, ("xababababy", "y", "abab", False, False)),
    (F, ("hello world " * 20, "world", False, False, "levenshtein", 0.2, 1, ["best_match"])),
    (F, ("the quick brown fox", "quikc", True, False, "jaro_winkler", 0.3, 1, ["longest"])),
    (FT, ("i love new yrok " * 20, "new york", " ", False, False, "damerau_levenshtein", 1.0, 0,
          ["best_match"])),
    (FT, ("a a a", "a a", " ", False, False, "osa", 0.0, 0, ["best_match"])),
    (F, ("some text", "text", False, False, "no such metric", 1.0, 0, [])),
    (E, ("text", 3, False, False, [])),
]


def outcome(function, args):
    try:
        return function(*args)
    except BaseException as error:
        return (type(error), error.args)


def test_eight_threads_get_the_serial_results():
    with quiet_stderr():
        serial = [outcome(f, args) for f, args in THREAD_CALLS]
        mismatches, finished = [], []
        deadline = time.monotonic() + 3.0
        start = threading.Barrier(8)

        def worker(shift):
            start.wait()
            rounds = 0
            while time.monotonic() < deadline:
                for i in range(len(THREAD_CALLS)):
                    j = (i + shift) % len(THREAD_CALLS)
                    got = outcome(*THREAD_CALLS[j])
                    if got != serial[j]:
                        mismatches.append((j, got))
                rounds += 1
            finished.append(rounds)

        threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert mismatches == []
    assert len(finished) == 8 and min(finished) > 0


# ---------------------------------------------------------------- sub-interpreters

SUBINTERPRETER = r"""
try:
    import spotter
except ImportError as error:
    result = "ImportError: " + str(error)
else:
    result = "imported"
"""


# The interpreters module under its name up to 3.12 and from 3.13 on, and a
# call creating an interpreter with its own settings or with the main one's
# (which lets modules without multi-phase initialisation import).
INTERPRETERS = r"""
try:
    import _interpreters as interpreters
    def create_interpreter(isolated):
        return interpreters.create("isolated" if isolated else "legacy")
except ImportError:
    import _xxsubinterpreters as interpreters
    def create_interpreter(isolated):
        return interpreters.create(isolated=isolated)
"""


@pytest.mark.parametrize("isolated", [False, True], ids=["shared settings", "isolated"])
def test_second_interpreter_from_the_interpreters_module_gets_import_error(isolated, tmp_path):
    names = {}
    try:
        exec(INTERPRETERS, names)
    except ImportError:
        pytest.skip("no interpreters module")
    interpreters = names["interpreters"]
    out = tmp_path / "result"
    interpreter = names["create_interpreter"](isolated)
    try:
        code = SUBINTERPRETER + f"open({str(out)!r}, 'w').write(result)\n"
        assert interpreters.run_string(interpreter, code) is None
    finally:
        interpreters.destroy(interpreter)
    result = out.read_text()
    # With shared settings the module's own check refuses; an isolated
    # interpreter is refused by the import system before the module runs.
    assert result.startswith("ImportError: ") and "subinterpreters" in result.replace("-", "")
    assert E("x ab", "ab", False, False, []) == [(2, 4, 0.0)]


def test_interpreter_that_imports_first_keeps_the_module():
    # A fresh process whose first import happens in a second interpreter. Up
    # to 3.12 that interpreter keeps the module, even after it is destroyed,
    # and the main one is refused; from 3.13 on, the interpreter initialises a
    # module like this one in the main interpreter first, so the main one keeps
    # it. Nothing crashes either way.
    code = INTERPRETERS + r"""
interpreter = create_interpreter(isolated=False)
try:
    failed = interpreters.run_string(interpreter,
        "import spotter; assert spotter.exact_raw_extract('ab', 'ab', False, False, []) == [(0, 2, 0.0)]")
except Exception as error:  # up to 3.12 a failure is raised, from 3.13 on returned
    failed = error
print("second:", "refused" if failed else "imported")
interpreters.destroy(interpreter)
try:
    import spotter
    print("main: imported")
except ImportError as error:
    print("main: refused:", error)
import gc; gc.collect()
print("alive")
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    if sys.version_info >= (3, 13):
        assert lines == ["second: refused", "main: imported", "alive"]
    else:
        assert lines[0] == "second: imported" and lines[2] == "alive"
        assert lines[1].startswith("main: refused:") and "sub-interpreters" in lines[1]
