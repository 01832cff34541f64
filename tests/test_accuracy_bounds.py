"""The accuracy report's figures stay within the bounds it prints, and the
examples of the routine reference still give the outputs shown there.

The figures come from the package tools/accuracy (references: pyerfa, PyEphem
and the exact two-body solution of support.twobody); docs/accuracy.md is what
`python -m accuracy` writes.
"""

import doctest
import importlib.util
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent

pytest.importorskip("erfa")
pytest.importorskip("ephem")


def _load_accuracy():
    """The package tools/accuracy, loaded from its file: tools/ is not on the path."""
    found = importlib.util.spec_from_file_location(
        "accuracy", ROOT / "tools" / "accuracy" / "__init__.py"
    )
    module = importlib.util.module_from_spec(found)
    sys.modules["accuracy"] = module  # for the package's relative imports
    found.loader.exec_module(module)
    return module


accuracy = _load_accuracy()


@pytest.fixture(scope="module")
def rows():
    computed, _, _ = accuracy.compute()
    return {row["id"]: row for row in computed.all_rows()}


def test_every_bound_has_a_row(rows):
    assert set(rows) == set(accuracy.BOUNDS)


@pytest.mark.parametrize("rid", sorted(accuracy.BOUNDS))
def test_within_bound(rows, rid):
    row = rows[rid]
    assert row["max"] <= row["bound"], "%s: largest error %g %s, bound %g" % (
        rid,
        row["max"],
        row["unit"],
        row["bound"],
    )


def test_reference_examples():
    pytest.importorskip("quelmkit.vec")
    result = doctest.testfile(
        str(ROOT / "docs" / "reference.md"), module_relative=False, verbose=False, report=True
    )
    assert result.failed == 0, "%d of %d examples in docs/reference.md differ" % (
        result.failed,
        result.attempted,
    )
