"""The module object, its functions, results and internal failures."""

import importlib
import inspect
import subprocess
import sys

import pytest

import spotter

FUNCTIONS = {
    "exact_raw_extract": ["s", "pattern", "case_insensitive", "special_char_insensitive",
                          "strategies"],
    "exact_token_extract": ["s", "pattern", "tokenizer_pattern", "case_insensitive",
                            "special_char_insensitive"],
    "fuzzy_raw_extract": ["s", "pattern", "case_insensitive", "special_char_insensitive",
                          "metric", "threshold", "threshold_kind", "strategies"],
    "fuzzy_token_extract": ["s", "pattern", "tokenizer_pattern", "case_insensitive",
                            "special_char_insensitive", "metric", "threshold",
                            "threshold_kind", "strategies"],
}


def test_module_surface():
    assert spotter.__all__ == list(FUNCTIONS)
    assert spotter.__doc__
    assert not hasattr(spotter, "PanicException")
    for name, parameters in FUNCTIONS.items():
        function = getattr(spotter, name)
        assert function.__name__ == name
        assert function.__module__ == "spotter"
        assert function.__doc__ is None
        assert function.__text_signature__ == "(" + ", ".join(parameters) + ")"
        assert list(inspect.signature(function).parameters) == parameters


def test_reimport_and_reload_give_the_same_objects():
    module, function = spotter, spotter.exact_raw_extract
    del sys.modules["spotter"]
    again = importlib.import_module("spotter")
    assert again is module and again.exact_raw_extract is function
    assert importlib.reload(again) is module
    assert module.exact_raw_extract is function
    assert module.__all__ == list(FUNCTIONS)


def test_positional_keyword_and_mixed_calls_agree():
    arguments = dict(s="x ab ab", pattern="ab", case_insensitive=False,
                     special_char_insensitive=False, strategies=["longest"])
    expected = [(2, 4, 0.0), (5, 7, 0.0)]
    assert spotter.exact_raw_extract(*arguments.values()) == expected
    assert spotter.exact_raw_extract(**dict(reversed(arguments.items()))) == expected
    assert spotter.exact_raw_extract("x ab ab", "ab", strategies=["longest"],
                                     special_char_insensitive=False,
                                     case_insensitive=False) == expected


def test_results_are_fresh_lists_of_int_int_float_tuples():
    first = spotter.exact_raw_extract("abc", "zz", False, False, [])
    second = spotter.exact_raw_extract("abc", "zz", False, False, [])
    assert first == [] and second == [] and first is not second
    result = spotter.exact_raw_extract("ab ab", "ab", False, False, [])
    for item in result:
        assert type(item) is tuple and len(item) == 3
        assert [type(v) for v in item] == [int, int, float]
        assert item[2] == 0.0


def panic():
    """Triggers an internal failure: the unknown metric name at the first window."""
    spotter.fuzzy_raw_extract("some text", "text", False, False, "no such metric", 1.0, 0, [])


def test_internal_failure_is_a_panic_exception_with_a_diagnostic(capfd):
    with pytest.raises(BaseException) as caught:
        try:
            panic()
        except Exception:  # PanicException must get through this
            pytest.fail("PanicException was caught as an Exception")
    error = caught.value
    assert type(error).__name__ == "PanicException"
    assert type(error).__module__ != "spotter"
    assert type(error).__mro__[1] is BaseException
    assert error.args == ("Invalid distance metric",)
    assert type(error).__doc__
    err = capfd.readouterr().err
    assert "Invalid distance metric" in err and "<unnamed>" in err
    # One type for the process, and the module works on.
    with pytest.raises(type(error)):
        panic()
    assert spotter.exact_raw_extract("ab", "ab", False, False, []) == [(0, 2, 0.0)]


def test_second_interpreter_gets_import_error(tmp_path):
    _testcapi = pytest.importorskip("_testcapi")
    out = tmp_path / "result"
    code = (
        "try:\n"
        "    import spotter\n"
        "    result = 'imported'\n"
        "except ImportError as error:\n"
        "    result = 'ImportError: ' + str(error)\n"
        f"open({str(out)!r}, 'w').write(result)\n"
    )
    assert _testcapi.run_in_subinterp(code) == 0
    result = out.read_text()
    assert result.startswith("ImportError: ") and "sub-interpreters" in result
    assert spotter.exact_raw_extract("ab", "ab", False, False, []) == [(0, 2, 0.0)]


@pytest.mark.no_sanitizer
def test_exhausted_memory_inside_the_logic_is_a_memory_error():
    # In a child process, so that the lowered address-space limit stays there.
    # The text's lowercased copy does not fit; running out while the
    # interpreter builds a result is covered in test_reliability.
    code = r"""
import resource, spotter
text = "ab " * 20_000_000  # 60 MB, allocated before the limit
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + 30 * 2**20, resource.RLIM_INFINITY))
try:
    spotter.fuzzy_raw_extract(text, "zz", True, False, "jaro", 0.0, 1, [])
except MemoryError:
    print("MemoryError")
print(spotter.exact_raw_extract("x ab", "ab", False, False, []))
"""
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["MemoryError", "[(2, 4, 0.0)]"]
