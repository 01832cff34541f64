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

from . import places
from .constants import ASEC2RAD, JD_J2000, K_GAUSS, PI
from .elementwise import Elementwise  # noqa: F401 (re-exported)
from .places import BACKEND, Q, Place, Sun, sun_j2000  # noqa: F401
from .times import datetime_of, delta_t, julian_day, terrestrial_time  # noqa: F401

ARCSEC = ASEC2RAD

# Above this estimated error of truear's near-parabolic series a place is
# flagged (see series_error).  truear solves the exact conic wherever its
# series is off by more than 0.01", so this is a safeguard that should not
# fire.
SERIES_WARNING_ARCSEC = 60.0


def comet_place(comet: Comet, jd_ut) -> Place:
    """Astrometric place (J2000.0, light time applied) and of the date,
    blanked where truear's series has left the orbit (truear itself now
    prevents that: it solves the conic where the series is off)."""
    place = places.comet_place(comet, jd_ut)
    xh, yh, zh = place.helio
    dt = (terrestrial_time(place.jd) - place.tau) - comet.tp
    lonecl = np.arctan2(yh, xh)
    latecl = np.arctan2(zh, np.hypot(xh, yh))
    error = series_error(comet, dt, place.r, lonecl, latecl, place.delta)
    lost = np.isinf(error)
    if lost.any():
        for name in ("ra", "de", "ra_date", "de_date", "delta", "r", "elong", "phase", "tau"):
            setattr(place, name, np.where(lost, np.nan, getattr(place, name)))
    place.series_error = error  # type: ignore[attr-defined]
    return place


def series_error(comet: Comet, dt, r, lonecl, latecl, delta):
    """Estimated error, arcsec at the Earth, of truear's near-parabolic
    series (e >= 0.9999, e != 1); 0 for the other regimes, which solve
    their equation.  truear keeps its series only within 0.01" of the
    conic and solves the conic elsewhere, so for its results this stays at
    that level or below.  The series places the comet on its conic, but at the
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
    """(azimuth from north through east, refracted altitude), degrees."""
    return places.horizontal(jd_ut, ra_date, de_date, site.lat, site.lon)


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
