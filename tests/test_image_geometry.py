"""Pixel-grid distances of quelm3: pythc, pytha, centr, centrin, centrout."""

import math

import pytest
import quelm3
from hypothesis import given, settings
from hypothesis import strategies as st

NAN = float("nan")

SETTINGS = settings(derandomize=True, max_examples=300, deadline=None)


def bits(*values):
    return tuple(float.hex(v) for v in values)


# (id, routine, args, result)
EXACT_CASES = [
    ("pythc-3-4", "pythc", (3, 4), 5.0),
    ("pythc-negative-legs", "pythc", (-3, -4), 5.0),
    ("pytha-3-5", "pytha", (3, 5), 4.0),
    ("pytha-leg-equals-hypotenuse", "pytha", (-5, 5), 0.0),
    ("centrin-near-side", "centrin", (3, 1, 0.5, 5, 5, 0), 1.5),
    ("centrout-finer-grid", "centrout", (1.5, 2, 10, 20), 5.0),
    # the offset is subtracted first: x - (xs + x0) would end in ...05
    ("centrin-grouping-x", "centrin", (0.6, 0.154, 0.5, 2, 2, 0), 0.05400000000000002),
    ("centrin-grouping-y", "centrin", (2, 2, 0, 0.6, 0.154, 0.5), 0.05400000000000002),
]


@pytest.mark.parametrize(
    "routine,args,result", [c[1:] for c in EXACT_CASES], ids=[c[0] for c in EXACT_CASES]
)
def test_exact_distances(routine, args, result):
    assert bits(getattr(quelm3, routine)(*args)) == bits(result)


@pytest.mark.parametrize("b,c", [(5, 3), (-5, 3), (1, 0)], ids=["5-3", "neg-leg", "zero-hyp"])
def test_pytha_leg_longer_than_hypotenuse_is_nan(b, c):
    assert math.isnan(quelm3.pytha(b, c))


def test_centrout_scales_the_reference_point_before_subtracting():
    # 9.91 * 10 - 115 and (9.91 - 11.5) * 10 differ in the last bits
    assert bits(quelm3.centrout(9.91, 0, 115, 0)) == bits(15.900000000000006)
    assert bits(quelm3.centrout(0, 9.91, 0, 115)) == bits(15.900000000000006)


# The nine cells of the offset table.  The pixel sits at (x0 + 1, y0 + 1.5)
# times the signs, so the offset corner is at (1.5, 2) times the signs and
# every distance is exact: 2.5 at a corner, 1.5 or 2 at a side, 0 at the centre.
X0, Y0 = 10.0, -4.0
CELLS = [
    ("x<,y<", -1, -1, 2.5, -0.5, -0.5),
    ("x<,y=", -1, 0, 1.5, -0.5, 0.0),
    ("x<,y>", -1, 1, 2.5, -0.5, 0.5),
    ("x=,y<", 0, -1, 2.0, 0.0, -0.5),
    ("x=,y=", 0, 0, 0.0, 0.0, 0.0),
    ("x=,y>", 0, 1, 2.0, 0.0, 0.5),
    ("x>,y<", 1, -1, 2.5, 0.5, -0.5),
    ("x>,y=", 1, 0, 1.5, 0.5, 0.0),
    ("x>,y>", 1, 1, 2.5, 0.5, 0.5),
]


@pytest.mark.parametrize("sx,sy,c,xs,ys", [c[1:] for c in CELLS], ids=[c[0] for c in CELLS])
def test_centr_offset_table(sx, sy, c, xs, ys):
    result = quelm3.centr(X0 + sx * 1.0, X0, Y0 + sy * 1.5, Y0)
    assert bits(*result) == bits(c, xs, ys)


# (id, args, result)
CENTR_CASES = [
    ("same-row", (3, 1, 5, 5), (2.5, 0.5, 0.0)),
    ("diagonal", (0, 1, 0, 1), (math.sqrt(4.5), -0.5, -0.5)),
    ("same-pixel", (1, 1, 1, 1), (0.0, 0.0, 0.0)),
    # -0 compares equal to +0: no offset, and the offsets stay +0
    ("signed-zeros", (-0.0, 0.0, 0.0, -0.0), (0.0, 0.0, 0.0)),
    # the offset is added first: x + (xs - x0) would give 0.946
    ("grouping-x", (0.6, 0.154, 2, 2), (0.9460000000000001, 0.5, 0.0)),
    ("grouping-y", (2, 2, 0.6, 0.154), (0.9460000000000001, 0.0, 0.5)),
]


@pytest.mark.parametrize(
    "args,result", [c[1:] for c in CENTR_CASES], ids=[c[0] for c in CENTR_CASES]
)
def test_centr_values(args, result):
    assert bits(*quelm3.centr(*args)) == bits(*result)


# A NaN in any place zeroes both offsets, even where the other pair differs.
NAN_CASES = [
    ("x", (NAN, 1, 5, 3)),
    ("x0", (3, NAN, 5, 3)),
    ("y", (3, 1, NAN, 3)),
    ("y0", (3, 1, 5, NAN)),
]


@pytest.mark.parametrize("args", [c[1] for c in NAN_CASES], ids=[c[0] for c in NAN_CASES])
def test_centr_nan_gives_zero_offsets(args):
    c, xs, ys = quelm3.centr(*args)
    assert math.isnan(c)
    assert bits(xs, ys) == bits(0.0, 0.0)


# Coordinates on a grid of eighths within +-64: every square below is exact,
# so the corner distances can be compared bit for bit.
eighths = st.integers(-512, 512).map(lambda n: n / 8)


@SETTINGS
@given(x=eighths, x0=eighths, y=eighths, y0=eighths)
def test_centr_and_centrin_give_the_far_and_near_corner(x, x0, y, y0):
    c, xs, ys = quelm3.centr(x, x0, y, y0)
    near = quelm3.centrin(x, x0, xs, y, y0, ys)
    dx, dy = abs(x - x0), abs(y - y0)
    # the offsets push the pixel half a unit further away, centrin half a unit nearer
    assert c * c - near * near == pytest.approx(2 * (dx + dy), rel=1e-12, abs=1e-12)
    if x != x0 and y != y0:
        corners = [
            math.sqrt((x + sx - x0) ** 2 + (y + sy - y0) ** 2)
            for sx in (-0.5, 0.5)
            for sy in (-0.5, 0.5)
        ]
        assert bits(c, near) == bits(max(corners), min(corners))
    else:
        # a matching coordinate gets no offset: the middle of a side, or the centre
        assert (xs == 0) == (x == x0) and (ys == 0) == (y == y0)
        assert bits(c) == bits(math.sqrt((dx + abs(xs)) ** 2 + (dy + abs(ys)) ** 2))
