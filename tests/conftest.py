"""Shared pytest set-up: the long property runs and the sanitizer run."""

import os

import pytest
from hypothesis import settings

# `pytest --long` (make test-long): every property test runs at least this
# many examples, whatever its own @settings ask for.
LONG_EXAMPLES = 20_000
# Under the sanitizers each call costs several times as much: every property
# test runs there, with this share of its own examples (the ordinary run keeps
# them all, and the fuzz harnesses search the same paths at length).
SANITIZER_EXAMPLES_SHARE = 1 / 5


def pytest_addoption(parser):
    parser.addoption("--long", action="store_true",
                     help=f"run every property test with at least {LONG_EXAMPLES} examples")


def under_sanitizer():
    """Whether the AddressSanitizer runtime is loaded (make test-asan)."""
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()


def pytest_configure(config):
    if under_sanitizer():
        # This process read its options at start-up and checks for leaks at
        # exit. Child processes that the tests start (the command-line tool, a
        # cluster, the out-of-memory child) inherit the preloaded runtime and
        # are still checked for memory errors, but not for the interpreter's
        # leaks at their exit, which only this process has suppressions for.
        options = os.environ.get("ASAN_OPTIONS", "")
        os.environ["ASAN_OPTIONS"] = options.replace("detect_leaks=1", "detect_leaks=0")


def pytest_collection_modifyitems(config, items):
    if under_sanitizer():
        # The sanitizer's allocator ends the process on exhausted memory
        # instead of throwing std::bad_alloc.
        skip = pytest.mark.skip(reason="exhausted memory is fatal under AddressSanitizer")
        for item in items:
            if item.get_closest_marker("no_sanitizer"):
                item.add_marker(skip)
    if config.getoption("--long"):
        set_examples(items, lambda own: max(own, LONG_EXAMPLES))
    elif under_sanitizer():
        set_examples(items, lambda own: max(1, round(own * SANITIZER_EXAMPLES_SHARE)))


def set_examples(items, examples):
    """Gives each property test examples(its own number of examples)."""
    done = set()  # the cases of a parametrized test share one function
    for item in items:
        test = getattr(item, "obj", None)
        if getattr(test, "is_hypothesis_test", False) and test not in done:
            done.add(test)
            # The decorator's settings live on the test; change them in place.
            own = test._hypothesis_internal_use_settings
            test._hypothesis_internal_use_settings = settings(
                own, max_examples=examples(own.max_examples), deadline=None)
