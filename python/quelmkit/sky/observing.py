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
SUN_COARSE = 6  # the Sun itself every 12 h, the 2-h samples by a cubic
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

    jd_ut = np.asarray(jd_ut, dtype=float)
    jd_tt = np.asarray(jd_tt, dtype=float)
    finite = jd_tt[np.isfinite(jd_tt)]
    if not finite.size:
        return Frame.at(jd_ut, jd_tt)
    first = np.floor((float(finite.min()) - JD_J2000) / _FRAME_STEP)
    last = np.floor((float(finite.max()) - JD_J2000) / _FRAME_STEP) + 1
    index = np.arange(first, last + 1).astype(np.int64)
    grid_tt = JD_J2000 + _FRAME_STEP * index
    npb_s, gap = _frame_samples(index)
    flat = jd_tt.reshape(-1)
    npb = np.empty(flat.shape + (3, 3))
    for i in range(3):
        for j in range(3):
            npb[:, i, j] = np.interp(flat, grid_tt, npb_s[:, i, j])
    gast = earth_rotation_angle(jd_ut) + np.interp(flat, grid_tt, gap).reshape(jd_tt.shape)
    return Frame(npb.reshape(jd_tt.shape + (3, 3)), np.remainder(gast, 2 * np.pi))


# The Frame's samples by their index from J2000 (each the same in any run):
# a process that asks for a night again, or the Sun and the comets of the
# same nights, computes them once.
_SAMPLES: dict[int, tuple[np.ndarray, float]] = {}


def _frame_samples(index: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(matrices (k, 3, 3), GAST - ERA radians (k,)) of the samples index."""
    missing = [int(i) for i in index if int(i) not in _SAMPLES]
    if missing:
        tt = JD_J2000 + _FRAME_STEP * np.asarray(missing, dtype=float)
        # Each sample's UT from its own TT.
        ut = tt - delta_t(tt) / DAY_S
        coarse = Frame.at(ut, tt)
        # GAST - ERA (the equation of the origins' negative): slow and
        # small, reduced to [-pi, pi) each on its own.
        gap = _small_angle(coarse.gast - earth_rotation_angle(ut))
        for k, i in enumerate(missing):
            _SAMPLES[i] = (coarse.npb[k], float(gap[k]))
    got = [_SAMPLES[int(i)] for i in index]
    return np.array([g[0] for g in got]), np.array([g[1] for g in got])


def earth_rotation_angle(jd_ut: Floats) -> np.ndarray:
    """The Earth rotation angle (IAU 2000), radians in [0, 2 pi), of UT1
    Julian days: ERFA's era00 formula, the whole days apart."""
    d = np.asarray(jd_ut, dtype=float) - JD_J2000
    turns = np.remainder(d, 1.0) + 0.7790572732640 + 0.00273781191135448 * d
    return np.asarray(2 * np.pi * np.remainder(turns, 1.0))


def _small_angle(a: Floats) -> np.ndarray:
    """An angle (radians) reduced to [-pi, pi)."""
    return np.asarray(np.remainder(np.asarray(a) + np.pi, 2 * np.pi) - np.pi)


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


def _apparent_geocentric(grid: np.ndarray, body: str) -> np.ndarray:
    """The body's geocentric apparent vector (true equator of date, AU) at
    the UT Julian days grid, (len(grid), 3)."""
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
    return np.asarray(apparent(astro, helio, earth, frame, None) * _norm(astro)[..., None])


def _cubic(coarse: np.ndarray, k: int) -> np.ndarray:
    """Samples every k-th made from coarse ones (rows, one before the first
    and two after the last) by four-point Lagrange interpolation: for the
    Sun's path, 12 h apart, it departs from the path by 1e-4"."""
    u = (np.arange(k) / k)[:, None]
    w = (-u * (u - 1) * (u - 2) / 6, (u + 1) * (u - 1) * (u - 2) / 2,
         -(u + 1) * u * (u - 2) / 2, (u + 1) * u * (u - 1) / 6)  # fmt: skip
    n = coarse.shape[0] - 3
    out = sum(w[i][None, :, :] * coarse[i : i + n, None, :] for i in range(4))
    return np.asarray(out).reshape(n * k, coarse.shape[1])


class ApparentTrack:
    """A body's geocentric apparent vector (true equator of date, AU) and
    the Greenwich apparent sidereal time sampled every `step` days from t0
    and interpolated linearly; the site is then taken off exactly.  With
    coarse = k the body itself is computed every k steps only, and the
    samples between by a cubic (for the Sun, whose path is smooth)."""

    def __init__(self, t0: float, t1: float, step: float, body: str, coarse: int = 1) -> None:

        from .tracks import Sampled

        # Samples at whole steps from J2000: a night's in any run alike.
        big = step * coarse
        first = np.floor((float(t0) - JD_J2000) / big)
        last = max(first + 1, np.ceil((float(t1) - JD_J2000) / big) + 1)
        if coarse == 1:
            grid = JD_J2000 + step * np.arange(first, last + 1)
            u = _apparent_geocentric(grid, body)
        else:
            wide = JD_J2000 + big * np.arange(first - 1, last + 2)
            u = _cubic(_apparent_geocentric(wide, body), coarse)
            grid = JD_J2000 + step * np.arange(first * coarse, first * coarse + len(u))
        # The sidereal time as the rotation angle (exact at each time asked
        # for) and the slow rest, sampled.
        few = grid[::coarse]
        slow = frame_at(few, terrestrial_time(few)).gast - earth_rotation_angle(few)
        self.track = Sampled(grid[0], step, u[:, 0], u[:, 1], u[:, 2])
        self.slow = Sampled(few[0], big, _small_angle(slow), few * 0, few * 0)

    def topocentric(
        self, t: Floats, lat: Floats, lon: Floats, elevation: Floats = 0.0
    ) -> tuple[Floats, Floats]:
        """(geometric altitude deg, distance AU) from the site at times t."""
        import erfa

        from .apparent import observer_axes
        from .places import vector_altitude

        t = np.asarray(t, dtype=float)
        x, y, z = self.track.at(t)
        with np.errstate(invalid="ignore"):
            theta = erfa.era00(t, 0.0) + self.slow.at(t)[0] + np.radians(lon)
        rc, zs = observer_axes(lat, elevation)
        x, y, z = x - rc * np.cos(theta), y - rc * np.sin(theta), z - zs
        phi = np.radians(lat)
        h = vector_altitude(x, y, z, theta, np.sin(phi), np.cos(phi))
        return h, np.sqrt(x * x + y * y + z * z)


def sun_track(t0: float, t1: float) -> ApparentTrack:
    return ApparentTrack(t0, t1, SUN_STEP, "sun", SUN_COARSE)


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
