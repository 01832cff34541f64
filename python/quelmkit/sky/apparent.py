"""Places as seen from a site, and the apparent place of date for pointing.

The places of `places.comet_place` are geocentric.  A comet close to the
Earth shifts by its parallax when seen from the surface: 8.8" x (1 AU /
delta), nearly 2' for 46P/Wirtanen at 0.078 AU in December 2018.  This
module gives the observer's geocentric vector (WGS84 geodetic latitude,
east longitude, elevation) in the frames of the places, moves a geocentric
place to the site in either frame, and carries an astrometric J2000.0 place
to the true equator and equinox of the date (light deflection by the Sun,
annual aberration, IAU 1976 precession and IAU 1980 nutation, with pyerfa).

Units as the routines': hours for right ascension, degrees for declination
and angles, AU for distances, metres for elevation, Julian days (UT) for
times.  Every function broadcasts its arguments against each other: places
of shape (n, m) against times of shape (m,), a site given by numbers or by
arrays.
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass

import numpy as np

from ..vec._arrays import Floats
from .constants import AU_KM, C_AU_PER_DAY, DEG2RAD, EARTH_FLATTENING, EARTH_RADIUS_KM, RAD2DEG
from .places import Place, Q, horizontal, radec, rect
from .times import terrestrial_time

# Deflection limiter of erfa.ld, as erfa.ldsun takes it for the Sun: the
# bending fades out within 0.08 degrees of the Sun's centre (inside its disc).
_DEFLECTION_LIMIT = 1e-6


def observer_axes(lat: float, elevation: float = 0.0) -> tuple[Floats, Floats]:
    """(distance from the Earth's axis, distance north of the equator's
    plane), AU, of a site at geodetic latitude lat (deg) and elevation (m)
    above the WGS84 ellipsoid."""
    phi = np.asarray(lat, dtype=float) * DEG2RAD
    e2 = EARTH_FLATTENING * (2 - EARTH_FLATTENING)
    s, c = np.sin(phi), np.cos(phi)
    n = EARTH_RADIUS_KM / np.sqrt(1 - e2 * s * s)  # km, prime-vertical radius
    h = np.asarray(elevation, dtype=float) / 1000
    return (n + h) * c / AU_KM, (n * (1 - e2) + h) * s / AU_KM


def observer_terrestrial(
    lat: float, lon: float, elevation: float = 0.0
) -> tuple[Floats, Floats, Floats]:
    """Geocentric (x, y, z) of the site, AU, fixed to the Earth: x to the
    Greenwich meridian on the equator, z to the north pole."""
    rc, z = observer_axes(lat, elevation)
    lam = np.asarray(lon, dtype=float) * DEG2RAD
    return rc * np.cos(lam), rc * np.sin(lam), z


def observer_of_date(
    jd_ut: Floats, lat: float, lon: float, elevation: float = 0.0
) -> tuple[Floats, Floats, Floats]:
    """Geocentric (x, y, z) of the site, AU, mean equator and equinox of the
    date: the Earth-fixed vector turned by the library's local mean
    sidereal time.  Leaving out the equation of the equinoxes (up to 1.2 s)
    turns the site by at most 17", which moves a comet at 0.08 AU by 0.01"
    and the Moon by 0.3"."""
    rc, z = observer_axes(lat, elevation)
    lst_h, _ = Q.lst(lon, np.asarray(jd_ut, dtype=float))
    theta = lst_h * 15 * DEG2RAD
    return rc * np.cos(theta), rc * np.sin(theta), np.broadcast_to(z, np.shape(theta))


def observer_j2000(
    jd_ut: Floats, lat: float, lon: float, elevation: float = 0.0
) -> tuple[Floats, Floats, Floats]:
    """Geocentric (x, y, z) of the site, AU, mean equator and equinox of
    J2000.0: the vector of the date carried back with the library's IAU
    1976 precession (normradec), at the TT of jd_ut as comet_place does."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    rc, z = observer_axes(lat, elevation)
    lst_h, _ = Q.lst(lon, jd_ut)
    # Geocentric latitude and distance of the site; normradec turns the
    # direction, the distance rides along.
    ra0, de0 = Q.normradec(lst_h, np.arctan2(z, rc) * RAD2DEG, terrestrial_time(jd_ut))
    return rect(ra0, de0, np.hypot(rc, z))


def topocentric(
    ra: Floats, de: Floats, dist: Floats, observer: tuple[Floats, Floats, Floats]
) -> tuple[Floats, Floats, Floats]:
    """(ra h, dec deg, distance AU) of a geocentric place (ra h, de deg,
    dist AU) seen from an observer at the geocentric vector observer (x, y,
    z AU, same frame).  The light time over the extra Earth radius (21 ms)
    is left out: it moves the fastest comet by microarcseconds."""
    x, y, z = rect(np.asarray(ra, dtype=float), np.asarray(de, dtype=float), dist)
    ox, oy, oz = observer
    return radec(x - ox, y - oy, z - oz)


def topocentric_j2000(
    jd_ut: Floats,
    ra: Floats,
    de: Floats,
    dist: Floats,
    lat: float,
    lon: float,
    elevation: float = 0.0,
) -> tuple[Floats, Floats, Floats]:
    """Astrometric J2000.0 place (ra h, de deg, dist AU) moved from the
    Earth's centre to the site: (ra h, dec deg, distance AU)."""
    return topocentric(ra, de, dist, observer_j2000(jd_ut, lat, lon, elevation))


def topocentric_of_date(
    jd_ut: Floats,
    ra_date: Floats,
    de_date: Floats,
    dist: Floats,
    lat: float,
    lon: float,
    elevation: float = 0.0,
) -> tuple[Floats, Floats, Floats]:
    """A place of the date (mean equator and equinox, or the true ones: the
    difference moves the parallax by under 0.01") moved from the Earth's
    centre to the site: (ra h, dec deg, distance AU)."""
    return topocentric(ra_date, de_date, dist, observer_of_date(jd_ut, lat, lon, elevation))


@dataclass
class Topocentric:
    jd: np.ndarray  # UT
    ra: np.ndarray  # hours, astrometric J2000.0, from the site
    de: np.ndarray  # degrees
    ra_date: np.ndarray  # hours, mean equator and equinox of the date, from the site
    de_date: np.ndarray  # degrees
    delta: np.ndarray  # AU, from the site
    az: np.ndarray  # degrees from the north through the east
    alt: np.ndarray  # degrees, refracted as objaltaaz gives it


def topocentric_place(place: Place, lat: float, lon: float, elevation: float = 0.0) -> Topocentric:
    """The comet_place `place` as seen from the site, in both of its frames,
    with its azimuth and refracted altitude."""
    jd = np.asarray(place.jd, dtype=float)
    ra, de, delta = topocentric_j2000(jd, place.ra, place.de, place.delta, lat, lon, elevation)
    ra_date, de_date, _ = topocentric_of_date(
        jd, place.ra_date, place.de_date, place.delta, lat, lon, elevation
    )
    az, alt = horizontal(jd, ra_date, de_date, lat, lon)
    return Topocentric(jd, ra, de, ra_date, de_date, delta, az, alt)


def apparent_of_date(
    jd_ut: Floats, ra: Floats, de: Floats, dist: Floats | None = None
) -> tuple[Floats, Floats]:
    """Apparent place (ra h [0, 24), dec deg), true equator and equinox of
    the date, of an astrometric J2000.0 place (ra h, de deg), geocentric or
    topocentric.  dist (AU, finite) places the body for the Sun's light
    deflection; None takes it as a star.  The deflection of a star is 0.1"
    at 4.7 degrees from the Sun and 1.75" at its limb, less for a body
    nearer than the Sun; annual aberration reaches 20.5", nutation 17".  The
    diurnal aberration of a topocentric place (0.32" at the equator) is
    left out.
    Earth's position and barycentric velocity from erfa.epv00, precession
    and nutation from erfa.pnm80 (the IAU 1976 precession of appradec),
    all at the TT of jd_ut."""
    import erfa  # only for the apparent place and the true sidereal time

    jd_tt = terrestrial_time(jd_ut)
    x, y, z = rect(np.asarray(ra, dtype=float), np.asarray(de, dtype=float))
    p = np.stack(np.broadcast_arrays(x, y, z), axis=-1)
    # Blanked rows (NaN) stay NaN quietly.  epv00 warns outside 1900-2100;
    # its velocity still gives the aberration within 0.03" of the classical
    # formula with its e-terms from the year 1000 to 3000.
    with warnings.catch_warnings(), np.errstate(invalid="ignore"):
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        pvh, pvb = erfa.epv00(jd_tt, 0.0)
        eh = pvh["p"]  # AU, heliocentric Earth, BCRS axes
        em = np.sqrt(np.sum(eh * eh, axis=-1))
        e = eh / em[..., None]
        if dist is None:
            p = erfa.ldsun(p, e, em)
        else:
            # The body seen from the Sun: the Earth's vector plus the geocentric one.
            q = np.asarray(dist, dtype=float)[..., None] * p + eh
            q = q / np.sqrt(np.sum(q * q, axis=-1))[..., None]
            p = erfa.ld(1.0, p, q, e, em, _DEFLECTION_LIMIT)
        v = pvb["v"] / C_AU_PER_DAY  # in units of c
        bm1 = np.sqrt(1 - np.sum(v * v, axis=-1))
        p = erfa.ab(p, v, em, bm1)
        p = erfa.rxp(erfa.pnm80(jd_tt, 0.0), p)
    ra_true, de_true, _ = radec(p[..., 0], p[..., 1], p[..., 2])
    return ra_true, de_true


def apparent_sidereal_time(jd_ut: Floats, lon: float) -> Floats:
    """Local apparent sidereal time, hours (not reduced): the library's mean
    sidereal time plus the equation of the equinoxes (erfa.eqeq94).  With it
    the hour angle of an apparent place of date is the telescope's."""
    import erfa  # only for the apparent place and the true sidereal time

    jd_ut = np.asarray(jd_ut, dtype=float)
    lst_h, _ = Q.lst(lon, jd_ut)
    with np.errstate(invalid="ignore"):
        eqeq = erfa.eqeq94(terrestrial_time(jd_ut), 0.0)
    return lst_h + eqeq * RAD2DEG / 15
