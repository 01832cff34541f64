"""The Moon for the night: its place from the site, altitude, phase, and
how far a comet is from it.

The library's moonpos gives the geocentric Moon in the mean equator and
equinox of the date, good to 6.5' (RMS 2') and 0.21 Earth radii.  Seen
from the surface the Moon shifts by its parallax, up to a degree, so
every place here but the phase is topocentric, with the observer vector of
`apparent`.  Every function broadcasts: times of shape (m,), a site by
numbers or arrays, comet places of shape (n, m).

Units: Julian days (UT) for times, hours for right ascension, degrees for
declination and angles, AU for distances, metres for elevation.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any

import numpy as np

from ..vec._arrays import Floats
from .apparent import observer_axes
from .constants import AU_KM, DEG2RAD, EARTH_RADIUS_KM, RAD2DEG
from .places import Q, altitude, angle_between, day_number, radec, rect, separation
from .times import terrestrial_time
from .tracks import Sampled

MOON_RADIUS_KM = 1737.4  # mean radius
EARTH_RADII_AU = EARTH_RADIUS_KM / AU_KM  # moonpos gives its distance in Earth radii


def _moonpos(jd_ut: Floats) -> tuple[Any, Any]:
    """moonpos and sunpos at the TT of jd_ut: (moon, sun) result tuples."""
    ddays = day_number(terrestrial_time(jd_ut))
    sun = Q.sunpos(ddays)
    return Q.moonpos(ddays, sun[3]), sun


def moon_geocentric(jd_ut: Floats) -> tuple[Floats, Floats, Floats]:
    """(ra h, dec deg, distance AU) of the Moon from the Earth's centre,
    mean equator and equinox of the date."""
    (_, _, ra, de, r), _ = _moonpos(np.asarray(jd_ut, dtype=float))
    return ra, de, r * EARTH_RADII_AU


def _topocentric_hour_angle(
    jd_ut: Floats, lat: Floats, lon: Floats, elevation: Floats
) -> tuple[Floats, Floats, Floats, Floats, Floats]:
    """The Moon from the site: (local sidereal time h, ra h, dec deg,
    distance AU, hour angle rad), mean equator and equinox of the date.
    Worked in the frame that turns with the Earth, so that the site is a
    fixed vector and no precession is needed."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    (_, _, ra, de, r), _ = _moonpos(jd_ut)
    lst_h, _ = Q.lst(lon, jd_ut)
    rc, z = observer_axes(lat, elevation)
    # Hour-angle axes: x to the site's meridian on the equator, y a quarter
    # turn to the west of it, z to the pole; the site sits at (rc, 0, z).
    mx, my, mz = rect(lst_h - ra, de, r * EARTH_RADII_AU)
    tx, ty, tz = mx - rc, my, mz - z
    ha = np.arctan2(ty, tx)
    ht, de_top, dist = radec(tx, ty, tz)
    ra_top = np.remainder(lst_h - ht, 24.0)
    return lst_h, np.where(ra_top >= 24, 0.0, ra_top), de_top, dist, ha


class MoonTrack:
    """The Moon's altitude from the site at any time of a span, cheaply: the
    geocentric Moon (of date, Earth radii) sampled every hour and
    interpolated linearly, the site's parallax then applied exactly.  The
    chord of an hour's arc (0.55 deg) is within 2.5" of the arc, well
    inside moonpos's own 6.5'; a root finder asks for hundreds of
    thousands of times over a few years of nights."""

    STEP = 1 / 24  # days

    def __init__(
        self, t0: float, t1: float, lat: Floats, lon: Floats, elevation: Floats = 0.0
    ) -> None:
        k = max(2, int(np.ceil((t1 - t0) / self.STEP)) + 2)
        self.t0 = float(t0)
        grid = self.t0 + self.STEP * np.arange(k)
        (_, _, ra, de, r), _ = _moonpos(grid)
        # Mean equator of date, AU.
        self.track = Sampled(self.t0, self.STEP, *rect(ra, de, r * EARTH_RADII_AU))
        self.lat, self.lon, self.elevation = lat, lon, elevation
        self.rc, self.z = observer_axes(lat, elevation)

    def _topocentric(self, t: Floats) -> tuple[Floats, Floats, Floats, Floats]:
        t = np.asarray(t, dtype=float)
        x, y, z = self.track.at(t)
        ra, de, r = radec(x, y, z)
        lst_h, _ = Q.lst(self.lon, t)
        mx, my, mz = rect(lst_h - ra, de, r)
        tx, ty, tz = mx - self.rc, my, mz - self.z
        _, de_top, dist = radec(tx, ty, tz)
        return lst_h, np.arctan2(ty, tx), de_top, dist

    def altitude_of_limb(self, t: Floats) -> Floats:
        """Refracted altitude (objaltaaz's refraction), degrees, of the
        Moon's upper limb: what counts for its rising and setting."""
        lst_h, ha, de, dist = self._topocentric(t)
        ra = lst_h - ha * (12 / np.pi)
        return Q.objaltaaz(lst_h, ra, de, self.lat)[1] + semidiameter(dist)


def moon_topocentric(
    jd_ut: Floats, lat: Floats, lon: Floats, elevation: Floats = 0.0
) -> tuple[Floats, Floats, Floats]:
    """(ra h [0, 24), dec deg, distance AU) of the Moon from the site, mean
    equator and equinox of the date."""
    _, ra, de, dist, _ = _topocentric_hour_angle(jd_ut, lat, lon, elevation)
    return ra, de, dist


def moon_altitude(
    jd_ut: Floats, lat: Floats, lon: Floats, elevation: Floats = 0.0, refracted: bool = False
) -> Floats:
    """Altitude, degrees, of the Moon's centre from the site: geometric, or
    with objaltaaz's refraction (no refraction below a geometric -20
    degrees, and NaN at exactly -5.11).  Cheap enough for a root finder:
    three routine calls and a few array operations per time."""
    lst_h, ra, de, _, ha = _topocentric_hour_angle(jd_ut, lat, lon, elevation)
    if refracted:
        return Q.objaltaaz(lst_h, ra, de, lat)[1]
    return altitude(ha, de, lat)


def semidiameter(dist: Floats) -> Floats:
    """Angular radius, degrees, of the Moon at dist AU from the observer."""
    return np.arcsin(MOON_RADIUS_KM / (np.asarray(dist, dtype=float) * AU_KM)) * RAD2DEG


def phase(jd_ut: Floats) -> tuple[Floats, Floats]:
    """(illuminated fraction [0, 1], elongation from the Sun deg), seen from
    the Earth's centre, with the library's Sun (sunpos).  The Moon's
    parallax changes the fraction by under 0.01."""
    (lonecl, latecl, _, _, r), (_, lonsun, rs, _) = _moonpos(np.asarray(jd_ut, dtype=float))
    dm = r * EARTH_RADII_AU
    # Both in the ecliptic of the date; the Sun has no latitude there.
    mc = dm * np.cos(latecl)
    mx, my, mz = mc * np.cos(lonecl), mc * np.sin(lonecl), dm * np.sin(latecl)
    sx, sy = rs * np.cos(lonsun), rs * np.sin(lonsun)
    elong = angle_between(mx, my, mz, sx, sy, 0.0)
    # Phase angle Sun-Moon-Earth: between the Moon's vectors to the Sun and to the Earth.
    i = angle_between(sx - mx, sy - my, -mz, -mx, -my, -mz)
    return (1 + np.cos(i * DEG2RAD)) / 2, elong


def moon_separation(
    jd_ut: Floats,
    ra_date: Floats,
    de_date: Floats,
    lat: Floats,
    lon: Floats,
    elevation: Floats = 0.0,
) -> Floats:
    """Angle, degrees, from the Moon as seen from the site to places (ra_date
    h, de_date deg) of the mean equator and equinox of the date: the
    comets' topocentric places, shape (n, m) against times of shape (m,)."""
    ra, de, _ = moon_topocentric(jd_ut, lat, lon, elevation)
    return separation(ra_date, de_date, ra, de)


@dataclass
class MoonPlace:
    jd: np.ndarray  # UT
    ra_date: np.ndarray  # hours, from the site, mean equator and equinox of the date
    de_date: np.ndarray  # degrees
    dist: np.ndarray  # AU, from the site
    az: np.ndarray  # degrees from the north through the east
    alt: np.ndarray  # degrees, geometric, of the centre
    alt_refracted: np.ndarray  # degrees, with objaltaaz's refraction
    semidiameter: np.ndarray  # degrees
    illuminated: np.ndarray  # fraction of the disc lit, [0, 1], geocentric
    elong: np.ndarray  # degrees from the Sun, geocentric


def moon_place(jd_ut: Floats, lat: Floats, lon: Floats, elevation: Floats = 0.0) -> MoonPlace:
    """Everything the night header and the Moon column need, at once."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    lst_h, ra, de, dist, ha = _topocentric_hour_angle(jd_ut, lat, lon, elevation)
    az_south, alt_refracted = Q.objaltaaz(lst_h, ra, de, lat)
    illuminated, elong = phase(jd_ut)
    return MoonPlace(
        jd=jd_ut, ra_date=ra, de_date=de, dist=dist, az=np.remainder(az_south + 180.0, 360.0),
        alt=altitude(ha, de, lat), alt_refracted=alt_refracted, semidiameter=semidiameter(dist),
        illuminated=illuminated, elong=elong,
    )  # fmt: skip
