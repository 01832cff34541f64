"""Nights at a site: the dark window, twilight, and when bodies rise, set and culminate.

A night is named by its evening date and runs from local mean noon (UT 12 h
less the east longitude / 15 h) to the next local mean noon.  Every function
works on many nights, or many bodies, at once: the altitude curve of each row
is sampled on a grid, its extrema are refined where the level could hide
between samples, and every crossing of the level is refined by a bracketed
root finder working on all rows together: the sampling, bracketing and
refining steps of quelmkit.sky.search.

Units: Julian days (UT) for instants, degrees for angles, hours for durations.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Callable

import numpy as np

from ..sky.constants import DAY_S, DEG2RAD
from ..sky.places import Q, altitude, day_number, vector_altitude
from ..sky.search import Counted, change_brackets, golden_section, illinois, sample_grid
from ..sky.times import terrestrial_time
from ..sky.tracks import Sampled
from ..vec._arrays import Floats

# Sun: hourly samples; the dark window's edges to a second.
SUN_STEP = 1 / 24  # days
SUN_TOLERANCE = 1 / DAY_S  # days

# Bodies move at most ~13 deg/day on the sky (the Moon): 10-minute samples,
# crossings to a second, the culmination to 10 s.
BODY_STEP = 10 / 1440  # days
CROSSING_TOLERANCE = 1 / DAY_S  # days
CULMINATION_TOLERANCE = 10 / DAY_S  # days

# Extrema refined per row besides the one always asked for: enough for any
# altitude curve of a day or so (one upper, one lower culmination, two edges).
MAX_CANDIDATES = 4


def local_mean_noon(jd0: Floats, lon: Floats) -> Floats:
    """UT Julian day of local mean noon on the date whose 0h UT is jd0, at
    east longitude lon (degrees)."""
    return np.asarray(jd0, dtype=float) + (12 - np.asarray(lon, dtype=float) / 15) / 24


def sun_altitude(jd_ut: Floats, lat: Floats, lon: Floats) -> Floats:
    """Geometric altitude (degrees, no refraction) of the Sun's centre at UT
    Julian days jd_ut, seen from latitude lat and east longitude lon
    (degrees); all three broadcast.

    The Sun's place is the library's of the mean equator and equinox of the
    date (the ra_date, de_date of places.sun_j2000, from sunpos and
    sunradec at TT) and the hour angle comes from the local mean sidereal
    time of lst.  Within about 1 arcmin of PyEphem's apparent topocentric
    Sun over 2025.
    """
    jd_ut = np.asarray(jd_ut, dtype=float)
    _, lonsun, rs, ecl = Q.sunpos(day_number(terrestrial_time(jd_ut)))
    ra, de = Q.sunradec(rs, lonsun, ecl)
    lst_h, _ = Q.lst(lon, jd_ut)
    return altitude((lst_h - ra) * (15 * DEG2RAD), de, lat)


class SunTrack:
    """sun_altitude over a span of time at a fraction of its cost: the
    Sun's direction of date (sunpos and sunradec at TT) sampled every two
    hours and interpolated linearly, the hour angle from lst.  The chord of
    two hours' arc (5') is within 0.05" of the arc, a hundredth of a second
    of time at a dark window's edge; a finder over years of nights asks for
    hundreds of thousands of times."""

    STEP = 1 / 12  # days

    def __init__(self, t0: float, t1: float):
        k = max(2, int(np.ceil((t1 - t0) / self.STEP)) + 2)
        self.t0 = float(t0)
        grid = self.t0 + self.STEP * np.arange(k)
        _, lonsun, rs, ecl = Q.sunpos(day_number(terrestrial_time(grid)))
        ra, de = Q.sunradec(rs, lonsun, ecl)
        a, d = ra * (15 * DEG2RAD), de * DEG2RAD
        self.track = Sampled(
            self.t0, self.STEP, np.cos(d) * np.cos(a), np.cos(d) * np.sin(a), np.sin(d)
        )

    def altitude(self, t: Floats, lat: Floats, lon: Floats) -> Floats:
        """Geometric altitude, degrees, as sun_altitude's; t within the span."""
        t = np.asarray(t, dtype=float)
        x, y, z = self.track.at(t)
        lst_h, _ = Q.lst(lon, t)
        theta = lst_h * (15 * DEG2RAD)
        p = np.asarray(lat, dtype=float) * DEG2RAD
        return vector_altitude(x, y, z, theta, np.sin(p), np.cos(p))


class PreciseSunTrack:
    """The Sun's geometric altitude from the precise chain (DE421 Earth,
    apparent place, apparent sidereal time, parallax), with SunTrack's
    interface: sampled every two hours, the site taken off exactly."""

    def __init__(self, t0: float, t1: float):
        from ..sky.observing import sun_track

        self.sampled = sun_track(t0, t1)

    def altitude(self, t: Floats, lat: Floats, lon: Floats) -> Floats:
        return self.sampled.topocentric(np.asarray(t, dtype=float), lat, lon)[0]


def precise_sun_altitude(jd_ut: Floats, lat: Floats, lon: Floats) -> Floats:
    """Geometric altitude (degrees) of the Sun's centre from the precise
    chain at UT Julian days jd_ut (an array), seen from lat, lon."""
    from ..sky.observing import observer_at
    from ..sky.topocentric import Air, sun_pointing

    observer = observer_at(np.asarray(jd_ut, dtype=float), lat, lon, 0.0)
    return sun_pointing(observer, Air(0.0)).alt_geometric


# --- the scan shared by the Sun and the bodies ---------------------------------


@dataclass
class _Scan:
    t0: np.ndarray  # (n,) spans, UT Julian days
    t1: np.ndarray
    crossings: np.ndarray  # (n, m) times of the crossings in order, NaN padded
    rising: np.ndarray  # (n, m) True where the crossing goes above the level
    above0: np.ndarray  # (n,) above the level at t0
    extreme_t: np.ndarray  # (n,) the global extremum asked for
    extreme_h: np.ndarray


def _second_difference_margin(h: Floats) -> Floats:
    """How far the curve may pass a sample's value between samples, per sample
    (degrees): for a parabola the extremum is within an eighth of the second
    difference of the nearest sample; the whole second difference and the
    first differences leave room for curves that bend faster."""
    d1 = np.abs(np.diff(h, axis=1))
    d2 = np.abs(np.diff(h, n=2, axis=1))
    k = h.shape[1]
    margin = np.zeros_like(h)
    if k >= 2:
        margin[:, :-1] = np.fmax(margin[:, :-1], d1)
        margin[:, 1:] = np.fmax(margin[:, 1:], d1)
    if k >= 3:
        d2p = np.concatenate([d2[:, :1], d2, d2[:, -1:]], axis=1)
        margin = np.fmax(margin, d2p)
    return margin


def _scan(
    f: Callable[[np.ndarray], np.ndarray],
    t0: Floats,
    t1: Floats,
    level: Floats,
    step: float,
    extreme: int,
    ext_tol: float,
    tol: float,
) -> _Scan:
    """Sample f over each row's span [t0, t1], refine the global extremum
    (extreme = +1 maximum, -1 minimum) and every sampled extremum near the
    level, then refine each crossing of the level."""
    f = f if isinstance(f, Counted) else Counted(f)
    t0 = np.asarray(t0, dtype=float)
    t1 = np.asarray(t1, dtype=float)
    n = t0.shape[0]
    level = np.broadcast_to(np.asarray(level, dtype=float), (n,))[:, None]
    span = t1 - t0
    valid = np.isfinite(t0) & np.isfinite(t1) & (span >= 0)
    if not valid.any():
        blank = np.full(n, np.nan)
        none = np.zeros((n, 0))
        return _Scan(blank, blank, none, none.astype(bool), np.zeros(n, bool), blank, blank)
    # Rows without a span are computed at a harmless time and blanked.
    # (np.median would import numpy.ma, a fortieth of a second, for this.)
    ok_t0 = t0[valid]
    spare = float(np.partition(ok_t0, ok_t0.size // 2)[ok_t0.size // 2])
    t0 = np.where(valid, t0, spare)
    t1 = np.where(valid, t1, spare)
    grid = sample_grid(t0, t1, step)
    k = grid.shape[1]
    h = f(grid)

    # Candidate extrema: the global one, and local ones of the samples whose
    # value is within the margin of the level.
    hs = np.where(np.isnan(h), -np.inf * extreme, h)
    j_ext = np.argmax(extreme * hs, axis=1)
    margin = _second_difference_margin(np.where(np.isfinite(h), h, 0.0))
    ge_prev = np.concatenate([np.ones((n, 1), bool), h[:, 1:] >= h[:, :-1]], axis=1)
    ge_next = np.concatenate([h[:, :-1] >= h[:, 1:], np.ones((n, 1), bool)], axis=1)
    le_prev = np.concatenate([np.ones((n, 1), bool), h[:, 1:] <= h[:, :-1]], axis=1)
    le_next = np.concatenate([h[:, :-1] <= h[:, 1:], np.ones((n, 1), bool)], axis=1)
    is_max = ge_prev & ge_next
    is_min = le_prev & le_next
    near = np.abs(h - level) <= margin
    # Another sampled extremum of the kind asked for may hide a higher (or
    # lower) point than the extreme sample: two culminations in one span.
    h_top = np.take_along_axis(h, j_ext[:, None], axis=1)
    short = extreme * (h_top - h)
    rival = (is_max if extreme > 0 else is_min) & (short <= margin)
    local = ((is_max | is_min) & near) | rival
    local[np.arange(n), j_ext] = False
    # At most MAX_CANDIDATES per row, those nearest the level or the extreme.
    closeness = np.where(local, np.fmin(np.abs(h - level), np.where(rival, short, np.inf)), np.inf)
    m_local = min(MAX_CANDIDATES, int(local.sum(axis=1).max(initial=0)))
    if m_local:
        picked = np.argsort(closeness, axis=1, kind="stable")[:, :m_local]
        picked_ok = np.isfinite(np.take_along_axis(closeness, picked, axis=1))
    else:
        picked = np.zeros((n, 0), dtype=int)
        picked_ok = np.zeros((n, 0), dtype=bool)
    cand = np.concatenate([j_ext[:, None], picked], axis=1)
    cand_ok = np.concatenate([np.ones((n, 1), bool), picked_ok], axis=1)
    cand_sign = np.where(
        np.arange(cand.shape[1]) == 0,
        float(extreme),
        np.where(np.take_along_axis(is_max, cand, axis=1), 1.0, -1.0),
    )
    lo = np.maximum(cand - 1, 0)
    hi = np.minimum(cand + 1, k - 1)
    a = np.take_along_axis(grid, lo, axis=1)
    b = np.take_along_axis(grid, hi, axis=1)
    tj = np.take_along_axis(grid, cand, axis=1)
    hj = np.take_along_axis(h, cand, axis=1)
    # Unused slots search nothing: a zero-width bracket at the row's start.
    a = np.where(cand_ok, a, t0[:, None])
    b = np.where(cand_ok, b, t0[:, None])
    te, he = golden_section(f, a, b, cand_sign, tj, hj, ext_tol)
    te = np.where(cand_ok, te, grid[:, :1])
    he = np.where(cand_ok, he, h[:, :1])

    # The samples and the refined extrema, in order of time.
    tt = np.concatenate([grid, te], axis=1)
    hh = np.concatenate([h, he], axis=1)
    order = np.argsort(tt, axis=1, kind="stable")
    tt = np.take_along_axis(tt, order, axis=1)
    hh = np.take_along_axis(hh, order, axis=1)
    up = hh > level  # NaN is below
    idx, used, _ = change_brackets(up)
    if idx.shape[1]:
        # The changes of each row, padded with zero-width brackets.
        ta = np.take_along_axis(tt, idx, axis=1)
        tb = np.take_along_axis(tt, idx + 1, axis=1)
        ga = np.take_along_axis(hh, idx, axis=1) - level
        gb = np.take_along_axis(hh, idx + 1, axis=1) - level
        rising = np.take_along_axis(up, idx + 1, axis=1) & used
        ta = np.where(used, ta, t1[:, None])
        tb = np.where(used, tb, t1[:, None])
        ga = np.where(used, ga, 1.0)
        gb = np.where(used, gb, -1.0)
        crossings = illinois(f, ta, tb, ga, gb, level, tol)
        crossings = np.where(used, crossings, np.nan)
    else:
        crossings = np.zeros((n, 0))
        rising = np.zeros((n, 0), dtype=bool)

    # The best refined extremum of the kind asked for; the searches started
    # from the samples, so the edges are included.
    score = np.where(cand_ok & (cand_sign == extreme), extreme * he, -np.inf)
    score = np.where(np.isnan(score), -np.inf, score)
    j_best = np.argmax(score, axis=1)[:, None]
    ext_t = np.take_along_axis(te, j_best, axis=1)[:, 0]
    ext_h = np.take_along_axis(he, j_best, axis=1)[:, 0]
    above0 = h[:, 0] > level[:, 0]
    if not valid.all():
        bad = ~valid
        t0 = np.where(bad, np.nan, t0)
        t1 = np.where(bad, np.nan, t1)
        crossings = np.where(bad[:, None], np.nan, crossings)
        rising = rising & valid[:, None]
        above0 = above0 & valid
        ext_t = np.where(bad, np.nan, ext_t)
        ext_h = np.where(bad, np.nan, ext_h)
    return _Scan(t0, t1, crossings, rising, above0, ext_t, ext_h)


# --- the dark window -------------------------------------------------------------


def dark_windows(
    noon_jd: Floats, lat: Floats, lon: Floats, depression: float = 18.0, precise: bool = False
) -> tuple[Floats, Floats, Floats]:
    """The interval of each night when the Sun's centre is more than
    depression degrees below the horizon (geometric altitude below
    -depression): 18 for astronomical darkness, 12 nautical, 6 civil.

    Given:  noon_jd     UT Julian days of the local mean noons that open the
                        nights (local_mean_noon); each night ends a day later
            lat, lon    degrees, latitude and east longitude; scalars or
                        arrays that broadcast against noon_jd
            depression  degrees below the horizon
            precise     the Sun of the precise chain (PreciseSunTrack), else
                        the library's
    Returned: (start, end, kind), arrays of noon_jd's shape: the UT Julian
            days of the window's edges and its kind, "dark" (a window;
            clipped to the noon-to-noon span where it runs past it),
            "none" (the Sun never gets that low: start = end = NaN) or "all"
            (below all night: start = noon, end = the next noon).
    The window is the one around the Sun's lower culmination, refined to
    about a second; its edges are within a second of the library's Sun
    (which is within ~1 arcmin of the apparent Sun, a few seconds of time at
    low latitudes, more where the Sun barely dips below the level).
    """
    noon = np.asarray(noon_jd, dtype=float)
    shape = noon.shape
    noon, lat_r, lon_r = _site_rows(noon, lat, lon)
    if not math.isfinite(depression):
        raise ValueError(f"depression {depression!r} is not a finite number of degrees")
    start, end, kind, _, _ = _dark(noon, lat_r, lon_r, float(depression), precise)
    return start.reshape(shape), end.reshape(shape), kind.reshape(shape)


def _site_rows(noon: Floats, lat: Floats, lon: Floats) -> tuple[Floats, Floats, Floats]:
    """Nights as a flat array, latitude and longitude as (n, 1) columns."""
    shape = noon.shape
    noon = noon.reshape(-1)
    lat_r = np.broadcast_to(np.asarray(lat, dtype=float), shape).reshape(-1, 1)
    lon_r = np.broadcast_to(np.asarray(lon, dtype=float), shape).reshape(-1, 1)
    if not (np.isfinite(noon).all() and np.isfinite(lat_r).all() and np.isfinite(lon_r).all()):
        raise ValueError("the noons, latitudes and longitudes must be finite")
    if (np.abs(lat_r) > 90).any():
        raise ValueError("latitudes must lie within [-90, 90] degrees")
    return noon, lat_r, lon_r


def _dark(
    noon: Floats, lat_r: Floats, lon_r: Floats, depression: float, precise: bool = False
) -> tuple[Floats, Floats, Floats, Floats, Floats]:
    level = -depression
    n = noon.shape[0]
    if n == 0:
        empty = np.zeros(0)
        return empty, empty, np.zeros(0, dtype="<U4"), empty, empty
    kind_of = PreciseSunTrack if precise else SunTrack
    sun = kind_of(float(noon.min()), float(noon.max()) + 1)
    sc = _scan(
        lambda t: sun.altitude(t, lat_r, lon_r),
        noon,
        noon + 1,
        level,
        SUN_STEP,
        extreme=-1,
        ext_tol=SUN_TOLERANCE,
        tol=SUN_TOLERANCE,
    )
    lowest, lowest_alt = sc.extreme_t, sc.extreme_h
    c = sc.crossings
    before = c < lowest[:, None]
    after = c > lowest[:, None]
    start = np.max(np.where(before, c, -np.inf), axis=1, initial=-np.inf)
    end = np.min(np.where(after, c, np.inf), axis=1, initial=np.inf)
    start = np.where(np.isfinite(start), start, sc.t0)
    end = np.where(np.isfinite(end), end, sc.t1)
    dark = lowest_alt < level
    whole = dark & (start == sc.t0) & (end == sc.t1)
    kind = np.where(whole, "all", np.where(dark, "dark", "none")).astype("<U4")
    start = np.where(dark, start, np.nan)
    end = np.where(dark, end, np.nan)
    return start, end, kind, lowest, lowest_alt


def sun_lowest(
    noon_jd: Floats, lat: Floats, lon: Floats, precise: bool = False
) -> tuple[Floats, Floats]:
    """The Sun's lowest point in each night (its lower culmination, or the
    nearer noon where the Sun sinks or climbs all night, as near the poles):
    (UT Julian day, geometric altitude in degrees), refined to about a
    second.  Arguments as dark_windows'."""
    noon = np.asarray(noon_jd, dtype=float)
    shape = noon.shape
    noon, lat_r, lon_r = _site_rows(noon, lat, lon)
    _, _, _, lowest, alt = _dark(noon, lat_r, lon_r, 90.0, precise)
    return lowest.reshape(shape), alt.reshape(shape)


# --- bodies ------------------------------------------------------------------------


@dataclass
class Passes:
    """What a body does within a span of time, per row (body)."""

    rising: np.ndarray  # UT JD of the first crossing upwards through the level; NaN: none
    setting: np.ndarray  # UT JD of the first crossing downwards; NaN: none
    always_above: np.ndarray  # bool: above the level all the span
    never_above: np.ndarray  # bool: below it all the span
    culmination: np.ndarray  # UT JD of the highest point in the span (an edge if
    culmination_alt: np.ndarray  # the body climbs or sinks throughout), and its altitude
    hours_above: np.ndarray  # hours above the level within the sub-span (0 if none)
    crossings: np.ndarray  # (n, m) every crossing in order, NaN padded
    rises: np.ndarray  # (n, m) True where that crossing goes upwards
    above_start: np.ndarray  # bool: above the level at t0
    calls: int  # calls made to the altitude function
    elements: int  # times it was given in all


def rise_set_transit(
    f: Callable[[np.ndarray], np.ndarray],
    t0: Floats,
    t1: Floats,
    level: Floats = 0.0,
    within: tuple[Floats, Floats] | None = None,
    step: float = BODY_STEP,
) -> Passes:
    """Risings, settings and culminations of n bodies at once.

    Given:  f        the altitude function: an array t of UT Julian days of
                     shape (n, k), row i for body i, gives the altitudes
                     (degrees) in an array of the same shape; NaN counts as
                     below the level
            t0, t1   (n,) UT Julian days, the span searched for each body
            level    degrees, the altitude that counts as up (0, or a
                     minimum altitude); a scalar or (n,)
            within   None, or (s0, s1): (n,) UT Julian days of a sub-span
                     (the dark window) for hours_above; NaN for none
            step     days between samples; the curve between samples is
                     trusted to have at most one extremum
    Returned: Passes; crossings to about a second, the culmination to
            about 10 s.  Spans of up to about a day are searched for
            grazing passes at every extremum.  f is called about 15 times:
            once on the samples (145 a row for a day), 11 times on a few
            columns for the extrema and 2 to 6 times for the crossings.
    """
    t0 = np.atleast_1d(np.asarray(t0, dtype=float))
    t1 = np.atleast_1d(np.asarray(t1, dtype=float))
    t0, t1 = np.broadcast_arrays(t0, t1)
    n = t0.shape[0]
    level_r = np.broadcast_to(np.asarray(level, dtype=float), (n,))
    counted = Counted(f)
    sc = _scan(
        counted,
        t0,
        t1,
        level_r,
        step,
        extreme=1,
        ext_tol=CULMINATION_TOLERANCE,
        tol=CROSSING_TOLERANCE,
    )
    c = sc.crossings
    has = np.isfinite(c)
    rising = _first(np.where(has & sc.rising, c, np.nan))
    setting = _first(np.where(has & ~sc.rising, c, np.nan))
    none = ~has.any(axis=1)
    valid = np.isfinite(sc.t0)
    always = valid & none & sc.above0
    never = valid & none & ~sc.above0
    if within is None:
        s0, s1 = sc.t0, sc.t1
    else:
        s0 = np.broadcast_to(np.asarray(within[0], dtype=float), (n,))
        s1 = np.broadcast_to(np.asarray(within[1], dtype=float), (n,))
    hours = _time_above(sc, s0, s1) * 24
    return Passes(
        rising, setting, always, never, sc.extreme_t, sc.extreme_h, hours, c, sc.rising,
        sc.above0, counted.calls, counted.elements,
    )  # fmt: skip


def up_spans(passes: Passes, s0: Floats, s1: Floats) -> tuple[np.ndarray, np.ndarray]:
    """(start, end), (n, m + 1), of each row's spans above the level within
    the span [s0, s1] searched, in order, NaN padded (m: the most crossings)."""
    c = passes.crossings
    has = np.isfinite(c)
    m = c.shape[1]
    s0 = np.asarray(s0, dtype=float)[:, None]
    s1 = np.asarray(s1, dtype=float)[:, None]
    # The state flips at every crossing; padding adds spans of no length.
    edges = np.concatenate([s0, np.where(has, c, s1), s1], axis=1)
    up = passes.above_start[:, None] != (np.arange(m + 1) % 2 == 1)[None, :]
    lo, hi = edges[:, :-1], edges[:, 1:]
    ok = up & (hi > lo)
    return np.where(ok, lo, np.nan), np.where(ok, hi, np.nan)


def _first(x: Floats) -> Floats:
    """First finite value of each row, NaN if none."""
    if x.shape[1] == 0:
        return np.full(x.shape[0], np.nan)
    j = np.argmax(np.isfinite(x), axis=1)
    return x[np.arange(x.shape[0]), j]


def _time_above(sc: _Scan, s0: Floats, s1: Floats) -> Floats:
    """Days above the level within [s0, s1] (clipped to the span)."""
    n = sc.t0.shape[0]
    t1 = sc.t1[:, None]
    edges = np.concatenate(
        [sc.t0[:, None], np.where(np.isfinite(sc.crossings), sc.crossings, t1), t1], axis=1
    )
    # The state flips at every crossing; padding adds intervals of no length.
    parity = np.arange(edges.shape[1] - 1) % 2 == 1
    up = sc.above0[:, None] != parity[None, :]
    lo = np.maximum(edges[:, :-1], np.asarray(s0, dtype=float)[:, None])
    hi = np.minimum(edges[:, 1:], np.asarray(s1, dtype=float)[:, None])
    with np.errstate(invalid="ignore"):
        part = np.where(up & (hi > lo), hi - lo, 0.0)
    total = part.sum(axis=1) if n else np.zeros(0)
    return np.where(np.isfinite(sc.t0), total, np.nan)
