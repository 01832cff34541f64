"""The Sun and the Moon: sunpos, sunradec and moonpos against pyerfa."""

import erfa
import numpy as np
import quelm3 as q
from support.units import ARCSEC_PER_RAD, KM_PER_AU, KM_PER_EARTH_RADIUS

from .common import (
    J2000,
    call,
    ecliptic_of_date,
    jd_grid,
    separation,
    wrap,
    year,
)
from .plots import panel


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
    dlon = wrap(sp[:, 1] - lon_ref, 2 * np.pi) * ARCSEC_PER_RAD
    dr = sp[:, 2] - r_ref
    rd = call(q.sunradec, sp[:, 2], sp[:, 1], sp[:, 3])
    ra_ref = np.arctan2(equ_v[:, 1], equ_v[:, 0])
    de_ref = np.arctan2(equ_v[:, 2], np.hypot(equ_v[:, 0], equ_v[:, 1]))
    sep = (
        separation(np.radians(rd[:, 0] * 15), np.radians(rd[:, 1]), ra_ref, de_ref) * ARCSEC_PER_RAD
    )
    decl = (sp[:, 3] - erfa.obl80(jd, 0.0)) * ARCSEC_PER_RAD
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
        key="sun",
        figure=("sun.png", "Error of the Sun's longitude"),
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
    r_ref = np.linalg.norm(ecl_v, axis=1) * KM_PER_AU / KM_PER_EARTH_RADIUS
    dlon = wrap(mp[:, 0] - lon_ref, 2 * np.pi) * ARCSEC_PER_RAD
    dlat = (mp[:, 1] - lat_ref) * ARCSEC_PER_RAD
    dr = mp[:, 4] - r_ref
    ra_ref = np.arctan2(equ_v[:, 1], equ_v[:, 0])
    de_ref = np.arctan2(equ_v[:, 2], np.hypot(equ_v[:, 0], equ_v[:, 1]))
    sep = (
        separation(np.radians(mp[:, 2] * 15), np.radians(mp[:, 3]), ra_ref, de_ref) * ARCSEC_PER_RAD
    )
    return dlon, dlat, dr, sep


def moon(rows, plots):
    rows.section(
        "The Moon",
        "`moonpos` (with `ecl` from `sunpos`) against `erfa.moon98` rotated to the mean ecliptic "
        "and equator of date as for the Sun; the distance is in Earth radii of 6378.137 km. The "
        "day number is TT; a second of ΔT moves the Moon by about 0.55″ (about 38″ today). "
        "The twelve periodic terms in longitude leave errors of several arcminutes; far from "
        "2000 the linear mean elements drift.",
        key="moon",
        figure=("moon.png", "Error of the Moon's longitude"),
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
