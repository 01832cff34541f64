"""Time and calendar: jday, gdate, lst, transit and riseset.

Exact results are compared bit for bit (float.hex, so the sign of a zero
counts); agreement with ERFA and PyEphem is checked with tolerances measured
first and stated where they are used.
"""

import calendar
import math

import ephem
import erfa
import numpy as np
import pytest
import quelm3 as q
from hypothesis import given, settings
from hypothesis import strategies as st

NAN = math.nan
INF = math.inf
SIDEREAL_RATE = 15.04107  # degrees of hour angle per hour of UT, as the routines use it
INT32_EDGE = 2147483648.0

PROPERTY = settings(derandomize=True, max_examples=300, deadline=None)


def hexes(values):
    """Bits of a float or of a tuple of ints and floats, for exact comparison."""
    if isinstance(values, tuple):
        return tuple(v.hex() if isinstance(v, float) else v for v in values)
    return values.hex()


# A compact transcription of the documented arithmetic.  Python floats are
# IEEE doubles and math calls the same C library, so it gives the same bits.


def trunc32(x):
    if -2147483649.0 < x < INT32_EDGE:
        return float(int(x))  # int() truncates toward zero; -0.5 gives +0.0
    return NAN


def ctrunc(x):
    """C trunc(): toward zero as a double, keeping the sign of a zero."""
    return math.copysign(float(math.trunc(x)), x)


def ref_jday(y, m, d, h):
    if m < 3:
        y = y - 1
        m = m + 12
    A = trunc32(y / 100)
    B = trunc32(0.25 * A) + (2 - A)
    d = h / 24 + d
    N = trunc32((m + 1) * 30.6001) + trunc32(y * 365.25)
    return ((N + d) + 1720994.5) + B


def gdate_parts(jd):
    """(year, month, day) and the month count G they come from."""
    F, I = math.modf(jd + 0.5)
    I = trunc32(I)
    if I > 2299160:
        A = ctrunc((I - 1867216.25) / 36524.25)
        B = ((I + 1) + A) - ctrunc(0.25 * A)
    else:
        B = I
    C = B + 1524
    D = ctrunc((C - 122.1) / 365.25)
    E = ctrunc(365.25 * D)
    G = ctrunc((C - E) / 30.6001)
    day = ((C - E) + F) - ctrunc(30.6001 * G)
    month = int(G - 1) if G < 13.5 else int(G - 13)
    year = int(D - 4716) if month > 2 else int(D - 4715)
    return (year, month, day), G


def ref_gdate(jd):
    return gdate_parts(jd)[0]


def ref_lst(lon, jday):
    jday0 = trunc32(jday - 0.5) + 0.5
    t3 = (jday0 - 2451545) / 36525
    dhour = 24 * (jday - jday0)
    mst0 = ((2400.05133691 * t3 + 6.697374558) + (t3 * t3) * 2.58622e-05) - math.pow(
        t3, 3
    ) * 1.7e-09
    qd = mst0 / 24
    mst0 = (qd - trunc32(qd)) * 24
    if mst0 < 0:
        mst0 = mst0 + 24
    return (dhour * 1.0027379093 + mst0) + lon / 15, mst0


def day_hours(x):
    f = x - trunc32(x)
    return (f + 1) * 24 if x < 0 else f * 24


def ref_transit(gmst0, longn, ra, tz, tv):
    t = day_hours(((15 * ra - gmst0) - longn) / 15.04107 / 24)
    if tz < tv:
        if tz <= t <= tv:
            return t
        if t < tz:
            return tz if tz - t < (24 - tv) + t else tv
        if t > tv:
            return tz if (24 - t) + tz < t - tv else tv
        return 0.0
    if tz > tv:
        if t > tz or t < tv:
            return t
        return tz if tz - t < t - tv else tv
    return 0.0


def coslha_of(des, lat, sunalt):
    pi = math.pi
    return (math.sin(-sunalt / 180 * pi) - math.sin(lat / 180 * pi) * math.sin(des / 180 * pi)) / (
        math.cos(lat / 180 * pi) * math.cos(des / 180 * pi)
    )


def ref_riseset(lonsun, ras, des, longn, lat, sunalt):
    gmst0 = lonsun / math.pi * 180 + 180
    utsuns = day_hours(((ras * 15 - gmst0) - longn) / 15 / 24)
    coslha = coslha_of(des, lat, sunalt)
    if -1 <= coslha <= 1:
        lha = math.acos(coslha) / math.pi * 180 / 15.04107
        return utsuns + lha, utsuns - lha
    return utsuns + 12, utsuns + 12


def finite(lo, hi):
    return st.floats(lo, hi, allow_nan=False, allow_infinity=False)


# ---------------------------------------------------------------- jday, gdate


def test_result_shapes():
    assert type(q.jday(2000, 1, 1, 12)) is float
    year, month, day = q.gdate(2451545.0)
    assert (type(year), type(month), type(day)) == (int, int, float)
    assert [type(v) for v in q.lst(0, 2451545.0)] == [float, float]
    assert type(q.transit(0, 0, 0, 20, 4)) is float
    assert [type(v) for v in q.riseset(0, 0, 0, 15, 50, 18)] == [float, float]


JDAY_CASES = [
    pytest.param((2000, 1, 1, 12), 2451545.0, id="j2000"),
    pytest.param((2000, 1, 1, 0), 2451544.5, id="j2000-0h"),
    pytest.param((1582, 10, 15, 0), 2299160.5, id="reform"),
    # Gregorian throughout: the Julian 1582-10-04 would be 2299159.5.
    pytest.param((1582, 10, 4, 0), 2299149.5, id="no-calendar-switch"),
    pytest.param((1, 1, 1, 0), 1721425.5, id="year1"),
    pytest.param((2000, 2.5, 1, 0), 2451590.5, id="fractional-month"),
    # Truncation toward zero: flooring would give one day less each time.
    pytest.param((-1, 3, 1, 0), 1720754.5, id="year-1"),
    pytest.param((-100, 3, 1, 0), 1684595.5, id="year-100"),
    pytest.param((-101, 3, 1, 0), 1684230.5, id="year-101"),
    pytest.param((-1, 1, 1, 0), 1720695.5, id="year-1-jan"),
    # The two integer parts sum past 2^31 - 1; added exactly, without wrapping.
    pytest.param((5879489, 20, 1, 0), 2149160900.5, id="no-int32-wrap"),
]


@pytest.mark.parametrize("args, jd", JDAY_CASES)
def test_jday_exact(args, jd):
    assert hexes(q.jday(*args)) == jd.hex()


JDAY_SPANS = [
    pytest.param((2000, 1, 1), (2000, 3, 1), 60, id="leap-2000"),
    pytest.param((1900, 1, 1), (1900, 3, 1), 59, id="common-1900"),
    pytest.param((1582, 10, 4), (1582, 10, 15), 11, id="reform-gap"),
    # m = 3 is not shifted; shifting it would move March by 2 days.
    pytest.param((2001, 2, 1), (2001, 3, 1), 28, id="strict-shift"),
    # 2.5 is shifted to 14.5: trunc(15.5 * 30.6001) - trunc(15 * 30.6001).
    pytest.param((2000, 2, 1), (2000, 2.5, 1), 15, id="fraction-after-shift"),
    # A month 13 is used as it is, which is how January is counted anyway.
    pytest.param((1999, 13, 1), (2000, 1, 1), 0, id="month13"),
]


@pytest.mark.parametrize("earlier, later, days", JDAY_SPANS)
def test_jday_spans(earlier, later, days):
    assert q.jday(*later, 0) - q.jday(*earlier, 0) == days


GDATE_CASES = [
    pytest.param(2451545.0, (2000, 1, 1.5), id="j2000"),
    pytest.param(2451544.5, (2000, 1, 1.0), id="j2000-0h"),
    pytest.param(2299160.5, (1582, 10, 15.0), id="reform"),
    pytest.param(2299159.5, (1582, 10, 4.0), id="reform-1d"),
    pytest.param(2299160.0, (1582, 10, 4.5), id="reform-12h"),
    pytest.param(1721425.5, (1, 1, 3.0), id="year1-julian"),
    pytest.param(-1.0, (-4712, 1, 0.5), id="jd-1"),
    pytest.param(-0.5, (-4712, 1, 1.0), id="jd-0.5"),
    pytest.param(0.0, (-4712, 1, 1.5), id="jd0"),
    pytest.param(-1.5, (-4713, 12, 31.0), id="jd-1.5"),
    pytest.param(2451543.5, (1999, 12, 31.0), id="G13-december"),
    pytest.param(2451544.5, (2000, 1, 1.0), id="G14-january"),
    pytest.param(2451603.5, (2000, 2, 29.0), id="february-year"),
    pytest.param(2451604.5, (2000, 3, 1.0), id="march-year"),
]


@pytest.mark.parametrize("jd, date", GDATE_CASES)
def test_gdate_exact(jd, date):
    assert hexes(q.gdate(jd)) == hexes(date)


def test_gdate_month_boundary_cases_sit_on_g_13_14_15():
    # G = 13 is December, 14 January; the year switches with month <= 2.
    assert [gdate_parts(jd)[1] for jd in (2451543.5, 2451544.5, 2451603.5)] == [13, 14, 15]


gregorian_dates = st.builds(
    lambda y, m, frac: (y, m, 1 + int(frac * calendar.monthrange(y, m)[1])),
    st.integers(1583, 9999),
    st.integers(1, 12),
    st.floats(0, 0.999),
)


@PROPERTY
@given(gregorian_dates)
def test_gdate_inverts_jday_at_midnight(date):
    y, m, d = date
    assert hexes(q.gdate(q.jday(y, m, d, 0))) == hexes((y, m, float(d)))


@PROPERTY
@given(gregorian_dates, finite(0, 23.99))
def test_gdate_inverts_jday_with_hours(date, h):
    y, m, d = date
    year, month, day = q.gdate(q.jday(y, m, d, h))
    assert (year, month) == (y, m)
    # Only the rounding of the Julian day itself: ~1e-9 d at JD 5e6.
    assert day == pytest.approx(d + h / 24, abs=2e-9)


@PROPERTY
@given(st.integers(2299160, 5373484))
def test_jday_inverts_gdate_from_reform(k):
    assert q.jday(*q.gdate(k + 0.5), 0) == k + 0.5


def test_jday_matches_erfa_cal2jd():
    # Exact for every first and last day of the month from 0000-03-01 to
    # 9999-12-31 (measured).  Before March of year 0 the truncation toward
    # zero departs from cal2jd's proleptic count by a day.
    # Year 0 is a leap year, like 2000.
    dates = [(0, m, d) for m in range(3, 13) for d in (1, calendar.monthrange(2000, m)[1])]
    dates += [
        (y, m, d)
        for y in range(1, 10000)
        for m in range(1, 13)
        for d in (1, calendar.monthrange(y, m)[1])
    ]
    y, m, d = np.array(dates).T
    djm0, djm = erfa.cal2jd(y, m, d)
    got = np.array([q.jday(*date, 0) for date in dates])
    assert np.array_equal(got, djm0 + djm)


@PROPERTY
@given(finite(-5000, 10000), finite(-2, 16), finite(-40, 40), finite(-48, 48))
def test_jday_bits_follow_documented_grouping(y, m, d, h):
    assert hexes(q.jday(y, m, d, h)) == hexes(ref_jday(y, m, d, h))


@PROPERTY
@given(st.one_of(finite(-1e7, 1e8), finite(2299158, 2299162), finite(-400, 400)))
def test_gdate_bits_follow_documented_grouping(jd):
    assert hexes(q.gdate(jd)) == hexes(ref_gdate(jd))


# Inputs found by search where one changed grouping moves the last bit:
# jd1 + B against (N + d) + (1720994.5 + B); ((C - E) + F) - trunc(...)
# against (C - E) + (F - trunc(...)); (t3 * t3) * c against t3 * (t3 * c);
# pow(t3, 3) against t3 * t3 * t3.
GROUPING_CASES = [
    pytest.param(q.jday, ref_jday, (6771, 6, 10, 7.7), id="jday-jd1-plus-B"),
    pytest.param(q.gdate, ref_gdate, (-173.4,), id="gdate-day"),
    pytest.param(q.lst, ref_lst, (0, -1502141085.5), id="lst-t3-squared"),
    pytest.param(q.lst, ref_lst, (0, 863445992.5), id="lst-pow"),
]


@pytest.mark.parametrize("routine, ref, args", GROUPING_CASES)
def test_grouping_sensitive_inputs(routine, ref, args):
    assert hexes(routine(*args)) == hexes(ref(*args))


# Outside the int32 range the library's choice is NaN for the float results
# and 0 for gdate's integers; the last in-range values still compute.
OUT_OF_RANGE = [
    pytest.param(NAN, id="nan"),
    pytest.param(INF, id="inf"),
    pytest.param(-INF, id="-inf"),
    pytest.param(1e10, id="1e10"),
    pytest.param(-1e10, id="-1e10"),
    pytest.param(2147483647.5, id="jd+0.5=2^31"),
    pytest.param(-2147483649.5, id="jd+0.5=-2^31-1"),
]


@pytest.mark.parametrize("jd", OUT_OF_RANGE)
def test_gdate_out_of_int32_range(jd):
    year, month, day = q.gdate(jd)
    assert (year, month) == (0, 0) and math.isnan(day)


@pytest.mark.parametrize(
    "jd", [2147483647.0, -2147483648.5, -2147483648.9], ids=["top", "bottom", "bottom-frac"]
)
def test_gdate_last_in_range_values(jd):
    assert hexes(q.gdate(jd)) == hexes(ref_gdate(jd))


JDAY_NONFINITE = [
    pytest.param((NAN, 3, 1, 0), id="nan-year"),
    pytest.param((2000, NAN, 1, 0), id="nan-month"),
    pytest.param((INF, 3, 1, 0), id="inf-year"),
    pytest.param((-INF, 3, 1, 0), id="-inf-year"),
    pytest.param((2000, INF, 1, 0), id="inf-month"),
    pytest.param((5879490, 3, 1, 0), id="days-past-2^31"),
    pytest.param((-5879490, 3, 1, 0), id="days-below-2^31"),
    pytest.param((1e300, 3, 1, 0), id="1e300-year"),
    pytest.param((2000, 3, NAN, 0), id="nan-day"),
    pytest.param((2000, 3, 1, NAN), id="nan-hour"),
]


@pytest.mark.parametrize("args", JDAY_NONFINITE)
def test_jday_nan(args):
    assert math.isnan(q.jday(*args))


def test_jday_infinite_day_passes_through():
    # No truncation touches d or h, so infinities are not turned into NaN.
    assert q.jday(2000, 3, INF, 0) == INF
    assert q.jday(2000, 3, 1, -INF) == -INF


def test_jday_last_in_range_years():
    for y in (5879489, -5879489):
        assert hexes(q.jday(y, 3, 1, 0)) == hexes(ref_jday(y, 3, 1, 0))
        assert math.isfinite(q.jday(y, 3, 1, 0))


# ------------------------------------------------------------------------ lst

J2000_0H = 2451544.5


def test_lst_at_0h_equals_mst0():
    lst, mst0 = q.lst(0, J2000_0H)
    assert lst.hex() == mst0.hex()
    assert mst0 == pytest.approx(6.6645, abs=1e-4)


LST_CASES = [
    pytest.param(0, J2000_0H + 0.5, 18.6974, id="noon"),
    pytest.param(0, J2000_0H + 0.95, 29.5269, id="not-reduced"),
    pytest.param(-120, J2000_0H + 0.01, -1.0948, id="west-negative"),
]


@pytest.mark.parametrize("lon, jd, lst", LST_CASES)
def test_lst_keeps_mst0_of_the_day(lon, jd, lst):
    got = q.lst(lon, jd)
    assert got[0] == pytest.approx(lst, abs=1e-4)
    assert got[1].hex() == q.lst(0, J2000_0H)[1].hex()


def test_lst_below_half_day_truncates_toward_zero():
    # jd = -0.2 and 0.6 share the 0h at jd 0.5, so dhour is negative for -0.2.
    before, mst0 = q.lst(0, -0.2)
    assert mst0.hex() == q.lst(0, 0.6)[1].hex()
    assert before - mst0 == pytest.approx(-16.8 * 1.0027379093, abs=1e-9)
    assert q.lst(0, 0.3)[0] < mst0


@pytest.mark.parametrize("jd", [983461666.5, 1079228629.5], ids=["a", "b"])
def test_lst_mst0_reduced_to_exact_zero_stays_zero(jd):
    # Found by search: the polynomial is a whole number of days here.  The
    # strict mst0 < 0 keeps 0 rather than turning it into 24.
    assert hexes(q.lst(0, jd)) == hexes((0.0, 0.0))


@PROPERTY
@given(finite(-360, 360), st.one_of(finite(-1e6, 6e6), finite(-2, 2)))
def test_lst_bits_follow_documented_grouping(lon, jd):
    got = q.lst(lon, jd)
    assert hexes(got) == hexes(ref_lst(lon, jd))
    assert 0 <= got[1] < 24


def test_lst_matches_erfa_gmst82_1900_2100():
    # Measured over every 0h and one instant per day, 1900-2100: at most
    # 11.4 microseconds of time (the rounded coefficients).  Allow 15.
    tol_hours = 15e-6 / 3600
    jd0 = np.arange(q.jday(1900, 1, 1, 0), q.jday(2100, 12, 31, 0) + 1)
    instants = jd0 + np.random.default_rng(0).uniform(0, 1, jd0.size)
    for jd, which in ((jd0, 1), (instants, 0)):
        got = np.array([q.lst(0, j)[which] for j in jd])
        ref = erfa.gmst82(jd, 0.0) * (12 / np.pi)
        assert np.abs((got - ref + 12) % 24 - 12).max() < tol_hours


@pytest.mark.parametrize(
    "jd",
    [NAN, INF, -INF, 3e9, INT32_EDGE + 0.5, -2147483648.6],
    ids=["nan", "inf", "-inf", "3e9", "top-edge", "bottom-edge"],
)
def test_lst_out_of_int32_range(jd):
    assert all(math.isnan(v) for v in q.lst(0, jd))


@pytest.mark.parametrize("jd", [INT32_EDGE + 0.4, -2147483648.4], ids=["top", "bottom"])
def test_lst_last_in_range_values(jd):
    assert hexes(q.lst(0, jd)) == hexes(ref_lst(0, jd))


def test_lst_nan_longitude_leaves_mst0():
    lst, mst0 = q.lst(NAN, J2000_0H)
    assert math.isnan(lst) and mst0.hex() == q.lst(0, J2000_0H)[1].hex()


# -------------------------------------------------------------------- transit


def crossing_at(hours):
    """gmst0 that puts the crossing of ra = 0 at longn = 0 at `hours`."""
    return -SIDEREAL_RATE * hours


TRANSIT_CASES = [
    # window across 0h
    pytest.param(20, 4, 21, 21.0, id="span-evening"),
    pytest.param(20, 4, 3, 3.0, id="span-morning"),
    pytest.param(20, 4, 13, 20.0, id="span-nearer-tz"),
    pytest.param(20, 4, 11, 4.0, id="span-nearer-tv"),
    pytest.param(20, 4, 12, 4.0, id="span-tie"),
    pytest.param(20, 4, 20, 20.0, id="span-on-tz"),
    pytest.param(20, 4, 4, 4.0, id="span-on-tv"),
    # window within one UT day
    pytest.param(2, 10, 5, 5.0, id="day-inside"),
    pytest.param(2, 10, 1, 2.0, id="day-before"),
    pytest.param(2, 10, 23, 2.0, id="day-after-next-evening"),
    pytest.param(2, 10, 14, 10.0, id="day-after-nearer-tv"),
    pytest.param(2, 10, 18, 10.0, id="day-after-tie"),
    pytest.param(2, 10, 2, 2.0, id="day-on-tz"),
    pytest.param(2, 10, 10, 10.0, id="day-on-tv"),
    pytest.param(20, 22, 5, 22.0, id="day-before-nearer-tv"),
    pytest.param(20, 22, 9, 22.0, id="day-before-tie"),
    # no window
    pytest.param(3, 3, 3, 0.0, id="equal-edges"),
    pytest.param(3, 3, 10, 0.0, id="equal-edges-2"),
    # a count of -1 or -2 whole days is the time 24, not 0
    pytest.param(23, 1, -24, 24.0, id="minus-1-day"),
    pytest.param(23, 1, -48, 24.0, id="minus-2-days"),
    pytest.param(2, 10, -24, 2.0, id="minus-1-day-in-day"),
]


@pytest.mark.parametrize("tz, tv, hours, expected", TRANSIT_CASES)
def test_transit_window(tz, tv, hours, expected):
    assert hexes(q.transit(crossing_at(hours), 0, 0, tz, tv)) == expected.hex()


def test_transit_keeps_negative_zero():
    # trunc32(-0.0) is +0.0, so -0.0 - trunc32(-0.0) stays -0.0.
    assert hexes(q.transit(0.0, 0.0, -0.0, 20, 4)) == "-0x0.0p+0"


TRANSIT_NAN = [
    pytest.param((0, 0, 0, NAN, 4), 0.0, id="nan-tz"),
    pytest.param((0, 0, 0, 20, NAN), 0.0, id="nan-tv"),
    pytest.param((0, 0, 0, NAN, NAN), 0.0, id="nan-both"),
    pytest.param((0, 0, NAN, 2, 10), 0.0, id="nan-ra-day"),
    pytest.param((0, 0, NAN, 20, 4), 4.0, id="nan-ra-span"),
    pytest.param((0, 0, INF, 20, 4), 4.0, id="inf-ra-span"),
    pytest.param((1e12, 0, 0, 2, 10), 0.0, id="huge-count-day"),
    pytest.param((1e12, 0, 0, 20, 4), 4.0, id="huge-count-span"),
]


@pytest.mark.parametrize("args, expected", TRANSIT_NAN)
def test_transit_nan(args, expected):
    assert hexes(q.transit(*args)) == expected.hex()


hours_in_day = st.floats(0, 24, exclude_max=True)


@PROPERTY
@given(finite(-400, 800), finite(-180, 180), finite(-1, 25), hours_in_day, hours_in_day)
def test_transit_bits_follow_documented_grouping(gmst0, longn, ra, tz, tv):
    got = q.transit(gmst0, longn, ra, tz, tv)
    assert hexes(got) == hexes(ref_transit(gmst0, longn, ra, tz, tv))
    if tz < tv:
        assert got == 0 or tz <= got <= tv
    elif tz > tv:
        assert got >= tz or got <= tv


# -------------------------------------------------------------------- riseset


def test_riseset_equinox():
    tz, tv = q.riseset(0, 0, 0, 15, 50, 0.833)
    assert tz == pytest.approx(17.07, abs=0.01) and tv == pytest.approx(4.93, abs=0.01)
    assert (tz + tv) / 2 == pytest.approx(11, abs=1e-12)  # the divisor 15, not 15.04107


RISESET_CASES = [
    # Midsummer at 50 N: never 18 degrees down; transit + 12 for both.
    pytest.param((math.pi / 2, 6, 23.4, 15, 50, 18), (23.0, 23.0), id="no-night"),
    # Polar night: the Sun stays below the horizon.
    pytest.param((0, 0, -23, 0, 80, 0), (24.0, 24.0), id="polar-night"),
    # coslha exactly +1: lha 0; a count of -1 day puts the transit at 24.
    pytest.param((0, 0, 0, 180, 0, -90), (24.0, 24.0), id="coslha+1-at-24h"),
    pytest.param((0, 12, 0, 0, 0, -90), (0.0, 0.0), id="coslha+1"),
    pytest.param((0, 12, 0, 0, 0, 90), (180 / 15.04107, -(180 / 15.04107)), id="coslha-1"),
    # A transit count of -0.0 keeps its sign (trunc32(-0.0) is +0.0).
    pytest.param((-math.pi, -0.0, 0, 0, 0, -90), (0.0, -0.0), id="negative-zero"),
    pytest.param((0, 12, 0, 0, 0, NAN), (12.0, 12.0), id="nan-sunalt"),
    pytest.param((0, 12, 0, 0, NAN, 18), (12.0, 12.0), id="nan-lat"),
    pytest.param((0, NAN, 0, 0, 50, 18), (NAN, NAN), id="nan-ras"),
    pytest.param((0, 1e12, 0, 0, 50, 18), (NAN, NAN), id="huge-count"),
]


@pytest.mark.parametrize("args, expected", RISESET_CASES)
def test_riseset_cases(args, expected):
    assert hexes(q.riseset(*args)) == hexes(expected)


def test_riseset_boundary_inputs_are_exact():
    # The coslha cases above sit exactly on +-1, not next to them.
    assert coslha_of(0, 0, -90) == 1.0
    assert coslha_of(0, 0, 90) == -1.0
    assert coslha_of(23.4, 50, 18) < -1  # no-night
    assert coslha_of(-23, 80, 0) > 1  # polar night


def test_no_night_pair_gives_no_transit():
    tz, tv = q.riseset(math.pi / 2, 6, 23.4, 15, 50, 18)
    assert q.transit(100.0, 15, 3.5, tz % 24, tv % 24) == 0.0


@PROPERTY
@given(
    finite(-7, 7),
    finite(-1, 25),
    finite(-30, 30),
    finite(-180, 180),
    finite(-90, 90),
    finite(-95, 95),
)
def test_riseset_bits_follow_documented_grouping(lonsun, ras, des, longn, lat, sunalt):
    got = q.riseset(lonsun, ras, des, longn, lat, sunalt)
    assert hexes(got) == hexes(ref_riseset(lonsun, ras, des, longn, lat, sunalt))


# ------------------------------------------------------------ against PyEphem

SITES = [
    pytest.param(51.4769, -0.0015, (2024, 3, 20), id="greenwich-equinox"),
    pytest.param(35.2, -111.65, (2024, 12, 21), id="flagstaff-solstice"),
    pytest.param(-33.87, 151.21, (2023, 8, 15), id="sydney-winter"),
    pytest.param(28.76, -17.88, (2024, 6, 1), id="lapalma-june"),
    pytest.param(69.65, 18.96, (2024, 12, 21), id="tromso-polar-night"),
]
EPHEM_EPOCH = 2415020.0  # ephem dates count days from this Julian day
SIDEREAL_GAIN = 24 - 360 / SIDEREAL_RATE  # hours: a UT day less a sidereal turn


def evening(lat, lon, date):
    """The Sun at 0h UT of the date, riseset at 18 degrees, and an observer."""
    jd0 = q.jday(*date, 0)
    _, lonsun, r, ecl = q.sunpos(jd0 - 2451545 + 1.5)
    ras, des = q.sunradec(r, lonsun, ecl)
    tz, tv = q.riseset(lonsun, ras, des, lon, lat, 18.0)
    obs = ephem.Observer()
    obs.lat, obs.lon = str(lat), str(lon)
    obs.pressure = 0
    obs.horizon = "-18"
    return jd0, tz, tv, obs


def hours_after(edate, jd0):
    return (float(edate) + EPHEM_EPOCH - jd0) * 24


@pytest.mark.parametrize("lat, lon, date", SITES)
def test_riseset_against_ephem_twilight(lat, lon, date):
    # Measured on these sites: Sun's transit within 7.3 min, the twilight
    # times within 10.4 min.  The method takes the true longitude for the
    # mean one (an error up to the equation of centre, 7.7 min) and the
    # Sun's place at 0h.  Allow 8 and 12 min.
    jd0, tz, tv, obs = evening(lat, lon, date)
    sun = ephem.Sun()
    obs.date = jd0 - EPHEM_EPOCH + (tz + tv) / 48 - 0.25
    noon = obs.next_transit(sun)
    obs.date = noon
    dusk = obs.next_setting(sun, use_center=True)
    dawn = obs.previous_rising(sun, use_center=True)
    assert abs(hours_after(noon, jd0) - (tz + tv) / 2) * 60 < 8
    assert abs(hours_after(dusk, jd0) - tz) * 60 < 12
    assert abs(hours_after(dawn, jd0) - tv) * 60 < 12


def test_riseset_no_night_agrees_with_ephem():
    jd0, tz, tv, obs = evening(51.4769, -0.0015, (2024, 6, 1))
    assert tz == tv
    obs.date = jd0 - EPHEM_EPOCH
    with pytest.raises(ephem.AlwaysUpError):
        obs.next_setting(ephem.Sun(), use_center=True)


@pytest.mark.parametrize("lat, lon, date", SITES)
def test_transit_against_ephem(lat, lon, date):
    # An object of date that crosses the meridian in the middle of the
    # night.  Measured: within 0.025 min of ephem once the whole days of the
    # crossing count are accounted for: the method drops or adds UT days,
    # not sidereal ones, each worth SIDEREAL_GAIN (3.93 min).  Allow 0.1 min.
    jd0, tz, tv, obs = evening(lat, lon, date)
    mst0 = q.lst(0, jd0)[1]
    middle = ((tz + tv) / 2 + 12) % 24
    ra = (mst0 + middle * 1.0027379093 + lon / 15) % 24
    t = q.transit(mst0 * 15, lon, ra, tz % 24, tv % 24)
    body = ephem.FixedBody()
    body._ra, body._dec, body._epoch = ra / 12 * math.pi, 0.2, jd0 - EPHEM_EPOCH
    obs.date = jd0 - EPHEM_EPOCH + (t - 1) / 24
    crossing = hours_after(obs.next_transit(body), jd0)
    # Whole UT days that the crossing count lost or gained.
    days = math.floor(((15 * ra - mst0 * 15) - lon) / SIDEREAL_RATE / 24)
    assert abs(crossing - days * SIDEREAL_GAIN - t) * 60 < 0.1
