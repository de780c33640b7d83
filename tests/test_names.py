"""The metric and strategy names are listed once, in spotter_cli.names; what else
lists them must agree with it."""

import ast

from model import fuzzy
from spotter_cli.names import METRICS, STRATEGIES
from spotter_command import ROOT

STUB = ROOT / "python" / "stubs" / "spotter-stubs" / "__init__.pyi"


def stub_literal(alias):
    """The strings of the `Literal[...]` that the stub assigns to `alias`, in order."""
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if isinstance(node, ast.AnnAssign) and getattr(node.target, "id", None) == alias:
            names = node.value.slice
            return tuple(ast.literal_eval(names)) if isinstance(names, ast.Tuple) else (
                ast.literal_eval(names),)
    raise AssertionError(f"{alias} not found in {STUB}")


def test_stub_literals_match_the_names():
    assert stub_literal("MetricName") == METRICS
    assert stub_literal("StrategyName") == STRATEGIES


def test_reference_model_covers_exactly_the_metrics():
    assert sorted(fuzzy.METRICS) == sorted(METRICS)
