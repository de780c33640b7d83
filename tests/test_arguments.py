"""Binding and conversion of arguments, with the exact messages a caller sees."""

import numpy
import pytest

import spotter

ERE = spotter.exact_raw_extract
FRE = spotter.fuzzy_raw_extract


def call_error(function, *args, **kwargs):
    with pytest.raises(BaseException) as caught:
        function(*args, **kwargs)
    return caught.value


BINDING_CASES = [
    ("missing four", ERE, ("a",), {},
     "exact_raw_extract() missing 4 required positional arguments: 'pattern', "
     "'case_insensitive', 'special_char_insensitive', and 'strategies'"),
    ("missing one", ERE, ("a", "b", False, False), {},
     "exact_raw_extract() missing 1 required positional argument: 'strategies'"),
    ("missing two", ERE, ("a", "b", False), {},
     "exact_raw_extract() missing 2 required positional arguments: "
     "'special_char_insensitive' and 'strategies'"),
    ("missing around keywords", ERE, (), {"pattern": "b", "strategies": []},
     "exact_raw_extract() missing 3 required positional arguments: 's', "
     "'case_insensitive', and 'special_char_insensitive'"),
    ("too many", ERE, ("a", "b", False, False, [], 1), {"bogus": 1},
     "exact_raw_extract() takes 5 positional arguments but 6 were given"),
    ("multiple values", ERE, ("a", "b"), {"strategies": [], "s": "x"},
     "exact_raw_extract() got multiple values for argument 's'"),
    ("unexpected keyword", ERE, ("a", "b", False, False, []), {"Pattern": "b"},
     "exact_raw_extract() got an unexpected keyword argument 'Pattern'"),
    ("no strategies for exact tokens", spotter.exact_token_extract,
     ("a", "b", " ", False, False), {"strategies": []},
     "exact_token_extract() got an unexpected keyword argument 'strategies'"),
    ("binding before conversion", ERE, (1, "b"), {"s": 2},
     "exact_raw_extract() got multiple values for argument 's'"),
]


@pytest.mark.parametrize("function, args, kwargs, message",
                         [case[1:] for case in BINDING_CASES],
                         ids=[case[0] for case in BINDING_CASES])
def test_binding_errors(function, args, kwargs, message):
    error = call_error(function, *args, **kwargs)
    assert type(error) is TypeError
    assert str(error) == message


def test_keyword_without_utf8_form_is_unexpected():
    error = call_error(ERE, "a", "b", False, False, [], **{"\udcff": 1})
    assert type(error) is TypeError
    assert str(error) == "exact_raw_extract() got an unexpected keyword argument '\udcff'"


def fuzzy(**override):
    arguments = dict(s="abc", pattern="abc", case_insensitive=False,
                     special_char_insensitive=False, metric="levenshtein", threshold=0.0,
                     threshold_kind=0, strategies=[])
    arguments.update(override)
    return arguments


class Nested:
    class Inner:
        pass


CONVERSION_CASES = [
    ("text not str", fuzzy(s=1), TypeError,
     "argument 's': 'int' object cannot be converted to 'PyString'"),
    ("first bad argument decides", fuzzy(s=1, strategies="x"), TypeError,
     "argument 's': 'int' object cannot be converted to 'PyString'"),
    ("metric bytes", fuzzy(metric=b"levenshtein"), TypeError,
     "argument 'metric': 'bytes' object cannot be converted to 'PyString'"),
    ("nested type name", fuzzy(pattern=Nested.Inner()), TypeError,
     "argument 'pattern': 'Nested.Inner' object cannot be converted to 'PyString'"),
    ("flag int", fuzzy(case_insensitive=1), TypeError,
     "argument 'case_insensitive': 'int' object cannot be converted to 'PyBool'"),
    ("flag None", fuzzy(special_char_insensitive=None), TypeError,
     "argument 'special_char_insensitive': 'NoneType' object cannot be converted to 'PyBool'"),
    ("threshold str", fuzzy(threshold="1"), TypeError,
     "argument 'threshold': must be real number, not str"),
    ("threshold huge int", fuzzy(threshold=10**400), OverflowError,
     "int too large to convert to float"),
    ("kind 256", fuzzy(threshold_kind=256), OverflowError,
     "out of range integral type conversion attempted"),
    ("kind -1", fuzzy(threshold_kind=-1), OverflowError,
     "out of range integral type conversion attempted"),
    ("kind beyond long", fuzzy(threshold_kind=2**80), OverflowError,
     "Python int too large to convert to C long"),
    ("kind float", fuzzy(threshold_kind=1.0), TypeError,
     "argument 'threshold_kind': 'float' object cannot be interpreted as an integer"),
    ("strategies str", fuzzy(strategies="best_match"), TypeError,
     "argument 'strategies': Can't extract `str` to `Vec`"),
    ("strategies set", fuzzy(strategies=set()), TypeError,
     "argument 'strategies': 'set' object cannot be converted to 'Sequence'"),
    ("strategies generator", fuzzy(strategies=(x for x in ["a"])), TypeError,
     "argument 'strategies': 'generator' object cannot be converted to 'Sequence'"),
    ("strategies item", fuzzy(strategies=["best_match", 3]), TypeError,
     "argument 'strategies': 'int' object cannot be converted to 'PyString'"),
    ("strategies bytes", fuzzy(strategies=b"ab"), TypeError,
     "argument 'strategies': 'int' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("arguments, kind, message", [case[1:] for case in CONVERSION_CASES],
                         ids=[case[0] for case in CONVERSION_CASES])
def test_conversion_errors(arguments, kind, message):
    error = call_error(FRE, **arguments)
    assert type(error) is kind
    assert str(error) == message
    assert error.__cause__ is None
    if kind is TypeError:
        assert error.__suppress_context__


def test_lone_surrogate_raises_the_interpreters_encode_error():
    error = call_error(ERE, "a\ud800", "a", False, False, [])
    assert type(error) is UnicodeEncodeError


def test_conversion_error_keeps_the_cause_not_the_original():
    class Bad:
        def __float__(self):
            try:
                raise KeyError("inner")
            except KeyError as inner:
                raise TypeError("no float today") from inner

    error = call_error(FRE, **fuzzy(threshold=Bad()))
    assert type(error) is TypeError
    assert str(error) == "argument 'threshold': no float today"
    assert type(error.__cause__) is KeyError
    assert error.__suppress_context__


class TypeErrorSubclass(TypeError):
    pass


def test_other_exceptions_from_caller_code_pass_unchanged():
    class RaisesValue:
        def __index__(self):
            raise ValueError("from __index__")

    class RaisesSubclass:
        def __float__(self):
            raise TypeErrorSubclass("from __float__")

    assert str(call_error(FRE, **fuzzy(threshold_kind=RaisesValue()))) == "from __index__"
    error = call_error(FRE, **fuzzy(threshold=RaisesSubclass()))
    assert type(error) is TypeErrorSubclass and str(error) == "from __float__"


@pytest.mark.parametrize("override", [
    {"threshold": 1}, {"threshold": True}, {"threshold_kind": True},
    {"threshold_kind": numpy.uint8(1)}, {"case_insensitive": numpy.bool_(True)},
    {"strategies": ("best_match",)}, {"strategies": b""},
], ids=repr)
def test_accepted_conversions(override):
    assert FRE(**fuzzy(**override)) == [(0, 3, 0.0)]


def test_str_subclass_is_taken_by_its_text():
    class Shouting(str):
        def __str__(self):
            return "NOT THIS"

    assert ERE(Shouting("xab"), Shouting("ab"), False, False, [Shouting("longest")]) == \
        [(1, 3, 0.0)]


def test_threshold_kind_range():
    assert FRE(**fuzzy(threshold_kind=255)) == FRE(**fuzzy(threshold_kind=1))


def test_lying_length_is_only_a_hint():
    class Lying:
        def __len__(self):
            return 2**62

        def __getitem__(self, index):
            if index >= 2:
                raise IndexError
            return "best_match"

    class NoLength:
        def __len__(self):
            raise RuntimeError("ignored")

        def __getitem__(self, index):
            if index >= 1:
                raise IndexError
            return "shortest"

    assert ERE("ab", "ab", False, False, Lying()) == [(0, 2, 0.0)]
    assert ERE("ab", "ab", False, False, NoLength()) == [(0, 2, 0.0)]


def test_panic_from_caller_code_is_resumed(capfd):
    panic_type = None
    try:
        FRE("abc", "abc", False, False, "unknown", 0.0, 0, [])
    except BaseException as error:
        panic_type = type(error)
    capfd.readouterr()

    class PanicsOnIndex:
        def __index__(self):
            raise panic_type("raised by caller code")

    error = call_error(FRE, **fuzzy(threshold_kind=PanicsOnIndex()))
    assert type(error) is panic_type
    assert error.args == ("raised by caller code",)
    err = capfd.readouterr().err
    assert "PanicException" in err and "Python stack trace below:" in err
