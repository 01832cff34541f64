#!/usr/bin/env python3
"""Accuracy of the quelm3 routines against independent references.

    python tools/accuracy.py              write docs/accuracy.md and docs/img/*.png
    python tools/accuracy.py --no-plots   write docs/accuracy.md only
    python tools/accuracy.py --check      recompute every figure, compare it with
                                          its bound, write nothing; exit 1 if a
                                          figure leaves its bound

References: pyerfa (calendar, sidereal time, precession, the Earth's and the
Moon's ephemerides, horizontal coordinates), PyEphem (calendar before the
Gregorian reform, comets, twilight and transit times) and an exact two-body
solution written out below (universal variable, Stumpff functions), which
serves every kind of conic alike.

Everything is drawn from fixed grids and seeded generators, so the report is
the same on every run with the same library versions; it carries no date.
"""

import argparse
import math
import sys
import time
import warnings
from pathlib import Path

import ephem
import erfa
import numpy as np
import quelm3 as q

ROOT = Path(__file__).resolve().parent.parent
DOCS = ROOT / "docs"
IMG = DOCS / "img"

ARCSEC = 180 / math.pi * 3600  # radians -> arcseconds
K_GAUSS = 0.01720209895  # Gaussian gravitational constant
AU_KM = 149597870.7
EARTH_RADIUS_KM = 6378.137  # equatorial radius (WGS84/IERS)
J2000 = 2451545.0
DJM0 = 2400000.5

# The bounds that --check holds each figure to: the largest error measured
# with the library versions named in the report, with some margin.  Keys are
# the row identifiers of the report.  Units are those of the row.
BOUNDS = {
    # time and calendar
    "jday-1900": 5e-5,
    "jday-1000": 5e-5,
    "gdate-1900": 1e-6,
    "gdate-1000": 1e-6,
    "lst-1900": 5e-5,
    "lst-1000": 5e-4,
    "mst0-1900": 5e-5,
    "mst0-1000": 5e-4,
    # Sun
    "sun-lon-1900": 40.0,
    "sun-lon-1000": 200.0,
    "sun-r-1900": 1.2e-4,
    "sun-r-1000": 1.2e-4,
    "sun-radec-1900": 40.0,
    "sun-radec-1000": 200.0,
    "sun-ecl-1900": 0.1,
    "sun-ecl-1000": 3.0,
    # Moon
    "moon-lon-1900": 500.0,
    "moon-lon-1000": 1500.0,
    "moon-lat-1900": 300.0,
    "moon-lat-1000": 400.0,
    "moon-r-1900": 0.3,
    "moon-r-1000": 0.3,
    "moon-radec-1900": 500.0,
    "moon-radec-1000": 1500.0,
    # precession
    "appradec-1900": 0.001,
    "appradec-1000": 0.3,
    "normradec-1900": 0.001,
    "normradec-1000": 0.3,
    "iau76-iau06-1900": 0.5,
    "iau76-iau06-1000": 5.0,
    # horizontal coordinates
    "objaltaaz-az": 1e-8,
    "objaltaaz-alt": 1e-8,
    "objaltaaz-alt-low": 1e-8,
    "refraction-model": 10.0,
    # orbits
    "truear-ell": 1e-6,
    "truear-ell-high": 5e-4,
    "truear-par": 1e-5,
    "truear-near": 3e-4,
    "truear-near-wide": 0.002,
    "truear-hyp": 0.011,  # the switch's 0.01" in direction and 1e-9 (2e-4") in r
    "finddt-ell": 1e-8,
    "finddt-par": 1e-4,
    "finddt-hyp": 1e-10,
    "finddt-hyp-rel": 1e-10,
    # comets
    "chain-asis": 8000.0,
    "chain-j2000": 70.0,
    "chain-dist": 3e-4,
    "chain-ephem": 120.0,
    # planning
    "riseset-tz": 15.0,
    "riseset-tv": 15.0,
    "transit": 600.0,
    "transit-reduced": 5.0,
    "chain-1i": 70.0,
}

# Orbital elements in the MPC's one-line format (perihelion time TT, q in
# AU, e, argument of perihelion, node and inclination in degrees referred
# to the ecliptic and equinox of J2000.0).
# The lines keep the MPC columns, hence their length.
# ruff: noqa: E501
COMET_LINES = """\
    CJ95O010  1997 03 29.0319  0.925246  0.994897  130.7250  281.8047   89.7360  20260922  -2.0  4.0  C/1995 O1 (Hale-Bopp)
    CK23A030  2024 09 27.8264  0.391333  1.000178  308.5800   21.6698  139.1001  20260922   6.5  3.2  C/2023 A3 (Tsuchinshan-ATLAS)
    CK14R030  2016 08  8.3994  7.266681  1.000000  113.3732  333.9781   90.7547  20260922   6.5  4.0  C/2014 R3 (PANSTARRS)
0001P         2061 08  2.3518  0.571051  0.968024  112.1785   59.2781  162.1895  20260922   5.5  3.2  1P/Halley
0003D      a  2024 12  2.1391  0.827575  0.767046  192.1556  276.6851    7.2142  20260922  11.0  6.0  3D-A/Biela
0332P      b  2016 03 17.1650  1.572891  0.489707  152.3711    3.8028    9.3805            19.0  4.0  332P-B/Ikeya-Murakami
    AK19N020  2019 08 21.3110  1.920373  0.974329  346.4995  276.3980   89.5520  20260922  12.5  2.0  A/2019 N2
    CK14UR1N  2031 01 16.6358 10.959407  1.004072  326.0935  190.0054   95.4459  20260922   2.5  3.2  C/2014 UN271 (Bernardinelli-Bernstein)
0001I         2017 09  9.4886  0.255240  1.199252  241.6845   24.5997  122.6778  20170904  23.0  2.0  1I/`Oumuamua
    PK26R020  2026 10 25.2362  0.789531  0.898738  205.5265  179.2305   78.0993  20261031  16.0  4.0  P/2026 R2 (Leonard)
0161P         2026 11 27.1785  1.265108  0.836176   47.0654    1.4736   95.7920  20261031   8.5  6.0  161P/Hartley-IRAS
0012P         2024 04 21.2101  0.781945  0.954750  199.0363  255.8681   74.1453  20261031   5.0  6.0  12P/Pons-Brooks
    CJ47X01b  1947 10 23.9898  0.124509  0.999438  196.9641  338.0844  140.8695  20261031   9.0  4.0  C/1947 X1-B (Southern comet)
"""


# --------------------------------------------------------------------------
# Small helpers


def wrap(x, period):
    """x brought into [-period/2, period/2)."""
    return (np.asarray(x) + period / 2) % period - period / 2


def separation(ra1, de1, ra2, de2):
    """Angle between two directions (radians in, radians out), Vincenty form."""
    dra = ra2 - ra1
    s1, c1 = np.sin(de1), np.cos(de1)
    s2, c2 = np.sin(de2), np.cos(de2)
    num = np.hypot(c2 * np.sin(dra), c1 * s2 - s1 * c2 * np.cos(dra))
    return np.arctan2(num, s1 * s2 + c1 * c2 * np.cos(dra))


def vec_angle(a, b):
    """Angle between vectors along the last axis (radians)."""
    cr = np.linalg.norm(np.cross(a, b), axis=-1)
    return np.arctan2(cr, np.sum(a * b, axis=-1))


def unit_from_radec(ra_h, de_deg):
    ra = np.radians(np.asarray(ra_h) * 15)
    de = np.radians(de_deg)
    return np.stack([np.cos(ra) * np.cos(de), np.sin(ra) * np.cos(de), np.sin(de)], axis=-1)


def rot_x(v, angle):
    """Rotate vectors (last axis) about x by +angle (equator -> ecliptic for obliquity)."""
    c, s = np.cos(angle), np.sin(angle)
    x, y, z = v[..., 0], v[..., 1], v[..., 2]
    return np.stack([x, c * y + s * z, -s * y + c * z], axis=-1)


def ecliptic_of_date(v_gcrs, jd):
    """GCRS vectors -> mean ecliptic and equinox of date (IAU 1976 + 1980)."""
    rp = erfa.pmat76(jd, 0.0)
    v = np.einsum("...ij,...j->...i", rp, v_gcrs)
    return rot_x(v, erfa.obl80(jd, 0.0)), v


def call(fn, *cols):
    """Apply a quelm3 routine element-wise; returns an array of results."""
    return np.array([fn(*args) for args in zip(*cols)], dtype=float)


def jd_grid(y0, y1, n):
    return np.linspace(J2000 + (y0 - 2000) * 365.25, J2000 + (y1 - 2000) * 365.25, n)


def quiet_erfa():
    warnings.filterwarnings("ignore", category=erfa.ErfaWarning)


# --------------------------------------------------------------------------
# Exact two-body motion: universal variable chi with Stumpff functions.
#   sqrt(mu) t = e chi^3 S(z) + q chi,   r = q + e chi^2 C(z),   z = alpha chi^2
# with alpha = (1 - e) / q, mu = k^2; perihelion on the x axis.  No term
# cancels for e near 1, so the same formulas hold for every conic.


def stumpff(z):
    z = np.asarray(z, dtype=float)
    c = np.empty_like(z)
    s = np.empty_like(z)
    small = np.abs(z) <= 1.0
    zs = z[small]
    cs = np.zeros_like(zs)
    ss = np.zeros_like(zs)
    tc = np.full_like(zs, 1 / 2)
    ts = np.full_like(zs, 1 / 6)
    for k in range(20):
        cs += tc
        ss += ts
        tc = tc * (-zs) / ((2 * k + 3) * (2 * k + 4))
        ts = ts * (-zs) / ((2 * k + 4) * (2 * k + 5))
    c[small], s[small] = cs, ss
    p = z > 1.0
    x = np.sqrt(z[p])
    c[p] = 2 * np.sin(x / 2) ** 2 / z[p]
    s[p] = (x - np.sin(x)) / x**3
    n = z < -1.0
    x = np.sqrt(-z[n])
    c[n] = 2 * np.sinh(x / 2) ** 2 / (-z[n])
    s[n] = (np.sinh(x) - x) / x**3
    return c, s


def two_body(qq, e, dt):
    """(r, true anomaly, x, y) at dt days from perihelion, exactly."""
    qq, e, dt = (np.array(a, dtype=float) for a in np.broadcast_arrays(qq, e, dt))
    alpha = (1 - e) / qq
    ell = alpha > 0
    period = np.where(ell, 2 * np.pi * np.where(ell, alpha, 1.0) ** -1.5 / K_GAUSS, np.inf)
    t = np.where(
        ell, dt - np.where(ell, period, 0.0) * np.round(dt / np.where(ell, period, 1.0)), dt
    )
    tau = K_GAUSS * t
    chi = np.cbrt(6 * tau / np.maximum(e, 1e-3))
    chi = np.where(np.abs(tau / qq) < np.abs(chi), tau / qq, chi)
    lim = np.where(ell, 2 * np.pi / np.sqrt(np.where(ell, alpha, 1.0)), np.inf)
    chi = np.clip(chi, -lim, lim)
    n = 5.0  # Laguerre-Conway iteration
    for _ in range(100):
        z = alpha * chi * chi
        c, s = stumpff(z)
        f = e * chi**3 * s + qq * chi - tau
        r = qq + e * chi * chi * c
        f2 = e * chi * (1 - z * s)
        den = r + np.sign(r) * np.sqrt(np.abs((n - 1) ** 2 * r * r - n * (n - 1) * f * f2))
        d = n * f / den
        chi = chi - d
        if np.all(np.abs(d) <= 1e-15 * np.maximum(np.abs(chi), 1e-300)):
            break
    z = alpha * chi * chi
    c, s = stumpff(z)
    x = qq - chi * chi * c
    y = (t - chi**3 * s / K_GAUSS) * K_GAUSS * np.sqrt((1 + e) / qq)
    return np.hypot(x, y), np.arctan2(y, x), x, y


def orient(x, y, peri, node, incl):
    """Orbital-plane (x to perihelion) -> ecliptic rectangular; angles in degrees."""
    w, o, i = np.radians(peri), np.radians(node), np.radians(incl)
    cw, sw, co, so, ci, si = np.cos(w), np.sin(w), np.cos(o), np.sin(o), np.cos(i), np.sin(i)
    px, py, pz = co * cw - so * sw * ci, so * cw + co * sw * ci, sw * si
    qx, qy, qz = -co * sw - so * cw * ci, -so * sw + co * cw * ci, cw * si
    return np.stack([px * x + qx * y, py * x + qy * y, pz * x + qz * y], axis=-1)


def truear_error(qq, e, dt):
    """|position error| / r of truear, in arcsec, for peri = node = incl = 0."""
    r, nu, _, _ = two_body(qq, e, dt)
    out = call(lambda a, b, c: q.truear(a, b, c, 0.0, 0.0, 0.0), qq, e, dt)
    rq, lq = out[:, 0], out[:, 1]
    dx = rq * np.cos(lq) - r * np.cos(nu)
    dy = rq * np.sin(lq) - r * np.sin(nu)
    return np.hypot(dx, dy) / r * ARCSEC


# --------------------------------------------------------------------------
# The report's rows


class Rows:
    def __init__(self):
        self.sections = []  # (title, intro, [rows], notes)

    def section(self, title, intro="", notes=""):
        self.sections.append([title, intro, [], notes])

    def add(self, rid, what, quantity, dates, n, err, unit, typical="rms"):
        err = np.abs(np.asarray(err, dtype=float))
        if err.size == 0 or not np.all(np.isfinite(err)):
            raise RuntimeError("row %s: no or non-finite errors" % rid)
        mx = float(err.max())
        typ = float(np.sqrt(np.mean(err**2))) if typical == "rms" else float(np.median(err))
        self.sections[-1][2].append(
            dict(
                id=rid,
                what=what,
                quantity=quantity,
                dates=dates,
                n=n,
                max=mx,
                typ=typ,
                typical=typical,
                unit=unit,
                bound=BOUNDS[rid],
            )
        )

    def all_rows(self):
        for s in self.sections:
            yield from s[2]


def fmt(x):
    """Three significant digits; plain notation from 0.001 to 99999."""
    if x == 0:
        return "0"
    a = abs(x)
    if 100 <= a < 1e5:
        return "%d" % round(x, 2 - int(math.floor(math.log10(a))))
    if 1e-3 <= a < 100:
        return "%.3g" % x
    m, ex = ("%.2e" % x).split("e")
    return "%se%d" % (m, int(ex))


# --------------------------------------------------------------------------
# Time and calendar


def time_calendar(rows):
    rows.section(
        "Time and calendar",
        "`jday` against `erfa.cal2jd` (proleptic Gregorian calendar, which `jday` uses for every "
        "date); `gdate` against PyEphem's calendar (Julian before 1582 October 15, Gregorian "
        "after, as `gdate`), as the distance in time between the Julian day given and the one "
        "that the returned date means; `lst` against `erfa.gmst82` plus the longitude, and its "
        "`mst0` against `erfa.gmst82` at 0h UT. The errors of `jday` and `gdate` are the rounding "
        "of a Julian day near 2.4 million (one unit in the last place is 40 µs).",
    )
    rng = np.random.default_rng(1)
    for y0, y1, tag in ((1900, 2100, "1900"), (1000, 3000, "1000")):
        n = 20000
        y = rng.integers(y0, y1, n).astype(float)
        m = rng.integers(1, 13, n).astype(float)
        d = rng.integers(1, 29, n).astype(float)
        h = rng.uniform(0, 24, n)
        jd = call(q.jday, y, m, d, h)
        _, mjd = erfa.cal2jd(y.astype(int), m.astype(int), d.astype(int))
        err = ((jd - DJM0) - mjd - h / 24) * 86400
        rows.add("jday-" + tag, "`jday`", "Julian day", "%d–%d" % (y0, y1), n, err, "s", "rms")

    for y0, y1, tag in ((1900, 2100, "1900"), (1000, 3000, "1000")):
        n = 20000
        jd = rng.uniform(*(J2000 + (np.array([y0, y1]) - 2000) * 365.25), n)
        err = np.empty(n)
        for i, j in enumerate(jd):
            yy, mm, dd = q.gdate(j)
            back = ephem.julian_date(ephem.Date((yy, mm, math.floor(dd)))) + (dd - math.floor(dd))
            err[i] = (back - j) * 86400
        rows.add(
            "gdate-" + tag,
            "`gdate`",
            "date as a Julian day",
            "%d–%d" % (y0, y1),
            n,
            err,
            "s",
            "rms",
        )

    for y0, y1, tag in ((1900, 2100, "1900"), (1000, 3000, "1000")):
        n = 20000
        jd = rng.uniform(*(J2000 + (np.array([y0, y1]) - 2000) * 365.25), n)
        lon = rng.uniform(-180, 180, n)
        out = call(q.lst, lon, jd)
        jd_int = np.floor(jd)
        gmst = erfa.gmst82(jd_int, jd - jd_int)
        ref = (gmst + np.radians(lon)) / (2 * np.pi) * 24
        err = wrap(out[:, 0] - ref, 24) * 3600
        rows.add("lst-" + tag, "`lst`", "local mean sidereal time", "%d–%d" % (y0, y1), n, err, "s")
        jd0 = np.floor(jd - 0.5) + 0.5
        ref0 = erfa.gmst82(jd0, 0.0) / (2 * np.pi) * 24
        err0 = wrap(out[:, 1] - ref0, 24) * 3600
        rows.add("mst0-" + tag, "`lst`", "`mst0`, GMST at 0h UT", "%d–%d" % (y0, y1), n, err0, "s")


# --------------------------------------------------------------------------
# Sun and Moon


def sun_reference(jd):
    """Geometric geocentric Sun: (ecliptic of date vector, equator of date vector)."""
    pvh, _ = erfa.epv00(jd, 0.0)
    sun = -pvh["p"]
    return ecliptic_of_date(sun, jd)


def sun_errors(jd):
    dd = (jd - J2000) + 1.5
    sp = call(q.sunpos, dd)
    ecl_v, equ_v = sun_reference(jd)
    lon_ref = np.arctan2(ecl_v[:, 1], ecl_v[:, 0])
    r_ref = np.linalg.norm(ecl_v, axis=1)
    dlon = wrap(sp[:, 1] - lon_ref, 2 * np.pi) * ARCSEC
    dr = sp[:, 2] - r_ref
    rd = call(q.sunradec, sp[:, 2], sp[:, 1], sp[:, 3])
    ra_ref = np.arctan2(equ_v[:, 1], equ_v[:, 0])
    de_ref = np.arctan2(equ_v[:, 2], np.hypot(equ_v[:, 0], equ_v[:, 1]))
    sep = separation(np.radians(rd[:, 0] * 15), np.radians(rd[:, 1]), ra_ref, de_ref) * ARCSEC
    decl = (sp[:, 3] - erfa.obl80(jd, 0.0)) * ARCSEC
    return dlon, dr, sep, decl


def sun(rows, plots):
    rows.section(
        "The Sun",
        "`sunpos` and `sunradec` against the geometric geocentric Sun of `erfa.epv00`, rotated to "
        "the mean equator and equinox of date with `erfa.pmat76` and to the mean ecliptic of date "
        "with `erfa.obl80`; `ecl` against `erfa.obl80`. The day number is taken as TT: an observer "
        "who passes UT moves the Sun by a further 0.04″ per second of ΔT (about 3″ today). `lon` "
        "refers to the ecliptic and equinox of date; its errors are periodic (a year and its "
        "harmonics) and drift away from 2000, where elements linear in time no longer follow "
        "the Earth's orbit. Outside 1900–2100 `erfa.epv00` is used beyond the span it was "
        "fitted to, but it still agrees with PyEphem's Sun to within 1″ over 1000–3000.",
    )
    for y0, y1, tag, n in ((1900, 2100, "1900", 14610), (1000, 3000, "1000", 14610)):
        jd = jd_grid(y0, y1, n)
        dlon, dr, sep, decl = sun_errors(jd)
        span = "%d–%d" % (y0, y1)
        rows.add("sun-lon-" + tag, "`sunpos`", "`lon`, ecliptic longitude", span, n, dlon, "″")
        rows.add("sun-r-" + tag, "`sunpos`", "`r`, distance", span, n, dr, "AU")
        rows.add(
            "sun-radec-" + tag, "`sunpos` → `sunradec`", "RA/Dec of date, angle", span, n, sep, "″"
        )
        rows.add("sun-ecl-" + tag, "`sunpos`", "`ecl`, obliquity", span, n, decl, "″")
    if plots is not None:
        jd = jd_grid(1000, 3000, 20000)
        dlon, dr, _, _ = sun_errors(jd)
        jd2 = jd_grid(2020, 2030, 3653)
        dlon2, dr2, _, _ = sun_errors(jd2)
        plots.append(
            (
                "sun.png",
                "sunpos against erfa.epv00 (mean ecliptic and equinox of date)",
                [
                    panel([(year(jd), dlon, "lon")], "longitude error (arcsec)", title="1000–3000"),
                    panel(
                        [(year(jd2), dlon2, "lon")],
                        "longitude error (arcsec)",
                        line=True,
                        title="2020–2030",
                    ),
                    panel([(year(jd), dr * 1e6, "r")], "distance error (1e-6 AU)"),
                    panel([(year(jd2), dr2 * 1e6, "r")], "distance error (1e-6 AU)", line=True),
                ],
                2,
            )
        )


def moon_reference(jd):
    pv = erfa.moon98(jd, 0.0)
    return ecliptic_of_date(pv["p"], jd)


def moon_errors(jd):
    dd = (jd - J2000) + 1.5
    ecl = call(q.sunpos, dd)[:, 3]
    mp = call(q.moonpos, dd, ecl)
    ecl_v, equ_v = moon_reference(jd)
    lon_ref = np.arctan2(ecl_v[:, 1], ecl_v[:, 0])
    lat_ref = np.arctan2(ecl_v[:, 2], np.hypot(ecl_v[:, 0], ecl_v[:, 1]))
    r_ref = np.linalg.norm(ecl_v, axis=1) * AU_KM / EARTH_RADIUS_KM
    dlon = wrap(mp[:, 0] - lon_ref, 2 * np.pi) * ARCSEC
    dlat = (mp[:, 1] - lat_ref) * ARCSEC
    dr = mp[:, 4] - r_ref
    ra_ref = np.arctan2(equ_v[:, 1], equ_v[:, 0])
    de_ref = np.arctan2(equ_v[:, 2], np.hypot(equ_v[:, 0], equ_v[:, 1]))
    sep = separation(np.radians(mp[:, 2] * 15), np.radians(mp[:, 3]), ra_ref, de_ref) * ARCSEC
    return dlon, dlat, dr, sep


def moon(rows, plots):
    rows.section(
        "The Moon",
        "`moonpos` (with `ecl` from `sunpos`) against `erfa.moon98` rotated to the mean ecliptic "
        "and equator of date as for the Sun; the distance is in Earth radii of 6378.137 km. The "
        "day number is TT; a second of ΔT moves the Moon by about 0.55″ (about 38″ today). "
        "The twelve periodic terms in longitude leave errors of several arcminutes; far from "
        "2000 the linear mean elements drift.",
    )
    for y0, y1, tag, n in ((1900, 2100, "1900", 20000), (1000, 3000, "1000", 20000)):
        jd = jd_grid(y0, y1, n) + 0.3137  # off the day grid, so all phases occur
        dlon, dlat, dr, sep = moon_errors(jd)
        span = "%d–%d" % (y0, y1)
        rows.add("moon-lon-" + tag, "`moonpos`", "`lonecl`", span, n, dlon, "″")
        rows.add("moon-lat-" + tag, "`moonpos`", "`latecl`", span, n, dlat, "″")
        rows.add("moon-r-" + tag, "`moonpos`", "`r`, distance", span, n, dr, "R⊕")
        rows.add("moon-radec-" + tag, "`moonpos`", "RA/Dec of date, angle", span, n, sep, "″")
    if plots is not None:
        jd = jd_grid(1000, 3000, 30000) + 0.3137
        dlon, dlat, _, _ = moon_errors(jd)
        jd2 = jd_grid(2026, 2027, 1500)
        dlon2, dlat2, _, _ = moon_errors(jd2)
        plots.append(
            (
                "moon.png",
                "moonpos against erfa.moon98 (mean ecliptic and equinox of date)",
                [
                    panel(
                        [(year(jd), dlon / 60, "lonecl")],
                        "longitude error (arcmin)",
                        title="1000–3000",
                    ),
                    panel(
                        [(year(jd2), dlon2 / 60, "lonecl")],
                        "longitude error (arcmin)",
                        line=True,
                        title="2026",
                    ),
                    panel([(year(jd), dlat / 60, "latecl")], "latitude error (arcmin)"),
                    panel(
                        [(year(jd2), dlat2 / 60, "latecl")], "latitude error (arcmin)", line=True
                    ),
                ],
                2,
            )
        )


def year(jd):
    return 2000 + (jd - J2000) / 365.25


# --------------------------------------------------------------------------
# Precession


def precession_errors(rng, jd):
    n = jd.size
    ra = rng.uniform(0, 24, n)
    de = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    v = unit_from_radec(ra, de)
    rp = erfa.pmat76(jd, 0.0)
    ref_date = np.einsum("...ij,...j->...i", rp, v)
    ref_back = np.einsum("...ji,...j->...i", rp, v)
    out_a = call(q.appradec, ra, de, jd)
    out_n = call(q.normradec, ra, de, jd)
    ea = vec_angle(unit_from_radec(out_a[:, 0], out_a[:, 1]), ref_date) * ARCSEC
    en = vec_angle(unit_from_radec(out_n[:, 0], out_n[:, 1]), ref_back) * ARCSEC
    rp06 = erfa.bp06(jd, 0.0)[1]
    e06 = vec_angle(np.einsum("...ij,...j->...i", rp06, v), ref_date) * ARCSEC
    return ea, en, e06


def precession(rows, plots):
    rows.section(
        "Precession",
        "`appradec` and `normradec` against the IAU 1976 precession matrix of `erfa.pmat76` "
        "(and its transpose), for directions spread evenly over the sphere. These figures measure "
        "the implementation: the angles' coefficients rounded to degrees and the arithmetic. The "
        "last row of each range compares the IAU 1976 model itself with the IAU 2006 precession "
        "(`erfa.bp06`), which is what the coordinates of date lose far from J2000.0.",
    )
    rng = np.random.default_rng(4)
    for y0, y1, tag in ((1900, 2100, "1900"), (1000, 3000, "1000")):
        n = 10000
        jd = rng.uniform(*(J2000 + (np.array([y0, y1]) - 2000) * 365.25), n)
        ea, en, e06 = precession_errors(rng, jd)
        span = "%d–%d" % (y0, y1)
        rows.add("appradec-" + tag, "`appradec`", "J2000.0 → date, angle", span, n, ea, "″")
        rows.add("normradec-" + tag, "`normradec`", "date → J2000.0, angle", span, n, en, "″")
        rows.add(
            "iau76-iau06-" + tag, "(model)", "IAU 1976 − IAU 2006 precession", span, n, e06, "″"
        )
    if plots is not None:
        rng = np.random.default_rng(40)
        jd = jd_grid(1000, 3000, 4000)
        ea, _, e06 = precession_errors(rng, jd)
        plots.append(
            (
                "precession.png",
                "Precession of random directions from J2000.0 to the date",
                [
                    panel(
                        [(year(jd), ea * 1000, "")],
                        "angle (milliarcsec)",
                        title="appradec − erfa.pmat76",
                    ),
                    panel(
                        [(year(jd), e06 * 1000, "")],
                        "angle (milliarcsec)",
                        title="IAU 1976 − IAU 2006 (erfa.bp06), the model",
                    ),
                ],
                2,
            )
        )


# --------------------------------------------------------------------------
# Sidereal time plot (the rows are in time_calendar)


def sidereal_plot(plots):
    jd = jd_grid(1000, 3000, 8000) + 0.37
    out = call(q.lst, np.zeros_like(jd), jd)
    jd_int = np.floor(jd)
    ref = erfa.gmst82(jd_int, jd - jd_int) / (2 * np.pi) * 24
    err = wrap(out[:, 0] - ref, 24) * 3600 * 1000
    jd0 = np.floor(jd - 0.5) + 0.5
    err0 = wrap(out[:, 1] - erfa.gmst82(jd0, 0.0) / (2 * np.pi) * 24, 24) * 3600 * 1000
    plots.append(
        (
            "sidereal.png",
            "lst against erfa.gmst82",
            [
                panel(
                    [(year(jd), err, "")], "error (milliseconds of time)", title="lst (longitude 0)"
                ),
                panel(
                    [(year(jd), err0, "")],
                    "error (milliseconds of time)",
                    title="mst0 (GMST at 0h UT)",
                ),
            ],
            2,
        )
    )


# --------------------------------------------------------------------------
# Horizontal coordinates


def saemundsson(alt):
    return 1.02 / np.tan(np.radians(alt + 10.3 / (alt + 5.11)))


def horizontal(rows):
    rows.section(
        "Horizontal coordinates",
        "`objaltaaz` against `erfa.hd2ae` for random sidereal times, places and latitudes. The "
        "azimuth error is measured on the sky (× cos alt). Above a geometric altitude of −20° the "
        "routine adds Sæmundsson's refraction, so its altitude is compared with the reference "
        "altitude plus that same formula; below, with the reference altitude alone. The last row "
        "compares the refraction formula itself with `erfa.refco` for 1010 hPa, 10 °C, dry air "
        "and 0.574 µm, between 15° and 90° altitude.",
    )
    rng = np.random.default_rng(5)
    n = 20000
    lst = rng.uniform(-24, 48, n)
    ra = rng.uniform(0, 24, n)
    de = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    lat = np.degrees(np.arcsin(rng.uniform(-1, 1, n)))
    out = call(q.objaltaaz, lst, ra, de, lat)
    az_n, el = erfa.hd2ae(np.radians((lst - ra) * 15), np.radians(de), np.radians(lat))
    az_ref = (np.degrees(az_n) + 180) % 360
    alt_ref = np.degrees(el)
    daz = wrap(out[:, 0] - az_ref, 360) * np.cos(el) * 3600
    rows.add("objaltaaz-az", "`objaltaaz`", "azimuth (on the sky)", "any", n, daz, "″")
    up = alt_ref >= -1.0
    dalt = (out[up, 1] - (alt_ref[up] + saemundsson(alt_ref[up]) / 60)) * 3600
    rows.add(
        "objaltaaz-alt", "`objaltaaz`", "altitude ≥ −1°, refracted", "any", int(up.sum()), dalt, "″"
    )
    low = alt_ref < -20.0
    dlow = (out[low, 1] - alt_ref[low]) * 3600
    rows.add(
        "objaltaaz-alt-low",
        "`objaltaaz`",
        "altitude < −20°, geometric",
        "any",
        int(low.sum()),
        dlow,
        "″",
    )
    alt = np.linspace(15, 90, 751)
    refa, refb = erfa.refco(1010.0, 10.0, 0.0, 0.574)
    tz = np.tan(np.radians(90 - alt))
    ref_erfa = (refa * tz + refb * tz**3) * ARCSEC
    diff = saemundsson(alt) * 60 - ref_erfa
    rows.add(
        "refraction-model",
        "(model)",
        "Sæmundsson − `erfa.refco`, 15°–90°",
        "any",
        alt.size,
        diff,
        "″",
    )


# --------------------------------------------------------------------------
# Orbits


def orbits(rows, plots):
    rows.section(
        "Position in orbit and time from perihelion",
        "`truear` against the exact two-body solution (universal variable with Stumpff "
        "functions, solved to the last bit), as the length of the position error divided by the "
        "heliocentric distance, in arcseconds: that is the angle the error subtends at the Sun, "
        "and also the relative distance error expressed as an angle. The orientation angles are "
        "zero here (they enter only a rotation; see the comet rows). Times are spread "
        "log-uniformly in |dt| from 0.1 day to the bound stated, with either sign. `finddt` "
        "against the time of the exact solution at the same distance, for |dt| of at least one "
        "day (nearer perihelion the distance hardly changes and no routine can do much better "
        "than the rounding of `r` allows).",
        notes=ORBIT_NOTES,
    )
    rng = np.random.default_rng(6)

    def log_dt(n, lo, hi):
        return np.exp(rng.uniform(np.log(lo), np.log(hi), n)) * rng.choice([-1.0, 1.0], n)

    n = 4000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(0, 0.99, n)
    per = 2 * np.pi * (qq / (1 - e)) ** 1.5 / K_GAUSS
    dt = rng.uniform(-0.5, 0.5, n) * per
    rows.add(
        "truear-ell",
        "`truear`",
        "elliptic, e < 0.99, q 0.1–5 AU, dt within ±P/2",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.1, 3, n)
    e = rng.uniform(0.99, 0.9999, n)
    dt = log_dt(n, 0.1, 30000)
    rows.add(
        "truear-ell-high",
        "`truear`",
        "elliptic, 0.99 ≤ e < 0.9999, q 0.1–3 AU, dt within ±30000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.05, 10, n)
    dt = log_dt(n, 0.1, 30000)
    rows.add(
        "truear-par",
        "`truear`",
        "parabolic, e = 1, q 0.05–10 AU, dt within ±30000 d",
        "any",
        n,
        truear_error(qq, np.ones(n), dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(0.1, 10, n)
    e = rng.uniform(0.9999, 1.0001, n)
    dt = log_dt(n, 0.1, 3000)
    rows.add(
        "truear-near",
        "`truear`",
        "near-parabolic, 0.9999 ≤ e ≤ 1.0001, q 0.1–10 AU, dt within ±3000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    qq = rng.uniform(1, 10, n)
    e = rng.uniform(1.0001, 1.001, n)
    dt = log_dt(n, 0.1, 1000)
    rows.add(
        "truear-near-wide",
        "`truear`",
        "near-parabolic, 1.0001 < e ≤ 1.001, q 1–10 AU, dt within ±1000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )
    n = 2000
    hyp = np.random.default_rng(61)  # a generator of its own leaves the other rows' samples
    qq = hyp.uniform(0.05, 5, n)
    e = 1 + 10 ** hyp.uniform(-3, 1, n)
    dt = np.exp(hyp.uniform(np.log(0.1), np.log(3000), n)) * hyp.choice([-1.0, 1.0], n)
    rows.add(
        "truear-hyp",
        "`truear`",
        "hyperbolic, 1.001 < e ≤ 11, q 0.05–5 AU, dt within ±3000 d",
        "any",
        n,
        truear_error(qq, e, dt),
        "″",
    )

    # finddt: the time of the exact solution at the distance it gives
    n = 3000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(0.05, 0.9999, n)
    per = 2 * np.pi * (qq / (1 - e)) ** 1.5 / K_GAUSS
    dt = np.exp(rng.uniform(0, 1, n) * np.log(np.minimum(per / 2, 30000)))
    r = two_body(qq, e, dt)[0]
    rows.add(
        "finddt-ell",
        "`finddt`",
        "elliptic, 0.05 ≤ e < 0.9999, q 0.1–5 AU, 1 d ≤ dt ≤ min(P/2, 30000 d)",
        "any",
        n,
        call(q.finddt, r, qq, e) - dt,
        "d",
    )
    n = 2000
    qq = rng.uniform(0.05, 10, n)
    dt = np.exp(rng.uniform(0, np.log(30000), n))
    r = two_body(qq, 1.0, dt)[0]
    rows.add(
        "finddt-par",
        "`finddt`",
        "parabolic, q 0.05–10 AU, 1 d ≤ dt ≤ 30000 d",
        "any",
        n,
        call(q.finddt, r, qq, np.ones(n)) - dt,
        "d",
    )
    n = 2000
    qq = rng.uniform(0.1, 5, n)
    e = rng.uniform(1.0001, 1.5, n)
    dt = np.exp(rng.uniform(0, np.log(3000), n))
    r = two_body(qq, e, dt)[0]
    got = call(q.finddt, r, qq, e)
    rows.add(
        "finddt-hyp",
        "`finddt`",
        "hyperbolic, 1.0001 ≤ e ≤ 1.5, q 0.1–5 AU, 1 d ≤ dt ≤ 3000 d",
        "any",
        n,
        got - dt,
        "d",
    )
    rows.add(
        "finddt-hyp-rel", "`finddt`", "the same, relative to dt", "any", n, (got - dt) / dt, ""
    )

    if plots is not None:
        dts = np.exp(np.linspace(np.log(0.1), np.log(1e5), 400))
        curves_a = []
        for qq in (0.05, 0.1, 0.3, 1.0, 3.0):
            curves_a.append(
                (
                    dts,
                    np.maximum(
                        truear_error(np.full_like(dts, qq), np.full_like(dts, 1.0001), dts), 1e-9
                    ),
                    "e = 1.0001, q = %g AU" % qq,
                )
            )
        curves_a.append(
            (
                dts,
                np.maximum(
                    truear_error(np.full_like(dts, 0.1), np.full_like(dts, 0.9998), dts), 1e-9
                ),
                "e = 0.9998 (Newton), q = 0.1 AU",
            )
        )
        curves_b = []
        for e in (1.001, 1.01, 1.05, 1.2):
            curves_b.append(
                (
                    dts,
                    np.maximum(truear_error(np.ones_like(dts), np.full_like(dts, e), dts), 1e-9),
                    "q = 1 AU, e = %g" % e,
                )
            )
        for e in (1.01, 1.2):
            curves_b.append(
                (
                    dts,
                    np.maximum(
                        truear_error(np.full_like(dts, 0.25), np.full_like(dts, e), dts), 1e-9
                    ),
                    "q = 0.25 AU, e = %g" % e,
                )
            )
        plots.append(
            (
                "orbits.png",
                "truear against the exact two-body solution",
                [
                    panel(
                        curves_a,
                        "position error / r (arcsec)",
                        "|time from perihelion| (days)",
                        log=True,
                        title="Near-parabolic series, and Newton near e = 1",
                    ),
                    panel(
                        curves_b,
                        "position error / r (arcsec)",
                        "|time from perihelion| (days)",
                        log=True,
                        title="Hyperbolic orbits (series, then the conic)",
                    ),
                ],
                2,
            )
        )


def series_r(qq, e, dt):
    """r (AU) of truear's near-parabolic series, its arithmetic step by step."""
    mm = ((0.75 * dt) * K_GAUSS) * math.sqrt((1 + e) / math.pow(qq, 3))
    b = math.sqrt(mm * mm + 1)
    ww = math.pow(mm + b, 0.3333333333333333) - math.pow(b - mm, 0.3333333333333333)
    f = (1 - e) / (1 + e)
    ww2 = ww * ww
    ww4 = math.pow(ww, 4)
    cc = ww2 / (1 + ww2)
    aa1 = (0.4 * ww) * ww + 0.6666666666666666
    aa2 = ((0.9428571428571428 * ww) * ww + 1.4) + 0.21142857142857144 * ww4
    aa3 = (((0.8497777777777777 * ww) * ww + 2.4685714285714284) + 0.05333333333333334 * ww4) * ww2
    gg = cc * (f * cc)
    www = (((aa2 * gg + aa1) + (aa3 * gg) * gg) * (f * cc) + 1) * ww
    return ((1 + www * www) * qq) / (www * www * f + 1)


def series_reach():
    """|dt| (days) up to which truear keeps its series, for a table."""
    dts = np.exp(np.linspace(np.log(0.1), np.log(1e5), 601))
    table = []
    for e in (0.9999, 1.0001, 1.001, 1.01, 1.1, 1.2, 6.1396):
        row = []
        for qq in (0.05, 0.1, 0.3, 1.0, 3.0, 10.0):
            left = [q.truear(qq, e, t, 0.0, 0.0, 0.0)[0] != series_r(qq, e, t) for t in dts]
            bad = np.nonzero(left)[0]
            row.append(
                dts[bad[0] - 1] if bad.size and bad[0] > 0 else (0.0 if bad.size else np.inf)
            )
        table.append((e, row))
    return table


ORBIT_NOTES = "@SERIES_REACH@"


# --------------------------------------------------------------------------
# Comets: the chain from the elements to the geocentric place


def parse_mpc(line):
    y, m, d = int(line[14:18]), int(line[19:21]), float(line[22:29])
    t = DJM0 + erfa.cal2jd(y, m, 1)[1] + (d - 1)  # perihelion time, TT
    return dict(
        T=t,
        q=float(line[30:39]),
        e=float(line[41:49]),
        peri=float(line[51:59]),
        node=float(line[61:69]),
        incl=float(line[71:79]),
        name=line[102:].strip(),
    )


def ephem_body(el):
    if el["e"] < 1:
        b = ephem.EllipticalBody()
        a = el["q"] / (1 - el["e"])
        b._a, b._e, b._M = a, el["e"], 0.0
        b._epoch_M = ephem.Date(el["T"] - 2415020)
    elif el["e"] == 1:
        b = ephem.ParabolicBody()
        b._q = el["q"]
        b._epoch_p = ephem.Date(el["T"] - 2415020)
    else:
        b = ephem.HyperbolicBody()
        b._q, b._e = el["q"], el["e"]
        b._epoch_p = ephem.Date(el["T"] - 2415020)
    b._inc, b._Om, b._om = el["incl"], el["node"], el["peri"]
    b._epoch = ephem.Date("2000/1/1 12:00")
    return b


def comets(rows):
    rows.section(
        "Comets: the geocentric place",
        "The chain `sunpos` → `suncoords` → `truear` → `objradec` for the sample comets whose "
        "elements (MPC one-line format, ecliptic and equinox J2000.0) are listed in the script, "
        "at 21 dates from 200 days before to 200 days after perihelion, against the geometric "
        "place from the exact two-body orbit and the Earth of `erfa.epv00` (J2000.0 mean equator; time TT, no light time). Two ways of "
        "running the chain are measured. *As the routines stand*: the Sun's `lon` and `ecl` of "
        "`sunpos` go to `suncoords` and `objradec` unchanged; they refer to the equinox of date "
        "while the elements refer to J2000.0, which shifts the Earth by the precession since 2000 "
        "(50″ a year seen from the Sun) and the comet by that much times (1 AU / Δ). *Sun in "
        "J2000.0*: the script subtracts the general precession in longitude (5029.0966″ T + "
        "1.11113″ T², T in centuries from J2000.0) from `lon` and passes the obliquity of "
        "J2000.0 (23.4392911°), so that the whole chain is in J2000.0; `appradec` then carries "
        "the place to the date. The last row compares the same J2000.0 chain with PyEphem's "
        "astrometric place, which includes the light time (up to a few arcminutes for a comet "
        "close to the Earth). 1I/ʻOumuamua has a row of its own: its error is that of the "
        "chain on a hyperbolic orbit close to the Earth.",
    )
    els = [parse_mpc(line) for line in COMET_LINES.splitlines() if line.strip()]
    eps0 = math.radians(23.4392911)
    e_asis, e_j2k, e_dist, e_eph, names = [], [], [], [], []
    for el in els:
        body = ephem_body(el)
        for k in range(21):
            jd = el["T"] - 200 + 20 * k
            dd = (jd - J2000) + 1.5
            _, lon, rs, ecl = q.sunpos(dd)
            r, lonecl, latecl = q.truear(
                el["q"], el["e"], jd - el["T"], el["peri"], el["node"], el["incl"]
            )
            xs, ys = q.suncoords(lon, rs)
            ra1, de1, d1 = q.objradec(r, lonecl, latecl, xs, ys, ecl)
            t = (jd - J2000) / 36525
            lon0 = lon - math.radians((5029.0966 * t + 1.11113 * t * t) / 3600)
            xs0, ys0 = q.suncoords(lon0, rs)
            ra2, de2, d2 = q.objradec(r, lonecl, latecl, xs0, ys0, eps0)
            # reference
            rr, nu, x, y = two_body(el["q"], el["e"], jd - el["T"])
            helio = rot_x(orient(x, y, el["peri"], el["node"], el["incl"]), -erfa.obl80(J2000, 0.0))
            pvh, _ = erfa.epv00(jd, 0.0)
            geo = helio - pvh["p"]
            ra_ref = math.atan2(geo[1], geo[0])
            de_ref = math.atan2(geo[2], math.hypot(geo[0], geo[1]))
            e_asis.append(
                separation(math.radians(ra1 * 15), math.radians(de1), ra_ref, de_ref) * ARCSEC
            )
            e_j2k.append(
                separation(math.radians(ra2 * 15), math.radians(de2), ra_ref, de_ref) * ARCSEC
            )
            e_dist.append(d2 - float(np.linalg.norm(geo)))
            ut = jd - ephem.delta_t(ephem.Date(jd - 2415020)) / 86400
            body.compute(ephem.Date(ut - 2415020), epoch=ephem.J2000)
            e_eph.append(
                separation(
                    math.radians(ra2 * 15), math.radians(de2), float(body.a_ra), float(body.a_dec)
                )
                * ARCSEC
            )
            names.append(el["name"])
    span = "%.0f–%.0f" % (
        year(min(e["T"] for e in els) - 200),
        year(max(e["T"] for e in els) + 200),
    )
    bound = np.array([nm.startswith("1I/") for nm in names])
    keep = ~bound
    n = int(keep.sum())
    e_asis, e_j2k, e_dist, e_eph = (np.asarray(x) for x in (e_asis, e_j2k, e_dist, e_eph))
    rows.add(
        "chain-asis", "chain, as the routines stand", "RA/Dec, angle", span, n, e_asis[keep], "″"
    )
    rows.add("chain-j2000", "chain, Sun in J2000.0", "RA/Dec, angle", span, n, e_j2k[keep], "″")
    rows.add("chain-dist", "chain, Sun in J2000.0", "`dist`", span, n, e_dist[keep], "AU")
    rows.add(
        "chain-ephem",
        "chain, Sun in J2000.0",
        "RA/Dec − PyEphem astrometric",
        span,
        n,
        e_eph[keep],
        "″",
    )
    rows.add(
        "chain-1i",
        "chain, Sun in J2000.0, 1I only",
        "RA/Dec, angle",
        "2017–2018",
        int(bound.sum()),
        e_j2k[bound],
        "″",
    )
    per_comet = {}
    for nm, a, b in zip(names, e_asis, e_j2k):
        m = per_comet.setdefault(nm, [0.0, 0.0])
        m[0], m[1] = max(m[0], a), max(m[1], b)
    return per_comet


# --------------------------------------------------------------------------
# Planning: twilight and transit


def planning(rows):
    rows.section(
        "Twilight and transit",
        "`riseset` with the depression 18° (end and start of astronomical twilight), fed with "
        "the Sun of `sunpos` and `sunradec` at the site's local noon, against PyEphem's setting "
        "and rising of the Sun's centre at the horizon −18° without refraction, for random dates "
        "in 1900–2100 and sites between latitudes −55° and +55°; nights on which the Sun comes "
        "within 1° of the depression are left out (there the time of the crossing changes "
        "without bound). The routine takes the sidereal time at 0h as the Sun's longitude plus "
        "180°, so it misses the equation of centre part of the equation of time (up to 8 "
        "minutes) and uses one declination for the night.\n\n"
        "`transit` (with `gmst0` from `lst` × 15 and a window from 0 h to 23.999 h, wide enough "
        "to return the crossing itself) against PyEphem's transit of a fixed star at the same "
        "place of date; PyEphem works with the apparent place and sidereal time, which differ by "
        "nutation and aberration (a second or two). `transit` divides the angle "
        "15 × `ra` − `gmst0` − `longn` by 15.04107° per hour before it takes the fraction of a "
        "day, so every whole turn by which that angle lies outside [0°, 360°) moves the result "
        "by 3 min 56 s (a turn at that rate is 23.934 h, not 24 h). With `gmst0` from `lst` "
        "(0° to 360°) and a longitude between −180° and +180° the angle spans −540° to +540°, "
        "hence the first row. A script that passes `gmst0` shifted by whole turns, so that the "
        "angle lies in [0°, 360°) (`gmst0` + 360 × floor((15 × `ra` − `gmst0` − `longn`) / 360) "
        "in place of `gmst0`), gets the second row.",
    )
    rng = np.random.default_rng(8)
    n = 600
    jd0s = np.floor(rng.uniform(*(J2000 + (np.array([1900, 2100]) - 2000) * 365.25), n)) + 0.5
    lons = rng.uniform(-180, 180, n)
    lats = rng.uniform(-55, 55, n)
    sun_body = ephem.Sun()
    e_tz, e_tv = [], []
    for jd0, lon, lat in zip(jd0s, lons, lats):
        noon = jd0 + (12 - lon / 15) / 24
        _, slon, rs, ecl = q.sunpos((noon - J2000) + 1.5)
        ras, des = q.sunradec(rs, slon, ecl)
        tz, tv = q.riseset(slon, ras, des, lon, lat, 18.0)
        cos_lha = (
            math.sin(math.radians(-19.0))
            - math.sin(math.radians(lat)) * math.sin(math.radians(des))
        ) / (math.cos(math.radians(lat)) * math.cos(math.radians(des)))
        cos_lha2 = (
            math.sin(math.radians(-17.0))
            - math.sin(math.radians(lat)) * math.sin(math.radians(des))
        ) / (math.cos(math.radians(lat)) * math.cos(math.radians(des)))
        if not (-1 < cos_lha2 and cos_lha < 1):
            continue
        obs = ephem.Observer()
        obs.lat, obs.lon = math.radians(lat), math.radians(lon)
        obs.pressure = 0
        obs.horizon = "-18"
        try:
            obs.date = ephem.Date(jd0 + tz / 24 - 0.5 - 2415020)
            set_t = float(obs.next_setting(sun_body, use_center=True)) + 2415020
            obs.date = ephem.Date(jd0 + tv / 24 - 0.5 - 2415020)
            rise_t = float(obs.next_rising(sun_body, use_center=True)) + 2415020
        except (ephem.AlwaysUpError, ephem.NeverUpError):
            continue
        e_tz.append(wrap((jd0 + tz / 24 - set_t) * 1440, 1440))
        e_tv.append(wrap((jd0 + tv / 24 - rise_t) * 1440, 1440))
    rows.add(
        "riseset-tz",
        "`riseset`",
        "`tz`, evening end of twilight",
        "1900–2100",
        len(e_tz),
        e_tz,
        "min",
    )
    rows.add(
        "riseset-tv",
        "`riseset`",
        "`tv`, morning start of twilight",
        "1900–2100",
        len(e_tv),
        e_tv,
        "min",
    )

    e_tr, e_tr2 = [], []
    for jd0, lon, lat in zip(jd0s, lons, lats):
        ra = float(rng.uniform(0, 24))
        de = float(np.degrees(np.arcsin(rng.uniform(-0.85, 0.85))))
        gmst0 = q.lst(lon, jd0)[1] * 15
        t = q.transit(gmst0, lon, ra, 0.0, 23.999)
        if not 0.1 < t < 23.9:
            continue
        star = ephem.FixedBody()
        star._ra, star._dec = math.radians(ra * 15), math.radians(de)
        star._epoch = ephem.Date(jd0 - 2415020)
        obs = ephem.Observer()
        obs.lat, obs.lon = math.radians(lat), math.radians(lon)
        obs.pressure = 0
        obs.date = ephem.Date(jd0 - 2415020)
        tr = float(obs.next_transit(star)) + 2415020
        e_tr.append(wrap((jd0 + t / 24 - tr) * 86400, 86400))
        # the same with gmst0 shifted by whole turns so that 15 ra - gmst0 - longn is in [0, 360)
        g2 = 15 * ra - lon - (15 * ra - gmst0 - lon) % 360
        t2 = q.transit(g2, lon, ra, 0.0, 23.999)
        e_tr2.append(wrap((jd0 + t2 / 24 - tr) * 86400, 86400))
    rows.add("transit", "`transit`", "meridian crossing", "1900–2100", len(e_tr), e_tr, "s")
    rows.add(
        "transit-reduced",
        "`transit`",
        "meridian crossing, `gmst0` reduced (see text)",
        "1900–2100",
        len(e_tr2),
        e_tr2,
        "s",
    )


# --------------------------------------------------------------------------
# Plots


def panel(curves, ylabel, xlabel="year", line=False, log=False, title=None):
    return dict(curves=curves, ylabel=ylabel, xlabel=xlabel, line=line, log=log, title=title)


def draw(plots):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plt.rcParams.update({"font.size": 8})
    IMG.mkdir(parents=True, exist_ok=True)
    for name, title, panels, ncol in plots:
        nrow = (len(panels) + ncol - 1) // ncol
        fig, axes = plt.subplots(nrow, ncol, figsize=(4.6 * ncol, 3.0 * nrow + 0.4), squeeze=False)
        for ax, p in zip(axes.flat, panels):
            for x, y, label in p["curves"]:
                if p["log"]:
                    ax.loglog(x, np.maximum(y, 1e-9), lw=1.1, label=label)
                elif p["line"]:
                    ax.plot(x, y, lw=0.8, label=label)
                else:
                    ax.plot(x, y, ".", ms=0.8, label=label)
            if p["log"]:
                ax.axhline(1.0, color="0.5", lw=0.8, ls="--")
                ax.set_ylim(1e-9, 1e7)
                ax.legend(fontsize=6.5)
            ax.set_xlabel(p["xlabel"])
            ax.set_ylabel(p["ylabel"])
            if p["title"]:
                ax.set_title(p["title"])
            ax.grid(True, lw=0.3)
        fig.suptitle(title)
        fig.tight_layout()
        fig.savefig(IMG / name, dpi=90, metadata={"Software": None})
        plt.close(fig)


# --------------------------------------------------------------------------
# The report


def render(rows, per_comet, reach):
    out = []
    w = out.append
    w("# Accuracy of the quelm routines")
    w("")
    w(
        "This report is written by `tools/accuracy.py`; do not edit it by hand. Run "
        "`python tools/accuracy.py` in an environment where `quelm3`, pyerfa, PyEphem, NumPy and "
        "Matplotlib are installed to regenerate it and the figures in `docs/img/`, and "
        "`python tools/accuracy.py --check` to recompute every figure and fail if one leaves the "
        "bound printed beside it."
    )
    w("")
    w(
        "Each row gives the largest error found and its root mean square (RMS) over the stated "
        "samples, which come from fixed grids and seeded generators. The bound is what the check "
        "holds the largest error to. Angles on the sky are in arcseconds (″), times in seconds "
        "(s), minutes (min) or days (d), distances in astronomical units (AU) or Earth radii (R⊕). "
        '"(model)" rows measure a model against a better one rather than the routines against '
        "their definition. Versions used: pyerfa %s (ERFA %s), PyEphem %s, NumPy %s."
        % (erfa.__version__, erfa.version.erfa_version, ephem.__version__, np.__version__)
    )
    w("")
    w(
        "The Sun's and the Moon's series, precession and sidereal time are meant for the present "
        "centuries; the rows for 1000–3000 show how they degrade, not a range of use."
    )
    w("")
    w("## Summary")
    w("")
    w("| Row | Routine | Quantity | Dates | Samples | Max | RMS | Bound | Unit |")
    w("|---|---|---|---|---:|---:|---:|---:|---|")
    for r in rows.all_rows():
        w(
            "| %s | %s | %s | %s | %d | %s | %s | %s | %s |"
            % (
                r["id"],
                r["what"],
                r["quantity"],
                r["dates"],
                r["n"],
                fmt(r["max"]),
                fmt(r["typ"]),
                fmt(r["bound"]),
                r["unit"] or "—",
            )
        )
    w("")
    for title, intro, rs, notes in rows.sections:
        w("## " + title)
        w("")
        w(intro)
        w("")
        w("| Row | Quantity | Dates | Max | RMS | Bound |")
        w("|---|---|---|---:|---:|---:|")
        for r in rs:
            u = (" " + r["unit"]) if r["unit"] else ""
            w(
                "| %s | %s %s | %s | %s%s | %s%s | %s%s |"
                % (
                    r["id"],
                    r["what"],
                    r["quantity"],
                    r["dates"],
                    fmt(r["max"]),
                    u,
                    fmt(r["typ"]),
                    u,
                    fmt(r["bound"]),
                    u,
                )
            )
        w("")
        if title == "The Sun":
            w("![Error of the Sun's longitude](img/sun.png)")
            w("")
        elif title == "The Moon":
            w("![Error of the Moon's longitude](img/moon.png)")
            w("")
        elif title == "Time and calendar":
            w("![Error of the sidereal time](img/sidereal.png)")
            w("")
        elif title == "Precession":
            w("![Precession errors](img/precession.png)")
            w("")
        if notes == ORBIT_NOTES:
            w("![truear against the exact solution](img/orbits.png)")
            w("")
            w(
                "Reach of the near-parabolic series: the largest |dt| in days (from a grid of 601 "
                "log-spaced times between 0.1 and 100000 days) up to which `truear` returns its "
                "series, that is up to which the series is within 0.01″ and 1e-9 in r of the exact "
                'conic; beyond it `truear` solves the conic. "∞" means the series is kept over the '
                "whole grid, 0 that it is left before 0.1 day."
            )
            w("")
            qs = (0.05, 0.1, 0.3, 1.0, 3.0, 10.0)
            w("| e | " + " | ".join("q = %g AU" % x for x in qs) + " |")
            w("|---|" + "---:|" * len(qs))
            for e, row in reach:
                w(
                    "| %g | " % e
                    + " | ".join("∞" if not np.isfinite(v) else "%.3g" % v for v in row)
                    + " |"
                )
            w("")
            w(
                "The series in (1 − e)/(1 + e) is exact at e = 1 and its error grows with the "
                "distance from the parabola and with the scaled time dt/q^1.5, so a small "
                "perihelion distance loses it soonest. `truear` keeps the series only where its "
                "error, estimated per call from the time at which the conic passes through the "
                "series' point, is within 0.01″ in direction and 1e-9 in r, and solves Kepler's "
                "equation of the ellipse or hyperbola elsewhere; so the near-parabolic and "
                "hyperbolic rows stay within 0.01″ at any time, and the curves of the figure fall "
                "to rounding where the series is left (for 1I, e = 1.2, within a day of "
                "perihelion). The series' error changes sign on some orbits, so it is kept again "
                "for a short stretch about that time, still within the tolerance (the spike of "
                "e = 1.001 near 1500 d). `finddt` for e > 1 returns the two-body time; an empirical "
                "calibration that ran a day short near perihelion is kept only where it is within "
                "1e-4 d of it (about 10700 d from perihelion)."
            )
            w("")
        if title == "Comets: the geocentric place":
            w("Largest error per comet (″):")
            w("")
            w("| Comet | As the routines stand | Sun in J2000.0 |")
            w("|---|---:|---:|")
            for nm, (a, b) in per_comet.items():
                w("| %s | %s | %s |" % (nm, fmt(a), fmt(b)))
            w("")
            w(
                "What remains with the Sun in J2000.0 is mostly the Sun's own error (up to "
                "34″, which displaces the Earth by as much seen from the Sun), magnified by "
                "1 AU / Δ for a comet near the Earth, as for 1I, which passed 0.16 AU from it."
            )
            w("")
    w("## Not compared")
    w("")
    w(
        "`phasec`, `phasemag`, `fwscmag` and `extcalc` are empirical models defined by their "
        "formulas (see the reference); there is no independent value to measure them against, "
        "and the test suite checks them against the formulas themselves. `centr`, `centrin`, "
        "`centrout`, `pythc` and `pytha` are exact to rounding. `suncoords` and `sunrade` enter "
        "the rows above through the chains that use them."
    )
    w("")
    return "\n".join(out)


def compute(plots=None):
    """Every row of the report; figures are appended to plots unless it is None."""
    quiet_erfa()
    rows = Rows()
    time_calendar(rows)
    if plots is not None:
        sidereal_plot(plots)
    sun(rows, plots)
    moon(rows, plots)
    precession(rows, plots)
    horizontal(rows)
    orbits(rows, plots)
    per_comet = comets(rows)
    planning(rows)
    return rows, per_comet, series_reach()


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument(
        "--check",
        action="store_true",
        help="recompute the figures, compare them with the bounds, write nothing",
    )
    ap.add_argument("--no-plots", action="store_true", help="write the report but not the figures")
    args = ap.parse_args(argv)
    t0 = time.perf_counter()
    plots = None if (args.check or args.no_plots) else []
    rows, per_comet, reach = compute(plots)

    failed = [r for r in rows.all_rows() if not r["max"] <= r["bound"]]
    for r in rows.all_rows():
        flag = "FAIL" if r in failed else "ok"
        print(
            "%-4s %-20s max %-10s rms %-10s bound %-8s %s"
            % (flag, r["id"], fmt(r["max"]), fmt(r["typ"]), fmt(r["bound"]), r["unit"])
        )
    if not args.check:
        DOCS.mkdir(exist_ok=True)
        (DOCS / "accuracy.md").write_text(render(rows, per_comet, reach) + "\n", encoding="utf-8")
        if plots:
            draw(plots)
    print(
        "%d rows, %d outside their bounds, %.1f s"
        % (len(list(rows.all_rows())), len(failed), time.perf_counter() - t0)
    )
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
