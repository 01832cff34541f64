"""A comet through its nights: its place sampled and interpolated, its
altitude and meridian passages, and the refraction of the horizon."""

from __future__ import annotations

from typing import Any

import numpy as np

from ..data.sites import Site
from ..sky import apparent, places, refraction, search
from ..sky.constants import DEG2RAD, RAD2DEG
from ..sky.places import Orbits, Q
from ..sky.topocentric import Air
from ..vec._arrays import Floats
from .request import Settings

# The comet's place is computed at this spacing through a night and
# interpolated in between: a comet at 0.05 AU, parallax and all, stays
# within some 10 arcseconds of the straight line between places 2 h apart.
TRACK_STEP = 2 / 24  # days

# The altitude curve is scanned at this step for crossings and its highest
# point, then refined: a comet's curve is the sidereal day's sine wave,
# with one extremum in several hours.
SCAN_STEP = 0.5 / 24  # days


# Sidereal rotation, radians per day of UT (lst's ratio of sidereal to solar time).
SIDEREAL_RATE = 2 * np.pi * 1.0027379093


def refracted(h: Floats, air: Air | None = None) -> Floats:
    """The refracted altitude of a geometric altitude h (degrees) in the
    site's air, or (air None) objaltaaz's: the routine itself, for a place
    on the meridian of an equatorial site, whose geometric altitude is h;
    where its formula runs away (near -5.1 deg) the altitude stays
    geometric."""
    h = np.asarray(h, dtype=float)
    if air is not None:
        return refraction.refracted(h, air.pressure_hpa, air.temperature_c)
    return places.bounded_altitude(Q.objaltaaz(0.0, 0.0, 90.0 - h, 0.0)[1], h)


# geometric_level's answers by (level, pressure, temperature): a list asks
# the same two levels for every block of comets, some 2 ms each.
_LEVELS: dict[Any, float] = {}


def geometric_level(level: float, air: Air | None = None) -> float:
    """The geometric altitude whose refracted altitude is `level` degrees:
    the finder works on geometric altitudes, which cost less than
    refracted ones."""
    key: Any = None  # air of arrays: not kept
    if air is None:
        key = (float(level), None)
    elif np.ndim(air.pressure_hpa) == 0 and np.ndim(air.temperature_c) == 0:
        key = (float(level), float(air.pressure_hpa), float(air.temperature_c))
    found = _LEVELS.get(key) if key is not None else None
    if found is None:
        found = search.fixed_point(
            lambda g: g - (float(refracted(g, air)) - level), float(level), 1e-9, 30
        )
        if key is not None:
            _LEVELS[key] = found
    return found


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
        self.shared = shared
        grid = (t0[:1, None] if shared else self.t0) + steps
        # Two light-time passes leave tau v_r / c: up to 2e-5 day for a comet
        # 30 AU away, which moves 1e-4" in it, and 1e-8 day for a near one;
        # the interpolation itself leaves arcseconds.  A third pass is waste.
        self.site = site
        phi = site.lat * DEG2RAD
        self.sin_lat, self.cos_lat = np.sin(phi), np.cos(phi)
        shape = (t0.size, self.count)
        self.precise = not settings.library_chain
        if self.precise:
            self._precise(orbits, grid, shape)
            return
        place = places.comet_place(orbits, grid, tolerance=1e-4)
        ra, de = place.ra_date, place.de_date
        if settings.topocentric:
            ra, de, _ = apparent.topocentric_of_date(
                grid, ra, de, place.delta, site.lat, site.lon, site.elevation
            )
        # Flat, row after row: gathers by flat index cost less than by (row, column).
        self.vectors = [
            np.ascontiguousarray(np.broadcast_to(v, shape)).reshape(-1) for v in places.rect(ra, de)
        ]
        lst_h, _ = Q.lst(site.lon, self.t0)
        self.theta0 = lst_h * 15 * DEG2RAD
        self.rate = SIDEREAL_RATE

    def _precise(self, orbits: Orbits, grid: np.ndarray, shape: tuple[int, int]) -> None:
        """The geocentric apparent places of date (AU) on the grid, the site
        taken off at each time asked for: its parallax turns with the sky,
        which a chord between places 2 h apart would cut short."""
        from ..sky import bodies, topocentric
        from ..sky.apparent import observer_axes
        from ..sky.observing import frame_at
        from ..sky.times import terrestrial_time

        jd_tt = terrestrial_time(grid)
        frame = frame_at(grid, jd_tt)
        earth = bodies.earth(jd_tt)
        geo, helio, _ = topocentric.comet_astrometric(orbits, jd_tt, earth, None)
        u = topocentric.apparent(geo, helio, earth, frame, None)
        u = u * np.sqrt(np.sum(geo * geo, axis=-1))[..., None]
        self.vectors = [
            np.ascontiguousarray(np.broadcast_to(u[..., i], shape)).reshape(-1) for i in range(3)
        ]
        gast = np.broadcast_to(frame.gast, grid.shape)[:, :1]
        self.theta0 = gast + self.site.lon * DEG2RAD
        self.rate = topocentric.EARTH_ROTATION_RAD_PER_DAY
        self.rc, self.zc = observer_axes(self.site.lat, self.site.elevation)

    def _topocentric(self, t: np.ndarray) -> tuple[list[Floats], Floats]:
        """The direction from the site (any length) and the local sidereal
        angle (radians) at times t."""
        x, y, z, theta = self._interpolate(np.asarray(t, dtype=float))
        if self.precise:
            x, y, z = self._off_site(x, y, z, np.cos(theta), np.sin(theta))
        return [x, y, z], np.broadcast_to(theta, x.shape)

    def _interpolate(self, t: np.ndarray) -> tuple[Floats, Floats, Floats, Floats]:
        """The interpolated direction (x, y, z) and the sidereal angle at
        times t (one row of it when every row shares it; it broadcasts), as
        new arrays the caller may overwrite.  In place where
        it can: a night's scan of 2,048 comets at 145 times is 2.4 MB an
        array, and fresh temporaries cost more than the arithmetic."""
        # Rows that share their start and their times (a night's samples
        # for a list of comets) share the weights and the sidereal angle:
        # computed on the first row, the same operations on the same values.
        first = self.shared and t.ndim == 2 and t.shape[0] > 1 and bool(np.all(t == t[:1]))
        dt = t[:1] - self.t0[:1] if first else t - self.t0
        u = dt / TRACK_STEP
        j = np.clip(np.floor(np.where(np.isfinite(u), u, 0)), 0, self.count - 2).astype(np.intp)
        w = np.subtract(u, j, out=u)
        i = j + (np.arange(t.shape[0]) * self.count)[:, None]
        out = []
        for v in self.vectors:
            a = np.take(v, i)
            i += 1
            b = np.take(v, i)
            i -= 1
            b -= a
            b *= w
            b += a  # a + (b - a) w
            out.append(b)
        theta = np.multiply(self.rate, dt, out=dt)
        theta += self.theta0[:1] if first else self.theta0
        return out[0], out[1], out[2], theta

    def _off_site(
        self, x: Floats, y: Floats, z: Floats, cos_theta: Floats, sin_theta: Floats
    ) -> tuple[Floats, Floats, Floats]:
        """The precise chain's geocentric direction less the site's place
        (AU), in place of x, y, z."""
        off = np.multiply(self.rc, cos_theta)
        x -= off
        np.multiply(self.rc, sin_theta, out=off)
        y -= off
        z -= self.zc
        return x, y, z

    def hour_angle(self, t: Floats) -> Floats:
        """Hour angle, radians in [-pi, pi), at times t of shape (n, k)."""
        (x, y, _), theta = self._topocentric(np.asarray(t, dtype=float))
        return np.remainder(theta - np.arctan2(y, x) + np.pi, 2 * np.pi) - np.pi

    def altitude(self, t: Floats) -> Floats:
        """Geometric altitude, degrees, at times t of shape (n, k)."""
        x, y, z, theta = self._interpolate(np.asarray(t, dtype=float))
        # One cosine and sine of the sidereal angle serve the site's offset
        # and the altitude; places.vector_altitude's operations, in place.
        c = np.cos(theta)
        s = np.sin(theta, out=theta)
        if self.precise:
            x, y, z = self._off_site(x, y, z, c, s)
        h = np.multiply(x, c, out=c if c.shape == x.shape else None)
        ys = np.multiply(y, s, out=s if s.shape == y.shape else None)
        h += ys  # x cos + y sin
        h *= self.cos_lat
        h += np.multiply(self.sin_lat, z, out=ys)  # + sin_lat z
        norm = np.multiply(x, x, out=x)
        norm += np.multiply(y, y, out=y)
        norm += np.multiply(z, z, out=z)
        np.sqrt(norm, out=norm)
        h /= norm
        np.clip(h, -1.0, 1.0, out=h)
        np.arcsin(h, out=h)
        h *= RAD2DEG
        return h

    def altitude_azimuth(self, t: Floats) -> tuple[Floats, Floats]:
        """Geometric altitude and azimuth (from north through east), degrees,
        at times t of shape (n, k)."""
        from .limits import azimuth

        t = np.asarray(t, dtype=float)
        (x, y, z), theta = self._topocentric(t)
        alt = places.vector_altitude(x, y, z, theta, self.sin_lat, self.cos_lat)
        return alt, azimuth(x, y, z, theta, self.sin_lat, self.cos_lat)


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
