"""The Earth (and so the Sun seen from it) and the Moon, from a chosen source.

Three sources sit behind one interface so that the tool can compare them:

- "precise": the Earth and the Moon from JPL DE421 (the kernel the
  skyfield-data package ships, read by jplephem: 1 us a time) within its
  span 1899-07-29..2053-10-09; outside it, or without those packages, from
  ERFA: epv00 for the Earth (3 km median, 11 km worst off DE421 over
  1900-2053: 0.3" at 0.05 AU; 30 us a time) and moon98 for the Moon (2"
  median, 18" worst);
- "erfa": ERFA alone, at every date;
- "library": the library's own Sun and Moon series (sunpos, moonpos): the
  Earth 6.4e-5 AU off on a typical day of 2026, the Moon up to 6.5'.

Vectors are (..., 3) arrays in the ICRS / J2000 mean equator, AU and AU per
day; times are Julian days TT (the tool's TDB: 1.7 ms apart at most).
"""

from __future__ import annotations

import warnings
from dataclasses import dataclass

import numpy as np

from ..vec._arrays import Floats
from . import kernel
from .constants import AU_KM, C_AU_PER_DAY, EPS_J2000
from .kernel import de421 as _de421

PRECISE = "precise"
ERFA = "erfa"
LIBRARY = "library"
SOURCES = (PRECISE, ERFA, LIBRARY)

# DE421's span, Julian days TDB (its segments run 1899-07-29 .. 2053-10-09).
DE421_SPAN = (kernel.FIRST, kernel.LAST)

# Step of the central difference that gives the library Earth a velocity:
# its error (the acceleration's third derivative) stays under 1e-12 AU/day.
_LIBRARY_VELOCITY_STEP = 0.05  # days


@dataclass(frozen=True)
class Earth:
    """The Earth at an array of times: p, v its heliocentric position and
    velocity, vb its barycentric velocity (what the aberration takes), vs the
    Sun's barycentric velocity (the Sun moves while the light of a comet is
    on its way)."""

    p: np.ndarray  # AU, heliocentric, ICRS
    v: np.ndarray  # AU/day
    vb: np.ndarray  # AU/day, barycentric
    vs: np.ndarray  # AU/day, the Sun's barycentric velocity
    source: str


def _ecliptic_to_equatorial(x: Floats, y: Floats, z: Floats) -> np.ndarray:
    ce, se = np.cos(EPS_J2000), np.sin(EPS_J2000)
    return np.stack(np.broadcast_arrays(x, y * ce - z * se, y * se + z * ce), axis=-1)


def _library_earth_p(jd_tt: np.ndarray) -> np.ndarray:
    from .places import sun_j2000

    sun = sun_j2000(jd_tt)
    return -_ecliptic_to_equatorial(sun.xs, sun.ys, sun.zs)


def _inside_de421(jd_tt: np.ndarray) -> np.ndarray | None:
    """The mask of jd_tt within DE421, or None where the kernel is absent."""
    if _de421() is None:
        return None
    return np.asarray((jd_tt >= DE421_SPAN[0]) & (jd_tt <= DE421_SPAN[1]))


def _segments(
    terms: tuple[tuple[float, int, int], ...], t: np.ndarray
) -> tuple[np.ndarray, np.ndarray]:
    """Sum of DE421 segments (sign, centre, target) at t (TDB): (position
    AU, velocity AU/day), (len(t), 3)."""
    kernel = _de421()
    p = np.zeros((len(t), 3))
    v = np.zeros((len(t), 3))
    for sign, centre, target in terms:
        pk, vk = kernel[centre, target].compute_and_differentiate(t)  # km, km/day
        p += sign * np.asarray(pk).T
        v += sign * np.asarray(vk).T
    return p / AU_KM, v / AU_KM


# The Earth and the Sun about the solar system's barycentre, the Moon about
# the Earth (both about the Earth-Moon barycentre).
_EARTH_BARY = ((1.0, 0, 3), (1.0, 3, 399))
_SUN_BARY = ((1.0, 0, 10),)
_MOON_GEO = ((1.0, 3, 301), (-1.0, 3, 399))


def earth(jd_tt: Floats, source: str = PRECISE) -> Earth:
    """The Earth at the times jd_tt (TT) from source ("precise": DE421,
    else ERFA epv00; "erfa": epv00; "library": the library's Sun series,
    its velocity by a central difference and no barycentre, as the library
    knows none)."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    if source in (PRECISE, ERFA):
        import erfa

        flat = jd_tt.reshape(-1)
        inside = _inside_de421(flat) if source == PRECISE else None
        ph, vh, vb = (np.empty((len(flat), 3)) for _ in range(3))
        outside = np.ones(len(flat), bool) if inside is None else ~inside
        if np.any(outside):
            # epv00 warns outside 1900-2100; it stays within tens of km to
            # 1600 and 2400, far inside what a place needs.
            with warnings.catch_warnings(), np.errstate(invalid="ignore"):
                warnings.simplefilter("ignore", erfa.ErfaWarning)
                pvh, pvb = erfa.epv00(flat[outside], 0.0)
            ph[outside], vh[outside], vb[outside] = pvh["p"], pvh["v"], pvb["v"]
        if inside is not None and np.any(inside):
            pe, ve = _segments(_EARTH_BARY, flat[inside])
            ps, vs = _segments(_SUN_BARY, flat[inside])
            ph[inside], vh[inside], vb[inside] = pe - ps, ve - vs, ve
        shape = jd_tt.shape + (3,)
        ph, vh, vb = ph.reshape(shape), vh.reshape(shape), vb.reshape(shape)
        return Earth(ph, vh, vb, vb - vh, source)
    if source == LIBRARY:
        h = _LIBRARY_VELOCITY_STEP
        p = _library_earth_p(jd_tt)
        v = (_library_earth_p(jd_tt + h) - _library_earth_p(jd_tt - h)) / (2 * h)
        return Earth(p, v, v, np.zeros_like(v), source)
    raise ValueError("unknown source %r: one of %s" % (source, ", ".join(SOURCES)))


def moon_source(source: str = PRECISE) -> str:
    """The name the header gives the Moon of source."""
    if source == LIBRARY:
        return "library moonpos"
    if source == ERFA:
        return "ERFA moon98"
    return "JPL DE421 (ERFA moon98 outside 1899-2053)" if _de421() else "ERFA moon98"


def earth_source(source: str = PRECISE) -> str:
    """The name the header gives the Earth of source."""
    if source == LIBRARY:
        return "library sunpos"
    if source == ERFA:
        return "ERFA epv00"
    return "JPL DE421 (ERFA epv00 outside 1899-2053)" if _de421() else "ERFA epv00"


def moon_geometric(jd_tt: Floats, source: str = PRECISE) -> tuple[np.ndarray, np.ndarray]:
    """Geocentric geometric Moon (..., 3) at jd_tt (TT): (position AU,
    velocity AU/day), ICRS."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    if source == LIBRARY:
        import erfa

        from .moon import moon_geocentric
        from .places import rect
        from .times import delta_t

        def at(t: np.ndarray) -> np.ndarray:
            ra, de, r = moon_geocentric(t - delta_t(t) / 86400)
            p = np.stack(np.broadcast_arrays(*rect(ra, de, r)), axis=-1)
            # moonpos is of the mean equator of date: carried back with the
            # IAU 2006 precession (the series' own error, arcminutes, dwarfs
            # the model's).
            return np.asarray(np.einsum("...ji,...j->...i", erfa.pmat06(t, 0.0), p))

        h = _LIBRARY_VELOCITY_STEP
        return at(jd_tt), (at(jd_tt + h) - at(jd_tt - h)) / (2 * h)
    if source not in (PRECISE, ERFA):
        raise ValueError("unknown source %r: one of %s" % (source, ", ".join(SOURCES)))
    import erfa

    flat = jd_tt.reshape(-1)
    inside = _inside_de421(flat) if source == PRECISE else None
    p, v = np.empty((len(flat), 3)), np.empty((len(flat), 3))
    outside = np.ones(len(flat), bool) if inside is None else ~inside
    if np.any(outside):
        with warnings.catch_warnings(), np.errstate(invalid="ignore"):
            warnings.simplefilter("ignore", erfa.ErfaWarning)
            pv = erfa.moon98(flat[outside], 0.0)
        p[outside], v[outside] = pv["p"], pv["v"]
    if inside is not None and np.any(inside):
        p[inside], v[inside] = _segments(_MOON_GEO, flat[inside])
    shape = jd_tt.shape + (3,)
    return p.reshape(shape), v.reshape(shape)


def moon_astrometric(
    jd_tt: Floats,
    source: str = PRECISE,
    earth_now: Earth | None = None,
    observer: np.ndarray | None = None,
) -> tuple[np.ndarray, Floats]:
    """(astrometric Moon (..., 3) AU ICRS from the observer, its light time
    in days) at jd_tt: the Moon when its light left (1.3 s earlier, 1.3 km
    of its path), less the Earth's barycentric motion in that time (38 km).
    observer: the site from the Earth's centre (AU, ICRS), None for the
    centre (the light time differs by up to 21 ms, 0.66 km).  earth_now:
    the Earth at jd_tt if the caller has it."""
    jd_tt = np.asarray(jd_tt, dtype=float)
    p, v = moon_geometric(jd_tt, source)
    if earth_now is None:
        earth_now = earth(jd_tt, source)
    if observer is not None:
        p = p - observer
    tau = np.sqrt(np.sum(p * p, axis=-1)) / C_AU_PER_DAY
    # Straight over 1.3 s: the Moon's curvature there is 2 mm.
    return p - (v + earth_now.vb) * tau[..., None], tau
