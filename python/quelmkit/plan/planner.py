"""The observer's night for many comets at once: where each comet is, how
bright, when it rises, culminates and sets, when to look at it, and the
rows of an ephemeris.

Everything is computed on arrays.  A "row" of a night's survey is one
comet on one night; the comets' elements come as places.Orbits taken per
row, so 5,000 comets on one night and one comet on 3,650 nights are the
same computation.  The altitude curve of each row comes from its place
computed hourly through the night and interpolated; the times it yields
(rise, set, culmination, the best time) are then computed exactly.
"""

from __future__ import annotations

import os
from dataclasses import dataclass
from datetime import date, datetime, timedelta, timezone, tzinfo
from typing import TYPE_CHECKING, Any, Callable, Iterator, Sequence

import numpy as np

from ..data.sites import Site
from ..sky import apparent, photometry, places, search
from ..sky.constants import DEG2RAD, RAD2DEG
from ..sky.places import Orbits, Q, separation
from ..sky.times import calendar_jd, terrestrial_time
from ..vec._arrays import Floats, unique
from . import nights
from .request import Filters, Settings

if TYPE_CHECKING:
    from ..sky.elements import Comet
    from .request import Plan

# The comet's place is computed at this spacing through a night and
# interpolated in between: a comet at 0.05 AU, parallax and all, stays
# within some 10 arcseconds of the straight line between places 2 h apart.
TRACK_STEP = 2 / 24  # days

# The altitude curve is scanned at this step for crossings and its highest
# point, then refined: a comet's curve is the sidereal day's sine wave,
# with one extremum in several hours.
SCAN_STEP = 0.5 / 24  # days

# Motion on the sky from places this far either side of the row's time.
MOTION_HALF_STEP = 5 / 1440  # days


# --- the places of comets ---------------------------------------------------------


def observe(orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings) -> dict[str, Any]:
    """Every column of an ephemeris for the comets of `orbits` (arrays that
    broadcast against jd_ut) at the UT Julian days jd_ut."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    place = places.comet_place(orbits, jd_ut)
    if settings.topocentric:
        topo = apparent.topocentric_place(place, site.lat, site.lon, site.elevation)
        ra, de, ra_date, de_date = topo.ra, topo.de, topo.ra_date, topo.de_date
        delta, az, alt = topo.delta, topo.az, topo.alt
    else:
        ra, de, ra_date, de_date, delta = (
            place.ra,
            place.de,
            place.ra_date,
            place.de_date,
            place.delta,
        )
        az, alt = places.horizontal(jd_ut, ra_date, de_date, site.lat, site.lon)
    mag = photometry.magnitude(
        orbits.H, orbits.n, delta, place.r, place.phase, settings.phase, settings.scattering
    )
    ext = photometry.extinction(alt, settings.extinction, site.elevation)
    if settings.add_extinction:
        mag = mag + ext
    shape = np.shape(ra)
    columns = {
        "jd": np.broadcast_to(jd_ut, shape), "ra": ra, "de": de, "ra_date": ra_date,
        "de_date": de_date, "delta": delta, "r": np.broadcast_to(place.r, shape),
        "elong": place.elong, "phase": place.phase, "mag": mag, "alt": alt, "az": az,
        "airmass": photometry.airmass(alt), "extinction": ext,
    }  # fmt: skip
    sun_ra, sun_de, _ = places.radec(*_sun_equatorial(place.sun))
    columns["psang"] = places.degrees_360(position_angle(ra, de, sun_ra, sun_de) + 180.0)
    if settings.apparent:
        columns["ra_app"], columns["de_app"] = apparent.apparent_of_date(jd_ut, ra, de, delta)
    return columns


def _sun_equatorial(sun: places.Sun) -> tuple[Floats, Floats, Floats]:
    """The Sun's geocentric J2000 equatorial vector, AU."""
    from ..sky.constants import EPS_J2000

    c, s = np.cos(EPS_J2000), np.sin(EPS_J2000)
    return sun.xs, sun.ys * c - sun.zs * s, sun.ys * s + sun.zs * c


def position_angle(ra1: Floats, de1: Floats, ra2: Floats, de2: Floats) -> Floats:
    """Position angle (degrees, north through east, [0, 360)) of the
    direction from place 1 to place 2 (hours, degrees)."""
    a1, d1 = np.asarray(ra1) * 15 * DEG2RAD, np.asarray(de1) * DEG2RAD
    a2, d2 = np.asarray(ra2) * 15 * DEG2RAD, np.asarray(de2) * DEG2RAD
    da = a2 - a1
    y = np.sin(da) * np.cos(d2)
    x = np.cos(d1) * np.sin(d2) - np.sin(d1) * np.cos(d2) * np.cos(da)
    return places.degrees_360(np.arctan2(y, x) * RAD2DEG)


def motion(orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings) -> tuple[Floats, Floats]:
    """(rate in arcsec per minute, position angle in degrees) of the
    comet's motion on the sky at jd_ut, in the frame of the RA/Dec J2000
    column (from the site: the diurnal parallax is part of what a telescope
    tracks)."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    h = MOTION_HALF_STEP
    before = _astrometric(orbits, jd_ut - h, site, settings)
    after = _astrometric(orbits, jd_ut + h, site, settings)
    rate = separation(*before, *after) * 3600 / (2 * h * 1440)
    pa = position_angle(*before, *after)
    return rate, np.where(rate > 0, pa, np.nan)


def _astrometric(
    orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings
) -> tuple[Floats, Floats]:
    place = places.comet_place(orbits, jd_ut)
    if not settings.topocentric:
        return place.ra, place.de
    ra, de, _ = apparent.topocentric_j2000(
        jd_ut, place.ra, place.de, place.delta, site.lat, site.lon, site.elevation
    )
    return ra, de


# --- nights -------------------------------------------------------------------------


@dataclass
class NightTable:
    """The nights of a run at a site, one entry per night (evening date).
    Instants are UT Julian days, NaN where the event does not happen."""

    dates: list[date]
    noon: np.ndarray  # local mean noon that starts the night
    dark_start: np.ndarray  # the Sun's centre passes -depression
    dark_end: np.ndarray
    kind: list[str]  # "dark", "none" (never dark), "all" (dark noon to noon)
    site: Site
    # Sunset and sunrise (the Sun's refracted upper limb at the horizon,
    # -0.833 deg) and the Moon's rise, set, illuminated fraction and
    # moonless dark hours per night, found when first asked for: an
    # ephemeris over years needs none of them.
    _sun: tuple[Any, ...] | None = None
    _moon: dict[str, Any] | None = None

    def __len__(self) -> int:
        return len(self.dates)

    @property
    def sunset(self) -> Floats:
        return self._sunset_sunrise()[0]

    @property
    def sunrise(self) -> Floats:
        return self._sunset_sunrise()[1]

    def _sunset_sunrise(self) -> tuple[Any, ...]:
        if self._sun is None:
            site = self.site
            self._sun = nights.dark_windows(self.noon, site.lat, site.lon, SUNSET_DEPRESSION)[:2]
        return self._sun

    @property
    def moon(self) -> dict[str, Any]:
        if self._moon is None:
            self._moon = moon_nights(self.noon, self.dark_start, self.dark_end, self.site)
        return self._moon

    @property
    def sun_events(self) -> tuple[np.ndarray, np.ndarray]:
        """(sunset, sunrise) that happen within each night, NaN where none
        does: `sunset` and `sunrise` are the window from sunset to sunrise,
        cut at the noons where the Sun is already down at the first or still
        down at the next (polar night)."""
        sunset = np.where(self.sunset > self.noon, self.sunset, np.nan)
        sunrise = np.where(self.sunrise < self.noon + 1, self.sunrise, np.nan)
        return sunset, sunrise

    @property
    def dark_hours(self) -> np.ndarray:
        hours = (self.dark_end - self.dark_start) * 24
        return np.where(np.isfinite(hours), hours, 0.0)

    def take(self, index: Any) -> NightTable:
        idx = np.atleast_1d(np.asarray(index))

        def pick(a: Any) -> Any:
            return np.asarray(a)[idx]

        return NightTable(
            [self.dates[i] for i in idx.tolist()], pick(self.noon), pick(self.dark_start),
            pick(self.dark_end), [self.kind[i] for i in idx.tolist()], self.site,
            None if self._sun is None else tuple(pick(v) for v in self._sun),
            None if self._moon is None else {k: pick(v) for k, v in self._moon.items()},
        )  # fmt: skip


def night_table(dates: Sequence[date], site: Site, settings: Settings) -> NightTable:
    dates = list(dates)
    jd0 = np.array([calendar_jd(d.year, d.month, d.day) for d in dates], dtype=float)
    noon = nights.local_mean_noon(jd0, site.lon)
    start, end, kind = nights.dark_windows(noon, site.lat, site.lon, settings.depression)
    return NightTable(dates, noon, start, end, [str(k) for k in kind], site)


# The Sun's centre at sunset and sunrise: 34' of refraction and 16' of
# semidiameter below the horizon.
SUNSET_DEPRESSION = 0.833


def sunset_to_sunrise(noon: Floats, site: Site) -> tuple[Floats, Floats]:
    """(sunset, sunrise) of the nights opened by the noons: NaN where the
    Sun does not set, noon to noon where it does not rise.  Each distinct
    night is computed once (a list's rows share theirs)."""
    noon = np.asarray(noon, dtype=float)
    days, inverse = unique(noon, return_inverse=True)
    start, end, _ = nights.dark_windows(days, site.lat, site.lon, SUNSET_DEPRESSION)
    inverse = inverse.reshape(noon.shape)
    return start[inverse], end[inverse]


def moon_nights(noon: Floats, dark_start: Floats, dark_end: Floats, site: Site) -> dict[str, Any]:
    """The Moon through each night: rise and set within the night (its
    upper limb at the refracted horizon), the illuminated fraction at the
    middle of the dark window (or at local midnight), and the dark hours
    without the Moon above the horizon."""
    from ..sky import moon

    has_dark = np.isfinite(dark_start)
    mid = np.where(has_dark, (dark_start + dark_end) / 2, noon + 0.5)

    noon = np.asarray(noon, dtype=float)
    finite = noon[np.isfinite(noon)]
    first, last = (float(finite.min()), float(finite.max())) if finite.size else (0.0, 0.0)
    track = moon.MoonTrack(first, last + 1, site.lat, site.lon, site.elevation)
    # Samples every 30 minutes: hourly ones lose grazing passes at 66 deg.
    ev = nights.rise_set_transit(
        track.altitude_of_limb, noon, noon + 1, 0.0, within=(dark_start, dark_end),
        step=1 / 48,
    )  # fmt: skip
    illuminated, _ = moon.phase(mid)
    dark_h = np.where(has_dark, (dark_end - dark_start) * 24, 0.0)
    above = np.where(np.isfinite(ev.hours_above), ev.hours_above, 0.0)
    return {
        "rise": ev.rising,
        "set": ev.setting,
        "illuminated": illuminated,
        "moonless_hours": np.maximum(dark_h - above, 0.0),
        "always_up": ev.always_above,
        "never_up": ev.never_above,
    }


def night_of(site: Site, when: datetime, zone: tzinfo | None = None) -> date:
    """The night (noon to noon) an instant (naive UT) falls in, by its
    evening date: the local date less 12 hours, so the date changes at local
    noon (civil time in the zone when there is one, else the site's mean
    solar time)."""
    when = when.replace(tzinfo=None)
    if zone is not None:
        local = when.replace(tzinfo=timezone.utc).astimezone(zone).replace(tzinfo=None)
    else:
        local = when + timedelta(hours=site.lon / 15)
    return (local - timedelta(hours=12)).date()


def tonight(site: Site, now: datetime, zone: tzinfo | None = None) -> date:
    """The night in progress or to come, by its evening date: the night of
    `now` until its sunrise, then the coming evening's.  Where that night's
    Sun does not rise (polar night) or never set (midnight Sun), the night
    turns at local noon."""
    from ..sky.times import julian_day

    night = night_of(site, now, zone)
    noon = nights.local_mean_noon(calendar_jd(night.year, night.month, night.day), site.lon)
    _, sunrise, kind = nights.dark_windows(noon, site.lat, site.lon, SUNSET_DEPRESSION)
    # A window cut at the next noon is no sunrise.
    if kind == "dark" and sunrise < noon + 1 and julian_day(now.replace(tzinfo=None)) >= sunrise:
        return night + timedelta(days=1)
    return night


# --- a comet through its nights -------------------------------------------------------


# Sidereal rotation, radians per day of UT (lst's ratio of sidereal to solar time).
SIDEREAL_RATE = 2 * np.pi * 1.0027379093


def refracted(h: Floats) -> Floats:
    """objaltaaz's refracted altitude of a geometric altitude h (degrees):
    the routine itself, for a place on the meridian of an equatorial site,
    whose geometric altitude is h."""
    h = np.asarray(h, dtype=float)
    return Q.objaltaaz(0.0, 0.0, 90.0 - h, 0.0)[1]


def geometric_level(level: float) -> float:
    """The geometric altitude whose refracted altitude (objaltaaz's) is
    `level` degrees: the finder works on geometric altitudes, which cost
    less than refracted ones."""
    return search.fixed_point(lambda g: g - (float(refracted(g)) - level), float(level), 1e-9, 30)


class Track:
    """Places of comets sampled through a span and interpolated: row i is
    comet i from t0[i] on.  The direction is interpolated as a vector, so
    right ascension wraps without a seam, and turned into an altitude with
    the sidereal angle advancing at its rate from the row's start."""

    def __init__(
        self, orbits: Orbits, t0: Floats, days: float, site: Site, settings: Settings
    ) -> None:
        t0 = np.asarray(t0, dtype=float)
        self.t0 = t0[:, None]
        self.count = int(np.ceil(days / TRACK_STEP - 1e-9)) + 1
        steps = np.arange(self.count) * TRACK_STEP
        # Rows that share their start share their Sun and site: compute them once.
        shared = t0.size > 1 and bool(np.all(t0 == t0[0]))
        grid = (t0[:1, None] if shared else self.t0) + steps
        # Two light-time passes leave tau v_r / c: up to 2e-5 day for a comet
        # 30 AU away, which moves 1e-4" in it, and 1e-8 day for a near one;
        # the interpolation itself leaves arcseconds.  A third pass is waste.
        place = places.comet_place(orbits, grid, tolerance=1e-4)
        ra, de = place.ra_date, place.de_date
        if settings.topocentric:
            ra, de, _ = apparent.topocentric_of_date(
                grid, ra, de, place.delta, site.lat, site.lon, site.elevation
            )
        shape = (t0.size, self.count)
        # Flat, row after row: gathers by flat index cost less than by (row, column).
        self.vectors = [
            np.ascontiguousarray(np.broadcast_to(v, shape)).reshape(-1) for v in places.rect(ra, de)
        ]
        lst_h, _ = Q.lst(site.lon, self.t0)
        self.theta0 = lst_h * 15 * DEG2RAD
        phi = site.lat * DEG2RAD
        self.sin_lat, self.cos_lat = np.sin(phi), np.cos(phi)
        self.site = site

    def _interpolate(self, t: Floats) -> list[Floats]:
        u = (t - self.t0) / TRACK_STEP
        j = np.clip(np.floor(np.where(np.isfinite(u), u, 0)), 0, self.count - 2).astype(np.intp)
        w = u - j
        i = (np.arange(t.shape[0]) * self.count)[:, None] + j
        i1 = i + 1
        out = []
        for v in self.vectors:
            a = v[i]
            out.append(a + (v[i1] - a) * w)
        return out

    def hour_angle(self, t: Floats) -> Floats:
        """Hour angle, radians in [-pi, pi), at times t of shape (n, k)."""
        t = np.asarray(t, dtype=float)
        x, y, _ = self._interpolate(t)
        theta = self.theta0 + SIDEREAL_RATE * (t - self.t0)
        return np.remainder(theta - np.arctan2(y, x) + np.pi, 2 * np.pi) - np.pi

    def altitude(self, t: Floats) -> Floats:
        """Geometric altitude, degrees, at times t of shape (n, k)."""
        t = np.asarray(t, dtype=float)
        x, y, z = self._interpolate(t)
        theta = self.theta0 + SIDEREAL_RATE * (t - self.t0)
        return places.vector_altitude(x, y, z, theta, self.sin_lat, self.cos_lat)


def meridian_transits(track: Track, t0: Floats, days: float = 1.0) -> np.ndarray:
    """The first upper meridian passage (hour angle 0) of each row's comet
    within [t0, t0 + days], UT Julian days; NaN where there is none.

    Not the highest point: a comet near the pole whose declination changes
    can be higher at an edge of the night than at its passage."""
    t0 = np.asarray(t0, dtype=float)
    n = t0.shape[0]
    grid = t0[:, None] + np.linspace(0.0, days, int(np.ceil(days / SCAN_STEP)) + 1)
    ha = track.hour_angle(grid)
    # Upwards through 0 is the upper passage; the wrap from +pi to -pi at
    # the lower one goes the other way.
    # A jump of nearly a turn is the wrap at +-pi (an hour angle that falls,
    # for a near comet whose RA gains faster than the sky turns), no passage.
    passes = (ha[:, :-1] < 0) & (ha[:, 1:] >= 0) & (ha[:, 1:] - ha[:, :-1] < np.pi)
    rows = np.arange(n)
    j = np.argmax(passes, axis=1)
    a, ha_a = grid[rows, j], ha[rows, j]
    rate = (ha[rows, j + 1] - ha_a) / (grid[rows, j + 1] - a)
    t = a - ha_a / rate
    # The hour angle is all but linear over a bracket: two steps at the
    # bracket's rate leave far under a second.
    t = search.newton_fixed_slope(track.hour_angle, t, rate, 2)
    # Refined to a root, or none: a bracket that held no passage after all.
    settled = np.abs(track.hour_angle(t[:, None])[:, 0]) < 1e-6
    ok = passes.any(axis=1) & (t >= t0) & (t <= t0 + days) & settled
    return np.where(ok, t, np.nan)


def survey_rows(
    orbits: Orbits,
    noon: Floats,
    dark_start: Floats,
    dark_end: Floats,
    site: Site,
    settings: Settings,
) -> dict[str, Any]:
    """What each row's comet does in its night (noon to noon): rise, upper
    meridian transit and set, its highest point in the dark window, the hours above
    --min-alt in it, and the best time to observe.  orbits hold one comet
    per row; the night arrays are per row too.  With settings.twilight the
    window is each night's sunset to sunrise instead of the dark window
    given.  Instants are UT Julian days, NaN where there is none."""
    noon = np.asarray(noon, dtype=float)
    if settings.twilight:
        dark_start, dark_end = sunset_to_sunrise(noon, site)
    dark_start = np.asarray(dark_start, dtype=float)
    dark_end = np.asarray(dark_end, dtype=float)
    n = noon.shape[0]
    track = Track(orbits.column(), noon, 1.0, site, settings)
    # Levels are refracted altitudes, as the Alt column gives them.
    whole = nights.rise_set_transit(
        track.altitude, noon, noon + 1, geometric_level(0.0), step=SCAN_STEP
    )
    has_dark = np.isfinite(dark_start)
    s0 = np.where(has_dark, dark_start, noon)
    s1 = np.where(has_dark, dark_end, noon + 1)
    dark = nights.rise_set_transit(
        track.altitude, s0, s1, geometric_level(settings.min_alt), step=SCAN_STEP
    )
    max_time = np.where(has_dark, dark.culmination, np.nan)
    max_alt = np.where(has_dark, refracted(dark.culmination_alt), np.nan)
    observable = has_dark & (max_alt > settings.min_alt)
    best = np.where(observable, max_time, np.nan)
    hours = np.where(has_dark, dark.hours_above, 0.0)
    return {
        "rise": whole.rising,
        "set": whole.setting,
        "up_all_night": whole.always_above,
        "never_rises": whole.never_above,
        "transit": meridian_transits(track, noon),
        "max_time": max_time,
        "max_alt": max_alt,
        "observable": observable,
        "best": best,
        "hours_above": np.where(np.isfinite(hours), hours, 0.0),
        "noon": noon,
        "rows": np.arange(n),
    }


def reference_times(survey: dict[str, Any]) -> Floats:
    """The instant a row describes: the best time, else the comet's highest
    point in the dark window, else local midnight."""
    t = np.where(np.isfinite(survey["best"]), survey["best"], survey["max_time"])
    return np.where(np.isfinite(t), t, survey["noon"] + 0.5)


def describe_at(
    orbits: Orbits, jd_ut: Floats, site: Site, settings: Settings, motion_too: bool
) -> dict[str, Any]:
    """observe() at one instant per comet, with the Moon's separation and
    the constellation (and the sky motion for an ephemeris)."""
    from ..sky import constellations, moon

    cols = observe(orbits, jd_ut, site, settings)
    if settings.topocentric:
        moon_sep = moon.moon_separation(
            jd_ut, cols["ra_date"], cols["de_date"], site.lat, site.lon, site.elevation
        )
    else:
        mra, mde, _ = moon.moon_geocentric(jd_ut)
        moon_sep = separation(cols["ra_date"], cols["de_date"], mra, mde)
    cols["moon_sep"] = moon_sep
    cols["constellation"] = constellations.constellation(
        cols["ra"], cols["de"], terrestrial_time(jd_ut)
    )
    if motion_too:
        cols["motion"], cols["motion_pa"] = motion(orbits, jd_ut, site, settings)
    return cols


# Comets per block of a night's survey: a fixed size, so that the results
# (whose root finders stop on the block's widest bracket) do not depend on
# the machine.  Blocks run on threads, since the ufuncs release the GIL;
# smaller blocks or more threads lose more to the GIL than they gain (5,000
# comets: 0.41 s on one thread, 0.32 s on three).
SURVEY_BLOCK = 2048
MAX_THREADS = 4


def _threads(blocks: int) -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    return max(1, min(cores, blocks, MAX_THREADS))


def survey_night(
    orbits: Orbits,
    table: NightTable,
    k: int,
    site: Site,
    settings: Settings,
    block: int = SURVEY_BLOCK,
) -> dict[str, Any]:
    """Every comet of `orbits` on night k of the table: survey_rows and the
    columns at the reference time of each, at most `block` comets at a time
    (a memory bound; the blocks are also cut to SURVEY_BLOCK)."""
    block = max(1, min(block, SURVEY_BLOCK))

    def one(a: int) -> dict[str, Any]:
        part = orbits.take(slice(a, a + block))
        n = len(part)
        noon = np.full(n, table.noon[k])
        ds = np.full(n, table.dark_start[k])
        de = np.full(n, table.dark_end[k])
        survey = survey_rows(part, noon, ds, de, site, settings)
        at = reference_times(survey)
        cols = describe_at(part, at, site, settings, motion_too=False)
        survey.update(_at_best(cols, survey))
        return survey

    starts = range(0, len(orbits), block)
    if not starts:
        return {}
    parts = _on_threads(one, list(starts), _threads(len(starts)))
    return {key: np.concatenate([p[key] for p in parts]) for key in parts[0]}


def _on_threads(fn: Callable[..., Any], items: list[Any], workers: int) -> list[Any]:
    """[fn(item) for item in items] on `workers` threads, item k on thread
    k % workers; the failure of the first failing item is raised once all
    have stopped.  Plain
    threads: concurrent.futures imports logging, a fortieth of a second."""
    if workers <= 1:
        return [fn(item) for item in items]
    import threading

    out: list[Any] = [None] * len(items)
    errors: list[Any] = []

    def work(first: int) -> None:
        for k in range(first, len(items), workers):
            try:
                out[k] = fn(items[k])
            except BaseException as exc:  # noqa: BLE001 - re-raised in the caller
                errors.append((k, exc))
                return

    threads = [threading.Thread(target=work, args=(w,), daemon=True) for w in range(workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        # The first item's failure, as a loop over the items would raise.
        raise min(errors, key=lambda e: e[0])[1]
    return out


def _at_best(cols: dict[str, Any], survey: dict[str, Any]) -> dict[str, Any]:
    """The columns a list shows for the reference time, and the altitude
    and azimuth at the best time (NaN for a comet not observable)."""
    ok = survey["observable"]
    out = {k: cols[k] for k in ("mag", "elong", "moon_sep", "constellation", "ra", "de",
                                "delta", "r", "alt", "az")}  # fmt: skip
    out["best_alt"] = np.where(ok, cols["alt"], np.nan)
    out["best_az"] = np.where(ok, cols["az"], np.nan)
    return out


def choose(survey: dict[str, Any], filters: Filters) -> np.ndarray:
    """Indices of the comets that pass the list's filters."""
    return np.flatnonzero(filters.keeps(survey))


def order(
    survey: dict[str, Any], keep: np.ndarray, key: str, comets: Sequence[Comet]
) -> np.ndarray:
    """The kept indices sorted by the list's key: observable comets first,
    then by magnitude (brightest first), altitude (highest first), right
    ascension, designation, best time or transit time; missing values last."""
    if keep.size == 0:
        return keep
    obs = ~np.asarray(survey["observable"], dtype=bool)[keep]
    if key == "name":
        names = [comets[i].designation for i in keep.tolist()]
        by = sorted(range(len(keep)), key=lambda j: (obs[j], _natural(names[j])))
        by_name: np.ndarray = keep[np.asarray(by, dtype=int)]
        return by_name
    values = {
        "mag": survey["mag"],
        "alt": -np.where(survey["observable"], survey["best_alt"], survey["max_alt"]),
        "ra": survey["ra"],
        "best": survey["best"],
        "transit": survey["transit"],
    }[key][keep]
    missing = ~np.isfinite(values)
    by_key: np.ndarray = keep[np.lexsort((np.where(missing, 0, values), missing, obs))]
    return by_key


def _natural(text: str) -> list[int | str]:
    """ "2P" before "12P": digits compare as numbers."""
    import re

    return [int(p) if p.isdigit() else p.casefold() for p in re.split(r"(\d+)", text)]


# --- ephemeris rows -------------------------------------------------------------------


def row_times(
    plan: Plan, table: NightTable, settings: Settings, zone: tzinfo | None = None
) -> tuple[Floats, np.ndarray]:
    """(times, night index) of the rows of an ephemeris through the nights:
    the instants of the plan, or rows on round times of the step (in the
    zone's clock, else UT) through each night's dark window, or from sunset
    to sunrise with --twilight.  A night with no dark window takes the
    sunset-to-sunrise window, and one with no sunset either the whole night,
    local mean noon to noon."""
    from ..sky.times import offsets_minutes

    if plan.instants is not None:
        t = np.asarray(plan.instants, dtype=float)
        k = np.clip(np.floor(t - table.noon[0]).astype(int), 0, len(table) - 1)
        return t, k
    step_min = max(1, int(round(plan.step * 1440)))
    dark = np.isfinite(table.dark_start)
    night = np.isfinite(table.sunset)
    if settings.twilight:
        first = np.where(night, table.sunset, table.dark_start)
        last = np.where(night, table.sunrise, table.dark_end)
    else:
        first = np.where(dark, table.dark_start, table.sunset)
        last = np.where(dark, table.dark_end, table.sunrise)
    none = ~np.isfinite(first)
    first = np.where(none, table.noon, first)
    last = np.where(none, table.noon + 1, last)
    offsets = offsets_minutes(table.noon + 0.5, zone).astype(float)
    times, which = [], []
    for k in range(len(table)):
        off = offsets[k]
        m0 = np.ceil((first[k] * 1440 + off) / step_min - 1e-9) * step_min
        # A window that runs to the next noon leaves that instant to the next
        # night, which starts there: no row twice.
        ends_at_noon = last[k] >= table.noon[k] + 1
        # (1e-6 of a step: minutes of a Julian day, ~3.5e9, keep some 1e-7.)
        m1 = np.floor((last[k] * 1440 + off) / step_min + (-1e-6 if ends_at_noon else 1e-9))
        m1 *= step_min
        count = int(round((m1 - m0) / step_min)) + 1 if m1 >= m0 else 0
        times.append((m0 + np.arange(count) * step_min - off) / 1440)
        which.append(np.full(count, k))
    if not times:
        return np.zeros(0), np.zeros(0, dtype=int)
    return np.concatenate(times), np.concatenate(which).astype(int)


def nightly_rows(plan: Plan, nights: int) -> np.ndarray:
    """The nights (indices) of an ephemeris with a row per night: every
    step-th from the first."""
    return np.arange(0, nights, max(1, int(round(plan.step))))


def sky_state(jd_ut: Floats, site: Site, depression: float) -> list[str]:
    """The sky at each time: "dark" (the Sun below --depression), "astro",
    "naut" or "civil" twilight, or "day"."""
    h = nights.sun_altitude(np.asarray(jd_ut, dtype=float), site.lat, site.lon)
    labels = np.select(
        [h < -depression, h < -12, h < -6, h < -SUNSET_DEPRESSION],
        ["dark", "astro", "naut", "civil"],
        "day",
    )
    texts: list[str] = labels.tolist()
    return texts


def _at_hhmm(noon: Floats, at: str) -> Floats:
    """The instant of a time of day UT within each night (noon to noon)."""
    hh, mm = at.split(":")
    hours = int(hh) + int(mm) / 60
    t = np.floor(noon - 0.5) + 0.5 + hours / 24
    return np.where(t < noon, t + 1, t)


def ephemeris_blocks(
    one: Orbits,
    table: NightTable,
    rows: tuple[Floats, np.ndarray] | None,
    plan: Plan,
    site: Site,
    settings: Settings,
    block: int = 4096,
) -> Iterator[dict[str, Any]]:
    """The rows of one comet's ephemeris, a block at a time (dicts of column
    arrays).  rows: (times, night index) from row_times, or None for a row
    per night (every step-th night) at plan.at."""
    if rows is None:
        index = nightly_rows(plan, len(table))
        for a in range(0, len(index), block):
            k = index[a : a + block]
            n = len(k)
            orbits = one.take(np.zeros(n, dtype=int))
            survey = survey_rows(
                orbits, table.noon[k], table.dark_start[k], table.dark_end[k], site, settings
            )
            if plan.at == "best":
                t = reference_times(survey)
            elif plan.at == "midnight":
                t = table.noon[k] + 0.5
            else:
                t = _at_hhmm(table.noon[k], plan.at)
            cols = describe_at(orbits, t, site, settings, motion_too=True)
            if plan.at == "best":
                best_alt = cols["alt"]
            else:
                best_alt = observe(orbits, np.where(survey["observable"], survey["best"],
                                                    t), site, settings)["alt"]  # fmt: skip
            cols["best"] = survey["best"]
            cols["best_alt"] = np.where(survey["observable"], best_alt, np.nan)
            cols["observable"] = survey["observable"]
            cols["night_index"] = k
            yield cols
        return
    times, which = rows
    for a in range(0, len(times), block):
        t = times[a : a + block]
        cols = describe_at(one, t, site, settings, motion_too=True)
        cols["sky"] = sky_state(t, site, settings.depression)
        cols["night_index"] = which[a : a + block]
        yield cols
