"""Sun and Moon: sunpos, suncoords, sunrade, sunradec and moonpos of quelm3.

Three kinds of evidence:
- exact cases and failure paths, compared as float.hex (signs of zero count);
- a short transcription of the published arithmetic in plain Python floats,
  which share IEEE doubles and the C library's sin/cos/atan2/sqrt with the
  extension, compared bit for bit on a few hundred varied inputs;
- agreement with pyerfa (epv00 for the Sun, moon98 for the Moon), with
  tolerances set from measured errors plus a modest margin.
"""

import math
import random
import subprocess
import sys

import erfa
import numpy as np
import pytest
import quelm3
from hypothesis import given, settings
from hypothesis import strategies as st
from support.units import KM_PER_AU, KM_PER_EARTH_RADIUS, RAD_PER_ARCMIN, RAD_PER_ARCSEC

PI = 3.141592653589793
NAN = float("nan")
INF = float("inf")


# ddays counts from 1999 December 31, 0h.
JD_AT_DDAYS_0 = 2451543.5

# Same value as moon_kepler_passes in core/sun_moon.hpp.
MOON_KEPLER_PASSES = 1000


def hexes(values):
    return tuple(float.hex(v) for v in values)


def near(values, documented):
    """Each value rounds to the documented figure: within half a unit of its last digit."""
    figures = documented.split()
    assert len(values) == len(figures)
    for v, fig in zip(values, figures):
        decimals = len(fig.partition(".")[2])
        assert abs(v - float(fig)) <= 0.5 * 10.0**-decimals, (v, fig)


# ---------------------------------------------------------------------------
# Transcription of the arithmetic, term by term and in the published order.


def _sqrt(v):
    # C's sqrt: NaN for a negative argument rather than a Python exception.
    return NAN if v < 0 else math.sqrt(v)


def ref_rectradec(xe, ye, ze):
    a = math.atan2(ye, xe)
    ra = (2 * PI + a) / PI * 180 / 15 if a < 0 else a / PI * 180 / 15
    return ra, math.atan2(ze, _sqrt(xe * xe + ye * ye)) / PI * 180


def ref_sunpos(d):
    w = (282.9404 + 4.70935e-5 * d) / 180 * PI
    e = 0.016709 - 1.151e-9 * d
    M = (356.047 + 0.9856002585 * d) / 180 * PI
    ecl = (23.4393 - 3.563e-7 * d) / 180 * PI
    E = (e * math.sin(M)) * (1 + e * math.cos(M)) + M
    x = math.cos(E) - e
    y = math.sin(E) * _sqrt(1 - e * e)
    return M, math.atan2(y, x) + w, _sqrt(x * x + y * y), ecl


def ref_sunrade(xs, ys, ecl):
    return ref_rectradec(xs, math.cos(ecl) * ys, ys * math.sin(ecl))


LON_TERMS = [  # (coefficient in degrees, argument) after the evection
    (0.658, lambda M, Ms, D, F: D + D),
    (-0.186, lambda M, Ms, D, F: Ms),
    (-0.059, lambda M, Ms, D, F: (M + M) - (D + D)),
    (-0.057, lambda M, Ms, D, F: (M - (D + D)) + Ms),
    (0.053, lambda M, Ms, D, F: M + (D + D)),
    (0.046, lambda M, Ms, D, F: (D + D) - Ms),
    (0.041, lambda M, Ms, D, F: M - Ms),
    (-0.035, lambda M, Ms, D, F: D),
    (-0.031, lambda M, Ms, D, F: M + Ms),
    (-0.015, lambda M, Ms, D, F: (F + F) - (D + D)),
    (0.011, lambda M, Ms, D, F: M - 4 * D),
]
LAT_TERMS = [
    (-0.055, lambda M, D, F: (M - F) - (D + D)),
    (-0.046, lambda M, D, F: (M + F) - (D + D)),
    (0.033, lambda M, D, F: F + (D + D)),
    (0.017, lambda M, D, F: (M + M) + F),
]


def ref_moonpos(d, ecl, cap=None):
    """The Moon's five results and the number of Kepler passes taken.

    Without a cap the loop runs until the tolerance is met; a loop that has
    not settled after 100000 passes fails the calling test.
    """
    N = (125.1228 - 0.0529538083 * d) / 180 * PI
    w = (318.0634 + 0.1643573223 * d) / 180 * PI
    M = (115.3654 + 13.0649929509 * d) / 180 * PI
    e1 = 0.0549 * math.sin(M) + M
    passes = 0
    while True:
        e2 = M + 0.0549 * math.sin(e1)
        dee = abs(e2 - e1)
        e1 = e2
        passes += 1
        if not dee > 0.0001 or passes == cap:
            break
        assert passes < 100_000, f"Kepler iteration does not settle for ddays={d!r}"
    E = e2
    x = (math.cos(E) - 0.0549) * 60.2666
    y = 60.175709394486006 * math.sin(E)
    r = _sqrt(x * x + y * y)
    v = math.atan2(y, x)
    c, s = 0.995970314711613, 0.08968351137890643
    cvw, svw = math.cos(v + w), math.sin(v + w)
    xh = (math.cos(N) * cvw - (math.sin(N) * svw) * c) * r
    yh = (math.sin(N) * cvw + (math.cos(N) * svw) * c) * r
    zh = (r * svw) * s
    lonecl = math.atan2(yh, xh)
    latecl = math.atan2(zh, _sqrt(xh * xh + yh * yh))
    Ms = (356.047 + 0.9856002585 * d) / 180 * PI
    Ls = (282.9404 + 4.70935e-5 * d) / 180 * PI + Ms
    Lm = (N + w) + M
    D = Lm - Ls
    F = Lm - N
    lo1 = -1.274 * math.sin(M - (D + D))
    for coef, arg in LON_TERMS:
        lo1 = lo1 + coef * math.sin(arg(M, Ms, D, F))
    la1 = -0.173 * math.sin(F - (D + D))
    for coef, arg in LAT_TERMS:
        la1 = la1 + coef * math.sin(arg(M, D, F))
    di1 = -0.58 * math.cos(M - (D + D)) - 0.46 * math.cos(D + D)
    lonecl = lonecl + lo1 / 180 * PI
    latecl = latecl + la1 / 180 * PI
    r = r + di1
    xhc = math.cos(lonecl) * math.cos(latecl)
    yhc = math.sin(lonecl) * math.cos(latecl)
    zhc = math.sin(latecl)
    ye = yhc * math.cos(ecl) - zhc * math.sin(ecl)
    ze = yhc * math.sin(ecl) + zhc * math.cos(ecl)
    ra, de = ref_rectradec(xhc, ye, ze)
    return (lonecl, latecl, ra, de, r), passes


def _day_numbers(seed, count, top):
    """Log-uniform magnitudes from 1e-3 to top, either sign, and ordinary days."""
    rng = random.Random(seed)
    days = [0.0, -0.0, 0.5, -900.0, 127.0, top, -top]
    for _ in range(count):
        days.append(math.copysign(10 ** rng.uniform(-3, math.log10(top)), rng.random() - 0.5))
        days.append(rng.uniform(-40000.0, 40000.0))  # about 1890 to 2110
    return days


# ---------------------------------------------------------------------------
# sunpos and suncoords


def test_sunpos_documented_values():
    near(quelm3.sunpos(0), "6.21 4.87 0.983 0.409")
    M, lon, r, ecl = quelm3.sunpos(-900)
    near((M, lon, r, ecl), "-9.27 1.95 1.02 0.409")
    near((lon / PI * 180,), "112")
    lon127 = quelm3.sunpos(127)[1]
    near((lon127,), "7.08")
    assert lon127 > 2 * PI  # not reduced to one turn
    _, lon0, r0, _ = quelm3.sunpos(0)
    near(quelm3.suncoords(lon0, r0), "0.151 -0.972")


@pytest.mark.parametrize(
    "ddays, finite_lon_r",
    [
        (-8.5e8, True),  # e just below 1
        (-8.6e8, False),  # e above 1: sqrt(1 - e*e) is NaN
        (8.8e8, True),
        (9e8, False),  # e below -1
        (1e300, False),
    ],
    ids=["e<1-past", "e>1-past", "e>-1-future", "e<-1-future", "1e300"],
)
def test_sunpos_far_from_epoch(ddays, finite_lon_r):
    M, lon, r, ecl = quelm3.sunpos(ddays)
    assert math.isfinite(M) and math.isfinite(ecl)
    assert (math.isfinite(lon) and math.isfinite(r)) == finite_lon_r
    if not finite_lon_r:
        assert math.isnan(lon) and math.isnan(r)


@pytest.mark.parametrize(
    "ddays, expected",
    [
        (NAN, ("nan", "nan", "nan", "nan")),
        (INF, (float.hex(INF), "nan", "nan", float.hex(-INF))),
        (-INF, (float.hex(-INF), "nan", "nan", float.hex(INF))),
    ],
    ids=["nan", "inf", "-inf"],
)
def test_sunpos_non_finite_passes_through(ddays, expected):
    assert hexes(quelm3.sunpos(ddays)) == expected


def test_sunpos_and_suncoords_bits_match_transcription():
    # On these days the grouping of the eccentric-anomaly step reaches the
    # last bit of lon or r; on most days adding M last hides it.
    grouping_days = [-3548.75, -1228.75, -388.0, -385.0]
    for d in _day_numbers(seed=31, count=200, top=8.8e8) + grouping_days:
        assert hexes(quelm3.sunpos(d)) == hexes(ref_sunpos(d)), d
    rng = random.Random(32)
    for _ in range(300):
        lon, r = rng.uniform(-20.0, 20.0), rng.uniform(-2.0, 2.0)
        expected = (math.cos(lon) * r, r * math.sin(lon))
        assert hexes(quelm3.suncoords(lon, r)) == hexes(expected), (lon, r)


# ---------------------------------------------------------------------------
# sunrade, sunradec and the shared rectradec

ECL0 = quelm3.sunpos(0)[3]


@pytest.mark.parametrize(
    "xs, ys, ecl, ra, de",
    [
        (1.0, 0.0, ECL0, 0.0, 0.0),
        (-1.0, 0.0, ECL0, 12.0, 0.0),
        (0.0, 0.0, ECL0, 0.0, 0.0),
        (-1.0, -0.0, ECL0, 12.0, -0.0),  # atan2 gives -pi, the 2pi branch brings it to 12
        (1.0, -0.0, ECL0, -0.0, -0.0),  # negative-zero angle keeps its sign
        (1.0, -4e-16, 0.0, 24.0, -0.0),  # 2pi + a rounds to 2pi
        (1.0, -5e-324, ECL0, 24.0, -0.0),
    ],
    ids=["+x", "-x", "origin", "-x-negzero", "negzero", "tiny-neg-24", "denormal-neg-24"],
)
def test_sunrade_exact_cases(xs, ys, ecl, ra, de):
    got_ra, got_de = quelm3.sunrade(xs, ys, ecl)
    assert float.hex(got_ra) == float.hex(ra)
    assert float.hex(got_de) == float.hex(de)


def test_ra_just_below_24_for_a_larger_negative_angle():
    ra, _ = quelm3.sunrade(1.0, -5e-16, 0.0)
    assert 23.999999999 < ra < 24.0


@pytest.mark.parametrize("sign, ra", [(1.0, 6.0), (-1.0, 18.0)], ids=["+y", "-y"])
def test_sunrade_on_the_solstitial_colure(sign, ra):
    got_ra, got_de = quelm3.sunrade(0.0, sign, ECL0)
    assert float.hex(got_ra) == float.hex(ra)
    assert got_de == pytest.approx(sign * 23.4393, abs=1e-12)
    assert got_de == pytest.approx(sign * ECL0 / PI * 180, abs=1e-12)


@pytest.mark.parametrize(
    "args",
    [(NAN, 0.0, ECL0), (1.0, NAN, ECL0), (1.0, 1.0, NAN)],
    ids=["xs", "ys", "ecl"],
)
def test_sunrade_nan_argument_gives_nan(args):
    ra, de = quelm3.sunrade(*args)
    assert math.isnan(ra) and math.isnan(de)  # a NaN angle takes the branch without 2pi


def test_sunradec_documented_cases():
    assert quelm3.sunradec(1, -PI / 2, ECL0)[0] == pytest.approx(18.0, abs=1e-13)
    assert quelm3.sunradec(1, -PI / 2, ECL0) == pytest.approx(
        quelm3.sunradec(1, 3 * PI / 2, ECL0), abs=1e-12
    )
    assert quelm3.sunradec(-1, 0.5, ECL0) == pytest.approx(
        quelm3.sunradec(1, 0.5 + PI, ECL0), abs=1e-12
    )
    assert hexes(quelm3.sunradec(1.0, -0.0, ECL0)) == hexes((-0.0, -0.0))
    _, lon, r, ecl = quelm3.sunpos(-900)
    near(quelm3.sunradec(r, lon, ecl), "7.56 21.7")
    near(quelm3.sunrade(*quelm3.suncoords(lon, r), ecl), "7.56 21.7")
    assert all(map(math.isnan, quelm3.sunradec(1.0, 0.5, NAN)))


wide_floats = st.one_of(st.floats(), st.floats(-50.0, 50.0))


@settings(max_examples=400, derandomize=True, deadline=None)
@given(r=wide_floats, lon=wide_floats, ecl=wide_floats)
def test_sunradec_is_sunrade_of_suncoords(r, lon, ecl):
    assert hexes(quelm3.sunradec(r, lon, ecl)) == hexes(
        quelm3.sunrade(*quelm3.suncoords(lon, r), ecl)
    )


def test_sunrade_bits_match_transcription():
    rng = random.Random(33)
    for _ in range(400):
        xs, ys = rng.uniform(-1.1, 1.1), rng.uniform(-1.1, 1.1)
        ecl = rng.uniform(-1.0, 1.0)
        assert hexes(quelm3.sunrade(xs, ys, ecl)) == hexes(ref_sunrade(xs, ys, ecl)), (xs, ys, ecl)


# ---------------------------------------------------------------------------
# moonpos


def test_moonpos_documented_values():
    near(quelm3.moonpos(0, quelm3.sunpos(0)[3]), "-2.70 0.0903 13.7 -4.90 62.2")
    near(quelm3.moonpos(-900, quelm3.sunpos(-900)[3]), "-2.55 0.0598 14.2 -9.61 62.0")
    _, _, ra, de, _ = quelm3.moonpos(0, 0)
    near((ra, de), "13.7 5.17")


def test_moonpos_with_zero_obliquity_is_the_ecliptic_place():
    # ra is lonecl brought into one turn, in hours; de is latecl in degrees.
    for d in np.linspace(-40000.0, 40000.0, 301):
        lonecl, latecl, ra, de, _ = quelm3.moonpos(d, 0.0)
        assert ra == pytest.approx((lonecl % (2 * PI)) / PI * 12, abs=1e-12)
        assert de == pytest.approx(latecl / PI * 180, abs=1e-12)
        assert 0.0 <= ra < 24.0


def test_moonpos_nan_obliquity_keeps_the_ecliptic_results():
    for d in (0.0, -900.0, 12345.6):
        lonecl, latecl, ra, de, r = quelm3.moonpos(d, NAN)
        finite = quelm3.moonpos(d, 0.4)
        assert hexes((lonecl, latecl, r)) == hexes((finite[0], finite[1], finite[4]))
        assert math.isnan(ra) and math.isnan(de)


def test_moonpos_nan_day_number_gives_five_nan():
    assert all(map(math.isnan, quelm3.moonpos(NAN, ECL0)))


def test_moonpos_bits_match_uncapped_iteration():
    # Below |ddays| of 2.4e12 the pass limit is never reached, so the
    # extension must equal the loop run to its tolerance.
    rng = random.Random(34)
    for d in _day_numbers(seed=35, count=250, top=2.4e12):
        ecl = rng.choice([quelm3.sunpos(d)[3], rng.uniform(-1.0, 1.0)])
        expected, passes = ref_moonpos(d, ecl)
        assert passes < MOON_KEPLER_PASSES
        assert hexes(quelm3.moonpos(d, ecl)) == hexes(expected), (d, ecl)


# Day numbers beyond 2.4e12 whose Kepler iterates alternate between two
# neighbouring doubles for ever: there the pass limit decides the result.
ALTERNATING_DAYS = [2.516e12, 2.718e12, -2.445e12]
HUGE_DAYS = [3e12, -3e12, 1e15, 1e300, -1e300]

_CHILD = """
import sys, quelm3
for d in map(float, sys.argv[1:]):
    print(' '.join(v.hex() for v in quelm3.moonpos(d, 0.4)))
"""


def test_moonpos_huge_day_numbers_return_the_capped_iterate():
    for d in ALTERNATING_DAYS:
        # Without the limit these would never settle.
        _, passes = ref_moonpos(d, 0.4, cap=10 * MOON_KEPLER_PASSES)
        assert passes == 10 * MOON_KEPLER_PASSES, d
    days = ALTERNATING_DAYS + HUGE_DAYS + [INF, -INF, NAN]
    # A separate process, so that a loop without a bound fails here
    # instead of hanging the test run.
    out = subprocess.run(
        [sys.executable, "-c", _CHILD] + [repr(d) for d in days],
        capture_output=True,
        text=True,
        timeout=120,
        check=True,
    ).stdout.split("\n")
    for d, line in zip(days, out):
        got = tuple(line.split())
        if math.isfinite(d):
            expected, _ = ref_moonpos(d, 0.4, cap=MOON_KEPLER_PASSES)
            assert got == hexes(expected), d
            assert all(map(math.isfinite, (float.fromhex(v) for v in got))), d
        else:
            assert got == ("nan",) * 5, d


# ---------------------------------------------------------------------------
# Failure path: an argument tuple that does not convert


@pytest.mark.parametrize(
    "name, args",
    [
        ("sunpos", ()),
        ("sunpos", ("0",)),
        ("suncoords", (1.0,)),
        ("sunrade", (1.0, 0.0, None)),
        ("sunradec", (1.0, 0.0, 0.4, 0.0)),
        ("moonpos", (0.0,)),
        ("moonpos", (0.0, [0.4])),
    ],
    ids=[
        "sunpos-none",
        "sunpos-str",
        "suncoords-1",
        "sunrade-None",
        "sunradec-4",
        "moonpos-1",
        "moonpos-list",
    ],
)
def test_unconvertible_arguments_raise_type_error(name, args):
    with pytest.raises(TypeError):
        getattr(quelm3, name)(*args)


# ---------------------------------------------------------------------------
# Agreement with pyerfa, geometric positions referred to the mean equator
# and ecliptic of date (pmat76, obl80).  ddays is taken as TT; the methods
# are far coarser than Delta T.  Measured over 200000 dates per span
# (max / RMS):
#   Sun 1900-2100: longitude 34.7" / 10.8", RA/Dec 34.7" / 10.8",
#                  distance 7.9e-5 AU, obliquity 0.07";
#   Sun 1600-2400: longitude 46.0" / 12.3", distance 8.3e-5 AU, obliquity 0.30"
#                  (beyond epv00's nominal 1900-2100, where it warns);
#   Moon 1900-2100: longitude 5.73' / 1.59', latitude 3.21' / 1.05',
#                   RA/Dec 6.36' / 1.90', distance 0.21 / 0.054 Earth radii.
# A misread element or main coefficient shows up as tenths of a degree or more.


def _jd_span(y0, y1, n):
    return np.linspace(2451545.0 + (y0 - 2000) * 365.25, 2451545.0 + (y1 - 2000) * 365.25, n)


def _of_date(p, jd):
    """J2000 vectors to the mean equator of date, and their ecliptic of date angles."""
    pd = np.einsum("nij,nj->ni", erfa.pmat76(jd, 0.0), p)
    eps = erfa.obl80(jd, 0.0)
    x, y, z = pd.T
    ye = y * np.cos(eps) + z * np.sin(eps)
    ze = -y * np.sin(eps) + z * np.cos(eps)
    return pd, np.arctan2(ye, x), np.arctan2(ze, np.hypot(x, ye))


def _wrapped(a):
    return np.abs((a + np.pi) % (2 * np.pi) - np.pi)


def _separation(ra_h, de_deg, pd):
    ra, de = ra_h / 12 * np.pi, de_deg / 180 * np.pi
    u = np.stack([np.cos(de) * np.cos(ra), np.cos(de) * np.sin(ra), np.sin(de)], axis=1)
    v = pd / np.linalg.norm(pd, axis=1)[:, None]
    return np.arctan2(np.linalg.norm(np.cross(u, v), axis=1), np.sum(u * v, axis=1))


def _rms(a):
    return float(np.sqrt(np.mean(np.square(a))))


@pytest.mark.filterwarnings("ignore::erfa.ErfaWarning")
@pytest.mark.parametrize(
    "y0, y1, lon_max, lon_rms, r_max, ecl_max",
    [
        (1900, 2100, 45 * RAD_PER_ARCSEC, 14 * RAD_PER_ARCSEC, 1.0e-4, 0.1 * RAD_PER_ARCSEC),
        (1600, 2400, 60 * RAD_PER_ARCSEC, 15 * RAD_PER_ARCSEC, 1.0e-4, 0.4 * RAD_PER_ARCSEC),
    ],
    ids=["1900-2100", "1600-2400"],
)
def test_sun_against_erfa(y0, y1, lon_max, lon_rms, r_max, ecl_max):
    jd = _jd_span(y0, y1, 3000)
    sun = np.array([quelm3.sunpos(t - JD_AT_DDAYS_0) for t in jd])
    radec = np.array([quelm3.sunradec(s[2], s[1], s[3]) for s in sun])
    geocentric_sun = -erfa.epv00(jd, 0.0)[0]["p"]
    pd, lon, _ = _of_date(geocentric_sun, jd)

    dlon = _wrapped(sun[:, 1] - lon)
    assert dlon.max() < lon_max and _rms(dlon) < lon_rms
    assert np.abs(sun[:, 2] - np.linalg.norm(pd, axis=1)).max() < r_max
    assert np.abs(sun[:, 3] - erfa.obl80(jd, 0.0)).max() < ecl_max
    sep = _separation(radec[:, 0], radec[:, 1], pd)
    assert sep.max() < lon_max and _rms(sep) < lon_rms


def test_moon_against_erfa():
    jd = _jd_span(1900, 2100, 6000)
    moon = np.array(
        [quelm3.moonpos(t - JD_AT_DDAYS_0, quelm3.sunpos(t - JD_AT_DDAYS_0)[3]) for t in jd]
    )
    p = erfa.moon98(jd, 0.0)["p"]
    pd, lon, lat = _of_date(p, jd)

    dlon = _wrapped(moon[:, 0] - lon)
    dlat = np.abs(moon[:, 1] - lat)
    sep = _separation(moon[:, 2], moon[:, 3], pd)
    dr = np.abs(moon[:, 4] - np.linalg.norm(pd, axis=1) * KM_PER_AU / KM_PER_EARTH_RADIUS)
    assert dlon.max() < 7 * RAD_PER_ARCMIN and _rms(dlon) < 2 * RAD_PER_ARCMIN
    assert dlat.max() < 4 * RAD_PER_ARCMIN and _rms(dlat) < 1.3 * RAD_PER_ARCMIN
    assert sep.max() < 7.5 * RAD_PER_ARCMIN and _rms(sep) < 2.3 * RAD_PER_ARCMIN
    assert dr.max() < 0.25 and _rms(dr) < 0.065
