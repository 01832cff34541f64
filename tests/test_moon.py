"""The Moon from a site against PyEphem's Moon.

moonpos is good to 6.5' (its own header), so the place, the altitudes and
the separations are held to 7' (6.5' and the nutation, up to 0.3', that
PyEphem's apparent place holds and our mean place of date does not); our
parallax alone, applied to PyEphem's geocentric Moon, to 0.5".  Measured
at Kitt Peak, Siding Spring, Chajnantor (5058 m) and 60-64 N:

- parallax (61' shift): 0.23", the equation of the equinoxes left out of
  the site's sidereal time;
- topocentric place: over 2018-2019 in 6 h steps worst 6.4', RMS 2.0',
  geometric altitude 5.8'; in the tests' 2018 sample 4.1', RMS 1.9',
  altitude 3.9', refracted altitude above the horizon 3.8' (PyEphem at
  1010 hPa, 10 C); separations from the Moon 2.8';
- illuminated fraction: 0.0023;
- rise and set of the upper limb, found from moon_altitude by bisection:
  0.54 min at 60 N, 0.31 min at 32 N, with and without refraction.
"""

import math
import warnings

import ephem
import numpy as np
import pytest
from quelmkit.sky import apparent, moon
from support.pyephem_ref import DJD

ARCMIN = 1 / 60

SITES = {
    "kitt-peak": (31.9583, -111.5967, 2096.0),
    "siding-spring": (-31.2733, 149.0644, 1165.0),
    "chajnantor": (-23.0229, -67.7548, 5058.0),
    "north-64": (64.1, -21.9, 20.0),
    "north-60": (60.0, 10.0, 0.0),
}


def observer(site, date, pressure=0.0):
    lat, lon, elevation = SITES[site]
    o = ephem.Observer()
    o.lat, o.lon, o.elevation, o.date = str(lat), str(lon), elevation, date
    o.pressure, o.temp, o.horizon = pressure, 10.0, 0.0
    return o


def pyephem_moon(site, start, days, step_h):
    """PyEphem's Moon: geocentric apparent (g_), topocentric apparent, its
    altitude without and with refraction, and the lit fraction."""
    m, rows = ephem.Moon(), []
    for k in range(0, days * 24, step_h):
        d = ephem.Date(ephem.Date(start) + k / 24 + 0.0123)
        m.compute(d)
        geo = (m.g_ra, m.g_dec, m.earth_distance, m.moon_phase)
        m.compute(observer(site, d))
        topo = (m.ra, m.dec, m.alt)
        m.compute(observer(site, d, pressure=1010.0))
        rows.append((float(d) + DJD, *geo, *topo, m.alt))
    jd, gra, gde, dist, lit, ra, de, alt, alt_refr = np.array(rows).T
    h, deg = 12 / math.pi, 180 / math.pi
    return jd, gra * h, gde * deg, dist, lit, ra * h, de * deg, alt * deg, alt_refr * deg


def degrees_between(ra1, de1, ra2, de2):
    return moon.separation(ra1, de1, ra2, de2)


@pytest.mark.parametrize("site", ["kitt-peak", "siding-spring", "chajnantor", "north-64"])
def test_parallax_of_the_moon_matches_pyephem(site):
    jd, gra, gde, dist, _, ra, de, _, _ = pyephem_moon(site, "2018/12/1", 30, 2)
    t_ra, t_de, _ = apparent.topocentric_of_date(jd, gra, gde, dist, *SITES[site])
    assert degrees_between(gra, gde, ra, de).max() > 50 * ARCMIN  # the shift tested is large
    assert degrees_between(t_ra, t_de, ra, de).max() * 3600 < 0.5


@pytest.mark.parametrize("site", ["kitt-peak", "siding-spring", "north-64"])
def test_moon_matches_pyephem(site):
    jd, _, _, _, lit, ra, de, alt, alt_refr = pyephem_moon(site, "2018/1/1", 365, 5)
    lat, lon, elevation = SITES[site]
    place = moon.moon_place(jd, lat, lon, elevation)
    off = degrees_between(place.ra_date, place.de_date, ra, de)
    assert off.max() < 7 * ARCMIN and np.sqrt(np.mean(off**2)) < 2.5 * ARCMIN
    geometric = moon.moon_altitude(jd, lat, lon, elevation)
    refracted = moon.moon_altitude(jd, lat, lon, elevation, refracted=True)
    assert np.abs(geometric - alt).max() < 7 * ARCMIN
    up = alt_refr > 0
    assert up.mean() > 0.3 and np.abs(refracted - alt_refr)[up].max() < 7 * ARCMIN
    assert np.array_equal(place.alt, geometric) and np.array_equal(place.alt_refracted, refracted)
    assert np.abs(place.illuminated - lit).max() < 0.005
    assert lit.min() < 0.01 and lit.max() > 0.99


def _crossings(f, t0, days):
    """Times (JD) where f changes sign, by bisection from a 10-minute grid,
    and whether f rises there."""
    t = t0 + np.arange(days * 144 + 1) / 144
    y = f(t)
    i = np.flatnonzero(np.sign(y[:-1]) != np.sign(y[1:]))
    a, b, ya = t[i], t[i + 1], y[i]
    for _ in range(30):
        c = (a + b) / 2
        yc = f(c)
        left = np.sign(yc) == np.sign(ya)
        a, ya, b = np.where(left, c, a), np.where(left, yc, ya), np.where(left, b, c)
    return (a + b) / 2, y[i] < 0


@pytest.mark.parametrize("site", ["kitt-peak", "north-60"])
@pytest.mark.parametrize("refracted", [False, True], ids=["geometric", "refracted"])
def test_rise_and_set_match_pyephem(site, refracted):
    lat, lon, elevation = SITES[site]

    def upper_limb(t):
        _, _, dist = moon.moon_topocentric(t, lat, lon, elevation)
        return moon.moon_altitude(t, lat, lon, elevation, refracted) + moon.semidiameter(dist)

    times, rising = _crossings(upper_limb, 2458484.5, 30)
    assert len(times) > 50
    m = ephem.Moon()
    for t, up in zip(times, rising):
        o = observer(site, ephem.Date(t - DJD - 0.1), 1010.0 if refracted else 0.0)
        theirs = float(o.next_rising(m) if up else o.next_setting(m)) + DJD
        assert abs(theirs - t) * 1440 < 1.5  # minutes


def test_separation_from_the_moon_matches_pyephem():
    # Three stars and the Moon's own PyEphem place against 40 times: (4, 40).
    site = "kitt-peak"
    jd, _, _, _, _, m_ra, m_de, _, _ = pyephem_moon(site, "2018/12/1", 20, 12)
    stars = [(4.0, 22.0), (10.0, 10.0), (18.0, -30.0)]
    ra, de, want = [m_ra], [m_de], [np.zeros_like(jd)]
    for s_ra, s_de in stars:
        s, m, rows = ephem.FixedBody(), ephem.Moon(), []
        s._ra, s._dec, s._epoch = math.radians(s_ra * 15), math.radians(s_de), ephem.J2000
        for t in jd:
            o = observer(site, ephem.Date(t - DJD))
            s.compute(o)
            m.compute(o)
            rows.append(
                (s.ra * 12 / math.pi, math.degrees(s.dec), math.degrees(ephem.separation(s, m)))
            )
        r, d, w = np.array(rows).T
        ra.append(r)
        de.append(d)
        want.append(w)
    got = moon.moon_separation(jd, np.array(ra), np.array(de), *SITES[site])
    assert got.shape == (4, len(jd))
    assert np.abs(got - np.array(want)).max() < 7 * ARCMIN


def test_vectorised_altitude_is_elementwise_and_blanks_quietly():
    lat = np.array([[31.9583], [-31.2733], [89.0]])
    jd = np.array([2458484.5, 2458484.77, np.nan, 2458500.1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for refracted in (False, True):
            grid = moon.moon_altitude(jd, lat, -111.6, 2096.0, refracted)
            one = [
                [moon.moon_altitude(t, la, -111.6, 2096.0, refracted) for t in jd]
                for la in lat[:, 0]
            ]
            assert grid.shape == (3, 4)
            np.testing.assert_array_equal(grid, np.array(one, dtype=float))
        place = moon.moon_place(jd, 31.9583, -111.6, 2096.0)
    assert np.isnan(place.alt[2]) and np.isnan(place.illuminated[2])
    assert np.isfinite(
        np.delete(np.array([place.alt, place.az, place.illuminated]), 2, axis=1)
    ).all()


@pytest.mark.parametrize(
    ("lat", "lon", "seconds"),
    [(31.96, -111.6, 60), (-33.0, 149.0, 60), (60.0, 10.0, 120), (66.0, 20.0, 300)],
)
def test_the_nights_moon_rises_and_sets_with_pyephem_through_a_year(lat, lon, seconds):
    """The night header's Moon, from the interpolated track on a 30-minute
    scan, against PyEphem's upper limb with its standard refraction: every
    night of 2026 has the same events, within the refraction models'
    difference (largest where the Moon grazes the horizon at 66 deg)."""
    from quelmkit.data.sites import Site
    from quelmkit.plan import night_table, nights

    noon = nights.local_mean_noon(2461041.5 + np.arange(365), lon)
    start, end = nights.dark_windows(noon, lat, lon, 18.0)[:2]
    got = night_table.moon_nights(noon, start, end, Site(lat, lon, 0.0))
    obs = ephem.Observer()
    obs.lat, obs.lon, obs.elevation = str(lat), str(lon), 0.0
    for key, find in (("rise", obs.next_rising), ("set", obs.next_setting)):
        want = []
        for t0 in noon:
            obs.date = t0 - DJD
            try:
                t = float(find(ephem.Moon())) + DJD
            except (ephem.AlwaysUpError, ephem.NeverUpError):
                t = math.nan
            want.append(t if t < t0 + 1 else math.nan)
        want = np.array(want)
        np.testing.assert_array_equal(np.isnan(got[key]), np.isnan(want))
        assert np.nanmax(np.abs(got[key] - want)) * 86400 < seconds
