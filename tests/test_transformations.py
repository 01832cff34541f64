"""Precession (appradec, normradec) and horizontal coordinates (objaltaaz)
of quelm3: exact values, inverses, and agreement with pyerfa."""

import math

import erfa
import numpy as np
import pytest
import quelm3
from hypothesis import given, settings
from hypothesis import strategies as st
from support.units import DEG_PER_ARCSEC, DEG_PER_MAS

PI = 3.141592653589793
J2000 = 2451545.0
CENTURY = 36525.0
NAN = float("nan")

SETTINGS = settings(derandomize=True, max_examples=300, deadline=None)


def bits(*values):
    return tuple(float.hex(v) for v in values)


# --- compact transcriptions of the arithmetic, grouping for grouping ----------


def rectradec(xe, ye, ze):
    a = math.atan2(ye, xe)
    ra = (2 * PI + a) / PI * 180 / 15 if a < 0 else a / PI * 180 / 15
    return ra, math.atan2(ze, math.sqrt(xe * xe + ye * ye)) / PI * 180


def precess(ra, de, jday, transpose):
    t3 = (jday - 2451545) / 36525
    t3c = math.pow(t3, 3)
    lin = 0.6406161 * t3
    zeta = ((lin + (8.39e-5 * t3) * t3) + 5e-6 * t3c) / 180 * PI
    z = ((lin + (0.0003041 * t3) * t3) + 5.1e-6 * t3c) / 180 * PI
    th = ((0.556753 * t3 - (0.0001185 * t3) * t3) - 1.16e-5 * t3c) / 180 * PI
    cze, sze, czz, szz = math.cos(zeta), math.sin(zeta), math.cos(z), math.sin(z)
    cth, sth = math.cos(th), math.sin(th)
    m = [
        [(cze * cth) * czz - sze * szz, czz * (-sze * cth) - cze * szz, czz * (-sth)],
        [(cze * cth) * szz + sze * czz, (-sze * cth) * szz + cze * czz, szz * (-sth)],
        [cze * sth, (-sze) * sth, cth],
    ]
    if transpose:
        m = [list(col) for col in zip(*m)]
    rar, der = 15 * ra / 180 * PI, de / 180 * PI
    v = (math.cos(rar) * math.cos(der), math.sin(rar) * math.cos(der), math.sin(der))
    return rectradec(*[(r[0] * v[0] + r[1] * v[1]) + r[2] * v[2] for r in m])


def geometric_altitude(lst, ra, de, lat):
    """Azimuth and altitude before refraction (trunc stands for the 32-bit
    truncation, the same inside its range)."""
    v = ((lst - ra) + 12) / 24
    ha = ((v - math.trunc(v)) * 24 - 12) * 15 / 180 * PI
    der, latr = de / 180 * PI, lat / 180 * PI
    ax, ay, az = math.cos(ha) * math.cos(der), math.sin(ha) * math.cos(der), math.sin(der)
    xhor = ax * math.sin(latr) - az * math.cos(latr)
    zhor = ax * math.cos(latr) + az * math.sin(latr)
    a = math.atan2(ay, xhor)
    azimuth = a / PI * 180 + 360 if a < 0 else a / PI * 180
    return azimuth, math.atan2(zhor, math.sqrt(xhor * xhor + ay * ay)) / PI * 180


def refracted(alt):
    if alt > -20:
        alt = alt + 1.02 / math.tan((alt + 10.3 / (alt + 5.11)) / 180 * PI) / 60
    return alt


def ra_difference(ra1, ra2):
    """ra1 - ra2 in hours, brought into [-12, 12)."""
    return (ra1 - ra2 + 12) % 24 - 12


def unit(ra_hours, de_degrees):
    return erfa.s2c(ra_hours * 15 / 180 * PI, de_degrees / 180 * PI)


def separation_degrees(u, v):
    return math.degrees(math.atan2(np.linalg.norm(np.cross(u, v)), np.dot(u, v)))


# --- precession ---------------------------------------------------------------

IDENTITY_CASES = [
    ("origin", 0.0, 0.0, 0.0, 0.0),
    ("mid", 6.5, 23.25, 6.5, 23.25),
    ("south", 18.75, -67.5, 18.75, -67.5),
    ("just-under-24", 23.999999999, 10.0, 23.999999999, 10.0),
    ("negative-ra-wraps", -1.0, 0.0, 23.0, 0.0),
    ("ra-beyond-24-wraps", 25.5, 5.0, 1.5, 5.0),
    ("near-pole", 3.0, 89.9, 3.0, 89.9),
]


@pytest.mark.parametrize("routine", ["appradec", "normradec"])
@pytest.mark.parametrize(
    "ra,de,ra_out,de_out", [c[1:] for c in IDENTITY_CASES], ids=[c[0] for c in IDENTITY_CASES]
)
def test_at_j2000_the_coordinates_come_back(routine, ra, de, ra_out, de_out):
    ra2, de2 = getattr(quelm3, routine)(ra, de, J2000)
    assert 0 <= ra2 < 24
    assert ra2 == pytest.approx(ra_out, abs=1e-13)
    assert de2 == pytest.approx(de_out, abs=1e-13)


# (id, routine, ra, de, jday, expected ra, expected de, tolerance)
PRECESSION_CASES = [
    ("app-t3=1", "appradec", 0.0, 0.0, J2000 + CENTURY, 0.0854, 0.557, 5e-4),
    ("norm-t3=1", "normradec", 0.0, 0.0, J2000 + CENTURY, 23.915, -0.557, 5e-4),
    ("app-pole", "appradec", 0.0, 90.0, J2000 + CENTURY, 12.0, 89.4, 0.05),
    # theta Persei carried 28.9 years: +0.033 h and +0.12 deg
    ("star-28.9y", "appradec", 2.7366631, 49.2284667, 2462088.69, 2.7695, 49.3492, 5e-4),
]


@pytest.mark.parametrize(
    "routine,ra,de,jday,ra_out,de_out,tol",
    [c[1:] for c in PRECESSION_CASES],
    ids=[c[0] for c in PRECESSION_CASES],
)
def test_precession_values(routine, ra, de, jday, ra_out, de_out, tol):
    ra2, de2 = getattr(quelm3, routine)(ra, de, jday)
    assert ra2 == pytest.approx(ra_out, abs=tol)
    assert de2 == pytest.approx(de_out, abs=tol)


@SETTINGS
@given(
    ra=st.floats(0, 24, exclude_max=True),
    de=st.floats(-89, 89),
    jday=st.floats(J2000 - 5 * CENTURY, J2000 + 5 * CENTURY),
    order=st.sampled_from(["app-norm", "norm-app"]),
)
def test_round_trip_returns_the_input(ra, de, jday, order):
    first, second = (
        (quelm3.appradec, quelm3.normradec)
        if order == "app-norm"
        else (quelm3.normradec, quelm3.appradec)
    )
    ra2, de2 = second(*first(ra, de, jday), jday)
    # 0 h may come back as just under 24 h, or as 24 h itself
    assert 0 <= ra2 <= 24
    assert abs(ra_difference(ra2, ra)) * math.cos(math.radians(de)) < 1e-12
    assert abs(de2 - de) < 1e-12


def test_round_trip_of_zero_hours_can_give_exactly_24():
    jday = 2400000.0
    ra2, de2 = quelm3.normradec(*quelm3.appradec(0.0, 10.0, jday), jday)
    assert ra2 == 24.0
    assert de2 == pytest.approx(10.0, abs=1e-12)


@SETTINGS
@given(
    ra=st.floats(-30, 30),
    de=st.floats(-100, 100),
    jday=st.floats(J2000 - 20 * CENTURY, J2000 + 20 * CENTURY),
    routine=st.sampled_from(["appradec", "normradec"]),
)
def test_precession_bits_follow_the_fixed_grouping(ra, de, jday, routine):
    expected = precess(ra, de, jday, transpose=routine == "normradec")
    assert bits(*getattr(quelm3, routine)(ra, de, jday)) == bits(*expected)


def test_precession_agrees_with_erfa_pmat76_1900_to_2100():
    # Measured worst separation 0.37 mas at 1900 (0.12 mas at 2100, 0 at
    # J2000), from the angles' coefficients rounded to degrees; allowed 0.5 mas.
    rng = np.random.default_rng(1976)
    worst_app = worst_norm = 0.0
    for jday in np.linspace(2415020.5, 2488069.5, 41):
        rmat = erfa.pmat76(jday, 0.0)
        for _ in range(25):
            ra = rng.uniform(0, 24)
            de = math.degrees(math.asin(rng.uniform(-1, 1)))
            v = unit(ra, de)
            worst_app = max(
                worst_app, separation_degrees(unit(*quelm3.appradec(ra, de, jday)), rmat @ v)
            )
            worst_norm = max(
                worst_norm, separation_degrees(unit(*quelm3.normradec(ra, de, jday)), rmat.T @ v)
            )
    assert worst_app < 0.5 * DEG_PER_MAS
    assert worst_norm < 0.5 * DEG_PER_MAS


@pytest.mark.parametrize("routine", ["appradec", "normradec"])
@pytest.mark.parametrize(
    "args",
    [(NAN, 10.0, J2000 + CENTURY), (5.0, NAN, J2000 + CENTURY), (5.0, 10.0, NAN)],
    ids=["ra", "de", "jday"],
)
def test_nan_input_gives_nan(routine, args):
    ra, de = getattr(quelm3, routine)(*args)
    assert math.isnan(ra) and math.isnan(de)


# --- horizontal coordinates -----------------------------------------------------

# (id, args, azimuth, altitude, tolerance of each)
HORIZONTAL_CASES = [
    ("meridian", (0, 0, 0, 50), 0.0, 40 + 1.206 / 60, 1e-4),
    ("west-horizon", (6, 0, 0, 50), 90.0, 0.483, 5e-4),
    ("east-horizon", (18, 0, 0, 50), 270.0, 0.483, 5e-4),
    ("east-negative-lst", (-6, 0, 0, 50), 270.0, 0.483, 5e-4),
    # lower culmination: below -20 the altitude is left geometric
    ("lower-culmination", (12, 0, 0, 50), 180.0, -40.0, 1e-12),
    ("ha-minus-13h", (0, 13, 30, 50), 166.887, -8.981, 1e-3),
    ("north-pole", (3, 0, 20, 90), 45.0, 20 + 2.743 / 60, 1e-4),
]


@pytest.mark.parametrize(
    "args,az,alt,tol", [c[1:] for c in HORIZONTAL_CASES], ids=[c[0] for c in HORIZONTAL_CASES]
)
def test_horizontal_values(args, az, alt, tol):
    az2, alt2 = quelm3.objaltaaz(*args)
    assert az2 == pytest.approx(az, abs=tol)
    assert alt2 == pytest.approx(alt, abs=tol)


def test_meridian_azimuth_is_plus_zero():
    assert bits(quelm3.objaltaaz(0, 0, 0, 50)[0]) == bits(0.0)


def test_refraction_at_the_horizon_is_29_arcmin():
    # an object of declination 0 sets at geometric altitude 0 (up to rounding)
    assert quelm3.objaltaaz(6, 0, 0, 50)[1] * 60 == pytest.approx(29.0, abs=0.05)


def test_zenith_comes_back_slightly_below_90():
    alt = quelm3.objaltaaz(0, 0, 50, 50)[1]
    assert 90 - alt == pytest.approx(3.2e-5, abs=0.05e-5)


def test_hour_angle_minus_13h_acts_as_plus_11h():
    a = quelm3.objaltaaz(0, 13, 30, 50)
    b = quelm3.objaltaaz(24, 13, 30, 50)
    assert a == pytest.approx(b, abs=1e-12)


# Meridian inputs whose geometric altitude is exactly the double -20 or -5.11:
# the transcription of the geometry confirms it before the routine is asked.
AT_MINUS_20 = (0.0, 0.0, -64.77, 45.23)
AT_MINUS_5_11 = (0.0, 0.0, -45.05, 50.06)


def test_refraction_threshold_at_minus_20_is_strict():
    lst, ra, de, lat = AT_MINUS_20
    assert geometric_altitude(*AT_MINUS_20)[1] == -20.0
    assert quelm3.objaltaaz(*AT_MINUS_20)[1] == -20.0
    # one ulp of declination up: geometric just above -20, refraction (-2.7') added
    up = float(np.nextafter(de, 0))
    assert geometric_altitude(lst, ra, up, lat)[1] > -20
    assert quelm3.objaltaaz(lst, ra, up, lat)[1] == pytest.approx(-20.045, abs=1e-3)
    # and one ulp down: below -20, returned unchanged
    down = float(np.nextafter(de, -90))
    geo = geometric_altitude(lst, ra, down, lat)[1]
    assert geo < -20
    assert quelm3.objaltaaz(lst, ra, down, lat)[1] == geo


def test_altitude_is_nan_where_the_refraction_divides_by_zero():
    lst, ra, de, lat = AT_MINUS_5_11
    assert geometric_altitude(*AT_MINUS_5_11)[1] == -5.11
    az, alt = quelm3.objaltaaz(*AT_MINUS_5_11)
    assert az == 0.0 and math.isnan(alt)
    # a neighbour in declination is finite again
    assert math.isfinite(quelm3.objaltaaz(lst, ra, float(np.nextafter(de, 0)), lat)[1])


# (id, args, azimuth bits): the strict a < 0 test and rounding at 360
AZIMUTH_EDGE_CASES = [
    # |de| > 90 on the meridian: yhor = 0 * cos(de) = -0, atan2 gives -0
    ("negative-zero", (0, 0, -100, -50), -0.0),
    # a negative angle of ~1e-22 rad: a / pi * 180 + 360 rounds to 360
    ("rounds-to-360", (-1e-14, 0, -89.99999, 50), 360.0),
]


@pytest.mark.parametrize(
    "args,az", [c[1:] for c in AZIMUTH_EDGE_CASES], ids=[c[0] for c in AZIMUTH_EDGE_CASES]
)
def test_azimuth_edges(args, az):
    assert bits(quelm3.objaltaaz(*args)[0]) == bits(az)


@SETTINGS
@given(
    lst=st.floats(-100, 100), ra=st.floats(-30, 30), de=st.floats(-90, 90), lat=st.floats(-90, 90)
)
def test_horizontal_bits_follow_the_fixed_grouping(lst, ra, de, lat):
    az, alt = geometric_altitude(lst, ra, de, lat)
    got = quelm3.objaltaaz(lst, ra, de, lat)
    if alt == -5.11:
        assert math.isnan(got[1])
    else:
        assert bits(*got) == bits(az, refracted(alt))


def invert_refraction(alt):
    """The geometric altitude whose refracted value is alt, by bisection;
    the formula rises monotonically above a geometric -3 degrees."""
    lo, hi = -3.0, 90.5
    for _ in range(200):
        mid = (lo + hi) / 2
        lo, hi = (mid, hi) if refracted(mid) < alt else (lo, mid)
    return (lo + hi) / 2


def test_geometry_agrees_with_erfa_hd2ae():
    # Measured worst: 6.7e-10 arcsec in azimuth (times cos alt) and 6.1e-10
    # arcsec in altitude; allowed 2e-9 arcsec.  erfa counts azimuth from the
    # north through the east, this routine from the south through the west.
    rng = np.random.default_rng(2)
    checked = {"below": 0, "above": 0}
    for _ in range(3000):
        lst, ra = rng.uniform(-30, 30), rng.uniform(0, 24)
        de, lat = rng.uniform(-90, 90), rng.uniform(-90, 90)
        az, alt = quelm3.objaltaaz(lst, ra, de, lat)
        e_az, e_el = erfa.hd2ae((lst - ra) * 15 / 180 * PI, de / 180 * PI, lat / 180 * PI)
        e_az, e_el = (math.degrees(e_az) + 180) % 360, math.degrees(e_el)
        if e_el <= -20.5:
            checked["below"] += 1
            geometric = alt
        elif e_el > 0:
            checked["above"] += 1
            geometric = invert_refraction(alt)
        else:
            continue
        assert abs(geometric - e_el) < 2e-9 * DEG_PER_ARCSEC
        d_az = (az - e_az + 180) % 360 - 180
        assert abs(d_az) * math.cos(math.radians(e_el)) < 2e-9 * DEG_PER_ARCSEC
    assert min(checked.values()) > 500


# The hour angle goes through a 32-bit truncation of ((lst - ra) + 12) / 24;
# outside its range both results are NaN.  v = 2^31 is the first value out.
HUGE_LST_CASES = [
    ("last-in", 2**31 * 24 - 12 - 24, True),
    ("first-out", 2**31 * 24 - 12, False),
    ("last-in-negative", -(2**31) * 24 - 12, True),
    ("first-out-negative", -(2**31) * 24 - 12 - 24, False),
    ("6e10", 6e10, False),
    ("inf", math.inf, False),
    ("-inf", -math.inf, False),
    ("nan", NAN, False),
]


@pytest.mark.parametrize(
    "lst,finite", [c[1:] for c in HUGE_LST_CASES], ids=[c[0] for c in HUGE_LST_CASES]
)
def test_huge_sidereal_time_gives_nan(lst, finite):
    az, alt = quelm3.objaltaaz(float(lst), 0.0, 0.0, 50.0)
    if finite:
        assert (az, alt) == pytest.approx((180.0, -40.0), abs=1e-12)
    else:
        assert math.isnan(az) and math.isnan(alt)


@pytest.mark.parametrize(
    "args", [(0, NAN, 0, 50), (0, 0, NAN, 50), (0, 0, 0, NAN)], ids=["ra", "de", "lat"]
)
def test_nan_input_gives_nan_horizontal(args):
    az, alt = quelm3.objaltaaz(*args)
    assert math.isnan(az) and math.isnan(alt)
