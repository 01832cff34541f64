"""Places of the Sun and of comets in the frame of the elements.

The library's Sun routines give the Sun in the ecliptic and equinox of the
date; comet elements refer to J2000.0.  sun_j2000 carries the Sun to the
J2000 ecliptic so that objradec adds like to like; comet_place then applies
light time.  Every function broadcasts: orbital elements of shape (n, 1)
against times of shape (m,) give (n, m) places.

Units as the routines': hours for right ascension, degrees for declination
and other angles, AU for distances, Julian days for times.
"""

from __future__ import annotations

from dataclasses import dataclass
from itertools import chain
from typing import TYPE_CHECKING, Any, Sequence

import numpy as np

from ..vec._arrays import Floats
from .constants import C_AU_PER_DAY, DEG2RAD, EPS_J2000, JD_J2000, RAD2DEG
from .times import terrestrial_time

if TYPE_CHECKING:
    from .elements import Comet


def _load_routines() -> tuple[Any, str]:
    # quelmkit.vec gives quelm3's bits, many rows per call.
    try:
        from .. import vec
    except ImportError:
        from ..vec.elementwise import Elementwise

        return Elementwise(), "quelm3"
    return vec, "quelmkit.vec"


Q, BACKEND = _load_routines()

# Light-time iteration: 1e-9 day is 0.1 ms, far below any motion that shows.
LIGHT_TIME_TOLERANCE = 1e-9
LIGHT_TIME_PASSES = 8


def rect(ra_h: Floats, de_deg: Floats, dist: Floats = 1.0) -> tuple[Floats, Floats, Floats]:
    """Rectangular coordinates of a right ascension (h), declination (deg)
    and distance."""
    a = ra_h * 15 * DEG2RAD
    d = de_deg * DEG2RAD
    cd = np.cos(d)
    return dist * np.cos(a) * cd, dist * np.sin(a) * cd, dist * np.sin(d)


def day_number(jd_tt: Floats) -> Floats:
    """The day count of sunpos and moonpos: days from 1999 December 31, 0h
    TT, of TT Julian days."""
    days: Floats = (jd_tt - JD_J2000) + 1.5
    return days


def altitude(ha_rad: Floats, de_deg: Floats, lat_deg: Floats) -> Floats:
    """Geometric altitude, degrees, of hour angle ha_rad (radians) and
    declination de_deg (degrees) at latitude lat_deg (degrees, geodetic:
    the horizon is normal to the ellipsoid)."""
    phi = np.asarray(lat_deg, dtype=float) * DEG2RAD
    d = de_deg * DEG2RAD
    s = np.sin(phi) * np.sin(d) + np.cos(phi) * np.cos(d) * np.cos(ha_rad)
    return np.arcsin(np.clip(s, -1.0, 1.0)) * RAD2DEG


def vector_altitude(
    x: Floats, y: Floats, z: Floats, theta: Floats, sin_lat: Floats, cos_lat: Floats
) -> Floats:
    """Geometric altitude, degrees, of a direction (x, y, z) of the equator
    of date, any length, seen at local sidereal angle theta (radians) from
    a latitude given by its sine and cosine."""
    s = sin_lat * z + cos_lat * (x * np.cos(theta) + y * np.sin(theta))
    norm = np.sqrt(x * x + y * y + z * z)
    return np.arcsin(np.clip(s / norm, -1.0, 1.0)) * RAD2DEG


def radec(x: Floats, y: Floats, z: Floats) -> tuple[Floats, Floats, Floats]:
    """(ra h in [0, 24), dec deg, distance) of rectangular coordinates."""
    ra = np.remainder(np.arctan2(y, x) * RAD2DEG / 15, 24.0)
    rho = np.hypot(x, y)
    return np.where(ra >= 24, 0.0, ra), np.arctan2(z, rho) * RAD2DEG, np.sqrt(rho * rho + z * z)


def equatorial_to_ecliptic(
    x: Floats, y: Floats, z: Floats, eps: float
) -> tuple[Floats, Floats, Floats]:
    return x, y * np.cos(eps) + z * np.sin(eps), z * np.cos(eps) - y * np.sin(eps)


@dataclass
class Sun:
    xs: np.ndarray  # AU, geocentric, ecliptic and equinox of J2000.0
    ys: np.ndarray
    zs: np.ndarray
    rs: np.ndarray  # AU, Earth-Sun distance
    lonsun: np.ndarray  # radians, ecliptic longitude of the date
    ra_date: np.ndarray  # hours, mean equator and equinox of the date
    de_date: np.ndarray  # degrees


def sun_j2000(jd_tt: Floats) -> Sun:
    """The Sun for the comet's frame: sunpos gives it in the ecliptic of
    the date; its place of the date goes back to J2000.0 (normradec) and
    then into rectangular coordinates of the J2000 ecliptic."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    ddays = day_number(jd_tt)
    _, lonsun, rs, ecl = Q.sunpos(ddays)
    ra, de = Q.sunradec(rs, lonsun, ecl)
    ra0, de0 = Q.normradec(ra, de, jd_tt)
    x, y, z = rect(ra0, de0, rs)
    xs, ys, zs = equatorial_to_ecliptic(x, y, z, EPS_J2000)
    return Sun(xs, ys, zs, rs, lonsun, ra, de)


def light_time(dist: Floats) -> Floats:
    """Days the light takes over dist AU."""
    return dist / C_AU_PER_DAY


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
    helio: tuple[Floats, Floats, Floats]  # heliocentric (x, y, z) of the comet, J2000 ecliptic, AU
    geo: tuple[Floats, Floats, Floats]  # geocentric (x, y, z), J2000 ecliptic, AU
    sun: Sun


def angle_between(ax: Floats, ay: Floats, az: Floats, bx: Floats, by: Floats, bz: Floats) -> Floats:
    """Angle between two vectors, degrees, stable near 0 and 180."""
    cx, cy, cz = ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx
    return np.arctan2(np.sqrt(cx * cx + cy * cy + cz * cz), ax * bx + ay * by + az * bz) * RAD2DEG


def separation(ra1: Floats, de1: Floats, ra2: Floats, de2: Floats) -> Floats:
    """Angle, degrees, between two places (ra h, dec deg) of one frame."""
    x1, y1, z1 = rect(np.asarray(ra1, dtype=float), np.asarray(de1, dtype=float))
    x2, y2, z2 = rect(np.asarray(ra2, dtype=float), np.asarray(de2, dtype=float))
    return angle_between(x1, y1, z1, x2, y2, z2)


def comet_place(
    orbit: Orbits, jd_ut: Floats, sun: Sun | None = None, tolerance: float = LIGHT_TIME_TOLERANCE
) -> Place:
    """Astrometric place (J2000.0, light time applied) and of the date.
    orbit has q, e, tp (TT), peri, node, incl: numbers or arrays that
    broadcast against jd_ut (UT).  tolerance: days of light time left
    unsettled (a place meant for interpolation needs less)."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    jd_tt = terrestrial_time(jd_ut)
    if sun is None:
        sun = sun_j2000(jd_tt)
    tau = np.zeros(np.broadcast_shapes(np.shape(jd_tt), np.shape(orbit.tp)))
    for _ in range(LIGHT_TIME_PASSES):
        dt = (jd_tt - tau) - orbit.tp
        r, lonecl, latecl = Q.truear(orbit.q, orbit.e, dt, orbit.peri, orbit.node, orbit.incl)
        clat = np.cos(latecl)
        xh = r * clat * np.cos(lonecl)
        yh = r * clat * np.sin(lonecl)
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
        settled = not np.any(np.abs(new_tau - tau) > tolerance)
        tau = new_tau
        if settled:
            break
    ra_date, de_date = Q.appradec(ra, de, jd_tt)
    gx, gy, gz = xh + sun.xs, yh + sun.ys, zh + sun.zs
    elong = angle_between(gx, gy, gz, sun.xs, sun.ys, sun.zs)
    phase = angle_between(-xh, -yh, -zh, -gx, -gy, -gz)
    return Place(
        jd=jd_ut, ra=ra, de=de, ra_date=ra_date, de_date=de_date, delta=delta, r=r,
        rs=np.broadcast_to(sun.rs, np.shape(delta)), elong=elong, phase=phase, tau=tau,
        helio=(xh, yh, zh), geo=(gx, gy, gz), sun=sun,
    )  # fmt: skip


def horizontal(
    jd_ut: Floats, ra_date: Floats, de_date: Floats, lat: float, lon: float
) -> tuple[Floats, Floats]:
    """(azimuth, altitude) in degrees, refracted as objaltaaz gives it.
    objaltaaz counts azimuth from the south through the west; observers
    count from the north through the east, so it is turned by 180 degrees."""
    lst_h, _ = Q.lst(lon, np.asarray(jd_ut, dtype=float))
    az_south, alt = Q.objaltaaz(lst_h, ra_date, de_date, lat)
    geometric = altitude((lst_h - np.asarray(ra_date)) * (15 * DEG2RAD), de_date, lat)
    return degrees_360(az_south + 180.0), bounded_altitude(alt, geometric)


def bounded_altitude(refracted: Floats, geometric: Floats) -> Floats:
    """objaltaaz's refracted altitude where it holds, else the geometric one:
    its formula runs away near a geometric -5.1 deg (to hundreds of
    degrees), and refraction far below the horizon is meaningless.  Kept
    wherever it is within a degree of the geometric altitude and in [-90,
    90], so that every altitude it gives above the horizon is its own."""
    with np.errstate(invalid="ignore"):
        good = (np.abs(refracted - geometric) <= 1.0) & (np.abs(refracted) <= 90.0)
    return np.where(good | np.isnan(geometric), refracted, geometric)


def degrees_360(angle: Floats) -> Floats:
    """An angle in degrees reduced to [0, 360): np.remainder alone gives
    360.0 for a negative angle within a rounding error of 0."""
    a = np.remainder(angle, 360.0)
    return np.where(a >= 360.0, 0.0, a)


@dataclass
class Orbits:
    """Elements of many comets as arrays, for computing them all at once.
    Angles in degrees (J2000.0), q in AU, tp and epoch Julian days TT;
    H and n NaN where the elements give none, epoch NaN where absent."""

    q: np.ndarray
    e: np.ndarray
    tp: np.ndarray
    peri: np.ndarray
    node: np.ndarray
    incl: np.ndarray
    H: np.ndarray
    n: np.ndarray
    epoch: np.ndarray

    FIELDS = ("q", "e", "tp", "peri", "node", "incl", "H", "n", "epoch")

    @classmethod
    def of(cls, comets: Sequence[Comet]) -> Orbits:
        # One pass over the comets into a (n, 9) table, the epochs' dates
        # converted once each: 100,000 comets took 0.5 s field by field.
        nan = float("nan")
        epochs: dict[tuple[int, int, int], float] = {}

        def epoch_jd(epoch: tuple[int, int, int] | None) -> float:
            if epoch is None:
                return nan
            jd = epochs.get(epoch)
            if jd is None:
                jd = epochs[epoch] = _epoch_jd(epoch)
            return jd

        rows = (
            (c.q, c.e, c.tp, c.peri, c.node, c.incl, nan if c.H is None else c.H,
             nan if c.n is None else c.n, epoch_jd(c.epoch))
            for c in comets
        )  # fmt: skip
        width = len(cls.FIELDS)
        flat = np.fromiter(chain.from_iterable(rows), dtype=float, count=width * len(comets))
        table = flat.reshape(-1, width)
        return cls(*(np.ascontiguousarray(table[:, k]) for k in range(len(cls.FIELDS))))

    def __len__(self) -> int:
        return len(self.q)

    def take(self, index: Any) -> Orbits:
        """The comets at index (an int array, a slice or a boolean mask)."""
        return Orbits(*(getattr(self, f)[index] for f in self.FIELDS))

    def column(self) -> Orbits:
        """The same elements as (n, 1) columns, to broadcast against times."""
        return Orbits(*(np.asarray(getattr(self, f))[..., None] for f in self.FIELDS))


def _epoch_jd(epoch: tuple[int, int, int]) -> float:
    # The epoch of osculation is 0h TT of its date.
    from .times import calendar_jd

    y, m, d = epoch
    return calendar_jd(y, m, d)
