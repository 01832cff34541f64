"""The dark window, twilight and the rise/set finder, against PyEphem and brute force.

PyEphem is asked for the Sun's centre with no atmosphere (pressure 0), so both
sides speak of the geometric altitude.  The library's Sun is a short series:
its altitude is within 58 arcsec of PyEphem's over 2025 (measured below), so a
window's edges agree to a few seconds where the Sun sinks steeply and less
well where it grazes the level; the tolerances say which is which.
"""

from __future__ import annotations

import math

import ephem
import numpy as np
import pytest
import quelm3
from quelmkit.plan import nights
from quelmkit.sky.places import Q
from support.pyephem_ref import DJD
from support.units import DAYS_PER_SECOND, DEG_PER_ARCSEC

# The library's Sun against PyEphem's apparent topocentric Sun: 58.1 arcsec
# at worst over 2025 at the sites below.
SUN_MODEL = 62 * DEG_PER_ARCSEC
# At an edge, add the root finder's half second at the Sun's fastest descent
# (0.25 deg/min at the equator): 63 arcsec measured at worst.
EDGE_ALT = SUN_MODEL + 8 * DEG_PER_ARCSEC

SITES = {
    "equator": (0.0, 36.8),
    "la-palma": (28.7569, -17.8925),
    "strasbourg": (48.58, 7.75),
    "siding-spring": (-31.2733, 149.0644),
    "dunedin": (-45.87, 170.5),
    "66N": (66.0, 25.0),
    "66S": (-66.0, 110.5),
}


def jd0(y, m, d):
    return quelm3.jday(y, m, d, 0.0)


def observer(lat, lon, horizon=0.0):
    obs = ephem.Observer()
    obs.lat, obs.lon = str(lat), str(lon)
    obs.elevation = 0
    obs.pressure = 0
    obs.horizon = str(horizon)
    return obs


def ephem_alt(obs, body, jd):
    obs.date = jd - DJD
    body.compute(obs)
    return math.degrees(float(body.alt))


def noons(lon, first, count, every=1):
    return nights.local_mean_noon(first + np.arange(0, count, every), lon)


# --- the Sun's altitude ---------------------------------------------------------


@pytest.mark.parametrize("site", ["equator", "strasbourg", "66S"])
def test_sun_altitude_is_geometric_and_close_to_pyephem(site):
    # Random instants of 2025, the Sun above and below the horizon; refraction
    # (34 arcmin at the horizon) would show at once.
    lat, lon = SITES[site]
    jd = jd0(2025, 1, 1) + np.random.default_rng(7).uniform(0, 365, 150)
    ours = nights.sun_altitude(jd, lat, lon)
    obs, sun = observer(lat, lon), ephem.Sun()
    ref = np.array([ephem_alt(obs, sun, t) for t in jd])
    assert np.abs(ours - ref).max() < SUN_MODEL
    assert (ours < -10).any() and (ours > 10).any()


# --- dark windows against PyEphem over a year --------------------------------------


def ephem_window(obs, noon, depression):
    """PyEphem's window of the night that opens at noon: (kind, start, end)."""
    obs.horizon = str(-depression)
    obs.date = noon - DJD
    sun = ephem.Sun()
    try:
        start = obs.next_setting(sun, use_center=True) + DJD
    except ephem.AlwaysUpError:
        return "none", math.nan, math.nan
    except ephem.NeverUpError:
        return "all", noon, noon + 1
    obs.date = start - DJD
    end = obs.next_rising(sun, use_center=True) + DJD
    assert noon < start < end < noon + 1
    return "dark", start, end


DEPRESSIONS = (18.0, 12.0, 6.0)


@pytest.fixture(scope="module")
def year_2025():
    """Every third night of 2025 at every site and depression: ours and
    PyEphem's windows, PyEphem's Sun at our edges and its rate there."""
    out = {}
    for site, (lat, lon) in SITES.items():
        noon = noons(lon, jd0(2025, 1, 1), 365, 3)
        _, lowest_alt = nights.sun_lowest(noon, lat, lon)
        obs, sun = observer(lat, lon), ephem.Sun()
        for dep in DEPRESSIONS:
            start, end, kind = nights.dark_windows(noon, lat, lon, dep)
            ref = [ephem_window(obs, t, dep) for t in noon]
            # PyEphem's altitude at each of our edges, and how fast it changes
            # there (degrees per minute).
            at_edge, rate = [], []
            for t in np.concatenate([start, end]):
                if np.isfinite(t):
                    a, b = (
                        ephem_alt(obs, sun, t - 30 * DAYS_PER_SECOND),
                        ephem_alt(obs, sun, t + 30 * DAYS_PER_SECOND),
                    )
                    at_edge.append(ephem_alt(obs, sun, t))
                    rate.append(abs(b - a))
                else:
                    at_edge.append(math.nan)
                    rate.append(math.nan)
            out[site, dep] = {
                "start": start, "end": end, "kind": kind, "lowest_alt": lowest_alt,
                "ref_kind": np.array([r[0] for r in ref]),
                "ref_start": np.array([r[1] for r in ref]),
                "ref_end": np.array([r[2] for r in ref]),
                "at_edge": np.array(at_edge).reshape(2, -1),
                "rate": np.array(rate).reshape(2, -1),
            }  # fmt: skip
    return out


@pytest.mark.parametrize("dep", DEPRESSIONS)
@pytest.mark.parametrize("site", list(SITES))
def test_dark_windows_agree_with_pyephem(year_2025, site, dep):
    r = year_2025[site, dep]
    level = -dep
    # Labels: they may differ only where the Sun's lowest point lies within
    # the Sun model's error of the level (seen once in all nights of 2025:
    # 66S at 12 degrees, 4.7 arcsec).
    differ = r["kind"] != r["ref_kind"]
    assert (np.abs(r["lowest_alt"] - level)[differ] < SUN_MODEL).all()
    dark = (r["kind"] == "dark") & ~differ
    assert dark.any()
    assert np.isnan(r["start"][r["kind"] == "none"]).all()
    # PyEphem's Sun at our edges is at the level within the Sun model's error.
    assert (np.abs(r["at_edge"][:, dark] - level) < EDGE_ALT).all()
    # The edges in time: within a minute wherever the Sun crosses the level
    # at an arcminute a minute or faster (then the model's error is under a
    # minute of time).  Measured over every night of 2025: 4.6 s at worst
    # within 50 degrees of the equator, 36 s at 66 degrees; 78 s for a
    # 8-minute window at 66S where the Sun dips 11 arcsec below 6 degrees.
    for ours, ref, rate in (
        (r["start"], r["ref_start"], r["rate"][0]),
        (r["end"], r["ref_end"], r["rate"][1]),
    ):
        steep = dark & (rate >= 1 / 60)
        assert np.abs(ours - ref)[steep].max() < 60 * DAYS_PER_SECOND
    if abs(SITES[site][0]) < 50:
        assert np.abs(r["start"] - r["ref_start"])[dark].max() < 10 * DAYS_PER_SECOND
        assert np.abs(r["end"] - r["ref_end"])[dark].max() < 10 * DAYS_PER_SECOND


def test_no_astronomical_darkness_at_strasbourg_around_the_solstice():
    # The filed case: 48.58 N 7.75 E, June 2025.  Around 19 June the Sun stays
    # above -18 degrees all night; the windows either side shrink to minutes.
    lat, lon = SITES["strasbourg"]
    noon = noons(lon, jd0(2025, 6, 14), 13)
    start, end, kind = nights.dark_windows(noon, lat, lon, 18.0)
    assert kind.tolist() == ["dark"] * 4 + ["none"] * 5 + ["dark"] * 4
    obs = observer(lat, lon)
    for i in range(13):
        ref_kind, ref_start, ref_end = ephem_window(obs, noon[i], 18.0)
        assert ref_kind == kind[i]
        if kind[i] == "dark":
            # Measured: 6.4 s at worst, on the 12-minute window of 23 June.
            assert abs(start[i] - ref_start) < 15 * DAYS_PER_SECOND
            assert abs(end[i] - ref_end) < 15 * DAYS_PER_SECOND
    assert (end - start)[3] * 1440 < 20 and (end - start)[9] * 1440 < 20
    # Nautical twilight still ends every night.
    assert (nights.dark_windows(noon, lat, lon, 12.0)[2] == "dark").all()


def test_greenwich_equinox_night():
    # 2024-03-20 at Greenwich: PyEphem's 20:08 to 04:06 UT.
    lat, lon = 51.4769, -0.0005
    noon = noons(lon, jd0(2024, 3, 20), 1)
    start, end, kind = nights.dark_windows(noon, lat, lon)
    _, ref_start, ref_end = ephem_window(observer(lat, lon), noon[0], 18.0)
    assert kind[0] == "dark"
    assert (
        abs(start[0] - ref_start) < 10 * DAYS_PER_SECOND
        and abs(end[0] - ref_end) < 10 * DAYS_PER_SECOND
    )
    assert round((start[0] - jd0(2024, 3, 20)) * 1440) == 20 * 60 + 8


# --- the poles and the polar transitions -----------------------------------------


def brute_window(lat, lon, noon, depression):
    """PyEphem's window around the lowest point of the night, from 5-minute
    samples and bisection to 0.1 s; an edge at a noon means clipped."""
    obs, sun = observer(lat, lon), ephem.Sun()
    level = -depression
    ts = noon + np.arange(289) * (5 / 1440)
    g = np.array([ephem_alt(obs, sun, t) for t in ts]) - level
    below = g < 0
    if not below.any():
        return "none", math.nan, math.nan
    if below.all():
        return "all", noon, noon + 1

    def root(a, b):
        above_a = ephem_alt(obs, sun, a) > level
        while b - a > 0.1 * DAYS_PER_SECOND:
            m = (a + b) / 2
            if (ephem_alt(obs, sun, m) > level) == above_a:
                a = m
            else:
                b = m
        return (a + b) / 2

    j0 = j1 = int(np.argmin(g))
    while j0 > 0 and below[j0 - 1]:
        j0 -= 1
    while j1 < 288 and below[j1 + 1]:
        j1 += 1
    start = noon if j0 == 0 else root(ts[j0 - 1], ts[j0])
    end = noon + 1 if j1 == 288 else root(ts[j1], ts[j1 + 1])
    return "dark", start, end


TRANSITIONS = [
    # (id, lat, lon, first night, nights, depression)
    ("pole-autumn", 90.0, 0.0, (2025, 11, 10), 4, 18.0),
    ("pole-spring", 90.0, 0.0, (2026, 1, 27), 3, 18.0),
    ("south-pole", -90.0, 0.0, (2025, 5, 9), 3, 18.0),
    ("85N-december", 85.0, 0.0, (2025, 12, 9), 3, 18.0),
    ("85N-january", 85.0, 0.0, (2025, 12, 30), 3, 18.0),
    ("75N-civil", 75.0, 10.0, (2025, 11, 24), 3, 6.0),
]  # fmt: skip


@pytest.mark.parametrize("lat, lon, first, count, dep", [t[1:] for t in TRANSITIONS],
                         ids=[t[0] for t in TRANSITIONS])  # fmt: skip
def test_polar_transitions_clip_to_the_night(lat, lon, first, count, dep):
    noon = noons(lon, jd0(*first), count)
    start, end, kind = nights.dark_windows(noon, lat, lon, dep)
    obs, sun = observer(lat, lon), ephem.Sun()
    clipped = 0
    for i in range(count):
        ref_kind, ref_start, ref_end = brute_window(lat, lon, noon[i], dep)
        assert kind[i] == ref_kind
        if kind[i] == "none":
            assert math.isnan(start[i]) and math.isnan(end[i])
            continue
        for ours, ref, edge in ((start[i], ref_start, noon[i]), (end[i], ref_end, noon[i] + 1)):
            # A clipped edge is the noon itself, on both sides.
            assert (ours == edge) == (ref == edge)
            if ours == edge:
                clipped += 1
            else:
                assert abs(ephem_alt(obs, sun, ours) + dep) < EDGE_ALT
    assert clipped


@pytest.mark.parametrize("lat", [90.0, -90.0])
def test_pole_labels_over_a_year(lat):
    # At the poles the Sun's altitude is its declination, nearly constant
    # through a night: "all" in the polar night, "none" in the polar day.
    noon = noons(0.0, jd0(2025, 1, 1), 365, 5)
    start, end, kind = nights.dark_windows(noon, lat, 0.0, 18.0)
    obs, sun = observer(lat, 0.0), ephem.Sun()
    labels = set()
    for i, t in enumerate(noon):
        alt = np.array([ephem_alt(obs, sun, t + h / 24) for h in range(0, 25, 2)])
        if (alt < -18 - SUN_MODEL).all():
            assert kind[i] == "all" and start[i] == t and end[i] == t + 1
        elif (alt > -18 + SUN_MODEL).all():
            assert kind[i] == "none"
        labels.add(kind[i])
    assert labels >= {"all", "none"}


# --- relations that hold on any night ----------------------------------------------


def test_twilights_nest_and_edges_are_crossings():
    rng = np.random.default_rng(3)
    for lat, lon in SITES.values():
        noon = nights.local_mean_noon(jd0(2025, 1, 1) + rng.integers(0, 365, 12), lon)
        windows = {dep: nights.dark_windows(noon, lat, lon, dep) for dep in (18.0, 12.0, 6.0, 0.0)}
        for deeper, shallower in ((18.0, 12.0), (12.0, 6.0), (6.0, 0.0)):
            s1, e1, k1 = windows[deeper]
            s2, e2, k2 = windows[shallower]
            inside = k1 != "none"
            assert (k2[inside] != "none").all()
            assert (s2[inside] <= s1[inside]).all() and (e1[inside] <= e2[inside]).all()
        for dep, (s, e, k) in windows.items():
            # The library's own Sun crosses the level within 2 s of each edge.
            for t, sense in ((s, 1), (e, -1)):
                t = t[(k == "dark") & (t != noon) & (t != noon + 1)]
                before = nights.sun_altitude(t - 2 * DAYS_PER_SECOND, lat, lon) + dep
                after = nights.sun_altitude(t + 2 * DAYS_PER_SECOND, lat, lon) + dep
                assert (sense * before > 0).all() and (sense * after < 0).all()


@pytest.mark.parametrize(
    "lat, lon, night",
    [(48.58, 7.75, (2025, 6, 17)), (0.0, 36.8, (2025, 3, 1)), (66.0, 25.0, (2025, 4, 20))],
    ids=["strasbourg-june", "equator", "66N-april"],
)
def test_short_windows_near_the_lowest_point_are_found(lat, lon, night):
    # Put the level just above the Sun's lowest point: a window of a minute
    # or less, which hourly samples alone would step over.
    noon = noons(lon, jd0(*night), 1)
    lowest, lowest_alt = nights.sun_lowest(noon, lat, lon)
    t = lowest[0] + np.array([-1200, 1200]) * DAYS_PER_SECOND
    curvature = (nights.sun_altitude(t, lat, lon).mean() - lowest_alt[0]) / 1200**2  # deg/s^2
    for dip in (2e-6, 2e-5, 2e-4):  # degrees below the level
        start, end, kind = nights.dark_windows(noon, lat, lon, -(lowest_alt[0] + dip))
        assert kind[0] == "dark"
        assert start[0] < lowest[0] < end[0]
        expected = 2 * math.sqrt(dip / curvature)  # seconds, from the parabola
        assert abs((end[0] - start[0]) / DAYS_PER_SECOND - expected) < 2.5
        assert expected < 600  # an hourly grid would step over it
    _, _, kind = nights.dark_windows(noon, lat, lon, -(lowest_alt[0] - 2e-6))
    assert kind[0] == "none"


def test_dark_windows_shapes_and_errors():
    lat, lon = SITES["la-palma"]
    noon = noons(lon, jd0(2025, 1, 1), 6).reshape(2, 3)
    start, end, kind = nights.dark_windows(noon, lat, lon)
    assert start.shape == end.shape == kind.shape == (2, 3)
    # Per-night sites broadcast: the same nights at two latitudes at once.
    s2, _, _ = nights.dark_windows(noon[0], np.array([lat, lat, -lat]), lon)
    assert s2[:2].tolist() == start[0, :2].tolist() and s2[2] != start[0, 2]
    empty = nights.dark_windows(np.zeros(0), lat, lon)
    assert [a.shape for a in empty] == [(0,), (0,), (0,)]
    with pytest.raises(ValueError, match="finite"):
        nights.dark_windows(np.array([np.nan]), lat, lon)
    with pytest.raises(ValueError, match="latitudes"):
        nights.dark_windows(noon, 91.0, lon)
    with pytest.raises(ValueError, match="depression"):
        nights.dark_windows(noon, lat, lon, math.inf)


# --- the finder for bodies ----------------------------------------------------------


STARS = {
    "Vega": ("18:36:56.3", "38:47:01"),
    "Sirius": ("6:45:08.9", "-16:42:58"),
    "Canopus": ("6:23:57.1", "-52:41:44"),
    "Kochab": ("14:50:42.3", "74:09:20"),
    "Altair": ("19:50:47.0", "8:52:06"),
}
STAR_SITES = {"strasbourg": SITES["strasbourg"], "siding-spring": SITES["siding-spring"]}


@pytest.fixture(scope="module")
def stars():
    """Every star at both sites, level 0 and 30 degrees, over one day; the
    altitude function is PyEphem's own, so both sides see the same curve."""
    rows = []
    for lat, lon in STAR_SITES.values():
        for ra, de in STARS.values():
            for level in (0.0, 30.0):
                body = ephem.FixedBody()
                body._ra, body._dec, body._epoch = ra, de, ephem.J2000
                rows.append((observer(lat, lon, level), body, level))

    def f(t):
        out = np.empty(t.shape)
        for i, (obs, body, _) in enumerate(rows):
            out[i] = [ephem_alt(obs, body, x) for x in t[i]]
        return out

    t0 = np.full(len(rows), 2460850.3)
    levels = np.array([r[2] for r in rows])
    return rows, t0, nights.rise_set_transit(f, t0, t0 + 1, levels)


def ephem_crossings(obs, body, t0, t1):
    """PyEphem's risings and settings in [t0, t1], in order: (jd, rising)."""
    out, t = [], t0
    while True:
        obs.date = t - DJD
        try:
            rise = obs.next_rising(body, use_center=True) + DJD
            obs.date = t - DJD
            sets = obs.next_setting(body, use_center=True) + DJD
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            return out
        t = min(rise, sets)
        if t > t1:
            return out
        out.append((t, rise < sets))
        t += 1 * DAYS_PER_SECOND


def test_finder_agrees_with_pyephem_on_stars(stars):
    rows, t0, p = stars
    kinds = set()
    for i, (obs, body, level) in enumerate(rows):
        ref = ephem_crossings(obs, body, t0[i], t0[i] + 1)
        up0 = ephem_alt(obs, body, t0[i]) > level
        ours = p.crossings[i][np.isfinite(p.crossings[i])]
        assert len(ours) == len(ref)
        # Measured: 0.43 s at worst.
        assert np.all(np.abs(ours - [t for t, _ in ref]) < 1 * DAYS_PER_SECOND)
        assert p.rises[i][: len(ref)].tolist() == [r for _, r in ref]
        first = {r: t for t, r in reversed(ref)}
        assert p.rising[i] == pytest.approx(
            first.get(True, np.nan), abs=DAYS_PER_SECOND, nan_ok=True
        )
        assert p.setting[i] == pytest.approx(
            first.get(False, np.nan), abs=DAYS_PER_SECOND, nan_ok=True
        )
        assert p.always_above[i] == (not ref and up0)
        assert p.never_above[i] == (not ref and not up0)
        kinds.add("always" if p.always_above[i] else "never" if p.never_above[i] else "crosses")
        # Hours above from PyEphem's crossings.
        edges = [t0[i]] + [t for t, _ in ref] + [t0[i] + 1]
        hours = sum(
            (b - a) * 24 for j, (a, b) in enumerate(zip(edges, edges[1:])) if (j % 2 == 0) == up0
        )
        assert p.hours_above[i] == pytest.approx(hours, abs=2 / 3600)
        obs.date = t0[i] - DJD
        transit = obs.next_transit(body) + DJD
        # A fixed star culminates on the meridian: measured 7.0 s at worst.
        assert abs(p.culmination[i] - transit) < 10 * DAYS_PER_SECOND
        assert p.culmination_alt[i] > ephem_alt(obs, body, transit) - 1e-5
    assert kinds == {"crosses", "always", "never"}
    # One sampling call, the extrema and the crossings: a handful in all.
    assert p.calls <= 25


def geometric(ra_h, de_deg, lat, lon, ra_rate=0.0, de_amp=0.0):
    """A vectorised altitude function of bodies with fixed or moving places
    (ra_rate hours per day; declination swinging by de_amp over 27.3 days),
    the library's sidereal time, no refraction."""
    ra_h, de_deg = np.asarray(ra_h)[:, None], np.asarray(de_deg)[:, None]
    lat, lon = np.asarray(lat)[:, None], np.asarray(lon)[:, None]

    def f(t):
        lst, _ = Q.lst(lon, t)
        ra = ra_h + ra_rate * (t - 2460850.0)
        de = de_deg + de_amp * np.sin(2 * math.pi * (t - 2460850.0) / 27.3)
        h, d, p = np.radians(15 * (lst - ra)), np.radians(de), np.radians(lat)
        return np.degrees(np.arcsin(np.sin(p) * np.sin(d) + np.cos(p) * np.cos(d) * np.cos(h)))

    return f


def test_time_above_against_a_fine_grid():
    # Comet-like and Moon-like bodies (13 deg/day, declination +-28 deg) at
    # random sites, levels and sub-spans; brute force on a 2-second grid.
    rng = np.random.default_rng(11)
    n = 60
    ra, de = rng.uniform(0, 24, n), rng.uniform(-70, 70, n)
    lat, lon = rng.uniform(-60, 60, n), rng.uniform(-180, 180, n)
    moving = np.arange(n) % 2 == 0
    f_still = geometric(ra, de, lat, lon)
    f_moon = geometric(ra, de * 0.3, lat, lon, ra_rate=24 / 27.3, de_amp=28.0)

    def f(t):
        return np.where(moving[:, None], f_moon(t), f_still(t))

    t0 = 2460850.0 + rng.uniform(0, 30, n)
    t1 = t0 + 1
    level = rng.uniform(-5, 40, n)
    s0 = t0 + rng.uniform(0, 0.5, n)
    s1 = s0 + rng.uniform(0.1, 0.5, n)
    p = nights.rise_set_transit(f, t0, t1, level, within=(s0, s1))
    fine = s0[:, None] + (s1 - s0)[:, None] * (np.arange(21600) + 0.5) / 21600  # <= 2 s apart
    above = f(fine) > level[:, None]
    brute = above.mean(axis=1) * (s1 - s0) * 24
    crossings_in = ((p.crossings > s0[:, None]) & (p.crossings < s1[:, None])).sum(axis=1)
    assert crossings_in.sum() > 20
    assert np.all(np.abs(p.hours_above - brute) <= (2 * crossings_in + 1) / 3600)
    # Every crossing is one, to 2 s, in the direction it says.
    c, up = p.crossings, p.rises
    ok = np.isfinite(c)
    g_before = f(np.where(ok, c - 2 * DAYS_PER_SECOND, t0[:, None])) - level[:, None]
    g_after = f(np.where(ok, c + 2 * DAYS_PER_SECOND, t0[:, None])) - level[:, None]
    assert np.all(((g_before < 0) & (g_after > 0))[ok & up])
    assert np.all(((g_before > 0) & (g_after < 0))[ok & ~up])
    # The culmination is the highest point of the span, even where a fixed
    # star culminates twice in it: no sample of a 30-second grid over the day
    # is higher by more than a culmination 10 s off allows (measured 8e-8 deg).
    day = t0[:, None] + np.arange(2881) * (30 * DAYS_PER_SECOND)
    assert np.all(p.culmination_alt >= f(day).max(axis=1) - 1e-5)


def test_grazing_passes_between_samples():
    # Fixed stars whose culmination clears the level by 1e-4 degrees (a pass
    # of about a minute) or whose lower culmination dips as far below it.
    lat = np.array([48.58, 48.58, -31.27, 66.0])
    de = np.array([30.0, 75.0, -60.0, 80.0])
    highest = 90 - np.abs(lat - de)
    lowest = np.abs(lat + de) - 90
    level = np.array([highest[0], lowest[1], highest[2], lowest[3]]) + np.array(
        [-1e-4, 1e-4, -1e-4, 1e-4]
    )
    grazes_top = np.array([True, False, True, False])
    f = geometric(np.array([6.0, 7.13, 8.77, 3.41]), de, lat, np.zeros(4))
    t0 = np.full(4, 2460850.0)
    p = nights.rise_set_transit(f, t0, t0 + 1, level)
    assert not p.always_above.any() and not p.never_above.any()
    assert np.isfinite(p.rising).all() and np.isfinite(p.setting).all()
    short = np.where(grazes_top, p.hours_above, 24 - p.hours_above) * 3600
    assert ((short > 5) & (short < 300)).all()
    # The culmination found to the same precision as the grazing level.
    assert np.all(np.abs(p.culmination_alt - highest) < 1e-6)


def test_finder_edges_and_errors():
    f = geometric(np.array([6.0, 6.0, 6.0]), np.array([20.0, 20.0, 20.0]), np.full(3, 45.0),
                  np.zeros(3))  # fmt: skip

    def g(t):
        h = f(t)
        h[2] = np.nan  # a body the caller cannot place
        return h

    t0 = np.array([2460850.0, np.nan, 2460850.0])
    p = nights.rise_set_transit(g, t0, t0 + 1, 0.0, within=(t0 + 0.2, np.array([np.nan] * 3)))
    assert np.isnan([p.rising[1], p.setting[1], p.culmination[1], p.hours_above[1]]).all()
    assert not p.always_above[1] and not p.never_above[1]
    assert p.never_above[2] and np.isnan(p.culmination_alt[2])
    assert np.isfinite(p.rising[0]) and p.hours_above[0] == 0.0  # no sub-span: no hours
    # A span of no length, and no rows at all.
    z = nights.rise_set_transit(f, np.full(3, 2460850.0), np.full(3, 2460850.0))
    assert np.isfinite(z.culmination).all() and (z.hours_above == 0).all()
    assert nights.rise_set_transit(f, np.zeros(0), np.zeros(0)).rising.shape == (0,)
    with pytest.raises(ValueError, match="shape"):
        nights.rise_set_transit(lambda t: t[:, :1], t0, t0 + 1)
