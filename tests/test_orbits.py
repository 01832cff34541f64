"""Minor-body orbits: truear, finddt and objradec of quelm3.

Evidence used here:
- exact cases and failure paths, compared as float.hex (signs of zero count);
- a short transcription of the defined arithmetic in plain Python floats
  (IEEE doubles and the same C library sin/cos/atan2/pow/sqrt), compared bit
  for bit on varied inputs, which pins the groupings and the regime choice;
- relations that must hold: the conic equation, mirror symmetry in dt,
  finddt inverting truear, objradec reducing to sunrade for r = 0;
- the exact two-body solution at 30 digits (support.twobody) for the real
  sample comets and for the inputs on which the elliptic Newton iteration
  never settles, with tolerances set from measured errors plus a modest margin.
"""

import math

import numpy as np
import pytest
import quelm3
from hypothesis import given, settings
from hypothesis import strategies as st
from support import twobody
from support.nearparabolic import cube_root_difference, series
from support.units import RAD_PER_ARCSEC

PI = 3.141592653589793
K = 0.01720209895
NAN = float("nan")


def nextafter(x, toward):
    return float(np.nextafter(x, toward))  # math.nextafter needs Python 3.9


def ulp(x):
    return float(np.spacing(abs(x)))


BELOW_SERIES = nextafter(0.9999, 0)  # largest e of the elliptic regime

SETTINGS = settings(derandomize=True, max_examples=150, deadline=None)


def hexes(values):
    return tuple(float.hex(v) for v in values)


def angle_diff(a, b):
    return abs(math.remainder(a - b, 2 * math.pi))


# ---------------------------------------------------------------------------
# The defined arithmetic, transcribed in Python floats.  math.sin raises on an
# infinity where C returns NaN, so the Newton loop goes through _sin/_cos.


def _sin(x):
    return math.sin(x) if math.isfinite(x) else NAN


def _cos(x):
    return math.cos(x) if math.isfinite(x) else NAN


def newton(mm, e):
    """The elliptic iteration, uncapped: the eccentric anomaly and the pass count."""
    e1 = (1 + e * _cos(mm)) * (e * _sin(mm)) + mm
    passes = 0
    while True:
        passes += 1
        e2 = e1 - ((e1 - e * _sin(e1)) - mm) / (1 - e * _cos(e1))
        dee = abs(e2 - e1)
        e1 = e2
        if not dee > 1e-06:
            return e1, passes


def mean_anomaly(q, e, dt):
    return (dt * K) / math.pow(q / (1 - e), 1.5)


def elliptic(q, e, dt):
    a = q / (1 - e)
    e1, _ = newton(mean_anomaly(q, e, dt), e)
    xv = (math.cos(e1) - e) * a
    yv = (a * math.sqrt(1 - e * e)) * math.sin(e1)
    return math.sqrt(xv * xv + yv * yv), math.atan2(yv, xv) + 6.283185307179586


# The near-parabolic series, and the difference of cube roots it shares with
# the parabola, are support.nearparabolic's: the accuracy report uses them too.


def parabolic(q, e, dt):
    s = cube_root_difference(((0.01216372081818699 * dt) / math.pow(q, 1.5)) * 1.5)
    return (s * s + 1) * q, 2 * math.atan(s)


def orient(r, truea, peri, node, incl):
    peri, node, incl = peri / 180 * PI, node / 180 * PI, incl / 180 * PI
    u = peri + truea
    xh = (math.cos(node) * math.cos(u) - (math.sin(node) * math.sin(u)) * math.cos(incl)) * r
    yh = (math.cos(u) * math.sin(node) + (math.cos(node) * math.sin(u)) * math.cos(incl)) * r
    zh = (math.sin(incl) * math.sin(u)) * r
    return r, math.atan2(yh, xh), math.atan2(zh, math.sqrt(xh * xh + yh * yh))


def model_truear(q, e, dt, peri, node, incl, regime=None):
    if regime is None:
        regime = elliptic if e < 0.9999 else parabolic if e == 1 else series
    return orient(*regime(q, e, dt), peri, node, incl)


def _acos(x):
    return math.acos(x) if -1 <= x <= 1 else NAN


def _acosh(x):
    return math.acosh(x) if x >= 1 else NAN


def _sqrt(x):
    return math.sqrt(x) if x >= 0 else NAN


def model_finddt(r, q, e):
    if e < 1:
        a = q / (1 - e)
        eanom = _acos((1 - r / a) / e)
        return ((eanom - math.sin(eanom) * e) * math.pow(a, 1.5)) / K
    if e == 1:
        s = _sqrt(r / q - 1)
        return ((((s * s) * s + s * 3) * q) * math.sqrt(q)) / 0.0364911624
    a = q / (1 - e)
    eanom = _acosh(((a - r) * (1 - e)) / (q * e))
    ts = (e * math.sinh(eanom) - eanom) * math.sqrt(math.pow(-a, 3) / K)
    return ((7.62856729 * ts - 1.01279229) + (-0.000302014611) * (ts * ts)) + (
        (ts * ts) * ts
    ) * 2.13485966e-07


def model_objradec(r, lonecl, latecl, xs, ys, ecl):
    xg = (math.cos(lonecl) * r) * math.cos(latecl) + xs
    yg = (math.sin(lonecl) * r) * math.cos(latecl) + ys
    zg = math.sin(latecl) * r
    xe, ye, ze = (
        xg,
        yg * math.cos(ecl) - zg * math.sin(ecl),
        yg * math.sin(ecl) + zg * math.cos(ecl),
    )
    a = math.atan2(ye, xe)
    ra = (2 * PI + a) / PI * 180 / 15 if a < 0 else a / PI * 180 / 15
    de = math.atan2(ze, math.sqrt(xe * xe + ye * ye)) / PI * 180
    return ra, de, math.sqrt((xg * xg + yg * yg) + zg * zg)


# ---------------------------------------------------------------------------
# The exact solution is support.twobody's: universal variable, 30 digits.


def position_errors(result, reference):
    """Relative error of r, and the angle in radians between the two directions."""
    r, lonecl, latecl = result
    rr, (x, y, z) = reference
    got = (
        math.cos(latecl) * math.cos(lonecl),
        math.cos(latecl) * math.sin(lonecl),
        math.sin(latecl),
    )
    want = [float(c / rr) for c in (x, y, z)]
    cross = (
        got[1] * want[2] - got[2] * want[1],
        got[2] * want[0] - got[0] * want[2],
        got[0] * want[1] - got[1] * want[0],
    )
    dot = sum(g * w for g, w in zip(got, want))
    return abs(float((r - rr) / rr)), math.atan2(math.sqrt(sum(c * c for c in cross)), dot)


# ---------------------------------------------------------------------------
# Sample comets, MPC one-line format.

COMET_LINES = """\
    CJ95O010  1997 03 29.0319  0.925246  0.994897  130.7250  281.8047   89.7360  20260922  -2.0  4.0  C/1995 O1 (Hale-Bopp)                                    MPC194091
    CK23A030  2024 09 27.8264  0.391333  1.000178  308.5800   21.6698  139.1001  20260922   6.5  3.2  C/2023 A3 (Tsuchinshan-ATLAS)                            MPEC 2026-O98
    CK14R030  2016 08  8.3994  7.266681  1.000000  113.3732  333.9781   90.7547  20260922   6.5  4.0  C/2014 R3 (PANSTARRS)                                    MPC194139
0001P         2061 08  2.3518  0.571051  0.968024  112.1785   59.2781  162.1895  20260922   5.5  3.2  1P/Halley                                                MPC191592
    CK14UR1N  2031 01 16.6358 10.959407  1.004072  326.0935  190.0054   95.4459  20260922   2.5  3.2  C/2014 UN271 (Bernardinelli-Bernstein)                   MPEC 2026-RA1
0001I         2017 09  9.4886  0.255240  1.199252  241.6845   24.5997  122.6778  20170904  23.0  2.0  1I/`Oumuamua                                             MPC107687
0012P         2024 04 21.2101  0.781945  0.954750  199.0363  255.8681   74.1453  20261031   5.0  6.0  12P/Pons-Brooks                                          MPC194091
    CJ47X01b  1947 10 23.9898  0.124509  0.999438  196.9641  338.0844  140.8695  20261031   9.0  4.0  C/1947 X1-B (Southern comet)                              38,  189
"""


def parse_comet(line):
    """(q, e, peri, node, incl) from the fixed columns of a comet line."""
    return tuple(float(line[a:b]) for a, b in ((30, 39), (41, 49), (51, 59), (61, 69), (71, 79)))


COMETS = {line[102:].split("  ")[0].strip(): parse_comet(line) for line in COMET_LINES.splitlines()}


# ---------------------------------------------------------------------------
# The elliptic Newton iteration: inputs on which it does not settle.
#
# On the first input the loop wanders for 193,995 passes and then converges:
# that result is the defined one and must come back bit for bit.  On the
# others it never gives a finite answer: it overflows into NaN, or cycles
# (8 values; 172,251 values; two neighbouring doubles at mm ~ 1.2e10, where
# their spacing exceeds the 1e-6 tolerance).  There the routine must return
# the actual root of Kepler's equation.

SLOW_BUT_CONVERGES = (0.3, 0.9998999999986204, 23705.12119188162)

NEVER_SETTLES = {
    "overflow-nan": (0.1, 0.9998984693992103, 1881.4550066427648),
    "cycle-8": (0.1, 0.9995076850786073, -618.6522144739146),
    "cycle-172251": (1.0, 0.9997827826746163, 20157.361595725157),
    "cycle-2-huge-mm": (1.0, 0.5, 2e12),
}

HALE_BOPP_ANGLES = (130.725, 281.8047, 89.736)


# The last iterate of this run lies 2 ulp from the correctly rounded root, too
# little to move any result bit, so this pins the converged result rather
# than the size of the pass budget; the detour rows further down would catch
# a budget below about 20,000 passes.
def test_slow_newton_run_keeps_its_converged_bits():
    q, e, dt = SLOW_BUT_CONVERGES
    _, passes = newton(mean_anomaly(q, e, dt), e)
    assert passes == 193995
    got = quelm3.truear(q, e, dt, *HALE_BOPP_ANGLES)
    assert hexes(got) == hexes(model_truear(q, e, dt, *HALE_BOPP_ANGLES))


# Measured: r within 1e-14 relative and the direction within 1.5e-14 rad of
# the 30-digit root for the same (double) mean anomaly; 1e-13 leaves margin.
# The comparison uses the mean anomaly as the routine forms it in doubles: at
# dt = 2e12 that double is itself 1e-7 rad from the exact k dt / a^1.5.
@pytest.mark.parametrize("angles", [(0.0, 0.0, 0.0), HALE_BOPP_ANGLES], ids=["plane", "inclined"])
@pytest.mark.parametrize("q,e,dt", NEVER_SETTLES.values(), ids=NEVER_SETTLES.keys())
def test_unsettled_newton_run_returns_the_kepler_root(q, e, dt, angles):
    got = quelm3.truear(q, e, dt, *angles)
    assert all(math.isfinite(v) for v in got)
    reference = twobody.position(q, e, dt, *angles, mean_anomaly=mean_anomaly(q, e, dt))
    dr, dangle = position_errors(got, reference)
    assert dr < 1e-13
    assert dangle < 1e-13


# Outside q > 0, 0 <= e < 1 there is no root to fall back on: an iteration
# that never settles, or ends in NaN, gives NaN promptly instead of hanging.
@pytest.mark.parametrize(
    "q,e,dt",
    [
        (1.0, -10.0, 1.0),  # Newton cycles between two values
        (0.5, -15.364461607929869, 195.83286676844352),  # another 2-cycle
        (0.3, -0.9998890983343283, 10.601265241732957),  # wanders and overflows to NaN
        (0.0, 0.5, 10.0),
        (-1.0, 0.5, 10.0),
    ],
    ids=["e-10-cycle", "e-15-cycle", "e-near-minus-1-overflow", "q-zero", "q-negative"],
)
def test_unphysical_unsettled_iteration_gives_nan(q, e, dt):
    assert all(math.isnan(v) for v in quelm3.truear(q, e, dt, 10.0, 20.0, 30.0))


@SETTINGS
@given(
    q=st.floats(0.05, 100.0),
    e=st.floats(0.0, 0.99),
    dt=st.floats(-1e5, 1e5),
    peri=st.floats(-360.0, 360.0),
    node=st.floats(-360.0, 360.0),
    incl=st.floats(0.0, 180.0),
)
def test_elliptic_matches_the_defined_iteration(q, e, dt, peri, node, incl):
    assert hexes(quelm3.truear(q, e, dt, peri, node, incl)) == hexes(
        model_truear(q, e, dt, peri, node, incl, elliptic)
    )


# Elliptic orbits close to the series boundary.  The ids give the passes the
# iteration takes: near perihelion with e above 0.998 the first steps
# overshoot and it wanders for thousands of passes before it settles.
@pytest.mark.parametrize(
    "q,e,dt",
    [
        (1.0, 1 - 2e-4, -0.015 * (1 / 2e-4) ** 1.5 / K),
        (0.5, 0.998595, -4260.28),
        (0.1, 0.999775, 7721.89),
        (0.1, 0.999844, -9492.54),
        (2.0, BELOW_SERIES, 3000.0),
        (0.3, 0.9995, 1e6),
    ],
    ids=[
        "mm-0.015-15",
        "detour-2715",
        "detour-4444",
        "detour-20751",
        "just-below-8",
        "many-turns-4",
    ],
)
def test_elliptic_near_the_boundary_matches_the_defined_iteration(q, e, dt):
    assert hexes(quelm3.truear(q, e, dt, 12.0, 34.0, 56.0)) == hexes(
        model_truear(q, e, dt, 12.0, 34.0, 56.0, elliptic)
    )


@SETTINGS
@given(
    q=st.floats(0.01, 50.0),
    dt=st.floats(-2e4, 2e4),
    peri=st.floats(-360.0, 360.0),
    node=st.floats(-360.0, 360.0),
    incl=st.floats(0.0, 180.0),
)
def test_parabolic_matches_the_defined_arithmetic(q, dt, peri, node, incl):
    assert hexes(quelm3.truear(q, 1.0, dt, peri, node, incl)) == hexes(
        model_truear(q, 1.0, dt, peri, node, incl, parabolic)
    )


# ---------------------------------------------------------------------------
# truear: exact cases.

SIN_2PI = float.fromhex("-0x1.1a62633145c07p-52")  # sin(6.283185307179586)


# dt = 0: truea is 0 in the parabolic and series regimes, so r is q exactly;
# the elliptic regime ends at truea = 2pi, whose sine leaves lonecl at
# sin(2pi) = -2.449e-16 (and latecl = -0) for zero angles.
@pytest.mark.parametrize(
    "q,e,lonecl,latecl",
    [
        (1.0, 1.0, 0.0, 0.0),
        (0.05, 1.0, 0.0, 0.0),
        (0.3, 0.9999, 0.0, 0.0),
        (2.0, 0.99995, 0.0, 0.0),
        (0.7, 1.0001, 0.0, 0.0),
        (5.0, 1.5, 0.0, 0.0),
        (1.0, 0.5, SIN_2PI, -0.0),
        (0.3, 0.9, SIN_2PI, -0.0),
        (2.0, 0.0, SIN_2PI, -0.0),
        (1.0, BELOW_SERIES, SIN_2PI, -0.0),
    ],
    ids=[
        "par-1",
        "par-0.05",
        "ser-0.9999",
        "ser-0.99995",
        "ser-hyp",
        "ser-1.5",
        "ell-0.5",
        "ell-0.9",
        "ell-circle",
        "ell-below",
    ],
)
def test_zero_time_at_perihelion(q, e, lonecl, latecl):
    r, lon, lat = quelm3.truear(q, e, 0.0, 0.0, 0.0, 0.0)
    assert hexes((lon, lat)) == hexes((lonecl, latecl))
    if e < 0.9999:
        assert abs(r - q) <= 2 * ulp(q)
    else:
        assert r.hex() == q.hex()


# A NaN e passes no regime test: r stays 0 and the angles are atan2 of signed
# zeros, each zero taking the sign of its bracketed factor.
@pytest.mark.parametrize(
    "peri,node,incl,lonecl,latecl",
    [
        (0.0, 0.0, 0.0, 0.0, 0.0),
        (30.0, 40.0, 50.0, 0.0, 0.0),
        (180.0, 0.0, 0.0, PI, 0.0),  # xh = -1 * 0, yh = +sin(pi) * 0
        (0.0, 180.0, 0.0, PI, 0.0),
        (-180.0, 0.0, 0.0, -PI, -0.0),  # both coordinates -0
        (-90.0, 0.0, 90.0, -0.0, -0.0),
    ],
    ids=["zero", "generic", "peri-180", "node-180", "peri-minus-180", "peri-minus-90"],
)
def test_nan_eccentricity(peri, node, incl, lonecl, latecl):
    got = quelm3.truear(1.0, NAN, 5.0, peri, node, incl)
    assert hexes(got) == hexes((0.0, lonecl, latecl))


@pytest.mark.parametrize(
    "e,regime",
    [
        (0.9999, series),
        (BELOW_SERIES, elliptic),
        (0.9999 - 1e-8, elliptic),
        (1.0, parabolic),
        (1 + 1e-12, series),
        (1 - 1e-12, series),
        (nextafter(1.0, 2), series),
    ],
    ids=["0.9999", "below-0.9999", "0.9999-1e-8", "one", "one+1e-12", "one-1e-12", "one+ulp"],
)
@pytest.mark.parametrize("dt", [37.5, -400.0])
def test_regime_boundaries(e, regime, dt):
    q = 0.8
    got = quelm3.truear(q, e, dt, 10.0, 20.0, 30.0)
    assert hexes(got) == hexes(model_truear(q, e, dt, 10.0, 20.0, 30.0, regime))


# ---------------------------------------------------------------------------
# truear: physical relations.

GRID = [d * 250.0 for d in range(-20, 21) if d] + [0.5, -3.0, 10.0]


# Measured worst relative residual: 1.8e-13 (e = 0.9998 far from perihelion,
# where 1 + e cos v cancels); elsewhere below 1e-14.  At e = 1.2 the series
# runs past the asymptote (r < 0) from dt = 840.6 d, so that row stops at 300.
@pytest.mark.parametrize(
    "q,e,span",
    [
        (1.0, 0.0, 5000),
        (0.5, 0.9, 5000),
        (0.1, 0.99, 5000),
        (1.0, 0.9998, 5000),
        (1.0, 0.9999, 5000),
        (0.3, 0.99995, 5000),
        (1.0, 1.0, 5000),
        (0.05, 1.0, 5000),
        (1.0, 1.0001, 5000),
        (10.96, 1.004072, 5000),
        (0.255, 1.199252, 300),
    ],
    ids=[
        "circle",
        "e0.9",
        "e0.99",
        "e0.9998",
        "ser-0.9999",
        "ser-0.99995",
        "par",
        "par-small-q",
        "hyp-1.0001",
        "hyp-1.004",
        "hyp-1.2",
    ],
)
def test_conic_equation(q, e, span):
    for dt in [t for t in GRID if abs(t) <= span]:
        r, v, _ = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)
        assert r == pytest.approx(q * (1 + e) / (1 + e * math.cos(v)), rel=1e-12, abs=0)


# dt -> -dt negates every intermediate exactly (sin odd, cos even, the cube
# roots swap), so r is bit-identical; in the planar parabolic and series
# cases lonecl changes sign exactly, in the elliptic case modulo 2pi.
@pytest.mark.parametrize(
    "q,e,dt",
    [
        (1.0, 0.3, 123.4),
        (0.5, 0.97, 2000.0),
        (1.0, 1.0, 77.0),
        (0.2, 0.99995, 900.0),
        (3.0, 1.2, 45.0),
        NEVER_SETTLES["cycle-8"],
        NEVER_SETTLES["overflow-nan"],
    ],
    ids=["ell", "ell-0.97", "par", "ser", "hyp", "guard-cycle", "guard-nan"],
)
def test_mirror_in_time(q, e, dt):
    r1, lon1, _ = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)
    r2, lon2, _ = quelm3.truear(q, e, -dt, 0.0, 0.0, 0.0)
    assert r1.hex() == r2.hex()
    if e < 0.9999:
        assert angle_diff(lon1, -lon2) < 4e-15
    else:
        assert lon1.hex() == (-lon2).hex()


# Across e = 0.9999 (series at 0.9999, elliptic one double below), for
# |dt| <= 5000 d.  Measured, relative r / rad: q = 0.3: 1.7e-8 / 1.7e-9;
# q = 0.5: 3.5e-9 / 4.5e-10; q = 1: 6.0e-10 / 2.5e-10; q = 2: 1.5e-9 /
# 6.3e-10; q = 10: 2.3e-9 / 1.9e-9.  For smaller q the series itself departs
# (q = 0.1: 5e-7, q = 0.05: 4e-6 in r), so those are left out.
@pytest.mark.parametrize(
    "q,rtol,atol",
    [
        (0.3, 5e-8, 5e-9),
        (0.5, 1e-8, 1.5e-9),
        (1.0, 2e-9, 1e-9),
        (2.0, 5e-9, 2e-9),
        (10.0, 7e-9, 6e-9),
    ],
    ids=["q0.3", "q0.5", "q1", "q2", "q10"],
)
def test_continuity_across_series_boundary(q, rtol, atol):
    for dt in [d * 125.0 for d in range(-40, 41)]:
        r1, lon1, _ = quelm3.truear(q, 0.9999, dt, 0.0, 0.0, 0.0)
        r2, lon2, _ = quelm3.truear(q, BELOW_SERIES, dt, 0.0, 0.0, 0.0)
        assert abs(r1 - r2) <= rtol * r1
        assert angle_diff(lon1, lon2) <= atol


# Across e = 1 (closed form at 1, series at 1 +- 1e-12).  Measured for
# |dt| <= 20000 d, relative r / rad: q = 0.1: 1.0e-10 / 1.2e-11;
# q = 0.3: 2.8e-11 / 6.5e-12; q = 1: 8.4e-12 / 3.5e-12; q = 10: 9.5e-13 / 8.7e-13.
@pytest.mark.parametrize(
    "q,rtol,atol",
    [(0.1, 4e-10, 4e-11), (0.3, 1e-10, 2e-11), (1.0, 3e-11, 1e-11), (10.0, 3e-12, 3e-12)],
    ids=["q0.1", "q0.3", "q1", "q10"],
)
@pytest.mark.parametrize("de", [1e-12, -1e-12], ids=["above", "below"])
def test_continuity_across_parabola(q, rtol, atol, de):
    for dt in [d * 500.0 for d in range(-40, 41)] + [0.1, -1.0]:
        r1, lon1, _ = quelm3.truear(q, 1.0, dt, 0.0, 0.0, 0.0)
        r2, lon2, _ = quelm3.truear(q, 1.0 + de, dt, 0.0, 0.0, 0.0)
        assert abs(r1 - r2) <= rtol * r1
        assert angle_diff(lon1, lon2) <= atol


# ---------------------------------------------------------------------------
# truear against the two-body solution for real comets.
#
# Elliptic errors come from the 1e-6 stop of the iteration and peak within a
# few weeks of perihelion; parabolic ones are rounding only.  For those rows
# the comments give the worst errors of a dense scan of the span (1,500
# times, linear and logarithmic), and the tolerances allow about 3 times that.
# On the near-parabolic and hyperbolic orbits truear keeps its series only
# where it is within 1e-9 in r and 0.01" of the conic, so those rows hold
# that bound itself over three years and more; the comments give the worst
# of this grid.

COMET_STEPS = [0.1, 0.3, 1.0, 3.0, 10.0, 20.0, 40.0, 70.0, 120.0, 300.0, 1000.0, 3000.0, 10000.0]


@pytest.mark.parametrize(
    "name,span,rtol,arcsec",
    [
        ("C/1995 O1 (Hale-Bopp)", 10000.0, 1e-10, 2e-5),  # 3.6e-11, 6.9e-6"
        ("1P/Halley", 10000.0, 2e-11, 3e-6),  # 5.7e-12, 1.1e-6"
        ("12P/Pons-Brooks", 10000.0, 1.5e-11, 3e-6),  # 4.1e-12, 1.1e-6"
        ("C/1947 X1-B (Southern comet)", 10000.0, 1.2e-9, 3e-4),  # 4.0e-10, 9.5e-5"
        ("C/2014 R3 (PANSTARRS)", 10000.0, 6e-15, 1e-9),  # 2.0e-15, 2.5e-10"
        ("C/2023 A3 (Tsuchinshan-ATLAS)", 10000.0, 1e-9, 0.01),  # 9.9e-10, 1.1e-4"
        ("C/2014 UN271 (Bernardinelli-Bernstein)", 3000.0, 1e-9, 0.01),  # 3.2e-10, 3.3e-4"
        ("1I/`Oumuamua", 10000.0, 1e-9, 0.01),  # 8.9e-12, 5.7e-5"
    ],
    ids=["hale-bopp", "halley", "12p", "c1947x1b", "panstarrs", "tsuchinshan", "un271", "oumuamua"],
)
def test_comets_against_two_body(name, span, rtol, arcsec):
    q, e, peri, node, incl = COMETS[name]
    times = [t for t in COMET_STEPS if t < span] + [span * i / 10 for i in range(1, 11)]
    for dt in times + [-t for t in times]:
        got = quelm3.truear(q, e, dt, peri, node, incl)
        dr, dangle = position_errors(got, twobody.position(q, e, dt, peri, node, incl))
        assert dr <= rtol, (dt, dr)
        assert dangle <= arcsec * RAD_PER_ARCSEC, (dt, dangle / RAD_PER_ARCSEC)


# ---------------------------------------------------------------------------
# truear for e >= 0.9999, e != 1: the series where it is within 1e-9 in r
# and 0.01" in direction of the conic, the conic itself elsewhere.

TOL_R = 1e-9  # relative
TOL_DIRECTION = 0.01 * RAD_PER_ARCSEC  # radians

# The angles of 1I from its MPC line, those of 2I/Borisov and 3I/ATLAS to a
# few hundredths of a degree (only the rotation depends on them).
INTERSTELLAR = {
    "1I": COMETS["1I/`Oumuamua"],
    "2I": (2.0066, 3.3565, 209.12, 308.15, 44.05),
    "3I": (1.3565, 6.1396, 128.01, 322.16, 175.11),
}

THREE_YEARS = [0.01, 0.1, 0.5, 1.0, 3.0, 10.0, 30.0, 60.0, 100.0, 200.0, 365.25, 500.0, 700.0]
THREE_YEARS += [840.6, 1000.0, 1096.0]  # 840.6 d: where 1I's series used to pass the asymptote


def is_series(got, q, e, dt, *angles):
    return hexes(got) == hexes(model_truear(q, e, dt, *angles, series))


def within_tolerance(got, q, e, dt, *angles):
    dr, dangle = position_errors(got, twobody.position(q, e, dt, *angles))
    return dr <= TOL_R and dangle <= TOL_DIRECTION


# Measured worst over these grids: r 1.0e-9 (the switch itself), direction
# 0.0040" (3I near perihelion), both where the series is kept; on the conic
# 1.6e-15 in r and 3e-10".
@pytest.mark.parametrize("name", INTERSTELLAR)
def test_interstellar_objects_against_two_body(name):
    q, e, *angles = INTERSTELLAR[name]
    for dt in THREE_YEARS + [-t for t in THREE_YEARS]:
        got = quelm3.truear(q, e, dt, *angles)
        assert got[0] > 0
        assert within_tolerance(got, q, e, dt, *angles), dt


@pytest.mark.parametrize("q", [0.05, 1.0, 5.0])
@pytest.mark.parametrize("e", [1.0001, 1.001, 1.01, 1.05, 1.2, 1.5, 2.0, 3.0, 5.0, 10.0])
def test_hyperbolic_orbits_against_two_body(q, e):
    for dt in [10.0 ** (k / 3) for k in range(-3, 10)] + [1096.0]:
        for t in (dt, -dt):
            got = quelm3.truear(q, e, t, 12.0, 34.0, 56.0)
            assert got[0] > 0
            assert within_tolerance(got, q, e, t, 12.0, 34.0, 56.0), t


# 0.9999 <= e < 1 over decades: q = 0.001 AU at e = 0.9999 has a = 10 AU,
# a period of 31.6 years, so the grid runs through three turns.
@pytest.mark.parametrize(
    "q,e", [(0.05, 0.99995), (1.0, 0.99995), (7.27, 0.9999), (0.001, 0.9999), (0.3, 1 - 1e-12)]
)
def test_near_parabolic_ellipses_over_decades(q, e):
    aphelion = q * (1 + e) / (1 - e)
    for years in [0.1, 0.5, 1, 2, 5, 10, 20, 31.6, 50, 75, 100]:
        for dt in (years * 365.25, -years * 365.25):
            got = quelm3.truear(q, e, dt, 12.0, 34.0, 56.0)
            assert q * (1 - 1e-15) <= got[0] <= aphelion * (1 + 1e-15)
            assert within_tolerance(got, q, e, dt, 12.0, 34.0, 56.0), dt


# The series comes back bit for bit where its own error is below 0.99 of
# both tolerances and is replaced where it exceeds 1.01 of either; the
# result is within them either way.  (The switch estimates the series'
# error to 1e-6 of it, 1e-4 where r's own rounding counts: measured at the
# switch of the continuity cases below.)
@settings(derandomize=True, max_examples=200, deadline=None)
@given(
    q=st.floats(0.01, 50.0),
    e=st.floats(0.9999, 1.5).filter(lambda e: e != 1),
    dt=st.floats(-2e4, 2e4),
    peri=st.floats(-360.0, 360.0),
    node=st.floats(-360.0, 360.0),
    incl=st.floats(0.0, 180.0),
)
def test_series_kept_within_its_tolerance_and_the_conic_beyond(q, e, dt, peri, node, incl):
    angles = (peri, node, incl)
    got = quelm3.truear(q, e, dt, *angles)
    reference = twobody.position(q, e, dt, *angles)
    dr, dangle = position_errors(got, reference)
    assert dr <= TOL_R and dangle <= TOL_DIRECTION
    own_dr, own_dangle = position_errors(model_truear(q, e, dt, *angles, series), reference)
    if own_dr <= 0.99 * TOL_R and own_dangle <= 0.99 * TOL_DIRECTION:
        assert is_series(got, q, e, dt, *angles)
    elif not (own_dr <= 1.01 * TOL_R and own_dangle <= 1.01 * TOL_DIRECTION):
        assert not is_series(got, q, e, dt, *angles)


def switch_time(q, e, inside, outside):
    """The pair of neighbouring times across which truear leaves its series."""
    kept = lambda t: is_series(quelm3.truear(q, e, t, 0.0, 0.0, 0.0), q, e, t, 0.0, 0.0, 0.0)
    assert kept(inside) and not kept(outside)
    while True:
        mid = 0.5 * (inside + outside)
        if mid in (inside, outside):
            return inside, outside
        inside, outside = (mid, outside) if kept(mid) else (inside, mid)


# Across the switch the result jumps by the series' error there, which is
# the tolerance: measured 0.99999 of it in r (the bound that binds on all of
# these), 2.3e-5" to 0.004" in direction.
@pytest.mark.parametrize(
    "q,e,inside,outside",
    [
        (0.25524, 1.199252, 0.01, 100.0),  # 1I: at 0.661 d
        (0.25524, 1.199252, -0.01, -100.0),
        (1.3565, 6.1396, 0.01, 100.0),  # 3I: at 2.08 d
        (0.3, 1.001, 0.1, 1000.0),  # at 5.94 d
        (1.0, 1.0001, 1.0, 30000.0),  # at 8091 d
        (0.05, 0.99995, 1.0, 20000.0),  # at 234 d
    ],
    ids=["1I", "1I-before", "3I", "e1.001", "e1.0001", "e0.99995"],
)
def test_continuity_at_the_switch(q, e, inside, outside):
    t1, t2 = switch_time(q, e, inside, outside)
    (r1, lon1, _), (r2, lon2, _) = (quelm3.truear(q, e, t, 0.0, 0.0, 0.0) for t in (t1, t2))
    assert 0.999 * TOL_R <= abs(r1 - r2) / r2 <= TOL_R
    assert angle_diff(lon1, lon2) <= TOL_DIRECTION


LOG_DT = [5e-324, 1e-300, 1e-10, 1.0, 1e4, 1e12, 1e300]


def log_distance_scale(q, e, dt):
    """ln of the larger of the parabolic and asymptotic distances at dt (AU), or of aphelion."""
    if e < 1:
        return math.log(q) + math.log((1 + e) / (1 - e))
    if dt == 0:
        return math.log(q)
    ln_t = math.log(K) + math.log(abs(dt))
    parabolic = (math.log(q) + 2 * (math.log(3 / math.sqrt(2)) + ln_t)) / 3
    asymptote = 0.5 * (math.log(e - 1) - math.log(q)) + ln_t
    return max(math.log(q), parabolic, asymptote)


# Finite positive q and finite dt give a position with r > 0, however
# extreme, and each call returns promptly (a bounded number of Newton
# steps); r is finite wherever the distance itself is within the double
# range (only the largest dt on the smallest q leave it).
@pytest.mark.parametrize("q", [5e-324, 1e-300, 1e-10, 1.0, 1e10, 1e300])
@pytest.mark.parametrize(
    "e", [0.9999, 1 - 2**-53, 1 + 2**-52, 1 + 1e-15, 1.0001, 1.199252, 6.1396, 1e6, 1e300]
)
def test_no_nan_for_finite_input(q, e):
    for dt in [0.0] + LOG_DT + [-t for t in LOG_DT]:
        r, lon, lat = quelm3.truear(q, e, dt, 12.0, 34.0, 56.0)
        assert r > 0 and not math.isnan(lon) and not math.isnan(lat), dt
        if log_distance_scale(q, e, dt) < 700:
            assert math.isfinite(r) and math.isfinite(lon) and math.isfinite(lat), dt


# Far out a hyperbolic body moves on its asymptote at the speed at infinity
# k sqrt((e - 1) / q) (AU per day, k in radians per day): with the mean
# anomaly M, e sinh H = M + H and r = a (e cosh H - 1) = a M (1 + (H - 1) / M)
# to O(1 / M^2), where H = ln(2 M / e) to O(ln M / M).  M ~ 1e10 here; the
# logarithms cover q so small that r or M overflow a double on the way.
@pytest.mark.parametrize("q", [0.255240, 1.3565, 1e-10, 1e-250, 5e-324])
def test_hyperbola_far_out_follows_the_asymptote(q):
    e = 1.199252 if q == 0.255240 else 6.1396
    for dt in (1e12, -1e12):
        r, v, _ = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)
        speed_log = math.log(K) + 0.5 * (math.log(e - 1) - math.log(q))
        ln_m = math.log(K * abs(dt)) + 1.5 * (math.log(e - 1) - math.log(q))
        h = ln_m + math.log(2 / e)
        correction = (h - 1) / math.exp(ln_m) if ln_m < 700 else 0.0
        # log r carries the rounding of logarithms of up to 745 (1e-13)
        assert math.log(r) == pytest.approx(speed_log + math.log(abs(dt)) + correction, abs=1e-12)
        assert abs(v) == pytest.approx(math.acos(-1 / e), abs=1e-9)
        assert math.copysign(1, v) == math.copysign(1, dt)


# ---------------------------------------------------------------------------
# finddt


@pytest.mark.parametrize(
    "r,q,e,expected",
    [
        (1.0, 1.0, 1.0, 0.0),  # s = 0
        (1.0, 1.0, 1.5, 0.0),  # the calibration's constant would give -1.01279229
        (0.1, 0.1, 1.001, 0.0),  # the calibration's acosh argument rounds below 1
        (0.1, 0.1, 0.5, 0.0),  # acos argument exactly 1
        (2.0, 1.0, NAN, 0.0),
    ],
    ids=["par-r-eq-q", "hyp-r-eq-q", "hyp-r-eq-q-below-1", "ell-r-eq-q", "nan-e"],
)
def test_finddt_exact(r, q, e, expected):
    assert quelm3.finddt(r, q, e).hex() == expected.hex()


@pytest.mark.parametrize(
    "r,q,e",
    [
        (0.5, 1.0, 0.5),
        (0.5, 1.0, 1.0),
        (0.5, 1.0, 1.5),
        (3.5, 1.0, 0.5),  # beyond aphelion (3 AU)
        (2.0, 1.0, 0.0),  # e = 0 divides by zero
        (0.1, 0.1, 0.3),  # r = q, acos argument rounds above 1
        (1.0, 0.0, 1.5),  # q = 0
        (1.0, -1.0, 1.5),  # q < 0
        (math.inf, 1.0, 1.5),
    ],
    ids=[
        "ell-inside-q",
        "par-inside-q",
        "hyp-inside-q",
        "beyond-aphelion",
        "circle",
        "ell-r-eq-q-above-1",
        "hyp-q-zero",
        "hyp-q-negative",
        "hyp-r-infinite",
    ],
)
def test_finddt_nan(r, q, e):
    assert math.isnan(quelm3.finddt(r, q, e))


def test_finddt_elliptic_r_eq_q_just_inside():
    # The acos argument rounds to 1 - 2^-52: a tiny positive time, not 0.
    got = quelm3.finddt(0.1, 0.1, 0.1)
    assert 0 < got < 1e-7
    assert got.hex() == model_finddt(0.1, 0.1, 0.1).hex()


@SETTINGS
@given(
    q=st.floats(0.05, 30.0),
    e=st.one_of(st.floats(0.01, 0.99999), st.just(1.0)),
    x=st.floats(0.0, 1.0),
)
def test_finddt_matches_the_defined_arithmetic(q, e, x):
    # r between q and aphelion (elliptic) or up to 40 q (parabolic).
    top = q * (1 + e) / (1 - e) if e < 1 else 40 * q
    r = q + x * (top - q)
    assert quelm3.finddt(r, q, e).hex() == model_finddt(r, q, e).hex()


# e > 1: the calibration where it is within 1e-4 d of the two-body time, the
# two-body time elsewhere.  The calibration crosses the two-body time once,
# at 10700.112 d for every q and e (its cubic in the scaled time has one
# real root), and gains 0.055 d per day on it there, so it is within 1e-4 d
# for 0.0036 d about that time only; elsewhere it runs a day short near perihelion and
# more later.  Measured against mpmath over q 0.01-30 AU, e - 1 from 1e-15
# to 1e3 and r / q - 1 from 1e-16 to 1e4: 1.7e-15 relative.
@SETTINGS
@given(
    q=st.floats(0.01, 30.0),
    e=st.floats(-15.0, 3.0).map(lambda k: 1 + 10**k),
    x=st.floats(-16.0, 4.0).map(lambda k: 10**k),
)
def test_finddt_hyperbolic_against_two_body(q, e, x):
    r = q * (1 + x)
    got = quelm3.finddt(r, q, e)
    calibration = model_finddt(r, q, e)
    reference = twobody.hyperbolic_time(r, q, e)
    if got.hex() == calibration.hex():
        assert abs(calibration - reference) <= 1e-4
    else:
        assert got == pytest.approx(float(reference), rel=4e-15)
        assert not abs(calibration - reference) <= 0.99e-4


# Far out (r / q beyond 1e150, a subnormal q, a huge e) the time comes from
# logarithms and neither overflows nor underflows where it is a double.
@pytest.mark.parametrize(
    "r,q,e",
    [(1.0, 9.066144e-318, 1.0000000009362395), (1e300, 1e-10, 3.0), (1.0, 1e-300, 1e300)]
    + [(2.0, 1.0, 1e300), (1e160, 1.0, 1.5), (5.0, 1e-200, 1 + 2**-52)],
)
def test_finddt_hyperbolic_extremes(r, q, e):
    assert quelm3.finddt(r, q, e) == pytest.approx(
        float(twobody.hyperbolic_time(r, q, e)), rel=4e-15
    )


# Across the crossing the calibration's bits are kept within 1e-4 d of the
# two-body time and given up beyond it.
@pytest.mark.parametrize("q,e", [(1.0, 1.5), (0.25524, 1.199252), (3.0, 1.0001)])
def test_finddt_calibration_kept_only_at_its_crossing(q, e):
    times = [(10700.1117, True), (10700.1105, True), (10700.113, True)]
    times += [(10700.109, False), (10700.115, False), (10000.0, False), (20000.0, False)]
    for dt, kept in times:
        r = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)[0]
        calibration = model_finddt(r, q, e)
        assert (quelm3.finddt(r, q, e).hex() == calibration.hex()) == kept, dt
        assert abs(quelm3.finddt(r, q, e) - float(twobody.hyperbolic_time(r, q, e))) <= 1e-4


# Relative error of |dt| within half a revolution, on a grid from 1% of a
# period out: measured <= 2.7e-13 for 0.1 <= e <= 0.9998, and 1.7e-10 for a
# near-circular orbit, where the eccentric anomaly comes from (1 - r/a) / e.
# Nearer perihelion the acos argument nears 1 and the error grows as 1/dt^2
# (e = 0.1 at 1e-4 of a period: 8e-10).
@pytest.mark.parametrize(
    "q,e,rtol",
    [
        (0.1, 0.1, 2e-12),
        (1.0, 0.5, 2e-12),
        (0.5, 0.9, 2e-12),
        (3.0, 0.99, 2e-12),
        (1.0, 0.999, 2e-12),
        (3.0, 0.9998, 2e-12),
        (1.0, 1e-4, 1e-9),
    ],
    ids=["e0.1", "e0.5", "e0.9", "e0.99", "e0.999", "e0.9998", "near-circle"],
)
def test_finddt_inverts_elliptic_truear(q, e, rtol):
    period = 2 * math.pi * (q / (1 - e)) ** 1.5 / K
    for fraction in [i / 100 for i in range(-49, 50, 4)] + [0.01]:
        dt = period * fraction
        r = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)[0]
        assert quelm3.finddt(r, q, e) == pytest.approx(abs(dt), rel=rtol)


# truear's parabolic constant is 1.5 k/sqrt(2) to the last digit, finddt's
# divisor 3k/sqrt(2) to ten digits: the inversion carries their ratio,
# 1 + 1.4955e-9.  Around it, finddt's sqrt(r/q - 1) turns the rounding of r
# into a relative error of about 1e-16 / (r/q - 1), which is what limits the
# inversion close to perihelion; measured: within 3e-12 + that term, so the
# test allows 1e-11 + 4e-16 / (r/q - 1).
@pytest.mark.parametrize("q", [0.05, 0.5, 1.0, 7.27, 30.0])
def test_finddt_inverts_parabolic_truear(q):
    ratio = (2 * (0.01216372081818699 * 1.5)) / 0.0364911624
    assert ratio - 1 == pytest.approx(1.4955e-9, rel=1e-4)
    for dt in [-5000.0, -300.0, -7.0, 0.5, 40.0, 1000.0, 5000.0]:
        r = quelm3.truear(q, 1.0, dt, 0.0, 0.0, 0.0)[0]
        rel = 1e-11 + 4e-16 / (r / q - 1)
        assert quelm3.finddt(r, q, 1.0) / abs(dt) == pytest.approx(ratio, rel=rel)


# 0.9999 <= e < 1: truear's series against finddt's elliptic formula, on a
# 100-day grid out to 3000 days.  Measured worst |error| in days: q = 1:
# 9.9e-7, q = 3: 1.3e-6, q = 10 (e = 0.99999): 1.4e-7, q = 0.3: 2.7e-5; for
# small q the series departs (q = 0.1: 8e-4 d).  Within a day of perihelion
# of a large orbit the acos argument is 1 - O(dt^2) and costs more (q = 10,
# e = 0.99999, dt = 0.5 d: 2.4e-5 d), so the grid starts at 100 days.
@pytest.mark.parametrize(
    "q,e,tol",
    [
        (1.0, 0.9999, 3e-6),
        (1.0, 0.99995, 1e-6),
        (3.0, 0.9999, 4e-6),
        (10.0, 0.99999, 5e-7),
        (0.3, 0.9999, 1e-4),
    ],
    ids=["q1", "q1-e0.99995", "q3", "q10-e0.99999", "q0.3"],
)
def test_finddt_inverts_series_truear(q, e, tol):
    for dt in [d * 100.0 for d in range(-30, 31) if d]:
        r = quelm3.truear(q, e, dt, 0.0, 0.0, 0.0)[0]
        assert abs(quelm3.finddt(r, q, e) - abs(dt)) <= tol


# ---------------------------------------------------------------------------
# objradec

coord = st.floats(0.05, 2.0) | st.floats(-2.0, -0.05)


@SETTINGS
@given(
    r=st.floats(0.0, 50.0),
    lonecl=st.floats(-10.0, 10.0),
    latecl=st.floats(-1.57, 1.57),
    xs=st.floats(-2.0, 2.0),
    ys=st.floats(-2.0, 2.0),
    ecl=st.floats(-0.5, 0.5),
)
def test_objradec_matches_the_defined_arithmetic(r, lonecl, latecl, xs, ys, ecl):
    got = quelm3.objradec(r, lonecl, latecl, xs, ys, ecl)
    assert hexes(got) == hexes(model_objradec(r, lonecl, latecl, xs, ys, ecl))


# With r = 0 the body's terms are signed zeros that leave the Sun's nonzero
# coordinates untouched, so the place is sunrade's to the last bit.
@SETTINGS
@given(
    lonecl=st.floats(-7.0, 7.0),
    latecl=st.floats(-1.5, 1.5),
    xs=coord,
    ys=coord,
    ecl=st.floats(0.01, 0.5) | st.floats(-0.5, -0.01),
)
def test_objradec_at_the_sun_is_sunrade(lonecl, latecl, xs, ys, ecl):
    ra, de, dist = quelm3.objradec(0.0, lonecl, latecl, xs, ys, ecl)
    assert hexes((ra, de)) == hexes(quelm3.sunrade(xs, ys, ecl))
    assert dist.hex() == math.sqrt(xs * xs + ys * ys).hex()


def test_objradec_at_the_sun_with_zero_obliquity():
    # With ecl = 0 the Sun's z is ys * 0 (a zero carrying the sign of ys),
    # while objradec adds the body's +0: the declination agrees in value but
    # not in the sign of zero.
    ra, de, _ = quelm3.objradec(0.0, 0.3, 0.2, 0.6, -0.8, 0.0)
    sun_ra, sun_de = quelm3.sunrade(0.6, -0.8, 0.0)
    assert ra.hex() == sun_ra.hex()
    assert (de.hex(), sun_de.hex()) == ("0x0.0p+0", "-0x0.0p+0")


def ecliptic_to_equatorial(lon, lat, ecl):
    """RA (hours, [0, 24)) and Dec (degrees) by the spherical formulas."""
    sd = math.sin(lat) * math.cos(ecl) + math.cos(lat) * math.sin(ecl) * math.sin(lon)
    ra = math.atan2(math.sin(lon) * math.cos(ecl) - math.tan(lat) * math.sin(ecl), math.cos(lon))
    return math.degrees(ra % (2 * math.pi)) / 15, math.degrees(math.asin(sd))


# Seen from the Sun's centre the place is the heliocentric direction rotated
# to the equator.  Measured against the spherical formulas: 4.4e-16 h,
# 7.1e-15 deg, and dist within one ulp of r.
@pytest.mark.parametrize(
    "r,lonecl,latecl,ecl",
    [
        (1.3, 0.4, 0.2, 0.409),
        (0.2, -2.9, -0.7, 0.409),
        (40.0, 3.0, 1.2, 0.4),
        (2.0, -0.3, 0.0, 0.0),
    ],
    ids=["generic", "south", "far-north", "ecl-0"],
)
def test_objradec_heliocentric(r, lonecl, latecl, ecl):
    ra, de, dist = quelm3.objradec(r, lonecl, latecl, 0.0, 0.0, ecl)
    want_ra, want_de = ecliptic_to_equatorial(lonecl, latecl, ecl)
    assert abs(math.remainder(ra - want_ra, 24)) < 2e-15
    assert de == pytest.approx(want_de, abs=3e-14)
    assert abs(dist - r) <= 2 * ulp(r)


@pytest.mark.parametrize(
    "xs,ys,ecl,r",
    [
        (0.6, 0.8, 0.409, 2.5),
        (-0.98, 0.2, 0.409, 0.4),
        (0.1, -1.0, 0.41, 30.0),
        (-0.7, -0.7, 0.0, 1.0),
    ],
    ids=["q1", "q2", "q4", "q3-ecl0"],
)
def test_objradec_beyond_the_sun(xs, ys, ecl, r):
    # Measured: ra equal, de within 7.1e-15 deg, dist within 1.1e-16 relative.
    ra, de, dist = quelm3.objradec(r, math.atan2(ys, xs), 0.0, xs, ys, ecl)
    sun_ra, sun_de = quelm3.sunrade(xs, ys, ecl)
    assert abs(math.remainder(ra - sun_ra, 24)) < 2e-15
    assert de == pytest.approx(sun_de, abs=3e-14)
    assert dist == pytest.approx(math.hypot(xs, ys) + r, rel=5e-16)


@pytest.mark.parametrize("lonecl", [-3.0, -1.5, -0.2, 0.7, 2.9, PI, -PI])
def test_objradec_longitude_range(lonecl):
    # truear's [-pi, pi] against the same longitude in [0, 2pi); measured:
    # 1.7e-15 h, 3.6e-15 deg, 8.9e-16 AU.
    a = quelm3.objradec(1.7, lonecl, 0.3, -0.5, 0.85, 0.409)
    b = quelm3.objradec(1.7, lonecl % (2 * math.pi), 0.3, -0.5, 0.85, 0.409)
    assert abs(math.remainder(a[0] - b[0], 24)) < 1e-14
    assert a[1:] == pytest.approx(b[1:], abs=1e-14)


@pytest.mark.parametrize(
    "args,ra",
    [
        ((0.0, 0.0, 0.0, 1.0, -1e-17, 0.0), 24.0),  # 2pi - 1e-17 rounds to 2pi
        ((0.0, 0.0, 0.0, 1.0, -4e-16, 0.0), 24.0),
        ((0.0, 0.0, 0.0, 1.0, -5e-16, 0.0), nextafter(24.0, 0)),  # one ulp of 2pi below
        ((1.0, -0.0, 0.0, 0.0, -0.0, 0.0), -0.0),  # ye = -0 with xe > 0
        ((0.0, -0.0, 0.0, 1.0, -0.0, 0.0), -0.0),
        ((1.0, 0.0, 0.0, 0.0, 0.0, 0.0), 0.0),
    ],
    ids=["tiny-negative", "4e-16", "5e-16", "minus-zero", "minus-zero-sun", "plus-zero"],
)
def test_objradec_ra_edges(args, ra):
    assert quelm3.objradec(*args)[0].hex() == ra.hex()


def test_objradec_zero_obliquity_is_ecliptic():
    # Measured: equal to the last bit here; 1e-13 allows for other libms.
    r, lonecl, latecl, xs, ys = 2.2, 1.1, 0.35, -0.3, 0.9
    ra, de, _ = quelm3.objradec(r, lonecl, latecl, xs, ys, 0.0)
    xg = r * math.cos(latecl) * math.cos(lonecl) + xs
    yg = r * math.cos(latecl) * math.sin(lonecl) + ys
    zg = r * math.sin(latecl)
    assert ra * 15 == pytest.approx(math.degrees(math.atan2(yg, xg) % (2 * math.pi)), abs=1e-13)
    assert de == pytest.approx(math.degrees(math.atan2(zg, math.hypot(xg, yg))), abs=1e-13)


def test_objradec_nan_passes_through():
    ra, de, dist = quelm3.objradec(1.0, NAN, 0.0, 0.5, 0.5, 0.4)
    assert math.isnan(ra) and math.isnan(de) and math.isnan(dist)


# ---------------------------------------------------------------------------
# The chain: truear's place for a comet, seen from the Earth.


def test_chain_truear_objradec_matches_two_body():
    # C/2023 A3 30 days after perihelion, 0.5 AU from the Earth, with the Sun
    # from sunpos/suncoords.  Measured: 3.5e-4" in RA and Dec (the series'
    # own error), 7.9e-11 relative in dist.
    q, e, peri, node, incl = COMETS["C/2023 A3 (Tsuchinshan-ATLAS)"]
    ddays = 9002.3
    _, lon, rs, ecl = quelm3.sunpos(ddays)
    xs, ys = quelm3.suncoords(lon, rs)
    r, lonecl, latecl = quelm3.truear(q, e, 30.0, peri, node, incl)
    ra, de, dist = quelm3.objradec(r, lonecl, latecl, xs, ys, ecl)
    _, (x, y, z) = twobody.position(q, e, 30.0, peri, node, incl)
    xg, yg, zg = float(x) + xs, float(y) + ys, float(z)
    want_ra, want_de = ecliptic_to_equatorial(
        math.atan2(yg, xg), math.atan2(zg, math.hypot(xg, yg)), ecl
    )
    assert abs(math.remainder(ra - want_ra, 24)) * 15 * 3600 * math.cos(math.radians(de)) < 1e-3
    assert abs(de - want_de) * 3600 < 1e-3
    assert dist == pytest.approx(math.sqrt(xg * xg + yg * yg + zg * zg), rel=3e-10)
