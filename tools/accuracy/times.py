"""Time and calendar: jday, gdate and lst against pyerfa and PyEphem."""

import math

import ephem
import erfa
import numpy as np
import quelm3 as q

from .common import DJM0, J2000, call, jd_grid, wrap, year
from .plots import panel


def time_calendar(rows):
    rows.section(
        "Time and calendar",
        "`jday` against `erfa.cal2jd` (proleptic Gregorian calendar, which `jday` uses for every "
        "date); `gdate` against PyEphem's calendar (Julian before 1582 October 15, Gregorian "
        "after, as `gdate`), as the distance in time between the Julian day given and the one "
        "that the returned date means; `lst` against `erfa.gmst82` plus the longitude, and its "
        "`mst0` against `erfa.gmst82` at 0h UT. The errors of `jday` and `gdate` are the rounding "
        "of a Julian day near 2.4 million (one unit in the last place is 40 µs).",
        key="time",
        figure=("sidereal.png", "Error of the sidereal time"),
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
