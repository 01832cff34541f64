"""Topocentric and apparent places against PyEphem, pyerfa and the
classical aberration formula.

The library's Sun, and so its geocentric comet place, is tens of
arcseconds from PyEphem's, so the corrections are tested on PyEphem's own
places: our parallax applied to its geocentric place against its
topocentric one, our apparent-place chain applied to its astrometric place
against its apparent one.  Measured worst differences:

- parallax of date, 46P (delta 0.077 AU, 113" shift) and C/1983 H1 (0.031
  AU, 261"), sites north, south, on the equator, at 5058 m and near the
  horizon: 0.010", the equation of the equinoxes that our mean sidereal
  time leaves out;
- parallax in the J2000 frame, as the shift of the apparent place: 0.011"
  for 46P, 0.031" for C/1983 H1, where PyEphem's parallax after the
  aberration changes the shift by v/c of it;
- apparent place of date: 0.35" for the comets, 0.41" for stars over
  1983-2060, all of it PyEphem's aberration, which is 0.34" from the
  classical formula with its e-terms; ours is within 0.032" of that
  formula, the formula's own accuracy;
- light deflection: within 1e-6" of 2GM/(c^2 d) cot(E/2) at 1 to 20
  degrees from the Sun; apparent sidereal time: 0.3 ms of PyEphem's.
"""

import math
import warnings
from types import SimpleNamespace

import ephem
import erfa
import numpy as np
import pytest
import quelm3
from quelmkit.sky import apparent, places
from quelmkit.sky.constants import AU_KM
from quelmkit.sky.times import terrestrial_time
from support.pyephem_ref import DJD
from support.units import RAD_PER_ARCSEC

# (q AU, e, perihelion time TT, peri, node, incl deg J2000) of two close approaches.
ORBITS = {
    "46P": (1.055346, 0.658952, "2018/12/12.9386", 356.3415, 82.1580, 11.7464),
    "C/1983 H1": (0.991352, 0.990165, "1983/5/21.2546", 192.8489, 49.1034, 73.2510),
}

SITES = {
    "kitt-peak": (31.9583, -111.5967, 2096.0),
    "siding-spring": (-31.2733, 149.0644, 1165.0),
    "chajnantor": (-23.0229, -67.7548, 5058.0),
    "equator": (0.0, 0.0, 0.0),
    "reykjavik": (64.1, -21.9, 20.0),
}


def unit(ra_h, de_deg):
    return np.stack(places.rect(np.asarray(ra_h) * 1.0, np.asarray(de_deg) * 1.0), axis=-1)


def arcsec_between(u, v):
    return np.linalg.norm(np.asarray(u) - np.asarray(v), axis=-1) / RAD_PER_ARCSEC


def body(name):
    q, e, tp, peri, node, incl = ORBITS[name]
    b = ephem.EllipticalBody()
    b._inc, b._Om, b._om, b._e = incl, node, peri, e
    b._a, b._M = q / (1 - e), 0.0
    b._epoch_M, b._epoch = ephem.Date(tp), ephem.J2000
    return b


def observer(site, date, pressure=0.0):
    lat, lon, elevation = SITES[site]
    o = ephem.Observer()
    o.lat, o.lon, o.elevation, o.pressure, o.date = str(lat), str(lon), elevation, pressure, date
    return o


def pyephem_rows(name, site, start, hours, step_h):
    """PyEphem's places of a body at a site: geocentric astrometric (a_),
    apparent geocentric (g_) and apparent topocentric, with the distance."""
    b = body(name)
    rows = []
    for k in range(0, hours, step_h):
        d = ephem.Date(ephem.Date(start) + k / 24)
        b.compute(d)
        geo = (b.a_ra, b.a_dec, b.g_ra, b.g_dec, b.earth_distance)
        b.compute(observer(site, d))
        rows.append((float(d) + DJD, *geo, b.ra, b.dec, b.alt))
    jd, ara, ade, gra, gde, dist, ra, dec, alt = np.array(rows).T
    h, deg = 12 / math.pi, 180 / math.pi
    return SimpleNamespace(
        jd=jd, a_ra=ara * h, a_dec=ade * deg, g_ra=gra * h, g_dec=gde * deg, dist=dist,
        ra=ra * h, dec=dec * deg, alt=alt * deg,
    )  # fmt: skip


GEOMETRIES = [
    # id, body, site, start (UT), hours, step
    ("46P-north", "46P", "kitt-peak", "2018/12/1", 31 * 24, 3),
    ("46P-south", "46P", "siding-spring", "2018/12/1", 31 * 24, 3),
    ("46P-5058m", "46P", "chajnantor", "2018/12/10", 12 * 24, 2),
    ("46P-equator", "46P", "equator", "2018/12/14", 5 * 24, 1),
    ("1983H1-north", "C/1983 H1", "reykjavik", "1983/5/9", 5 * 24, 1),
]


@pytest.mark.parametrize(
    "name,site,start,hours,step", [g[1:] for g in GEOMETRIES], ids=[g[0] for g in GEOMETRIES]
)
def test_parallax_and_apparent_place_match_pyephem(name, site, start, hours, step):
    p = pyephem_rows(name, site, start, hours, step)
    lat, lon, elevation = SITES[site]
    seen = unit(p.ra, p.dec)

    # Parallax of date on PyEphem's apparent geocentric place.
    ra, de, _ = apparent.topocentric_of_date(p.jd, p.g_ra, p.g_dec, p.dist, lat, lon, elevation)
    assert arcsec_between(unit(ra, de), seen).max() < 0.02

    # Astrometric to apparent, geocentric.
    geo = unit(*apparent.apparent_of_date(p.jd, p.a_ra, p.a_dec, p.dist))
    assert arcsec_between(geo, unit(p.g_ra, p.g_dec)).max() < 0.5

    # Parallax in the J2000 frame, then apparent: its shift is PyEphem's.
    ra0, de0, dist0 = apparent.topocentric_j2000(p.jd, p.a_ra, p.a_dec, p.dist, lat, lon, elevation)
    topo = unit(*apparent.apparent_of_date(p.jd, ra0, de0, dist0))
    # PyEphem turns the apparent place: aberration then changes the shift
    # itself by v/c of it, 0.03" for C/1983 H1's 282".
    assert arcsec_between(topo - geo, seen - unit(p.g_ra, p.g_dec)).max() < 0.05
    assert arcsec_between(topo, seen).max() < 0.5


def test_near_the_horizon():
    # Every 10 minutes: keep the rows within 3 degrees of the horizon.
    b, rows = body("46P"), []
    for k in range(3 * 24 * 6):
        d = ephem.Date(ephem.Date("2018/12/15") + k / 144)
        b.compute(observer("kitt-peak", d))
        if abs(b.alt) < math.radians(3):
            o = (b.ra, b.dec)
            b.compute(d)
            rows.append((float(d) + DJD, b.g_ra, b.g_dec, b.earth_distance, *o))
    jd, gra, gde, dist, ra, dec = np.array(rows).T
    assert len(jd) > 10
    h, deg = 12 / math.pi, 180 / math.pi
    t_ra, t_de, _ = apparent.topocentric_of_date(jd, gra * h, gde * deg, dist, *SITES["kitt-peak"])
    assert arcsec_between(unit(t_ra, t_de), unit(ra * h, dec * deg)).max() < 0.02


def _observer_reference(jd_ut, lat, lon, elevation):
    """Site vectors (AU) by pyerfa: WGS84 (gd2gc), turned by GMST (gmst82) and
    carried to J2000 with pmat76."""
    xyz = erfa.gd2gc(1, np.radians(lon), np.radians(lat), elevation) / (AU_KM * 1000)
    theta = erfa.gmst82(jd_ut, 0.0)
    c, s = np.cos(theta), np.sin(theta)
    date = np.stack([c * xyz[..., 0] - s * xyz[..., 1], s * xyz[..., 0] + c * xyz[..., 1]], -1)
    date = np.concatenate([date, xyz[..., 2:] + 0 * date[..., :1]], -1)
    j2000 = np.einsum("...ji,...j->...i", erfa.pmat76(terrestrial_time(jd_ut), 0.0), date)
    return xyz, date, j2000


def test_site_vectors_match_pyerfa():
    lat = np.array([[0.0], [31.9583], [-31.2733], [-23.0229], [89.9], [-90.0]])
    lon = np.array([[0.0], [-111.5967], [149.0644], [-67.7548], [45.0], [180.0]])
    elevation = np.array([[0.0], [2096.0], [1165.0], [5058.0], [0.0], [-400.0]])
    jd = np.array([2433282.5, 2451545.0, 2458468.75, 2473000.3])
    xyz, date, j2000 = _observer_reference(jd, lat, lon, elevation)
    metre = 1 / (AU_KM * 1000)
    terr = np.stack(np.broadcast_arrays(*apparent.observer_terrestrial(lat, lon, elevation)), -1)
    assert np.abs(terr - xyz).max() < 1e-6 * metre
    got = np.stack(apparent.observer_of_date(jd, lat, lon, elevation), -1)
    assert got.shape == (6, 4, 3) and np.abs(got - date).max() < 0.01 * metre
    got = np.stack(apparent.observer_j2000(jd, lat, lon, elevation), -1)
    assert np.abs(got - j2000).max() < 0.01 * metre


def quelm3_appradec(ra, de, jd):
    return np.vectorize(quelm3.appradec)(ra, de, jd)


def test_topocentric_place_of_the_library_comet():
    q, e, tp, peri, node, incl = ORBITS["46P"]
    orbit = SimpleNamespace(
        q=q, e=e, tp=float(ephem.Date(tp)) + DJD, peri=peri, node=node, incl=incl
    )
    p = pyephem_rows("46P", "kitt-peak", "2018/12/1", 31 * 24, 6)
    place = places.comet_place(orbit, p.jd)
    t = apparent.topocentric_place(place, *SITES["kitt-peak"])
    # Both frames moved by the same vector: precessing the J2000 one gives the other.
    ra_date, de_date = quelm3_appradec(t.ra, t.de, terrestrial_time(t.jd))
    assert arcsec_between(unit(ra_date, de_date), unit(t.ra_date, t.de_date)).max() < 1e-6
    # The shift is PyEphem's (measured 0.073"), up to the two geocentric
    # places' difference (85" at delta 0.08 AU).
    ours = unit(t.ra_date, t.de_date) - unit(place.ra_date, place.de_date)
    theirs = unit(p.ra, p.dec) - unit(p.g_ra, p.g_dec)
    assert arcsec_between(ours, theirs).max() < 0.15
    assert np.abs(t.delta - place.delta).max() < 4.3e-5  # an Earth radius and the site's height


STARS = [(0.0, 0.0), (6.0, 23.0), (12.0, -10.0), (18.0, 60.0), (3.0, -80.0), (15.0, -45.0)]


def test_apparent_place_of_stars_matches_pyephem():
    rows = []
    for ra, de in STARS:
        s = ephem.FixedBody()
        s._ra, s._dec, s._epoch = math.radians(ra * 15), math.radians(de), ephem.J2000
        for date in ("1983/5/11", "2018/1/1", "2060/7/1"):
            for k in range(0, 366, 20):
                d = ephem.Date(ephem.Date(date) + k)
                s.compute(d)
                rows.append((float(d) + DJD, ra, de, s.g_ra * 12 / math.pi, math.degrees(s.g_dec)))
    jd, ra, de, g_ra, g_de = np.array(rows).T
    got = unit(*apparent.apparent_of_date(jd, ra, de))
    assert arcsec_between(got, unit(g_ra, g_de)).max() < 0.5


def _classical_apparent(jd_tt, ra, de):
    """Aberration by the classical formula with its e-terms (Meeus, eq. 23.2),
    in the mean ecliptic of the date, with pyerfa's precession and nutation;
    no deflection."""
    t = ((jd_tt - 2451545) / 36525)[..., None]
    kappa = math.radians(20.49552 / 3600)
    e = 0.016708634 - 0.000042037 * t
    varpi = np.radians(102.93735 + 1.71946 * t)
    p76 = erfa.pmat76(jd_tt, 0.0)
    to_ecl = erfa.rx(erfa.obl80(jd_tt, 0.0), erfa.ir())[..., None, :, :]
    v = (to_ecl @ p76[..., None, :, :] @ unit(ra, de)[..., None])[..., 0]
    lam, beta = np.arctan2(v[..., 1], v[..., 0]), np.arcsin(v[..., 2])
    earth = erfa.epv00(jd_tt, 0.0)[0]["p"]
    sun = -(to_ecl[..., 0, :, :] @ p76 @ earth[..., None])[..., 0]
    sunlon = np.arctan2(sun[..., 1], sun[..., 0])[..., None]
    lam2 = lam + (-kappa * np.cos(sunlon - lam) + e * kappa * np.cos(varpi - lam)) / np.cos(beta)
    beta2 = beta - kappa * np.sin(beta) * (np.sin(sunlon - lam) - e * np.sin(varpi - lam))
    w = np.stack([np.cos(beta2) * np.cos(lam2), np.cos(beta2) * np.sin(lam2), np.sin(beta2)], -1)
    nutation = erfa.pnm80(jd_tt, 0.0) @ np.swapaxes(p76, -1, -2)
    back = nutation[..., None, :, :] @ np.swapaxes(to_ecl, -1, -2)
    return (back @ w[..., None])[..., 0]


def test_aberration_matches_the_classical_formula():
    jd = np.concatenate([2451545.0 + np.arange(0, 366, 7.3), 2458484.5 + np.arange(0, 366, 11.1)])
    ra, de = np.array(STARS).T
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        want = _classical_apparent(terrestrial_time(jd), ra, de)
        earth = erfa.epv00(terrestrial_time(jd), 0.0)[0]["p"]
    got = unit(*apparent.apparent_of_date(jd[:, None], ra, de))
    # The formula has no deflection: keep to 30 degrees or more from the Sun (0.015" at most).
    far = np.einsum("ti,si->ts", -earth / np.linalg.norm(earth, axis=-1)[:, None], unit(ra, de))
    far = far < math.cos(math.radians(30))
    assert far.sum() > 0.8 * far.size
    assert arcsec_between(got, want)[far].max() < 0.04


@pytest.mark.parametrize("elong", [1.0, 5.0, 20.0])
def test_light_deflection_near_the_sun(elong):
    jd = 2458468.5
    jd_tt = float(terrestrial_time(jd))
    earth = erfa.epv00(jd_tt, 0.0)[0]["p"]
    em = np.linalg.norm(earth)
    # A star elong degrees from the Sun, to its north in the J2000 frame.
    sun = -earth / em
    north = np.cross(np.cross(sun, [0, 0, 1.0]), sun)
    north /= np.linalg.norm(north)
    star = math.cos(math.radians(elong)) * sun + math.sin(math.radians(elong)) * north
    ra, de, _ = places.radec(*star)
    bent = unit(*apparent.apparent_of_date(jd, ra, de))
    pvb = erfa.epv00(jd_tt, 0.0)[1]["v"] / 173.1446
    straight = erfa.pnm80(jd_tt, 0.0) @ erfa.ab(star, pvb, em, math.sqrt(1 - pvb @ pvb))
    # 2GM/(c^2 d) cot(E/2), away from the Sun.
    expected = (
        2953.25 / (AU_KM * 1000) / em * (1 / math.tan(math.radians(elong) / 2)) / RAD_PER_ARCSEC
    )
    assert abs(arcsec_between(bent, straight) - expected) < 2e-4
    sun_date = erfa.pnm80(jd_tt, 0.0) @ sun
    assert np.dot(bent - straight, sun_date) < 0
    # A body far beyond is bent as the star; one nearer than the Sun less.
    far = unit(*apparent.apparent_of_date(jd, ra, de, 1e9))
    assert arcsec_between(far, bent) < 1e-5
    near = unit(*apparent.apparent_of_date(jd, ra, de, 0.5))
    assert arcsec_between(near, straight) < arcsec_between(bent, straight)


def test_apparent_sidereal_time_matches_pyephem():
    worst = 0.0
    for k in range(0, 80 * 365, 997):
        d = ephem.Date(ephem.Date("1980/1/1") + k + (k % 7) / 7)
        o = observer("kitt-peak", d)
        theirs = float(o.sidereal_time()) * 12 / math.pi
        ours = float(apparent.apparent_sidereal_time(float(d) + DJD, SITES["kitt-peak"][1]))
        worst = max(worst, abs((ours - theirs + 12) % 24 - 12) * 3600)
    assert worst < 0.001  # seconds of time


def test_blank_rows_stay_blank_and_quiet():
    jd = np.array([2458468.5, np.nan, 2458469.5, 2458469.5, 2561000.5])  # the last in 2293
    ra = np.array([4.0, 4.0, np.nan, 4.0, 4.0])
    dist = np.array([0.1, 0.1, 0.1, np.nan, 0.1])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        got = [
            *apparent.apparent_of_date(jd, ra, 22.0, dist),
            apparent.apparent_sidereal_time(jd, 10.0),
            *apparent.topocentric_j2000(jd, ra, 22.0, dist, 31.0, -111.0, 2000.0),
        ]
    # Rows: apparent ra, dec, sidereal time, topocentric ra, dec, distance.
    expected = np.array([[0, 1, 1, 1, 0], [0, 1, 1, 1, 0], [0, 1, 0, 0, 0]] + [[0, 1, 1, 1, 0]] * 3)
    assert (np.isnan(np.array(got)) == expected.astype(bool)).all()
