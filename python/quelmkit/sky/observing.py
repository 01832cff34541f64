"""The tool's precise chain: comets, the Sun and the Moon from one
Observer and one Air, as the columns of an ephemeris and as cheap tracks
for the root finders of the nights.

The comet's orbit stays the library's (truear, two-body); the Earth, the
Sun seen from it and the Moon come from `bodies` (DE421, ERFA outside it),
the apparent place and Alt/Az from `topocentric`, the refraction from the
site's Air.  The tracks sample the geocentric apparent place (true equator
of date, AU) and move it to the site exactly at each time asked for: what
they leave out is the diurnal aberration (0.3" at most) and the chord of
the sampling step (SUN_STEP, MOON_STEP: 0.05" and 0.6").

Times are UT Julian days unless named TT, angles degrees (RA hours),
distances AU, elevations metres.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

import numpy as np

from ..vec._arrays import Floats
from . import bodies, refraction
from .constants import AU_KM, C_AU_PER_DAY, DAY_S, JD_J2000, RAD2DEG
from .times import delta_t, terrestrial_time
from .topocentric import (
    EARTH_ROTATION_RAD_PER_DAY,
    Air,
    Frame,
    Observer,
    apparent,
    comet_astrometric,
    point,
    radec,
    separation,
    site_vectors,
    sun_pointing,
)

if TYPE_CHECKING:
    from .places import Orbits

MOON_RADIUS_KM = 1737.4  # mean radius
SUN_RADIUS_KM = 695700.0  # IAU 2015 nominal
# Sampling steps of the tracks, days: the Sun's chord over 2 h (5' of arc)
# departs from the arc by 0.05" (a grazing sunset at 80 deg needs it), the
# Moon's over 30 minutes (0.27 deg) by 0.6".
SUN_STEP = 1 / 12
MOON_STEP = 1 / 48


# A Frame is interpolated from samples every 2 days of TT from J2000 (see
# frame_at): the matrix and the equation of the equinoxes depart by 0.02"
# from their chord (the 13.7-day nutation), at a fraction of the cost of
# ERFA's models at every time; samples fixed in time give a night the
# same values in any run.
_FRAME_STEP = 2.0  # days


def frame_at(jd_ut: Floats, jd_tt: Floats) -> Frame:
    """Frame.at by a linear interpolation of samples: the
    bias-precession-nutation matrix elementwise, and the apparent sidereal
    time as the Earth rotation angle (exact, cheap) plus the interpolated
    difference."""
    import erfa

    jd_ut = np.asarray(jd_ut, dtype=float)
    jd_tt = np.asarray(jd_tt, dtype=float)
    finite = jd_tt[np.isfinite(jd_tt)]
    if not finite.size:
        return Frame.at(jd_ut, jd_tt)
    first = np.floor((float(finite.min()) - JD_J2000) / _FRAME_STEP)
    last = np.floor((float(finite.max()) - JD_J2000) / _FRAME_STEP) + 1
    grid_tt = JD_J2000 + _FRAME_STEP * np.arange(first, last + 1)
    # Each sample's UT from its own TT, so that it is the same in any run.
    grid_ut = grid_tt - delta_t(grid_tt) / DAY_S
    coarse = Frame.at(grid_ut, grid_tt)
    with np.errstate(invalid="ignore"):
        era = erfa.era00(grid_ut, 0.0)
    # GAST - ERA (the equation of the origins' negative): slow, unwrapped.
    gap = np.unwrap(coarse.gast - era)
    flat = jd_tt.reshape(-1)
    npb = np.empty(flat.shape + (3, 3))
    for i in range(3):
        for j in range(3):
            npb[:, i, j] = np.interp(flat, grid_tt, coarse.npb[:, i, j])
    with np.errstate(invalid="ignore"):
        gast = erfa.era00(jd_ut, 0.0) + np.interp(flat, grid_tt, gap).reshape(jd_tt.shape)
    return Frame(npb.reshape(jd_tt.shape + (3, 3)), np.remainder(gast, 2 * np.pi))


def observer_at(jd_ut: Floats, lat: float, lon: float, elevation: float) -> Observer:
    """Observer.at with frame_at's Frame, the TT of the tool's Delta T."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    jd_tt = terrestrial_time(jd_ut)
    frame = frame_at(jd_ut, jd_tt)
    site = site_vectors(frame, lat, lon, elevation)
    return Observer(jd_ut, jd_tt, lat, lon, elevation, bodies.earth(jd_tt), frame, site)


def _norm(p: np.ndarray) -> np.ndarray:
    return np.asarray(np.sqrt(np.sum(p * p, axis=-1)))


def _mean_of_date(v: np.ndarray, jd_tt: Floats) -> tuple[Floats, Floats]:
    """(ra h, dec deg) of an ICRS vector in the mean equator and equinox of
    the date (IAU 2006 bias-precession, no nutation, no aberration)."""
    import erfa

    from .topocentric import _quiet

    with _quiet():
        m = erfa.pmat06(jd_tt, 0.0)
    return radec(np.einsum("...ij,...j->...i", m, v))


@dataclass
class CometSky:
    """What the ephemeris shows of comets at some times, and the vectors
    the Moon's separation takes."""

    columns: dict[str, Any]
    astrometric: np.ndarray  # (..., 3) AU ICRS from the observer of RA/Dec
    observer: Observer
    topocentric: bool


def comet_sky(
    orbits: Orbits,
    jd_ut: Floats,
    lat: float,
    lon: float,
    elevation: float,
    air: Air,
    topocentric: bool = True,
) -> CometSky:
    """The places of comets (orbits broadcasting against jd_ut): RA/Dec
    J2000 and of date from the site (topocentric) or the Earth's centre,
    the apparent place from the same, and Alt/Az always from the site in its
    air.  Columns as observation.observe names them."""
    obs = observer_at(jd_ut, lat, lon, elevation)
    geo, helio, _ = comet_astrometric(orbits, obs.jd_tt, obs.earth, obs.site[0])
    p = point(geo, helio, obs, air)
    ra, de, delta, ra_app, de_app = p.ra, p.de, p.delta, p.ra_app, p.de_app
    sun_from = -(obs.earth.p + obs.site[0])
    if not topocentric:
        geo, helio, _ = comet_astrometric(orbits, obs.jd_tt, obs.earth, None)
        ra, de = radec(geo)
        delta = _norm(geo)
        ra_app, de_app = radec(apparent(geo, helio, obs.earth, obs.frame, None))
        sun_from = -obs.earth.p
    ra_date, de_date = _mean_of_date(geo, obs.jd_tt)
    sun_ra, sun_de = radec(sun_from)
    # The Sun's geometric altitude from the site (the sky's state of a row).
    sun_alt = sun_pointing(obs, Air(0.0)).alt_geometric
    columns = {
        "ra": ra, "de": de, "ra_date": ra_date, "de_date": de_date, "delta": delta,
        "r": _norm(helio), "elong": separation(geo, sun_from * np.ones_like(geo)),
        "phase": separation(-helio, -geo), "alt": p.alt, "az": p.az, "ra_app": ra_app,
        "de_app": de_app, "sun_ra": sun_ra, "sun_de": sun_de, "sun_alt": sun_alt,
    }  # fmt: skip
    return CometSky(columns, geo, obs, topocentric)


def comet_radec_pair(
    orbits: Orbits,
    jd_ut: Floats,
    half: float,
    lat: float,
    lon: float,
    elevation: float,
    topocentric: bool,
    observer: Observer | None = None,
) -> tuple[tuple[Floats, Floats], tuple[Floats, Floats]]:
    """Astrometric (ra h, dec deg) J2000 of comets from the site or the
    Earth's centre at jd_ut - half and jd_ut + half (days), alone: for the
    sky motion.  observer: jd_ut's, if the caller has it.  Its Earth is
    carried by its velocity: the acceleration leaves 0.3 km in 5 minutes,
    the same on both sides, which the motion's difference cancels."""
    jd_ut = np.asarray(jd_ut, dtype=float)
    if observer is None:
        observer = observer_at(jd_ut, lat, lon, elevation)
    e = observer.earth
    out = []
    for shift in (-half, half):
        frame = Frame(observer.frame.npb, observer.frame.gast + EARTH_ROTATION_RAD_PER_DAY * shift)
        site = site_vectors(frame, lat, lon, elevation)[0] if topocentric else None
        moved = bodies.Earth(e.p + e.v * shift, e.v, e.vb, e.vs, e.source)
        geo, _, _ = comet_astrometric(orbits, observer.jd_tt + shift, moved, site)
        out.append(radec(geo))
    return out[0], out[1]


def moon_separation(sky: CometSky) -> Floats:
    """Degrees from the Moon's centre to each comet of sky, both astrometric
    from the same observer (the site, or the Earth's centre)."""
    obs = sky.observer
    site = obs.site[0] if sky.topocentric else None
    topo, _ = bodies.moon_astrometric(obs.jd_tt, obs.earth.source, obs.earth, site)
    return separation(sky.astrometric, topo * np.ones_like(sky.astrometric))


def moon_phase(jd_ut: Floats) -> tuple[Floats, Floats]:
    """(illuminated fraction [0, 1], elongation from the Sun deg) of the
    Moon from the Earth's centre, precise source."""
    jd_tt = terrestrial_time(np.asarray(jd_ut, dtype=float))
    moon, _ = bodies.moon_geometric(jd_tt)
    sun = -bodies.earth(jd_tt).p
    elong = separation(moon, sun)
    i = separation(sun - moon, -moon)  # the Sun-Moon-Earth angle
    return (1 + np.cos(np.radians(i))) / 2, elong


def semidiameter(dist_au: Floats, radius_km: float = MOON_RADIUS_KM) -> Floats:
    """Angular radius, degrees, of a body of radius_km at dist_au."""
    return np.arcsin(radius_km / (np.asarray(dist_au, dtype=float) * AU_KM)) * RAD2DEG


class ApparentTrack:
    """A body's geocentric apparent vector (true equator of date, AU) and
    the Greenwich apparent sidereal time sampled every `step` days from t0
    and interpolated linearly; the site is then taken off exactly."""

    def __init__(self, t0: float, t1: float, step: float, body: str) -> None:
        from .tracks import Sampled

        # Samples at whole steps from J2000: a night's in any run alike.
        first = np.floor((float(t0) - JD_J2000) / step)
        last = max(first + 1, np.ceil((float(t1) - JD_J2000) / step) + 1)
        grid = JD_J2000 + step * np.arange(first, last + 1)
        jd_tt = terrestrial_time(grid)
        frame = frame_at(grid, jd_tt)
        earth = bodies.earth(jd_tt)
        if body == "moon":
            astro, _ = bodies.moon_astrometric(jd_tt, bodies.PRECISE, earth, None)
            helio = earth.p + astro
        else:
            tau = _norm(earth.p) / C_AU_PER_DAY
            astro = -earth.p - earth.vs * tau[..., None]
            helio = None
        u = apparent(astro, helio, earth, frame, None) * _norm(astro)[..., None]
        self.track = Sampled(grid[0], step, u[:, 0], u[:, 1], u[:, 2])
        self.gast = Sampled(grid[0], step, np.unwrap(frame.gast), grid * 0, grid * 0)

    def topocentric(
        self, t: Floats, lat: Floats, lon: Floats, elevation: Floats = 0.0
    ) -> tuple[Floats, Floats]:
        """(geometric altitude deg, distance AU) from the site at times t."""
        from .apparent import observer_axes
        from .places import vector_altitude

        t = np.asarray(t, dtype=float)
        x, y, z = self.track.at(t)
        theta = self.gast.at(t)[0] + np.radians(lon)
        rc, zs = observer_axes(lat, elevation)
        x, y, z = x - rc * np.cos(theta), y - rc * np.sin(theta), z - zs
        phi = np.radians(lat)
        h = vector_altitude(x, y, z, theta, np.sin(phi), np.cos(phi))
        return h, np.sqrt(x * x + y * y + z * z)


def sun_track(t0: float, t1: float) -> ApparentTrack:
    return ApparentTrack(t0, t1, SUN_STEP, "sun")


def moon_track(t0: float, t1: float) -> ApparentTrack:
    return ApparentTrack(t0, t1, MOON_STEP, "moon")


def limb_altitude(track: ApparentTrack, t: Floats, lat: float, lon: float,
                  elevation: float, air: Air) -> Floats:  # fmt: skip
    """Refracted altitude (deg) of the Moon's upper limb: its rising and
    setting are where it crosses 0."""
    h, dist = track.topocentric(t, lat, lon, elevation)
    return refraction.refracted(h, air.pressure_hpa, air.temperature_c) + semidiameter(dist)


def sunset_depression(air: Air) -> float:
    """Degrees of the Sun's centre below the geometric horizon at sunset
    and sunrise: its semidiameter (16') and the air's refraction of the
    horizon (34' for 1010 hPa, 10 C)."""
    sd = float(semidiameter(1.0, SUN_RADIUS_KM))
    if float(np.mean(air.pressure_hpa)) <= 0:
        return sd
    return sd + float(
        refraction.bennett(0.0, np.mean(air.pressure_hpa), np.mean(air.temperature_c))
    )


def rotation_rate() -> float:
    """The sky's turn, radians per day of UT1, for tracks between samples."""
    return EARTH_ROTATION_RAD_PER_DAY
