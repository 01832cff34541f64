"""Places as an observer points: astrometric from the site, apparent of
date, and Alt/Az in the site's air.

The comet's orbit comes from the library (truear, two-body, J2000
ecliptic); the Earth from `bodies`.  The apparent place adds the Sun's light
deflection (erfa.ld), the aberration of the site's barycentric velocity
(annual and diurnal, erfa.ab) and the IAU 2006/2000B precession-nutation
(erfa.pn06 with nut00b); the hour angle takes the Greenwich apparent sidereal time of
the same matrix (erfa.gst06), so that a place of the true equator and
equinox meets the meridian of the Earth it is seen from.  Polar motion
(under 0.5", a few metres of the site) is left out.

Vectors are (..., 3) arrays, ICRS / J2000 mean equator, AU and AU/day;
times Julian days, UT (UT1) and TT given apart so that a caller keeps one
Delta T; angles in degrees, elevation in metres.  Places of shape (n, m)
broadcast against times of shape (m,).
"""

from __future__ import annotations

import warnings
from contextlib import contextmanager
from dataclasses import dataclass
from typing import TYPE_CHECKING, Iterator

import numpy as np

from ..vec._arrays import Floats
from . import bodies, refraction
from .constants import C_AU_PER_DAY, DEG2RAD, EPS_J2000, PI, RAD2DEG

if TYPE_CHECKING:
    from .places import Orbits

# The Earth's rotation, radians per day of UT1 (the ERA's rate).
EARTH_ROTATION_RAD_PER_DAY = 2 * PI * 1.00273781191135448
# Light-time iteration: 1e-9 day is 0.1 ms.
LIGHT_TIME_TOLERANCE = 1e-9
LIGHT_TIME_PASSES = 10
# erfa.ld's limiter: the bending fades out inside the Sun's disc.
_DEFLECTION_LIMIT = 1e-6


@contextmanager
def _quiet() -> Iterator[None]:
    """ERFA's "dubious year" outside 1900-2100 silenced: its models hold far
    longer than any place needs."""
    import erfa

    with warnings.catch_warnings(), np.errstate(invalid="ignore"):
        warnings.simplefilter("ignore", erfa.ErfaWarning)
        yield


@dataclass(frozen=True)
class Frame:
    """The sky of the date at times of shape (m,): the celestial-to-true
    matrix (bias, precession, nutation) and the Greenwich apparent sidereal
    time, radians."""

    npb: np.ndarray  # (m, 3, 3)
    gast: np.ndarray  # (m,) radians

    @classmethod
    def at(cls, jd_ut: Floats, jd_tt: Floats) -> Frame:
        """The IAU 2006 precession with the IAU 2000B nutation: 1 mas from
        2000A's (1995-2050) at a sixteenth of its cost."""
        import erfa

        with _quiet():
            dpsi, deps = erfa.nut00b(jd_tt, 0.0)
            npb = erfa.pn06(jd_tt, 0.0, dpsi, deps)[-1]
            gast = erfa.gst06(jd_ut, 0.0, jd_tt, 0.0, npb)
        return cls(np.asarray(npb), np.asarray(gast))


def site_vectors(
    frame: Frame, lat: Floats, lon: Floats, elevation: Floats = 0.0
) -> tuple[np.ndarray, np.ndarray]:
    """(position AU, velocity AU/day) of the site from the Earth's centre,
    ICRS, (m, 3): the WGS84 site turned by the apparent sidereal time, then
    out of the true equator of the date."""
    from .apparent import observer_axes

    rc, z = observer_axes(lat, elevation)
    theta = frame.gast + lon * DEG2RAD
    c, s = np.cos(theta), np.sin(theta)
    p = np.stack(np.broadcast_arrays(rc * c, rc * s, z), axis=-1)
    w = EARTH_ROTATION_RAD_PER_DAY
    v = np.stack(np.broadcast_arrays(-w * rc * s, w * rc * c, 0.0 * c), axis=-1)
    # Of the date back to the ICRS: the matrix's transpose.
    back = np.swapaxes(frame.npb, -1, -2)
    return np.einsum("...ij,...j->...i", back, p), np.einsum("...ij,...j->...i", back, v)


def _norm(p: np.ndarray) -> np.ndarray:
    return np.asarray(np.sqrt(np.sum(p * p, axis=-1)))


def comet_astrometric(
    orbit: Orbits, jd_tt: Floats, earth: bodies.Earth, observer: np.ndarray | None = None
) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """(astrometric vector (..., 3) AU ICRS from the observer, the comet's
    heliocentric vector when its light left, light time in days).  observer:
    the site's geocentric position (ICRS, AU), None for the Earth's centre.
    The Sun's barycentric motion over the light time is kept, as the
    comet's orbit is about the moving Sun (0.014 km/s, v/c: 0.01" at any
    distance)."""
    from .places import Q

    jd_tt = np.asarray(jd_tt, dtype=float)
    obs = earth.p if observer is None else earth.p + observer
    shape = np.broadcast_shapes(np.shape(jd_tt), np.shape(orbit.tp))
    tau = np.zeros(shape)
    ce, se = np.cos(EPS_J2000), np.sin(EPS_J2000)
    for _ in range(LIGHT_TIME_PASSES):
        r, lon, lat = Q.truear(
            orbit.q, orbit.e, (jd_tt - tau) - orbit.tp, orbit.peri, orbit.node, orbit.incl
        )
        cl = np.cos(lat)
        x, y, z = r * cl * np.cos(lon), r * cl * np.sin(lon), r * np.sin(lat)
        helio = np.stack(np.broadcast_arrays(x, y * ce - z * se, y * se + z * ce), axis=-1)
        geo = helio - obs - earth.vs * tau[..., None]
        new_tau = _norm(geo) / C_AU_PER_DAY
        with np.errstate(invalid="ignore"):
            settled = not np.any(np.abs(new_tau - tau) > LIGHT_TIME_TOLERANCE)
        tau = new_tau
        if settled:
            break
    return geo, helio, tau


def apparent(
    astrometric: np.ndarray,
    helio: np.ndarray | None,
    earth: bodies.Earth,
    frame: Frame,
    site: tuple[np.ndarray, np.ndarray] | None = None,
) -> np.ndarray:
    """Unit vector (..., 3) of the apparent place, true equator and equinox
    of the date, of an astrometric vector (AU, ICRS) seen from the Earth's
    centre or from site (its position and velocity): deflected by the Sun
    (helio: the body from the Sun, None for a star), aberrated by the
    observer's barycentric velocity, then precessed and nutated."""
    import erfa

    obs_p, obs_v = earth.p, earth.vb
    if site is not None:
        obs_p, obs_v = obs_p + site[0], obs_v + site[1]
    u = astrometric / _norm(astrometric)[..., None]
    em = _norm(obs_p)
    e = obs_p / em[..., None]
    with _quiet():
        if helio is None:
            u = erfa.ldsun(u, e, em)
        else:
            q = helio / _norm(helio)[..., None]
            u = erfa.ld(1.0, u, q, e, em, _DEFLECTION_LIMIT)
        v = obs_v / C_AU_PER_DAY
        u = erfa.ab(u, v, em, np.sqrt(1 - np.sum(v * v, axis=-1)))
    return np.asarray(np.einsum("...ij,...j->...i", frame.npb, u))


def radec(u: np.ndarray) -> tuple[Floats, Floats]:
    """(ra h in [0, 24), dec deg) of a vector (..., 3)."""
    ra = np.remainder(np.arctan2(u[..., 1], u[..., 0]) * RAD2DEG / 15, 24.0)
    de = np.arctan2(u[..., 2], np.hypot(u[..., 0], u[..., 1])) * RAD2DEG
    return np.where(ra >= 24, 0.0, ra), de


def horizon(u_true: np.ndarray, frame: Frame, lat: Floats, lon: Floats) -> tuple[Floats, Floats]:
    """(azimuth from the north through the east [0, 360), geometric
    altitude) in degrees of an apparent topocentric unit vector of the true
    equator of date, for the site's normal (geodetic latitude)."""
    ha = frame.gast + lon * DEG2RAD - np.arctan2(u_true[..., 1], u_true[..., 0])
    de = np.arctan2(u_true[..., 2], np.hypot(u_true[..., 0], u_true[..., 1]))
    phi = lat * DEG2RAD
    sh, ch, sd, cd = np.sin(ha), np.cos(ha), np.sin(de), np.cos(de)
    sp, cp = np.sin(phi), np.cos(phi)
    # East, north and up components of the direction.
    x = -sh * cd
    y = sd * cp - ch * cd * sp
    zu = sd * sp + ch * cd * cp
    az = np.remainder(np.arctan2(x, y) * RAD2DEG, 360.0)
    alt = np.arctan2(zu, np.hypot(x, y)) * RAD2DEG
    return np.where(az >= 360.0, 0.0, az), alt


@dataclass(frozen=True)
class Pointing:
    """A body from the site, as a telescope points at it."""

    ra: np.ndarray  # hours, astrometric J2000 (ICRS), from the site
    de: np.ndarray  # degrees
    delta: np.ndarray  # AU, from the site
    ra_app: np.ndarray  # hours, apparent, true equator and equinox of the date
    de_app: np.ndarray  # degrees
    az: np.ndarray  # degrees from the north through the east
    alt_geometric: np.ndarray  # degrees, the airless altitude
    alt: np.ndarray  # degrees in [-90, 90], refracted above a geometric -1 deg


@dataclass(frozen=True)
class Air:
    """The site's air for refraction: pressure (hPa; 0 for none) and
    temperature (C)."""

    pressure_hpa: Floats = refraction.STANDARD_PRESSURE_HPA
    temperature_c: Floats = refraction.DEFAULT_TEMPERATURE_C

    @classmethod
    def of_site(
        cls,
        elevation: Floats,
        pressure_hpa: Floats | None = None,
        temperature_c: Floats | None = None,
    ) -> Air:
        """The given pressure, else the standard atmosphere's at elevation
        (m); the given temperature, else the stated default."""
        return cls(
            refraction.pressure_at(elevation) if pressure_hpa is None else pressure_hpa,
            refraction.DEFAULT_TEMPERATURE_C if temperature_c is None else temperature_c,
        )

    def describe(self) -> str:
        """What the header says of the refraction."""
        if np.all(np.asarray(self.pressure_hpa) == 0):
            return "refraction: none (pressure 0)"
        return "refraction: %s, %.1f hPa, %.1f C" % (
            refraction.MODEL, np.mean(self.pressure_hpa), np.mean(self.temperature_c),
        )  # fmt: skip


@dataclass(frozen=True)
class Observer:
    """A site at times of shape (m,), with what every body seen from it
    shares: the Earth, the sky of the date, the site's vectors."""

    jd_ut: np.ndarray  # UT1
    jd_tt: np.ndarray  # TT
    lat: Floats  # degrees, geodetic (WGS84)
    lon: Floats  # degrees, east
    elevation: Floats  # metres above the ellipsoid
    earth: bodies.Earth
    frame: Frame
    site: tuple[np.ndarray, np.ndarray]  # AU, AU/day from the Earth's centre, ICRS

    @classmethod
    def at(
        cls,
        jd_ut: Floats,
        jd_tt: Floats,
        lat: Floats,
        lon: Floats,
        elevation: Floats = 0.0,
        source: str = bodies.PRECISE,
    ) -> Observer:
        jd_ut = np.asarray(jd_ut, dtype=float)
        jd_tt = np.asarray(jd_tt, dtype=float)
        frame = Frame.at(jd_ut, jd_tt)
        site = site_vectors(frame, lat, lon, elevation)
        return cls(jd_ut, jd_tt, lat, lon, elevation, bodies.earth(jd_tt, source), frame, site)


def point(
    astrometric_site: np.ndarray, helio: np.ndarray | None, observer: Observer, air: Air
) -> Pointing:
    """The Pointing of a body whose astrometric vector from the site is
    astrometric_site (AU, ICRS) and heliocentric vector helio (AU)."""
    ra, de = radec(astrometric_site)
    u = apparent(astrometric_site, helio, observer.earth, observer.frame, observer.site)
    ra_app, de_app = radec(u)
    az, alt0 = horizon(u, observer.frame, observer.lat, observer.lon)
    alt = refraction.refracted(alt0, air.pressure_hpa, air.temperature_c)
    return Pointing(ra, de, _norm(astrometric_site), ra_app, de_app, az, alt0, alt)


def comet_pointing(orbit: Orbits, observer: Observer, air: Air) -> Pointing:
    """Comets (orbit: columns (n, 1) against the observer's times (m,))
    from the site."""
    geo, helio, _ = comet_astrometric(orbit, observer.jd_tt, observer.earth, observer.site[0])
    return point(geo, helio, observer, air)


def moon_pointing(observer: Observer, air: Air) -> Pointing:
    """The Moon's centre from the site, from the observer's source."""
    e, site = observer.earth, observer.site[0]
    topo, _ = bodies.moon_astrometric(observer.jd_tt, e.source, e, site)
    return point(topo, e.p + site + topo, observer, air)


def sun_pointing(observer: Observer, air: Air) -> Pointing:
    """The Sun's centre from the site (for twilight and elongation)."""
    e, site = observer.earth, observer.site[0]
    tau = _norm(e.p + site) / C_AU_PER_DAY
    # The Sun's barycentric place when its light left, from the site.
    topo = -(e.p + site) - e.vs * tau[..., None]
    return point(topo, None, observer, air)


def separation(a: np.ndarray, b: np.ndarray) -> Floats:
    """Angle (deg) between vectors (..., 3), stable near 0 and 180."""
    c = np.cross(a, b)
    return np.arctan2(_norm(c), np.sum(a * b, axis=-1)) * RAD2DEG
