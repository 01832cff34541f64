"""The precise Earth and Moon, the apparent place from the site and
refraction in the site's air, against Skyfield with JPL DE421 and PyEphem
from the same element lines (two-body both sides)."""

from __future__ import annotations

import io
import warnings

import numpy as np
import pytest
from quelmkit.sky import bodies, refraction
from quelmkit.sky import topocentric as tp
from quelmkit.sky.elements import parse_line
from quelmkit.sky.places import Orbits, rect

with warnings.catch_warnings():
    # skyfield-data warns on import when its finals2000A.all is past its date;
    # the tests take Skyfield's built-in Delta T and never that file.
    warnings.simplefilter("ignore", RuntimeWarning)
    skyfield_data = pytest.importorskip("skyfield_data")
    from skyfield import almanac
    from skyfield.api import Loader, wgs84
    from skyfield.constants import GM_SUN_Pitjeva_2005_km3_s2 as GM_SUN
    from skyfield.data import mpc

ephem = pytest.importorskip("ephem")

ASEC = 1 / 3600


@pytest.fixture(scope="module")
def sky():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # the expired finals file, unused
        load = Loader(skyfield_data.get_skyfield_data_path(), verbose=False)
    ts = load.timescale(builtin=True)  # no download, no expired file
    return ts, load("de421.bsp")


def mpc_line(desig, when, q, e, peri, node, incl, name):
    """An element line in the MPC's comet columns; when = (y, m, d.dddd) TT."""
    y, m, d = when
    fmt = "%-12s  %4d %02d %7.4f %9.6f  %8.6f  %8.4f  %8.4f  %8.4f  %8s  %4.1f %4.1f  %-56s %9s"
    return fmt % (
        desig, y, m, d, q, e, peri, node, incl, "", 14.0, 4.0, name, "MPC 00000",
    )  # fmt: skip


WIRTANEN = mpc_line(
    "0046P", (2018, 12, 12.94), 1.05533, 0.65880, 356.3410, 82.1572, 11.7477, "46P/Wirtanen"
)
# A made-up comet at perihelion on 2026-03-20, 0.048 AU from the Earth, off
# it at a right angle to the Sun's barycentric motion.
CLOSE = mpc_line(
    "    CK26Z990", (2026, 3, 20.0), 1.00449, 0.9, 0.0, 176.2046, 30.0, "C/2026 Z99 (Close)"
)
R3 = (
    "    CK14R030  2016 08  8.3994  7.266681  1.000000  113.3732  333.9781   90.7547"
    "  20260922   6.5  4.0  C/2014 R3 (PANSTARRS)                                    MPC194139"
)

SITES = [  # (lat, lon deg, elevation m)
    (0.0, 0.0, 0.0),
    (31.958, -111.600, 2096.0),  # Kitt Peak
    (-30.17, -70.80, 2200.0),
    (19.826, -155.47, 4200.0),  # Mauna Kea
    (66.0, 25.0, 100.0),
]


def both(sky, line):
    """(our Orbits column, Skyfield's comet) of one element line."""
    ts, eph = sky
    row = mpc.load_comets_dataframe(io.BytesIO(line.encode())).iloc[0]
    return Orbits.of([parse_line(line)]).column(), eph["sun"] + mpc.comet_orbit(row, ts, GM_SUN)


def comet_at(orbit, ut, tt, lat, lon, h, pressure=None, temperature=None, source=bodies.PRECISE):
    observer = tp.Observer.at(ut, tt, lat, lon, h, source)
    return tp.comet_pointing(orbit, observer, tp.Air.of_site(h, pressure, temperature))


def moon_at(ut, tt, lat, lon, h, pressure=None, source=bodies.PRECISE):
    observer = tp.Observer.at(ut, tt, lat, lon, h, source)
    return tp.moon_pointing(observer, tp.Air.of_site(h, pressure))


def unit(ra_h, de_deg):
    return np.stack(rect(np.asarray(ra_h), np.asarray(de_deg)), axis=-1)


def arcsec_between(a, b):
    return tp.separation(a, b) * 3600


CASES = [(WIRTANEN, 2458464.5, 30), (CLOSE, 2461119.5, 6)]  # (line, centre TT, half-span days)


# (source, arcsec): DE421 matches Skyfield's own to 0.003" (measured), and
# ERFA's epv00 to 0.07" at 0.05 AU, the bar for places being 0.5".
SOURCES = [(bodies.PRECISE, 0.05), (bodies.ERFA, 0.5)]


@pytest.mark.parametrize("line, centre, span", CASES, ids=["46P", "close"])
@pytest.mark.parametrize("site", SITES[:4])
@pytest.mark.parametrize("source, bound", SOURCES, ids=[s for s, _ in SOURCES])
def test_places_from_the_site_against_skyfield(sky, line, centre, span, site, source, bound):
    ts, eph = sky
    orbit, comet = both(sky, line)
    tt = centre + np.linspace(-span, span, 97)
    t = ts.tt_jd(tt)
    lat, lon, h = site
    seen = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t).observe(comet)
    p = comet_at(orbit, t.ut1, tt, lat, lon, h, 0.0, source=source)
    assert p.delta.min() < (0.08 if line is WIRTANEN else 0.051)
    # The distance within epv00's own error (a few km).
    np.testing.assert_allclose(p.delta[0], seen.distance().au, rtol=0, atol=20 / 149597870.7)
    assert arcsec_between(unit(p.ra[0], p.de[0]), seen.position.au.T).max() < bound
    ra, de, _ = seen.apparent().radec("date")
    assert arcsec_between(unit(p.ra_app[0], p.de_app[0]), unit(ra.hours, de.degrees)).max() < bound


def test_the_earth_of_each_source_against_de421(sky):
    """The library's Sun series puts the Earth 1e-4 AU off on some days of
    2026 (13" x 1 AU / delta); epv00 stays within 15 km of DE421 (11 km
    measured over 1900-2053), and the precise source is DE421 itself."""
    ts, eph = sky
    tt = 2461041.5 + np.arange(0, 366, 3.0)
    t = ts.tt_jd(tt)
    truth = (eph["earth"].at(t).position.au - eph["sun"].at(t).position.au).T
    vb = eph["earth"].at(t).velocity.au_per_d.T
    km = lambda e: np.sqrt(np.sum((e.p - truth) ** 2, axis=-1)) * 149597870.7
    assert km(bodies.earth(tt)).max() < 0.1  # TT for TDB: 1.7 ms of 30 km/s
    np.testing.assert_allclose(bodies.earth(tt).vb, vb, rtol=0, atol=1e-10)
    assert km(bodies.earth(tt, bodies.ERFA)).max() < 15
    assert km(bodies.earth(tt, bodies.LIBRARY)).max() > 1e4


def test_the_header_names_the_sources_and_the_air():
    assert bodies.earth_source() == "JPL DE421 (ERFA epv00 outside 1899-2053)"
    assert bodies.moon_source(bodies.ERFA) == "ERFA moon98"
    assert bodies.earth_source(bodies.LIBRARY) == "library sunpos"
    assert tp.Air.of_site(2096.0).describe() == "refraction: Bennett (1982), 785.5 hPa, 10.0 C"
    assert tp.Air.of_site(2096.0, 0.0, -5.0).describe() == "refraction: none (pressure 0)"
    assert tp.Air.of_site(0.0, None, -5.0) == tp.Air(1013.25, -5.0)


def test_the_precise_source_goes_on_with_erfa_past_de421():
    """Times either side of DE421's end (2053-10-09) in one call, in any
    shape: DE421 inside, epv00 and moon98 outside, and the two meet."""
    end = bodies.DE421_SPAN[1]
    tt = np.array([[end - 1.0, end - 1e-3], [end + 1e-3, end + 1.0]])
    e, erfa_e = bodies.earth(tt), bodies.earth(tt, bodies.ERFA)
    assert e.p.shape == (2, 2, 3)
    assert np.all(e.p[1] == erfa_e.p[1]) and np.all(e.p[0] != erfa_e.p[0])
    assert np.abs(e.p - erfa_e.p).max() * 149597870.7 < 15  # km
    m, _ = bodies.moon_geometric(tt)
    m98, _ = bodies.moon_geometric(tt, bodies.ERFA)
    assert np.all(m[1] == m98[1])
    assert (tp.separation(m, m98) / ASEC).max() < 20
    with pytest.raises(ValueError, match="unknown source"):
        bodies.earth(tt, "vsop")


@pytest.mark.parametrize("site", SITES)
def test_refracted_altitudes_against_skyfield(sky, site):
    ts, eph = sky
    orbit, comet = both(sky, WIRTANEN)
    tt = 2458464.5 + np.linspace(0, 2, 577)  # every 5 minutes, two days
    t = ts.tt_jd(tt)
    lat, lon, h = site
    pressure = float(refraction.pressure_at(h))
    p = comet_at(orbit, t.ut1, tt, lat, lon, h, None, 2.0)
    seen = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t).observe(comet).apparent()
    alt, az, _ = seen.altaz(temperature_C=2.0, pressure_mbar=pressure)
    geometric, _, _ = seen.altaz()
    off = np.abs(p.alt[0] - alt.degrees) / ASEC
    ref = alt.degrees
    assert off[ref > 10].max() < 5
    assert off[(ref > 3) & (ref <= 10)].max() < 30
    assert (np.abs(p.alt_geometric[0] - geometric.degrees) / ASEC).max() < 1
    low = geometric.degrees < -1.01
    assert low.any() and np.all(p.alt[0][low] == p.alt_geometric[0][low])
    up = ref > 3
    daz = np.abs((p.az[0] - az.degrees + 180) % 360 - 180) * np.cos(np.radians(ref))
    assert (daz[up] / ASEC).max() < 5


@pytest.mark.parametrize("source, bound", [(bodies.PRECISE, 0.05), (bodies.ERFA, 0.05)])
def test_the_sun_from_the_site_against_skyfield(sky, source, bound):
    """The Sun for twilight and elongation: its apparent place and altitude."""
    ts, eph = sky
    tt = 2461041.5 + np.arange(0, 365, 0.37)
    t = ts.tt_jd(tt)
    lat, lon, h = SITES[1]
    seen = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t).observe(eph["sun"])
    p = tp.sun_pointing(tp.Observer.at(t.ut1, tt, lat, lon, h, source), tp.Air(0.0))
    assert arcsec_between(unit(p.ra, p.de), seen.position.au.T).max() < bound
    alt, _, _ = seen.apparent().altaz()
    assert (np.abs(p.alt - alt.degrees) / ASEC).max() < bound


def test_pressure_of_the_standard_atmosphere():
    assert refraction.pressure_at(0.0) == refraction.STANDARD_PRESSURE_HPA
    # The ISA table: 794.95 hPa at 2,000 m, 616.40 hPa at 4,000 m.
    np.testing.assert_allclose(
        refraction.pressure_at([2000.0, 4000.0]), [794.95, 616.40], atol=0.05
    )


@pytest.mark.parametrize("pressure, temperature", [(1010.0, 10.0), (609.0, -5.0), (1050.0, 35.0)])
def test_refraction_scales_with_the_air_and_stops_below_minus_one_degree(pressure, temperature):
    from skyfield.earthlib import refract

    h = np.array([45.0, 10.0, 3.0, 0.0, -0.9])
    ours = refraction.refracted(h, pressure, temperature) - h
    # Skyfield scales by 0.28 P / T, this by (P / 1010) (283 / T): 0.07 % apart.
    np.testing.assert_allclose(ours, refract(h, temperature, pressure) - h, rtol=1e-3)
    assert np.all(refraction.refracted(h, 0.0) == h)
    low = [-1.001, -5.05, -30.0, -90.0]
    assert np.all(refraction.refracted(low, pressure, temperature) == low)


def test_no_altitude_outside_the_sky():
    """A sweep of geometric altitudes through -5 deg, where the formula
    diverges, and every air from none to 1100 hPa, -30 to 40 C."""
    h = np.linspace(-90, 90, 36001)[:, None, None]
    out = refraction.refracted(h, np.array([0.0, 609.0, 1013.25, 1100.0])[None, :, None],
                               np.array([-30.0, 10.0, 40.0])[None, None, :])  # fmt: skip
    assert np.all(np.isfinite(out)) and out.min() >= -90 and out.max() <= 90
    assert np.all(np.diff(out[h[:, 0, 0] > -1], axis=0) > 0)  # no fold: one altitude, one place


def test_c2014_r3_never_leaves_the_sky():
    """C/2014 R3 far below the horizon from 52 N in May 2026 (once listed with
    a best altitude of +363 deg): over a day every 6 minutes there, and at
    one instant from every latitude in steps of 0.001 deg, which takes its
    geometric altitude through -5.05 deg (where the formula diverges)."""
    orbit = Orbits.of([parse_line(R3)]).column()
    jd = 2461165.5 + np.arange(0, 1, 1 / 240)
    day = comet_at(orbit, jd, jd + 69.2 / 86400, 51.979406856, 15.0, 100.0)
    lat = np.linspace(-90, 90, 180001)
    sweep = comet_at(orbit, jd[0], jd[0] + 69.2 / 86400, lat, 15.0, 100.0)
    assert np.sum(np.abs(sweep.alt_geometric + 5.05) < 0.002) > 2
    for p in (day, sweep):
        assert np.all(np.abs(p.alt) <= 90) and np.all(np.abs(p.alt_geometric) <= 90)
        assert np.all(np.abs(p.alt - p.alt_geometric) < 1)


def test_moon_separation_against_skyfield(sky):
    ts, eph = sky
    orbit, comet = both(sky, WIRTANEN)
    tt = 2458450.5 + np.arange(0, 30, 0.25)
    t = ts.tt_jd(tt)
    lat, lon, h = SITES[1]
    obs = (eph["earth"] + wgs84.latlon(lat, lon, elevation_m=h)).at(t)
    truth = obs.observe(comet).separation_from(obs.observe(eph["moon"])).degrees
    p = comet_at(orbit, t.ut1, tt, lat, lon, h, 0.0)
    # ERFA's moon98 is within 18" of DE421 at worst over 1900-2053 (7.8" at
    # the 99th percentile), which misses 10" on its bad days: DE421 leads.
    for source, bound in ((bodies.PRECISE, 0.5 * ASEC), (bodies.ERFA, 20 * ASEC),
                          (bodies.LIBRARY, None)):  # fmt: skip
        m = moon_at(t.ut1, tt, lat, lon, h, 0.0, source=source)
        off = np.abs(tp.separation(unit(p.ra[0], p.de[0]), unit(m.ra, m.de)) - truth)
        if bound is None:
            assert off.max() > 60 * ASEC  # the library's Moon, for comparison
        else:
            assert off.max() < bound
            # 32 km at worst for moon98 over 1900-2053, metres for DE421.
            km = 0.1 if source == bodies.PRECISE else 40
            dist = obs.observe(eph["moon"]).distance().au
            np.testing.assert_allclose(m.delta, dist, rtol=0, atol=km / 149597870.7)


def crossings(ts, t0, days, altitude, horizon_deg):
    """Times (JD TT) and kinds (+1 rise, -1 set) at which altitude(tt, ut)
    crosses horizon_deg: every 10 minutes, then bisected to 0.1 s."""
    tt = t0 + np.arange(0, days, 1 / 144)

    def above(t_tt):
        t_tt = np.asarray(t_tt, dtype=float)
        return altitude(t_tt, ts.tt_jd(t_tt).ut1) - horizon_deg

    a = above(tt)
    i = np.nonzero(np.sign(a[1:]) != np.sign(a[:-1]))[0]
    lo, hi = tt[i], tt[i + 1]
    for _ in range(14):
        mid = (lo + hi) / 2
        same = np.sign(above(mid)) == np.sign(a[i])
        lo, hi = np.where(same, mid, lo), np.where(same, hi, mid)
    return (lo + hi) / 2, np.sign(a[i + 1])


def pyephem_agrees(ts, body, lat, lon, horizon, times, kinds, seconds):
    """PyEphem, no refraction and the same horizon, finds each event within
    seconds of ours, starting its search 2.4 h before."""
    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation, obs.pressure = str(lat), str(lon), 0.0, 0.0
    obs.horizon = str(horizon)
    for x, s in zip(times, kinds):
        ut = float(ts.tt_jd(x).ut1) - 2415020.0  # PyEphem's Dublin Julian day
        obs.date = ut - 0.1
        try:
            ev = obs.next_rising(body, use_center=True) if s > 0 else obs.next_setting(
                body, use_center=True)  # fmt: skip
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            pytest.fail("PyEphem finds no event near one of ours")
        assert abs(float(ev) - ut) * 86400 < seconds


@pytest.mark.parametrize("lat", [0.0, 52.0, 66.0, -66.0])
def test_moon_rise_and_set_against_skyfield_and_pyephem(sky, lat):
    ts, eph = sky
    t0, days, lon = 2461099.5, 30.0, 15.0  # 2026-03-01 .. 31, over the +66 deg pair of 2026-03-10
    horizon = -0.8333  # refraction 34' and the Moon's semidiameter, fixed on all three sides
    ours, kind = crossings(
        ts, t0, days, lambda tt, ut: moon_at(ut, tt, lat, lon, 0.0, 0.0).alt_geometric,
        horizon,
    )  # fmt: skip
    site = wgs84.latlon(lat, lon)
    start, end = ts.tt_jd(t0), ts.tt_jd(t0 + days)
    found = []
    for finder, sign in ((almanac.find_risings, 1), (almanac.find_settings, -1)):
        t, ok = finder(eph["earth"] + site, eph["moon"], start, end, horizon_degrees=horizon)
        found += [(x, sign) for x in t.tt[ok]]
    found.sort()
    assert len(found) == len(ours) and [s for _, s in found] == list(kind)
    assert np.abs(np.array([x for x, _ in found]) - ours).max() * 1440 < 1
    # PyEphem, with its own Moon theory.
    pyephem_agrees(ts, ephem.Moon(), lat, lon, horizon, ours, kind, 60)


@pytest.mark.parametrize("lat", [0.0, 52.0, -40.0])
def test_comet_rise_and_set_against_pyephem(sky, lat):
    """46P at 0.08 AU in December 2018, rising and setting through the
    geometric horizon of 34' refraction, as PyEphem with no air finds them."""
    ts, _ = sky
    orbit = Orbits.of([parse_line(WIRTANEN)]).column()
    horizon = -34 / 60
    ours, kind = crossings(
        ts, 2458462.5, 4.0,
        lambda tt, ut: comet_at(orbit, ut, tt, lat, 15.0, 0.0, 0.0).alt_geometric[0],
        horizon,
    )  # fmt: skip
    assert len(ours) >= 6
    body = ephem.EllipticalBody()
    body._inc, body._Om, body._om = 11.7477, 82.1572, 356.3410
    body._e, body._a = 0.65880, 1.05533 / (1 - 0.65880)
    body._M, body._epoch_M = 0.0, ephem.Date("2018/12/12.94")
    body._epoch = ephem.Date("2000/1/1.5")
    pyephem_agrees(ts, body, lat, 15.0, horizon, ours, kind, 10)
