"""A comet's place, brightness and observing window from its elements.

Every function takes NumPy arrays of times (Julian days, UT) and computes all
rows at once with the quelm routines; the astronomy is theirs, and this
module adds what they leave to the caller:

- time scales: perihelion times are TT, observations UT (delta_t);
- one frame: the Sun routines give the ecliptic and equinox of the date,
  the elements refer to J2000.0, so the Sun is carried to the J2000
  ecliptic (sun_j2000) before objradec, which then takes the J2000
  obliquity;
- light time: the comet is placed where it was when the light left it;
- elongation, phase angle, total magnitude, air mass, and the dark window
  and best time of each night.

Results in the routines' units: hours for right ascension and times of day,
degrees for declination, altitude and other angles, AU for distances.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from datetime import date, datetime, timedelta
from typing import Any, Callable, Sequence

import numpy as np
import quelm3

from .elements import Comet
from .sites import Site

PI = 3.141592653589793
C_LIGHT = 173.1446  # AU per day
EPS_J2000 = 23.4392911 / 180 * PI  # obliquity of the J2000 ecliptic, radians
K_GAUSS = 0.01720209895
JD_J2000 = 2451545.0
ARCSEC = PI / 180 / 3600

# Light-time iteration: 1e-9 day is 0.1 ms, far below any motion that shows.
LIGHT_TIME_TOLERANCE = 1e-9
LIGHT_TIME_PASSES = 8

# Above this estimated error of truear's near-parabolic series a place is
# flagged (see series_error).
SERIES_WARNING_ARCSEC = 60.0

# Number of results of each routine, for the element-by-element fallback.
_RESULTS = {
    "jday": 1, "gdate": 3, "lst": 2, "truear": 3, "finddt": 1, "sunpos": 4,
    "suncoords": 2, "sunrade": 2, "objradec": 3, "transit": 1, "riseset": 2,
    "objaltaaz": 2, "moonpos": 5, "sunradec": 2, "appradec": 2, "normradec": 2,
    "phasec": 2, "extcalc": 1, "phasemag": 1, "fwscmag": 1, "centr": 3,
    "centrin": 1, "centrout": 1, "pythc": 1, "pytha": 1,
}  # fmt: skip


class Elementwise:
    """quelm3's routines applied element by element to broadcast arrays,
    with the result shapes of the NumPy ufuncs of quelmkit.vec."""

    def __init__(self, module: Any = quelm3):
        self._module = module

    def __getattr__(self, name: str):
        scalar = getattr(self._module, name)
        count = _RESULTS[name]

        def routine(*args):
            arrays = np.broadcast_arrays(*[np.asarray(a, dtype=float) for a in args])
            shape = arrays[0].shape
            rows = zip(*[a.ravel().tolist() for a in arrays])
            if count == 1:
                return np.array([scalar(*row) for row in rows], dtype=float).reshape(shape)
            results = [scalar(*row) for row in rows]
            return tuple(
                np.array([res[i] for res in results], dtype=float).reshape(shape)
                for i in range(count)
            )

        routine.__name__ = name
        return routine


def _load_routines():
    # quelmkit.vec gives the same bits as quelm3, many rows per call.
    try:
        from . import vec
    except ImportError:
        return Elementwise(), "quelm3"
    return vec, "quelmkit.vec"


Q, BACKEND = _load_routines()


# --- time -------------------------------------------------------------------


def julian_day(when: datetime) -> float:
    """Julian day (UT) of a naive or UTC datetime."""
    hours = when.hour + (when.minute + (when.second + when.microsecond / 1e6) / 60) / 60
    return quelm3.jday(when.year, when.month, when.day, hours)


_EPOCH = datetime(2000, 1, 1, 12)


def datetime_of(jd: float) -> datetime:
    """UT datetime of a Julian day (to the microsecond)."""
    return _EPOCH + timedelta(days=float(jd) - JD_J2000)


def delta_t(jd_ut):
    """TT - UT in seconds: the polynomials of Espenak and Meeus (2006).
    A few seconds off in the present decade, which moves even a fast comet
    by well under an arcsecond."""
    y = 2000 + (np.asarray(jd_ut, dtype=float) - JD_J2000) / 365.25
    u = (y - 1820) / 100
    t16, t17, t18, t186 = y - 1600, y - 1700, y - 1800, y - 1860
    t19, t192, t195, t1975, t20 = y - 1900, y - 1920, y - 1950, y - 1975, y - 2000
    pieces = [
        (y < 1600, -20 + 32 * u**2),
        (y < 1700, 120 - 0.9808 * t16 - 0.01532 * t16**2 + t16**3 / 7129),
        (y < 1800, 8.83 + 0.1603 * t17 - 0.0059285 * t17**2 + 0.00013336 * t17**3 - t17**4 / 1174000),
        (
            y < 1860,
            13.72 - 0.332447 * t18 + 0.0068612 * t18**2 + 0.0041116 * t18**3 - 0.00037436 * t18**4
            + 0.0000121272 * t18**5 - 0.0000001699 * t18**6 + 0.000000000875 * t18**7,
        ),
        (
            y < 1900,
            7.62 + 0.5737 * t186 - 0.251754 * t186**2 + 0.01680668 * t186**3
            - 0.0004473624 * t186**4 + t186**5 / 233174,
        ),
        (y < 1920, -2.79 + 1.494119 * t19 - 0.0598939 * t19**2 + 0.0061966 * t19**3 - 0.000197 * t19**4),
        (y < 1941, 21.20 + 0.84493 * t192 - 0.076100 * t192**2 + 0.0020936 * t192**3),
        (y < 1961, 29.07 + 0.407 * t195 - t195**2 / 233 + t195**3 / 2547),
        (y < 1986, 45.45 + 1.067 * t1975 - t1975**2 / 260 - t1975**3 / 718),
        (
            y < 2005,
            63.86 + 0.3345 * t20 - 0.060374 * t20**2 + 0.0017275 * t20**3 + 0.000651814 * t20**4
            + 0.00002373599 * t20**5,
        ),
        (y < 2050, 62.92 + 0.32217 * t20 + 0.005589 * t20**2),
        (y < 2150, -20 + 32 * u**2 - 0.5628 * (2150 - y)),
    ]  # fmt: skip
    return np.select([c for c, _ in pieces], [v for _, v in pieces], -20 + 32 * u**2)


def terrestrial_time(jd_ut):
    jd_ut = np.asarray(jd_ut, dtype=float)
    return jd_ut + delta_t(jd_ut) / 86400


# --- the Sun in the frame of the elements ----------------------------------


@dataclass
class Sun:
    xs: np.ndarray  # AU, geocentric, ecliptic and equinox of J2000.0
    ys: np.ndarray
    zs: np.ndarray
    rs: np.ndarray  # AU, Earth-Sun distance
    lonsun: np.ndarray  # radians, ecliptic longitude of the date (for riseset)
    ra_date: np.ndarray  # hours, of the date
    de_date: np.ndarray  # degrees, of the date


def _rect(ra_h, de_deg, dist):
    a = ra_h * 15 / 180 * PI
    d = de_deg / 180 * PI
    return dist * np.cos(a) * np.cos(d), dist * np.sin(a) * np.cos(d), dist * np.sin(d)


def _equatorial_to_ecliptic(x, y, z, eps):
    return x, y * np.cos(eps) + z * np.sin(eps), z * np.cos(eps) - y * np.sin(eps)


def sun_j2000(jd_tt) -> Sun:
    """The Sun for the comet's frame: sunpos gives it in the ecliptic of
    the date; its place of the date goes back to J2000.0 (normradec) and
    then into rectangular coordinates of the J2000 ecliptic."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    ddays = (jd_tt - JD_J2000) + 1.5
    _, lonsun, rs, ecl = Q.sunpos(ddays)
    ra, de = Q.sunradec(rs, lonsun, ecl)
    ra0, de0 = Q.normradec(ra, de, jd_tt)
    x, y, z = _rect(ra0, de0, rs)
    xs, ys, zs = _equatorial_to_ecliptic(x, y, z, EPS_J2000)
    return Sun(xs, ys, zs, rs, lonsun, ra, de)


# --- the comet --------------------------------------------------------------


def light_time(dist):
    """Days the light takes over dist AU."""
    return dist / C_LIGHT


@dataclass
class Place:
    jd: np.ndarray  # UT
    ra: np.ndarray  # hours, astrometric J2000.0
    de: np.ndarray  # degrees
    ra_date: np.ndarray  # hours, mean equator and equinox of the date
    de_date: np.ndarray
    delta: np.ndarray  # AU, from the Earth
    r: np.ndarray  # AU, from the Sun, when the light left the comet
    rs: np.ndarray  # AU, Earth-Sun
    elong: np.ndarray  # degrees, solar elongation
    phase: np.ndarray  # degrees, Sun-comet-Earth angle
    tau: np.ndarray  # days of light time
    series_error: np.ndarray  # arcsec, estimated error of the orbit series
    sun: Sun


def _angle(ax, ay, az, bx, by, bz):
    """Angle between two vectors, degrees, stable near 0 and 180."""
    cx, cy, cz = ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx
    return np.degrees(np.arctan2(np.sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz))


def comet_place(comet: Comet, jd_ut) -> Place:
    """Astrometric place (J2000.0, light time applied) and of the date."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    jd_tt = terrestrial_time(jd_ut)
    sun = sun_j2000(jd_tt)
    tau = np.zeros_like(jd_tt)
    for _ in range(LIGHT_TIME_PASSES):
        dt = (jd_tt - tau) - comet.tp
        r, lonecl, latecl = Q.truear(comet.q, comet.e, dt, comet.peri, comet.node, comet.incl)
        xh = r * np.cos(latecl) * np.cos(lonecl)
        yh = r * np.cos(latecl) * np.sin(lonecl)
        zh = r * np.sin(latecl)
        # objradec knows no latitude of the Sun; the J2000 ecliptic sees the
        # Sun up to tens of arcseconds off its plane, so that small offset
        # rides along with the comet's own third coordinate.
        z1 = zh + sun.zs
        r1 = np.sqrt(xh * xh + yh * yh + z1 * z1)
        ra, de, delta = Q.objradec(
            r1, np.arctan2(yh, xh), np.arctan2(z1, np.hypot(xh, yh)), sun.xs, sun.ys, EPS_J2000
        )
        new_tau = light_time(delta)
        settled = not np.any(np.abs(new_tau - tau) > LIGHT_TIME_TOLERANCE)
        tau = new_tau
        if settled:
            break
    ra_date, de_date = Q.appradec(ra, de, jd_tt)
    gx, gy, gz = xh + sun.xs, yh + sun.ys, zh + sun.zs
    elong = _angle(gx, gy, gz, sun.xs, sun.ys, sun.zs)
    phase = _angle(-xh, -yh, -zh, -gx, -gy, -gz)
    error = series_error(comet, dt, r, lonecl, latecl, delta)
    # Where the series has left the orbit its numbers mean nothing.
    lost = np.isinf(error)
    if lost.any():
        ra, de, ra_date, de_date, delta, r, elong, phase, tau = (
            np.where(lost, np.nan, v)
            for v in (ra, de, ra_date, de_date, delta, r, elong, phase, tau)
        )
    return Place(
        jd=jd_ut, ra=ra, de=de, ra_date=ra_date, de_date=de_date, delta=delta, r=r, rs=sun.rs,
        elong=elong, phase=phase, tau=tau, series_error=error, sun=sun,
    )  # fmt: skip


def series_error(comet: Comet, dt, r, lonecl, latecl, delta):
    """Estimated error, arcsec at the Earth, of truear's near-parabolic
    series (e >= 0.9999, e != 1); 0 for the other regimes, which solve
    their equation.  The series places the comet on its conic, but at the
    point of another time: the exact time of that point, from its true
    anomaly, less dt, times the orbital speed is how far it is off.
    Infinite where the series has left the branch of the conic."""
    dt = np.asarray(dt, dtype=float)
    e, q = comet.e, comet.q
    if e < 0.9999 or e == 1:
        return np.zeros_like(dt)
    # True anomaly of the returned point, in the plane of the orbit.
    node, incl, peri = (np.radians(v) for v in (comet.node, comet.incl, comet.peri))
    x = np.cos(latecl) * np.cos(lonecl)
    y = np.cos(latecl) * np.sin(lonecl)
    z = np.sin(latecl)
    xn = np.cos(node) * x + np.sin(node) * y
    yn = np.cos(incl) * (np.cos(node) * y - np.sin(node) * x) + np.sin(incl) * z
    v = np.remainder(np.arctan2(yn, xn) - peri + PI, 2 * PI) - PI
    with np.errstate(all="ignore"):
        t = np.tan(v / 2)
        if e > 1:
            s = np.sqrt((e - 1) / (e + 1)) * t
            H = 2 * np.arctanh(s)
            time = (e * np.sinh(H) - H) * (q / (e - 1)) ** 1.5 / K_GAUSS
            lost = np.abs(s) >= 1
        else:
            E = 2 * np.arctan(np.sqrt((1 - e) / (1 + e)) * t)
            time = (E - e * np.sin(E)) * (q / (1 - e)) ** 1.5 / K_GAUSS
            lost = np.zeros(np.shape(t), dtype=bool)
        speed = K_GAUSS * np.sqrt(np.maximum(2 / r - (1 - e) / q, 0))  # AU/day, vis-viva
        err = np.abs(time - dt) * speed / delta / ARCSEC
        lost = lost | ~(r > 0) | ~np.isfinite(err)
    return np.where(lost, np.inf, err)


# --- the sky at the site ----------------------------------------------------


def horizontal(jd_ut, ra_date, de_date, site: Site):
    """(azimuth, altitude) in degrees.  objaltaaz counts azimuth from the
    south through the west; observers count from the north through the
    east, so it is turned by 180 degrees."""
    lst_h, _ = Q.lst(site.lon, np.asarray(jd_ut, dtype=float))
    az_south, alt = Q.objaltaaz(lst_h, ra_date, de_date, site.lat)
    return np.remainder(az_south + 180.0, 360.0), alt


def airmass(alt):
    """Rozenberg air mass (extcalc's) relative to the zenith; NaN below the
    horizon."""
    alt = np.asarray(alt, dtype=float)
    x = Q.extcalc(0.0, alt, 0.0) / Q.extcalc(0.0, 90.0, 0.0)
    return np.where(alt > 0, x, np.nan)


def extinction(alt, coefficient: float, elevation: float):
    """Extinction in magnitudes; NaN below the horizon."""
    alt = np.asarray(alt, dtype=float)
    return np.where(alt > 0, Q.extcalc(coefficient, alt, elevation), np.nan)


def magnitude(comet: Comet, place: Place, phase: bool = True, forward: bool = False):
    """Total magnitude H + 5 log10(delta) + 2.5 n log10(r), with phasec's
    corrections.  phasec gives +2.5 log10 of a relative brightness and a
    brighter comet has the smaller magnitude, so they are subtracted.
    NaN where the elements carry no H or n."""
    if comet.H is None or comet.n is None:
        return np.full(np.shape(place.delta), np.nan)
    m = comet.H + 5 * np.log10(place.delta) + 2.5 * comet.n * np.log10(place.r)
    phase_corr, forward_corr = Q.phasec(place.rs, place.r, place.delta)
    if phase:
        m = m - phase_corr
    if forward:
        m = m - forward_corr
    return m


# --- nights -----------------------------------------------------------------


@dataclass
class Nights:
    """The nights that begin on the evenings of `dates` at a site.  A night
    runs from local mean noon to the next; the dark window from the Sun's
    evening passage of the depression to its morning one."""

    dates: list[date]
    jd0: np.ndarray  # 0h UT of each date
    noon: np.ndarray  # local mean noon, UT
    evening: np.ndarray  # start of the dark window, UT (NaN: none)
    morning: np.ndarray  # end of the dark window, UT
    kind: list[str]  # "dark", "never" (Sun never low enough), "always"

    def part(self, a: int, b: int) -> Nights:
        return Nights(
            self.dates[a:b],
            self.jd0[a:b],
            self.noon[a:b],
            self.evening[a:b],
            self.morning[a:b],
            self.kind[a:b],
        )


def _day_fraction_hours(jd):
    """Hours UT of the day, [0, 24)."""
    h = np.remainder(np.asarray(jd, dtype=float) - 0.5, 1.0) * 24
    return np.where(h >= 24, 0.0, h)


def _sun_low_window(jd0, site: Site, depression: float):
    """riseset for the Sun of local noon of each date: evening and morning
    times as Julian days around that noon, and whether the Sun crosses the
    depression at all."""
    noon_h = 12 - site.lon / 15
    noon = jd0 + noon_h / 24
    sun = sun_j2000(terrestrial_time(noon))
    tz, tv = Q.riseset(sun.lonsun, sun.ra_date, sun.de_date, site.lon, site.lat, depression)
    crosses = tz != tv
    # riseset gives the Sun's transit as hours of some day: pick the day
    # whose transit is nearest local noon.
    utsuns = np.where(crosses, (tz + tv) / 2, tz - 12)
    shift = np.round((noon_h - utsuns) / 24) * 24
    return noon, jd0 + (tz + shift) / 24, jd0 + (tv + shift) / 24, crosses, sun


def nights(dates: Sequence[date], site: Site, depression: float = 18.0) -> Nights:
    dates = list(dates)
    n = len(dates)
    jd0 = np.array([quelm3.jday(d.year, d.month, d.day, 0) for d in dates], dtype=float)
    # The evening from the Sun of the date's noon, the morning from that of
    # the next day's.
    noon, evening, morning, crosses, sun = _sun_low_window(
        np.concatenate([jd0, jd0 + 1]), site, depression
    )
    ev, mo = evening[:n].copy(), morning[n:].copy()
    today, tomorrow = crosses[:n], crosses[n:]
    kinds = []
    for i in range(n):
        if today[i] and not tomorrow[i]:
            mo[i] = morning[i] + 1
        elif tomorrow[i] and not today[i]:
            ev[i] = evening[n + i] - 1
        if not (today[i] or tomorrow[i]) or not (mo[i] > ev[i]):
            kinds.append("none")
            ev[i] = mo[i] = np.nan
        else:
            kinds.append("dark")
    # Without a crossing, the Sun's height at local midnight tells whether
    # it stays below the depression all day or never gets that low.
    blank = np.array([k == "none" for k in kinds], dtype=bool)
    if blank.any():
        midnight = noon[:n] + 0.5
        _, alt = horizontal(midnight, sun.ra_date[:n], sun.de_date[:n], site)
        for i in np.flatnonzero(blank).tolist():
            kinds[i] = "always" if alt[i] < -depression else "never"
    return Nights(dates, jd0, noon[:n], ev, mo, kinds)


def best_times(comet: Comet, site: Site, night: Nights):
    """The time to observe on each night: transit gives the meridian
    crossing if it falls in the dark window, else the nearer edge.
    Returns (jd UT, altitude then); NaN for nights with no dark time."""
    n = len(night.dates)
    always = np.array([k == "always" for k in night.kind], dtype=bool)
    evening = np.where(always, night.noon, night.evening)
    morning = np.where(always, night.noon + 1, night.morning)
    mid = (evening + morning) / 2
    tz = _day_fraction_hours(evening)
    # A whole day of darkness still needs two distinct edges.
    tv = np.where(always, _day_fraction_hours(morning - 1e-6), _day_fraction_hours(morning))
    when = mid.copy()
    ok = np.isfinite(mid)
    if not ok.any():
        return np.full(n, np.nan), np.full(n, np.nan)
    # The crossing depends on the day of gmst0 and on the comet's motion:
    # two refinements take both from the time found.
    for _ in range(3):
        ref = np.where(ok, when, JD_J2000)
        place = comet_place(comet, ref)
        _, mst0 = Q.lst(site.lon, ref)
        gmst0 = 15 * mst0
        # transit reduces its count of days since 0h by whole days of 24 h,
        # while the sky turns in 23.93 h: a count outside [0, 1) puts the
        # crossing 3.9 minutes off per day.  Whole turns of the right
        # ascension, which transit keeps as given, bring the count there.
        turns = np.floor((15 * place.ra_date - gmst0 - site.lon) / 360)
        hours = Q.transit(gmst0, site.lon, place.ra_date - 24 * turns, tz, tv)
        day0 = np.floor(ref - 0.5) + 0.5
        # A crossing recurs after one turn of the sky at transit's rate,
        # an edge of the window after a day.
        edge = (hours == tz) | (hours == tv)
        period = np.where(edge, 1.0, 15 / 15.04107)
        candidates = (
            day0[:, None] + hours[:, None] / 24 + period[:, None] * np.array([-1.0, 0.0, 1.0])
        )
        pick = np.argmin(np.abs(candidates - mid[:, None]), axis=1)
        when = candidates[np.arange(n), pick]
        ok = ok & np.isfinite(place.ra_date)
    when = np.where(ok, when, np.nan)
    ref = np.where(ok, when, JD_J2000)
    place = comet_place(comet, ref)
    _, alt = horizontal(ref, place.ra_date, place.de_date, site)
    return when, np.where(ok, alt, np.nan)


# --- tables -----------------------------------------------------------------


@dataclass
class Settings:
    depression: float = 18.0  # degrees below the horizon
    extinction: float = 0.05  # aerosol coefficient, mag per air mass at 1 um
    phase: bool = True
    forward_scattering: bool = False
    add_extinction: bool = False


COLUMNS = (
    "jd", "ra", "de", "ra_date", "de_date", "delta", "r", "elong", "phase", "alt", "az",
    "airmass", "extinction", "mag", "series_error",
)  # fmt: skip


@dataclass
class Ephemeris:
    comet: Comet
    site: Site
    settings: Settings
    nights: Nights
    night_of_row: np.ndarray  # index into the nights per row
    columns: dict[str, np.ndarray] = field(default_factory=dict)
    best: np.ndarray = field(default_factory=lambda: np.zeros(0))  # jd UT per night
    best_alt: np.ndarray = field(default_factory=lambda: np.zeros(0))

    def rows(self) -> list[dict[str, Any]]:
        """One dict per row: the columns plus the row's night."""
        out = []
        for i, k in enumerate(self.night_of_row.tolist()):
            row = {name: float(self.columns[name][i]) for name in COLUMNS}
            row["night"] = self.nights.dates[k]
            row["dark_start"] = float(self.nights.evening[k])
            row["dark_end"] = float(self.nights.morning[k])
            row["dark"] = self.nights.kind[k]
            row["best"] = float(self.best[k])
            row["best_alt"] = float(self.best_alt[k])
            out.append(row)
        return out


# Rows computed per call: bounds the memory of long runs and paces the
# progress report.
BLOCK = 512


def _columns(comet: Comet, site: Site, times, settings: Settings) -> dict[str, np.ndarray]:
    place = comet_place(comet, times)
    az, alt = horizontal(times, place.ra_date, place.de_date, site)
    ext = extinction(alt, settings.extinction, site.elevation)
    mag = magnitude(comet, place, settings.phase, settings.forward_scattering)
    if settings.add_extinction:
        mag = mag + ext
    return {
        "jd": times, "ra": place.ra, "de": place.de, "ra_date": place.ra_date,
        "de_date": place.de_date, "delta": place.delta, "r": place.r, "elong": place.elong,
        "phase": place.phase, "alt": alt, "az": az, "airmass": airmass(alt), "extinction": ext,
        "mag": mag, "series_error": place.series_error,
    }  # fmt: skip


def all_best_times(
    comet: Comet, site: Site, night: Nights, progress: Callable[[int], None] | None = None
):
    """best_times over many nights, a block at a time."""
    best, alt = [np.zeros(0)], [np.zeros(0)]
    for a in range(0, len(night.dates), BLOCK):
        b, h = best_times(comet, site, night.part(a, a + BLOCK))
        best.append(b)
        alt.append(h)
        if progress:
            progress(len(b))
    return np.concatenate(best), np.concatenate(alt)


def ephemeris(
    comet: Comet,
    site: Site,
    night: Nights,
    times,
    night_of_row,
    settings: Settings,
    best=None,
    progress: Callable[[int], None] | None = None,
) -> Ephemeris:
    """Every column for the given times (jd UT), and the best time of every
    night (computed here unless given as (best, best_alt)).  progress, if
    given, is called with the number of rows (and nights) done."""
    times = np.asarray(times, dtype=float)
    parts = [_columns(comet, site, times[:0], settings)]
    for a in range(0, len(times), BLOCK):
        block = times[a : a + BLOCK]
        parts.append(_columns(comet, site, block, settings))
        if progress:
            progress(len(block))
    columns = {k: np.concatenate([p[k] for p in parts]) for k in COLUMNS}
    if best is None:
        best = all_best_times(comet, site, night, progress)
    return Ephemeris(
        comet, site, settings, night, np.asarray(night_of_row, dtype=int), columns, best[0], best[1]
    )


def local_midnight(night: Nights):
    return night.noon + 0.5


def row_times(night: Nights, step: float, at: str = "best", best=None):
    """Times of the rows and the night of each.

    step >= 1 day: one row on every step-th night, at the night's best
    time (at="best", local midnight where there is no dark time), at local
    mean midnight (at="midnight"), or at a time of day UT ("HH:MM").
    step < 1 day: rows through the dark window of every night, from its
    start, step apart (local 20h to 4h mean time where there is none).
    """
    n = len(night.dates)
    if step >= 1:
        index = np.arange(0, n, max(1, round(step)))
        if at == "best":
            if best is None:
                raise ValueError("rows at the best time need the best times")
            t = np.where(np.isfinite(best), best, local_midnight(night))[index]
        elif at == "midnight":
            t = local_midnight(night)[index]
        else:
            hours = _hours_of(at)
            # The instant of that time of day within the night (noon to noon).
            start = night.noon[index]
            t = np.floor(start - 0.5) + 0.5 + hours / 24
            t = np.where(t < start, t + 1, t)
        return t, index
    times: list[float] = []
    which: list[int] = []
    for i in range(n):
        first, last = night.evening[i], night.morning[i]
        if night.kind[i] == "always":
            first, last = night.noon[i], night.noon[i] + 1
        elif not np.isfinite(first):
            first, last = night.noon[i] + 8 / 24, night.noon[i] + 16 / 24
        count = math.floor((last - first) / step + 1e-9) + 1
        times.extend((first + np.arange(count) * step).tolist())
        which.extend([i] * count)
    return np.array(times, dtype=float), np.array(which, dtype=int)


def _hours_of(text: str) -> float:
    hh, mm = text.split(":")
    return int(hh) + int(mm) / 60
