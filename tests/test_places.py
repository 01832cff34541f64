"""Places and magnitudes against independent references.

References: PyEphem's astrometric places (a_ra, a_dec) for the same
elements, and a second one made of pyerfa's Earth (epv00) and the exact
two-body solution of support.twobody.  Measured agreement with PyEphem over
perihelion +- 1 year, 5-day steps: worst 31.8" (1P at delta = 0.50 AU),
median 1-4" per comet.  The error is the Earth's position that the Sun
routines give, good to 1.64e-4 AU (34" seen from 1 AU, median 10") over
1950-2060, so the tolerance is 5" + 35" x (1 AU / delta); the worst row
uses 0.75 of it (1P), 0.83 for C/2014 R3 with its allowance below.
"""

import math

import ephem
import erfa
import numpy as np
import pytest
import quelm3
from quelmkit.data.sites import SITES, Site
from quelmkit.sky import elements, photometry, places, times
from quelmkit.vec.elementwise import Elementwise
from support import twobody
from support.pyephem_ref import DJD, pyephem_body

EPS0 = math.radians(23.4392911)


def tolerance(delta):
    """Arcseconds: the Sun routines' 34" at 1 AU seen from the comet's
    distance, and 5" for the rest."""
    return 5 + 35 / delta


@pytest.fixture(scope="module")
def comets():
    _, found, _ = elements.read_elements()
    return {c.designation: c for c in found}


SAMPLE = [
    "C/1995 O1", "C/2014 R3", "1P", "3D-A", "332P-B", "A/2019 N2", "C/2014 UN271", "1I",
    "P/2026 R2", "161P", "12P", "C/2023 A3", "C/1947 X1-B",
]  # fmt: skip


def separation(ra1, de1, ra2, de2):
    """Arcseconds between two places (hours, degrees)."""
    a1, a2 = np.radians(np.asarray(ra1) * 15), np.radians(np.asarray(ra2) * 15)
    d1, d2 = np.radians(de1), np.radians(de2)
    v1 = np.stack([np.cos(d1) * np.cos(a1), np.cos(d1) * np.sin(a1), np.sin(d1)])
    v2 = np.stack([np.cos(d2) * np.cos(a2), np.cos(d2) * np.sin(a2), np.sin(d2)])
    cross = np.linalg.norm(np.cross(v1, v2, axis=0), axis=0)
    return np.degrees(np.arctan2(cross, np.sum(v1 * v2, axis=0))) * 3600


def pyephem_places(c, jd):
    b = pyephem_body(c)
    out = []
    for t in np.atleast_1d(jd):
        b.compute(ephem.Date(float(t) - DJD))
        out.append(
            (b.a_ra * 12 / math.pi, math.degrees(b.a_dec), b.earth_distance, b.sun_distance, b.mag)
        )
    return np.array(out).T


# --- the two-body and erfa reference ------------------------------------------------


def two_body(c, dt):
    """Heliocentric J2000 ecliptic position (AU) of the exact solution, as doubles."""
    _, position = twobody.position(c.q, c.e, dt, c.peri, c.node, c.incl)
    return np.array([float(x) for x in position])


def earth_j2000_ecliptic(jd_tt):
    pvh, _ = erfa.epv00(jd_tt, 0.0)
    x, y, z = pvh[0]
    return np.array(
        [x, y * math.cos(EPS0) + z * math.sin(EPS0), z * math.cos(EPS0) - y * math.sin(EPS0)]
    )


def reference_place(c, jd_tt):
    earth = earth_j2000_ecliptic(jd_tt)
    tau = 0.0
    for _ in range(10):
        g = two_body(c, jd_tt - tau - c.tp) - earth
        tau = np.linalg.norm(g) / 173.1446
    x, y, z = g
    ye, ze = y * math.cos(EPS0) - z * math.sin(EPS0), y * math.sin(EPS0) + z * math.cos(EPS0)
    return (
        math.degrees(math.atan2(ye, x)) % 360 / 15,
        math.degrees(math.atan2(ze, math.hypot(x, ye))),
        np.linalg.norm(g),
    )


# --- places --------------------------------------------------------------------------

AROUND_PERIHELION = np.arange(-365.0, 366.0, 5.0)
NOW = 2461284.5 + np.arange(0.0, 366.0, 10.0)  # 2026 September 1 on, 10-day steps


@pytest.mark.parametrize("designation", SAMPLE)
def test_agrees_with_pyephem_around_perihelion(comets, designation):
    c = comets[designation]
    jd = c.tp + AROUND_PERIHELION
    place = places.comet_place(c, jd)
    ra, de, _, _, _ = pyephem_places(c, jd)
    err = separation(place.ra, place.de, ra, de)
    tol = tolerance(place.delta)
    if c.e == 1:
        # PyEphem's ParabolicBody itself departs 15-33" from the two-body
        # solution for this q = 7.3 AU orbit (bodies with e = 1 -+ 1e-7 do
        # not); the erfa test below holds this comet to the plain tolerance.
        tol = tol + 30
    assert np.all(err <= tol), (err.max(), AROUND_PERIHELION[np.argmax(err / tol)])


@pytest.mark.parametrize("designation", SAMPLE)
@pytest.mark.parametrize("dates", ["perihelion", "now"])
def test_agrees_with_erfa_earth_and_two_body(comets, designation, dates):
    """Independent of PyEphem, and also where it is itself off: Hale-Bopp
    at 51 AU, where PyEphem is 20" away and this reference 0.2"."""
    c = comets[designation]
    jd = c.tp + AROUND_PERIHELION[::4] if dates == "perihelion" else NOW[::3]
    place = places.comet_place(c, jd)
    ref = np.array([reference_place(c, t) for t in times.terrestrial_time(jd)]).T
    err = separation(place.ra, place.de, ref[0], ref[1])
    assert np.all(err <= tolerance(place.delta)), err.max()
    assert np.all(np.abs(place.delta - ref[2]) < 2e-4)


def test_sun_frame_is_good_to_30_arcsec_at_1_au():
    """The basis of the tolerance: the Earth that sun_j2000 implies, against
    epv00, 1950-2060, is within 1.7e-4 AU (measured 1.64e-4 in 1981)."""
    jd = 2433282.5 + np.arange(0, 110 * 365.25, 11.3)
    sun = places.sun_j2000(jd)
    earth = np.array([earth_j2000_ecliptic(t) for t in jd]).T
    miss = np.linalg.norm(np.array([sun.xs, sun.ys, sun.zs]) + earth, axis=0)
    assert miss.max() < 1.7e-4


LIGHT_TIME_CASES = [("C/1947 X1-B", -5.0), ("12P", -20.0), ("C/1995 O1", 65.0)]


@pytest.mark.parametrize(
    "designation, days", LIGHT_TIME_CASES, ids=[d for d, _ in LIGHT_TIME_CASES]
)
def test_light_time_matters(comets, monkeypatch, designation, days):
    """Without the light time the place leaves the tolerance (by 1.2-1.5x
    here); with it, it is well inside."""
    c = comets[designation]
    jd = np.array([c.tp + days])
    ra, de, _, _, _ = pyephem_places(c, jd)
    place = places.comet_place(c, jd)
    tol = tolerance(place.delta)
    assert separation(place.ra, place.de, ra, de) < 0.5 * tol
    assert place.tau[0] == pytest.approx(place.delta[0] / 173.1446, rel=1e-9)
    monkeypatch.setattr(places, "light_time", lambda dist: 0 * dist)
    geometric = places.comet_place(c, jd)
    assert separation(geometric.ra, geometric.de, ra, de) > tol


def sun_of_date(jd_tt):
    """The chain without the frame step: the Sun's coordinates of the date
    used as if they were J2000 ones."""
    ddays = (jd_tt - 2451545) + 1.5
    _, lonsun, rs, ecl = places.Q.sunpos(ddays)
    xs, ys = places.Q.suncoords(lonsun, rs)
    ra, de = places.Q.sunradec(rs, lonsun, ecl)
    return places.Sun(xs, ys, 0 * xs, rs, lonsun, ra, de)


FRAME_CASES = [
    ("P/2026 R2", 0.0),
    ("161P", -30.0),
    ("C/2023 A3", 20.0),
    ("12P", 0.0),
    ("C/1995 O1", 0.0),
]


@pytest.mark.parametrize("designation, days", FRAME_CASES, ids=[d for d, _ in FRAME_CASES])
def test_frame_step_matters(comets, monkeypatch, designation, days):
    """Precession since 2000 moves the Sun's longitude by 0.014 degree a
    year: even 3 years (Hale-Bopp) take the place out of the tolerance."""
    c = comets[designation]
    jd = np.array([c.tp + days])
    ra, de, _, _, _ = pyephem_places(c, jd)
    place = places.comet_place(c, jd)
    tol = tolerance(place.delta)
    assert separation(place.ra, place.de, ra, de) < tol
    monkeypatch.setattr(places, "sun_j2000", sun_of_date)
    naive = places.comet_place(c, jd)
    assert separation(naive.ra, naive.de, ra, de) > 2 * tol


def test_place_of_date_is_iau1976_precession(comets):
    c = comets["C/2023 A3"]
    jd = c.tp + np.arange(-100.0, 101.0, 25.0)
    place = places.comet_place(c, jd)
    for k, t in enumerate(times.terrestrial_time(jd)):
        v = erfa.s2c(math.radians(place.ra[k] * 15), math.radians(place.de[k]))
        ra, de = erfa.c2s(erfa.pmat76(t, 0.0) @ v)
        assert (
            separation(
                place.ra_date[k], place.de_date[k], math.degrees(ra) % 360 / 15, math.degrees(de)
            )
            < 0.01
        )


def test_distances_agree_with_pyephem(comets):
    c = comets["12P"]
    jd = c.tp + np.arange(-200.0, 201.0, 20.0)
    place = places.comet_place(c, jd)
    _, _, delta, r, _ = pyephem_places(c, jd)
    # PyEphem keeps float32 distances; the Earth's position is good to 1.45e-4 AU.
    assert np.all(np.abs(place.delta - delta) < 2e-4)
    assert np.all(np.abs(place.r - r) < 1e-5)


@pytest.mark.parametrize("designation", ["1P", "C/2023 A3", "161P"])
def test_elongation_and_phase(comets, designation):
    """Against PyEphem's elongation, and the phase angle by the law of
    cosines that phasec itself uses."""
    c = comets[designation]
    jd = c.tp + np.arange(-150.0, 151.0, 30.0)
    place = places.comet_place(c, jd)
    b = pyephem_body(c)
    for k, t in enumerate(jd):
        b.compute(ephem.Date(t - DJD))
        assert place.elong[k] == pytest.approx(abs(math.degrees(b.elong)), abs=0.01)
    cosine = (place.r**2 + place.delta**2 - place.rs**2) / (2 * place.r * place.delta)
    np.testing.assert_allclose(place.phase, np.degrees(np.arccos(cosine)), atol=1e-7)


def test_delta_t_follows_pyephem():
    jd = 2415020.5 + np.arange(0, 130 * 365.25, 200.0)  # 1900-2030
    ours = times.delta_t(jd)
    theirs = np.array([ephem.delta_t(ephem.Date(t - DJD)) for t in jd])
    assert np.all(np.abs(ours - theirs) < 3.5)


def test_perihelion_times_are_tt(comets):
    """At the instant UT whose TT is the perihelion, the comet is at q."""
    c = comets["C/2023 A3"]
    jd_ut = c.tp - times.delta_t(c.tp) / 86400
    r, _, _ = quelm3.truear(
        c.q, c.e, float(times.terrestrial_time(jd_ut)) - c.tp, c.peri, c.node, c.incl
    )
    assert r == pytest.approx(c.q, abs=1e-12)


# --- the routines behind it ------------------------------------------------------------


def test_elementwise_fallback_matches_quelm3_bits():
    q = Elementwise()
    r, _lon, _lat = q.truear(0.5, 0.7, np.array([[1.0, 2.0], [3.0, -4.0]]), 30.0, 60.0, 10.0)
    assert r.shape == (2, 2)
    assert [float(x).hex() for x in r.ravel()] == [
        quelm3.truear(0.5, 0.7, t, 30.0, 60.0, 10.0)[0].hex() for t in (1.0, 2.0, 3.0, -4.0)
    ]
    assert q.extcalc(0.05, np.array([]), 0.0).shape == (0,)
    assert q.lst(0.0, np.array([]))[0].shape == (0,)


def test_vec_and_quelm3_give_the_same_ephemeris(comets, monkeypatch):
    vec = pytest.importorskip("quelmkit.vec")
    c = comets["12P"]
    jd = c.tp + np.arange(-50.0, 50.0, 7.3)
    monkeypatch.setattr(places, "Q", vec)
    a = places.comet_place(c, jd)
    monkeypatch.setattr(places, "Q", Elementwise())
    b = places.comet_place(c, jd)
    for name in ("ra", "de", "ra_date", "de_date", "delta", "r", "phase"):
        assert getattr(a, name).tobytes() == getattr(b, name).tobytes(), name


# --- the sky at the site -----------------------------------------------------------


def observer(site, when):
    o = ephem.Observer()
    o.lat, o.lon, o.elevation = str(site.lat), str(site.lon), site.elevation
    o.date = ephem.Date(when - DJD)
    return o


@pytest.mark.parametrize("site", ["kitt-peak", "la-silla", "greenwich"])
def test_altitude_and_azimuth_agree_with_pyephem(comets, site):
    """Within 1': PyEphem's place is apparent and topocentric (nutation,
    aberration, parallax), its refraction has pressure and temperature;
    measured rms 15", worst 41"."""
    s = SITES[site]
    c = comets["12P"]
    jd = c.tp - 40 + np.arange(0, 3, 0.0417)
    place = places.comet_place(c, jd)
    az, alt = places.horizontal(jd, place.ra_date, place.de_date, s.lat, s.lon)
    b = pyephem_body(c)
    checked = 0
    for k, t in enumerate(jd):
        o = observer(s, t)
        o.pressure, o.temp = 1010, 10
        b.compute(o)
        if math.degrees(b.alt) < 10:
            continue
        checked += 1
        assert alt[k] == pytest.approx(math.degrees(b.alt), abs=1 / 60)
        assert (az[k] - math.degrees(b.az) + 180) % 360 - 180 == pytest.approx(
            0, abs=1 / 60 / math.cos(b.alt)
        )
    assert checked > 10


def test_azimuth_counts_from_north_through_east():
    site = Site(50.0, 0.0)
    # On the meridian south of the zenith, then on the horizon in the west.
    for lst_h, ra, az in ((0.0, 0.0, 180.0), (6.0, 0.0, 270.0), (18.0, 0.0, 90.0)):
        south, _ = quelm3.objaltaaz(lst_h, ra, 0.0, 50.0)
        assert (south + 180) % 360 == pytest.approx(az)
    jd = np.array([2451545.0])
    lst_h, _ = quelm3.lst(0.0, 2451545.0)
    az, _ = places.horizontal(jd, np.array([lst_h]), np.array([10.0]), site.lat, site.lon)
    assert az[0] == pytest.approx(180.0)


def test_airmass_and_extinction():
    alt = np.array([90.0, 30.0, 10.0, 0.0, -1.0])
    x = photometry.airmass(alt)
    assert x[0] == pytest.approx(1.0, abs=1e-15)
    assert x[1] == pytest.approx(1.995, abs=0.01)
    assert np.isnan(x[4]) and np.isnan(x[3])
    ext = photometry.extinction(alt, 0.05, 2000.0)
    assert ext[1] == quelm3.extcalc(0.05, 30.0, 2000.0)
    assert np.isnan(ext[4])
    # The air mass is extcalc's: extinction over zenith extinction.
    assert ext[2] / quelm3.extcalc(0.05, 90.0, 2000.0) == pytest.approx(x[2], rel=1e-6)


def test_magnitude_agrees_with_pyephem(comets):
    """The default magnitude is the formula alone, as the MPC, Horizons and
    PyEphem give it."""
    c = comets["12P"]
    jd = c.tp + np.arange(-200.0, 201.0, 20.0)
    place = places.comet_place(c, jd)
    m = photometry.magnitude(c.H, c.n, place.delta, place.r, place.phase)
    _, _, _, _, mag = pyephem_places(c, jd)
    # PyEphem rounds to 0.01 mag and keeps float32 distances.
    assert np.all(np.abs(m - mag) < 0.01)


def test_total_magnitude_by_hand():
    # H + 5 log10(delta) + 2.5 n log10(r): 5 + 5 log10(10) + 2.5 * 4 * log10(100).
    assert photometry.total_magnitude(5.0, 4.0, 10.0, 100.0) == 30.0
    assert photometry.total_magnitude(6.5, 3.2, 1.0, 1.0) == 6.5
    assert np.isnan(photometry.total_magnitude(np.nan, 4.0, 1.0, 2.0))


PHASES = np.array([0.0, 30.0, 60.0, 90.0, 120.0, 150.0, 170.0])


@pytest.mark.parametrize(
    "model, term",
    [
        ("none", lambda p: 0.0),
        ("dust", lambda p: -quelm3.phasemag(p)),
        ("forward", lambda p: quelm3.fwscmag(p, 1.0, 0.9, -0.6, 0.95)),
    ],
    ids=["none", "dust", "forward"],
)
def test_one_phase_model_at_a_time(model, term):
    """Each model adds its routine's value to the formula, bit for bit, and
    nothing else: no combination applies two."""
    plain = photometry.total_magnitude(8.0, 4.0, 1.3, 0.7)
    got = photometry.magnitude(8.0, 4.0, 1.3, 0.7, PHASES, model)
    want = np.array([plain + term(float(p)) for p in PHASES])
    assert got.tobytes() == want.tobytes()


def test_forward_scattering_parameters_reach_fwscmag():
    s = photometry.Scattering(2.0, 0.8, -0.5, 0.9)
    got = photometry.phase_term("forward", PHASES, s)
    assert [float(x) for x in got] == [
        quelm3.fwscmag(float(p), 2.0, 0.8, -0.5, 0.9) for p in PHASES
    ]
    # Forward scattering brightens a comet seen at a large phase angle; the
    # dust correction brightens it at a small one.
    assert got[-1] < 0 and photometry.phase_term("dust", [0.0])[0] < 0
    with pytest.raises(ValueError, match="unknown phase model"):
        photometry.phase_term("both", PHASES)


def test_magnitude_needs_h_and_n(comets):
    c = comets["12P"]
    with open(elements.SAMPLE, encoding="utf-8") as f:
        nameless = elements.parse_line(f.read().splitlines()[c.lineno - 1][:90])
    assert nameless.H is None
    orbits = places.Orbits.of([nameless])
    place = places.comet_place(orbits.column(), np.array([c.tp]))
    assert np.isnan(
        photometry.magnitude(
            orbits.H[:, None], orbits.n[:, None], place.delta, place.r, place.phase
        )
    ).all()


def test_the_small_helpers_agree_with_erfa():
    # Altitude from an hour angle and from a direction vector, and the
    # separation of two places, against erfa's hd2ae and seps.
    rng = np.random.default_rng(7)
    ra, de = rng.uniform(0, 24, 200), rng.uniform(-89, 89, 200)
    lst, lat = rng.uniform(0, 24, 200), rng.uniform(-89, 89, 200)
    ha = (lst - ra) * 15 * np.pi / 180
    _, el = erfa.hd2ae(ha, np.radians(de), np.radians(lat))
    alt = places.altitude(ha, de, lat)
    assert np.abs(alt - np.degrees(el)).max() < 1e-10
    x, y, z = places.rect(ra, de, rng.uniform(0.1, 40, 200))
    phi = np.radians(lat)
    vec_alt = places.vector_altitude(x, y, z, lst * 15 * np.pi / 180, np.sin(phi), np.cos(phi))
    assert np.abs(vec_alt - alt).max() < 1e-10
    sep = places.separation(ra, de, lst, lat)
    ref = erfa.seps(np.radians(ra * 15), np.radians(de), np.radians(lst * 15), np.radians(lat))
    assert np.abs(sep - np.degrees(ref)).max() < 1e-10
    # The day count of sunpos: 1.5 at J2000.0 (day 0 is 1999 December 31, 0h).
    assert places.day_number(2451545.0) == 1.5
