"""The search library under the event finders: sample, bracket, refine.

Known functions with known answers: a sine's zeros and maxima to the
tolerance asked for, a step function's change to the unit, NaN taken as
below the level and lowest, and nothing found where there is nothing.
"""

from __future__ import annotations

import math

import numpy as np
import pytest
from quelmkit.sky import search

TAU = 2 * math.pi


def sine(t):
    return np.sin(TAU * t)


def test_sample_grid_spans_each_row_within_the_step():
    t0 = np.array([0.0, 10.0, 5.0])
    t1 = np.array([1.0, 10.3, 5.0])
    grid = search.sample_grid(t0, t1, 0.1)
    assert grid.shape == (3, 11)
    assert (grid[:, 0] == t0).all() and (grid[:, -1] == t1).all()
    assert np.diff(grid, axis=1).max() <= 0.1 + 1e-15
    # A span of no length still gives two samples.
    assert search.sample_grid(np.zeros(1), np.zeros(1), 0.1).shape == (1, 2)


def test_change_brackets_in_order_and_padded():
    up = np.array([[False, True, True, False, True], [True, True, True, True, True]])
    idx, used, count = search.change_brackets(up)
    assert count.tolist() == [3, 0]
    assert idx[0].tolist() == [0, 2, 3]
    assert used.tolist() == [[True, True, True], [False, False, False]]
    idx, used, count = search.change_brackets(np.ones((2, 4), bool))
    assert idx.shape == (2, 0) and used.shape == (2, 0) and count.tolist() == [0, 0]


@pytest.mark.parametrize("tol", [1e-3, 1e-6, 1 / 86400, 1e-10])
def test_the_zeros_of_a_sine_to_the_tolerance(tol):
    roots, rising = search.find_roots(sine, 0.1, 3.3, 0.1, tol)
    expected = np.arange(1, 7) / 2
    assert roots.shape == (6,)
    assert np.abs(roots - expected).max() <= tol
    # Up through 1 (after a half turn down), down through 1.5, ...
    assert rising.tolist() == [False, True, False, True, False, True]


def test_a_level_other_than_zero():
    # sin(2 pi t) = 0.5 at t = 1/12 and 5/12 (+ whole turns).
    roots, rising = search.find_roots(sine, 0.0, 1.0, 0.05, 1e-9, level=0.5)
    assert roots == pytest.approx([1 / 12, 5 / 12], abs=1e-9)
    assert rising.tolist() == [True, False]


@pytest.mark.parametrize("tol", [1e-3, 1e-6])
def test_the_maxima_and_minima_of_a_sine_to_the_tolerance(tol):
    t, h = search.find_maxima(sine, 0.0, 3.0, 0.1, tol)
    assert np.abs(t - (np.arange(3) + 0.25)).max() <= tol
    # The value at the best point is at least that of a point tol away.
    assert (h >= np.sin(TAU * (0.25 + tol)) - 1e-15).all()
    t, h = search.find_maxima(lambda x: -sine(x), 0.0, 3.0, 0.1, tol)
    assert np.abs(t - (np.arange(3) + 0.75)).max() <= tol
    assert (-h <= -np.sin(TAU * (0.25 + tol)) + 1e-15).all()


def test_golden_section_keeps_the_known_point_when_nothing_is_better():
    # The bracket's best point is given; a flat function never beats it.
    a, b = np.array([[0.0]]), np.array([[1.0]])
    known_t, known_h = np.array([[0.3]]), np.array([[0.0]])
    t, h = search.golden_section(np.zeros_like, a, b, np.float64(1.0), known_t, known_h, 1e-6)
    assert t[0, 0] == 0.3 and h[0, 0] == 0.0
    # A zero-width bracket costs one call and returns the known point.
    f = search.Counted(sine)
    t, _ = search.golden_section(
        f, b, b, np.float64(1.0), np.array([[1.0]]), np.array([[sine(1.0)]]), 1e-6
    )
    assert f.calls == 1 and t[0, 0] == 1.0


def test_illinois_refines_many_brackets_at_once_and_counts_calls():
    a = np.array([[0.4, 0.9, 0.2]])
    b = np.array([[0.6, 1.2, 0.2]])  # the last: a padding bracket of no width
    f = search.Counted(sine)
    ga, gb = f(a), f(b)
    ga[0, 2], gb[0, 2] = 1.0, -1.0
    roots = search.illinois(f, a, b, ga, gb, np.float64(0.0), 1e-12)
    assert roots[0, :2] == pytest.approx([0.5, 1.0], abs=1e-12)
    assert roots[0, 2] == 0.2
    # Superlinear: far fewer calls than bisection's 40 to 1e-12.
    assert f.calls - 2 < 15


def test_nan_counts_as_below_the_level_and_lowest():
    # The function stops (NaN) at t = 3.15, while above zero: a fall there,
    # and the highest point before it is the edge.
    def cut(t):
        return np.where(t < 3.15, sine(t), np.nan)

    roots, rising = search.find_roots(cut, 0.1, 3.3, 0.1, 1e-9)
    assert roots == pytest.approx([0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.15], abs=1e-9)
    assert rising.tolist() == [False, True, False, True, False, True, False]
    t, _ = search.find_maxima(cut, 0.0, 3.3, 0.1, 1e-7)
    assert t == pytest.approx([0.25, 1.25, 2.25, 3.15], abs=1e-7)
    # NaN everywhere: nothing above, nothing found.
    nothing = search.find_roots(lambda t: np.full_like(t, np.nan), 0.0, 1.0, 0.1, 1e-9)
    assert nothing[0].size == 0 and nothing[1].size == 0


@pytest.mark.parametrize(
    "f",
    [lambda t: np.ones_like(t), lambda t: -np.ones_like(t), lambda t: t],
    ids=["above", "below", "climbing"],
)
def test_nothing_to_find_gives_empty_arrays(f):
    roots, rising = search.find_roots(f, 1.0, 2.0, 0.1, 1e-9)
    assert roots.shape == (0,) and rising.shape == (0,)
    t, h = search.find_maxima(f, 1.0, 2.0, 0.1, 1e-9)
    assert t.shape == (0,) and h.shape == (0,)


def test_a_function_that_changes_the_shape_is_refused():
    with pytest.raises(ValueError, match="shape"):
        search.find_roots(lambda t: t[..., :1], 0.0, 1.0, 0.1, 1e-9)


@pytest.mark.parametrize(
    "lo, hi, edge",
    [
        ([0], [10**6], [1]),  # the change just after lo
        ([0], [10**6], [10**6]),  # at hi itself
        ([-5, 100, 2**40], [5, 10**5, 2**41], [0, 31337, 2**40 + 12345]),
    ],
)
def test_bisect_steps_finds_a_step_to_the_unit(lo, hi, edge):
    lo, hi, edge = (np.array(v, dtype="int64") for v in (lo, hi, edge))
    calls = []

    def step(s):
        calls.append(s.size)
        # Each bracket's own step, told apart by where it lies.
        e = edge[np.searchsorted(hi, s)]
        return np.where(s >= e, 7, 3)

    first = search.bisect_steps(step, lo, hi, np.full(lo.shape, 3))
    assert first.tolist() == edge.tolist()
    assert len(calls) <= math.ceil(math.log2(float((hi - lo).max()))) + 1


def test_bisect_steps_with_nothing_open_calls_nothing():
    def never(s):
        raise AssertionError("called")

    out = search.bisect_steps(never, np.array([4, 9]), np.array([5, 10]), np.array([0, 0]))
    assert out.tolist() == [5, 10]
    assert search.bisect_steps(never, np.zeros(0), np.zeros(0), np.zeros(0)).size == 0


def test_fixed_point_converges_or_stops():
    x = search.fixed_point(math.cos, 1.0, 1e-12, 200)
    assert x == pytest.approx(0.7390851332151607, abs=1e-11)
    # A map that never settles is stopped after the iterations allowed.
    seen = []
    assert search.fixed_point(lambda v: seen.append(v) or -v, 1.0, 1e-9, 5) == -1.0
    assert len(seen) == 5
